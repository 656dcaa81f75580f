/*
 * Checks the HRV spectrum and time-domain code on synthetic RR series, in seconds, and on small
 * hand-worked inputs. The larger tests build a series, pass it to computeHrvSpectrum or
 * computeHrvTimeDomain and to its counterpart in the reference namespace, then compare the results
 * field by field with a tight tolerance. The smaller ones pin down edge cases such as ties, empty
 * input, thresholds and the choice of the newest epoch. Mind the argument order: the production
 * functions take total before epoch, reference::spectrum takes epoch before total.
 */
#include "acquisition/HrvBands.h"
#include "acquisition/HrvStatistics.h"
#include "acquisition/HrvTimeStats.h"
#include "acquisition/WindowFunction.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <vector>

// The statistics are checked against a second coding of the same definitions, written here
// without the production code's shortcuts: the spline's second derivatives by dense Gaussian
// elimination, knots found by a linear scan, and the spectrum by a direct DFT.
namespace reference {

struct Bands
{
    // Powers must start at zero because bands() adds bins onto them; peaks are frequencies in Hz,
    // a bin index times 0.0039.
    double vlfPower = 0, lfPower = 0, hfPower = 0, vlfPeak = 0, lfPeak = 0, hfPeak = 0;
};

struct Time
{
    double mean = 0, sdnn = 0, rmssd = 0, pnn50 = 0;
    int nn50 = 0;
    bool empty = true;
};

// Both spreads divide by n - 1: for sdnn this is the sample form, for rmssd and pnn50 it is the
// number of successive differences. One value therefore gives 0/0, which is NaN, while an empty
// series returns the defaults.
Time timeDomain(const std::vector<double> &x)
{
    Time t;
    const std::size_t n = x.size();
    if (n == 0)
        return t;
    t.empty = false;
    double sum = 0;
    for (double v : x)
        sum += v;
    t.mean = sum / double(n);
    double ss = 0;
    for (double v : x)
        ss += (v - t.mean) * (v - t.mean);
    double ds = 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double d = x[k + 1] - x[k];
        ds += d * d;
        // Strictly greater: a difference of exactly 0.05 s is not counted.
        if (std::fabs(d) > 0.05)
            ++t.nn50;
    }
    t.sdnn = std::sqrt(ss / double(n - 1));
    t.rmssd = std::sqrt(ds / double(n - 1));
    t.pnn50 = t.nn50 * 100.0 / double(n - 1);
    return t;
}

// Sums from the newest interval backwards and returns what follows the interval that brings the
// sum to length, so the result always totals less than length. A series that never reaches length
// comes back whole; a newest interval that reaches it alone gives an empty result.
std::vector<double> epochOf(const std::vector<double> &x, double length)
{
    double sum = 0;
    for (std::size_t i = x.size(); i > 0; --i) {
        sum += x[i - 1];
        if (sum >= length)
            return std::vector<double>(x.begin() + std::ptrdiff_t(i), x.end());
    }
    return x;
}

// Solves for the second derivatives of a natural cubic spline. The first and last rows force zero
// curvature at the ends, and each inner row makes the slope continuous at its knot. Needs strictly
// increasing t, since the knot spacings are divisors.
std::vector<double> secondDerivatives(const std::vector<double> &t, const std::vector<double> &y)
{
    const std::size_t n = t.size();
    std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
    a[0][0] = 1;
    a[n - 1][n - 1] = 1;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double h0 = t[i] - t[i - 1], h1 = t[i + 1] - t[i];
        a[i][i - 1] = h0;
        a[i][i] = 2 * (h0 + h1);
        a[i][i + 1] = h1;
        a[i][n] = 6 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0);
    }
    // Gauss-Jordan elimination with row pivoting: clearing each column above and below the pivot
    // leaves a diagonal matrix, so no back substitution is needed. Column n carries the right-hand
    // side, hence k <= n.
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c || a[r][c] == 0)
                continue;
            const double f = a[r][c] / a[c][c];
            for (std::size_t k = c; k <= n; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    std::vector<double> m(n);
    for (std::size_t i = 0; i < n; ++i)
        m[i] = a[i][n] / a[i][i];
    return m;
}

