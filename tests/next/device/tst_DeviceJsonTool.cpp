/*
 * Starts the built command line tool as a child process and compares its exit code, standard error
 * and standard output with what a user should see. initTestCase points the data and key folders
 * into a temporary folder and seals one good archive and one good journal there. The tests copy,
 * link or replace these to make an input that is refused for one known cause. runDeviceJsonTool
 * carries out each start and keeps a tool that never ran apart from one that refused, so tests
 * check notStarted before they look at the answer.
 */
#include "DeviceTestSupport.h"

#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/DiagnosticArchive.h"
#include "next/device/SessionJournal.h"
#include "tests/FifoCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KestrilonNext;

// kestrilon-device-json run as a user would: each refusal names the file and what it turned out
// to be, after the format's own message, and keeps the exit codes (1 refused, 2 wrong command line).
class tst_DeviceJsonTool : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_archive; // a readable archive
    QString m_journal; // a readable journal bound to exam-1 / snap-1

private slots:
    void initTestCase();
    void namesTheCause_data();
    void namesTheCause();
    void unreadableFile_data();
    void unreadableFile();
    void relativePathIsShownWhole();
    void wrongCommandLine_data();
    void wrongCommandLine();
};

namespace {

// KESTRILON_BINARY_DIR is a string literal set by the build, joined with the rest at compile time,
// so the test runs the tool of its own build.
const QString deviceJsonToolProgram = QStringLiteral(KESTRILON_BINARY_DIR "/bin/kestrilon-device-json");

// Has to differ from the tool's own 0, 1 and 2 and from the loader's 127, or a failed change of
// user would look like an answer of the tool.
constexpr int deviceJsonToolNotNobody = 97;
// A plain array, because it is written between fork and exec, where allocating memory is not
// allowed for in a process that may have had threads. Its length comes from sizeof, less the
// closing null.
const char deviceJsonToolNotNobodyText[] = "tst_DeviceJsonTool: the child could not become nobody\n";

// Started as another user when the test runs as root, who reads every file whatever its mode.
class DeviceJsonToolAsNobody : public QProcess
{
protected:
    // QProcess calls this in the child after the fork and before the tool is loaded, so the test
    // itself stays root.
    void setupChildProcess() override
    {
        // Groups go first and the user last: after setuid the process is no longer root and the
        // other two calls would be refused. When the test does not run as root nothing changes.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            // The result is taken just to satisfy the compiler. _exit follows and not exit, so the
            // child does not run the exit handlers it copied from the test.
            const ssize_t written = ::write(2, deviceJsonToolNotNobodyText, sizeof deviceJsonToolNotNobodyText - 1);
            static_cast<void>(written);
            ::_exit(deviceJsonToolNotNobody);
        }
    }
};

struct DeviceJsonToolRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    // Why the tool never ran, when it did not: then code, out and err are not its answer.
    QString notStarted;
};

// Takes the process from the caller, who may have set a working folder or an environment or passed
// a subclass. The waits have no time limit, so a tool that blocks blocks the test too.
DeviceJsonToolRun runDeviceJsonTool(QProcess &tool, const QStringList &arguments,
                                    const QString &program = deviceJsonToolProgram)
{
    DeviceJsonToolRun run;
    tool.start(program, arguments);
    if (!tool.waitForStarted(-1)) {
        run.notStarted = QStringLiteral("%1 did not start: %2").arg(program, tool.errorString());
        return run;
    }
    // A crash also ends here, since the exit code then says nothing about the tool's answer.
    if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit) {
        run.notStarted = QStringLiteral("%1 did not end normally: %2").arg(program, tool.errorString());
        return run;
    }
    run.code = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    // Both the code and the text must match, so a tool that merely ended with 97 is still judged
    // as an answer. 127 is what the dynamic loader ends with when a library is missing.
    if (run.code == deviceJsonToolNotNobody && run.err == deviceJsonToolNotNobodyText)
        run.notStarted = QString::fromLocal8Bit(run.err).trimmed();
    else if (run.code == 127 && run.err.contains("error while loading shared libraries"))
        run.notStarted = QStringLiteral("%1 could not load its libraries: %2").arg(program, QString::fromLocal8Bit(run.err));
    return run;
}

