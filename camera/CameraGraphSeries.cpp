/*
 * Keeps one float series per channel on a shared sample axis. write() places a frame's values at
 * an index, and extendTo() grows the series as the live chart advances; both fill the space after
 * the last frame by the same hold rule, and a later write() replaces what was filled in. Frames
 * must come in index order, because the last written index anchors both the hold and the bridge.
 */
#include "camera/CameraGraphSeries.h"

#include "camera/CameraGraphChannels.h"

#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// At 60 samples per second these are 3 seconds of holding and a quarter second of bridging.
constexpr qint64 holdLimit = 180;
constexpr qint64 bridgeLimit = 15;
const float gap = std::numeric_limits<float>::quiet_NaN();

}

CameraGraphSeries::CameraGraphSeries()
    : m_samples(cameraGraphChannelCount)
{
}

void CameraGraphSeries::write(const QJsonObject& frame, qint64 index)
{
    const qint64 last = m_lastGraphIndex;
    // An index equal to the last one passes, so a second frame at the same sample replaces the
    // first.
    if (index < 0 || index > cameraMaxGraphSampleIndex || (last != -1 && index < last))
        return;
    const QJsonObject metrics = frame.value(QLatin1String("harrowfield_graph_metrics")).toObject();
    float values[cameraGraphChannelCount];
    std::fill(std::begin(values), std::end(values), gap);
    for (auto it = metrics.constBegin(); it != metrics.constEnd(); ++it) {
        const int channel = cameraGraphChannelIndex(it.key());
        if (channel >= 0 && it.value().isDouble())
            values[channel] = static_cast<float>(it.value().toDouble());
    }
    write(values, index);
}

void CameraGraphSeries::write(const float* values, qint64 index)
{
    const qint64 last = m_lastGraphIndex;
    if (index < 0 || index > cameraMaxGraphSampleIndex || (last != -1 && index < last))
        return;
    for (int c = 0; c < cameraGraphChannelCount; ++c) {
        QVector<float>& series = m_samples[c];
        const float value = values[c];

        const int oldSize = series.size();
        if (oldSize <= index) {
            // The fill repeats the series' last element, so a gap stays a gap. Past the limit the
            // whole new stretch is NaN, not just the part beyond 180 samples.
            const bool hold = last != -1 && index - last <= holdLimit;
            const float fill = hold && oldSize > 0 ? series.at(oldSize - 1) : gap;
            // QVector::resize grows to the exact size, which would copy the series on every frame.
            if (index + 1 > series.capacity())
                series.reserve(static_cast<int>(qMin<qint64>(qMax<qint64>(index + 1, 2 * qint64(series.capacity())),
                                                             cameraMaxGraphSampleIndex + 1)));
            series.resize(static_cast<int>(index + 1));
            std::fill(series.begin() + oldSize, series.end(), fill);
        }
        // Replaces held samples between two finite values with a straight line: 100 at sample 10
        // and 200 at sample 14 give 125, 150 and 175 at samples 11 to 13.
        if (last != -1 && index > last && index - last <= bridgeLimit && std::isfinite(value)
            && std::isfinite(series.at(static_cast<int>(last)))) {
            const double from = series.at(static_cast<int>(last));
            const double span = double(index - last);
            for (qint64 k = last + 1; k < index; ++k)
                series[static_cast<int>(k)] = static_cast<float>(from + (double(value) - from) * double(k - last) / span);
        }
        const float written = std::isfinite(value) ? value : gap;
        series[static_cast<int>(index)] = written;
        // extendTo() may already have run past this sample, so the tail is rewritten from the new
        // value; otherwise it would go on showing the older one.
        for (qint64 k = index + 1; k < series.size(); ++k)
            series[static_cast<int>(k)] = k - index <= holdLimit ? written : gap;
    }
    m_lastGraphIndex = index;
}

bool CameraGraphSeries::chartRestarted(qint64 count) const
{
    const qint64 newLast = count - 1;
    // With a live index of 99, a count of 100 is no restart, while counts of 50 and 0 are.
    return (newLast == -1) != (m_liveChartIndex == -1) || m_liveChartIndex > newLast;
}

void CameraGraphSeries::extendTo(qint64 count, bool holding)
{
    if (count < 0 || count > cameraMaxGraphSampleIndex)
        return;
    m_liveChartIndex = count - 1;
    for (QVector<float>& series : m_samples) {
        if (series.size() >= count)
            continue;
        while (series.size() < count) {
            const qint64 index = series.size();
            const bool hold = holding && m_lastGraphIndex != -1 && index - m_lastGraphIndex <= holdLimit;
            // Copies the element appended just before, so once a NaN goes in, the series stays NaN
            // until the next write(), even if holding turns true again.
            series.append(hold && !series.isEmpty() ? series.constLast() : gap);
        }
    }
}

void CameraGraphSeries::reserve(qint64 samples)
{
    if (samples <= 0 || samples > cameraMaxGraphSampleIndex + 1)
        return;
    for (QVector<float>& series : m_samples)
        if (series.capacity() < samples)
            series.reserve(static_cast<int>(samples));
}

void CameraGraphSeries::reset()
{
    for (QVector<float>& series : m_samples)
        series.resize(0);
    m_lastGraphIndex = -1;
    m_liveChartIndex = -1;
}
