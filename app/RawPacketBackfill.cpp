#include "app/RawPacketBackfill.h"

#include "app/LogFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Whether the session's chart holds records its stored rows do not reach. No chart, or not one
// whole row: nothing is missing. Anything else that is not a plain file is tried and refused by
// the evidence reader, and the refusal logged.
bool chartNeedsFill(const QString& chart, qint64 lastTime)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(chart).constData(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode) && st.st_size < ClassicDatabase::chartRowSize)
        return false;
    // Rows up to the chart's last record: filled. Rows short of it may be a fill a kill stopped
    // between two slices; the fill tells that from rows stored some other way.
    return !(lastTime >= 0 && S_ISREG(st.st_mode) && lastTime >= qint64(st.st_size) / ClassicDatabase::chartRowSize - 1);
}

void logEntry(LogFile* log, const RawPacketBackfillEntry& entry)
{
    if (!log)
        return;
    switch (entry.result) {
    case ClassicDatabase::RawFill::Stored:
        log->write("Raw packets stored at start-up for session ");
        log->writeInt(entry.sessionId);
        log->write(": ");
        log->write(QByteArray::number(entry.rows));
        log->write(" rows\n");
        break;
    case ClassicDatabase::RawFill::AlreadyStored:
        break;
    case ClassicDatabase::RawFill::ChartUnreadable:
    case ClassicDatabase::RawFill::WriteFailed:
    case ClassicDatabase::RawFill::IdsWouldNotFit:
        log->write("Raw packets of session ");
        log->writeInt(entry.sessionId);
        log->write(entry.result == ClassicDatabase::RawFill::ChartUnreadable
                       ? " not stored at start-up: the chart file could not be read\n"
                       : entry.result == ClassicDatabase::RawFill::IdsWouldNotFit
                       ? " not stored at start-up: their ids would pass the highest id the database stores\n"
                       : " not stored at start-up: the database refused the rows\n");
        break;
    }
}

const char sessionsNotListed[] = "Sessions without raw packets could not be listed\n";

bool fillMetBusy(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

}

QVector<RawPacketBackfillEntry> fillMissingRawPackets(ClassicDatabase& database, const QString& sessionsFolder,
                                                      LogFile* log)
{
    QVector<RawPacketBackfillEntry> entries;
    QVector<int> ids;
    QVector<qint64> lastTimes;
    if (!database.sessionRawPacketEnds(ids, lastTimes)) {
        if (log)
            log->write(sessionsNotListed);
        return entries;
    }
    for (int k = 0; k < ids.size(); ++k) {
        const int id = ids.at(k);
        const QString chart = sessionsFolder + QString::number(id);
        if (!chartNeedsFill(chart, lastTimes.at(k)))
            continue;
        RawPacketBackfillEntry entry;
        entry.sessionId = id;
        entry.result = database.fillRawPacketsFromChart(id, chart, &entry.rows);
        entries.append(entry);
        logEntry(log, entry);
    }
    return entries;
}

struct StartupRawFill::Shared {
    QString databasePath;
    QString sessionsFolder;
    LogFile* log = nullptr; // the owner's thread
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    int pauseMs = 1000;
    Progress progress; // under the lock
    std::function<void(const Progress&)> listener;
    std::thread thread;
    // Deliveries to the owner's thread; gone with the fill, so nothing arrives after it.
    std::unique_ptr<QObject> receiver;
    bool delivering = false; // the owner's thread

    static void post(const std::shared_ptr<Shared>& shared, std::function<void(Shared&)> call)
    {
        QMetaObject::invokeMethod(
            shared->receiver.get(),
            [shared, call] {
                // The call may destroy the fill: this delivery keeps what it uses.
                shared->delivering = true;
                call(*shared);
                shared->delivering = false;
            },
            Qt::QueuedConnection);
    }
    bool stopping()
    {
        std::lock_guard<std::mutex> held(lock);
        return stop;
    }
    // Waits ms, or less once the owner stops the fill; false when it did.
    bool pause(int ms)
    {
        std::unique_lock<std::mutex> held(lock);
        return !wake.wait_for(held, std::chrono::milliseconds(ms), [this] { return stop; });
    }
    static void tell(const std::shared_ptr<Shared>& shared, const std::function<void(Progress&)>& change)
    {
        {
            std::lock_guard<std::mutex> held(shared->lock);
            change(shared->progress);
        }
        post(shared, [](Shared& s) {
            // A copy: the listener may destroy the fill, and with it the one it was given.
            const std::function<void(const Progress&)> listener = s.listener;
            if (listener)
                listener(s.currentProgress());
        });
    }
    Progress currentProgress()
    {
        std::lock_guard<std::mutex> held(lock);
        return progress;
    }
};