// A copy of the tool, with the project's own libraries it loads, in `folder`, for a user who
// cannot reach the build folder (a checkout under root's home, mode 0700). Answers the copy's
// path, or why it could not be made.
bool copyDeviceJsonToolInto(const QString &folder, QString *program, QString *why)
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {deviceJsonToolProgram});
    if (!ldd.waitForFinished(-1) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0) {
        *why = QStringLiteral("ldd cannot list the libraries of %1: %2")
                   .arg(deviceJsonToolProgram, QString::fromLocal8Bit(ldd.readAllStandardError()));
        return false;
    }
    // The mode mkpath gives depends on the umask, so it is set explicitly to let other users in.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0755) != 0) {
        *why = QStringLiteral("cannot make %1").arg(folder);
        return false;
    }
    // Links are resolved here and for each library, so both sides compare as real paths. The
    // closing slash keeps a sibling such as /x/build2 from passing as part of /x/build.
    const QString buildFolder = QFileInfo(QStringLiteral(KESTRILON_BINARY_DIR)).canonicalFilePath() + QLatin1Char('/');
    QStringList sources{deviceJsonToolProgram};
    // Takes the path behind the arrow: "libx.so => /x/build/lib/libx.so (0x7f00)" gives
    // /x/build/lib/libx.so. Lines without an arrow or with "not found" do not match, and system
    // libraries are dropped by the prefix check below.
    const QRegularExpression line(QStringLiteral("=> (/\\S+)"));
    for (auto it = line.globalMatch(QString::fromLocal8Bit(ldd.readAllStandardOutput())); it.hasNext();) {
        const QString library = QFileInfo(it.next().captured(1)).canonicalFilePath();
        if (library.startsWith(buildFolder))
            sources << library;
    }
    // The list begins with the tool itself, so fewer than two entries means that no project
    // library was found.
    if (sources.size() < 2) {
        *why = QStringLiteral("ldd names none of the project's libraries for %1").arg(deviceJsonToolProgram);
        return false;
    }
    for (const QString &source : sources) {
        const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
        // QFile::copy does not overwrite, so a target that already exists is reported as a
        // failure.
        if (!QFile::copy(source, target) || ::chmod(QFile::encodeName(target).constData(), 0755) != 0) {
            *why = QStringLiteral("cannot copy %1 to %2").arg(source, target);
            return false;
        }
    }
    *program = folder + QLatin1Char('/') + QFileInfo(deviceJsonToolProgram).fileName();
    return true;
}

// Whether every folder above `path` lets another user through.
bool othersReach(const QString &path, QString *blocking)
{
    // Goes up from the parent of path to just below the root; path itself is not tested. For
    // /root/build/bin/tool it looks at /root/build/bin, /root/build and /root, and stops at the
    // first folder without search permission for others. One that cannot be examined counts as
    // blocking.
    for (QString up = QFileInfo(path).absolutePath(); up != QLatin1String("/"); up = QFileInfo(up).absolutePath()) {
        struct stat st;
        if (::stat(QFile::encodeName(up).constData(), &st) != 0 || !(st.st_mode & S_IXOTH)) {
            *blocking = up;
            return false;
        }
    }
    return true;
}

// An empty array makes an empty file and still succeeds, as 0 bytes written equals its size. The
// file is closed on return, before the tool is started.
bool writeDeviceJsonToolFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// 20 frames in one chunk; namesTheCause looks for this number in the printed archive.
QJsonObject deviceJsonToolDiagnostic()
{
    DeviceCaptureParser parser(6000);
    parser.consume(DeviceTest::frames(20), 20000);
    return parser.diagnostic(QStringLiteral("operator_stopped"));
}

// The path is at index 1 for both kinds, and namesTheCause relies on that when it replaces it.
QStringList deviceJsonToolArguments(const QString &kind, const QString &path)
{
    if (kind == QLatin1String("archive"))
        return {kind, path};
    return {kind, path, QStringLiteral("exam-1"), QStringLiteral("snap-1")};
}

} // namespace

void tst_DeviceJsonTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before anything is sealed, so the test uses keys of its own and leaves the user's alone.
    // Child processes inherit both variables, which is how the tool finds the same key.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("keys"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("saved"))));
    // The caller gives just the folder; the name of the archive comes back in the answer.
    m_archive = saveDiagnosticArchive(m_dir.filePath(QStringLiteral("saved")), deviceJsonToolDiagnostic());
    m_journal = m_dir.filePath(QStringLiteral("saved/good.ksnsession"));
    SessionJournal journal;
    journal.create(m_journal, DeviceTest::binding(1));
}

