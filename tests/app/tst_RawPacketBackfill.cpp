#include "app/RawPacketBackfill.h"

#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "SqliteTestSupport.h"
#include "tests/SqliteShell.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

QByteArray chartBytes(int records, int seed = 0)
{
    QByteArray bytes(records * ClassicDatabase::chartRowSize, '\0');
    for (int r = 0; r < records; ++r) {
        auto *row = reinterpret_cast<uchar *>(bytes.data()) + r * ClassicDatabase::chartRowSize;
        for (int word = 0; word < 7; ++word)
            qToLittleEndian<quint16>(quint16((r * 7 + word * 131 + seed) & 0xffff), row + 2 * word);
        row[24] = uchar((r + seed) % 5 == 0 ? 1 : 0);
    }
    return bytes;
}

bool writeChart(const QString &path, int records, int seed = 0)
{
    QFile chart(path);
    return chart.open(QIODevice::WriteOnly) && chart.write(chartBytes(records, seed)) == records * ClassicDatabase::chartRowSize;
}

// Blocks the fill's thread at one point until the test lets it go (bounded, so that a fill that
// never reaches the other side fails the test instead of hanging it).
class Gate
{
public:
    void reach()
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_reached = true;
        m_reachedOn = std::this_thread::get_id();
        m_changed.notify_all();
        m_changed.wait_for(held, std::chrono::minutes(2), [this] { return m_open; });
    }
    bool reached()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_reached;
    }
    std::thread::id reachedOn()
    {
        std::lock_guard<std::mutex> held(m_lock);
        return m_reachedOn;
    }
    void open()
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
    std::thread::id m_reachedOn;
};

} // namespace