double spline(const std::vector<double> &t, const std::vector<double> &y,
              const std::vector<double> &m, double x)
{
    // No extrapolation: a point outside the knots yields 0. This check also guarantees that the
    // scan below stops at a valid knot.
    if (x < t.front() || x > t.back())
        return 0;
    std::size_t k = 0;
    while (t[k] < x)
        ++k;
    // Happens only when x equals the first knot; the interval to its right is used, where a is 1
    // and b is 0, giving y[0].
    if (k == 0)
        k = 1;
    const double h = t[k] - t[k - 1];
    const double a = (t[k] - x) / h, b = (x - t[k - 1]) / h;
    return a * y[k - 1] + b * y[k] + ((a * a * a - a) * m[k - 1] + (b * b * b - b) * m[k]) * h * h / 6;
}

// Sums the power of each band and finds its strongest bin. Bounds are inclusive and p needs at
// least 104 entries; bins from 104 up belong to no band.
Bands bands(const std::vector<double> &p)
{
    Bands b;
    const auto band = [&](int from, int to, double &power, double &peak) {
        double best = 0;
        for (int k = from; k <= to; ++k) {
            power += p[std::size_t(k)];
            // With >= and a start of 0, the later of two equal maxima wins, and an all-zero band
            // reports its last bin, for example 11 * 0.0039 = 0.0429 for VLF.
            if (p[std::size_t(k)] >= best) {
                best = p[std::size_t(k)];
                peak = k * 0.0039;
            }
        }
    };
    band(0, 11, b.vlfPower, b.vlfPeak);
    band(12, 39, b.lfPower, b.lfPeak);
    band(40, 103, b.hfPower, b.hfPeak);
    return b;
}

// Returns false below 20 intervals.
bool spectrum(const std::vector<double> &rr, double length, Bands &epoch, Bands &total,
              int &segmentCount)
{
    if (rr.size() < 20)
        return false;
    // Knots are the running sums, so the first lies at rr[0] rather than 0, and the span to be cut
    // up is the total minus the first interval.
    std::vector<double> t;
    double sum = 0;
    for (double v : rr)
        t.push_back(sum += v);
    const std::vector<double> m = secondDerivatives(t, rr);
    std::vector<double> accumulated(513, 0.0);
    segmentCount = 0;
    // Segments are cut from the newest end backwards, so the first pass yields the epoch and only
    // the oldest segment can be shorter than length.
    for (double end = t.back(); end > t.front(); end -= length) {
        const double u = std::max(t.front(), end - length);
        // Samples are 0.25 s apart with both ends included: 120 s gives 481. Zeros pad the rest up
        // to 1024, which sets the bin spacing to 4/1024 Hz, about 0.0039.
        const int count = int((end - u) * 4) + 1;
        std::vector<double> y(std::size_t(std::max(count, 1024)), 0.0);
        double mean = 0;
        for (int j = 0; j < count; ++j)
            mean += (y[std::size_t(j)] = spline(t, rr, m, u + 0.25 * j));
        mean /= count;
        // The mean covers the real samples only, and the loop stops at count so the padding stays
        // zero. One sample would make half 0 and the weight 0/0, hence the explicit 0.
        for (int j = 0; j < count; ++j) {
            const double half = (count - 1) / 2.0;
            const double w = count <= 1 ? 0.0 : 1 - (j / half - 1) * (j / half - 1);
            y[std::size_t(j)] = (y[std::size_t(j)] - mean) * w;
        }
        const std::size_t n = y.size();
        std::vector<double> p(513);
        for (std::size_t k = 0; k <= 512; ++k) {
            std::complex<double> s = 0;
            // Taking j * k modulo n leaves the phase unchanged but keeps the angle within one
            // turn, which preserves precision.
            for (std::size_t j = 0; j < n; ++j)
                s += y[j] * std::polar(1.0, -2 * M_PI * double((j * k) % n) / double(n));
            p[k] = std::norm(s) / 512;
        }
        if (segmentCount++ == 0)
            epoch = bands(p);
        for (std::size_t k = 0; k <= 512; ++k)
            accumulated[k] += p[k];
    }
    // Spectra are averaged first and the bands taken afterwards, so the total peak is that of the
    // mean spectrum, not a mean of peaks. A short oldest segment counts as much as a full one.
    for (double &v : accumulated)
        v /= segmentCount;
    total = bands(accumulated);
    return true;
}

} // namespace reference

