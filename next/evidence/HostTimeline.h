#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <vector>

// The operator's events of a prepared session placed among the chart records the recorder
// admitted, by host counter ticks alone: an event is located at the first record admitted at or
// after it, with no interpolation, clamping or sample-time inference. Built from a source-clock
// file that its readback has already proved; every failure is a plain std::runtime_error.
class HostTimeline
{
public:
    static constexpr int recordBound = 500000;
    static constexpr int eventBound = 100000;

    HostTimeline(const QJsonObject &clock, const QByteArray &sourceClockFile, quint64 gateTicks);

    QJsonObject locate(quint64 ticks) const;
    // "native-host-timeline-1" over the journal's events, in journal order.
    QJsonObject project(const QJsonArray &events) const;

    const std::vector<quint64> &admissions() const { return m_admissions; }
    quint64 originTicks() const { return m_originTicks; }
    quint64 gateTicks() const { return m_gateTicks; }

private:
    QJsonObject m_clock;
    std::vector<quint64> m_admissions;
    quint64 m_originTicks = 0;
    quint64 m_gateTicks = 0;
};
