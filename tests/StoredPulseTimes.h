#pragma once

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"

#include <vector>

// The times of a session's pulse rows in stored order, through the given connection (none when
// the read fails). Read through the HRV engine's own connection, a watch never takes the database
// from the engine as a second reader would.
inline std::vector<int> storedPulseTimes(ClassicDatabase &database, int sessionId)
{
    QVector<PulseRecord> rows;
    std::vector<int> times;
    if (database.pulseRows(sessionId, rows)) {
        for (const PulseRecord &row : qAsConst(rows))
            times.push_back(row.time);
    }
    return times;
}
