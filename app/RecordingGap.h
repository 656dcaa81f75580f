#pragma once

#include <QtGlobal>

// Time a recording lost between two of its chart rows: the device's frame counter jumped further
// than the engine fills, or the device came back after an outage. chartRow is the first row
// after the gap; the rows before and after it follow each other in the chart file.
struct RecordingGap {
    enum class Cause { CounterJump = 1, Reconnection = 2 };
    qint64 chartRow = 0;
    qint64 framesLost = 0;
    // -1 when unknown (no host clock at one of the two rows).
    qint64 lostMs = -1;
    Cause cause = Cause::CounterJump;
};
