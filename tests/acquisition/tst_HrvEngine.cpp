#include "acquisition/HRVNotifier.h"
#include "acquisition/HrvBeatSeries.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/PulseDetector.h"
#include "app/ClassicDatabase.h"
#include "app/HrvRecord.h"

#include "acquisition/tools/PulseWave.h"
#include "tests/StoredPulseTimes.h"
#include "tests/WriteSizeLimit.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

class CollectingNotifier : public HRVNotifier
{
public:
    struct Call
    {
        int hrRaw;
        int beatTime;
        HrvRecord record;
    };

    void onHrvResult(int hrRaw, int beatTime, const HrvRecord *record) override
    {
        std::lock_guard<std::mutex> locker(lock);
        calls.push_back({hrRaw, beatTime, *record});
        if (engineToStop) {
            try {
                engineToStop->stop();
            } catch (const std::system_error &error) {
                stopError = error.code();
            }
            engineToStop = nullptr;
        }
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> locker(lock);
        return calls.size();
    }

    std::vector<Call> snapshot()
    {
        std::lock_guard<std::mutex> locker(lock);
        return calls;
    }

    std::mutex lock;
    std::vector<Call> calls;
    HrvEngine *engineToStop = nullptr;
    std::error_code stopError;
};

// Waits inside its first call for another thread that resets the engine, as a notifier handing
// its record to the GUI thread through a blocking queued connection would while that thread resets.
class ResettingNotifier : public HRVNotifier
{
public:
    explicit ResettingNotifier(HrvEngine &engine) : m_engine(engine) {}
    ~ResettingNotifier() override
    {
        if (m_resetter.joinable())
            m_resetter.join();
    }

    void onHrvResult(int, int, const HrvRecord *) override
    {
        if (++calls != 1)
            return;
        m_resetter = std::thread([this] {
            m_engine.reset();
            resetDone = true;
        });
        QElapsedTimer waited;
        waited.start();
        while (!resetDone && waited.elapsed() < 30000) // bounded: a deadlock ends as a failure
            QThread::msleep(2);
        resetDoneInHandler = resetDone.load();
        handlerReturned = true;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> resetDone{false};
    std::atomic<bool> resetDoneInHandler{false};
    // Set last: what the handler saw is read only once it has said so.
    std::atomic<bool> handlerReturned{false};

private:
    HrvEngine &m_engine;
    std::thread m_resetter;
};

void push(HrvEngine &engine, const std::vector<std::uint16_t> &samples)
{
    for (std::uint16_t s : samples)
        engine.pushSample(s);
}

// The records a detector and a beat series make of the samples when run one after the other on
// one thread: what the engine must hand over, in this order.
std::vector<CollectingNotifier::Call> recordsOf(const std::vector<std::uint16_t> &samples)
{
    std::vector<CollectingNotifier::Call> calls;
    PulseDetector detector;
    HrvBeatSeries series;
    for (std::uint16_t sample : samples) {
        PulseBeat beat;
        std::uint32_t beatTime = 0;
        std::int32_t restartTime = 0;
        const bool found = detector.detectPulse(sample, &beat, beatTime, restartTime);
        if (restartTime != 0)
            series.addRestart(restartTime);
        if (found) {
            series.fillBeatGap(std::int32_t(beatTime));
            beat.time = std::int32_t(beatTime);
            series.computeAndStore(beat, [&](int hrRaw, std::int32_t time, const HrvRecord &record) {
                calls.push_back({hrRaw, time, record});
            });
        }
    }
    return calls;
}

// Voluntary context switches (sleeps) of this process's threads of that name.
long sleepsOfThreadHrvEngine(const QByteArray &name)
{
    long total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name || !status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLong();
    }
    return total;
}

// The beat times of a session's stored pulse rows in the order they were inserted.
std::vector<int> pulseTimesInRowOrder(ClassicDatabase &database, int sessionId)
{
    std::vector<int> times;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(database.handle(), "SELECT time FROM pulse WHERE sessionID=?1 ORDER BY rowid", -1,
                           &statement, nullptr)
        != SQLITE_OK)
        return {-1};
    sqlite3_bind_int(statement, 1, sessionId);
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        times.push_back(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE)
        times.push_back(-1);
    return times;
}

// Holds the worker inside its first try to store a record until released; later tries pass.
struct StoreLatch
{
    std::mutex lock;
    std::condition_variable changed;
    bool parked = false;
    bool released = false;
    std::int32_t session = -1;
    std::int32_t time = -1;

