#pragma once

#include "platform/NewFile.h"

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

constexpr int maximumPreparedEvents = 100000;
constexpr qint64 maximumPreparedJournalBytes = 134217728;
constexpr int maximumPreparedEventBytes = 1048576;

// The operator event journal of one prepared session (session-<id>.native-prepared.events): frames
// of a 4-byte big-endian length and one sealed "native-session-event-1" envelope, each event chained
// to the one before it by digest and checked against the frozen mapping before it is written. Every
// append reaches the disk (fdatasync) before it returns. One writer per journal.
class NativeSessionEvents
{
public:
    NativeSessionEvents() = default;
    NativeSessionEvents(const NativeSessionEvents &) = delete;
    NativeSessionEvents &operator=(const NativeSessionEvents &) = delete;

    // Creates the journal new-only (mode 0600) and writes "session_started".
    void open(const QString &path, const QJsonObject &receipt);
    // Ticks 0: sample the host counter now. Throws having appended nothing, except that a failed
    // write ("Event persistence failed; stop and preserve partial evidence") may leave a partial frame.
    void append(const QString &kind, qint32 questionIndex, qint64 displayPosition, qint64 elapsedMs,
                const QString &answer, quint64 ticks);
    // Appends "operator_stopped", then closes the journal; on failure it stays open and unstopped.
    void stop(qint64 displayPosition, qint64 elapsedMs, quint64 ticks);

    bool isStopped() const { return m_stopped; }
    int nextSequence() const { return m_nextSequence; }

private:
    NewFile m_file;
    QString m_previousDigest;
    qint32 m_nextSequence = 0;
    qint32 m_phase = 0;
    qint32 m_openQuestion = -1;
    QJsonObject m_receipt;
    bool m_stopped = false;
    qint64 m_lastElapsed = -1;
    quint64 m_lastTicks = 0;
    QString m_sessionDigest;
};

// The state-machine check of one event against the receipt; `phase` and `openQuestion` are updated
// on success.
void validateOperatorEvent(const QJsonObject &event, const QJsonObject &receipt, qint32 sequence, qint64 lastElapsed,
                           qint32 &phase, qint32 &openQuestion);

// Reads a whole journal through a held, identity-checked file: {"events", "status",
// "professional_ready": false}. A torn tail is reported in the status; every other defect fails.
QJsonObject readPreparedEventJournal(const QString &path, const QJsonObject &receipt);

// Re-checks a journal object read earlier against its receipt.
void verifyPreparedJournalState(const QJsonObject &receipt, const QJsonObject &journal);

}

using KestrilonNext::NativeSessionEvents;
using KestrilonNext::readPreparedEventJournal;
using KestrilonNext::validateOperatorEvent;
using KestrilonNext::verifyPreparedJournalState;
