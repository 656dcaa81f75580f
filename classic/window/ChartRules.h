#pragma once

#include "app/PulseRecord.h"

#include <QPolygonF>
#include <QString>
#include <QVector>

#include <vector>

// The chart's pure rules: which samples are visible, where a lane lies, how a series becomes
// a polyline. The renderers draw what these answer.
namespace ChartRules {

// First sample shown: 0 for an empty or sizeless view; a pinned start (>= 0) clamped into the
// series; otherwise the newest window (smooth) or the current page from one sample before its
// boundary (page scrolling).
int visibleStartIndex(int count, int width, double p, int pinned, bool smooth);

struct ValueRange {
    bool found = false;
    float min = 0;
    float max = 0;
};
// Min and max over the finite samples of [begin, end).
ValueRange finiteRange(const QVector<float>& series, int begin, int end);

// The first index of the lowest and of the highest sample of [begin, end), as a scan in order
// finds them from samples[begin] with strict comparisons (a first sample that is not a number
// stays both); begin for both when the range is empty.
struct ExtremeIndices {
    int low = 0;
    int high = 0;
};
ExtremeIndices firstExtremes(const float* samples, int begin, int end);

// The lane polyline; a non-finite sample becomes a (NaN, NaN) gap point.
QPolygonF buildChannelPolyline(const QVector<float>& series, int width, double p, int pinned, bool smooth,
                               double top, double bottom);

// The same polyline thinned to what a pen one pixel wide shows of it: of the samples whose x,
// times columnScale and rounded, falls in one pixel column, only the first, the lowest, the
// highest and the last are kept, in sample order; a non-finite sample still leaves its gap.
// The chart scene draws such a pen from these very points, so the pixels are the same.
// `range` (may be null) receives the value range the polyline was scaled to.
QPolygonF buildThinnedChannelPolyline(const QVector<float>& series, int width, double p, int pinned, bool smooth,
                                      double top, double bottom, double columnScale, ValueRange* range = nullptr);

struct LaneLayout {
    int laneHeight = 0;
    double spacing = 0;
    int top(int lane) const { return 20 + lane * laneHeight; }
    int bottom(int lane) const { return top(lane) + laneHeight + int(laneHeight * spacing); }
};
// H: height of the chart view; checked: checked lanes (0 counts as 1); mix: lanes overlap by half.
LaneLayout laneLayout(int height, int checked, bool mix);

// Beats that are drawn and scale the HRV trends: a record flagged fake (a restart marker or a
// beat filled into a gap) is neither, so a made-up rate cannot flatten the real curve.
inline bool drawnBeat(const PulseRecord& record) { return record.fake == 0; }
// The range of the trend (heart rate, or the inverse amplitude when fear) over the drawn beats at
// or after firstSample.
struct TrendRange {
    bool found = false;
    double low = 0;
    double high = 0;
};
TrendRange pulseTrendRange(const std::vector<PulseRecord>& records, int firstSample, bool fear);

// Beat rate between two beats' sample indices, rounded; -1 when the interval is below 1.
int beatRate(int previousTime, int time);
// A legend value: truncated toward zero to two decimals, general format, 6 significant digits.
QString legendValue(double value);

// The camera graph curve: first sample of the visible window and its strokes inside the band.
int cameraCurveFirst(int chartCount, int seriesSize, int width, double p, int pinned, bool smooth);
QVector<QPolygonF> cameraCurveStrokes(const QVector<float>& series, int first, int width, double p, double top,
                                      double bottom);

// Rows for labels that start at lefts[i] and are widths[i] wide, so that no two in one row come
// closer than spacing: each label, taken from the leftmost, goes into the first row where it
// fits, from its first row on (firstRows[i], 0 when not given). A width that is not a number
// counts as 0.
QVector<int> stackedLabelRows(const QVector<double>& lefts, const QVector<double>& widths, double spacing,
                              const QVector<int>& firstRows = {});

}