    StoreLatch()
    {
        HrvEngine::setStoreHookForTesting([this](std::int32_t sessionId, std::int32_t beatTime) {
            std::unique_lock<std::mutex> held(lock);
            if (parked)
                return;
            parked = true;
            session = sessionId;
            time = beatTime;
            changed.notify_all();
            changed.wait(held, [this] { return released; });
        });
    }
    ~StoreLatch()
    {
        release();
        HrvEngine::setStoreHookForTesting(nullptr);
    }
    bool isParked()
    {
        std::lock_guard<std::mutex> held(lock);
        return parked && !released;
    }
    void release()
    {
        std::lock_guard<std::mutex> held(lock);
        released = true;
        changed.notify_all();
    }
};

}

class tst_HrvEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<ClassicDatabase> database;

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
        // One file per row of a data table too: a row must not find the rows of the one before.
        database.reset(new ClassicDatabase(dir.filePath(QStringLiteral("Kestrilon%1%2.db")
                                                            .arg(QLatin1String(QTest::currentTestFunction()),
                                                                 QLatin1String(QTest::currentDataTag())))));
        QVERIFY(database->isOpen());
    }

    void cleanup() { database.reset(); }

    void storesOneRecordPerBeatAndNotifies()
    {
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        const PulseWave wave = PulseWave::regular(60);
        // Samples pushed before the session id is set wait for it.
        push(engine, wave.samples);
        QTest::qWait(300);
        QCOMPARE(notifier.count(), std::size_t(0));
        engine.setSessionId(17);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 50, 120000);
        // Stopped, not timed: the worker's last step ends before the join, so every record it
        // stored was handed over too, however far a loaded machine had got.
        engine.stop();
        const std::vector<CollectingNotifier::Call> calls = notifier.snapshot();

        // The first entry is the lock attempt's marker or the first beat; after it, every
        // record belongs to a beat of the wave, in order, one beat late.
        QVERIFY(calls.size() >= 50);
        for (std::size_t i = 1; i < calls.size(); ++i) {
            const CollectingNotifier::Call &c = calls[i];
            bool known = false;
            for (std::size_t b = 0; b < wave.beats.size(); ++b)
                known = known || wave.endOf(b) == c.beatTime;
            QVERIFY2(known, qPrintable(QString::number(c.beatTime)));
            QCOMPARE(c.record.time, c.beatTime);
            QCOMPARE(c.hrRaw, 3600 / (c.beatTime - calls[i - 1].beatTime));
            QCOMPARE(int(c.record.hr), 60000 / c.record.t1);
            QCOMPARE(int(c.record.p1), 1000);
        }
        // The time from the reset to the first entry is no beat interval and gives it no rate;
        // SDNN is not a number for one interval.
        QCOMPARE(calls[0].hrRaw, 0);
        QVERIFY(std::isnan(calls[0].record.stats.sdnnTotal));
        QCOMPARE(calls[18].record.stats.hfPowerTotal, 0.0f);
        QVERIFY(calls[30].record.stats.vlfPowerTotal + calls[30].record.stats.lfPowerTotal
                    + calls[30].record.stats.hfPowerTotal > 0);

        // Every notified record is in the pulse table, under the session id.
        QVector<PulseRecord> rows;
        QVERIFY(database->pulseRows(17, rows));
        QCOMPARE(std::size_t(rows.size()), calls.size());
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].time, calls[std::size_t(i)].beatTime);
            QCOMPARE(rows[i].iterval, calls[std::size_t(i)].beatTime);
            QCOMPARE(int(rows[i].hrRaw), calls[std::size_t(i)].hrRaw);
            QCOMPARE(rows[i].t1, calls[std::size_t(i)].record.t1);
            QCOMPARE(rows[i].stats.meanRrTotal, calls[std::size_t(i)].record.stats.meanRrTotal);
        }
    }

    void recordsOfAPacedWaveWakeTheWorkerOnlyForFindings()
    {
        // Regular beats, a stretch of beats too small to accept (restarts), regular beats again.
        PulseWave wave = PulseWave::regular(25, 3);
        for (int i = 0; i < 6; ++i)
            wave.addBeat(50, 60);
        const PulseWave after = PulseWave::regular(25, 5);
        for (const PulseWave::Beat &beat : after.beats)
            wave.addBeat(beat.length);
        const std::vector<CollectingNotifier::Call> expected = recordsOf(wave.samples);
        QVERIFY(expected.size() >= 40);
        QVERIFY(std::any_of(expected.begin(), expected.end(), [](const CollectingNotifier::Call &c) {
            return c.record.fake != 0;
        }));

        // Without a database: its own writes would put the worker to sleep for the disk.
        CollectingNotifier notifier;
        HrvEngine engine(nullptr);
        engine.setNotifier(&notifier);
        engine.setSessionId(21);
        QTRY_VERIFY(sleepsOfThreadHrvEngine("hrv-worker") > 0); // asleep, waiting for work
        const long sleepsBefore = sleepsOfThreadHrvEngine("hrv-worker");
        // One sample a millisecond, so that a worker woken per sample would sleep again between them.
        for (std::uint16_t sample : wave.samples) {
            engine.pushSample(sample);
            QThread::usleep(1000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(notifier.count(), expected.size(), 10000);
        const long sleeps = sleepsOfThreadHrvEngine("hrv-worker") - sleepsBefore;
        QVERIFY2(sleeps < long(wave.samples.size() / 4),
                 qPrintable(QStringLiteral("%1 sleeps for %2 samples").arg(sleeps).arg(wave.samples.size())));
        QTest::qWait(100);
        engine.setNotifier(nullptr);

        // The same records, bit for bit, in the same order.
        static_assert(sizeof(HrvRecord) == 160, "no padding: records compare as bytes");
        const std::vector<CollectingNotifier::Call> calls = notifier.snapshot();
        QCOMPARE(calls.size(), expected.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].hrRaw, expected[i].hrRaw);
            QCOMPARE(calls[i].beatTime, expected[i].beatTime);
            QVERIFY2(std::memcmp(&calls[i].record, &expected[i].record, sizeof(HrvRecord)) == 0,
                     qPrintable(QString::number(i)));
        }
    }

    void resetDropsTheSessionAndCountsFromZeroAgain()
    {
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setSessionId(3);
        push(engine, PulseWave::regular(30).samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 20, 10000);

        engine.reset();
        QCOMPARE(engine.sessionId(), -1);
        // The notifier runs outside the engine's lock: a record already being handed over when the
        // reset began may still arrive, none after it.
        QTest::qWait(100);
        const std::size_t before = notifier.count();
        push(engine, PulseWave::regular(30, 9).samples);
        QTest::qWait(300);
        QCOMPARE(notifier.count(), before); // idle: nothing processed
        engine.setSessionId(4);
        const PulseWave wave = PulseWave::regular(30, 9);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= before + 20, 10000);
        QTest::qWait(300); // the rest of the queued wave
        engine.setNotifier(nullptr);
        const std::vector<CollectingNotifier::Call> calls = notifier.snapshot();
        for (std::size_t i = before + 1; i < calls.size(); ++i) {
            bool known = false;
            for (std::size_t b = 0; b < wave.beats.size(); ++b)
                known = known || wave.endOf(b) == calls[i].beatTime;
            QVERIFY2(known, qPrintable(QString::number(calls[i].beatTime)));
        }
        QVector<PulseRecord> rows;
        QVERIFY(database->pulseRows(4, rows));
        QCOMPARE(std::size_t(rows.size()), calls.size() - before);
    }

    void notifierMayWaitForAThreadThatResets()
    {
        HrvEngine engine(database.get());
        ResettingNotifier notifier(engine);
        engine.setNotifier(&notifier);
        engine.setSessionId(7);
        push(engine, PulseWave::regular(40).samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.handlerReturned.load(), 60000);
        QVERIFY(notifier.resetDone.load());
        QVERIFY2(notifier.resetDoneInHandler.load(), "reset() waited for the notifier");
        QCOMPARE(engine.sessionId(), -1);
        QTest::qWait(200);
        QCOMPARE(notifier.calls.load(), 1); // nothing of the reset session is handed over after it
        engine.setNotifier(nullptr);
    }

    void notifierChangeWaitsForTheCallUnderWay()
    {
        struct SlowNotifier : HRVNotifier
        {
            void onHrvResult(int, int, const HrvRecord *) override
            {
                inCall = true;
                QThread::msleep(300);
                ++calls;
                inCall = false;
            }
            std::atomic<bool> inCall{false};
            std::atomic<int> calls{0};
        };
        HrvEngine engine(database.get());
        SlowNotifier notifier;
        engine.setNotifier(&notifier);
        engine.setSessionId(8);
        push(engine, PulseWave::regular(40).samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.inCall.load(), 10000);
        engine.setNotifier(nullptr);
        QVERIFY(!notifier.inCall.load()); // after it returns, the notifier may be destroyed
        const int calls = notifier.calls.load();
        QTest::qWait(400);
        QCOMPARE(notifier.calls.load(), calls);
    }

    // With a keeper (the session's writer) every record within the row limit goes to it, in
    // order, under its session and with the values the live view gets; the engine stores none
    // itself. Past a row limit a record is still shown but not kept.
    void keeperTakesEveryRecordInPlaceOfTheDatabase()
    {
        struct Kept
        {
            std::int32_t sessionId;
            int hrRaw;
            std::int32_t time;
            HrvRecord record;
        };
        std::mutex lock;
        std::vector<Kept> kept;
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setKeeper([&](std::int32_t sessionId, int hrRaw, std::int32_t time, const HrvRecord &record) {
            std::lock_guard<std::mutex> held(lock);
            kept.push_back({sessionId, hrRaw, time, record});
        });
        const PulseWave wave = PulseWave::regular(60);
        engine.setSessionId(17);
        engine.limitRows(wave.endOf(40));
        push(engine, wave.samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 50, 120000);
        engine.stop();
        const std::vector<CollectingNotifier::Call> calls = notifier.snapshot();
        std::vector<CollectingNotifier::Call> below;
        for (const CollectingNotifier::Call &call : calls)
            if (call.beatTime < wave.endOf(40))
                below.push_back(call);
        QVERIFY(below.size() >= 30);
        std::lock_guard<std::mutex> held(lock);
        QCOMPARE(kept.size(), below.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept[i].sessionId, 17);
            QCOMPARE(kept[i].time, below[i].beatTime);
            QCOMPARE(kept[i].hrRaw, below[i].hrRaw);
            QCOMPARE(kept[i].record.t1, below[i].record.t1);
            QCOMPARE(kept[i].record.stats.meanRrTotal, below[i].record.stats.meanRrTotal);
        }
        QVector<PulseRecord> rows;
        QVERIFY(database->pulseRows(17, rows));
        QCOMPARE(rows.size(), 0);
        QCOMPARE(engine.unstoredRecords(), std::size_t(0));
    }

    // Taking the keeper away waits for its call under way (the writer behind it may go next);
    // the records after it are stored by the engine itself, none lost between the two.
    void keeperChangeWaitsForTheCallUnderWay()
    {
        std::atomic<bool> inCall{false};
        std::atomic<int> keptCalls{0};
        std::mutex lock;
        std::vector<std::int32_t> keptTimes;
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setKeeper([&](std::int32_t, int, std::int32_t time, const HrvRecord &) {
            inCall = true;
            QThread::msleep(300);
            {
                std::lock_guard<std::mutex> held(lock);
                keptTimes.push_back(time);
            }
            ++keptCalls;
            inCall = false;
        });
        engine.setSessionId(9);
        const PulseWave wave = PulseWave::regular(40);
        push(engine, wave.samples);
        QTRY_VERIFY_WITH_TIMEOUT(inCall.load(), 30000);
        engine.setKeeper(nullptr);
        QVERIFY(!inCall.load()); // after it returns, what the keeper calls may be destroyed
        const int calls = keptCalls.load();
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 30, 120000);
        engine.stop();
        QCOMPARE(keptCalls.load(), calls);
        QVector<PulseRecord> rows;
        QVERIFY(database->pulseRows(9, rows));
        std::vector<std::int32_t> all;
        {
            std::lock_guard<std::mutex> held(lock);
            all = keptTimes;
        }
        for (const PulseRecord &row : rows)
            all.push_back(row.time);
        const std::vector<CollectingNotifier::Call> shown = notifier.snapshot();
        QCOMPARE(all.size(), shown.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            QCOMPARE(all[i], shown[i].beatTime);
    }

    void stopEndsTheWorkerForGood()
    {
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setSessionId(5);
        engine.stop();
        push(engine, PulseWave::regular(30).samples);
        QTest::qWait(300);
        QCOMPARE(notifier.count(), std::size_t(0));
        engine.stop(); // a second stop does nothing
    }

    void stopOnTheWorkerIsARefusedDeadlock()
    {
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        notifier.engineToStop = &engine;
        engine.setNotifier(&notifier);
        engine.setSessionId(6);
        push(engine, PulseWave::regular(30).samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 1, 10000);
        QTest::qWait(200);
        QTRY_COMPARE_WITH_TIMEOUT(notifier.stopError, std::make_error_code(std::errc::resource_deadlock_would_occur), 30000);
        // The stop flag was set all the same: the worker ended after that record.
        QCOMPARE(notifier.count(), std::size_t(1));
    }

    // A database that refuses the beats for a while (another program's write transaction, a full
    // disk) loses none of them: every record made meanwhile is stored, in order, once it takes
    // writes again, however long it refused them.
    void beatsRefusedForAWhileAreStoredLater_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("another writer") << QStringLiteral("BEGIN IMMEDIATE");
        QTest::newRow("exclusive lock") << QStringLiteral("BEGIN EXCLUSIVE");
        QTest::newRow("full disk") << QString();
    }
    void beatsRefusedForAWhileAreStoredLater()
    {
        QFETCH(QString, hold);
        const PulseWave wave = PulseWave::regular(40, 4);
        const std::vector<CollectingNotifier::Call> expected = recordsOf(wave.samples);
        QVERIFY(expected.size() >= 35);
        const auto half = wave.samples.begin() + std::ptrdiff_t(wave.samples.size() / 2);

        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setSessionId(11);
        push(engine, std::vector<std::uint16_t>(wave.samples.begin(), half));
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 5, 60000);

        sqlite3 *other = nullptr;
        std::unique_ptr<WriteSizeLimit> full;
        if (hold.isEmpty()) {
            full = std::make_unique<WriteSizeLimit>(0);
        } else {
            QCOMPARE(sqlite3_open_v2(sqlite3_db_filename(database->handle(), "main"), &other,
                                     SQLITE_OPEN_READWRITE, nullptr),
                     SQLITE_OK);
            // The worker may be storing a record: wait for it (a hang guard, not a pace).
            sqlite3_busy_timeout(other, 60000);
            QCOMPARE(sqlite3_exec(other, hold.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const std::size_t before = notifier.count();
        push(engine, std::vector<std::uint16_t>(half, wave.samples.end()));
        // Each record handed over from here on was refused by the database, whatever its retries.
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= before + 4, 60000);
        full.reset();
        if (other) {
            QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_close(other), SQLITE_OK);
        }

        QTRY_COMPARE_WITH_TIMEOUT(notifier.count(), expected.size(), 60000);
        std::vector<int> expectedTimes;
        for (const CollectingNotifier::Call &call : expected)
            expectedTimes.push_back(call.beatTime);
        QTRY_COMPARE_WITH_TIMEOUT(storedPulseTimes(*database, 11), expectedTimes, 60000);
        // The worker counts a record off its waiting list just after its row is stored.
        QTRY_COMPARE_WITH_TIMEOUT(engine.unstoredRecords(), std::size_t(0), 60000);
        engine.setNotifier(nullptr);
    }

    // The recording's writer stops while another program holds the write lock: the limit is
    // taken at once and carried out by the worker once the database takes writes again; no row
    // at or past it stays, those before it all do.
    void rowLimitHeldBackByAnotherWriterIsCarriedOut()
    {
        const PulseWave wave = PulseWave::regular(40, 4);
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        engine.setSessionId(12);
        push(engine, wave.samples);
        QTRY_COMPARE_WITH_TIMEOUT(notifier.count(), recordsOf(wave.samples).size(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(storedPulseTimes(*database, 12).size(), notifier.count(), 60000);
        const std::vector<int> all = storedPulseTimes(*database, 12);
        const int limit = all[all.size() / 2];

        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(sqlite3_db_filename(database->handle(), "main"), &other, SQLITE_OPEN_READWRITE,
                                 nullptr),
                 SQLITE_OK);
        sqlite3_busy_timeout(other, 60000);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        engine.limitRows(limit);
        QCOMPARE(engine.unfinishedRowLimits(), std::size_t(1));
        QCOMPARE(storedPulseTimes(*database, 12), all);
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_close(other), SQLITE_OK);
        QTRY_COMPARE_WITH_TIMEOUT(engine.unfinishedRowLimits(), std::size_t(0), 60000);
        std::vector<int> kept;
        for (int t : all)
            if (t < limit)
                kept.push_back(t);
        QCOMPARE(storedPulseTimes(*database, 12), kept);
        engine.setNotifier(nullptr);
    }

    // The worker is inside its store (parked there, another program holding the write lock):
    // a reset from another thread returns while it stays parked. Once the lock goes, the record
    // under way is stored under its own session, the next session's records under theirs, each
    // once and in order.
    void resetReturnsWhileTheWorkerIsInsideItsStore()
    {
        const PulseWave first = PulseWave::regular(20, 5);
        const PulseWave second = PulseWave::regular(30, 6);
        const std::vector<CollectingNotifier::Call> firstRecords = recordsOf(first.samples);
        const std::vector<CollectingNotifier::Call> secondRecords = recordsOf(second.samples);
        QVERIFY(!firstRecords.empty());
        QVERIFY(secondRecords.size() >= 20);

        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(sqlite3_db_filename(database->handle(), "main"), &other, SQLITE_OPEN_READWRITE,
                                 nullptr),
                 SQLITE_OK);
        sqlite3_busy_timeout(other, 60000);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

        CollectingNotifier notifier;
        std::thread resetter;
        std::atomic<bool> resetReturned{false};
        {
            StoreLatch latch;
            HrvEngine engine(database.get());
            engine.setNotifier(&notifier);
            // Whatever fails below, the worker is let go before the engine is joined.
            struct Joiner
            {
                StoreLatch &latch;
                std::thread &thread;
                ~Joiner()
                {
                    latch.release();
                    if (thread.joinable())
                        thread.join();
                }
            } joiner{latch, resetter};

            engine.setSessionId(21);
            push(engine, first.samples);
            QTRY_VERIFY_WITH_TIMEOUT(latch.isParked(), 120000);
            QCOMPARE(latch.session, 21);
            QCOMPARE(latch.time, firstRecords.front().beatTime);

            resetter = std::thread([&] {
                engine.reset();
                resetReturned = true;
            });
            // Waited for as an event (a hang guard, not a pace): a reset that waits for the parked
            // worker never returns, and the test fails here rather than at its watchdog.
            QElapsedTimer waited;
            waited.start();
            while (!resetReturned.load() && waited.elapsed() < 120000)
                QTest::qWait(20);
            QVERIFY2(resetReturned.load(), "reset() waited for the worker's store");
            QVERIFY2(latch.isParked(), "the worker left its store before the reset returned");
            QCOMPARE(engine.sessionId(), -1);

            engine.setSessionId(22);
            push(engine, second.samples);
            latch.release();
            // The parked try meets the lock: the record waits, and so do the next session's.
            QTRY_VERIFY_WITH_TIMEOUT(engine.unstoredRecords() >= secondRecords.size(), 120000);
            QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            QCOMPARE(sqlite3_close(other), SQLITE_OK);
            other = nullptr;
            QTRY_COMPARE_WITH_TIMEOUT(engine.unstoredRecords(), std::size_t(0), 120000);
            engine.setNotifier(nullptr);
        }
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        // Only the record made before the reset is the first session's; the rest of its samples
        // went with the reset.
        QCOMPARE(pulseTimesInRowOrder(*database, 21), std::vector<int>{firstRecords.front().beatTime});
        std::vector<int> expected;
        for (const CollectingNotifier::Call &call : secondRecords)
            expected.push_back(call.beatTime);
        QCOMPARE(pulseTimesInRowOrder(*database, 22), expected);
    }

    void idleWorkerSleepsUntilWoken_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("waiting for a session") << 0;
        QTest::newRow("recording without samples") << 1;
        QTest::newRow("after a reset") << 2;
    }

    void idleWorkerSleepsUntilWoken()
    {
        // With nothing to store or detect the worker has nothing due by time: it sleeps until a
        // session id, a beat or stop wakes it, and then does its work.
        QFETCH(int, state);
        CollectingNotifier notifier;
        HrvEngine engine(database.get());
        engine.setNotifier(&notifier);
        if (state >= 1)
            engine.setSessionId(5);
        if (state == 2)
            engine.reset();
        QTRY_VERIFY(sleepsOfThreadHrvEngine("hrv-worker") > 0);
        QTest::qWait(300); // past the wake-ups of the set-up
        const long before = sleepsOfThreadHrvEngine("hrv-worker");
        QThread::msleep(1600);
        const long idle = sleepsOfThreadHrvEngine("hrv-worker") - before;
        QVERIFY2(idle <= 1, qPrintable(QString::number(idle)));

        engine.setSessionId(6);
        push(engine, PulseWave::regular(20).samples);
        QTRY_VERIFY_WITH_TIMEOUT(notifier.count() >= 10, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!storedPulseTimes(*database, 6).empty(), 10000);
        engine.setNotifier(nullptr);
    }
};

QTEST_GUILESS_MAIN(tst_HrvEngine)
#include "tst_HrvEngine.moc"
