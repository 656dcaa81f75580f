#include "classic/window/MarkWriter.h"

#include "app/ClassicDatabase.h"
#include "app/SqliteSingleAttempt.h"
#include "classic/window/PendingMarkWrites.h"
#include "evidence/InterfaceText.h"
#include "platform/PendingRecordSweep.h"
#include "workflow/repositories/ExamAnalyticsRepository.h"
#include "workflow/repositories/RepositoryIdRefusals.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <sqlite3.h>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

namespace {

// A raw fill refused because its rows' ids would pass the highest id (rows are never negative).
constexpr qint64 rawFillPastTheLastId = -2;

std::mutex hookLock;
MarkWriter::StepHook stepHook;

void passStep(MarkWriter::Step step, const PendingMark& mark)
{
    MarkWriter::StepHook hook;
    {
        std::lock_guard<std::mutex> held(hookLock);
        hook = stepHook;
    }
    if (hook)
        hook(step, mark);
}

// Why a row whose id would pass the highest id is refused: no retry frees an id.
const char noFreeIdReason[] = "The database has no free id left for this row.";

// The answer the service gives an answer whose ask it cannot find: no retry can store it.
const char unmatchedAnswer[] = "No open question ask event matched this answer.";

// Why a leftover file was not taken up.
const char notOwnReason[] = "another account owns it or can write it";
const char unreadableReason[] = "it is not a readable pending-marks file";
const char foreignReason[] = "it does not name this database and one of its sessions";

// The identity a session's file names: this database's and the session's start as stored. False
// when either cannot be read (or the session does not exist).
bool identityOf(ClassicDatabase& db, int sessionId, PendingMarksFile::Identity& identity)
{
    int customer = 0;
    int time = 0;
    QString database;
    if (!db.isOpen() || !db.databaseIdentity(database) || !db.session(sessionId, customer, time))
        return false;
    identity.database = database;
    identity.sessionTime = qint64(time);
    return true;
}

// Whole rows of the session's finished chart, -1 when there is no chart to tell.
qint64 chartRows(const QString& sessionsFolder, int sessionId)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(sessionsFolder + QString::number(sessionId)).constData(), &st) != 0
        || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size) / ClassicDatabase::chartRowSize;
}

// The writer's connection: while the owner's thread waits for a try (drain), a busy database
// fails the try at once instead of pausing between the engine's retries.
class WriterDatabase : public ClassicDatabase {
public:
    WriterDatabase(const QString& path, const std::atomic<bool>& hurry) : ClassicDatabase(path), m_hurry(hurry) {}

protected:
    void pauseBeforeRetry() override
    {
        if (!m_hurry.load())
            ClassicDatabase::pauseBeforeRetry();
    }

private:
    const std::atomic<bool>& m_hurry;
};

// A row the database refuses whatever the retries: a constraint, a full, read-only or damaged
// file, a missing table. Busy, locked and passing I/O failures are tried again.
bool refusedForGood(int code, ClassicDatabase& db, QString& reason)
{
    switch (code & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_FULL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
        reason = db.lastErrorMessage();
        if (reason.isEmpty() || reason == QLatin1String("not an error"))
            reason = QString::fromUtf8(sqlite3_errstr(code));
        return true;
    default:
        return false;
    }
}

}

// One session's marks: its file and, on the writer's thread, what it stored so far (the
// baseline that tells a mark stored before a crash from one never stored).
struct MarkWriter::Book {
    int sessionId = 0;
    std::shared_ptr<PendingMarksFile> file; // null: the session's marks are not kept in a file
    qint64 nextSequence = 1;                // the owner's thread
    QVector<PendingMark> stored;            // the writer's thread
    bool rawFillRefused = false;            // the writer's thread (before it, adoptLeftovers)
    // The storage stop's row once stored (-1: none): no pulse row is stored there or later.
    qint64 storageStopRow = -1;             // the writer's thread (before it, adoptLeftovers)
    // The beat of the pulse row this writer stored last (-2: none, or a try whose outcome is not
    // known came after it): in a session this run records, a later beat is not stored yet.
    qint64 pulsesThrough = -2;              // the writer's thread
    // A session an earlier run left: its stored beats, read once (and again after a try whose
    // outcome is not known), since that run may have stored any of them.
    bool adopted = false;                   // set before the writer's thread sees the book
    bool pulseTimesRead = false;            // the writer's thread
    std::set<qint64> pulseTimes;            // the writer's thread
    int outstanding = 0;                    // under the lock
    bool closed = false;                    // under the lock
};

struct MarkWriter::Shared {
    QString databasePath;
    QString sessionsFolder;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable settled;
    struct Item {
        std::shared_ptr<Book> book;
        PendingMark mark;
        bool kept;   // counted kept: its line is in the file, and no sync of it failed
        bool inFile; // its line was written to the file (settled there)
    };
    std::deque<Item> incoming;
    std::map<int, std::shared_ptr<Book>> books;
    // Sessions whose file was settled and removed: what a record coming after needs to be kept in
    // a file made new for it, or let go past the storage stop. Under the lock.
    struct Ended {
        PendingMarksFile::Identity identity;
        qint64 storageStopRow = -1;
    };
    std::map<int, Ended> ended;
    int waiting = 0;
    int unkept = 0;
    // Of those, the question marks and answers (their rows and events), by the click each stands
    // for: the examiner's count of marks, a classic row and its workflow event being one. Per
    // click: its records waiting, and of them not kept.
    using Click = std::tuple<int, bool, qint64>; // session, answer, chart row
    std::map<Click, std::pair<int, int>> waitingClicks;
    int waitingMarkRecords = 0;
    int unkeptMarkRecords = 0;
    // The session's other rows, as the examiner counts them: each its records waiting and of
    // them not kept; an outage's loss and its length are one outage, a raw fill is its chart's rows.
    struct Tally {
        int records = 0;
        int unkept = 0;
    };
    Tally pulses, gaps, stops;
    std::map<std::pair<int, qint64>, Tally> outages; // (session, chart row)
    std::map<int, std::pair<qint64, Tally>> rawFillRows; // session: its chart's rows
    std::multiset<std::pair<qint64, int>> waitingExams; // (order put off, exam)
    qint64 examsPutOff = 0;
    int unkeptExams = 0;
    // Marks are kept, numbered and queued by one thread at a time, so that the file, the
    // sequence and the queue agree.
    std::mutex submitLock;
    std::mutex threadLock; // starting the thread
    quint64 failedTries = 0;
    // Tries begun, and the number of the last one that left something waiting: drain() waits
    // for a try begun after it was called, not one that was already under way.
    quint64 triesBegun = 0;
    quint64 lastFailedTry = 0;
    bool retryRequested = false;
    bool stop = false;
    int pauseMs = 1000;
    std::thread thread;
    // Deliveries to the owner's thread; gone with the writer, so nothing arrives after it.
    std::unique_ptr<QObject> receiver;
    std::function<void(int)> listener;
    std::function<void(const QString&)> refusalListener;
    std::function<void(const PendingMark&, const QString&)> markRefusalListener;
    std::function<void(int, qint64)> rawFillListener;
    std::function<void(const MarkWriter::Completion&)> completionListener;
    // Raw packets stored (rows) or refused (-1) per session; under the lock.
    std::map<int, qint64> rawFills;
    // Set while the owner's thread waits in drain() or a finish() is unanswered.
    std::atomic<bool> hurry{false};
    // The owner's finish() waiting for its answer: the tries begun before it; under the lock.
    std::function<void(bool)> finishAnswer;
    quint64 finishAfterTry = 0;
    quint64 finishCalls = 0; // an answer posted for an earlier call is dropped
    bool draining = false;

