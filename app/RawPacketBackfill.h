#pragma once

#include "app/ClassicDatabase.h"

#include <QString>
#include <QVector>

class LogFile;

// A session recorded by a program that was killed before Stop keeps a whole chart file but no raw
// packets; an older import left none either. Run at start-up, after the migrations and before
// anything records: every session without raw packets, or whose fill stopped short of its chart's
// end (a kill between two of its slices), whose chart file in the sessions folder holds at least
// one whole row gets the fill that Stop gives, and each fill is logged with the session id and the
// session's row count (or its failure).
struct RawPacketBackfillEntry {
    int sessionId = -1;
    ClassicDatabase::RawFill result = ClassicDatabase::RawFill::ChartUnreadable;
    qint64 rows = 0;
};

// sessionsFolder ends with '/'. log may be closed or null.
QVector<RawPacketBackfillEntry> fillMissingRawPackets(ClassicDatabase& database, const QString& sessionsFolder,
                                                      LogFile* log);
