#pragma once

#include <QtGlobal>

// A recording's device outage: the chart row at which the device was lost and how long it stayed
// away; -1 while unknown (still away, or the program ended first).
struct DeviceOutage {
    qint64 chartRow = 0;
    qint64 durationMs = -1;
};