    void post(std::function<void(Shared&)> call)
    {
        QObject* target = receiver.get();
        QMetaObject::invokeMethod(
            target, [this, call] { call(*this); }, Qt::QueuedConnection);
    }
    void changed()
    {
        post([](Shared& s) {
            if (s.listener)
                s.listener(s.currentWaiting());
        });
    }
    int currentWaiting() const
    {
        std::lock_guard<std::mutex> held(lock);
        return waiting;
    }
    // Counts a mark in (step 1) or out (-1) of what waits; under the lock.
    void countWaiting(const PendingMark& mark, bool kept, int step)
    {
        waiting += step;
        if (!kept)
            unkept += step;
        if (mark.isQuestionOrAnswer()) {
            const Click click{mark.sessionId, mark.isAnswerClick(), mark.clickRow()};
            auto& counts = waitingClicks[click];
            counts.first += step;
            waitingMarkRecords += step;
            if (!kept) {
                counts.second += step;
                unkeptMarkRecords += step;
            }
            if (counts.first <= 0)
                waitingClicks.erase(click);
        }
        countRow(mark, !kept, step);
        if (mark.kind == PendingMark::Kind::ExamCompletion) {
            if (step > 0) {
                waitingExams.insert({++examsPutOff, mark.event.exam_id});
            } else {
                const auto found = std::find_if(waitingExams.begin(), waitingExams.end(),
                                                [&](const auto& e) { return e.second == mark.event.exam_id; });
                if (found != waitingExams.end())
                    waitingExams.erase(found);
            }
            if (!kept)
                unkeptExams += step;
        }
    }
    // Answers the owner's finish() once nothing waits or a try begun after it failed; under the lock.
    void answerFinish()
    {
        if (!finishAnswer || (waiting > 0 && lastFailedTry <= finishAfterTry))
            return;
        const bool stored = waiting == 0;
        const quint64 call = finishCalls;
        std::function<void(bool)> answer = std::move(finishAnswer);
        finishAnswer = nullptr;
        hurry = draining;
        post([answer, stored, call](Shared& s) {
            {
                std::lock_guard<std::mutex> held(s.lock);
                if (s.finishCalls != call)
                    return;
            }
            answer(stored);
        });
    }
    // The session's other rows: a record in (step 1) or out (-1), and whether it is not kept (or,
    // with step 0, is no longer kept); under the lock.
    void countRow(const PendingMark& mark, bool unkeptRecord, int step)
    {
        const int lost = unkeptRecord ? (step == 0 ? 1 : step) : 0;
        const auto add = [&](Tally& tally) {
            tally.records += step;
            tally.unkept += lost;
        };
        switch (mark.kind) {
        case PendingMark::Kind::Pulse:
            add(pulses);
            break;
        case PendingMark::Kind::RecordingGap:
            add(gaps);
            break;
        case PendingMark::Kind::StorageStop:
            add(stops);
            break;
        case PendingMark::Kind::DeviceOutage:
        case PendingMark::Kind::DeviceOutageEnd: {
            const std::pair<int, qint64> key{mark.sessionId, mark.row};
            Tally& outage = outages[key];
            add(outage);
            if (outage.records <= 0)
                outages.erase(key);
            break;
        }
        case PendingMark::Kind::RawFill: {
            auto& fill = rawFillRows[mark.sessionId];
            if (step > 0 && fill.second.records == 0)
                fill.first = std::max<qint64>(chartRows(sessionsFolder, mark.sessionId), 0);
            add(fill.second);
            if (fill.second.records <= 0)
                rawFillRows.erase(mark.sessionId);
            break;
        }
        default:
            break;
        }
    }
    // A mark kept in its file whose sync failed: counted unkept from now on; under the lock.
    void countUnkept(const PendingMark& mark)
    {
        ++unkept;
        countRow(mark, true, 0);
        if (mark.isQuestionOrAnswer()) {
            ++waitingClicks[Click{mark.sessionId, mark.isAnswerClick(), mark.clickRow()}].second;
            ++unkeptMarkRecords;
        }
        if (mark.kind == PendingMark::Kind::ExamCompletion)
            ++unkeptExams;
    }
};

MarkWriter::MarkWriter(const QString& databasePath, const QString& sessionsFolder)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->databasePath = databasePath;
    m_shared->sessionsFolder = sessionsFolder.endsWith(QLatin1Char('/')) ? sessionsFolder
                                                                          : sessionsFolder + QLatin1Char('/');
    m_shared->receiver = std::make_unique<QObject>();
}

MarkWriter::~MarkWriter()
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->stop = true;
        // The try under way meets a busy database at once: whatever waits stays in its file.
        m_shared->hurry = true;
    }
    m_shared->wake.notify_all();
    m_shared->settled.notify_all();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
    m_shared->receiver.reset();
    // A file whose marks are all settled has nothing more to keep; one with marks waiting stays
    // for the next start.
    for (auto& entry : m_shared->books) {
        Book& book = *entry.second;
        if (book.file && book.outstanding == 0)
            book.file->remove();
    }
}

