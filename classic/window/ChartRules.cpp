/*
 * Computes the geometry and numbers of the live chart without drawing anything or keeping state. A
 * curve goes through three steps: pick the first visible sample, find the finite value range of
 * the visible stretch, then map samples to points, with x counted from that first sample. Camera
 * curves take the same path through cameraCurveFirst and cameraCurveStrokes. Throughout, p is the
 * x distance between neighbouring samples, so width / p samples fit, and values that are not
 * finite become gaps.
 */
#include "classic/window/ChartRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ChartRules {

// Chooses between a pinned, a scrolling and a paged view. With 1000 samples, width 300 and p 2,
// 150 samples fit: scrolling starts at 850, while paging gives 1000 - 100 - 1 = 899 and keeps that
// start until sample count 1050 turns the page.
int visibleStartIndex(int count, int width, double p, int pinned, bool smooth)
{
    if (count <= 0 || width <= 0 || !std::isfinite(p) || p <= 0)
        return 0;
    if (pinned >= 0)
        return std::min(pinned, count - 1);
    long long start;
    if (smooth) {
        start = static_cast<long long>(count - width / p);
    } else {
        // At least 1, because a p larger than the width truncates to 0 and the modulo below would
        // divide by zero.
        const long long window = std::max<long long>(1, static_cast<long long>(width / p));
        start = count - count % window - 1;
    }
    // A short series goes negative before this: 100 samples with a page of 150 give 100 - 100 - 1
    // = -1, which becomes 0.
    return int(std::clamp<long long>(start, 0, count - 1));
}

// Scans the half-open stretch from begin to end after clipping it to the series. When nothing in
// it is finite, found stays false and the bounds mean nothing.
ValueRange finiteRange(const QVector<float>& series, int begin, int end)
{
    ValueRange range;
    end = std::min(end, int(series.size()));
    begin = std::max(begin, 0);
    if (begin >= end)
        return range;
    const float* data = series.constData();
    int i = begin;
#ifdef __SSE2__
    // Four samples at a time (an hour of a channel is scanned every tick); a sample that is not
    // finite stands in as the neutral bound.
    const float inf = std::numeric_limits<float>::infinity();
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
    const __m128 plusInf = _mm_set1_ps(inf);
    const __m128 minusInf = _mm_set1_ps(-inf);
    __m128 lows = plusInf, highs = minusInf, any = _mm_setzero_ps();
    for (; i + 4 <= end; i += 4) {
        const __m128 v = _mm_loadu_ps(data + i);
        // With the sign bit cleared, infinity exceeds the largest float and NaN fails every
        // comparison, so one test rejects both.
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, absMask), largest);
        any = _mm_or_ps(any, finite);
        lows = _mm_min_ps(lows, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, plusInf)));
        highs = _mm_max_ps(highs, _mm_or_ps(_mm_and_ps(finite, v), _mm_andnot_ps(finite, minusInf)));
    }
    // Without this test a block of only NaN would report the infinite start values as its range.
    // When no lane was finite, the loop below starts from scratch.
    if (_mm_movemask_ps(any) != 0) {
        alignas(16) float l[4], h[4];
        _mm_store_ps(l, lows);
        _mm_store_ps(h, highs);
        range.found = true;
        range.min = std::min(std::min(l[0], l[1]), std::min(l[2], l[3]));
        range.max = std::max(std::max(h[0], h[1]), std::max(h[2], h[3]));
    }
#endif
    // Takes the last one to three samples, or the whole stretch when SSE2 is not available.
    for (; i < end; ++i) {
        const float v = data[i];
        if (!std::isfinite(v))
            continue;
        if (!range.found) {
            range.found = true;
            range.min = range.max = v;
        } else {
            range.min = std::min(range.min, v);
            range.max = std::max(range.max, v);
        }
    }
    // A bound of zero takes the sign of its first zero in order, as a scan in order keeps it.
    if (range.found && (range.min == 0 || range.max == 0)) {
        // Both zeros compare equal, so the lanes may have kept either sign. If both bounds are
        // zero, they share the first zero found.
        for (int k = begin; k < end; ++k) {
            if (data[k] == 0) {
                if (range.min == 0)
                    range.min = data[k];
                if (range.max == 0)
                    range.max = data[k];
                break;
            }
        }
    }
    return range;
}