void tst_DeviceJsonTool::namesTheCause_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stderrText"); // %1 the path, %2 the folder the path is in, %3 the key file
    const QString archive = QStringLiteral("Unsupported/oversized device diagnostic archive");
    const QString journal = QStringLiteral("Invalid or oversized encrypted session");
    const struct {
        const char *kind;
        QString refused;
        QString what;
    } kinds[] = {{"archive", archive, QStringLiteral("a device diagnostic archive")},
                 {"journal", journal, QStringLiteral("a session journal")}};
    // Both kinds go through the same rows and differ in the opening message and the noun. The %1,
    // %2 and %3 in the texts stay as they are here, since the paths are not known until
    // namesTheCause runs.
    for (const auto &k : kinds) {
        const auto row = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(k.kind, name))); };
        row("readable") << k.kind << "good" << 0 << "";
        row("missing") << k.kind << "missing" << 1 << k.refused + ": %1: no such file";
        row("missing folder") << k.kind << "missing folder" << 1 << k.refused + ": %1: no such file";
        row("a folder") << k.kind << "folder" << 1 << k.refused + ": %1 is not a regular file";
        row("a named pipe") << k.kind << "fifo" << 1 << k.refused + ": %1 is not a regular file";
        row("empty") << k.kind << "empty" << 1
                     << k.refused + ": %1 is not " + k.what + ": it does not begin with the header of one";
        row("another format") << k.kind << "other" << 1
                              << k.refused + ": %1 is not " + k.what + ": it does not begin with the header of one";
        row("a link to a readable one") << k.kind << "link" << 1
                                        << k.refused + ": %1 is a symbolic link; name the file itself";
        row("in a folder reached through a link") << k.kind << "linked folder" << 1
                                                  << k.refused
                                                         + ": %1 is reached through the symbolic link %2; name the "
                                                           "folder itself";
        // The one shared refusal that does not begin with the kind's own message: the file has the
        // right format, and it is the key that fails.
        row("sealed under another key") << k.kind << "foreign" << 1
                                         << QStringLiteral("Cannot decrypt diagnostic with the user key of this user "
                                                           "account: the user key at %3 does not open it: it was "
                                                           "sealed with another data folder's key, or damaged");
    }
    // 16777216 is 16 * 1024 * 1024 and the file holds one byte more. The journal's limit in the
    // next row is eight times as large.
    QTest::newRow("archive, oversized") << "archive" << "oversized" << 1
                                        << archive + ": %1 holds 16777217 bytes, more than the 16777216 that a device "
                                                     "diagnostic archive may hold";
    QTest::newRow("journal, oversized") << "journal" << "oversized" << 1
                                        << journal + ": %1 holds 134217729 bytes, more than the 134217728 that a "
                                                     "session journal may hold";
    QTest::newRow("journal, another exam") << "journal" << "another exam" << 1
                                           << "Session belongs to another exam/frozen snapshot";
    QTest::newRow("journal, empty exam") << "journal" << "empty exam" << 1
                                         << "Session belongs to another exam/frozen snapshot";
}