void MarkWriter::setStepHookForTesting(StepHook hook)
{
    std::lock_guard<std::mutex> held(hookLock);
    stepHook = std::move(hook);
}

void MarkWriter::setListener(std::function<void(int)> listener)
{
    m_shared->listener = std::move(listener);
}

void MarkWriter::setRefusalListener(std::function<void(const QString&)> listener)
{
    m_shared->refusalListener = std::move(listener);
}

void MarkWriter::setNoticeListener(std::function<void(const QString&, const QString&)> listener)
{
    m_noticeListener = std::move(listener);
}

void MarkWriter::notice(const QString& shown, const QString& logged)
{
    if (m_noticeListener)
        m_noticeListener(shown, logged);
}

void MarkWriter::setAside(const QString& name, const char* reason)
{
    const QString folder = m_shared->sessionsFolder.left(m_shared->sessionsFolder.size() - 1);
    bool removed = false;
    const QString placed =
        PendingRecordSweep::setAside(folder, name, m_shared->sessionsFolder + QStringLiteral("quarantine"), &removed);
    // A second name of a file kept under another name only went; the file itself was never ours.
    const QString where = removed ? QString() : placed.isEmpty() ? name : QStringLiteral("quarantine/") + placed;
    const QString shownWhere = where.isEmpty() ? interfaceText("its other name") : where;
    notice(interfaceText("The pending-marks file %1 was not taken up (%2); nothing was stored from it. It is kept as "
                         "%3.")
               .arg(name, trInterfaceText(QString::fromLatin1(reason)), shownWhere),
           QStringLiteral("The pending-marks file %1 was not taken up (%2); nothing was stored from it. It is kept as "
                          "%3.")
               .arg(name, QString::fromLatin1(reason), where.isEmpty() ? QStringLiteral("its other name") : where));
}

void MarkWriter::setMarkRefusalListener(std::function<void(const PendingMark&, const QString&)> listener)
{
    m_shared->markRefusalListener = std::move(listener);
}

void MarkWriter::setRawFillListener(std::function<void(int, qint64)> listener)
{
    m_shared->rawFillListener = std::move(listener);
}

bool MarkWriter::rawFillResult(int sessionId, bool& stored, qint64& rows, bool* idsWouldNotFit) const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    const auto found = m_shared->rawFills.find(sessionId);
    if (found == m_shared->rawFills.end())
        return false;
    stored = found->second >= 0;
    rows = std::max<qint64>(found->second, 0);
    if (idsWouldNotFit)
        *idsWouldNotFit = found->second == rawFillPastTheLastId;
    return true;
}

void MarkWriter::setRetryPauseMs(int ms)
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    m_shared->pauseMs = ms;
}

int MarkWriter::waiting() const
{
    return m_shared->currentWaiting();
}

quint64 MarkWriter::failedTries() const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    return m_shared->failedTries;
}

int MarkWriter::unkept() const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    return m_shared->unkept;
}

MarkWriter::Waiting MarkWriter::waitingParts() const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    const Shared& s = *m_shared;
    Waiting parts;
    parts.marks = int(s.waitingClicks.size());
    for (const auto& click : s.waitingClicks)
        parts.unkeptMarks += click.second.second > 0 ? 1 : 0;
    parts.pulses = s.pulses.records;
    parts.gaps = s.gaps.records;
    parts.storageStops = s.stops.records;
    parts.outages = int(s.outages.size());
    qint64 unkeptRows = qint64(s.pulses.unkept) + s.gaps.unkept + s.stops.unkept;
    for (const auto& outage : s.outages)
        unkeptRows += outage.second.unkept > 0 ? 1 : 0;
    for (const auto& fill : s.rawFillRows) {
        parts.rawRows += fill.second.first;
        unkeptRows += fill.second.second.unkept > 0 ? fill.second.first : 0;
    }
    const qint64 rows = qint64(parts.pulses) + parts.gaps + parts.storageStops + parts.outages + parts.rawRows;
    parts.rows = int(std::min<qint64>(rows, std::numeric_limits<int>::max()));
    parts.unkeptRows = int(std::min<qint64>(unkeptRows, std::numeric_limits<int>::max()));
    for (const auto& exam : s.waitingExams)
        parts.exams.append(exam.second);
    parts.examsUnkept = s.unkeptExams > 0;
    return parts;
}

int MarkWriter::waitingFor(int sessionId) const
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    const auto found = m_shared->books.find(sessionId);
    return found == m_shared->books.end() ? 0 : found->second->outstanding;
}

void MarkWriter::setCompletionListener(std::function<void(const Completion&)> listener)
{
    m_shared->completionListener = std::move(listener);
}

bool MarkWriter::openSession(int sessionId)
{
    auto book = std::make_shared<Book>();
    book->sessionId = sessionId;
    auto file = std::make_shared<PendingMarksFile>();
    PendingMarksFile::Identity identity;
    bool made = false;
    {
        ClassicDatabase db(m_shared->databasePath);
        made = identityOf(db, sessionId, identity);
    }
    if (!made) {
        m_lastError = ENOENT;
    } else {
        made = file->create(m_shared->sessionsFolder, sessionId, identity);
        // A leftover under this session's name (a copied folder, a restored database giving an
        // id again) never keeps the session from keeping its own marks: it goes aside, said.
        if (!made && file->lastError() == EEXIST) {
            setAside(PendingMarksFile::fileName(sessionId), foreignReason);
            made = file->create(m_shared->sessionsFolder, sessionId, identity);
        }
        m_lastError = made ? 0 : file->lastError();
    }
    if (made)
        book->file = file;
    std::lock_guard<std::mutex> held(m_shared->lock);
    m_shared->books[sessionId] = book;
    m_shared->ended.erase(sessionId); // recorded anew (an imported session's raw fill)
    return made;
}

void MarkWriter::closeSession(int sessionId)
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        const auto found = m_shared->books.find(sessionId);
        if (found == m_shared->books.end())
            return;
        found->second->closed = true;
    }
    startThread();
    m_shared->wake.notify_all();
}

