/*
 * Turns a series of intervals into time-domain figures and band powers, each for the newest epoch
 * and for the whole series. The time-domain path walks back from the newest interval to find where
 * the epoch starts, then runs the same statistics on both ranges. The spectral path sums the
 * intervals into beat times, solves the spline once, and then samples, windows and transforms one
 * segment after another, newest first, in buffers reused per thread.
 */
#include "acquisition/HrvStatistics.h"

#include "acquisition/MixedRadixFft.h"
#include "acquisition/WindowFunction.h"

#include <algorithm>
#include <complex>

namespace {

// Buffers kept from one call to the next on the calling thread, so that a long series is not
// allocated (and its pages faulted in) again for every beat.
struct SpectrumWorkspace
{
    std::vector<double> knots;
    std::vector<double> second;    // the spline's second derivatives
    // Row i of the spline's system lies in diagonal[i], upper[i] and right[i]. Rows 0 and n - 1
    // are not filled and may hold values of an earlier call.
    std::vector<double> diagonal;
    std::vector<double> upper;
    std::vector<double> right;
    std::vector<double> accumulated;
    std::vector<double> power;
    std::vector<std::complex<double>> samples;
    MixedRadixFft transform{HrvStatistics::transformLength};
};

SpectrumWorkspace &workspace()
{
    thread_local SpectrumWorkspace space;
    return space;
}

// Second derivatives of the natural cubic spline through (knots[k], values[k]): 0 at both
// ends, the inner ones from the tridiagonal system solved by elimination.
void solveNaturalSpline(const std::vector<double> &knots, const std::vector<double> &values,
                        SpectrumWorkspace &w)
{
    const std::size_t n = knots.size();
    w.second.assign(n, 0.0);
    if (n < 3)
        return;
    w.diagonal.resize(n);
    w.upper.resize(n);
    w.right.resize(n);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        // Both steps are divisors below, so the knots must be strictly increasing: every interval
        // after the first has to be above zero.
        const double hBefore = knots[i] - knots[i - 1];
        const double hAfter = knots[i + 1] - knots[i];
        w.diagonal[i] = 2.0 * (hBefore + hAfter);
        w.upper[i] = hAfter;
        w.right[i] = 6.0 * ((values[i + 1] - values[i]) / hAfter
                            - (values[i] - values[i - 1]) / hBefore);
    }
    // Removes the entry below each diagonal. With knots 0, 1, 2, 3 the diagonals start as 4 and 4,
    // and the factor 1/4 turns the second into 3.75.
    for (std::size_t i = 2; i + 1 < n; ++i) {
        const double lower = knots[i] - knots[i - 1];
        const double factor = lower / w.diagonal[i - 1];
        w.diagonal[i] -= factor * w.upper[i - 1];
        w.right[i] -= factor * w.right[i - 1];
    }
    for (std::size_t i = n - 2; i >= 1; --i) {
        const double next = i + 2 < n ? w.second[i + 1] : 0.0;
        w.second[i] = (w.right[i] - w.upper[i] * next) / w.diagonal[i];
    }
}

// The spline at x: 0 outside the knots; otherwise the cubic of the segment that ends at the
// first knot at or after x (the first segment at the first knot itself). 'k' carries the
// search on from the previous, smaller x.
double splineAt(const std::vector<double> &knots, const std::vector<double> &values,
                const std::vector<double> &second, double x, std::size_t &k)
{
    if (x < knots.front() || x > knots.back())
        return 0.0;
    // Cannot run past the end, because x is at most the last knot. It only moves forward, so 'k'
    // must not start beyond the segment of x.
    while (knots[k] < x)
        ++k;
    const std::size_t upperKnot = k == 0 ? 1 : k;
    const double h = knots[upperKnot] - knots[upperKnot - 1];
    const double a = (knots[upperKnot] - x) / h;
    const double b = (x - knots[upperKnot - 1]) / h;
    return a * values[upperKnot - 1] + b * values[upperKnot]
           + ((a * a * a - a) * second[upperKnot - 1] + (b * b * b - b) * second[upperKnot])
                 * (h * h) / 6.0;
}

}

bool computeHrvTimeDomain(const std::vector<double> &series, HrvTimeStats &total,
                          HrvTimeStats &epoch, double epochLength)
{
    total.compute(series);
    const double *begin = series.data();
    const double *end = begin + series.size();
    const double *epochBegin = begin;
    double sum = 0;
    for (const double *x = end; x != begin;) {
        --x;
        sum += *x;
        // With intervals of 1 s and an epoch of 120 s the sum gets here at the 120th interval from
        // the end, so the epoch holds the newest 119. If the sum never gets this far, the epoch is
        // the whole series.
        if (sum >= epochLength) {
            epochBegin = x + 1;
            break;
        }
    }
    epoch.compute(epochBegin, end);
    return true;
}

bool computeHrvSpectrum(const std::vector<double> &series, HrvBands &total, HrvBands &epoch,
                        double epochLength)
{
    using namespace HrvStatistics;
    const std::size_t n = series.size();
    if (n < std::size_t(minimumSpectrumIntervals))
        return false;

    SpectrumWorkspace &w = workspace();
    w.knots.resize(n);
    double time = 0;
    for (std::size_t k = 0; k < n; ++k) {
        time += series[k];
        // Each interval sits at the time of the beat that ends it: 0.8 and 0.9 give knots at 0.8
        // and 1.7.
        w.knots[k] = time;
    }
    solveNaturalSpline(w.knots, series, w);
    const WelchWindowFunction window;

    const double first = w.knots.front();
    double end = w.knots.back();
    int segments = 0;
    w.accumulated.assign(spectrumBins, 0.0);
    w.power.resize(spectrumBins);
    while (end > first) {
        ++segments;
        const double start = std::max(first, end - epochLength);
        // Rounded down so that no sample lies past the segment's end: 120 s give 481 samples,
        // 100.3 s give 402, the last one at 100.25 s.
        const int m = int((end - start) * 4.0);
        const std::size_t count = std::size_t(m) + 1;
        w.samples.assign(std::max<std::size_t>(count, transformLength), 0.0);
        // Segments run backwards in time while splineAt() only searches forwards, so the position
        // is looked up anew for each segment.
        std::size_t knot = std::size_t(std::lower_bound(w.knots.begin(), w.knots.end(), start)
                                       - w.knots.begin());
        double sum = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const double y = splineAt(w.knots, series, w.second,
                                      start + resamplingStep * double(j), knot);
            w.samples[j] = y;
            sum += y;
        }
        const double mean = sum / double(count);
        for (std::size_t j = 0; j < count; ++j)
            w.samples[j] = (w.samples[j].real() - mean) * window.weight(unsigned(count), unsigned(j));
        if (w.samples.size() == std::size_t(transformLength))
            w.transform.transform(w.samples);
        else
            MixedRadixFft::transformOnce(w.samples); // a segment longer than the transform
        for (int k = 0; k < spectrumBins; ++k)
            w.power[std::size_t(k)] = std::norm(w.samples[std::size_t(k)]) * spectrumScale;
        if (segments == 1) {
            epoch.compute(w.power);
            w.accumulated = w.power;
        } else {
            for (int k = 0; k < spectrumBins; ++k)
                w.accumulated[std::size_t(k)] += w.power[std::size_t(k)];
        }
        end -= epochLength;
    }
    // Segments count alike whatever their length: a span of 300 s gives 120, 120 and 60 s, each
    // with weight 1/3.
    for (double &value : w.accumulated)
        value /= double(segments);
    total.compute(w.accumulated);
    return true;
}
