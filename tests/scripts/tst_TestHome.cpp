/*
 * Runs the kestrilon_test_home wrapper on short shell scripts and checks its exit code, its
 * messages and what stays on disk. init() makes two fresh folders, one for the wrapper's TMPDIR
 * and one for the HOME it inherits; run() passes both in the environment and collects the result.
 * The wrapper is expected to exit with 3 when a program that succeeded left something under its
 * HOME, with 2 when no program is given and with 127 when the program does not exist. Otherwise
 * the program's own result comes through.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// CTest starts every test program through kestrilon_test_home: a HOME of its own that must stay
// empty. These run it on small shell programs that behave well or write under HOME on purpose.
class tst_TestHome : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void givesAnEmptyHomeOfItsOwn();
    void failsAProgramThatWritesUnderHome_data();
    void failsAProgramThatWritesUnderHome();
    void keepsTheProgramsOwnFailure_data();
    void keepsTheProgramsOwnFailure();
    void removesALinkWithoutFollowingIt();
    void removesAFolderLeftWithoutPermissions();
    void refusesToRunNothing();

private:
    struct Run
    {
        // Stays -1 when the wrapper did not start or was itself killed, a value that none of the
        // tests expects.
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run run(const QString &script);

    QScopedPointer<QTemporaryDir> m_tmp;    // the wrapper's TMPDIR: empty again after every run
    QScopedPointer<QTemporaryDir> m_home;   // the HOME the wrapper is started with
};

namespace {

const QString wrapper = QStringLiteral(KESTRILON_BINARY_DIR "/tests/runner/kestrilon_test_home");

// QDir::System makes the listing include links whose target is missing, and Hidden the names with
// a leading dot; without them such leftovers would go unnoticed. A folder that does not exist also
// gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test calls this before each test function and each data row, so leftovers of one row cannot
// affect the next. Resetting a pointer also deletes the folder of the previous run.
void tst_TestHome::init()
{
    m_tmp.reset(new QTemporaryDir);
    m_home.reset(new QTemporaryDir);
    QVERIFY(m_tmp->isValid());
    QVERIFY(m_home->isValid());
}

// Starts from the real environment and overrides what matters, so the wrapper has something to
// replace or unset. The script travels as a single argument to sh -c and needs no further quoting
// for the wrapper.
tst_TestHome::Run tst_TestHome::run(const QString &script)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), m_tmp->path());
    environment.insert(QStringLiteral("HOME"), m_home->path());
    // What a person who also runs the program may have set: the test must not inherit it.
    environment.insert(QStringLiteral("KESTRILON_DATA_DIR"), m_home->path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("KESTRILON_KEY_DIR"), m_home->path() + QStringLiteral("/keys"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path() + QStringLiteral("/.local/share"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(wrapper, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    Run result;
    // Only the wrapper's own end is judged here. A script killed by a signal should still show as
    // a normal exit of the wrapper, with a code above 128.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void tst_TestHome::givesAnEmptyHomeOfItsOwn()
{
    // Prints twelve lines, read below by position; stat supplies two of them, 9 and 10.
    // ${NAME-unset} prints "unset" only for a variable that does not exist. One that is set but
    // empty would print a blank line, which the split drops, and the count of 12 would fail.
    const Run r = run(QStringLiteral(
        "echo \"$HOME\"; echo \"${XDG_CONFIG_HOME-unset}\"; echo \"${XDG_DATA_HOME-unset}\";"
        "echo \"${XDG_STATE_HOME-unset}\"; echo \"${XDG_CACHE_HOME-unset}\"; echo \"$XDG_RUNTIME_DIR\";"
        "echo \"${KESTRILON_DATA_DIR-unset}\"; echo \"${KESTRILON_KEY_DIR-unset}\";"
        "ls -A \"$HOME\" | wc -l; stat -c %a \"$HOME\" \"$XDG_RUNTIME_DIR\"; echo \"$GST_REGISTRY\""));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 12);
    const QString home = lines.at(0);
    QVERIFY(QFileInfo(home).isAbsolute());
    QVERIFY(home.startsWith(m_tmp->path() + QLatin1Char('/')));
    // The XDG folders take their defaults under that HOME.
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(lines.at(i), QStringLiteral("unset"));
    const QString runtime = lines.at(5);
    QVERIFY(QFileInfo(runtime).isAbsolute());
    // The runtime folder has to lie outside HOME: the GStreamer registry is placed in it and would
    // otherwise count as something the test left behind.
    QVERIFY(!runtime.startsWith(home + QLatin1Char('/')));
    QCOMPARE(lines.at(6), QStringLiteral("unset"));
    QCOMPARE(lines.at(7), QStringLiteral("unset"));
    // Some versions of wc pad the number with spaces.
    QCOMPARE(lines.at(8).trimmed(), QStringLiteral("0"));
    // Mode 700 gives access to the owner alone, which the XDG rules demand of the runtime folder.
    QCOMPARE(lines.at(9), QStringLiteral("700"));
    QCOMPARE(lines.at(10), QStringLiteral("700"));
    QCOMPARE(lines.at(11), runtime + QStringLiteral("/gstreamer-registry.bin"));
    // Everything it made is gone; the HOME it was started with was never touched.
    QVERIFY(!QFileInfo::exists(home));
    QCOMPARE(entries(m_tmp->path()), QStringList());
    QCOMPARE(entries(m_home->path()), QStringList());
}

// "left" is the path relative to HOME that the message must name. For nested folders it is the
// deepest entry, not the parents that mkdir -p made on the way.
void tst_TestHome::failsAProgramThatWritesUnderHome_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("left");
    QTest::newRow("sealing key in the default data folder")
        << "mkdir -p \"$HOME/.local/share/Kestrilon/keys\" && echo k > \"$HOME/.local/share/Kestrilon/keys/user-seal.key\""
        << ".local/share/Kestrilon/keys/user-seal.key";
    QTest::newRow("settings in the default config folder")
        << "d=\"${XDG_CONFIG_HOME:-$HOME/.config}/Kestrilon\"; mkdir -p \"$d\" && echo s > \"$d/Kestrilon.ini\""
        << ".config/Kestrilon/Kestrilon.ini";
    // XDG_DATA_HOME was set to the caller's HOME: the program never sees it.
    QTest::newRow("data in the default data folder")
        << "d=\"${XDG_DATA_HOME:-$HOME/.local/share}/Kestrilon\"; mkdir -p \"$d\" && echo d > \"$d/Kestrilon.db\""
        << ".local/share/Kestrilon/Kestrilon.db";
    // A folder counts even with no file in it.
    QTest::newRow("an empty folder only") << "mkdir \"$HOME/.cache\"" << ".cache";
    QTest::newRow("a hidden file") << "echo h > \"$HOME/.history\"" << ".history";
    // The target does not exist, so a check that follows links would take this entry for absent.
    QTest::newRow("a link") << "ln -s /nonexistent \"$HOME/link\"" << "link";
}

void tst_TestHome::failsAProgramThatWritesUnderHome()
{
    QFETCH(QString, script);
    QFETCH(QString, left);
    const Run r = run(script);
    // The scripts themselves succeed; the 3 comes from the wrapper. It must clean up all the same,
    // and the caller's HOME must stay untouched.
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("the test left ") + left + QStringLiteral(" under its HOME")),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("FAIL")), qPrintable(r.err));
    QCOMPARE(entries(m_tmp->path()), QStringList());
    QCOMPARE(entries(m_home->path()), QStringList());
}

void tst_TestHome::keepsTheProgramsOwnFailure_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("passes") << "exit 0" << 0;
    QTest::newRow("fails") << "exit 5" << 5;
    // The program's own failure takes precedence: the result is 1, not the 3 for a file left
    // behind.
    QTest::newRow("fails and writes") << "touch \"$HOME/x\"; exit 1" << 1;
    // $$ is the process id of the shell, so the script kills itself. The shell convention of 128
    // plus the signal number gives 137 here and 134 for the abort below.
    QTest::newRow("killed") << "kill -9 $$" << 128 + 9;
    QTest::newRow("aborted") << "kill -6 $$" << 128 + 6;
}

void tst_TestHome::keepsTheProgramsOwnFailure()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    const Run r = run(script);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(entries(m_tmp->path()), QStringList());
}

// Cleaning up must delete the links and not what they point to. One link leads to a folder and one
// to a file, since a recursive delete could go wrong on either.
void tst_TestHome::removesALinkWithoutFollowingIt()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile kept(outside.filePath(QStringLiteral("kept")));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.close();
    // arg() replaces both occurrences of %1 with the same path.
    const Run r = run(QStringLiteral("ln -s '%1' \"$HOME/folder\" && ln -s '%1/kept' \"$HOME/file\"").arg(outside.path()));
    QCOMPARE(r.exitCode, 3);
    QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("kept"))));
    QCOMPARE(entries(outside.path()), QStringList{QStringLiteral("kept")});
    QCOMPARE(entries(m_tmp->path()), QStringList());
}

void tst_TestHome::removesAFolderLeftWithoutPermissions()
{
    // The inner folder is closed first, because it can no longer be reached once the outer one has
    // mode 000. To delete the tree, an ordinary user must first get the permissions back.
    const Run r = run(QStringLiteral("mkdir -p \"$HOME/closed/inner\" && touch \"$HOME/closed/inner/f\" && chmod 000 \"$HOME/closed/inner\" \"$HOME/closed\""));
    QCOMPARE(r.exitCode, 3);
    // The message names the closed folder itself, whose content an ordinary user cannot list.
    QVERIFY2(r.err.contains(QStringLiteral("the test left closed under its HOME")), qPrintable(r.err));
    QCOMPARE(entries(m_tmp->path()), QStringList());
}

void tst_TestHome::refusesToRunNothing()
{
    QProcess process;
    process.start(wrapper, QStringList());
    QVERIFY(process.waitForFinished(-1));
    QCOMPARE(process.exitCode(), 2);
    QProcess missing;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Puts the wrapper's temporary folders where the last check can see whether a failed start
    // left any behind.
    environment.insert(QStringLiteral("TMPDIR"), m_tmp->path());
    missing.setProcessEnvironment(environment);
    missing.start(wrapper, {m_tmp->path() + QStringLiteral("/no-such-program")});
    QVERIFY(missing.waitForFinished(-1));
    QCOMPARE(missing.exitCode(), 127);
    QCOMPARE(entries(m_tmp->path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_TestHome)
#include "tst_TestHome.moc"
