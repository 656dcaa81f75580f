#pragma once

#include "app/HrvRecord.h"
#include "workflow/repositories/ExamQuestionEventRepository.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <mutex>

// One write of a live session that the database must take: a classic question or answer row,
// the linked workflow exam's ask or answer event, or the row where the recording's writer
// stopped storing; a prepared session's question or answer row (evidence: a row the database
// refuses for good halts the session); a device outage at its loss and its length at the
// return, a recording gap, a heart beat's pulse row, and the raw packets of a stopped session's
// chart; the linked workflow exam's completion put off at Stop until the session's marks before it
// are stored. Everything it stores is fixed when the mark is taken.
struct PendingMark {
    enum class Kind {
        Question,
        Answer,
        AskEvent,
        AnswerEvent,
        StorageStop,
        PreparedQuestion,
        PreparedAnswer,
        DeviceOutage,
        DeviceOutageEnd,
        RecordingGap,
        RawFill,
        ExamCompletion,
        Pulse,
    };
    Kind kind = Kind::Question;
    qint64 sequence = 0; // 1, 2, ... within its session's file
    int sessionId = 0;
    // Question and answer rows: the chart row, the classic question, the seconds held or taken
    // to answer, the seconds since the previous answer, the answer.
    int sample = 0;
    int questionId = 0;
    int seconds = 0;
    int gap = 0;
    bool yes = false;
    // The chart row of the storage stop, the outage (where the device was lost), the gap or the
    // beat of a pulse row (its time).
    qint64 row = 0;
    // The outage: when the device was lost ("yyyy-MM-dd HH:mm:ss", as the row keeps it) and, at
    // its end, how long it stayed away.
    QString lostAt;
    qint64 durationMs = 0;
    // The gap: the frames and milliseconds lost (-1: not known) and its cause (RecordingGap).
    qint64 framesLost = 0;
    qint64 lostMs = -1;
    int cause = 1;
    // The ask event as captured; the answer event's exam, workflow question, answer and time; the
    // exam a completion completes (exam_id alone).
    ExamQuestionEventRecord event;
    QString performedBy; // the audit row's author (the examiner signed in at the start)
    // The pulse row: the beat's raw heart rate and its record as the HRV engine made it.
    int hrRaw = 0;
    HrvRecord pulse;

    // Whether two marks would store the same row (the sequence apart).
    bool sameRow(const PendingMark& other) const;
    // A prepared session's question or answer row.
    bool isPreparedRow() const { return kind == Kind::PreparedQuestion || kind == Kind::PreparedAnswer; }
    // The row a question or answer mark stores is an answer's.
    bool isAnswerRow() const { return kind == Kind::Answer || kind == Kind::PreparedAnswer; }
    // A question or an answer (its classic row, its prepared row or its workflow event); the rows
    // around them and a completion are not. A classic row and the workflow event made at the same
    // click are one mark to the examiner: they share clickRow().
    bool isQuestionOrAnswer() const
    {
        return kind == Kind::Question || kind == Kind::Answer || isWorkflowEvent() || isPreparedRow();
    }
    bool isWorkflowEvent() const { return kind == Kind::AskEvent || kind == Kind::AnswerEvent; }
    bool isAnswerClick() const { return isAnswerRow() || kind == Kind::AnswerEvent; }
    // The chart row of the click a question or answer stands for.
    qint64 clickRow() const
    {
        return kind == Kind::AskEvent ? event.asked_package_no
                                      : kind == Kind::AnswerEvent ? event.answered_package_no : sample;
    }
};

