// The built kestrilon-next-lab as a user runs it: exit codes, standard output and error, the
// demonstration database checked with sqlite3, sha256sum and python3, the sealing key's folder,
// a repeated run, and two runs racing for the same new database.

#include "LauncherTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "launcher/SyntheticDemo.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The path comes from the build, so the tests run the binary of the same build tree and not an
// installed one.
const QString program = QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-next-lab");
// The row "list with smoke test" compares this with the whole output, so an extra line or a
// missing final newline fails it.
const QString languageListLabProgram = QStringLiteral("en | English\nhe | Hebrew\nar | Arabic\nru | Russian\nfr | French\nes | Spanish\n");

// The negative codes cannot be mistaken for the program's own: -100 stays when the process did not
// start or finish, and -99 stands for a crash.
struct Run
{
    int code = -100;
    QString out;
    QString err;
};

// Begins with the system's environment, so PATH and library settings still apply, and then moves
// home, data and key folders below `root`. A run thus leaves the user's own folders alone, and two
// runs with the same root share one key.
QProcessEnvironment environmentIn(const QString &root, bool keyFolder = true)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
    environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), root + QStringLiteral("/data"));
    // Without the key folder the variable is removed and not merely left unset, since the
    // environment of the test run may already define it.
    if (keyFolder)
        environment.insert(QStringLiteral("KESTRILON_KEY_DIR"), root + QStringLiteral("/keys"));
    else
        environment.remove(QStringLiteral("KESTRILON_KEY_DIR"));
    return environment;
}

// Returns as soon as the process is launched, so two calls in a row give two runs that overlap.
// The environment has to be set first, because it takes effect at the start.
void start(QProcess &process, const QStringList &arguments, const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
}

Run finish(QProcess &process)
{
    Run run;
    // No time limit is set, so a slow run is not cut short. A false result, as when the program
    // could not be started, leaves the code at -100.
    if (!process.waitForFinished(-1)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // After a crash the exit code has no meaning, so the kind of end is looked at first.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -99;
    // QProcess keeps both streams until they are read, so reading after the end gives the complete
    // output.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run runProgram(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    start(process, arguments, environment);
    return finish(process);
}

}

// Tests that create databases use a temporary folder of their own, so their files and keys do not
// meet. The shared m_root serves the help run.
class tst_LabProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitCodesAndOutput_data();
    void exitCodesAndOutput();
    void smokeTestReportsOnStandardError_data();
    void smokeTestReportsOnStandardError();
    void helpShowsTheFiveOptions();
    void printingOptionsNeedNoDisplay_data();
    void printingOptionsNeedNoDisplay();
    void demoRunAndRepeatedRun();
    void sealingKeyFollowsTheDataFolderAlone();
    void twoRunsRaceForOneDatabase();

private:
    QTemporaryDir m_root;
};

void tst_LabProgram::initTestCase()
{
    // Stops everything at once if the program was not built. Otherwise each run would fail with
    // -100 and hide the reason.
    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(m_root.isValid());
}

void tst_LabProgram::exitCodesAndOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("errContains");
    // The list is printed with 0 although --smoke-test without a database would give 2. The next
    // row does the same against an unsupported language, which alone gives 4.
    QTest::newRow("list with smoke test") << QStringList{"--list-interface-languages", "--smoke-test"} << 0
                                          << languageListLabProgram << QString();
    QTest::newRow("list with bad language")
        << QStringList{"--ui-language", "xx", "--list-interface-languages"} << 0 << languageListLabProgram << QString();
    // An empty last column leaves standard error unchecked, because every text contains the empty
    // string. The standard output, in contrast, must match exactly.
    QTest::newRow("unsupported language") << QStringList{"--ui-language", "xx"} << 4 << QString() << QString();
    QTest::newRow("smoke test alone") << QStringList{"--smoke-test"} << 2 << QString()
                                      << "kestrilon-next-lab: --smoke-test needs --database PATH";
    QTest::newRow("smoke test in a language, alone")
        << QStringList{"--ui-language", "he", "--smoke-test"} << 2 << QString()
        << "kestrilon-next-lab: --smoke-test needs --database PATH";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << QString() << "Unknown option 'bogus'.";
    // The database option has no one-letter form: "-d" is rejected as unknown, not read as
    // --database.
    QTest::newRow("short name unknown") << QStringList{"-d", "x"} << 1 << QString() << "Unknown option 'd'.";
    QTest::newRow("missing value") << QStringList{"--database"} << 1 << QString()
                                   << "Missing value after '--database'.";
    QTest::newRow("smoke on a new database")
        << QStringList{"--smoke-test", "--database", "@/new.ksnext"} << 0 << QString() << QString();
}