// Returns the first index of the lowest and of the highest sample. Unlike finiteRange it lets
// infinities win and does no clipping, so begin and end must lie within the array. An empty
// stretch returns begin twice without reading a sample.
ExtremeIndices firstExtremes(const float* samples, int begin, int end)
{
    ExtremeIndices found{begin, begin};
    if (begin >= end)
        return found;
    float low = samples[begin], high = samples[begin];
    int i = begin + 1;
#ifdef __SSE2__
    // A first sample that is not a number is never replaced: the comparisons below all fail.
    if (low == low && end - i >= 8) {
        // Per lane the first index of its extremes (strictly lower or higher replaces), then the
        // smallest index among the lanes that hold the extreme: the first in order.
        __m128 lows = _mm_set1_ps(low), highs = _mm_set1_ps(high);
        __m128i lowAt = _mm_set1_epi32(begin), highAt = lowAt;
        // Each lane carries the index of the sample it is looking at, and the comparison masks
        // below copy value and index together so that they stay paired.
        __m128i at = _mm_setr_epi32(i, i + 1, i + 2, i + 3);
        const __m128i four = _mm_set1_epi32(4);
        for (; i + 4 <= end; i += 4) {
            const __m128 v = _mm_loadu_ps(samples + i);
            const __m128 lower = _mm_cmplt_ps(v, lows);
            const __m128 higher = _mm_cmpgt_ps(v, highs);
            lows = _mm_or_ps(_mm_and_ps(lower, v), _mm_andnot_ps(lower, lows));
            highs = _mm_or_ps(_mm_and_ps(higher, v), _mm_andnot_ps(higher, highs));
            const __m128i lowerMask = _mm_castps_si128(lower), higherMask = _mm_castps_si128(higher);
            lowAt = _mm_or_si128(_mm_and_si128(lowerMask, at), _mm_andnot_si128(lowerMask, lowAt));
            highAt = _mm_or_si128(_mm_and_si128(higherMask, at), _mm_andnot_si128(higherMask, highAt));
            at = _mm_add_epi32(at, four);
        }
        alignas(16) float l[4], h[4];
        alignas(16) int li[4], hi[4];
        _mm_store_ps(l, lows);
        _mm_store_ps(h, highs);
        _mm_store_si128(reinterpret_cast<__m128i*>(li), lowAt);
        _mm_store_si128(reinterpret_cast<__m128i*>(hi), highAt);
        for (int lane = 0; lane < 4; ++lane) {
            // A tie goes to the smaller index, because lanes are not visited in sample order. With
            // begin 0 and the lowest value at 4 and 5, lane 0 reports 5 first and lane 3 then
            // corrects it to 4.
            if (l[lane] < low || (l[lane] == low && li[lane] < found.low)) {
                low = l[lane];
                found.low = li[lane];
            }
            if (h[lane] > high || (h[lane] == high && hi[lane] < found.high)) {
                high = h[lane];
                found.high = hi[lane];
            }
        }
        // The value kept is the one at the first index (zero keeps its sign).
        low = samples[found.low];
        high = samples[found.high];
    }
#endif
    for (; i < end; ++i) {
        const float v = samples[i];
        if (v < low) {
            low = v;
            found.low = i;
        }
        if (v > high) {
            high = v;
            found.high = i;
        }
    }
    return found;
}

// Makes one point per sample, so point k belongs to sample start + k even across gaps. The minimum
// lies on bottom and the maximum on top: with top 10, bottom 110 and a range of 2 to 4, the scale
// is 50 and the value 3 lands at 60.
QPolygonF buildChannelPolyline(const QVector<float>& series, int width, double p, int pinned, bool smooth,
                               double top, double bottom)
{
    QPolygonF polyline;
    if (series.isEmpty() || width < 1 || !std::isfinite(p) || p <= 0)
        return polyline;
    const int size = series.size();
    const int start = visibleStartIndex(size, width, p, pinned, smooth);
    const long long visible = static_cast<long long>(width / p);
    const ValueRange range = finiteRange(series, start, int(std::min<long long>(size, start + visible + 1)));
    if (!range.found)
        return polyline;
    // A flat series has no span to divide by; each value then equals the minimum, so the line lies
    // on bottom whatever the scale.
    const double scale = range.min < range.max ? (bottom - top) / (double(range.max) - range.min) : 1.0;
    // One sample more than the range covers, so the line runs past the right edge instead of
    // stopping short of it. That extra point does not affect the scale and can lie outside top and
    // bottom.
    const int end = int(std::min<long long>(size, start + visible + 2));
    polyline.reserve(end - start);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = start; i < end; ++i) {
        const float v = series[i];
        if (std::isfinite(v))
            polyline.append(QPointF((i - start) * p, bottom - (double(v) - range.min) * scale));
        else
            polyline.append(QPointF(nan, nan));
    }
    return polyline;
}