// The session's pending-marks file beside its chart ("marks-<id>.pending" in the sessions
// folder): every mark is appended before the click returns (and synced by the mark writer before
// it is stored), and a line saying it was
// stored (or refused for good) follows once the database took it. A file whose marks are all
// settled goes; one left by a program that ended first is read at the next start and its marks
// stored from it, in order.
//
// One line per record, compact JSON ending in a line feed: the header {"pending_marks":1,
// "session":N,"database":"<identity>","session_time":T} (the database's own identity and the
// session's start, so that a file copied from another data folder, or left under an id a restored
// database gives again, is told from the session's own), a mark {"seq":N,"kind":...}, a settle
// {"settled":N,"stored":true|false}. A last
// line without its line feed is a torn append and is cut away on opening; an append that fails
// is cut back the same way, so every line before the end is whole.
//
// A full disk refuses new blocks: each file reserves space when it is made (fallocate, the size
// kept) and keeps it ahead of its end as it grows, so that the marks and the storage stop of a
// session whose disk fills still fit behind its pulse rows.
class PendingMarksFile {
public:
    static constexpr qint64 reservedBytes = 256 * 1024;

    PendingMarksFile() = default;
    ~PendingMarksFile();
    PendingMarksFile(const PendingMarksFile&) = delete;
    PendingMarksFile& operator=(const PendingMarksFile&) = delete;

    // Whose marks a file keeps: the database's identity and the session's start as stored.
    struct Identity {
        QString database;
        qint64 sessionTime = -1;
        bool isValid() const { return !database.isEmpty() && sessionTime >= 0; }
        bool operator==(const Identity& o) const { return database == o.database && sessionTime == o.sessionTime; }
    };

    static QString fileName(int sessionId);
    // The session id of a pending-marks file's name, 0 for any other name.
    static int sessionOfName(const QString& name);

    // Makes the file new (never an existing name), with its header and reserve; false with the
    // errno in lastError().
    bool create(const QString& sessionsFolder, int sessionId, const Identity& identity);
    // Opens a file left by an earlier run: its marks in order, and which of them are settled
    // (stored or refused). Busy: another process holds it. NotOwn: another account owns it or can
    // write it, or it has a second name (judged on the opened descriptor): nothing is read.
    // Unreadable: not a file of this form.
    enum class Leftover { Opened, Missing, Busy, NotOwn, Unreadable };
    Leftover openLeftover(const QString& path, QVector<PendingMark>& marks, QVector<int>& settled);
    // The header's identity (empty in a file an earlier version wrote).
    const Identity& identity() const { return m_identity; }
    // Closes the file, leaving its name.
    void close();

    // Appends a mark or a settle: written at once (a killed program's write stays with the
    // system) and, with 'sync', synced before the answer. Safe from several threads; a sync never
    // holds up another thread's append.
    bool append(const PendingMark& mark, bool sync = true);
    // A settle left unsynced is for a record whose stored row the writer recognises on its own.
    bool settle(qint64 sequence, bool stored, bool sync = true);
    // Syncs what was appended so far (the writer's thread, before it stores the marks).
    bool sync();
    // Removes the file's name (if it still leads to this file) and closes it.
    bool remove();
    bool isOpen() const { return m_fd >= 0; }
    int sessionId() const { return m_session; }
    int lastError() const { return m_error; }
    QString path() const { return m_path; }

    // Settle values read back: 1 stored, 2 refused (0: not settled).
    enum Settled { NotSettled = 0, Stored = 1, Refused = 2 };

    static QByteArray encode(const PendingMark& mark);
    static bool decode(const QByteArray& line, PendingMark& mark);

    // Where a test makes an append fail (fault injection): the errno to answer, or 0.
    using FaultFunction = std::function<int(const QByteArray& line)>;
    static void setFaultForTesting(FaultFunction fault);
    // Where a test makes a sync fail: the errno to answer, or 0.
    static void setSyncFaultForTesting(std::function<int()> fault);

private:
    bool appendLine(const QByteArray& line, bool sync);
    bool writeLineLocked(const QByteArray& line);

    std::mutex m_lock;
    int m_fd = -1;
    int m_session = 0;
    Identity m_identity;
    qint64 m_length = 0;
    qint64 m_reservedEnd = 0; // the end of the blocks held ahead of m_length
    int m_error = 0;
    QString m_path;
};