void tst_LabProgram::exitCodesAndOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, errContains);
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    // The placeholder "@" becomes the work folder made for this row, so "@/new.ksnext" names a
    // file that does not exist yet.
    arguments.replaceInStrings(QStringLiteral("@"), work);
    const Run run = runProgram(arguments, environmentIn(root.path()));
    QCOMPARE(run.code, code);
    QCOMPARE(run.out, out);
    QVERIFY2(run.err.contains(errContains), qPrintable(run.err));
}

void tst_LabProgram::smokeTestReportsOnStandardError_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("errContains");
    // The first column tells the test what to prepare: "text" writes a file that is no database,
    // "lock" holds the lock of an empty one, and an empty value prepares nothing, so the folder
    // "missing" does not exist.
    QTest::newRow("not a database") << "text" << "@/notes.ksnext" << "Not a KestrilonNext database.";
    QTest::newRow("folder missing") << "" << "@/missing/new.ksnext"
                                    << "Cannot create the database's lock file; check that its folder exists";
    QTest::newRow("owned by another") << "lock" << "@/held.ksnext"
                                      << "Database is already owned by another workspace";
}

// Nobody answers a smoke test: a database it cannot open ends it with 2 and the reason on
// standard error, never with a box waiting for a click.
void tst_LabProgram::smokeTestReportsOnStandardError()
{
    QFETCH(QString, setup);
    QFETCH(QString, database);
    QFETCH(QString, errContains);
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    database.replace(QStringLiteral("@"), work);
    QByteArray before;
    // Declared outside the branch so that the lock is held during the whole run. A QLockFile local
    // to the branch would release it before the program starts.
    std::unique_ptr<QLockFile> held;
    if (setup == QLatin1String("text")) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 47 bytes repeated 40 times make 1880, more than the 100 bytes of an SQLite file header.
        // The file is therefore refused for what it contains and not for being too short.
        before = QByteArray("These are an examiner's notes, not a database.\n").repeated(40);
        file.write(before);
    } else if (setup == QLatin1String("lock")) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The name has to be the database's path with ".next-lock" appended, because that is the
        // file the program tries to lock. This process stays alive during the run, so the lock has
        // a living owner.
        held = std::make_unique<QLockFile>(database + QStringLiteral(".next-lock"));
        QVERIFY(held->tryLock(0));
    }
    const Run run = runProgram({QStringLiteral("--smoke-test"), QStringLiteral("--database"), database},
                               environmentIn(root.path()));
    QCOMPARE(run.code, 2);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.contains(errContains), qPrintable(run.err));
    // The refused file must still hold the same bytes, so opening it did not turn it into a
    // database.
    if (setup == QLatin1String("text")) {
        QFile file(database);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    } else if (setup.isEmpty()) {
        // Checks the folder, not just the file: the program must not create a missing folder on
        // its own.
        QVERIFY(!QFileInfo::exists(QFileInfo(database).path()));
    }
}

void tst_LabProgram::helpShowsTheFiveOptions()
{
    const Run run = runProgram({QStringLiteral("--help")}, environmentIn(m_root.path()));
    QCOMPARE(run.code, 0);
    // The parser wraps long descriptions; the words and their order are what counts.
    const QString help = run.out.simplified();
    // Each text is looked for on its own, so the order of the options and any further lines in the
    // help do not matter, while a changed description fails with the text that was not found.
    for (const QString &line :
         {QStringLiteral("--list-interface-languages"),
          QStringLiteral("List the six owner-selected UI language targets; not translation readiness"),
          QStringLiteral("--database <path>"), QStringLiteral("Explicit development database path"),
          QStringLiteral("--ui-language <code>"),
          QStringLiteral("Interface language: en/he/ar/ru/fr/es; does not change stored data or report language"),
          QStringLiteral("--create-synthetic-demo"),
          QStringLiteral("Create explicitly synthetic demo in a NEW database only"),
          QStringLiteral("--smoke-test"), QStringLiteral("Open development UI and exit after a short smoke test"),
          QStringLiteral("-h, --help")})
        QVERIFY2(help.contains(line), qPrintable(line));
}

