/*
 * Checks the process listing at two levels: parseProcStat on literal stat lines, and
 * runningProcesses on a directory of processes. The listing is first taken from the live system,
 * where this test and a child it starts must appear with the right parents, then from a small tree
 * built in a temporary directory. The live run shows that pids, names and executables agree with
 * what the kernel says. The made tree shows which entries are passed over.
 */
#include "platform/ChildProcess.h"
#include "platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class tst_RunningProcesses : public QObject
{
    Q_OBJECT
private slots:
    void parsesStatLines_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("parent");
        QTest::addColumn<qint64>("group");
        QTest::newRow("plain") << QByteArray("812 (python3) S 800 812 800 0 -1 4194560 1 0")
                               << true << qint64(812) << "python3" << qint64(800) << qint64(812);
        // The name is what stands between the first "(" and the last ")". Here that gives "a) (b
        // c", and the state, parent and group are counted from after the last ")". Splitting the
        // line at blanks would take "(b" for the state.
        QTest::newRow("blanks and parentheses in the name")
            << QByteArray("9 (a) (b c) R 1 9 9 0") << true << qint64(9) << "a) (b c" << qint64(1) << qint64(9);
        QTest::newRow("empty name") << QByteArray("7 () S 1 7") << true << qint64(7) << "" << qint64(1) << qint64(7);
        QTest::newRow("no name") << QByteArray("7 S 1 7") << false << qint64(0) << "" << qint64(0) << qint64(0);
        QTest::newRow("fields missing") << QByteArray("7 (x) S 1") << false << qint64(0) << "" << qint64(0) << qint64(0);
        QTest::newRow("pid not a number") << QByteArray("x7 (x) S 1 7") << false << qint64(0) << "" << qint64(0) << qint64(0);
        // A parent of 0 or more is needed: -1 refuses the whole line, though it reads well as a
        // number.
        QTest::newRow("negative parent") << QByteArray("7 (x) S -1 7") << false << qint64(0) << "" << qint64(0) << qint64(0);
    }

    void parsesStatLines()
    {
        QFETCH(QByteArray, stat);
        QFETCH(bool, ok);
        RunningProcess entry;
        QCOMPARE(parseProcStat(stat, &entry), ok);
        // For a refused line only the return value counts; the zeros and empty names in those rows
        // merely fill the columns.
        if (!ok)
            return;
        QFETCH(qint64, pid);
        QFETCH(QString, name);
        QFETCH(qint64, parent);
        QFETCH(qint64, group);
        QCOMPARE(entry.pid, pid);
        QCOMPARE(entry.name, name);
        QCOMPARE(entry.parentPid, parent);
        QCOMPARE(entry.processGroup, group);
    }

    void listsThisProcessAndItsChild()
    {
        ChildProcess child;
        child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(child.waitForStarted(-1));
        bool self = false;
        bool sleeper = false;
        for (const RunningProcess& p : runningProcesses()) {
            if (p.pid == ::getpid()) {
                self = true;
                QCOMPARE(p.parentPid, qint64(::getppid()));
                QCOMPARE(p.executable, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
                // Linux keeps at most 15 bytes of a process name, so "tst_RunningProcesses" is
                // listed as "tst_RunningProc". Hence a prefix is compared and not the whole file
                // name.
                QVERIFY(QFileInfo(p.executable).fileName().startsWith(p.name));
            }
            if (p.pid == child.processId()) {
                sleeper = true;
                QCOMPARE(p.parentPid, qint64(::getpid()));
                QCOMPARE(p.name, QStringLiteral("sleep"));
            }
        }
        QVERIFY(self);
        QVERIFY(sleeper);
        QVERIFY(child.killGroupAndWait(5000));
        // The system may give a finished process's pid to a new one, so pid and name must both
        // match before the child counts as still listed.
        for (const RunningProcess& p : runningProcesses())
            QVERIFY(p.pid != child.processId() || p.name != QStringLiteral("sleep"));
    }

    void skipsWhatIsNoProcess()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QDir dir(root.path());
        const auto put = [&](const QString& sub, const QByteArray& stat) {
            QVERIFY(dir.mkpath(sub));
            QFile f(dir.filePath(sub + "/stat"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(stat);
        };
        put("12", "12 (harrowfield) S 1 12 12 0");
        put("13", "broken");
        // The stat line is well formed and its pid differs from 12, so an entry 14 in the list
        // would show that a directory whose name is no number had been read.
        put("self", "14 (x) S 1 14");
        // A numbered directory without a stat file, which is also what a reader meets when a
        // process ends between the listing and the read.
        QVERIFY(dir.mkpath("15"));
        const QVector<RunningProcess> list = runningProcesses(root.path());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().pid, qint64(12));
        QCOMPARE(list.first().name, QStringLiteral("harrowfield"));
        // No exe link was made under 12: the process is still listed, with an empty executable.
        QCOMPARE(list.first().executable, QString());
    }
};

QTEST_GUILESS_MAIN(tst_RunningProcesses)
#include "tst_RunningProcesses.moc"