bool MarkWriter::submit(PendingMark mark)
{
    bool kept = false;
    {
        // Held while the writer's thread removes a finished session's file too: a record comes
        // either before (its book then waits for it) or after (the file is gone, made new below).
        std::lock_guard<std::mutex> order(m_shared->submitLock);
        std::shared_ptr<Book> book;
        bool ended = false;
        Shared::Ended end;
        {
            std::lock_guard<std::mutex> held(m_shared->lock);
            const auto found = m_shared->books.find(mark.sessionId);
            if (found != m_shared->books.end())
                book = found->second;
            if (const auto gone = m_shared->ended.find(mark.sessionId); gone != m_shared->ended.end()) {
                ended = true;
                end = gone->second;
            }
        }
        // Late after the session's end (the HRV worker after Stop): its recording is over. Checked
        // here too once a file was made again, which holds no storage stop for a next start.
        if (ended && mark.kind == PendingMark::Kind::Pulse) {
            const qint64 rows = chartRows(m_shared->sessionsFolder, mark.sessionId);
            if ((end.storageStopRow >= 0 && mark.row >= end.storageStopRow) || (rows >= 0 && mark.row >= rows))
                return true; // no pulse row is stored there: let go, as the live engine does
        }
        if (!book) {
            book = std::make_shared<Book>();
            book->sessionId = mark.sessionId;
            if (ended) {
                book->closed = true;
                book->storageStopRow = end.storageStopRow;
                // New only, as a session's file is made: a name taken meanwhile is never written into.
                auto file = std::make_shared<PendingMarksFile>();
                if (file->create(m_shared->sessionsFolder, mark.sessionId, end.identity))
                    book->file = file;
                else
                    m_lastError = file->lastError();
            }
            // Else a session opened without its file (or a caller that never opened one).
            std::lock_guard<std::mutex> held(m_shared->lock);
            m_shared->books[mark.sessionId] = book;
        }
        mark.sequence = book->nextSequence++;
        // Written at once, which a killed program keeps; synced by the writer's thread, so that the
        // click never waits for the disk.
        kept = book->file && book->file->append(mark, false);
        if (!kept)
            m_lastError = book->file ? book->file->lastError() : m_lastError.load();
        {
            std::lock_guard<std::mutex> held(m_shared->lock);
            m_shared->incoming.push_back(Shared::Item{book, mark, kept, kept});
            ++book->outstanding;
            m_shared->countWaiting(mark, kept, 1);
        }
        startThread();
    }
    if (kept)
        passStep(Step::Kept, mark);
    m_shared->wake.notify_all();
    if (m_shared->receiver && m_shared->receiver->thread() != QThread::currentThread())
        m_shared->changed();
    else if (m_shared->listener)
        m_shared->listener(waiting());
    return kept;
}

int MarkWriter::adoptLeftovers()
{
    const QStringList names = QDir(m_shared->sessionsFolder)
                                  .entryList({QStringLiteral("marks-*.pending")}, QDir::Files | QDir::System, QDir::Name);
    int adopted = 0;
    ClassicDatabase db(m_shared->databasePath);
    QString database;
    // Without this database's identity nothing can be told to be its own: all stays for later.
    if (!db.isOpen() || !db.databaseIdentity(database))
        return 0;
    for (const QString& name : names) {
        const int session = PendingMarksFile::sessionOfName(name);
        if (session < 1)
            continue;
        {
            std::lock_guard<std::mutex> held(m_shared->lock);
            if (m_shared->books.count(session))
                continue; // this run's own
        }
        auto file = std::make_shared<PendingMarksFile>();
        QVector<PendingMark> marks;
        QVector<int> settled;
        const PendingMarksFile::Leftover opened = file->openLeftover(m_shared->sessionsFolder + name, marks, settled);
        if (opened == PendingMarksFile::Leftover::Busy || opened == PendingMarksFile::Leftover::Missing)
            continue;
        if (opened != PendingMarksFile::Leftover::Opened) {
            setAside(name, opened == PendingMarksFile::Leftover::NotOwn ? notOwnReason : unreadableReason);
            continue;
        }
        bool exists = false;
        if (!db.sessionExists(session, exists)) {
            file->close(); // unknown for now: tried again at the next start
            continue;
        }
        PendingMarksFile::Identity own;
        if (file->sessionId() != session || !exists || !identityOf(db, session, own) || !(file->identity() == own)) {
            file->close();
            setAside(name, foreignReason);
            continue;
        }
        auto book = std::make_shared<Book>();
        book->sessionId = session;
        book->file = file;
        book->closed = true;
        book->adopted = true;
        // The recording ended with the run that left the file: no mark lies past its end.
        const qint64 rows = chartRows(m_shared->sessionsFolder, session);
        QStringList pastEnd;
        qint64 last = 0;
        for (int k = 0; k < marks.size(); ++k) {
            last = std::max(last, marks[k].sequence);
            const PendingMark& mark = marks[k];
            if (settled[k] == PendingMarksFile::Stored && mark.kind == PendingMark::Kind::StorageStop
                && book->storageStopRow < 0)
                book->storageStopRow = mark.row;
            // A beat the chart does not hold has no samples to stand on: let go as the live engine does.
            if (settled[k] == PendingMarksFile::NotSettled && mark.kind == PendingMark::Kind::Pulse && rows >= 0
                && mark.row >= rows) {
                file->settle(mark.sequence, false, false);
                settled[k] = PendingMarksFile::Refused;
                continue;
            }
            const bool row = mark.kind == PendingMark::Kind::Question || mark.kind == PendingMark::Kind::Answer;
            if (settled[k] == PendingMarksFile::NotSettled && row && rows >= 0 && qint64(mark.sample) > rows) {
                file->settle(mark.sequence, false);
                settled[k] = PendingMarksFile::Refused;
                pastEnd << QString::number(mark.sample);
            }
        }
        book->nextSequence = last + 1;
        {
            std::lock_guard<std::mutex> held(m_shared->lock);
            for (int k = 0; k < marks.size(); ++k) {
                if (settled[k] == PendingMarksFile::Stored)
                    book->stored.append(marks[k]);
                else if (settled[k] == PendingMarksFile::Refused && marks[k].kind == PendingMark::Kind::RawFill)
                    book->rawFillRefused = true;
                else if (settled[k] == PendingMarksFile::NotSettled) {
                    m_shared->incoming.push_back(Shared::Item{book, marks[k], true, true});
                    ++book->outstanding;
                    m_shared->countWaiting(marks[k], true, 1);
                    ++adopted;
                }
            }
            m_shared->books[session] = book;
        }
        if (!pastEnd.isEmpty()) {
            const QString rowsText = QString::number(rows);
            const QString list = pastEnd.join(QStringLiteral(", "));
            notice(interfaceText("Question marks of session %1 past the end of its recording (%2 rows) were not "
                                 "stored: rows %3.")
                       .arg(QString::number(session), rowsText, list),
                   QStringLiteral("Question marks of session %1 past the end of its recording (%2 rows) were not "
                                  "stored: rows %3.")
                       .arg(QString::number(session), rowsText, list));
        }
    }
    startThread();
    m_shared->wake.notify_all();
    if (m_shared->listener && adopted > 0)
        m_shared->listener(waiting());
    return adopted;
}