void tst_LabProgram::printingOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outContains");
    QTest::addColumn<QString>("errContains");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--create-synthetic-demo" << QString();
    QTest::newRow("short help") << QStringList{"-h"} << 0 << "--create-synthetic-demo" << QString();
    QTest::newRow("help of everything") << QStringList{"--help-all"} << 0 << "--create-synthetic-demo" << QString();
    // Help wins although the smoke test has its database and could run, so "x.ksnext" must not
    // appear either.
    QTest::newRow("help beside a smoke test") << QStringList{"--smoke-test", "--database", "@/x.ksnext", "--help"} << 0
                                              << "--smoke-test" << QString();
    QTest::newRow("language list") << QStringList{"--list-interface-languages"} << 0 << languageListLabProgram
                                   << QString();
    QTest::newRow("language list beside a database")
        << QStringList{"--database", "@/x.ksnext", "--list-interface-languages"} << 0 << languageListLabProgram
        << QString();
    // This row and the two after it fail for different reasons and keep the codes they have with a
    // display: 4 for the language, 2 for the missing database, 1 for an unknown option.
    QTest::newRow("unknown language") << QStringList{"--ui-language", "xx", "--database", "@/x.ksnext"} << 4
                                      << QString() << QString();
    QTest::newRow("smoke test without a database") << QStringList{"--smoke-test"} << 2 << QString()
                                                   << "--smoke-test needs --database PATH";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 1 << QString() << "Unknown option 'bogus'.";
}

// Without any display the options that only print still answer: the GUI application would abort.
void tst_LabProgram::printingOptionsNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, outContains);
    QFETCH(QString, errContains);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    arguments.replaceInStrings(QStringLiteral("@"), root.path());
    QProcessEnvironment environment = environmentIn(root.path());
    // Also takes back the offscreen setting that environmentIn made. With it in place the GUI
    // application could start without a display and the test would prove nothing.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    const Run run = runProgram(arguments, environment);
    // QVERIFY2 is used instead of QCOMPARE so that a wrong exit code is shown together with what
    // the program wrote to standard error.
    QVERIFY2(run.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(run.code).arg(run.err)));
    QVERIFY2(run.out.contains(outContains), qPrintable(run.out));
    QVERIFY2(run.err.contains(errContains), qPrintable(run.err));
    // Qt's complaint about a display it cannot connect to contains this word, so its absence shows
    // that no connection was tried.
    QVERIFY2(!run.err.contains(QStringLiteral("display")), qPrintable(run.err));
    // Nothing was opened or made.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("x.ksnext"))));
}

void tst_LabProgram::demoRunAndRepeatedRun()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("D"));
    QVERIFY(QDir().mkpath(folder));
    const QString database = folder + QStringLiteral("/demo.ksnext");
    // Spelled out here and not taken from syntheticRecordingPath, so a change of the suffix in
    // that function fails this test.
    const QString recording = database + QStringLiteral(".synthetic-recording.json");
    // The same arguments serve both runs. Only the files left by the first make the second one
    // fail.
    const QStringList arguments{"--database", database, "--create-synthetic-demo", "--smoke-test"};

    const Run first = runProgram(arguments, environmentIn(root.path()));
    QCOMPARE(first.code, 0);
    QCOMPARE(first.out, QString());

    using LauncherTest::sqlite;
    // Each pair is a table and its expected number of rows. The table's name is also the failure
    // message, so it tells which count was wrong.
    for (const auto &[table, count] : std::initializer_list<std::pair<const char *, const char *>>{
             {"persons", "3"}, {"cases", "1"}, {"sources", "4"}, {"assertions", "6"}, {"case_plans", "1"},
             {"participant_contexts", "3"}, {"exams", "3"}, {"plan_runs", "3"}, {"analyses", "1"}})
        QVERIFY2(sqlite(database, QStringLiteral("SELECT count(*) FROM %1").arg(table)) == QLatin1String(count), table);
    // The analysis stores the digest of the recording it was made from. Comparing it with the
    // digest of the file on disk ties the two files together, down to the last byte.
    QCOMPARE(sqlite(database, QStringLiteral("SELECT source_digest FROM analyses")), LauncherTest::sha256sum(recording));

    QProcess python;
    // A JSON reader other than Qt's checks the recording. The script and the path go as separate
    // arguments without a shell, so neither needs quoting.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys\n"
                                 "c=json.load(open(sys.argv[1]))['channels']\n"
                                 "n={x['name']:x['samples'] for x in c}\n"
                                 "print(len(c),len(n['BVP']),len(n['RESP2']),n['GSR'][110]['v'],"
                                 "repr(n['RESP2'][0]['v']))"),
                  recording});
    QVERIFY(python.waitForFinished(-1));
    // The line reads: 5 channels, 260 samples each in BVP and RESP2, then two single values. The
    // "13" without a decimal point means that the file holds a whole number there. repr prints
    // enough digits to tell apart any two floating-point values, so the last one is compared
    // exactly.
    QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).trimmed(),
             QStringLiteral("5 260 260 13 30.993346653975305"));

    // The records are sealed with the key of KESTRILON_KEY_DIR, which this process shares.
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("keys/user-seal.key"))));
    {
        // Both variables must be set before the store is opened, so that this process finds the
        // same key as the program did. They are removed again because their folders vanish with
        // `root` at the end of the test.
        qputenv("KESTRILON_DATA_DIR", QFile::encodeName(root.filePath(QStringLiteral("data"))));
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(root.filePath(QStringLiteral("keys"))));
        KestrilonNext::Store store;
        store.open(database, false);
        QCOMPARE(store.listRecords(QStringLiteral("persons")).size(), 3);
        qunsetenv("KESTRILON_DATA_DIR");
        qunsetenv("KESTRILON_KEY_DIR");
    }

    // Taken only after the inner block has closed the store, so that the comparison with the state
    // after the second run covers the second run alone.
    const QString databaseDigest = LauncherTest::sha256sum(database);
    const QString recordingDigest = LauncherTest::sha256sum(recording);
    // Two failed digests would both be empty and compare equal, which would let the checks after
    // the second run succeed without having compared anything.
    QVERIFY(!databaseDigest.isEmpty() && !recordingDigest.isEmpty());
    const Run second = runProgram(arguments, environmentIn(root.path()));
    // The repeated run is refused with 3, the code for a taken name, although the files come from
    // the very same command.
    QCOMPARE(second.code, 3);
    QCOMPARE(second.out, QString());
    QVERIFY2(second.err.contains(QStringLiteral(
                 "Synthetic demo requires a new database and new recording path; never overwrite existing data")),
             qPrintable(second.err));
    QCOMPARE(LauncherTest::sha256sum(database), databaseDigest);
    QCOMPARE(LauncherTest::sha256sum(recording), recordingDigest);
}