void tst_DeviceJsonTool::namesTheCause()
{
    QFETCH(QString, kind);
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, stderrText);
    const bool archive = kind == QLatin1String("archive");
    const QString readable = archive ? m_archive : m_journal;
    const QString suffix = archive ? QStringLiteral(".ksnprobe") : QStringLiteral(".ksnsession");
    // Each row gets a folder of its own, named after its tag: "archive, a named pipe" becomes
    // archive-a-named-pipe.
    const QString folder = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(',')));
    QVERIFY(QDir().mkpath(folder));
    QString path = folder + QStringLiteral("/input") + suffix;
    QString shownFolder = folder;
    QStringList arguments = deviceJsonToolArguments(kind, path);
    if (setup == QLatin1String("good") || setup == QLatin1String("another exam") || setup == QLatin1String("empty exam")) {
        QVERIFY(QFile::copy(readable, path));
        if (setup != QLatin1String("good"))
            arguments[3] = setup == QLatin1String("another exam") ? QStringLiteral("exam-9") : QString();
    } else if (setup == QLatin1String("missing folder")) {
        path = folder + QStringLiteral("/none/input") + suffix;
        arguments[1] = path;
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (setup == QLatin1String("fifo")) {
        // Opening a pipe for reading normally blocks until a writer comes, and none does here, so
        // the tool has to notice the file type first or the test would hang.
        QVERIFY(FifoCall::make(path));
    } else if (setup == QLatin1String("empty")) {
        QVERIFY(writeDeviceJsonToolFile(path, QByteArray()));
    } else if (setup == QLatin1String("other")) {
        // A readable file of the other kind under this kind's name.
        QVERIFY(QFile::copy(archive ? m_journal : m_archive, path));
    } else if (setup == QLatin1String("link")) {
        // The target is the good file, so the link itself is the one reason to refuse.
        QVERIFY(QFile::link(readable, path));
    } else if (setup == QLatin1String("linked folder")) {
        // The input is a regular, readable file; the link is the folder in its path. shownFolder
        // is what the message must name.
        QVERIFY(QFile::copy(readable, path));
        shownFolder = folder + QStringLiteral("-link");
        QVERIFY(QFile::link(folder, shownFolder));
        path = shownFolder + QStringLiteral("/input") + suffix;
        arguments[1] = path;
    } else if (setup == QLatin1String("foreign")) {
        // Seals the input with a key from another folder. The old folder is put back before the
        // tool starts, so the tool looks for the usual key and cannot open the file.
        const QByteArray here = qgetenv("KESTRILON_KEY_DIR");
        qputenv("KESTRILON_KEY_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("other-keys"))));
        if (archive) {
            saveDiagnosticArchive(folder, deviceJsonToolDiagnostic());
            // The archive is saved under a name chosen by saveDiagnosticArchive, so it is looked
            // up and renamed to the path the tool is given.
            const QStringList saved = QDir(folder).entryList({QStringLiteral("*.ksnprobe")}, QDir::Files);
            QCOMPARE(saved.size(), 1);
            QVERIFY(QFile::rename(folder + QLatin1Char('/') + saved.first(), path));
        } else {
            SessionJournal journal;
            journal.create(path, DeviceTest::binding(1));
        }
        qputenv("KESTRILON_KEY_DIR", here);
    } else if (setup == QLatin1String("oversized")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The right header comes first, or the file would be refused as another format. resize
        // then extends it to one byte over the limit without writing the content out.
        QVERIFY(file.write(archive ? SealedJsonEnvelope::magic : SessionJournal::magic) > 0);
        QVERIFY(file.resize((archive ? qint64(SealedJsonEnvelope::maximumSize) : SessionJournal::maximumFileBytes) + 1));
    } else {
        // A misspelt setup word in the table fails here and does not pass as a missing file.
        QVERIFY(setup == QLatin1String("missing"));
    }

    QProcess tool;
    const DeviceJsonToolRun run = runDeviceJsonTool(tool, arguments);
    QVERIFY2(run.notStarted.isEmpty(), qPrintable(run.notStarted));
    QCOMPARE(run.code, code);
    if (code == 0) {
        QCOMPARE(run.err, QByteArray());
        const QJsonObject printed = QJsonDocument::fromJson(run.out).object();
        QVERIFY2(!printed.isEmpty(), run.out.constData());
        // The tool must have opened the right content: the 20 frames of the archive, or the single
        // record of a journal that was just created.
        if (archive)
            QCOMPARE(printed.value(QStringLiteral("frame_count")).toInt(), 20);
        else
            QCOMPARE(printed.value(QStringLiteral("journal_records")).toInt(), 1);
        return;
    }
    // Uses replace and not arg, because arg fills the lowest marker present. The text about
    // another key has just %3, so arg would put the input path where the key file belongs.
    QString expected = stderrText;
    expected.replace(QStringLiteral("%1"), path)
        .replace(QStringLiteral("%2"), shownFolder)
        .replace(QStringLiteral("%3"), m_dir.filePath(QStringLiteral("keys/user-seal.key")));
    QCOMPARE(QString::fromLocal8Bit(run.err), expected + QLatin1Char('\n'));
    QCOMPARE(run.out, QByteArray());
}

// A file the user may not read: the reason the system gives (in its language), after the path.
void tst_DeviceJsonTool::unreadableFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refused");
    QTest::newRow("archive") << "archive" << "Unsupported/oversized device diagnostic archive";
    QTest::newRow("journal") << "journal" << "Invalid or oversized encrypted session";
}