// Uses the window and scaling of buildChannelPolyline but keeps at most four points per column, so
// a dense curve keeps its peaks with far fewer points. A column is x * columnScale rounded to the
// nearest integer.
QPolygonF buildThinnedChannelPolyline(const QVector<float>& series, int width, double p, int pinned, bool smooth,
                                      double top, double bottom, double columnScale, ValueRange* rangeOut)
{
    QPolygonF polyline;
    // Reset before the early returns, so the caller never reads a range left from an earlier call.
    if (rangeOut)
        *rangeOut = ValueRange();
    if (series.isEmpty() || width < 1 || !std::isfinite(p) || p <= 0)
        return polyline;
    const int size = series.size();
    const int start = visibleStartIndex(size, width, p, pinned, smooth);
    const long long visible = static_cast<long long>(width / p);
    const ValueRange range = finiteRange(series, start, int(std::min<long long>(size, start + visible + 1)));
    if (rangeOut)
        *rangeOut = range;
    if (!range.found)
        return polyline;
    const double scale = range.min < range.max ? (bottom - top) / (double(range.max) - range.min) : 1.0;
    const int end = int(std::min<long long>(size, start + visible + 2));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Written through a pointer: at most one point per sample.
    polyline.resize(std::max(end - start, 0));
    QPointF* out = polyline.data();
    const float* data = series.constData();
    const double low0 = range.min;

    struct Kept {
        int index;
        double y;
    };
    Kept first{0, 0}, low{0, 0}, high{0, 0}, last{0, 0};
    long long column = 0;
    bool open = false;
    // In sample order: the first and last bracket the extremes, and points of one index are one sample.
    const auto flush = [&] {
        const bool lowFirst = low.index < high.index;
        const Kept kept[4] = {first, lowFirst ? low : high, lowFirst ? high : low, last};
        int previous = -1;
        for (const Kept& k : kept) {
            if (k.index == previous)
                continue;
            *out++ = QPointF((k.index - start) * p, k.y);
            previous = k.index;
        }
        open = false;
    };
    for (int i = start; i < end; ++i) {
        const float v = data[i];
        // The column is closed before the break is written. The next finite sample then opens a
        // new one even in the same column, so the gap is not bridged.
        if (!std::isfinite(v)) {
            if (open)
                flush();
            *out++ = QPointF(nan, nan);
            continue;
        }
        const double x = (i - start) * p;
        const double y = bottom - (double(v) - low0) * scale;
        const double column0 = x * columnScale + 0.5;
        // Truncation is the floor of a value that is not negative, without a call.
        const long long c = column0 >= 0 ? static_cast<long long>(column0) : static_cast<long long>(std::floor(column0));
        if (open && c == column) {
            // These compare y, so low is the smallest y, which is the largest value when y grows
            // downwards. Strict comparison keeps the first of equal samples.
            if (y < low.y)
                low = {i, y};
            else if (y > high.y)
                high = {i, y};
            last = {i, y};
            continue;
        }
        if (open)
            flush();
        column = c;
        first = low = high = last = {i, y};
        open = true;
    }
    if (open)
        flush();
    // Cut to the points actually written; squeeze then gives back the memory reserved for one
    // point per sample.
    polyline.resize(int(out - polyline.constData()));
    polyline.squeeze();
    return polyline;
}

// Shares the height less 40 among the lanes, with half a lane extra when mix is set. A height of
// 440 with 4 lanes gives 100, or 400 / 4.5 = 88 with mix. No checked lane counts as one, which
// avoids a division by zero.
LaneLayout laneLayout(int height, int checked, bool mix)
{
    LaneLayout layout;
    layout.spacing = mix ? 0.5 : 0.0;
    const int c = checked <= 0 ? 1 : checked;
    layout.laneHeight = int((height - 40) / (c + layout.spacing));
    return layout;
}

// An interval of 50 gives 71.99, rounded to 72. Equal or backward times give -1, so callers must
// treat a negative rate as none.
int beatRate(int previousTime, int time)
{
    const int interval = time - previousTime;
    if (interval < 1)
        return -1;
    return int(std::lround(3599.2801439712052 / interval));
}