void tst_LabProgram::sealingKeyFollowsTheDataFolderAlone()
{
    QTemporaryDir root;
    const QString database = root.filePath(QStringLiteral("demo.ksnext"));
    // Passing false leaves KESTRILON_KEY_DIR out, so the place of the key follows from
    // KESTRILON_DATA_DIR: with "data" below the root, the key is expected in "data/keys".
    const Run run = runProgram({"--database", database, "--create-synthetic-demo", "--smoke-test"},
                               environmentIn(root.path(), false));
    QCOMPARE(run.code, 0);
    // No application name of the launcher's own: the key sits where the main program keeps it.
    QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("data/keys/user-seal.key"))));
    // A folder named after the program in the user's data directory would mean that the key or
    // other data followed the application's name.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("home/.local/share/kestrilon-next-lab"))));
    // This is where the key would have gone if the variable had still been set.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("keys"))));
}

void tst_LabProgram::twoRunsRaceForOneDatabase()
{
    QTemporaryDir root;
    const QString database = root.filePath(QStringLiteral("race.ksnext"));
    const QStringList arguments{"--database", database, "--create-synthetic-demo", "--smoke-test"};
    // Make the key first, so that neither run races to create it.
    QCOMPARE(runProgram({"--smoke-test", "--database", root.filePath(QStringLiteral("warm.ksnext"))},
                        environmentIn(root.path()))
                 .code,
             0);
    QProcess one;
    QProcess two;
    // Both runs are started before either is waited for, so they overlap. They share the root and
    // with it the key made by the run above, which used a different database name.
    start(one, arguments, environmentIn(root.path()));
    start(two, arguments, environmentIn(root.path()));
    const Run a = finish(one);
    const Run b = finish(two);
    QList<int> codes{a.code, b.code};
    // Either run may win, so the codes are sorted before they are compared: 0 and 3 or 3 and 0
    // both become 0, 3. Two zeros would mean that both believed they had created the database.
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, QList<int>({0, 3}));
    // The loser wrote nothing into the winner's database.
    QCOMPARE(LauncherTest::sqlite(database, "SELECT (SELECT count(*) FROM persons),(SELECT count(*) FROM analyses)"),
             QStringLiteral("3|1"));
    // The recording on disk must be the one the winner analysed. A loser that had replaced the
    // recording with different bytes before giving up would break this match.
    QCOMPARE(LauncherTest::sqlite(database, "SELECT source_digest FROM analyses"),
             LauncherTest::sha256sum(KestrilonNext::syntheticRecordingPath(database)));
}

// Generates main, which runs the private slots as tests. The .moc include supplies the meta-object
// code they are found through, since the class is defined in a .cpp file.
QTEST_MAIN(tst_LabProgram)
#include "tst_LabProgram.moc"