namespace {

// RR intervals whose value follows a sine of the given frequency over the beat times.
std::vector<double> modulatedSeries(double seconds, double frequency, double mean = 0.8,
                                    double depth = 0.04)
{
    std::vector<double> rr;
    double t = 0;
    while (t < seconds) {
        const double v = mean + depth * std::sin(2 * M_PI * frequency * t);
        rr.push_back(v);
        t += v;
    }
    return rr;
}

// The relative term handles large values and the absolute term values near zero. A NaN on either
// side makes the result false.
bool close(double a, double b)
{
    return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)) + 1e-12;
}

// A failed check returns from this helper only: the test is marked as failed, but the calling
// function carries on.
void compareBands(const HrvBands &actual, const reference::Bands &expected)
{
    QVERIFY2(close(actual.vlfPower, expected.vlfPower),
             qPrintable(QStringLiteral("%1 %2").arg(actual.vlfPower, 0, 'g', 17).arg(expected.vlfPower, 0, 'g', 17)));
    QVERIFY(close(actual.lfPower, expected.lfPower));
    QVERIFY(close(actual.hfPower, expected.hfPower));
    QCOMPARE(actual.vlfPeak, expected.vlfPeak);
    QCOMPARE(actual.lfPeak, expected.lfPeak);
    QCOMPARE(actual.hfPeak, expected.hfPeak);
}