bool MarkWriter::drain()
{
    std::unique_lock<std::mutex> held(m_shared->lock);
    if (m_shared->waiting == 0)
        return true;
    const quint64 begun = m_shared->triesBegun;
    m_shared->retryRequested = true;
    m_shared->hurry = true;
    m_shared->draining = true;
    m_shared->wake.notify_all();
    m_shared->settled.wait(held, [&] {
        return m_shared->waiting == 0 || m_shared->lastFailedTry > begun || m_shared->stop;
    });
    m_shared->draining = false;
    m_shared->hurry = bool(m_shared->finishAnswer);
    return m_shared->waiting == 0;
}

bool MarkWriter::finish(std::function<void(bool)> whenSettled)
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        ++m_shared->finishCalls;
        if (m_shared->waiting == 0) {
            m_shared->finishAnswer = nullptr;
            m_shared->hurry = m_shared->draining;
            return true;
        }
        m_shared->finishAnswer = std::move(whenSettled);
        m_shared->finishAfterTry = m_shared->triesBegun;
        m_shared->retryRequested = true;
        m_shared->hurry = true;
    }
    startThread();
    m_shared->wake.notify_all();
    return false;
}

void MarkWriter::retryNow()
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->retryRequested = true;
    }
    m_shared->wake.notify_all();
}

void MarkWriter::startThread()
{
    // Also from the thread that hands over pulse rows.
    std::lock_guard<std::mutex> starting(m_shared->threadLock);
    if (m_shared->thread.joinable())
        return;
    std::shared_ptr<Shared> shared = m_shared;
    m_shared->thread = std::thread([shared] {
        pthread_setname_np(pthread_self(), "mark-writer");
        run(shared);
    });
}