void tst_DeviceJsonTool::unreadableFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, refused);
    const bool archive = kind == QLatin1String("archive");
    // Run as root, the tool runs as "nobody", who must reach the folder and the tool but not read
    // the file. The build folder may be out of nobody's reach (a checkout in root's home): then
    // nobody runs a copy of the tool kept in the temporary folder.
    QString program = deviceJsonToolProgram;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (::geteuid() == 0) {
        QString blocking;
        // The folders above the temporary one are not the test's to change, so if they shut others
        // out the case is skipped.
        if (!othersReach(m_dir.path(), &blocking))
            QSKIP(qPrintable(QStringLiteral("another user cannot reach %1").arg(blocking)));
        // QTemporaryDir makes its folder for the owner alone. 0711 lets others pass through to a
        // known name without listing the folder.
        QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711), 0);
        if (!othersReach(deviceJsonToolProgram, &blocking)) {
            const QString copies = m_dir.filePath(QStringLiteral("tool-for-nobody"));
            QString why;
            // Runs for the first row that needs it; the second finds the folder and does not copy
            // again.
            if (!QFileInfo::exists(copies) && !copyDeviceJsonToolInto(copies, &program, &why))
                QSKIP(qPrintable(QStringLiteral("another user cannot reach %1, and %2").arg(blocking, why)));
            // Set here as well, because copyDeviceJsonToolInto does not run when the folder is
            // already there.
            program = copies + QLatin1Char('/') + QFileInfo(deviceJsonToolProgram).fileName();
            // Makes the loader look for the project's libraries beside the copy, as nobody cannot
            // reach those in the build folder.
            environment.insert(QStringLiteral("LD_LIBRARY_PATH"), copies);
        }
    }
    const QString folder = m_dir.filePath(QStringLiteral("unreadable-") + kind);
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    const QString path = folder + (archive ? QStringLiteral("/input.ksnprobe") : QStringLiteral("/input.ksnsession"));
    QVERIFY(QFile::copy(archive ? m_archive : m_journal, path));
    // Write permission for the owner and nothing else: reading is refused to the owner as well as
    // to nobody, so the case also works when the test does not run as root.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0200), 0);

    DeviceJsonToolAsNobody tool;
    tool.setProcessEnvironment(environment);
    const DeviceJsonToolRun run = runDeviceJsonTool(tool, deviceJsonToolArguments(kind, path), program);
    // Closed again before the checks, because a failing check returns at once and would leave the
    // folder open to others.
    if (::geteuid() == 0)
        QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0700), 0);
    QVERIFY2(run.notStarted.isEmpty(), qPrintable(run.notStarted));
    QCOMPARE(run.code, 1);
    // The reason comes from strerror and not from fixed text, since its wording depends on the
    // locale.
    QCOMPARE(QString::fromLocal8Bit(run.err),
             refused + QStringLiteral(": %1 cannot be read (%2)\n").arg(path, QString::fromLocal8Bit(std::strerror(EACCES))));
    QCOMPARE(run.out, QByteArray());
}

// A name given relative to the working folder is shown as the file the tool looked for.
void tst_DeviceJsonTool::relativePathIsShownWhole()
{
    const QString folder = m_dir.filePath(QStringLiteral("relative"));
    QVERIFY(QDir().mkpath(folder));
    QProcess tool;
    tool.setWorkingDirectory(folder);
    const DeviceJsonToolRun run = runDeviceJsonTool(tool, {QStringLiteral("archive"), QStringLiteral("none.ksnprobe")});
    QVERIFY2(run.notStarted.isEmpty(), qPrintable(run.notStarted));
    QCOMPARE(run.code, 1);
    // The child sees its working folder with links resolved, so the expected path is resolved too;
    // the temporary folder may lie behind a link.
    QCOMPARE(QString::fromLocal8Bit(run.err),
             QStringLiteral("Unsupported/oversized device diagnostic archive: %1/none.ksnprobe: no such file\n")
                 .arg(QFileInfo(folder).canonicalFilePath()));
}

// The files named here are never created. That the answer is still 2 and not 1 shows that the
// arguments are judged before a file is looked for, and an empty path counts as a wrong command
// line and not as a missing file.
void tst_DeviceJsonTool::wrongCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("archive without a path") << QStringList{"archive"};
    QTest::newRow("journal without the exam") << QStringList{"journal", "x.ksnsession"};
    QTest::newRow("journal without the snapshot") << QStringList{"journal", "x.ksnsession", "exam-1"};
    QTest::newRow("archive with more") << QStringList{"archive", "x.ksnprobe", "more"};
    QTest::newRow("unknown kind") << QStringList{"bundle", "x.ksnprobe"};
    QTest::newRow("empty path") << QStringList{"archive", ""};
}

void tst_DeviceJsonTool::wrongCommandLine()
{
    QFETCH(QStringList, arguments);
    QProcess tool;
    const DeviceJsonToolRun run = runDeviceJsonTool(tool, arguments);
    QVERIFY2(run.notStarted.isEmpty(), qPrintable(run.notStarted));
    QCOMPARE(run.code, 2);
    // The whole usage text is compared, so a change of wording in the tool has to be made here
    // too.
    QCOMPARE(run.err, QByteArray("usage: kestrilon-device-json archive PATH.ksnprobe\n"
                                 "       kestrilon-device-json journal PATH.ksnsession EXAM_ID SNAPSHOT_DIGEST\n"));
    QCOMPARE(run.out, QByteArray());
}

// Needs no display, as it runs on QCoreApplication. The moc output has to be included below since
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DeviceJsonTool)
#include "tst_DeviceJsonTool.moc"
