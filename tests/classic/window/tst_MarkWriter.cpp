#include "classic/window/MarkWriter.h"

#include "app/ClassicDatabase.h"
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
#include <QtTest>

#include <sys/stat.h>

namespace {

QString childProgram()
{
    return QStringLiteral(KESTRILON_BINARY_DIR "/tests/classic/mark_path_child");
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
    QString pendingFile() const { return m_sessions + PendingMarksFile::fileName(7); }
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
    }
    void cleanup()
    {
        MarkWriter::setStepHookForTesting(nullptr);
        PendingMarksFile::setFaultForTesting(nullptr);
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
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(m_db).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.setReadChannel(QProcess::StandardOutput);
        child.start(childProgram(), {QStringLiteral("locked"), m_db, m_sessions});
        QVERIFY(child.waitForStarted(-1));
        while (!child.canReadLine())
            QVERIFY2(child.waitForReadyRead(-1), qPrintable(child.readAllStandardError()));
        QCOMPARE(child.readLine(), QByteArray("kept\n"));
        child.kill();
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QCOMPARE(rows(), QStringLiteral("|"));
        QCOMPARE(freshStart(), 4);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
        QCOMPARE(freshStart(), 0);
        QCOMPARE(rows(), QStringLiteral("100:5:2,130:5:2|110:1:1,140:1:1"));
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
    // reserve, and a later start, with room again, stores the stop.
    void storageStopKeptOnAFullDisk()
    {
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
        child.start(QStringLiteral("unshare"),
                    {QStringLiteral("-rm"), childProgram(), QStringLiteral("fulldisk"), m_db, mount, copy});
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
    }
    void fileReadsOnlyWholeStrictLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, taken);
        QFile file(pendingFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write(R"({"pending_marks":1,"session":7})" "\n");
        file.write(line + '\n');
        file.write(R"({"seq":3,"kind":"answer","session":7,"sample":110,"question":5,"seconds":1,"gap":0,"yes":tr)");
        file.close();
        PendingMarksFile leftover;
        QVector<PendingMark> marks;
        QVector<int> settled;
        QVERIFY(leftover.openLeftover(pendingFile(), marks, settled));
        QCOMPARE(marks.size(), taken ? 1 : 0);
        if (taken)
            QVERIFY(leftover.settle(2, true));
        leftover.remove();
        QVERIFY(!QFileInfo::exists(pendingFile()));
    }
};

QTEST_GUILESS_MAIN(tst_MarkWriter)
#include "tst_MarkWriter.moc"
