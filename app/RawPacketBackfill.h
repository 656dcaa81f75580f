#pragma once

#include "app/ClassicDatabase.h"

#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class LogFile;

// A session recorded by a program that was killed before Stop keeps a whole chart file but no raw
// packets; an older import left none either. Every session without raw packets, or whose fill
// stopped short of its chart's end (a kill between two of its slices), whose chart file in the
// sessions folder holds at least one whole row gets the fill that Stop gives, and each fill is
// logged with the session id and the session's row count (or its failure). Every session of the
// table is looked at, however many there are.
struct RawPacketBackfillEntry {
    int sessionId = -1;
    ClassicDatabase::RawFill result = ClassicDatabase::RawFill::ChartUnreadable;
    qint64 rows = 0;
};

// The whole fill at once, on the calling thread. sessionsFolder ends with '/'. log may be closed
// or null.
QVector<RawPacketBackfillEntry> fillMissingRawPackets(ClassicDatabase& database, const QString& sessionsFolder,
                                                      LogFile* log);

// The same fill at start-up, on a thread of its own with its own connection, while the window is
// up and answers: each session in the fill's short slices, so that the window's writes and the
// session's writer wait at most for one of them. A fill another program's lock refuses is tried
// again after a pause, in order, until stored; any other refusal is logged and left for the next
// start. Made and used on one thread (the window's); the log is written and the listener called
// there. Destroyed while it fills, it stops after the slice under way: the rows stored so far are
// a prefix of the chart, which the next start goes on from.
class StartupRawFill
{
public:
    struct Progress {
        int sessionsDone = 0;   // filled, found whole or refused
        int sessionsToFill = 0; // known once the sessions are listed
        int sessionsFailed = 0;
        int triesRefusedBusy = 0; // tries another program's lock refused (each tried again)
        bool listed = false;
        bool finished = false;  // every session was tried (or the list could not be read)
    };

    StartupRawFill(const QString& databasePath, const QString& sessionsFolder, LogFile* log);
    ~StartupRawFill();
    StartupRawFill(const StartupRawFill&) = delete;
    StartupRawFill& operator=(const StartupRawFill&) = delete;

    void start();
    // Asks the fill to stop after the slice under way; answers at once.
    void stop();
    Progress progress() const;
    // Called on the owner's thread whenever the progress changed; it may destroy this object.
    void setProgressListener(std::function<void(const Progress&)> listener);
    // The pause before a busy fill is tried again (1000 ms unless set before start()).
    void setRetryPauseMs(int ms);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