namespace {

// The fill's connection: its busy retries pause as usual, but no longer once the owner stops it.
class FillDatabase : public ClassicDatabase
{
public:
    FillDatabase(const QString& path, std::function<bool()> stopping)
        : ClassicDatabase(path), m_stopping(std::move(stopping))
    {
    }
    ~FillDatabase() override = default;

protected:
    void pauseBeforeRetry() override
    {
        if (!m_stopping())
            ClassicDatabase::pauseBeforeRetry();
    }

private:
    std::function<bool()> m_stopping;
};

}

StartupRawFill::StartupRawFill(const QString& databasePath, const QString& sessionsFolder, LogFile* log)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->databasePath = databasePath;
    m_shared->sessionsFolder = sessionsFolder.endsWith(QLatin1Char('/')) ? sessionsFolder
                                                                          : sessionsFolder + QLatin1Char('/');
    m_shared->log = log;
    m_shared->receiver = std::make_unique<QObject>();
}

StartupRawFill::~StartupRawFill()
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    if (m_shared->thread.joinable())
        m_shared->thread.join();
    m_shared->listener = nullptr;
    // What the thread told before it stopped is still logged.
    QCoreApplication::sendPostedEvents(m_shared->receiver.get());
    if (m_shared->delivering) {
        // Destroyed by its own listener: the delivery under way still runs on the receiver.
        m_shared->receiver.release()->deleteLater();
        return;
    }
    m_shared->receiver.reset();
}

void StartupRawFill::stop()
{
    {
        std::lock_guard<std::mutex> held(m_shared->lock);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
}

void StartupRawFill::setProgressListener(std::function<void(const Progress&)> listener)
{
    m_shared->listener = std::move(listener);
}

void StartupRawFill::setRetryPauseMs(int ms)
{
    std::lock_guard<std::mutex> held(m_shared->lock);
    m_shared->pauseMs = ms;
}

StartupRawFill::Progress StartupRawFill::progress() const
{
    return m_shared->currentProgress();
}

void StartupRawFill::start()
{
    if (m_shared->thread.joinable())
        return;
    m_shared->thread = std::thread([shared = m_shared] {
        Shared* s = shared.get();
        // No exception leaves the thread: whatever is not stored now the next start fills.
        try {
            const auto stopping = [s] { return s->stopping(); };
            FillDatabase db(s->databasePath, stopping);
            int pauseMs = 0;
            {
                std::lock_guard<std::mutex> held(s->lock);
                pauseMs = s->pauseMs;
            }
            QVector<int> ids;
            QVector<qint64> lastTimes;
            bool listed = false;
            while (!(listed = db.isOpen() && db.sessionRawPacketEnds(ids, lastTimes))) {
                // Another program's lock on the index's making waits its pause; nothing else does.
                if (!db.isOpen() || !db.lastFailureWasBusy())
                    break;
                Shared::tell(shared, [](Progress& p) { ++p.triesRefusedBusy; });
                if (!s->pause(pauseMs))
                    break;
            }
            if (!listed) {
                if (s->stopping())
                    return;
                Shared::post(shared, [](Shared& owner) {
                    if (owner.log)
                        owner.log->write(sessionsNotListed);
                });
                Shared::tell(shared, [](Progress& p) { p.finished = true; });
                return;
            }
            QVector<int> wanted;
            for (int k = 0; k < ids.size(); ++k) {
                if (chartNeedsFill(s->sessionsFolder + QString::number(ids.at(k)), lastTimes.at(k)))
                    wanted.append(ids.at(k));
            }
            Shared::tell(shared, [&](Progress& p) {
                p.listed = true;
                p.sessionsToFill = wanted.size();
            });
            for (const int id : qAsConst(wanted)) {
                RawPacketBackfillEntry entry;
                entry.sessionId = id;
                for (;;) {
                    int code = SQLITE_OK;
                    entry.result = db.fillRawPacketsFromChart(id, s->sessionsFolder + QString::number(id), &entry.rows,
                                                              &code, [s] { return !s->stopping(); });
                    if (s->stopping())
                        return;
                    // Another program's lock only delays the rows; they are tried again in order.
                    if (entry.result != ClassicDatabase::RawFill::WriteFailed || !fillMetBusy(code))
                        break;
                    Shared::tell(shared, [](Progress& p) { ++p.triesRefusedBusy; });
                    if (!s->pause(pauseMs))
                        break;
                }
                if (s->stopping())
                    return;
                const bool failed = entry.result != ClassicDatabase::RawFill::Stored
                    && entry.result != ClassicDatabase::RawFill::AlreadyStored;
                Shared::post(shared, [entry](Shared& owner) { logEntry(owner.log, entry); });
                Shared::tell(shared, [failed](Progress& p) {
                    ++p.sessionsDone;
                    if (failed)
                        ++p.sessionsFailed;
                });
            }
            Shared::tell(shared, [](Progress& p) { p.finished = true; });
        } catch (...) {
            Shared::tell(shared, [](Progress& p) {
                p.sessionsFailed += std::max(1, p.sessionsToFill - p.sessionsDone);
                p.finished = true;
            });
        }
    });
}
