#include "classic/window/MarkWriter.h"
#include "tests/classic/window/helpers/PulseMarks.h"

#include "app/ClassicDatabase.h"
#include "app/SessionRawRows.h"
#include "classic/window/PendingMarksFile.h"
#include "tests/SqliteShell.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

namespace {

QString childProgram()
{
    return QStringLiteral(KESTRILON_BINARY_DIR "/tests/classic/mark_path_child");
}

const qint64 sessionSeven = 1765000000; // the session's start as stored

// The rows of beats first to last-1 as pulses() reads them.
QString pulseRows(int first, int last)
{
    QStringList rows;
    for (int k = first; k < last; ++k)
        rows << QStringLiteral("%1:%2:%2:%3").arg(1000 + 100 * k).arg(60 + k).arg(QString::number(1000.25 + k));
    return rows.join(QLatin1Char(','));
}

PendingMark classicMark(bool answer, int sample, int session = 7)
{
    PendingMark mark;
    mark.kind = answer ? PendingMark::Kind::Answer : PendingMark::Kind::Question;
    mark.sessionId = session;
    mark.sample = sample;
    mark.questionId = 5;
    mark.seconds = answer ? 1 : 2;
    mark.yes = answer;
    return mark;
}

}

class tst_MarkWriter : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_db;
    QString m_sessions;

    // mark_path_child `locked` (with `extra`) behind another connection's write lock, killed
    // from outside once its marks are kept; the lock is then given back.
    void killLockedChild(const QStringList& extra)
    {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        auto release = qScopeGuard([other] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        });
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(childProgram(), QStringList{QStringLiteral("locked"), m_db, m_sessions} + extra);
        QVERIFY(child.waitForStarted(-1));
        while (!child.canReadLine())
            QVERIFY2(child.waitForReadyRead(-1), qPrintable(child.readAllStandardError()));
        QCOMPARE(child.readLine(), QByteArray("kept\n"));
        child.kill();
        QVERIFY(child.waitForFinished(-1));
    }

    // A next start takes up `records` leftovers of session 7 ending in the storage stop at row 150
    // and workflow exam 12's completion: it stores the marks (`markRows`) and the stop, then tells
    // the completion refused (this database holds no workflow exam), and the file goes.
    void takeUpRefusedCompletion(int records, const QString& markRows)
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QList<MarkWriter::Completion> told;
        writer.setCompletionListener([&told](const MarkWriter::Completion& c) { told << c; });
        QCOMPARE(writer.adoptLeftovers(), records);
        QCOMPARE(writer.waitingParts().exams, QVector<int>{12});
        QVERIFY(writer.drain());
        QCOMPARE(rows(), markRows);
        QCOMPARE(sql(QStringLiteral("SELECT chart_row FROM session_storage_stop WHERE session_id=7")),
                 QStringLiteral("150"));
        QTRY_COMPARE(told.size(), 1);
        QCOMPARE(told.first().examId, 12);
        QVERIFY(!told.first().completed);
        QVERIFY(!told.first().analyticsRun);
        QVERIFY(!told.first().completionError.isEmpty());
        QVERIFY(writer.waitingParts().exams.isEmpty());
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // The shell waits for a writer's lock instead of answering nothing.
    QString sql(const QString& query)
    {
        // The writer may hold its lock through several retries: a longer wait than the usual one.
        return sqliteshell::query(m_db, query, {QStringLiteral("-cmd"), QStringLiteral(".timeout 60000")});
    }
    QString rows()
    {
        return sql(QStringLiteral("SELECT (SELECT ifnull(group_concat(time||':'||question||':'||timetoask, ','), '') "
                                  "FROM sessionquestions WHERE sessionID=7) || '|' || (SELECT "
                                  "ifnull(group_concat(time||':'||answer||':'||timetoanswer, ','), '') FROM "
                                  "sessionanswers WHERE sessionID=7)"));
    }
    // Session 7's pulse rows in the order they were stored.
    QString pulses()
    {
        return sql(QStringLiteral("SELECT ifnull(group_concat(time||':'||hr||':'||hr_raw||':'||mean_rr_epoch, ','), '') "
                                  "FROM (SELECT * FROM pulse WHERE sessionID=7 ORDER BY id)"));
    }
    QString pendingFile() const { return m_sessions + PendingMarksFile::fileName(7); }
    QString identity()
    {
        ClassicDatabase db(m_db);
        QString id;
        return db.databaseIdentity(id) ? id : QStringLiteral("<none>");
    }
    // A file as an earlier run leaves it: the header 'header' (a whole line) and the marks, none settled.
    static QByteArray leftoverBytes(const QByteArray& header, const QVector<PendingMark>& marks)
    {
        QByteArray bytes = header;
        qint64 sequence = 0;
        for (PendingMark mark : marks) {
            mark.sequence = ++sequence;
            bytes += PendingMarksFile::encode(mark);
        }
        return bytes;
    }
    static QByteArray headerLine(int session, const QString& database, qint64 time)
    {
        return QStringLiteral("{\"pending_marks\":1,\"session\":%1,\"database\":\"%2\",\"session_time\":%3}\n")
            .arg(session)
            .arg(database)
            .arg(time)
            .toUtf8();
    }
    // Planted new with the owner and mode given; false when it could not be.
    static bool plant(const QString& path, const QByteArray& bytes, uid_t owner, mode_t mode)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool done = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size())
                          && ::fchmod(fd, mode) == 0 && (owner == ::geteuid() || ::fchown(fd, owner, owner) == 0);
        ::close(fd);
        return done;
    }
    QStringList quarantined() const
    {
        return QDir(m_sessions + QStringLiteral("quarantine")).entryList(QDir::Files | QDir::System, QDir::Name);
    }
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // The marks the writer refused for good and their reasons, as the window is told them.
    struct Refusals {
        QList<PendingMark> marks;
        QStringList reasons;
    };
    static void noteRefusals(MarkWriter& writer, Refusals& refusals)
    {
        writer.setMarkRefusalListener([&refusals](const PendingMark& mark, const QString& reason) {
            refusals.marks << mark;
            refusals.reasons << reason;
        });
    }
    // A start of the program: the files left are taken up and stored; answers how many marks.
    int freshStart()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        const int adopted = writer.adoptLeftovers();
        if (!writer.drain())
            return -1;
        return adopted;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void init()
    {
        const QString root = m_dir.filePath(QStringLiteral("run%1").arg(++m_counter));
        m_sessions = root + QStringLiteral("/sessions/");
        QVERIFY(QDir().mkpath(m_sessions));
        m_db = root + QStringLiteral("/Kestrilon.db");
        ClassicDatabase db(m_db);
        QVERIFY(db.createTables());
        QVERIFY(db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS session_storage_stop (session_id INTEGER "
                                          "PRIMARY KEY, chart_row INTEGER NOT NULL)")));
        QVERIFY(db.execute(QStringLiteral("INSERT INTO sessions (id, userID, time) VALUES (7, 1, %1)").arg(sessionSeven)));
        // Made once, as the window's start makes it, before any test holds the write lock.
        QString made;
        QVERIFY(db.databaseIdentity(made));
    }
    void cleanup()
    {
        MarkWriter::setStepHookForTesting(nullptr);
        PendingMarksFile::setFaultForTesting(nullptr);
        PendingMarksFile::setSyncFaultForTesting(nullptr);
    }

    // kill -9 at each step of a mark's path: before it is kept, kept but not stored, stored but
    // not settled, settled but the file not yet gone. The next start stores every kept mark
    // exactly once, at its own row, and then the file goes; a start after that finds nothing.
    void killAtEachStepLosesAndDoublesNothing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("stored");
        QTest::newRow("before the answer is kept") << QStringLiteral("before") << QStringLiteral("100:5:2|");
        QTest::newRow("kept, not stored") << QStringLiteral("kept") << QStringLiteral("100:5:2|110:1:1");
        QTest::newRow("stored, not settled") << QStringLiteral("stored") << QStringLiteral("100:5:2|110:1:1");
        QTest::newRow("settled, file still there") << QStringLiteral("settled") << QStringLiteral("100:5:2|110:1:1");
    }
    void killAtEachStepLosesAndDoublesNothing()
    {
        QFETCH(QString, step);
        QFETCH(QString, stored);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(childProgram(), {QStringLiteral("step"), m_db, m_sessions, step});
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(pendingFile()));
        freshStart();
        QCOMPARE(rows(), stored);
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(rows(), stored);
    }

    // Another program holds the database's write lock while four marks are made; the program
    // making them is killed from outside. Nothing was stored, nothing is lost: the next start
    // stores all four once, in their order.
    void killWhileTheDatabaseIsLockedKeepsEveryMark()
    {
        killLockedChild({});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows(), QStringLiteral("|"));
        QCOMPARE(freshStart(), 4);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
    }

    // The same with 25 beats' pulse rows handed over from a thread of their own between the marks,
    // as the HRV engine hands them over: the next start stores every one once, in beat order,
    // with its values whole.
    void killWhileTheDatabaseIsLockedKeepsEveryPulseRow()
    {
        killLockedChild({QStringLiteral("pulses")});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pulses(), QString());
        QCOMPARE(freshStart(), 4 + 25);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
        QCOMPARE(pulses(), pulseRows(0, 25));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(pulses(), pulseRows(0, 25));
    }

    // A start taking up a leftover of pulse rows is killed after storing one and before settling
    // it: the next start recognises it by the stored rows and stores each of the rest once.
    void killAfterStoringPulseRowDoublesNothing()
    {
        QVector<PendingMark> marks;
        for (int k = 0; k < 30; ++k)
            marks << pulseMark(k);
        QVERIFY(plant(pendingFile(), leftoverBytes(headerLine(7, identity(), sessionSeven), marks), ::geteuid(), 0600));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(childProgram(), {QStringLiteral("adopt"), m_db, m_sessions, QString::number(1000 + 100 * 20),
                                     QStringLiteral("pulse")});
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(pulses(), pulseRows(0, 21));
        QCOMPARE(freshStart(), 10);
        QCOMPARE(pulses(), pulseRows(0, 30));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // A leftover's beats are looked up one by one, never judged by the session's newest row: a
    // later beat stored meanwhile by another road (the engine itself once the window had gone)
    // keeps none of them from being stored, and one stored already is not stored again.
    void leftoverPulseRowsAreToldStoredOneByOne()
    {
        QVector<PendingMark> marks;
        for (int k = 0; k < 5; ++k)
            marks << pulseMark(k);
        QVERIFY(plant(pendingFile(), leftoverBytes(headerLine(7, identity(), sessionSeven), marks), ::geteuid(), 0600));
        {
            ClassicDatabase db(m_db);
            const PendingMark earlier = pulseMark(1);
            QVERIFY(db.insertPulse(7, int(earlier.row), earlier.hrRaw, int(earlier.row), earlier.pulse));
            const PendingMark later = pulseMark(40);
            QVERIFY(db.insertPulse(7, int(later.row), later.hrRaw, int(later.row), later.pulse));
        }
        QCOMPARE(freshStart(), 5);
        QCOMPARE(pulses(), pulseRows(1, 2) + QLatin1Char(',') + pulseRows(40, 41) + QLatin1Char(',') + pulseRows(0, 1)
                               + QLatin1Char(',') + pulseRows(2, 5));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // The recording's writer stopped at a row (a full disk): the pulse rows stored at it and past
    // it go with the stop, and one that comes after the stop is let go unsaid, as the live engine
    // lets it go; none is told refused.
    void storageStopTakesThePulseRowsPastIt()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        Refusals refusals;
        noteRefusals(writer, refusals);
        QVERIFY(writer.openSession(7));
        for (int k = 0; k < 5; ++k)
            QVERIFY(writer.submit(pulseMark(k)));
        PendingMark stop;
        stop.kind = PendingMark::Kind::StorageStop;
        stop.sessionId = 7;
        stop.row = 1250;
        QVERIFY(writer.submit(stop));
        QVERIFY(writer.submit(pulseMark(5)));
        QVERIFY(writer.drain());
        QCOMPARE(pulses(), pulseRows(0, 3));
        QCOMPARE(sql(QStringLiteral("SELECT chart_row FROM session_storage_stop WHERE session_id=7")),
                 QStringLiteral("1250"));
        QCoreApplication::processEvents();
        QCOMPARE(refusals.reasons, QStringList());
        writer.closeSession(7);
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // A beat handed over after its session's file was settled and removed (the HRV worker late
    // after Stop) is kept in a file made new for it, so that a kill under another program's lock
    // loses it not; one past the storage stop or the chart's end is let go, as designed.
    void lateBeatAfterTheFileWentIsKept_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("storage stop") << QStringLiteral("stop");
        QTest::newRow("chart's end") << QStringLiteral("chart");
    }
    void lateBeatAfterTheFileWentIsKept()
    {
        QFETCH(QString, end);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(childProgram(), {QStringLiteral("late"), m_db, m_sessions, end});
        QVERIFY(child.waitForStarted(-1));
        while (!child.canReadLine())
            QVERIFY2(child.waitForReadyRead(-1), qPrintable(child.readAllStandardError()));
        QCOMPARE(child.readLine(), QByteArray("kept\n"));
        child.kill();
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(pulses(), pulseRows(0, 3));
        QCOMPARE(freshStart(), 1);
        QCOMPARE(pulses(), pulseRows(0, 4));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(pulses(), pulseRows(0, 4));
    }

    // In one run: the late beat's file goes again once it is stored, and a beat after that one
    // is kept the same way; the writer destroyed while one waits leaves it for the next start.
    void lateBeatsOutliveAnExit()
    {
        // Given back only after the writer is gone, so that its beat still waits then.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        const auto release = [&other] {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
            other = nullptr;
        };
        auto guard = qScopeGuard([&] {
            if (other)
                release();
        });
        {
            MarkWriter writer(m_db, m_sessions);
            writer.setRetryPauseMs(-1);
            QVERIFY(writer.openSession(7));
            QVERIFY(writer.submit(pulseMark(0)));
            QVERIFY(writer.drain());
            writer.closeSession(7);
            QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
            QVERIFY(writer.submit(pulseMark(1)));
            QCOMPARE(writer.unkept(), 0);
            QVERIFY(writer.drain());
            QCOMPARE(pulses(), pulseRows(0, 2));
            QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            QVERIFY(writer.submit(pulseMark(2)));
            QCOMPARE(writer.unkept(), 0);
            QVERIFY(!writer.drain());
        }
        QVERIFY(QFileInfo::exists(pendingFile()));
        release();
        QCOMPARE(freshStart(), 1);
        QCOMPARE(pulses(), pulseRows(0, 3));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // Beats handed over from a thread of their own while the writer's thread settles and removes
    // the file the one before was kept in: each is kept by a file, never by memory alone, and
    // stored once.
    void lateBeatRacingTheFilesRemovalIsKept()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        QVERIFY(writer.submit(pulseMark(0)));
        QVERIFY(writer.drain());
        writer.closeSession(7);
        for (int k = 1; k < 200; ++k) {
            bool kept = false;
            std::thread beat([&writer, &kept, k] { kept = writer.submit(pulseMark(k)); });
            beat.join();
            QVERIFY2(kept, qPrintable(QStringLiteral("beat %1: %2").arg(k).arg(qt_error_string(writer.lastError()))));
            QCOMPARE(writer.unkept(), 0);
            QVERIFY(writer.drain());
        }
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(pulses(), pulseRows(0, 200));
    }

    // The program is killed from outside after Stop put off a workflow exam's completion behind
    // marks held up by another program's lock: the next start stores the marks, then takes up the
    // completion (refused here, where the database holds no workflow exam, and told as such).
    void killWhileACompletionWaitsKeepsIt()
    {
        killLockedChild({QStringLiteral("completion")});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rows(), QStringLiteral("|"));
        takeUpRefusedCompletion(6, QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
    }

    // The window closes (the writer is destroyed) while marks wait on another program's lock:
    // no crash, nothing stored twice, and the next start stores them.
    void destroyedWhileMarksWaitKeepsThem()
    {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        {
            MarkWriter writer(m_db, m_sessions);
            QVERIFY(writer.openSession(7));
            QVERIFY(writer.submit(classicMark(false, 100)));
            QVERIFY(writer.submit(classicMark(true, 110)));
            QCOMPARE(writer.waiting(), 2);
            QCOMPARE(writer.unkept(), 0);
            QVERIFY(!writer.drain());
            writer.closeSession(7);
        }
        QVERIFY(QFileInfo::exists(pendingFile()));
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QCOMPARE(freshStart(), 2);
        QCOMPARE(rows(), QStringLiteral("100:5:2|110:1:1"));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // finish() never waits: nothing waiting answers at once; under another program's lock the
    // answer comes on the owner's thread as soon as a try of its own failed (the writer does not
    // wait out the lock for it), and once the lock goes a second finish() answers stored. A later
    // call replaces an earlier one's answer.
    void finishAnswersWithoutWaiting()
    {
        MarkWriter writer(m_db, m_sessions);
        QVERIFY(writer.openSession(7));
        QVERIFY(writer.finish([](bool) { QFAIL("answered though nothing waited"); }));

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(writer.submit(classicMark(false, 100)));
        QVERIFY(writer.submit(classicMark(true, 110)));
        QList<bool> first, second;
        QVERIFY(!writer.finish([&first](bool stored) { first << stored; }));
        QVERIFY(!writer.finish([&second](bool stored) { second << stored; }));
        QTRY_COMPARE_WITH_TIMEOUT(second, QList<bool>{false}, 120000);
        QCOMPARE(writer.waiting(), 2);

        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QList<bool> third;
        // The writer may have stored them already on its own retry.
        const bool nothingWaited = writer.finish([&third](bool stored) { third << stored; });
        QTRY_COMPARE_WITH_TIMEOUT(writer.waiting(), 0, 120000);
        if (!nothingWaited)
            QTRY_COMPARE_WITH_TIMEOUT(third, QList<bool>{true}, 120000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(first, QList<bool>());
        QCOMPARE(second, QList<bool>{false});
        QCOMPARE(rows(), QStringLiteral("100:5:2|110:1:1"));
    }

    // The rows around a lost device and a stopped recording's raw packets wait on another
    // program's lock like the marks: the window closes meanwhile, and the next start stores them
    // once, in order, with the outage's own time of loss and length.
    void outageGapAndRawRowsOutlastALockAndAClose()
    {
        {
            ClassicDatabase db(m_db);
            QVERIFY(db.execute(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS session_device_outage (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id "
                "INTEGER NOT NULL, chart_row INTEGER NOT NULL, duration_ms INTEGER, lost_at TEXT NOT NULL)")));
        }
        // The stopped session's chart: 90 rows of 26 bytes.
        QFile chart(m_sessions + QStringLiteral("7"));
        QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QByteArray rowBytes(26, '\0');
        for (int r = 0; r < 90; ++r) {
            rowBytes[0] = char(r);
            chart.write(rowBytes);
        }
        chart.close();
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        {
            MarkWriter writer(m_db, m_sessions);
            QVERIFY(writer.openSession(7));
            PendingMark lost;
            lost.kind = PendingMark::Kind::DeviceOutage;
            lost.sessionId = 7;
            lost.row = 40;
            lost.lostAt = QStringLiteral("2026-12-17 10:26:50");
            QVERIFY(writer.submit(lost));
            PendingMark end = lost;
            end.kind = PendingMark::Kind::DeviceOutageEnd;
            end.durationMs = 6012;
            QVERIFY(writer.submit(end));
            PendingMark gap;
            gap.kind = PendingMark::Kind::RecordingGap;
            gap.sessionId = 7;
            gap.row = 40;
            gap.framesLost = 360;
            gap.lostMs = 6004;
            gap.cause = 2;
            QVERIFY(writer.submit(gap));
            PendingMark fill;
            fill.kind = PendingMark::Kind::RawFill;
            fill.sessionId = 7;
            QVERIFY(writer.submit(fill));
            QVERIFY(!writer.drain());
            // No question mark among them: the examiner is told of rows apart, each kind with its
            // own count: the outage's loss and length are one outage, the fill its chart's rows.
            const MarkWriter::Waiting parts = writer.waitingParts();
            QCOMPARE(parts.marks, 0);
            QCOMPARE(parts.outages, 1);
            QCOMPARE(parts.gaps, 1);
            QCOMPARE(parts.rawRows, qint64(90));
            QCOMPARE(parts.pulses, 0);
            QCOMPARE(parts.storageStops, 0);
            QCOMPARE(parts.rows, 92);
            QCOMPARE(parts.unkeptRows, 0);
            QVERIFY(parts.exams.isEmpty());
            bool stored = false;
            qint64 rowsStored = 0;
            QVERIFY(!writer.rawFillResult(7, stored, rowsStored));
            writer.closeSession(7);
        }
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM session_device_outage")), QStringLiteral("0"));
        QCOMPARE(freshStart(), 4);
        QCOMPARE(sql(QStringLiteral("SELECT session_id||'|'||chart_row||'|'||duration_ms||'|'||lost_at FROM "
                                    "session_device_outage")),
                 QStringLiteral("7|40|6012|2026-12-17 10:26:50"));
        QCOMPARE(sql(QStringLiteral("SELECT chart_row||'|'||frames_lost||'|'||lost_ms||'|'||cause FROM "
                                    "session_recording_gap WHERE session_id=7")),
                 QStringLiteral("40|360|6004|2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*)||'|'||max(time)||'|'||max(bvp) FROM rawpacket WHERE sessionID=7")),
                 QStringLiteral("90|89|89"));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM session_device_outage")), QStringLiteral("1"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM rawpacket")), QStringLiteral("90"));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // Stop's raw fill of a long chart is killed -9 between two of its slices, or inside one: the
    // next start takes the fill up from the pending file and goes on after the last stored row,
    // so that every record is stored once, in order, with its own values.
    void killDuringRawFillStoresEveryRowOnce_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QString>("left");
        QTest::newRow("between two slices") << false << QStringLiteral("3000|2999");
        QTest::newRow("inside a slice") << true << QStringLiteral("2000|1999");
    }
    void killDuringRawFillStoresEveryRowOnce()
    {
        QFETCH(bool, inside);
        QFETCH(QString, left);
        constexpr int records = 10000;
        QByteArray chart(records * ClassicDatabase::chartRowSize, '\0');
        for (int r = 0; r < records; ++r) {
            auto* row = reinterpret_cast<uchar*>(chart.data()) + r * ClassicDatabase::chartRowSize;
            qToLittleEndian<quint16>(quint16(r), row);
            qToLittleEndian<quint16>(quint16(r * 3 + 1), row + 2);
            row[24] = uchar(r & 1);
        }
        {
            QFile file(m_sessions + QStringLiteral("7"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(chart), chart.size());
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{QStringLiteral("rawfill"), m_db, m_sessions, QStringLiteral("3000")};
        if (inside)
            arguments << QStringLiteral("inside");
        child.start(childProgram(), arguments);
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sql(QStringLiteral("SELECT count(*)||'|'||max(time) FROM rawpacket WHERE sessionID=7")), left);
        QVERIFY(QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 1);
        QCOMPARE(sql(QStringLiteral("SELECT count(*)||'|'||count(DISTINCT time)||'|'||min(time)||'|'||max(time) FROM "
                                    "rawpacket WHERE sessionID=7")),
                 QStringLiteral("10000|10000|0|9999"));
        // In order and each its own record: the rows by id are the chart's records one after another.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM (SELECT time, bvp, gsr, key, row_number() OVER (ORDER BY id) - 1 "
                                    "AS k FROM rawpacket WHERE sessionID=7) WHERE time = k AND bvp = k AND "
                                    "gsr = (k * 3 + 1) % 65536 AND key = k % 2")),
                 QStringLiteral("10000"));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM rawpacket")), QStringLiteral("10000"));
    }

    // A prepared session's row that the database refuses for good (a constraint) is told to the
    // window with its mark and let go; a busy database is never told as a refusal, and a row
    // refused for good holds up nothing behind it.
    void preparedRowRefusedForGoodIsToldBusyIsNot()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        Refusals refusals;
        noteRefusals(writer, refusals);
        const QList<PendingMark>& refused = refusals.marks;
        const QStringList& reasons = refusals.reasons;
        PendingMark ask = classicMark(false, 100);
        ask.kind = PendingMark::Kind::PreparedQuestion;
        PendingMark answer = classicMark(true, 110);
        answer.kind = PendingMark::Kind::PreparedAnswer;

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(writer.submit(ask));
        QVERIFY(!writer.drain());
        QVERIFY(!writer.drain());
        QCOMPARE(writer.waiting(), 1);
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(writer.drain());
        QCoreApplication::processEvents();
        QVERIFY(refused.isEmpty());

        QCOMPARE(sqlite3_exec(other,
                              "CREATE TRIGGER refuse BEFORE INSERT ON sessionanswers BEGIN SELECT RAISE(ABORT, "
                              "'refused'); END",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(other);
        QVERIFY(writer.submit(answer));
        PendingMark next = classicMark(false, 130);
        next.kind = PendingMark::Kind::PreparedQuestion;
        QVERIFY(writer.submit(next));
        QVERIFY(writer.drain());
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(int(refused.first().kind), int(PendingMark::Kind::PreparedAnswer));
        QCOMPARE(refused.first().sample, 110);
        QVERIFY2(reasons.first().contains(QStringLiteral("refused")), qPrintable(reasons.first()));
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|"));
    }

    // A try already under way when drain() is called does not answer it: its cause may be gone
    // by then (here another program's lock, let go just before), and drain() waits for a try of
    // its own, which stores the mark. Before, drain() took the failure of the try under way.
    void drainWaitsForATryOfItsOwn()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        std::mutex gate;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        int failures = 0;
        // The first failed try is held after it failed and before it is counted.
        MarkWriter::setStepHookForTesting([&](MarkWriter::Step step, const PendingMark&) {
            if (step != MarkWriter::Step::Failed)
                return;
            std::unique_lock<std::mutex> lock(gate);
            if (++failures != 1)
                return;
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(writer.submit(classicMark(false, 100)));
        {
            std::unique_lock<std::mutex> lock(gate);
            QVERIFY(changed.wait_for(lock, std::chrono::minutes(2), [&] { return holding; }));
        }
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        // Let go once drain() waits (a late drain() would only see the failure counted already).
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::lock_guard<std::mutex> lock(gate);
            released = true;
            changed.notify_all();
        });
        const bool drained = writer.drain();
        releaser.join();
        MarkWriter::setStepHookForTesting(nullptr);
        QVERIFY(drained);
        QCOMPARE(writer.waiting(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2|"));
    }

    // A database the migrations never reached has no outage table: the outage is refused for good
    // and told, and the marks behind it are stored all the same.
    void outageWithoutItsTableHoldsNothingUp()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        QList<PendingMark> refused;
        writer.setMarkRefusalListener([&](const PendingMark& mark, const QString&) { refused << mark; });
        PendingMark lost;
        lost.kind = PendingMark::Kind::DeviceOutage;
        lost.sessionId = 7;
        lost.row = 0;
        lost.lostAt = QStringLiteral("2026-12-17 10:26:50");
        QVERIFY(writer.submit(lost));
        QVERIFY(writer.submit(classicMark(false, 100)));
        QVERIFY(writer.drain());
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(int(refused.first().kind), int(PendingMark::Kind::DeviceOutage));
        QCOMPARE(rows(), QStringLiteral("100:5:2|"));
    }

    // A table whose counter reached the highest id: its next row would take an id the backup check
    // refuses. No retry frees one, so the row is refused for good with that reason at its first
    // try, never tried again (nor at the next start), and the marks behind it are stored.
    void rowPastTheLastIdIsRefusedNotRetried_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("table");
        QTest::newRow("prepared question") << int(PendingMark::Kind::PreparedQuestion) << "sessionquestions";
        QTest::newRow("prepared answer") << int(PendingMark::Kind::PreparedAnswer) << "sessionanswers";
        QTest::newRow("question") << int(PendingMark::Kind::Question) << "sessionquestions";
        QTest::newRow("answer") << int(PendingMark::Kind::Answer) << "sessionanswers";
        QTest::newRow("device outage") << int(PendingMark::Kind::DeviceOutage) << "session_device_outage";
        QTest::newRow("recording gap") << int(PendingMark::Kind::RecordingGap) << "session_recording_gap";
    }
    void rowPastTheLastIdIsRefusedNotRetried()
    {
        QFETCH(int, kind);
        QFETCH(QString, table);
        {
            ClassicDatabase db(m_db);
            QVERIFY(db.execute(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS session_device_outage (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id "
                "INTEGER NOT NULL, chart_row INTEGER NOT NULL, duration_ms INTEGER, lost_at TEXT NOT NULL)")));
            QVERIFY(db.execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name='%1'").arg(table)));
            QVERIFY(db.execute(
                QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('%1', 2147483646)").arg(table)));
        }
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        Refusals refusals;
        noteRefusals(writer, refusals);
        PendingMark mark = classicMark(kind == int(PendingMark::Kind::Answer)
                                           || kind == int(PendingMark::Kind::PreparedAnswer),
                                       100);
        mark.kind = PendingMark::Kind(kind);
        mark.row = 40;
        mark.lostAt = QStringLiteral("2026-12-17 10:26:50");
        mark.framesLost = 3;
        const bool questionsFull = table == QLatin1String("sessionquestions");
        QVERIFY(writer.submit(mark));
        QVERIFY(writer.submit(classicMark(questionsFull, 110)));
        QVERIFY(writer.drain());
        QCOMPARE(writer.waiting(), 0);
        QTRY_COMPARE(refusals.marks.size(), 1);
        QCOMPARE(int(refusals.marks.first().kind), kind);
        QCOMPARE(refusals.reasons.first(), QStringLiteral("The database has no free id left for this row."));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM %1").arg(table)), QStringLiteral("0"));
        QCOMPARE(sql(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='%1'").arg(table)),
                 QStringLiteral("2147483646"));
        QCOMPARE(rows(), questionsFull ? QStringLiteral("|110:1:1") : QStringLiteral("110:5:2|"));
        writer.closeSession(7);
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(refusals.marks.size(), 1);
    }

    // A mark the file cannot take (the disk refuses even the reserve) is said: it is still
    // stored while the program runs, and the file stays whole around it.
    void markNoFileTakesIsCountedUnkept()
    {
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        PendingMarksFile::setFaultForTesting([](const QByteArray& line) {
            return line.contains("\"sample\":110") ? ENOSPC : 0;
        });
        QVERIFY(writer.submit(classicMark(false, 100)));
        QVERIFY(!writer.submit(classicMark(true, 110)));
        QCOMPARE(writer.lastError(), ENOSPC);
        PendingMarksFile::setFaultForTesting(nullptr);
        QVERIFY(writer.submit(classicMark(false, 130)));
        QVERIFY(writer.drain());
        QCOMPARE(writer.unkept(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1"));
        // The lines around the refused one are whole: a reader finds both kept marks, settled.
        QFile file(pendingFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.endsWith('\n'));
        QList<int> samples;
        int settles = 0;
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            PendingMark mark;
            if (PendingMarksFile::decode(line, mark))
                samples << mark.sample;
            settles += o.contains(QStringLiteral("settled")) && o.value(QStringLiteral("stored")).toBool();
        }
        QCOMPARE(samples, (QList<int>{100, 130}));
        QCOMPARE(settles, 2);
    }

    // The session's file holds blocks of its own from the start, so that a disk that fills
    // later still takes the marks and the storage stop.
    void fileReservesItsBlocks()
    {
        MarkWriter writer(m_db, m_sessions);
        QVERIFY(writer.openSession(7));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(pendingFile()).constData(), &st), 0);
        QVERIFY(qint64(st.st_blocks) * 512 >= PendingMarksFile::reservedBytes);
        QVERIFY(st.st_size < 1024);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        // A second open of the same session never takes over the file.
        MarkWriter second(m_db, m_sessions);
        QVERIFY(!second.openSession(7));
        QCOMPARE(second.lastError(), EEXIST);
    }

    // The sessions folder fills (a small file system of its own) and the database refuses the
    // storage stop too: the marks made afterwards and the storage stop are kept in the file's
    // reserve, also when a thousand pulse rows grew the file past its first reserve before, and a
    // later start, with room again, stores the stop (which takes the pulse rows past it).
    void storageStopKeptOnAFullDisk_data()
    {
        QTest::addColumn<bool>("beats");
        QTest::newRow("marks alone") << false;
        QTest::newRow("after pulse rows") << true;
    }
    void storageStopKeptOnAFullDisk()
    {
        QFETCH(bool, beats);
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("no unshare to make a small file system");
        {
            ClassicDatabase db(m_db);
            QVERIFY(db.execute(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON session_storage_stop BEGIN SELECT "
                                              "RAISE(FAIL, 'database or disk is full'); END")));
        }
        const QString mount = m_dir.filePath(QStringLiteral("small%1").arg(m_counter));
        QVERIFY(QDir().mkpath(mount));
        const QString copy = m_dir.filePath(QStringLiteral("copy%1").arg(m_counter));
        QProcess child;
        QStringList arguments{QStringLiteral("-rm"), childProgram(), QStringLiteral("fulldisk"), m_db, mount, copy};
        if (beats)
            arguments << QStringLiteral("pulses");
        child.start(QStringLiteral("unshare"), arguments);
        QVERIFY(child.waitForFinished(-1));
        if (child.exitCode() == 1 || child.exitCode() == 10)
            QSKIP(qPrintable(QStringLiteral("no small file system here: ") + child.readAllStandardError()));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("kept=61 stored=0"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM session_storage_stop")), QStringLiteral("0"));
        // Room again: the file comes back beside the chart and the next start stores the stop.
        QVERIFY(QFile::copy(copy, pendingFile()));
        QVERIFY(QFile::setPermissions(pendingFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(sql(QStringLiteral("DROP TRIGGER full")), QString());
        QCOMPARE(freshStart(), 1);
        QCOMPARE(sql(QStringLiteral("SELECT session_id||'|'||chart_row FROM session_storage_stop")),
                 QStringLiteral("7|1383"));
        QCOMPARE(pulses(), beats ? pulseRows(0, 4) : QString());
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // Stop's raw fill of a long chart meets a full disk (a 12 MB file system of its own): the
    // rows stored before it stay as the chart's first records, the fill is not given up but waits
    // (the session counts as incomplete), and once there is room the next try goes on after them
    // to the chart's end, each record once.
    void rawFillCutByAFullDiskGoesOnOnceThereIsRoom()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            QSKIP("no unshare to make a small file system");
        const QString mount = m_dir.filePath(QStringLiteral("small%1").arg(m_counter));
        QVERIFY(QDir().mkpath(mount));
        constexpr int records = 216000; // an hour at 60 records a second
        QProcess child;
        child.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), childProgram(), QStringLiteral("rawfull"), m_db,
                                                mount, QString::number(records)});
        QVERIFY(child.waitForFinished(-1));
        if (child.exitCode() == 1 || child.exitCode() == 10)
            QSKIP(qPrintable(QStringLiteral("no small file system here: ") + child.readAllStandardError()));
        const QString error = QString::fromUtf8(child.readAllStandardError());
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        const auto field = [](const QString& line, const QString& name) {
            for (const QString& part : line.split(QLatin1Char(' ')))
                if (part.startsWith(name + QLatin1Char('=')))
                    return part.mid(name.size() + 1).toLongLong();
            return qint64(-1);
        };
        const QString& full = lines[0];
        qInfo("%s", qPrintable(lines.join(QLatin1String(" / "))));
        QVERIFY2(full.startsWith(QStringLiteral("full:")), qPrintable(full + error));
        // Cut: some of the chart's first records, still waiting, and never called whole.
        QVERIFY2(field(full, QStringLiteral("count")) > 0 && field(full, QStringLiteral("count")) < records,
                 qPrintable(full));
        QCOMPARE(field(full, QStringLiteral("prefix")), qint64(1));
        QVERIFY2(field(full, QStringLiteral("waiting")) == 1 && field(full, QStringLiteral("settled")) == 0,
                 qPrintable(full));
        QCOMPARE(field(full, QStringLiteral("state")), qint64(SessionRawRows::State::Incomplete));
        const QString& room = lines[1];
        QVERIFY2(room.startsWith(QStringLiteral("room:")), qPrintable(room + error));
        QCOMPARE(field(room, QStringLiteral("waiting")), qint64(0));
        QCOMPARE(field(room, QStringLiteral("settled")), qint64(1));
        QCOMPARE(field(room, QStringLiteral("stored")), qint64(1));
        QCOMPARE(field(room, QStringLiteral("count")), qint64(records));
        QCOMPARE(field(room, QStringLiteral("prefix")), qint64(1));
        QCOMPARE(field(room, QStringLiteral("state")), qint64(SessionRawRows::State::Whole));
    }

    // A file left in the sessions folder is taken up only when it is the examiner's own (this
    // account's, written by no other, one name) and names this database and one of its sessions
    // with that session's start. Anything else goes into the quarantine, unread or unstored, and
    // is said; nothing of it is stored.
    void leftoverTakenUpOnlyWhenItIsTheExaminersOwn_data()
    {
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("secondName");
        QTest::addColumn<bool>("taken");
        QTest::newRow("own, 0600") << false << 0600 << "own" << false << true;
        QTest::newRow("another account's, 0666") << true << 0666 << "own" << false << false;
        QTest::newRow("another account's, 0600") << true << 0600 << "own" << false << false;
        QTest::newRow("own, anyone may write") << false << 0666 << "own" << false << false;
        QTest::newRow("own, the group may write") << false << 0620 << "own" << false << false;
        QTest::newRow("own, with a second name") << false << 0600 << "own" << true << false;
        QTest::newRow("another data folder's database") << false << 0600 << "other database" << false << false;
        QTest::newRow("an earlier session under the same id") << false << 0600 << "other start" << false << false;
        QTest::newRow("a session the database does not hold") << false << 0600 << "no session" << false << false;
        QTest::newRow("an earlier version's header") << false << 0600 << "earlier" << false << false;
        QTest::newRow("not a pending-marks file") << false << 0600 << "malformed" << false << false;
    }
    void leftoverTakenUpOnlyWhenItIsTheExaminersOwn()
    {
        QFETCH(bool, otherOwner);
        QFETCH(int, mode);
        QFETCH(QString, header);
        QFETCH(bool, secondName);
        QFETCH(bool, taken);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another account needs root");
        const int session = header == QLatin1String("no session") ? 9 : 7;
        QByteArray head;
        if (header == QLatin1String("other database"))
            head = headerLine(session, QStringLiteral("4242"), sessionSeven);
        else if (header == QLatin1String("other start"))
            head = headerLine(session, identity(), sessionSeven - 3600);
        else if (header == QLatin1String("earlier"))
            head = QStringLiteral("{\"pending_marks\":1,\"session\":%1}\n").arg(session).toUtf8();
        else if (header == QLatin1String("malformed"))
            head = "{\"pending_marks\":1,\"sess";
        else
            head = headerLine(session, identity(), sessionSeven);
        const QByteArray bytes =
            leftoverBytes(head, {classicMark(false, 100, session), classicMark(true, 110, session)});
        const QString name = PendingMarksFile::fileName(session);
        const QString path = m_sessions + name;
        QVERIFY(plant(path, bytes, otherOwner ? 65534 : ::geteuid(), mode_t(mode)));
        const QString other = m_sessions + QStringLiteral("../kept-elsewhere");
        if (secondName)
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);

        QStringList notices;
        {
            MarkWriter writer(m_db, m_sessions);
            writer.setRetryPauseMs(-1);
            writer.setNoticeListener([&](const QString& shown, const QString&) { notices << shown; });
            QCOMPARE(writer.adoptLeftovers(), taken ? 2 : 0);
            QVERIFY(writer.drain());
        }
        const QString stored = sql(QStringLiteral("SELECT (SELECT count(*) FROM sessionquestions) || '|' || "
                                                  "(SELECT count(*) FROM sessionanswers)"));
        QCOMPARE(stored, taken ? QStringLiteral("1|1") : QStringLiteral("0|0"));
        if (taken) {
            QCOMPARE(rows(), QStringLiteral("100:5:2|110:1:1"));
            QCOMPARE(notices, QStringList());
            QTRY_VERIFY(!QFileInfo::exists(path));
            return;
        }
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(name), qPrintable(notices.first()));
        QVERIFY(!QFileInfo::exists(path));
        if (secondName) {
            // Only the second name went: the file itself was never in the sessions folder alone.
            QCOMPARE(readAll(other), bytes);
            QCOMPARE(quarantined(), QStringList());
        } else {
            QCOMPARE(quarantined(), QStringList{name});
            QCOMPARE(readAll(m_sessions + QStringLiteral("quarantine/") + name), bytes);
        }
        // Said once: the next start finds nothing left to take up or to say.
        notices.clear();
        {
            MarkWriter writer(m_db, m_sessions);
            writer.setNoticeListener([&](const QString& shown, const QString&) { notices << shown; });
            QCOMPARE(writer.adoptLeftovers(), 0);
        }
        QCOMPARE(notices, QStringList());
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions")), QStringLiteral("0"));
    }

    // A mark past the end of its finished recording is refused and said; the session's other
    // marks are stored and the file goes once every mark is settled.
    void markPastTheChartsEndIsRefused()
    {
        QFile chart(m_sessions + QStringLiteral("7"));
        QVERIFY(chart.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QVERIFY(chart.write(QByteArray(787 * ClassicDatabase::chartRowSize, '\0')) == 787 * ClassicDatabase::chartRowSize);
        chart.close();
        QVERIFY(plant(pendingFile(),
                      leftoverBytes(headerLine(7, identity(), sessionSeven),
                                    {classicMark(false, 100), classicMark(true, 110), classicMark(false, 787),
                                     classicMark(false, 10236), classicMark(true, 10282)}),
                      ::geteuid(), 0600));
        QStringList notices;
        {
            MarkWriter writer(m_db, m_sessions);
            writer.setRetryPauseMs(-1);
            writer.setNoticeListener([&](const QString& shown, const QString&) { notices << shown; });
            QCOMPARE(writer.adoptLeftovers(), 3);
            QVERIFY(writer.drain());
        }
        QCOMPARE(rows(), QStringLiteral("100:5:2,787:5:2|110:1:1"));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(QStringLiteral("10236, 10282")) && notices.first().contains(QStringLiteral("787")),
                 qPrintable(notices.first()));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2,787:5:2|110:1:1"));
    }

    // A leftover under the next session's name (a copied folder, a restored database giving the id
    // again, a torn file) never turns the new session's crash safety off: it goes into the
    // quarantine, the session makes its own file, and a kill -9 then loses none of its marks.
    void leftoverUnderTheSessionsNameIsSetAside_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("not a pending-marks file") << "malformed" << false;
        QTest::newRow("another data folder's database") << "other database" << false;
        QTest::newRow("another account's") << "own" << true;
    }
    void leftoverUnderTheSessionsNameIsSetAside()
    {
        QFETCH(QString, header);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another account needs root");
        const QByteArray bytes = header == QLatin1String("malformed")
                                     ? QByteArray("{\"pending_marks\":1,\"sess")
                                     : leftoverBytes(headerLine(7, header == QLatin1String("own") ? identity()
                                                                                                   : QStringLiteral("4242"),
                                                                sessionSeven),
                                                     {classicMark(false, 900)});
        QVERIFY(plant(pendingFile(), bytes, otherOwner ? 65534 : ::geteuid(), 0600));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(childProgram(), {QStringLiteral("step"), m_db, m_sessions, QStringLiteral("kept")});
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(quarantined(), QStringList{PendingMarksFile::fileName(7)});
        QCOMPARE(readAll(m_sessions + QStringLiteral("quarantine/") + PendingMarksFile::fileName(7)), bytes);
        QCOMPARE(freshStart(), 1);
        QCOMPARE(rows(), QStringLiteral("100:5:2|110:1:1"));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // With no place to set the leftover aside, no file of its own can be made: the session says
    // so (openSession is false), and its marks are still stored while the program runs.
    void noFileOfItsOwnIsSaid()
    {
        QVERIFY(plant(pendingFile(), QByteArray("{\"pending_marks\":1,\"sess"), ::geteuid(), 0600));
        // A quarantine that others can write is never used.
        QVERIFY(QDir().mkpath(m_sessions + QStringLiteral("quarantine")));
        QCOMPARE(::chmod(QFile::encodeName(m_sessions + QStringLiteral("quarantine")).constData(), 0777), 0);
        QStringList notices;
        MarkWriter writer(m_db, m_sessions);
        writer.setRetryPauseMs(-1);
        writer.setNoticeListener([&](const QString& shown, const QString&) { notices << shown; });
        QVERIFY(!writer.openSession(7));
        QCOMPARE(writer.lastError(), EEXIST);
        QCOMPARE(notices.size(), 1);
        QVERIFY(!writer.submit(classicMark(false, 100)));
        QVERIFY(writer.drain());
        QCOMPARE(rows(), QStringLiteral("100:5:2|"));
        QCOMPARE(readAll(pendingFile()), QByteArray("{\"pending_marks\":1,\"sess"));
    }

    // A sync of the file that fails leaves its marks counted as not kept: the Exit box then asks
    // whether to lose them rather than promise them to the next start.
    void failedSyncCountsMarksUnkept()
    {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        std::atomic<int> syncs{0};
        PendingMarksFile::setSyncFaultForTesting([&syncs] {
            ++syncs;
            return EIO;
        });
        MarkWriter writer(m_db, m_sessions);
        // A failed check returns at once: the lock and the fault go before the writer, which
        // would otherwise wait for its marks behind a lock never given back.
        auto release = qScopeGuard([&other] {
            PendingMarksFile::setSyncFaultForTesting(nullptr);
            if (other) {
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(other);
            }
        });
        writer.setRetryPauseMs(-1);
        QVERIFY(writer.openSession(7));
        for (int k = 0; k < 5; ++k)
            QVERIFY(writer.submit(classicMark(k % 2 == 1, 100 + 10 * k)));
        QVERIFY(!writer.drain());
        // Every mark's line went through a sync that failed (several marks may share one).
        QTRY_COMPARE(writer.unkept(), 5);
        QVERIFY(syncs >= 1);
        QCOMPARE(writer.waiting(), 5);
        QCOMPARE(writer.waitingParts().marks, 5);
        QCOMPARE(writer.waitingParts().unkeptMarks, 5);
        QCOMPARE(writer.waitingParts().unkeptRows, 0);
        PendingMarksFile::setSyncFaultForTesting(nullptr);
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        other = nullptr;
        writer.retryNow();
        QTRY_COMPARE(writer.waiting(), 0);
        QCOMPARE(writer.unkept(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2,120:5:2,140:5:2|110:1:1,130:1:1"));
    }

    // A workflow exam's completion waits behind the session's marks, counted apart from them and
    // named; kept across a close like them. The database it reaches holds no such exam: the
    // completion is let go with the service's reason, the file goes, nothing waits.
    void completionWaitsBehindTheMarksAndIsToldApart()
    {
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        PendingMark completion;
        completion.kind = PendingMark::Kind::ExamCompletion;
        completion.sessionId = 7;
        completion.event.exam_id = 12;
        completion.performedBy = QStringLiteral("Rick Reviewer");
        {
            MarkWriter writer(m_db, m_sessions);
            writer.setRetryPauseMs(-1);
            QVERIFY(writer.openSession(7));
            QVERIFY(writer.submit(classicMark(false, 100)));
            PendingMark stop;
            stop.kind = PendingMark::Kind::StorageStop;
            stop.sessionId = 7;
            stop.row = 150;
            QVERIFY(writer.submit(stop));
            QVERIFY(writer.submit(completion));
            QVERIFY(!writer.drain());
            const MarkWriter::Waiting parts = writer.waitingParts();
            QCOMPARE(parts.marks, 1);
            QCOMPARE(parts.rows, 1);
            QCOMPARE(parts.exams, QVector<int>{12});
            QVERIFY(!parts.examsUnkept);
            writer.closeSession(7);
        }
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        takeUpRefusedCompletion(3, QStringLiteral("100:5:2|"));
    }

    // A session of more marks than any capped list holds: a start killed after storing one of
    // its later marks and before settling it; the next start stores every mark exactly once.
    void killAfterStoringMarkPastTheListCapDoublesNothing()
    {
        QVector<PendingMark> marks;
        for (int k = 0; k < 2800; ++k)
            marks << classicMark(false, 1000 + k);
        QVERIFY(plant(pendingFile(), leftoverBytes(headerLine(7, identity(), sessionSeven), marks), ::geteuid(), 0600));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(childProgram(), {QStringLiteral("adopt"), m_db, m_sessions, QString::number(1000 + 2699)});
        QVERIFY2(child.waitForFinished(-1), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM sessionquestions")), QStringLiteral("2700"));
        QCOMPARE(freshStart(), 101);
        QCOMPARE(sql(QStringLiteral("SELECT count(*) || '|' || count(DISTINCT time) || '|' || min(time) || '|' || "
                                    "max(time) FROM sessionquestions WHERE sessionID=7")),
                 QStringLiteral("2800|2800|1000|3799"));
        QTRY_VERIFY(!QFileInfo::exists(pendingFile()));
    }

    // Lines a careless or torn write left: only whole lines of the strict form are marks; a torn
    // last line is cut away, so that the settle after it is a whole line again.
    void fileReadsOnlyWholeStrictLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("taken");
        QTest::newRow("whole") << QByteArray(R"({"seq":2,"kind":"question","session":7,"sample":100,"question":5,"seconds":2,"gap":0,"yes":false})") << true;
        QTest::newRow("fraction") << QByteArray(R"({"seq":2,"kind":"question","session":7,"sample":100.5,"question":5,"seconds":2,"gap":0,"yes":false})") << false;
        QTest::newRow("other session") << QByteArray(R"({"seq":2,"kind":"question","session":8,"sample":100,"question":5,"seconds":2,"gap":0,"yes":false})") << false;
        QTest::newRow("unknown kind") << QByteArray(R"({"seq":2,"kind":"note","session":7,"sample":100,"question":5,"seconds":2,"gap":0,"yes":false})") << false;
        QTest::newRow("field missing") << QByteArray(R"({"seq":2,"kind":"answer","session":7,"sample":100,"question":5,"gap":0,"yes":true})") << false;
        QTest::newRow("sample past 32 bits") << QByteArray(R"({"seq":2,"kind":"question","session":7,"sample":4294967296,"question":5,"seconds":2,"gap":0,"yes":false})") << false;
        QTest::newRow("negative stop row") << QByteArray(R"({"seq":2,"kind":"storage_stop","session":7,"row":-1})") << false;
        QTest::newRow("stop") << QByteArray(R"({"seq":2,"kind":"storage_stop","session":7,"row":1383})") << true;
        QTest::newRow("prepared answer") << QByteArray(R"({"seq":2,"kind":"prepared_answer","session":7,"sample":100,"question":5,"seconds":2,"gap":0,"yes":true})") << true;
        QTest::newRow("outage") << QByteArray(R"({"seq":2,"kind":"device_outage","session":7,"row":600,"lost_at":"2026-12-17 10:26:50"})") << true;
        QTest::newRow("outage time not ours") << QByteArray(R"({"seq":2,"kind":"device_outage","session":7,"row":600,"lost_at":"2026-12-17 10:26:50'; --"})") << false;
        QTest::newRow("outage end") << QByteArray(R"({"seq":2,"kind":"device_outage_end","session":7,"row":600,"lost_at":"2026-12-17 10:26:50","duration_ms":6000})") << true;
        QTest::newRow("outage end without length") << QByteArray(R"({"seq":2,"kind":"device_outage_end","session":7,"row":600,"lost_at":"2026-12-17 10:26:50"})") << false;
        QTest::newRow("gap") << QByteArray(R"({"seq":2,"kind":"recording_gap","session":7,"row":600,"frames_lost":360,"lost_ms":6000,"cause":2})") << true;
        QTest::newRow("gap of unknown cause") << QByteArray(R"({"seq":2,"kind":"recording_gap","session":7,"row":600,"frames_lost":360,"lost_ms":6000,"cause":3})") << false;
        QTest::newRow("raw fill") << QByteArray(R"({"seq":2,"kind":"raw_fill","session":7})") << true;
        QTest::newRow("exam completion") << QByteArray(R"({"seq":2,"kind":"exam_completion","session":7,"exam_id":12,"performed_by":"Rick Reviewer"})") << true;
        QTest::newRow("completion of no exam") << QByteArray(R"({"seq":2,"kind":"exam_completion","session":7,"exam_id":0,"performed_by":"Rick Reviewer"})") << false;
        QTest::newRow("completion without its author") << QByteArray(R"({"seq":2,"kind":"exam_completion","session":7,"exam_id":12})") << false;
        PendingMark beat = pulseMark(3);
        beat.sequence = 2;
        const QByteArray pulse = PendingMarksFile::encode(beat).trimmed();
        QTest::newRow("pulse") << pulse << true;
        QTest::newRow("pulse at another row than its beat")
            << QByteArray(pulse).replace("\"row\":1300", "\"row\":1301") << false;
        const QByteArray record = QJsonDocument::fromJson(pulse).object().value(QStringLiteral("record")).toString().toLatin1();
        QTest::newRow("pulse record cut short")
            << QByteArray(pulse).replace(record, QByteArray::fromBase64(record).chopped(2).toBase64()) << false;
        QTest::newRow("pulse record not base64") << QByteArray(pulse).replace(record, record.left(8) + "*" + record.mid(9))
                                                 << false;
    }

    // A pulse row's record comes back from its line bit for bit, whatever its floats hold (not a
    // number for a first beat's deviations, infinities, negative zero, the smallest subnormal)
    // and its words at their ends.
    void pulseRecordComesBackExact()
    {
        PendingMark beat = pulseMark(2);
        beat.sequence = 9;
        beat.hrRaw = -1;
        HrvRecord& r = beat.pulse;
        r.t1 = 0xffff;
        r.p1_d = 1;
        r.p1_p = 0x8000;
        r.spo2 = 97;
        r.epochTime = 0xfffe;
        r.fake = 1;
        r.stats.sdnnEpoch = std::numeric_limits<float>::quiet_NaN();
        r.stats.rmssdTotal = -std::numeric_limits<float>::infinity();
        r.stats.vlfPeakEpoch = -0.0f;
        r.stats.hfPowerNuTotal = std::numeric_limits<float>::denorm_min();
        r.stats.nn50Epoch = std::numeric_limits<std::int32_t>::min();
        r.stats.nn50Total = std::numeric_limits<std::int32_t>::max();
        PendingMark again;
        QVERIFY(PendingMarksFile::decode(PendingMarksFile::encode(beat), again));
        QCOMPARE(int(again.kind), int(PendingMark::Kind::Pulse));
        QCOMPARE(again.sequence, qint64(9));
        QCOMPARE(again.sessionId, 7);
        QCOMPARE(again.row, qint64(1200));
        QCOMPARE(again.hrRaw, -1);
        const HrvRecord& a = again.pulse;
        QCOMPARE(a.time, 1200);
        for (auto [x, y] : {std::pair{r.t1, a.t1}, {r.t2, a.t2}, {r.t3, a.t3}, {r.t4, a.t4}, {r.s, a.s}, {r.p1, a.p1},
                            {r.v, a.v}, {r.p2, a.p2}, {r.hr, a.hr}, {r.p1_d, a.p1_d}, {r.p1_p, a.p1_p},
                            {r.spo2, a.spo2}, {r.epochTime, a.epochTime}, {r.fake, a.fake}})
            QCOMPARE(y, x);
        QCOMPARE(a.stats.nn50Epoch, r.stats.nn50Epoch);
        QCOMPARE(a.stats.nn50Total, r.stats.nn50Total);
        const auto bits = [](float value) {
            quint32 b = 0;
            std::memcpy(&b, &value, sizeof b);
            return b;
        };
        for (auto field : PulseStatistics::timeDomainFields)
            QCOMPARE(bits(a.stats.*field), bits(r.stats.*field));
        for (auto field : PulseStatistics::frequencyDomainFields)
            QCOMPARE(bits(a.stats.*field), bits(r.stats.*field));
    }
    void fileReadsOnlyWholeStrictLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, taken);
        QFile file(pendingFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write(headerLine(7, QStringLiteral("12345"), sessionSeven));
        file.write(line + '\n');
        file.write(R"({"seq":3,"kind":"answer","session":7,"sample":110,"question":5,"seconds":1,"gap":0,"yes":tr)");
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        PendingMarksFile leftover;
        QVector<PendingMark> marks;
        QVector<int> settled;
        QCOMPARE(leftover.openLeftover(pendingFile(), marks, settled), PendingMarksFile::Leftover::Opened);
        QCOMPARE(marks.size(), taken ? 1 : 0);
        if (taken)
            QVERIFY(leftover.settle(2, true));
        leftover.remove();
        QVERIFY(!QFileInfo::exists(pendingFile()));
    }
};

QTEST_GUILESS_MAIN(tst_MarkWriter)
#include "tst_MarkWriter.moc"
