#include "app/SqliteWriteLock.h"

#include "app/ClassicDatabase.h"
#include "app/RawPacketBackfill.h"
#include "app/SqliteConnection.h"
#include "app/SqliteSingleAttempt.h"
#include "SqliteTestSupport.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Long enough that no wait in these tests ends by its bound unless a test asks it to.
constexpr int patientMs = 120000;

// A writer of this program on a thread of its own: holds the write lock (BEGIN IMMEDIATE and a
// row) until told to commit, or until a statement of another thread waits for it.
class OwnHolder
{
public:
    enum class Until { Told, SomeoneWaits };

    OwnHolder(const QString &path, Until until) : m_until(until)
    {
        m_thread = std::thread([this, path] {
            SqliteConnection connection(path);
            const bool held = connection.execute(QStringLiteral("BEGIN IMMEDIATE;"))
                              && connection.execute(QStringLiteral("INSERT INTO u VALUES (100);"));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held = held ? 1 : -1;
            }
            m_changed.notify_all();
            if (!held)
                return;
            if (m_until == Until::SomeoneWaits) {
                // Polled on this thread's own connection: the waiter's is busy waiting.
                while (SqliteWriteLock::waitingOn(connection.handle()) == 0 && !released())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_release; });
            }
            m_committed = connection.execute(QStringLiteral("COMMIT;"));
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held != 0; });
    }
    ~OwnHolder() { release(); }

    bool held() const { return m_held > 0; }
    bool released()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_release;
    }
    bool release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_committed;
    }

private:
    Until m_until;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_held = 0;
    bool m_release = false;
    std::atomic<bool> m_committed{false};
};

QByteArray chartBytes(int records)
{
    QByteArray bytes(records * ClassicDatabase::chartRowSize, '\0');
    for (int r = 0; r < records; ++r) {
        auto *row = reinterpret_cast<uchar *>(bytes.data()) + r * ClassicDatabase::chartRowSize;
        for (int word = 0; word < 7; ++word)
            qToLittleEndian<quint16>(quint16((r * 7 + word * 131) & 0xffff), row + 2 * word);
        row[24] = uchar(r % 5 == 0 ? 1 : 0);
    }
    return bytes;
}

} // namespace

class tst_SqliteWriteLock : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_counter = 0;

    QString sampleDatabase()
    {
        const QString path = m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_counter));
        SqliteConnection connection(path);
        if (!connection.execute(QStringLiteral("CREATE TABLE u (k INTEGER);")))
            return QString();
        return path;
    }

    // A classic database and a chart of `records` records for session 1 in a sessions folder.
    QString chartDatabase(int records, QString &sessions)
    {
        sessions = m_dir.filePath(QStringLiteral("sessions%1/").arg(++m_counter));
        QDir().mkpath(sessions);
        QFile chart(sessions + QStringLiteral("1"));
        if (!chart.open(QIODevice::WriteOnly) || chart.write(chartBytes(records)) != records * ClassicDatabase::chartRowSize)
            return QString();
        chart.close();
        const QString path = m_dir.filePath(QStringLiteral("classic%1.db").arg(m_counter));
        ClassicDatabase db(path);
        return db.insertSession(3) == 1 ? path : QString();
    }

    // Every record of the chart stored once, in order, with its own values.
    static void verifyWholeFill(const QString &path, int records)
    {
        ClassicDatabase db(path);
        QVector<int> times;
        QVector<ClassicDatabase::ChartRow> rows;
        QVERIFY(db.rawPackets(1, times, rows));
        QCOMPARE(times.size(), records);
        const QByteArray chart = chartBytes(records);
        for (int r = 0; r < records; ++r) {
            QCOMPARE(times.at(r), r);
            const auto *expected = reinterpret_cast<const uchar *>(chart.constData()) + r * ClassicDatabase::chartRowSize;
            QVERIFY2(std::memcmp(rows.at(r).data(), expected, 14) == 0 && rows.at(r)[24] == expected[24],
                     qPrintable(QStringLiteral("record %1").arg(r)));
        }
    }

