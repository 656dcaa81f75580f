#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// A benchmark run as a user runs it, from a shell whose environment names their folders or none:
// it seals and writes in a private folder of its own, leaves nothing of it behind, and never
// reaches the user's data or key folder.
class tst_BenchFolders : public QObject
{
    Q_OBJECT

private slots:
    void benchKeepsOffTheUsersFolders_data()
    {
        QTest::addColumn<bool>("namedInEnvironment");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("code");
        QTest::newRow("default folders") << false << "work" << 0;
        QTest::newRow("folders named by the environment") << true << "work" << 0;
        // Its own folder cannot be made there: it stops, and nothing falls back on the user's.
        QTest::newRow("a folder that does not exist") << false << "missing" << 2;
    }

    void benchKeepsOffTheUsersFolders()
    {
        QFETCH(bool, namedInEnvironment);
        QFETCH(QString, folder);
        QFETCH(int, code);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString home = root.filePath(QStringLiteral("home"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        const QString work = root.filePath(QStringLiteral("work"));
        const QString userData = root.filePath(QStringLiteral("user-data"));
        const QString userKeys = root.filePath(QStringLiteral("user-keys"));
        for (const QString &folder : {home, temporary, work})
            QVERIFY(QDir().mkpath(folder));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        environment.remove(QStringLiteral("KESTRILON_DATA_DIR"));
        environment.remove(QStringLiteral("KESTRILON_KEY_DIR"));
        if (namedInEnvironment) {
            environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), userData);
            environment.insert(QStringLiteral("KESTRILON_KEY_DIR"), userKeys);
        }

        // The camera close benchmark seals its side files with the user key; a 1 MiB video keeps
        // the run short, the folders it touches are the same.
        QProcess bench;
        bench.setProcessEnvironment(environment);
        bench.setWorkingDirectory(work);
        bench.start(QStringLiteral(KESTRILON_BINARY_DIR "/bench/bench_camera_close"),
                    {root.filePath(folder), QStringLiteral("--rounds"), QStringLiteral("1"),
                     QStringLiteral("--video-mib"), QStringLiteral("1")});
        QVERIFY(bench.waitForFinished(-1));
        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QVERIFY2(bench.exitCode() == code, bench.readAllStandardError().constData());

        QVERIFY2(!QFileInfo::exists(home + QStringLiteral("/.local/share/Kestrilon")),
                 "the benchmark wrote into the user's default data folder");
        QVERIFY(!QFileInfo::exists(userData));
        QVERIFY(!QFileInfo::exists(userKeys));
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A folder given on the command line is where the benchmark works, not a place it fills: what
    // it made there is gone when it ends.
    void benchLeavesNothingInTheFolderItWasGiven_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("packets");
        // The smallest files they take: the folder rules do not grow with the file.
        QTest::newRow("recorded audit") << "bench_recorded_audit" << "1000";
        QTest::newRow("recorded report") << "bench_recorded_report" << "32000";
    }

    void benchLeavesNothingInTheFolderItWasGiven()
    {
        QFETCH(QString, program);
        QFETCH(QString, packets);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString given = root.filePath(QStringLiteral("given"));
        const QString temporary = root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(given));
        QVERIFY(QDir().mkpath(temporary));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        // Qt makes its own runtime folder under TMPDIR when none is named; that one is not the bench's.
        const QString runtime = root.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        QProcess bench;
        bench.setProcessEnvironment(environment);
        bench.start(QStringLiteral(KESTRILON_BINARY_DIR "/bench/") + program, {given, packets});
        QVERIFY(bench.waitForFinished(-1));
        QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
        QVERIFY2(bench.exitCode() == 0, bench.readAllStandardError().constData());
        QCOMPARE(QDir(given).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_MAIN(tst_BenchFolders)
#include "tst_BenchFolders.moc"
