#pragma once

#include "classic/window/PendingMarksFile.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

// The writer of a live session's marks: the classic question and answer rows, the linked
// workflow exam's question events and the row where the recording stopped storing. The window's
// thread only keeps a mark (appended to the session's pending-marks file, which a killed program
// keeps) and hands it over; a thread of its own, with its own database connection and workflow
// service, syncs the file and stores the marks in the order they were made, retrying each until
// the database takes it (the connection's own busy retries run there), and settles it in the file. A mark the database stored before a
// crash could say so is recognised by its row and never stored twice.
//
// The files of sessions a program left behind are taken up by adoptLeftovers() and stored the
// same way, each only when it is the examiner's own (this account's, written by no other) and
// names this database and a session it holds, with the session's start; anything else is moved
// into the sessions folder's quarantine, unread or unstored, and said. A mark past the end of its
// finished recording is refused and said. Used from the thread that made it; the listeners are
// called on that thread.
class MarkWriter {
public:
    MarkWriter(const QString& databasePath, const QString& sessionsFolder);
    // Stops the thread after the attempt under way; whatever still waits stays in its file.
    ~MarkWriter();
    MarkWriter(const MarkWriter&) = delete;
    MarkWriter& operator=(const MarkWriter&) = delete;

    // The session's pending-marks file, made new with its reserve; false (errno in lastError())
    // when it could not be: the session's marks are then still stored, but not kept across a crash.
    // A file an earlier run left under the session's name is set aside (and said) first.
    bool openSession(int sessionId);
    // No more marks come for the session: its file goes once all of them are settled.
    void closeSession(int sessionId);
    // Keeps the mark (its sequence is given here) and queues it. False when no file took it. Safe
    // from any thread (the HRV engine's hands over its pulse rows); the listener is then called
    // on this object's thread. A record of a closed session whose file is gone gets a file made
    // new for it; a pulse row of it at or past its storage stop or its chart's end is let go
    // (true), as no such row is stored.
    bool submit(PendingMark mark);
    // Queues the unsettled marks of the files earlier runs left in the sessions folder; answers
    // how many.
    int adoptLeftovers();

    // Marks handed over (or adopted) and not yet stored or refused for good.
    int waiting() const;
    // Of those, the ones no file keeps: lost if the program ends now.
    int unkept() const;
    // What waits, as the examiner tells it apart: question marks and answers, the other rows of a
    // session (pulse rows, outages, gaps, the storage stop, the chart's raw packets), and the
    // workflow exams whose completion waits behind them; each with those no file keeps. A raw fill
    // counts as the rows of its chart.
    struct Waiting {
        int marks = 0;
        int unkeptMarks = 0;
        int rows = 0; // all of the session's other rows below
        int unkeptRows = 0;
        int pulses = 0;
        int outages = 0; // a loss and its length are one outage
        int gaps = 0;
        int storageStops = 0;
        qint64 rawRows = 0;
        QVector<int> exams; // in the order they were put off
        bool examsUnkept = false;
    };
    Waiting waitingParts() const;
    // Records of this session handed over (or adopted) and not yet stored or refused for good.
    int waitingFor(int sessionId) const;
    // Waits until nothing waits or the next try failed; true when nothing waits. While it waits
    // a busy database fails the try at once (the connection does not pause between its retries),
    // so that the caller's thread never waits out another program's lock.
    bool drain();
    // drain() without waiting: true when nothing waits now (whenSettled is not called); else
    // whenSettled is called once on this object's thread, with true once nothing waits or false
    // once a try begun after this call left something waiting (a busy database fails such a try
    // at once). A later call replaces an earlier one's callback, which is then not called.
    bool finish(std::function<void(bool stored)> whenSettled);
    // Tries the waiting marks now rather than after the pause.
    void retryNow();
    // The pause between tries while the database refuses them; below 0 only retryNow() tries.
    void setRetryPauseMs(int ms);
    int lastError() const { return m_lastError.load(); }
    // Tries that ended with something still waiting, since the writer was made.
    quint64 failedTries() const;

    // Called (on this object's thread) when waiting() changed.
    void setListener(std::function<void(int waiting)> listener);
    // Called with the reason of a workflow question event that no retry can store.
    void setRefusalListener(std::function<void(const QString& reason)> listener);
    // Called (on this object's thread, at once) when a leftover file was set aside or marks of it
    // refused: the text to show, and the same in English for the log.
    void setNoticeListener(std::function<void(const QString& shown, const QString& logged)> listener);
    // Called with any other mark the database refused for good (a constraint, a full or damaged
    // file: never a busy one), and the engine's reason.
    void setMarkRefusalListener(std::function<void(const PendingMark& mark, const QString& reason)> listener);
    // Called once the raw packets of a stopped session were stored (or found stored): their rows.
    void setRawFillListener(std::function<void(int sessionId, qint64 rows)> listener);
    // Called once a workflow exam's completion (kept with ExamCompletion after the session's marks)
    // was done or given up: whether the exam is completed, whether its analytics ran and were
    // saved, and the service's reasons when not (as the service gave them).
    struct Completion {
        int examId = 0;
        bool completed = false;
        bool analyticsRun = false;
        bool analyticsSaved = false;
        QString completionError;
        QString analyticsError;
    };
    void setCompletionListener(std::function<void(const Completion& completion)> listener);
    // What became of a session's raw packets: stored (with the rows) or refused; false while
    // they wait. Readable at once after drain().
    // idsWouldNotFit: refused because the rows' ids would pass the highest id.
    bool rawFillResult(int sessionId, bool& stored, qint64& rows, bool* idsWouldNotFit = nullptr) const;

    // Where a kill is tried in tests: after the mark is written to its file, after the database
    // stored it, after its settle line is synced; and after a workflow exam was marked completed,
    // before its machine analytics run. Failed: a try left something waiting, before that is
    // counted (the mark is empty).
    enum class Step { Kept, Stored, Settled, Completed, Failed };
    using StepHook = std::function<void(Step step, const PendingMark& mark)>;
    static void setStepHookForTesting(StepHook hook);

private:
    struct Shared;
    struct Book;
    void startThread();
    static void run(std::shared_ptr<Shared> shared);
    // Moves the sessions folder's file 'name' into its quarantine and says so with 'reason'.
    void setAside(const QString& name, const char* reason);
    void notice(const QString& shown, const QString& logged);

    std::shared_ptr<Shared> m_shared;
    std::atomic<int> m_lastError{0};
    std::function<void(const QString&, const QString&)> m_noticeListener;
};