class tst_RawPacketBackfill : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QString m_sessions;

    // Every record of the session's chart stored once, in order, with its own values.
    void verifyWholeFill(int session, int records, int seed = 0)
    {
        ClassicDatabase db(m_path);
        QVector<int> times;
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(db.rawPackets(session, times, rows));
        QCOMPARE(times.size(), records);
        const QByteArray chart = chartBytes(records, seed);
        for (int r = 0; r < records; ++r) {
            QCOMPARE(times.at(r), r);
            const auto *expected = reinterpret_cast<const uchar *>(chart.constData()) + r * ClassicDatabase::chartRowSize;
            QVERIFY2(std::memcmp(rows.at(r).data(), expected, 14) == 0 && rows.at(r)[24] == expected[24],
                     qPrintable(QStringLiteral("session %1 record %2").arg(session).arg(r)));
        }
    }

    // `sessions` session rows (ids 1..sessions); session k of `charted` gets a chart of
    // records[k] records.
    void makeDatabase(int sessions, const QVector<int> &charted, const QVector<int> &records)
    {
        {
            ClassicDatabase db(m_path);
            QVERIFY(db.isOpen());
        }
        const sqliteshell::Result made = sqliteshell::run(
            m_path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                   "INSERT INTO sessions (id, userID, time) SELECT i, 1, 1600000000 + i FROM n;")
                        .arg(sessions));
        QVERIFY2(made.ok(), qPrintable(made.text()));
        for (int k = 0; k < charted.size(); ++k)
            QVERIFY(writeChart(m_sessions + QString::number(charted.at(k)), records.at(k), charted.at(k)));
    }

    QString rowsPerSession()
    {
        return sqliteshell::query(m_path, QStringLiteral("SELECT group_concat(s || '|' || c, ' ') FROM (SELECT "
                                                         "sessionID AS s, count(*) AS c FROM rawpacket GROUP BY "
                                                         "sessionID ORDER BY sessionID);"));
    }

    // Runs a StartupRawFill to its end on this thread's event loop.
    StartupRawFill::Progress fillBehind(LogFile *log = nullptr)
    {
        StartupRawFill fill(m_path, m_sessions, log);
        fill.start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(fill.progress().finished, 300000); }();
        return fill.progress();
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral("Kestrilon.db"));
        m_sessions = m_dir->filePath(QStringLiteral("sessions")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(m_sessions));
    }
    void cleanup()
    {
        ClassicDatabase::setRawFillSliceForTesting(0, nullptr);
    }

    // An office of more sessions than any list shows: the sessions past the list's length that
    // were recorded without raw rows get them as well, at once or behind the window.
    void fillReachesSessionsPastEveryListLimit_data()
    {
        QTest::addColumn<bool>("behind");
        QTest::newRow("at once") << false;
        QTest::newRow("behind the window") << true;
    }
    void fillReachesSessionsPastEveryListLimit()
    {
        QFETCH(bool, behind);
        const int last = ClassicDatabase::sessionListLimit + 3;
        makeDatabase(last, {1, last - 2, last - 1, last}, {40, 40, 40, 40});
        if (behind) {
            const StartupRawFill::Progress done = fillBehind();
            QCOMPARE(done.sessionsToFill, 4);
            QCOMPARE(done.sessionsDone, 4);
            QCOMPARE(done.sessionsFailed, 0);
        } else {
            ClassicDatabase db(m_path);
            const QVector<RawPacketBackfillEntry> entries = fillMissingRawPackets(db, m_sessions, nullptr);
            QCOMPARE(entries.size(), 4);
            for (const RawPacketBackfillEntry &entry : entries)
                QCOMPARE(int(entry.result), int(ClassicDatabase::RawFill::Stored));
        }
        QCOMPARE(rowsPerSession(), QStringLiteral("1|40 %1|40 %2|40 %3|40").arg(last - 2).arg(last - 1).arg(last));
        verifyWholeFill(last, 40, last);
    }

    // The fill runs on a thread of its own, in slices: while it holds one, the caller's thread
    // goes on with its events, and a write of the caller's own on the database waits only for
    // the slice under way.
    void fillRunsOffTheCallersThreadInSlices()
    {
        makeDatabase(2, {1, 2}, {3000, 500});
        Gate gate;
        ClassicDatabase::setRawFillSliceForTesting(1000, [&](qint64 next, bool holding) {
            if (holding && next == 2000)
                gate.reach();
        });
        QString logPath = m_dir->filePath(QStringLiteral("MainLog.log"));
        LogFile log;
        QVERIFY(log.open(logPath));
        StartupRawFill fill(m_path, m_sessions, &log);
        QVector<StartupRawFill::Progress> told;
        fill.setProgressListener([&](const StartupRawFill::Progress &p) { told << p; });
        fill.start();
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 120000);
        QVERIFY(gate.reachedOn() != std::this_thread::get_id());
        // The slice holds the write lock; the window's thread still answers its events.
        bool timerRan = false;
        QTimer::singleShot(0, this, [&] { timerRan = true; });
        QTRY_VERIFY_WITH_TIMEOUT(timerRan, 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty() && told.last().listed, 120000);
        QCOMPARE(told.last().sessionsToFill, 2);
        QCOMPARE(told.last().sessionsDone, 0);
        gate.open();
        QTRY_VERIFY_WITH_TIMEOUT(fill.progress().finished, 300000);
        QTRY_VERIFY_WITH_TIMEOUT(told.last().finished, 120000);
        QCOMPARE(told.last().sessionsDone, 2);
        QCOMPARE(told.last().sessionsFailed, 0);
        verifyWholeFill(1, 3000, 1);
        verifyWholeFill(2, 500, 2);
        log.close();
        QFile logged(logPath);
        QVERIFY(logged.open(QIODevice::ReadOnly));
        const QByteArray text = logged.readAll();
        QVERIFY2(text.contains("Raw packets stored at start-up for session 1: 3000 rows\n"), text.constData());
        QVERIFY(text.contains("Raw packets stored at start-up for session 2: 500 rows\n"));
    }

    // Stopped between two slices (Exit, or a listener that destroys the fill): the thread ends
    // after the slice under way, the rows stored are the chart's first records, and the next start
    // goes on from there, storing each record once.
    void stoppedFillLeavesAPrefixTheNextStartCompletes_data()
    {
        QTest::addColumn<bool>("fromListener");
        QTest::newRow("stopped, then destroyed") << false;
        QTest::newRow("destroyed by its own listener") << true;
    }
    void stoppedFillLeavesAPrefixTheNextStartCompletes()
    {
        QFETCH(bool, fromListener);
        makeDatabase(3, {1, 2, 3}, {200, 5000, 300});
        Gate gate;
        ClassicDatabase::setRawFillSliceForTesting(1000, [&](qint64 next, bool holding) {
            if (!holding && next == 2000)
                gate.reach();
        });
        auto fill = std::make_unique<StartupRawFill>(m_path, m_sessions, nullptr);
        if (fromListener) {
            gate.open();
            // The first session done: its listener ends the fill, as a careless owner would.
            fill->setProgressListener([&](const StartupRawFill::Progress &p) {
                if (p.sessionsDone >= 1)
                    fill.reset();
            });
            fill->start();
            QTRY_VERIFY_WITH_TIMEOUT(!fill, 300000);
        } else {
            fill->start();
            QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 120000);
            fill->stop();
            gate.open();
            fill.reset();
        }
        QCoreApplication::processEvents();
        const QString stored = sqliteshell::query(
            m_path, QStringLiteral("SELECT count(*) || '|' || ifnull(max(time), -1) FROM rawpacket WHERE sessionID=2;"));
        const QStringList parts = stored.split(QLatin1Char('|'));
        QCOMPARE(parts.size(), 2);
        // A prefix of the chart: as many rows as the last one's time says.
        QCOMPARE(parts.at(0).toInt(), parts.at(1).toInt() + 1);
        if (!fromListener) {
            QCOMPARE(stored, QStringLiteral("2000|1999"));
            QCOMPARE(sqliteshell::query(m_path, QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=3;")),
                     QStringLiteral("0"));
        }
        ClassicDatabase::setRawFillSliceForTesting(1000, nullptr);
        const StartupRawFill::Progress done = fillBehind();
        QCOMPARE(done.sessionsFailed, 0);
        verifyWholeFill(1, 200, 1);
        verifyWholeFill(2, 5000, 2);
        verifyWholeFill(3, 300, 3);
        // Whole now: a later start finds nothing to do.
        QCOMPARE(fillBehind().sessionsToFill, 0);
    }

    // Another program holds the write lock while the window comes up: the fill waits for it,
    // tries again after its pause, and stores every row once the lock is gone. Nothing is given
    // up, nothing doubled.
    void anotherProgramsLockDelaysTheFillButLosesNothing()
    {
        makeDatabase(2, {1, 2}, {1500, 40});
        {
            // The index the fill looks sessions up by is there already, as after any earlier start.
            ClassicDatabase db(m_path);
            QVector<int> ids;
            QVector<qint64> ends;
            QVERIFY(db.sessionRawPacketEnds(ids, ends));
        }
        auto lock = std::make_unique<sqliteshell::WriteLock>(m_path);
        QVERIFY(lock->held());
        StartupRawFill fill(m_path, m_sessions, nullptr);
        fill.setRetryPauseMs(20);
        fill.start();
        QTRY_VERIFY_WITH_TIMEOUT(fill.progress().triesRefusedBusy >= 2, 300000);
        QVERIFY(!fill.progress().finished);
        QCOMPARE(sqliteshell::query(m_path, QStringLiteral("SELECT count(*) FROM rawpacket;")), QStringLiteral("0"));
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(fill.progress().finished, 300000);
        QCOMPARE(fill.progress().sessionsFailed, 0);
        QCOMPARE(fill.progress().sessionsDone, 2);
        verifyWholeFill(1, 1500, 1);
        verifyWholeFill(2, 40, 2);
    }

    // A chart the fill cannot read is said in the log and counted; the others are stored.
    void unreadableChartIsCountedAndTheRestStored()
    {
        makeDatabase(3, {1, 3}, {100, 100});
        QVERIFY(writeChart(m_dir->filePath(QStringLiteral("elsewhere")), 10));
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("elsewhere")), m_sessions + QStringLiteral("2")));
        const QString logPath = m_dir->filePath(QStringLiteral("MainLog.log"));
        LogFile log;
        QVERIFY(log.open(logPath));
        const StartupRawFill::Progress done = fillBehind(&log);
        log.close();
        QCOMPARE(done.sessionsToFill, 3);
        QCOMPARE(done.sessionsFailed, 1);
        QCOMPARE(rowsPerSession(), QStringLiteral("1|100 3|100"));
        QFile logged(logPath);
        QVERIFY(logged.open(QIODevice::ReadOnly));
        QVERIFY(logged.readAll().contains(
            "Raw packets of session 2 not stored at start-up: the chart file could not be read\n"));
    }
};

QTEST_GUILESS_MAIN(tst_RawPacketBackfill)
#include "tst_RawPacketBackfill.moc"