private slots:
    void init() { SqliteWriteLock::setWaitBoundForTesting(patientMs); }
    void cleanup()
    {
        SqliteWriteLock::setWaitBoundForTesting(0);
        ClassicDatabase::setRawFillSliceForTesting(0, nullptr);
    }

    // A write on the window's thread that meets a write lock another thread of this program holds
    // waits for that hold to end and is stored, whether it opens a transaction or writes alone.
    void windowWriteWaitsForThisProgramsHold_data()
    {
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("a row alone") << QStringList{QStringLiteral("INSERT INTO u VALUES (1);")};
        QTest::newRow("a transaction") << QStringList{QStringLiteral("BEGIN IMMEDIATE;"),
                                                      QStringLiteral("INSERT INTO u VALUES (1);"),
                                                      QStringLiteral("COMMIT;")};
    }
    void windowWriteWaitsForThisProgramsHold()
    {
        QFETCH(QStringList, statements);
        const QString path = sampleDatabase();
        QVERIFY(!path.isEmpty());
        SqliteConnection window(path);
        OwnHolder holder(path, OwnHolder::Until::SomeoneWaits);
        QVERIFY(holder.held());
        {
            SqliteSingleAttempt once;
            for (const QString &statement : statements)
                QVERIFY2(window.execute(statement), qPrintable(window.lastErrorMessage()));
        }
        QVERIFY(holder.release());
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(k) FROM (SELECT k FROM u ORDER BY k);")),
                 QStringLiteral("1,100"));
    }

    // Another program's lock (a connection this program did not open) is answered at once and
    // said as another program's, however long the wait for this program's own holds may be.
    void anotherProgramsLockIsAnsweredAtOnce()
    {
        const QString path = sampleDatabase();
        RawConnection other(path);
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO u VALUES (9);")));
        SqliteConnection window(path);
        {
            SqliteSingleAttempt once;
            QVERIFY(!window.execute(QStringLiteral("INSERT INTO u VALUES (1);")));
        }
        QVERIFY(window.lastFailureWasBusy());
        QVERIFY(!window.lastBusyWasThisProgram());
        QCOMPARE(QString::fromLatin1(window.busyText()), QString::fromLatin1(SqliteConnection::anotherProgramBusyWriteText()));
        QCOMPARE(QString::fromLatin1(SqliteConnection::busyWriteText()),
                 QString::fromLatin1(SqliteConnection::anotherProgramBusyWriteText()));
        QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM u;")), QStringLiteral("0"));
    }

    // A hold of this program's own that outlasts the wait is refused, but not blamed on another
    // program; once it ends the same write is stored.
    void ownHoldOutlastingTheWaitIsNotAnotherProgram()
    {
        const QString path = sampleDatabase();
        SqliteWriteLock::setWaitBoundForTesting(1);
        SqliteConnection window(path);
        OwnHolder holder(path, OwnHolder::Until::Told);
        QVERIFY(holder.held());
        {
            SqliteSingleAttempt once;
            QVERIFY(!window.execute(QStringLiteral("INSERT INTO u VALUES (1);")));
        }
        QVERIFY(window.lastFailureWasBusy());
        QVERIFY(window.lastBusyWasThisProgram());
        QCOMPARE(QString::fromLatin1(window.busyText()), QString::fromLatin1(SqliteConnection::ownBusyWriteText()));
        QCOMPARE(QString::fromLatin1(SqliteConnection::busyWriteText()),
                 QString::fromLatin1(SqliteConnection::ownBusyWriteText()));
        QVERIFY(!QString::fromLatin1(SqliteConnection::busyWriteText()).contains(QStringLiteral("another program")));
        QVERIFY(holder.release());
        {
            SqliteSingleAttempt once;
            QVERIFY(window.execute(QStringLiteral("INSERT INTO u VALUES (1);")));
        }
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT group_concat(k) FROM (SELECT k FROM u ORDER BY k);")),
                 QStringLiteral("1,100"));
    }

    // Stop's raw fill of a long chart runs on the writer's thread while the window saves: the save
    // meets a slice that holds the lock, waits for it and is stored, and the fill still stores
    // every record once.
    void windowSaveDuringRawFill_data()
    {
        QTest::addColumn<QString>("save");
        QTest::newRow("a Start's original session") << QStringLiteral("session");
        QTest::newRow("a setting") << QStringLiteral("option");
        QTest::newRow("a question") << QStringLiteral("question");
    }
    void windowSaveDuringRawFill()
    {
        QFETCH(QString, save);
        constexpr int records = 20000;
        QString sessions;
        const QString path = chartDatabase(records, sessions);
        QVERIFY(!path.isEmpty());
        ClassicDatabase window(path);
        ClassicDatabase writer(path);
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        std::atomic<bool> saveEnded{false};
        ClassicDatabase::setRawFillSliceForTesting(1000, [&](qint64 next, bool inSlice) {
            if (!inSlice || next != 5000)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                holding = true;
            }
            changed.notify_all();
            // The slice ends only once the window's save waits for it (or is over).
            while (SqliteWriteLock::waitingOn(writer.handle()) == 0 && !saveEnded)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ClassicDatabase::RawFill result = ClassicDatabase::RawFill::WriteFailed;
        qint64 stored = 0;
        std::thread fill([&] { result = writer.fillRawPacketsFromChart(1, sessions + QStringLiteral("1"), &stored); });
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return holding; });
        }
        bool saved = false;
        {
            SqliteSingleAttempt once;
            if (save == QLatin1String("session"))
                saved = window.insertSession(3) == 2;
            else if (save == QLatin1String("option"))
                saved = window.writeOption(QStringLiteral("threshold"), 7);
            else
                saved = window.insertQuestion(QStringLiteral("Did you take it?"), false, QStringLiteral("0"),
                                              QStringLiteral("R"), 1, 0);
        }
        const QString why = window.lastErrorMessage();
        saveEnded = true;
        fill.join();
        QVERIFY2(saved, qPrintable(why));
        QCOMPARE(int(result), int(ClassicDatabase::RawFill::Stored));
        QCOMPARE(stored, qint64(records));
        verifyWholeFill(path, records);
    }

    // A fill refused between two slices (another program took the lock) keeps what it stored; it
    // is not done, and the next start goes on from the record after the last one stored.
    void fillStoppedBetweenSlicesGoesOnAtTheNextStart()
    {
        constexpr int records = 10000;
        QString sessions;
        const QString path = chartDatabase(records, sessions);
        QVERIFY(!path.isEmpty());
        RawConnection other(path);
        ClassicDatabase::setRawFillSliceForTesting(1000, [&](qint64 next, bool inSlice) {
            if (!inSlice && next == 3000)
                other.exec(QStringLiteral("BEGIN IMMEDIATE;"));
        });
        const QString chart = sessions + QStringLiteral("1");
        {
            ClassicDatabase db(path);
            SqliteSingleAttempt once;
            QCOMPARE(int(db.fillRawPacketsFromChart(1, chart)), int(ClassicDatabase::RawFill::WriteFailed));
        }
        QVERIFY(other.exec(QStringLiteral("ROLLBACK;")));
        ClassicDatabase::setRawFillSliceForTesting(1000, nullptr);
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) || '|' || max(time) FROM rawpacket;")),
                 QStringLiteral("3000|2999"));
        ClassicDatabase db(path);
        QCOMPARE(db.rawFillDone(1, chart), 0);
        const QVector<RawPacketBackfillEntry> filled = fillMissingRawPackets(db, sessions, nullptr);
        QCOMPARE(filled.size(), 1);
        QCOMPARE(filled.first().sessionId, 1);
        QCOMPARE(int(filled.first().result), int(ClassicDatabase::RawFill::Stored));
        QCOMPARE(filled.first().rows, qint64(records));
        QCOMPARE(db.rawFillDone(1, chart), 1);
        verifyWholeFill(path, records);
        // Whole now: neither a start nor a second Stop adds a row.
        QVERIFY(fillMissingRawPackets(db, sessions, nullptr).isEmpty());
        QCOMPARE(int(db.fillRawPacketsFromChart(1, chart)), int(ClassicDatabase::RawFill::AlreadyStored));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM rawpacket;")), QString::number(records));
    }

    // Rows a session has that are not a stopped fill of its chart (stored some other way) are left
    // as they are: nothing is added after them.
    void rowsStoredAnotherWayAreLeftAlone_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::newRow("other values") << QStringLiteral("(1, 0, 9, 9, 9, 9, 9, 9, 9, 0), (1, 1, 9, 9, 9, 9, 9, 9, 9, 0)");
        QTest::newRow("not from the first record") << QStringLiteral("(1, 1, 7, 131, 262, 393, 524, 655, 786, 0)");
        QTest::newRow("a record twice")
            << QStringLiteral("(1, 0, 0, 131, 262, 393, 524, 655, 786, 1), (1, 0, 0, 131, 262, 393, 524, 655, 786, 1)");
        QTest::newRow("no time") << QStringLiteral("(1, NULL, 0, 131, 262, 393, 524, 655, 786, 1)");
    }
    void rowsStoredAnotherWayAreLeftAlone()
    {
        QFETCH(QString, rows);
        QString sessions;
        const QString path = chartDatabase(100, sessions);
        QVERIFY(!path.isEmpty());
        const SqliteCliResult planted = runSqliteCli(
            path, QStringLiteral("INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, "
                                 "key) VALUES %1;")
                      .arg(rows));
        QVERIFY2(planted.started && planted.exitCode == 0 && planted.errors.isEmpty(), qPrintable(planted.errors));
        ClassicDatabase db(path);
        const QString chart = sessions + QStringLiteral("1");
        QCOMPARE(db.rawFillDone(1, chart), 1);
        QCOMPARE(int(db.fillRawPacketsFromChart(1, chart)), int(ClassicDatabase::RawFill::AlreadyStored));
        for (const RawPacketBackfillEntry &entry : fillMissingRawPackets(db, sessions, nullptr))
            QCOMPARE(int(entry.result), int(ClassicDatabase::RawFill::AlreadyStored));
        QCOMPARE(sqliteCli(path, QStringLiteral("SELECT count(*) FROM rawpacket;")),
                 QString::number(rows.count(QLatin1Char('('))));
    }
};

QTEST_GUILESS_MAIN(tst_SqliteWriteLock)
#include "tst_SqliteWriteLock.moc"