void compareTime(const HrvTimeStats &actual, const reference::Time &expected)
{
    QVERIFY(close(actual.mean(), expected.mean));
    QVERIFY(close(actual.sdnn(), expected.sdnn));
    QVERIFY(close(actual.rmssd(), expected.rmssd));
    QCOMPARE(actual.nn50(), expected.nn50);
    QVERIFY(close(actual.pnn50(), expected.pnn50));
}

}

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the test of the same name, so the two must be renamed together.
class tst_HrvStatistics : public QObject
{
    Q_OBJECT

private slots:
    void spectrumMatchesTheReference_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<QString>("band");
        QTest::newRow("VLF 0.03 Hz over 5 min") << 300.0 << 0.03 << QStringLiteral("vlf");
        QTest::newRow("LF 0.1 Hz over 5 min") << 300.0 << 0.1 << QStringLiteral("lf");
        QTest::newRow("HF 0.25 Hz over 5 min") << 300.0 << 0.25 << QStringLiteral("hf");
        QTest::newRow("HF 0.3 Hz over 7 min") << 420.0 << 0.3 << QStringLiteral("hf");
        QTest::newRow("LF 0.12 Hz over 90 s") << 90.0 << 0.12 << QStringLiteral("lf");
    }

    void spectrumMatchesTheReference()
    {
        QFETCH(double, seconds);
        QFETCH(double, frequency);
        QFETCH(QString, band);
        const std::vector<double> rr = modulatedSeries(seconds, frequency);
        HrvBands total, epoch;
        QVERIFY(computeHrvSpectrum(rr, total, epoch, 120.0));
        reference::Bands expectedEpoch, expectedTotal;
        int segments = 0;
        QVERIFY(reference::spectrum(rr, 120.0, expectedEpoch, expectedTotal, segments));
        // The small offset stops rounding from pushing an exact multiple up to one more segment.
        // 300 s gives ceil(2.5) = 3, 420 s gives 4 and 90 s gives 1.
        QCOMPARE(segments, int(std::ceil(seconds / 120.0 - 1e-9)));
        compareBands(epoch, expectedEpoch);
        compareBands(total, expectedTotal);

        // The band of the modulation holds the most power and its peak.
        for (const HrvBands *b : {&epoch, &total}) {
            const double power = band == QLatin1String("vlf") ? b->vlfPower
                                 : band == QLatin1String("lf") ? b->lfPower : b->hfPower;
            const double peak = band == QLatin1String("vlf") ? b->vlfPeak
                                : band == QLatin1String("lf") ? b->lfPeak : b->hfPeak;
            QVERIFY(power >= b->vlfPower && power >= b->lfPower && power >= b->hfPower);
            // The peak falls on a bin, and the window and finite length can shift it slightly, so
            // two bins (0.0078 Hz) are allowed.
            QVERIFY2(std::fabs(peak - frequency) <= 2 * 0.0039,
                     qPrintable(QString::number(peak)));
        }
    }

    // About 100 s never reaches the 120 s length, so the spectrum has one segment to average and
    // the time-domain epoch is the whole series.
    void shortSeriesHasOneSegmentSoEpochEqualsTotal()
    {
        const std::vector<double> rr = modulatedSeries(100.0, 0.2);
        HrvBands total, epoch;
        QVERIFY(computeHrvSpectrum(rr, total, epoch, 120.0));
        QCOMPARE(epoch.vlfPower, total.vlfPower);
        QCOMPARE(epoch.lfPower, total.lfPower);
        QCOMPARE(epoch.hfPower, total.hfPower);
        QCOMPARE(epoch.hfPeak, total.hfPeak);
        HrvTimeStats totalTime, epochTime;
        QVERIFY(computeHrvTimeDomain(rr, totalTime, epochTime, 120.0));
        QCOMPARE(epochTime.mean(), totalTime.mean());
        QCOMPARE(epochTime.sdnn(), totalTime.sdnn());
        QCOMPARE(epochTime.nn50(), totalTime.nn50());
    }

    void spectrumNeedsTwentyIntervals()
    {
        std::vector<double> rr(19, 0.8);
        rr[3] = 0.9;
        HrvBands total, epoch;
        // Marker values show that a refused call leaves its outputs untouched. Once a 20th
        // interval is added, the comparison with the reference also proves the old 7 is gone,
        // neither kept nor added to.
        total.lfPower = 7;
        epoch.hfPeak = 9;
        QVERIFY(!computeHrvSpectrum(rr, total, epoch, 120.0));
        QCOMPARE(total.lfPower, 7.0);
        QCOMPARE(epoch.hfPeak, 9.0);
        QCOMPARE(total.vlfPower, 0.0);
        rr.push_back(0.85);
        QVERIFY(computeHrvSpectrum(rr, total, epoch, 120.0));
        reference::Bands expectedEpoch, expectedTotal;
        int segments = 0;
        QVERIFY(reference::spectrum(rr, 120.0, expectedEpoch, expectedTotal, segments));
        compareBands(total, expectedTotal);
    }

    void segmentOfOneSampleDoesNotSpoilTheSpectrum()
    {
        // 240.1 s of beats: the oldest segment holds one sample, whose Welch weight is 0.
        std::vector<double> rr(1, 0.9);
        while (true) {
            double sum = 0;
            for (double v : rr)
                sum += v;
            // The first interval is left out because the spectrum starts at the first beat time,
            // rr[0]. Trimming the last interval then sets the span to 240.1 s: knots run from 0.9
            // to 241.0, and segments start at 121.0, 1.0 and 0.9. The last covers 0.1 s, so
            // int(0.4) + 1 = 1 sample.
            if (sum - rr.front() >= 240.05)
                break;
            rr.push_back(0.8 + 0.05 * std::sin(double(rr.size())));
        }
        double span = 0;
        for (std::size_t i = 1; i < rr.size(); ++i)
            span += rr[i];
        rr.back() -= span - 240.1;
        HrvBands total, epoch;
        QVERIFY(computeHrvSpectrum(rr, total, epoch, 120.0));
        QVERIFY(std::isfinite(total.vlfPower) && std::isfinite(total.hfPower));
        reference::Bands expectedEpoch, expectedTotal;
        int segments = 0;
        QVERIFY(reference::spectrum(rr, 120.0, expectedEpoch, expectedTotal, segments));
        // The one-sample segment adds no power but still counts in the divisor, so the average is
        // over 3.
        QCOMPARE(segments, 3);
        compareBands(total, expectedTotal);
    }

    // Removing the mean from a constant series leaves only zeros, so every bin ties at 0 and the
    // last of each band is reported.
    void flatSeriesReportsTheLastBinOfEachBand()
    {
        const std::vector<double> rr(200, 1.0);
        HrvBands total, epoch;
        QVERIFY(computeHrvSpectrum(rr, total, epoch, 120.0));
        for (const HrvBands *b : {&epoch, &total}) {
            QCOMPARE(b->vlfPower, 0.0);
            QCOMPARE(b->lfPower, 0.0);
            QCOMPARE(b->hfPower, 0.0);
            QCOMPARE(b->vlfPeak, 11 * 0.0039);
            QCOMPARE(b->lfPeak, 39 * 0.0039);
            QCOMPARE(b->hfPeak, 103 * 0.0039);
        }
        QCOMPARE(float(total.vlfPeak), 0.0429f);
        QCOMPARE(float(total.lfPeak), 0.1521f);
        QCOMPARE(float(total.hfPeak), 0.4017f);
    }

    void bandsTakeTheLaterOfEqualMaxima()
    {
        std::vector<double> p(513, 0.0);
        p[3] = p[7] = 5;
        p[20] = 2;
        p[30] = 2;
        p[50] = 1;
        p[104] = 100; // beyond HF: ignored
        HrvBands b;
        b.compute(p);
        QCOMPARE(b.vlfPeak, 7 * 0.0039);
        QCOMPARE(b.vlfPower, 10.0);
        QCOMPARE(b.lfPeak, 30 * 0.0039);
        QCOMPARE(b.lfPower, 4.0);
        QCOMPARE(b.hfPeak, 50 * 0.0039);
        QCOMPARE(b.hfPower, 1.0);
    }

    void welchWeights()
    {
        const WelchWindowFunction window;
        const WindowFunction &w = window;
        // 481 is the sample count of a full 120 s segment at 4 Hz. For n = 5 the half-width is 2,
        // so index 1 weighs 1 - (1/2 - 1)^2 = 0.75.
        for (unsigned n : {2u, 5u, 481u, 1024u}) {
            QCOMPARE(w.weight(n, 0), 0.0);
            QCOMPARE(w.weight(n, n - 1), 0.0);
        }
        QCOMPARE(w.weight(5, 2), 1.0);
        QCOMPARE(w.weight(481, 240), 1.0);
        QCOMPARE(w.weight(5, 1), 0.75);
        QCOMPARE(w.weight(1, 0), 0.0);
    }

    void timeDomainMatchesTheReference()
    {
        const std::vector<double> rr = modulatedSeries(400.0, 0.11, 0.8, 0.06);
        HrvTimeStats total, epoch;
        QVERIFY(computeHrvTimeDomain(rr, total, epoch, 120.0));
        compareTime(total, reference::timeDomain(rr));
        const std::vector<double> newest = reference::epochOf(rr, 120.0);
        // Makes sure the epoch is a real subset; otherwise the epoch check would merely repeat the
        // one on the total.
        QVERIFY(newest.size() < rr.size());
        compareTime(epoch, reference::timeDomain(newest));
    }

    // Going back from the newest, the sums are 2, 3, 63 and 123; the last passes 120, so the
    // oldest 60 is dropped and the mean is 63 / 3.
    void epochLeavesOutTheIntervalThatReachesTheLength()
    {
        const std::vector<double> rr{60, 60, 1, 2};
        HrvTimeStats total, epoch;
        computeHrvTimeDomain(rr, total, epoch, 120.0);
        QCOMPARE(epoch.mean(), 21.0);   // 60, 1, 2
        QCOMPARE(total.mean(), 30.75);
    }

    void nn50IsStrict()
    {
        // Starting from 0.0 makes the first difference exactly the 0.05 threshold, which must not
        // count. The other two, 0.0500001 and 0.1000001 in size, do, giving 2 of 3.
        const std::vector<double> rr{0.0, 0.05, 0.1000001, 0.0};
        HrvTimeStats stats;
        stats.compute(rr);
        QCOMPARE(stats.nn50(), 2);
        QCOMPARE(stats.pnn50(), 200.0 / 3.0);
    }

    void emptyAndSingleSeries()
    {
        HrvTimeStats stats;
        // This pair differs by 0.2 and so sets nn50 to 1. The empty series then changes nothing,
        // while the single value must bring nn50 back to 0.
        stats.compute(std::vector<double>{0.7, 0.9});
        const double mean = stats.mean();
        stats.compute(std::vector<double>());
        QCOMPARE(stats.mean(), mean);
        stats.compute(std::vector<double>{0.8});
        QCOMPARE(stats.mean(), 0.8);
        QVERIFY(std::isnan(stats.sdnn()));
        QVERIFY(std::isnan(stats.rmssd()));
        QVERIFY(std::isnan(stats.pnn50()));
        QCOMPARE(stats.nn50(), 0);

        // A newest interval of the epoch length or more leaves the epoch as it was.
        HrvTimeStats total, epoch;
        epoch.compute(std::vector<double>{0.5, 0.7});
        computeHrvTimeDomain(std::vector<double>{0.8, 0.9, 120.0}, total, epoch, 120.0);
        QCOMPARE(epoch.mean(), 0.6);
        QVERIFY(std::fabs(total.mean() - (0.8 + 0.9 + 120.0) / 3) < 1e-12);
    }
};

// Runs the tests without a GUI application. The moc include below is needed because the Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(tst_HrvStatistics)
#include "tst_HrvStatistics.moc"
