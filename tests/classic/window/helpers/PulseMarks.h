#pragma once

#include "classic/window/PendingMarksFile.h"

// The pulse row of beat k of session 7 at chart row 1000 + 100 k, its values telling it apart;
// the child program makes these and the writer tests look for them.
inline PendingMark pulseMark(int k)
{
    PendingMark mark;
    mark.kind = PendingMark::Kind::Pulse;
    mark.sessionId = 7;
    mark.row = 1000 + 100 * k;
    mark.hrRaw = 60 + k;
    mark.pulse.time = int(mark.row);
    mark.pulse.hr = std::uint16_t(60 + k);
    mark.pulse.stats.meanRrEpoch = 1000.25f + float(k);
    return mark;
}