QString legendValue(double value)
{
    // Cut towards zero, not rounded: 12.349 shows as 12.34 and -1.239 as -1.23. Six significant
    // digits then apply, so 12345.67 shows as 12345.7.
    const double truncated = std::trunc(value * 100.0) / 100.0;
    return QString::number(truncated, 'g', 6);
}

// Counts by the chart's samples so that the camera curve follows the same view, and by its own
// length when the chart has none. A pinned start is returned without a cap; cameraCurveStrokes
// yields nothing when it lies past the series.
int cameraCurveFirst(int chartCount, int seriesSize, int width, double p, int pinned, bool smooth)
{
    const int n = chartCount > 0 ? chartCount : seriesSize;
    if (!(p > 0) || !std::isfinite(p))
        return 0;
    const int visible = int(width / p);
    if (pinned >= 0)
        return pinned;
    if (smooth)
        return std::max(n - visible, 0);
    const int v = visible < 2 ? 1 : visible;
    return std::max(n - (n % v) - 1, 0);
}

// Splits the curve into a separate polygon at each gap instead of inserting NaN points. Range and
// drawing cover the same samples here, so every point stays between the two limits.
QVector<QPolygonF> cameraCurveStrokes(const QVector<float>& series, int first, int width, double p, double top,
                                      double bottom)
{
    QVector<QPolygonF> strokes;
    if (!(p > 0) || !std::isfinite(p) || first < 0)
        return strokes;
    const int visible = int(width / p);
    const int last = std::min(first + visible + 2, int(series.size()));
    ValueRange range = finiteRange(series, first, last);
    if (!range.found)
        return strokes;
    double lo = range.min, hi = range.max;
    // A flat series is widened by half a unit each way, which avoids a zero divisor and draws it
    // at mid-height.
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double high = top + 2;
    // Keeps two units free at both edges and at least one unit of height in a very flat lane. With
    // top 10 and bottom 60 the limits are 12 and 58, so 25 in a range of 0 to 100 lands at 46.5.
    const double low = std::max(bottom - 2, high + 1);
    QPolygonF stroke;
    for (int k = first; k < last; ++k) {
        const float v = series[k];
        if (!std::isfinite(v)) {
            if (!stroke.isEmpty())
                strokes.append(stroke);
            stroke.clear();
            continue;
        }
        stroke.append(QPointF((k - first) * p, low - (double(v) - lo) * (low - high) / (hi - lo)));
    }
    if (!stroke.isEmpty())
        strokes.append(stroke);
    return strokes;
}

// Ranges the trend over the records from firstSample on that drawnBeat accepts. The first one sets
// both ends, so the initial values of the range never take part. The whole list is scanned, so the
// records need not be sorted.
TrendRange pulseTrendRange(const std::vector<PulseRecord>& records, int firstSample, bool fear)
{
    TrendRange range;
    for (const PulseRecord& r : records) {
        if (r.time < firstSample || !drawnBeat(r))
            continue;
        const double v = fear ? double(r.inverseP1) : double(r.hr);
        range.low = range.found ? std::min(range.low, v) : v;
        range.high = range.found ? std::max(range.high, v) : v;
        range.found = true;
    }
    return range;
}

// Places labels from left to right, each in the first row at or below its minimum row where it
// clears the previous label by spacing. Lefts 0, 30, 70 with widths of 50 and spacing 10 give rows
// 0, 1, 0. The result follows the input order; lefts must not hold NaN, which would break the
// sort.
QVector<int> stackedLabelRows(const QVector<double>& lefts, const QVector<double>& widths, double spacing,
                              const QVector<int>& firstRows)
{
    const int count = lefts.size();
    QVector<int> rows(count, 0);
    QVector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lefts[a] < lefts[b]; });
    QVector<double> rowEnds; // right edge of the last label of each row
    for (const int i : qAsConst(order)) {
        // A missing, NaN, infinite or negative width counts as 0.
        const double width = i < widths.size() && std::isfinite(widths[i]) ? std::max(0.0, widths[i]) : 0.0;
        int row = i < firstRows.size() ? std::max(0, firstRows[i]) : 0;
        while (row < rowEnds.size() && lefts[i] < rowEnds[row] + spacing)
            ++row;
        // Rows skipped by a high minimum row are created with an end of minus infinity, so they
        // remain free for later labels.
        while (row >= rowEnds.size())
            rowEnds.append(-std::numeric_limits<double>::infinity());
        rowEnds[row] = lefts[i] + width;
        rows[i] = row;
    }
    return rows;
}

}
