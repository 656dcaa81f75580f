#pragma once

#include "camera/CameraGraphSeries.h"

#include <QByteArray>
#include <QJsonObject>
#include <QVector>

#include <cstdint>
#include <functional>

// The host-clock state a camera summary reports.
struct CameraHostClockState
{
    QJsonObject context; // empty: no "host_clock" member
    bool acknowledged = false;
    bool failed = false;
    std::uint64_t lastSparseObservationTicks = 0;
};

namespace CameraSummary {

// "kestrilon-camera-summary-1.0.0" over the 23 graph series and the host-clock state.
QJsonObject build(const CameraGraphSeries& series, const CameraHostClockState& clock);

// The per-sample camera CSV of loaded review rows: header and one CR LF line per row.
QByteArray samplesCsv(const QVector<QJsonObject>& rows);
// The same over `count` rows handed over one at a time.
QByteArray samplesCsv(int count, const std::function<QJsonObject(int)>& rowAt);

}