namespace {

RecordingGap gapOf(const PendingMark& mark)
{
    RecordingGap gap;
    gap.chartRow = mark.row;
    gap.framesLost = mark.framesLost;
    gap.lostMs = mark.lostMs;
    gap.cause = mark.cause == int(RecordingGap::Cause::Reconnection) ? RecordingGap::Cause::Reconnection
                                                                     : RecordingGap::Cause::CounterJump;
    return gap;
}

// Whether another connection holds the database's write lock now (one try, no wait).
bool writeLockHeld(ClassicDatabase* db)
{
    if (!db || !db->handle())
        return true;
    const int code = sqlite3_exec(db->handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK)
        sqlite3_exec(db->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Identical rows the database holds for a mark, -1 when they cannot be read.
int storedCount(ClassicDatabase& db, WorkflowService* service, const PendingMark& mark, const QString& sessionsFolder)
{
    switch (mark.kind) {
    case PendingMark::Kind::Question:
    case PendingMark::Kind::Answer:
    case PendingMark::Kind::PreparedQuestion:
    case PendingMark::Kind::PreparedAnswer: {
        // One exact lookup: a session's rows can be more than any capped list holds.
        int same = 0;
        const bool read =
            mark.isAnswerRow()
                ? db.countSessionAnswer(mark.sessionId, mark.sample, mark.questionId, mark.yes, mark.seconds, same)
                : db.countSessionQuestion(mark.sessionId, mark.sample, mark.questionId, mark.seconds, mark.gap, same);
        return read ? same : -1;
    }
    case PendingMark::Kind::StorageStop: {
        qint64 row = -1;
        if (!db.storageStop(mark.sessionId, row))
            return -1;
        return row >= 0 ? 1 : 0;
    }
    case PendingMark::Kind::DeviceOutage:
        return db.deviceOutageRows(mark.sessionId, mark.row, mark.lostAt, -1);
    case PendingMark::Kind::DeviceOutageEnd:
        return db.deviceOutageRows(mark.sessionId, mark.row, mark.lostAt, mark.durationMs);
    case PendingMark::Kind::RecordingGap:
        return db.recordingGapRows(mark.sessionId, gapOf(mark));
    case PendingMark::Kind::Pulse:
        return -1; // told by the session's newest stored row, which its book keeps
    case PendingMark::Kind::RawFill:
        // Done only when the rows reach the chart's end: a fill stopped between slices goes on.
        return db.rawFillDone(mark.sessionId, sessionsFolder + QString::number(mark.sessionId));
    case PendingMark::Kind::ExamCompletion: {
        // Done only when the exam is completed and its machine analytics row is stored (read as
        // the table holds it): a completion a killed run saved but never settled is not saved
        // nor analysed twice, and one whose analytics are missing is analysed.
        if (!service)
            return -1;
        ExamRecord exam;
        // An exam that cannot be read with the database free is none to complete: the attempt says why.
        if (!service->getExam(mark.event.exam_id, exam).ok)
            return writeLockHeld(&db) ? -1 : 0;
        if (exam.exam_status != QLatin1String("completed"))
            return 0;
        ExamAnalyticsRecord analytics;
        QString error;
        if (!ExamAnalyticsRepository(db).get(mark.event.exam_id, analytics, error))
            return -1;
        return analytics.exam_analytics_id > 0 && analytics.exam_id == mark.event.exam_id ? 1 : 0;
    }
    case PendingMark::Kind::AskEvent:
    case PendingMark::Kind::AnswerEvent: {
        if (!service)
            return -1;
        QVector<ExamQuestionEventRecord> events;
        QVector<QuestionSignalFeatureRecord> features;
        QVector<QuestionAnalyticsRecord> questions;
        QVector<IssueAnalyticsRecord> issues;
        ExamAnalyticsRecord exam;
        const ExamQuestionEventRecord& e = mark.event;
        if (!service->loadExamAnalytics(e.exam_id, events, features, questions, issues, exam).ok)
            return -1;
        int same = 0;
        if (mark.kind == PendingMark::Kind::AskEvent) {
            for (const ExamQuestionEventRecord& s : qAsConst(events))
                same += s.legacy_session_id == e.legacy_session_id && s.legacy_question_id == e.legacy_question_id
                        && s.sequence_no == e.sequence_no && s.asked_package_no == e.asked_package_no
                        && s.operator_marker_time == e.operator_marker_time && s.asked_at == e.asked_at;
            return same;
        }
        // The stored package number is empty below 1.
        const int package = e.answered_package_no >= 1 ? e.answered_package_no : 0;
        for (const ExamQuestionEventRecord& s : qAsConst(events))
            same += s.question_id == e.question_id && s.sequence_no == e.sequence_no && s.answer_text == e.answer_text
                    && s.answered_package_no == package && !s.answered_at.isEmpty();
        return same;
    }
    }
    return -1;
}

// A workflow exam's completion after its session's marks: marked completed (once), then its
// machine analytics run unless the session's raw packets were refused (no rows to analyse). A
// step that failed while another program held the database (it met a busy database, or the lock
// is held now), or whose inputs another save changed meanwhile, is tried again; one that failed
// with the database free is said and let go.
PendingMarkWrites::Outcome completeExam(WorkflowService& service, ClassicDatabase* db, const PendingMark& mark,
                                        bool analyse, MarkWriter::Completion& result)
{
    result = MarkWriter::Completion();
    service.setUnsignedActorName(mark.performedBy);
    const int examId = mark.event.exam_id;
    const auto busy = [db](quint64 pausesBefore) {
        return SqliteSingleAttempt::retryPausesOnThisThread() > pausesBefore || writeLockHeld(db);
    };
    quint64 pauses = SqliteSingleAttempt::retryPausesOnThisThread();
    ExamRecord exam;
    WorkflowResult step = service.getExam(examId, exam);
    if (step.ok && exam.exam_status != QLatin1String("completed")) {
        exam.exam_status = QStringLiteral("completed");
        if (exam.exam_datetime.isEmpty())
            exam.exam_datetime = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        step = service.saveExamRecord(exam);
    }
    if (!step.ok) {
        if (busy(pauses))
            return PendingMarkWrites::Outcome::Failed;
        result.completionError = step.message;
        return PendingMarkWrites::Outcome::Refused;
    }
    result.completed = true;
    if (!analyse)
        return PendingMarkWrites::Outcome::Stored;
    passStep(MarkWriter::Step::Completed, mark);
    pauses = SqliteSingleAttempt::retryPausesOnThisThread();
    bool inputsChanged = false;
    const WorkflowResult analytics = service.runMachineAnalytics(examId, &inputsChanged);
    // The next try finds the exam completed without its analytics, and analyses it: also when a
    // save (the office's, another copy's) changed the run's inputs while it ran.
    if (!analytics.ok && (busy(pauses) || inputsChanged))
        return PendingMarkWrites::Outcome::Failed;
    result.analyticsRun = true;
    result.analyticsSaved = analytics.ok;
    if (!analytics.ok)
        result.analyticsError = analytics.message;
    return PendingMarkWrites::Outcome::Stored;
}

}

void MarkWriter::run(std::shared_ptr<Shared> shared)
{
    // Made here and used here alone: connections are not shared across threads.
    std::unique_ptr<ClassicDatabase> db;
    std::unique_ptr<WorkflowService> service;
    const auto database = [&]() -> ClassicDatabase* {
        if (!db || !db->isOpen())
            db = std::make_unique<WriterDatabase>(shared->databasePath, shared->hurry);
        return db->isOpen() ? db.get() : nullptr;
    };
    const auto workflow = [&]() -> WorkflowService* {
        if (!service)
            service = std::make_unique<WorkflowService>(shared->databasePath);
        return service.get();
    };
    PendingMarkWrites pending;
    bool failing = false;
    quint64 thisTry = 0;
    auto due = std::chrono::steady_clock::time_point::max();
    for (;;) {
        std::deque<Shared::Item> items;
        bool anyFinished = false;
        {
            std::unique_lock<std::mutex> held(shared->lock);
            const auto ready = [&] {
                return shared->stop || !shared->incoming.empty() || shared->retryRequested
                       || (failing && std::chrono::steady_clock::now() >= due);
            };
            while (!ready()) {
                for (const auto& entry : shared->books)
                    anyFinished = anyFinished || (entry.second->closed && entry.second->outstanding == 0);
                if (anyFinished)
                    break;
                if (failing && shared->pauseMs >= 0)
                    shared->wake.wait_until(held, due);
                else
                    shared->wake.wait(held);
            }
            if (shared->stop)
                return;
            items.swap(shared->incoming);
            shared->retryRequested = false;
            thisTry = ++shared->triesBegun;
        }
        if (anyFinished) {
            // Taken and removed with no submit between: one coming later finds the session ended.
            std::lock_guard<std::mutex> order(shared->submitLock);
            std::vector<std::shared_ptr<Book>> finished;
            {
                std::lock_guard<std::mutex> held(shared->lock);
                for (auto it = shared->books.begin(); it != shared->books.end();) {
                    const std::shared_ptr<Book>& book = it->second;
                    if (book->closed && book->outstanding == 0) {
                        if (book->file)
                            shared->ended[it->first] = Shared::Ended{book->file->identity(), book->storageStopRow};
                        finished.push_back(book);
                        it = shared->books.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (const std::shared_ptr<Book>& book : finished)
                if (book->file)
                    (void)book->file->remove(); // a name that leads elsewhere now is not ours to remove
        }
        // The marks reach the disk before the database: a power cut never leaves a stored mark
        // that its file forgot (nor the reverse for long).
        // A mark whose line a failed sync may have lost is not kept: the owner counts it unkept.
        std::vector<std::pair<PendingMarksFile*, bool>> synced;
        int lost = 0;
        for (Shared::Item& item : items) {
            PendingMarksFile* file = item.kept ? item.book->file.get() : nullptr;
            if (!file)
                continue;
            auto at = std::find_if(synced.begin(), synced.end(), [file](const auto& s) { return s.first == file; });
            if (at == synced.end())
                at = synced.insert(synced.end(), {file, file->sync()});
            if (!at->second) {
                item.kept = false;
                ++lost;
            }
        }
        if (lost > 0) {
            {
                std::lock_guard<std::mutex> held(shared->lock);
                for (const Shared::Item& item : items)
                    if (!item.kept && item.inFile)
                        shared->countUnkept(item.mark);
            }
            shared->changed();
        }
        for (Shared::Item& item : items) {
            const std::shared_ptr<Book> book = item.book;
            const PendingMark mark = item.mark;
            const bool kept = item.kept;
            const bool inFile = item.inFile;
            PendingMarkWrites::Write write;
            // Why the database refused it for good, for the listener.
            const auto reason = std::make_shared<QString>();
            const auto rawRows = std::make_shared<qint64>(0);
            const auto completion = std::make_shared<Completion>();
            // A pulse row past the storage stop: let go unsaid, as the live engine lets it go.
            const auto dropped = std::make_shared<bool>(false);
            write.attempt = [&, book, mark, reason, rawRows, completion, dropped](QString& message) {
                ClassicDatabase* classic = database();
                bool stored = false;
                // Set by an insert refused because its id would pass the highest id.
                bool idWouldNotFit = false;
                const auto noIdLeft = [&] {
                    *reason = QString::fromLatin1(noFreeIdReason);
                    return PendingMarkWrites::Outcome::Refused;
                };
                // The rows of the recording itself: a refusal for good is said, a busy database
                // tried again.
                const auto evidence = [&](bool done) {
                    if (done)
                        return PendingMarkWrites::Outcome::Stored;
                    if (idWouldNotFit)
                        return noIdLeft();
                    if (classic && refusedForGood(classic->lastErrorCode(), *classic, *reason))
                        return PendingMarkWrites::Outcome::Refused;
                    return PendingMarkWrites::Outcome::Failed;
                };
                switch (mark.kind) {
                case PendingMark::Kind::Question:
                    stored = classic
                             && classic->insertSessionQuestion(mark.sessionId, mark.sample, mark.questionId,
                                                               mark.seconds, mark.gap, &idWouldNotFit);
                    break;
                case PendingMark::Kind::Answer:
                    stored = classic
                             && classic->insertSessionAnswer(mark.sessionId, mark.sample, mark.questionId, mark.yes,
                                                             mark.seconds, &idWouldNotFit);
                    break;
                case PendingMark::Kind::PreparedQuestion:
                    return evidence(classic
                                    && classic->insertSessionQuestion(mark.sessionId, mark.sample, mark.questionId,
                                                                      mark.seconds, mark.gap, &idWouldNotFit));
                case PendingMark::Kind::PreparedAnswer:
                    return evidence(classic
                                    && classic->insertSessionAnswer(mark.sessionId, mark.sample, mark.questionId,
                                                                    mark.yes, mark.seconds, &idWouldNotFit));
                case PendingMark::Kind::DeviceOutage:
                    return evidence(classic
                                    && classic->insertDeviceOutageAt(mark.sessionId, mark.row, mark.lostAt,
                                                                     &idWouldNotFit));
                case PendingMark::Kind::DeviceOutageEnd: {
                    const int changed =
                        classic ? classic->finishDeviceOutageAt(mark.sessionId, mark.row, mark.lostAt, mark.durationMs)
                                : -1;
                    if (changed == 0) {
                        // Its loss is stored before it, in order: an end without its row has none to end.
                        *reason = QStringLiteral("No open outage row at chart row %1").arg(mark.row);
                        return PendingMarkWrites::Outcome::Refused;
                    }
                    return evidence(changed > 0);
                }
                case PendingMark::Kind::RecordingGap:
                    return evidence(classic
                                    && classic->insertRecordingGap(mark.sessionId, gapOf(mark), &idWouldNotFit));
                case PendingMark::Kind::RawFill: {
                    if (!classic)
                        return PendingMarkWrites::Outcome::Failed;
                    // The chart is the session's own file in the writer's sessions folder.
                    const QString chart = shared->sessionsFolder + QString::number(mark.sessionId);
                    int code = SQLITE_OK;
                    switch (classic->fillRawPacketsFromChart(mark.sessionId, chart, rawRows.get(), &code)) {
                    case ClassicDatabase::RawFill::Stored:
                    case ClassicDatabase::RawFill::AlreadyStored:
                        return PendingMarkWrites::Outcome::Stored;
                    case ClassicDatabase::RawFill::ChartUnreadable:
                        *reason = QStringLiteral("The chart file %1 could not be read").arg(chart);
                        return PendingMarkWrites::Outcome::Refused;
                    case ClassicDatabase::RawFill::IdsWouldNotFit:
                        // Refused for good: no retry frees ids, and the stop says why.
                        *rawRows = rawFillPastTheLastId;
                        *reason = QStringLiteral("Raw signal rows were not stored: the database has no free ids left "
                                                 "for them. The recording files are unchanged.");
                        return PendingMarkWrites::Outcome::Refused;
                    case ClassicDatabase::RawFill::WriteFailed:
                        break;
                    }
                    // A full disk refuses no row for good: the fill goes on after the rows it stored
                    // at a later try, once there is room, and until then the session is incomplete.
                    if ((code & 0xff) == SQLITE_FULL)
                        return PendingMarkWrites::Outcome::Failed;
                    return refusedForGood(code, *classic, *reason) ? PendingMarkWrites::Outcome::Refused
                                                                   : PendingMarkWrites::Outcome::Failed;
                }
                case PendingMark::Kind::StorageStop:
                    // The chart ends there: the pulse rows stored past it go with the stop.
                    stored = classic && classic->deletePulseRowsFrom(mark.sessionId, mark.row)
                             && classic->insertStorageStop(mark.sessionId, mark.row);
                    book->pulsesThrough = -2;
                    break;
                case PendingMark::Kind::Pulse: {
                    if (book->storageStopRow >= 0 && mark.row >= book->storageStopRow) {
                        *dropped = true;
                        return PendingMarkWrites::Outcome::Refused;
                    }
                    if (!classic)
                        return PendingMarkWrites::Outcome::Failed;
                    const bool done = classic->insertPulse(mark.sessionId, int(mark.row), mark.hrRaw, int(mark.row),
                                                           mark.pulse, &idWouldNotFit);
                    const int code = classic->lastErrorCode() & 0xff;
                    // A busy database wrote nothing; after any other failure the row is looked up again.
                    if (done) {
                        book->pulsesThrough = mark.row;
                        if (book->pulseTimesRead)
                            book->pulseTimes.insert(mark.row);
                    } else if (code != SQLITE_BUSY && code != SQLITE_LOCKED) {
                        book->pulsesThrough = -2;
                        book->pulseTimesRead = false;
                    }
                    return evidence(done);
                }
                case PendingMark::Kind::ExamCompletion:
                    return completeExam(*workflow(), classic, mark, !book->rawFillRefused, *completion);
                case PendingMark::Kind::AskEvent: {
                    ExamQuestionEventRecord event = mark.event;
                    const quint64 refusals = RepositoryId::refusalsOnThisThread();
                    // The service puts the record back as it came when the save fails.
                    const WorkflowResult result = workflow()->captureQuestionAsked(event, mark.performedBy);
                    message = result.message;
                    // The event or its audit row has no id left: no retry frees one.
                    if (!result.ok && RepositoryId::refusalsOnThisThread() > refusals) {
                        *reason = result.message;
                        return PendingMarkWrites::Outcome::Refused;
                    }
                    stored = result.ok;
                    break;
                }
                case PendingMark::Kind::AnswerEvent: {
                    const ExamQuestionEventRecord& e = mark.event;
                    const WorkflowResult result = workflow()->captureQuestionAnswered(
                        e.exam_id, e.question_id, e.sequence_no, e.answer_text, e.answered_package_no, e.answered_at);
                    message = result.message;
                    if (!result.ok && result.message == QLatin1String(unmatchedAnswer)) {
                        *reason = result.message;
                        return PendingMarkWrites::Outcome::Refused;
                    }
                    stored = result.ok;
                    break;
                }
                }
                if (stored)
                    return PendingMarkWrites::Outcome::Stored;
                // Any other failure is tried again: the mark waits, and the examiner sees it wait.
                return idWouldNotFit ? noIdLeft() : PendingMarkWrites::Outcome::Failed;
            };
            write.storedCount = [&, book, mark] {
                ClassicDatabase* classic = database();
                if (!classic)
                    return -1;
                if (mark.kind == PendingMark::Kind::Pulse) {
                    if (book->adopted) {
                        if (!book->pulseTimesRead && !classic->pulseTimes(mark.sessionId, book->pulseTimes))
                            return -1;
                        book->pulseTimesRead = true;
                        return int(book->pulseTimes.count(mark.row));
                    }
                    // This run's beats follow the last one it stored; any other is looked up.
                    if (book->pulsesThrough >= 0 && mark.row > book->pulsesThrough)
                        return 0;
                    return classic->pulseRowsAt(mark.sessionId, mark.row);
                }
                const bool event = mark.kind == PendingMark::Kind::AskEvent
                                   || mark.kind == PendingMark::Kind::AnswerEvent
                                   || mark.kind == PendingMark::Kind::ExamCompletion;
                return storedCount(*classic, event ? workflow() : nullptr, mark, shared->sessionsFolder);
            };
            write.storedBefore = [book, mark] {
                // Beats are told stored by the newest stored row alone.
                if (mark.kind == PendingMark::Kind::Pulse)
                    return 0;
                int same = 0;
                for (const PendingMark& earlier : qAsConst(book->stored))
                    same += earlier.sameRow(mark);
                return same;
            };
            write.done = [shared, book, mark, kept, inFile, reason, rawRows, completion,
                          dropped](PendingMarkWrites::Outcome outcome) {
                const bool stored = outcome == PendingMarkWrites::Outcome::Stored;
                if (stored && mark.kind == PendingMark::Kind::StorageStop && book->storageStopRow < 0)
                    book->storageStopRow = mark.row;
                if (mark.kind == PendingMark::Kind::RawFill) {
                    {
                        std::lock_guard<std::mutex> held(shared->lock);
                        shared->rawFills[mark.sessionId] =
                            stored ? *rawRows : *rawRows == rawFillPastTheLastId ? rawFillPastTheLastId : -1;
                    }
                    if (stored) {
                        const int session = mark.sessionId;
                        const qint64 rows = *rawRows;
                        shared->post([session, rows](Shared& s) {
                            if (s.rawFillListener)
                                s.rawFillListener(session, rows);
                        });
                    }
                }
                if (outcome == PendingMarkWrites::Outcome::Refused && mark.kind == PendingMark::Kind::RawFill)
                    book->rawFillRefused = true;
                if (outcome == PendingMarkWrites::Outcome::Refused && mark.kind != PendingMark::Kind::ExamCompletion
                    && !*dropped) {
                    const QString why = *reason;
                    if (mark.kind == PendingMark::Kind::AskEvent || mark.kind == PendingMark::Kind::AnswerEvent)
                        shared->post([why](Shared& s) {
                            if (s.refusalListener)
                                s.refusalListener(why);
                        });
                    else
                        shared->post([mark, why](Shared& s) {
                            if (s.markRefusalListener)
                                s.markRefusalListener(mark, why);
                        });
                }
                if (stored)
                    passStep(Step::Stored, mark);
                if (inFile && book->file) {
                    // A pulse row is told stored by the database itself: its settle need not wait for the disk.
                    book->file->settle(mark.sequence, stored, mark.kind != PendingMark::Kind::Pulse);
                    passStep(Step::Settled, mark);
                }
                if (stored && mark.kind != PendingMark::Kind::Pulse)
                    book->stored.append(mark);
                if (mark.kind == PendingMark::Kind::ExamCompletion) {
                    Completion done = *completion;
                    done.examId = mark.event.exam_id;
                    // Found done already (a try whose answer was lost, a run before): the exam is
                    // completed and its analytics row stored.
                    if (outcome == PendingMarkWrites::Outcome::Stored && !done.completed && done.completionError.isEmpty()) {
                        done.completed = true;
                        done.analyticsRun = true;
                        done.analyticsSaved = true;
                    }
                    shared->post([done](Shared& s) {
                        if (s.completionListener)
                            s.completionListener(done);
                    });
                }
                {
                    std::lock_guard<std::mutex> held(shared->lock);
                    --book->outstanding;
                    shared->countWaiting(mark, kept, -1);
                }
                shared->changed();
            };
            pending.enqueue(std::move(write));
        }
        bool empty = true;
        try {
            empty = pending.retry();
        } catch (...) {
            // Nothing may leave the thread; what waits is tried again.
            empty = pending.count() == 0;
        }
        if (!empty)
            passStep(Step::Failed, PendingMark{});
        {
            std::lock_guard<std::mutex> held(shared->lock);
            failing = !empty;
            if (failing) {
                ++shared->failedTries;
                shared->lastFailedTry = thisTry;
                due = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(shared->pauseMs, 0));
            }
            shared->answerFinish();
        }
        shared->settled.notify_all();
    }
}
