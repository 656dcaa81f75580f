#pragma once

#include <QJsonObject>
#include <QVector>

// The camera graph values on the chart's 60 Hz sample axis: one float series per channel,
// NaN where there is no value. Short gaps between frames are bridged (a straight line up to 15
// samples, the held value up to 180 samples); longer gaps stay empty.
class CameraGraphSeries
{
public:
    CameraGraphSeries();

    // Writes the frame's "harrowfield_graph_metrics" at sample `index`. Ignored outside
    // 0..2,592,000 and below the last written index. An empty frame writes a gap.
    void write(const QJsonObject& frame, qint64 index);
    // The same with the values already taken: one per channel, NaN where there is none.
    void write(const float* values, qint64 index);

    // Extends every series to `count` samples, holding the last written value for at most 180
    // samples while `holding` is true and NaN otherwise. Sets the live chart index to count - 1.
    // Does nothing for a count below 0 or above 2,592,000.
    void extendTo(qint64 count, bool holding);

    // True when the live chart restarted: its new last index and the current one differ in sign,
    // or it went back.
    bool chartRestarted(qint64 count) const;

    // Makes room for `samples` samples in every series at once (a size hint; nothing is written).
    // Ignored above 2,592,001.
    void reserve(qint64 samples);

    // Empties the series (keeping their capacity) and forgets both indexes.
    void reset();

    const QVector<float>& samples(int channel) const { return m_samples[channel]; }
    qint64 lastGraphIndex() const { return m_lastGraphIndex; }
    qint64 liveChartIndex() const { return m_liveChartIndex; }

private:
    QVector<QVector<float>> m_samples;
    qint64 m_lastGraphIndex = -1;
    qint64 m_liveChartIndex = -1;
};
