/*
 * Tests backup, backup validation and restore staging through WorkflowService, and judges the
 * results from outside: files, permissions, logs and digests are read with sqlite3, sha256sum and
 * stat. Before every test row init() puts a new database in place with one administrator, and the
 * test signs in, runs an operation and inspects the folders beside the live file. The same
 * executable also serves as a helper process: when an environment variable is set, main() calls
 * runHelper() instead of the tests, so that a test can kill a running backup or let two of them
 * race. Two hooks steer the timing, one fixing the stamp in file names and one called at single
 * file operations. Both belong to the whole process and have to be taken back before the next
 * test.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/ClassicDatabase.h"
#include "app/SqliteConnection.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/service/WorkflowBackupFiles.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "platform/NewFile.h"
#include "tests/FifoWatchdog.h"
#include "tests/NameExchanger.h"
#include "tests/SqliteShell.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ServiceTestSupport;

namespace {

// Used on both sides: initTestCase() hashes it for the stored administrator, and runHelper() signs
// in with the plain text in another process. Changing it in one place is therefore enough.
const QString kPassword = QStringLiteral("correct horse 7");
const QString kLiveRefused = QStringLiteral("The active database cannot be used as a restore candidate.");
// validation() expects success for exactly two texts, this one and the one without a manifest. A
// row added there with a third success text would need that comparison extended.
const QString kVerified = QStringLiteral("Database integrity and workflow schema verified. Linked media and "
                                         "portable key recovery were not verified.");
const QString kVerifiedWithoutManifest = QStringLiteral(
    "Database integrity and workflow schema verified. No backup manifest was found beside it, so its digest "
    "was not compared. Linked media and portable key recovery were not verified.");
const QString kValidationFailed = QStringLiteral("Backup integrity or workflow schema validation failed.");
const QString kManifestMismatch = QStringLiteral("Backup does not match its manifest digest.");

// Runs a program to its end and gives its trimmed output, so that "ok\n" compares equal to "ok". A
// program that does not start, crashes or exits with a code other than 0 gives "<name failed:
// stderr>" instead. That text matches no expected value, so the comparison in the test fails and
// shows the reason. The wait has no time limit. sqlite3 goes through the shared shell helper.
QString run(const QString &program, const QStringList &args)
{
    if (program == QLatin1String("sqlite3"))
        return sqliteshell::run(args.value(0), args.mid(1)).text();
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The tool prints the digest, blanks and the file name, so the part before the first blank is the
// digest. It is computed by another program, which keeps the comparison with the manifest
// independent of the code under test.
QString sha256sum(const QString &file)
{
    return run(QStringLiteral("sha256sum"), {file}).section(QLatin1Char(' '), 0, 0);
}

// SQLite answers with the single word ok for a sound file and with a list of problems otherwise,
// which is why callers compare with exactly that word.
QString integrity(const QString &file)
{
    return run(QStringLiteral("sqlite3"), {file, QStringLiteral("PRAGMA integrity_check;")});
}

// Gives the permission bits in octal without a leading zero, so a file of mode 0600 reads as "600"
// and a folder of mode 0700 as "700".
QString mode(const QString &file)
{
    return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), file});
}

// Hidden brings in names that begin with a dot, such as the removal names, and System brings in
// dangling links, so a leftover of either kind is seen. Sorting lets a test compare with a fixed
// list. A folder that does not exist gives an empty list, so a check for "nothing left" also holds
// when the folder was not made.
QStringList entries(const QString &folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    list.sort();
    return list;
}

// A pending name is removed by moving it aside to ".removing-<random>" first; a kill between that
// move and the unlink leaves it there, hidden and under no final name.
bool movedAsideForRemoval(const QString &name)
{
    // Anchored at both ends, so a name like ".removing-short" or one with a suffix does not pass
    // as a removal name.
    static const QRegularExpression aside(QStringLiteral("^\\.removing-[0-9a-f]{32}$"));
    return aside.match(name).hasMatch();
}

// Drops the first " | " field of each line and keeps the rest, so "first | Backup created: /x"
// becomes "Backup created: /x" and a test can compare whole lines. A later " | " stays in the
// text, and a final carriage return is removed. A log that cannot be opened gives an empty list,
// the same as a log without lines.
QStringList logLines(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QString::fromUtf8(line).section(QStringLiteral(" | "), 1).remove(QLatin1Char('\r'));
    }
    return lines;
}

// Replaces what the file held, and reports a short write as a failure. The file is closed when the
// function returns, so the next program that opens it finds the bytes.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be read and an empty file both give an empty array. A test that depends on
// the content therefore checks for something in it, as validation() does with the digest line.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Helper process: signs in as the administrator, then repeats one operation until killed
// (or once, after the go file appears, when a go file is given).
int runHelper(const QStringList &args)
{
    // args: mode, database, backup (for staging) or go file, fixed stamp (optional)
    if (args.size() < 3)
        return 3;
    // Two helpers given the same fourth argument choose the same file name, which is what the race
    // test needs. The stamp is captured by value because the hook is called long after this block
    // has ended.
    if (args.size() > 3 && !args.at(3).isEmpty()) {
        const QString stamp = args.at(3);
        WorkflowBackupFiles::setNameStampForTesting([stamp] { return stamp; });
    }
    WorkflowService service(args.at(1));
    // The exit code tells the parent how far the helper came: 3 for too few arguments, 4 for a
    // failed sign-in, 1 for a refused operation and 0 for a finished one. Signing in comes before
    // any waiting or looping, so it does not count in the times the parent measures.
    if (!service.login(QStringLiteral("adm"), kPassword).ok)
        return 4;
    QFile out;
    // Unbuffered, because the parent waits for single words on this stream and the process may be
    // killed right after writing one. Text held in a buffer would arrive late or be lost.
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QString path;
    if (args.at(0) == QLatin1String("backup-once")) {
        QElapsedTimer waited;
        waited.start();
        // The start gate for the race: both helpers are signed in and look for the go file every
        // 200 microseconds, so they begin within a fraction of a millisecond of each other once it
        // appears. After 20 seconds the helper goes on without it, so it does not wait for ever
        // when the parent has gone.
        while (!QFile::exists(args.at(2)) && waited.elapsed() < 20000)
            QThread::usleep(200);
        const WorkflowResult r = service.createBackup(path);
        out.write(r.message.toUtf8());
        out.flush();
        return r.ok ? 0 : 1;
    }
    if (args.at(0) == QLatin1String("backup-kill")) {
        // args: mode, database, "<operation>:<nth>" — SIGKILL at the nth such operation on the
        // receipt.
        const QStringList point = args.at(2).split(QLatin1Char(':'));
        // The point arrives as two numbers, for instance "1:2" for the second operation whose enum
        // value is 1. A part that is not a number becomes 0, and with nth at 0 the process is not
        // killed, since the count begins at 1.
        const int operation = point.value(0).toInt();
        const int nth = point.value(1).toInt();
        static int seen = 0;
        // The name test matches both the receipt's pending name and its final one, and leaves out
        // the operations on the database copy. The count goes up only when the operation and the
        // name both match, because the conditions are evaluated from left to right. SIGKILL cannot
        // be handled, so no destructor runs and nothing is tidied up. Returning 0 injects no
        // error.
        NewFile::setFaultForTesting([operation, nth](NewFile::Operation op, const QByteArray &name) {
            if (int(op) == operation && name.contains(".manifest.txt") && ++seen == nth)
                ::kill(::getpid(), SIGKILL);
            return 0;
        });
        const WorkflowResult r = service.createBackup(path);
        out.write(r.message.toUtf8());
        out.flush();
        return r.ok ? 0 : 1;
    }
    // Tells the parent that the sign-in is over. cutInTheMiddle() starts its clock here, so the
    // time it measures is that of one operation.
    out.write("ready\n");
    out.flush();
    for (;;) {
        // Any mode other than "backup-loop" that reaches this point stages args.at(2), which is
        // how "stage-loop" works. A backup loop does not use that argument, and its caller passes
        // an empty string because at least three arguments are required. The loop ends through a
        // refusal or through the parent's kill.
        const WorkflowResult r = args.at(0) == QLatin1String("backup-loop")
            ? service.createBackup(path)
            : service.stageRestore(args.at(2), path);
        if (!r.ok) {
            // The refusal goes to the stream the parent is reading, so it appears in the parent's
            // failure text in place of the awaited word.
            out.write(r.message.toUtf8());
            out.flush();
            return 1;
        }
        out.write("done\n");
        out.flush();
    }
}

}

// Holds the tests and the helpers they share. Helpers that use QVERIFY or QCOMPARE return void,
// because these macros leave the function with a plain return when they fail. Helpers that give
// back a path or bytes report failure as an empty value instead, and the calling test has to check
// it.
class tst_WorkflowServiceBackup : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Replaced by init() before each data row, so the paths from path() and folder() are good for
    // one row only and must not be kept across rows.
    std::unique_ptr<WorkflowTestDatabase> m_db;

    QString path() const { return m_db->path(); }
    QString folder() const { return m_db->folder(); }

    void signIn(WorkflowService &service) { QVERIFY(service.login("adm", kPassword).ok); }

    // Makes one backup with a service of its own, which is gone on return, so no connection of it
    // remains beside the one a test opens later. The backup and its manifest stay in the default
    // backup folder, and the backup log gains a line. An empty string stands for a failed sign-in
    // or a refused backup.
    QString makeBackup()
    {
        WorkflowService service(path());
        if (!service.login("adm", kPassword).ok)
            return QString();
        QString backup;
        return service.createBackup(backup).ok ? backup : QString();
    }

    // Starts this same executable again, with the variable that sends main() into runHelper(). The
    // rest of the environment is kept, so the helper finds the same tools and libraries. The
    // process object belongs to the test object and outlives the calling function. The function
    // does not wait for the start; callers do that where it matters.
    QProcess *startHelper(const QStringList &args)
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WORKFLOW_BACKUP_TEST_HELPER"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->start(QCoreApplication::applicationFilePath(), args);
        return process;
    }

    // Runs the helper until it has finished one operation, then kills it (SIGKILL, as a power
    // cut stops a program) at a random moment within the time one operation took.
    void cutInTheMiddle(const QStringList &args)
    {
        // The output is collected in seen rather than read word by word, because "ready" and
        // "done" may arrive in one piece or split over several reads.
        QProcess *helper = startHelper(args);
        QByteArray seen;
        QElapsedTimer clock;
        auto waitFor = [&](const QByteArray &word) {
            while (!seen.contains(word)) {
                // False means that nothing came for 30 seconds or that the helper ended. The
                // caller then fails with everything received so far, which includes a refusal
                // message if the helper wrote one.
                if (!helper->waitForReadyRead(30000))
                    return false;
                seen += helper->readAllStandardOutput();
            }
            return true;
        };
        QVERIFY2(waitFor("ready\n"), seen.constData());
        clock.start();
        QVERIFY2(waitFor("done\n"), seen.constData());
        // At least 1, so that a very quick operation still leaves a range to draw from.
        const qint64 took = std::max<qint64>(1, clock.elapsed());
        // The pause runs from 0 to about 1.2 times the measured time. With took at 100 the upper
        // bound is 121, which is excluded, so the kill comes after 0 to 120 ms. It usually falls
        // inside the next operation, and sometimes just after its end, which covers the moments
        // around publication as well.
        QThread::msleep(QRandomGenerator::global()->bounded(quint32(took * 12 / 10 + 1)));
        ::kill(pid_t(helper->processId()), SIGKILL);
        QVERIFY(helper->waitForFinished(-1));
        // Shows that the signal ended the helper. A helper that had stopped by itself after a
        // refusal would report a normal exit, and the round would have cut nothing.
        QCOMPARE(helper->exitStatus(), QProcess::CrashExit);
    }

    // A backup holding a stored name that no index repeats, so that changing one of its bytes keeps
    // a sound file.
    QString backupWithStoredName()
    {
        // exec() gives the error text, so an empty result means that the row was stored. The row
        // has to be there before the backup is made, because withStoredNameChanged() searches the
        // backup's bytes for it.
        if (!exec(path(), "INSERT INTO sync_queue (entity_name, operation_type, payload_text) "
                          "VALUES ('company', 'upsert', 'Harbor Company Ltd')").isEmpty())
            return QString();
        return makeBackup();
    }

    // The backup's bytes with the first byte of that name changed; empty when it is not found.
    static QByteArray withStoredNameChanged(QByteArray bytes)
    {
        // The workflow database keeps its text in UTF-16.
        const QString name = QStringLiteral("Harbor Company Ltd");
        // Searches for the name as the machine's own UTF-16 bytes, two for each character.
        // Position 0 counts as not found along with -1, since a database file begins with its
        // header and no row can lie there.
        const int at = bytes.indexOf(QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2));
        if (at <= 0)
            return QByteArray();
        // On a little-endian machine this is the low byte of the first character, so 0x48 becomes
        // 0x42 and "Harbor" reads "Barbor". The length stays the same and no index holds the
        // value, so SQLite finds nothing wrong and only the digest shows the change.
        bytes[at] = 'B';
        return bytes;
    }

    // Some megabytes of rows, so that a copy takes long enough to be cut in the middle.
    void growDatabase(int rows)
    {
        // Each row carries 1000 random bytes written as 2000 hex digits, about 4000 bytes in
        // UTF-16, so 4000 rows add roughly 16 MB and 20000 rows roughly 80 MB. The recursive query
        // counts from 1 to the number asked for. One incident is stored as well. An empty result
        // from exec() means that both statements succeeded.
        QCOMPARE(exec(path(), QStringLiteral(
            "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
            "VALUES ('C-1', 'T', 'theft', 'A');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < %1) "
            "INSERT INTO sync_queue (entity_name, operation_type, payload_text) "
            "SELECT 'bulk', 'upsert', hex(randomblob(1000)) FROM n;").arg(rows)),
                 QString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        // Computed once and reused by init() for each row, so the hashing is not repeated for
        // every database.
        m_hash = quickHash(kPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void init()
    {
        // The new database is built before the old one is destroyed, as the assignment does it in
        // that order, so for a moment both exist. The user added next must match what signIn() and
        // runHelper() use: the name adm and the shared password.
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "adm", "Ada Admin", m_hash, "s", true, {"admin"}));
        WorkflowBackupFiles::setNameStampForTesting(nullptr);
    }

    // QtTest calls this after a failed row too, so a fixed stamp cannot reach the next test. The
    // hook for file operations is not reset here; tests that set it take it back themselves right
    // after the call they steer.
    void cleanup() { WorkflowBackupFiles::setNameStampForTesting(nullptr); }

    // A backup cancelled at any stage before its publication leaves nothing in the backup folder,
    // not even its pending file, and logs no backup.
    void cancelledBackupLeavesNothing_data()
    {
        QTest::addColumn<int>("stage"); // the progress, in thousandths, at which the cancel comes
        QTest::newRow("while copying") << 1;
        QTest::newRow("while checking the copy") << 600;
        QTest::newRow("before the digest") << 850;
        QTest::newRow("just before publication") << 950;
    }
    void cancelledBackupLeavesNothing()
    {
        QFETCH(int, stage);
        // The copy has to be long enough to report progress in many steps, or the early cancel
        // points would not fall inside the stage their rows name.
        growDatabase(20000);
        WorkflowService service(path());
        signIn(service);
        // Taken after the sign-in, so that the comparison at the end covers the backup alone.
        const QString liveDigest = sha256sum(path());
        WorkflowBackupTask task = service.createBackupTask();
        QList<int> seen;
        // Cancelling from the progress report ties the cancel to a stage of the work instead of to
        // a timer, so the row means the same on a fast and on a slow machine. Later reports past
        // the stage ask for the cancel again.
        task.setProgressObserver([&](int permille) {
            seen << permille;
            if (permille >= stage)
                task.cancel();
        });
        WorkflowResult result;
        std::thread worker([&] { result = task.run(); });
        // Joining before anything is read makes the plain variables result and seen usable here
        // without a lock, since the worker has ended by then.
        worker.join();
        // Proves that the stage was reached. Without it a backup that failed early for another
        // reason could look like one cancelled late.
        QVERIFY2(!seen.isEmpty() && seen.last() >= stage, qPrintable(QString::number(seen.isEmpty() ? -1 : seen.last())));
        QVERIFY(!result.ok);
        QCOMPARE(result.message, QStringLiteral("Cancelled: nothing was published."));
        QCOMPARE(task.output(), QString());
        QCOMPARE(entries(folder() + "/backups"), QStringList());
        QVERIFY(logLines(folder() + "/logs/WorkflowBackup.log").isEmpty());
        QCOMPARE(sha256sum(path()), liveDigest);
        // Progress only grows while the copy is not restarted (nothing writes here).
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }

    // A staging cancelled before its publication leaves nothing in the staging folder.
    void cancelledStagingLeavesNothing_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("while copying") << 500;
        QTest::newRow("just before publication") << 950;
    }
    void cancelledStagingLeavesNothing()
    {
        QFETCH(int, stage);
        growDatabase(2000);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        WorkflowService service(path());
        signIn(service);
        // The backup still has its manifest beside it, so staging has no question to ask and run()
        // goes through to the cancel. That is checked below with hasQuestion().
        WorkflowBackupTask task = service.stageRestoreTask(backup);
        task.setProgressObserver([&](int permille) {
            if (permille >= stage)
                task.cancel();
        });
        WorkflowResult result;
        std::thread worker([&] { result = task.run(); });
        worker.join();
        QVERIFY(!task.hasQuestion());
        QCOMPARE(result.message, QStringLiteral("Cancelled: nothing was published."));
        QCOMPARE(task.output(), QString());
        QCOMPARE(entries(folder() + "/restore-staging"), QStringList());
        // The validation was done and is logged; no staging is.
        const QStringList log = logLines(folder() + "/logs/WorkflowRestore.log");
        // Exactly one line: staging validates first and logs that result, and the line about a
        // staged candidate is written only for one that was published.
        QCOMPARE(log.size(), 1);
        QVERIFY(log.first().startsWith("Backup validation for " + backup));
    }

    // Another program saving while a backup copies the live file: its saves get through within
    // their retries (the sqlite3 shell's second), and the backup still completes as a sound copy.
    void anotherProgramSavesDuringABackup()
    {
        // About 240 MB, so that the copy is still going while several sqlite3 processes are
        // started and finish one after the other.
        growDatabase(60000);
        WorkflowService service(path());
        signIn(service);
        WorkflowBackupTask task = service.createBackupTask();
        std::atomic<bool> copying{false};
        // Reports below 600 belong to the copying stage. The flag is atomic because the worker
        // sets it while this thread reads it.
        task.setProgressObserver([&](int permille) { copying = permille < 600; });
        std::atomic<bool> done{false};
        WorkflowResult result;
        std::thread worker([&] {
            result = task.run();
            done = true;
        });
        // Waits for the copy to begin. The second condition ends the wait when the backup is over
        // before this thread saw it copying, and the check on duringTheCopy then reports that.
        QTRY_VERIFY(copying || done);
        int saves = 0;
        int duringTheCopy = 0;
        while (!done && saves < 5) {
            QProcess other;
            // The shell waits at most one second for a lock. A backup that kept the file locked
            // for longer would make this insert fail with an error text and an exit code other
            // than 0.
            other.start("sqlite3", {"-cmd", ".timeout 1000", path(),
                                    "INSERT INTO sync_queue (entity_name, operation_type, payload_text) "
                                    "VALUES ('other program', 'upsert', 'x');"});
            QVERIFY(other.waitForFinished(-1));
            const QByteArray error = other.readAllStandardError();
            QVERIFY2(other.exitCode() == 0 && error.isEmpty(), error.constData());
            ++saves;
            // A save counts only when the copy is still running after the save has finished, so
            // one that merely began during the copy proves nothing and is left out.
            if (copying && !done)
                ++duringTheCopy;
        }
        worker.join();
        // Guards against an empty success: if no save overlapped the copy, the other checks would
        // pass without having tested anything.
        QVERIFY2(duringTheCopy > 0, "the saves were to run while the backup copied the file");
        QVERIFY2(result.ok, qPrintable(result.message));
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM sync_queue WHERE entity_name = 'other program';").toInt(), saves);
        QCOMPARE(integrity(task.output()), QStringLiteral("ok"));
    }

    // What a user checks after a backup, with the tools a user has.
    void backupAsAUserChecksIt()
    {
        // The two settings reappear below: attachment_root_path as the AttachmentRoot line of the
        // manifest and local_storage_path as its ReportExportPath line. The log also moves under
        // the storage path, which is why it is read from store/logs.
        QCOMPARE(exec(path(), "INSERT INTO app_settings (examiner_display_name, attachment_root_path, "
                              "local_storage_path) VALUES ('Desk', '/srv/attachments', '" + folder() + "/store')"),
                 QString());
        WorkflowService service(path());
        signIn(service);
        const QString liveDigest = sha256sum(path());
        // A leftover value shows whether the call really sets its output. Here it must become the
        // new path, and in the refusal tests it must become empty.
        QString backup = QStringLiteral("stale");
        const WorkflowResult r = service.createBackup(backup);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Database backup created successfully."));
        QVERIFY(r.warnings.isEmpty());
        const QString backups = folder() + "/backups";
        // Compared in canonical form, because the folder of the test may itself be reached through
        // a link while the service reports the resolved path.
        QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(backups).canonicalFilePath());
        QVERIFY(QRegularExpression("^Kestrilon_Backup_\\d{8}_\\d{6}_\\d{3}_[0-9a-f-]{36}\\.db$")
                    .match(QFileInfo(backup).fileName()).hasMatch());

        const QByteArray manifest = readFile(backup + ".manifest.txt");
        const QList<QByteArray> lines = manifest.split('\n');
        // Splitting at line feeds gives one piece more than there are lines. Six lines that each
        // end in a line feed therefore give seven pieces, the last of them empty.
        QCOMPARE(lines.size(), 7); // six lines, each ending CR LF, and nothing after the last
        QVERIFY(lines.last().isEmpty());
        for (int i = 0; i < 6; ++i)
            QVERIFY2(lines.at(i).endsWith('\r'), lines.at(i).constData());
        QCOMPARE(lines.at(0), "DatabaseBackup=" + backup.toUtf8() + "\r");
        QVERIFY(QRegularExpression("^CreatedAt=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r$")
                    .match(QString::fromUtf8(lines.at(1))).hasMatch());
        QCOMPARE(lines.at(2), QByteArray("AttachmentRoot=/srv/attachments\r"));
        QCOMPARE(lines.at(3), "ReportExportPath=" + folder().toUtf8() + "/store\r");
        QCOMPARE(lines.at(4), QByteArray("Scope=database_only; linked_media_not_copied; original_Windows_account_required\r"));
        // The digest is that of the file under its final name, computed by the outside tool, so
        // the receipt describes what was really published.
        QCOMPARE(lines.at(5), "SHA256=" + sha256sum(backup).toLatin1() + "\r");
        // Counted in the bytes: od's 16-byte lines would split a pair at some lengths of the paths inside.
        QCOMPARE(manifest.count("\r\n"), 6);
        QCOMPARE(manifest.count('\r'), 6);

        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        QCOMPARE(mode(backup), QStringLiteral("600"));
        QCOMPARE(mode(backup + ".manifest.txt"), QStringLiteral("600"));
        QCOMPARE(mode(backups), QStringLiteral("700"));
        // The exact list also shows that no pending file and no journal is left. The backup sorts
        // before its manifest because its name is the beginning of the other.
        QCOMPARE(entries(backups), (QStringList{QFileInfo(backup).fileName(),
                                                QFileInfo(backup).fileName() + ".manifest.txt"}));
        QCOMPARE(logLines(folder() + "/store/logs/WorkflowBackup.log"), QStringList{"Backup created: " + backup});
        QCOMPARE(run("sqlite3", {backup, "SELECT login_name FROM workflow_users;"}), QStringLiteral("adm"));
        QCOMPARE(sha256sum(path()), liveDigest);
    }

    void backupFolderSetting_data()
    {
        QTest::addColumn<QString>("setting"); // "<tmp>" a fresh folder
        QTest::addColumn<QString>("message");
        QTest::newRow("configured, missing, made") << "<tmp>/deep/er" << "Database backup created successfully.";
        QTest::newRow("configured with final separator") << "<tmp>/" << "Database backup created successfully.";
        QTest::newRow("old drive path") << "D:\\Backups" << "Backup directory is unavailable.";
        QTest::newRow("relative") << "backups" << "Backup directory is unavailable.";
        QTest::newRow("below a file") << "<tmp>/file/x" << "Backup directory is unavailable.";
    }

    void backupFolderSetting()
    {
        QFETCH(QString, setting);
        QFETCH(QString, message);
        QTemporaryDir tmp;
        // A plain file in the place of a folder, for the row whose path leads through it. It also
        // has to be the only thing left in tmp after a refused backup.
        QVERIFY(writeFile(tmp.filePath("file"), "x"));
        setting.replace("<tmp>", tmp.path());
        QCOMPARE(exec(path(), "INSERT INTO app_settings (backup_path) VALUES ('" + setting + "')"), QString());
        const QString cwd = QDir::currentPath();
        QTemporaryDir elsewhere;
        // The working folder becomes an empty one. If a relative setting were resolved against it,
        // something would appear there. The old drive path belongs to the same case, because on
        // this platform "D:\Backups" is an ordinary relative name.
        QDir::setCurrent(elsewhere.path());
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
        // Put back before the first check, because a failing QCOMPARE leaves the function at once
        // and the tests after it would run in a folder that no longer exists.
        QDir::setCurrent(cwd);
        QCOMPARE(r.message, message);
        QVERIFY(entries(elsewhere.path()).isEmpty());
        // A setting that cannot be used must not lead to a silent backup in the default folder, so
        // that folder may not exist in either case.
        QVERIFY(!QFileInfo::exists(folder() + "/backups"));
        if (r.ok) {
            // The canonical form drops the final separator of the second row, so both accepted
            // settings compare with the folder the service reports.
            QCOMPARE(QFileInfo(backup).absolutePath(), QDir(setting).canonicalPath());
            QCOMPARE(integrity(backup), QStringLiteral("ok"));
        } else {
            QVERIFY(backup.isEmpty());
            QCOMPARE(entries(tmp.path()), QStringList{"file"});
        }
    }

    void readOnlyBackupFolder()
    {
        QTemporaryDir tmp;
        const QString target = tmp.filePath("ro");
        QVERIFY(QDir().mkdir(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0500) == 0);
        // A process with root's rights can write despite mode 0500, and then nothing would be
        // refused. The row is skipped instead of failing for a reason that is not in the program.
        if (::access(QFile::encodeName(target).constData(), W_OK) == 0)
            QSKIP("this user writes into read-only folders (root); the name-clash tests cover the refusal");
        QCOMPARE(exec(path(), "INSERT INTO app_settings (backup_path) VALUES ('" + target + "')"), QString());
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
        // Either message is right: the refusal may come when the folder is looked at or when the
        // pending file is created in it, and both leave the folder empty.
        QVERIFY(r.message == QLatin1String("Backup directory is unavailable.")
                || r.message == QLatin1String("Backup destination could not be reserved."));
        QVERIFY(entries(target).isEmpty());
        ::chmod(QFile::encodeName(target).constData(), 0700);
    }

    // Names fixed by the test meet existing files: nothing is replaced, the Part's messages.
    void nameClashes_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("message");
        QTest::newRow("reserved name taken") << "Kestrilon_Backup_X.db.partial" << "Backup destination could not be reserved.";
        QTest::newRow("published name taken") << "Kestrilon_Backup_X.db"
                                              << "Validated backup could not be published without overwrite.";
        QTest::newRow("manifest name taken") << "Kestrilon_Backup_X.db.manifest.txt" << "Backup receipt could not be created.";
        QTest::newRow("dangling link on the published name") << "link:Kestrilon_Backup_X.db"
                                              << "Validated backup could not be published without overwrite.";
    }

    void nameClashes()
    {
        QFETCH(QString, existing);
        QFETCH(QString, message);
        WorkflowBackupFiles::setNameStampForTesting([] { return QStringLiteral("X"); });
        const QString backups = folder() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        const bool link = existing.startsWith("link:");
        // Takes the text after the last colon, so "link:Kestrilon_Backup_X.db" gives the bare file
        // name, and a row without the prefix keeps its whole text.
        const QString name = backups + "/" + existing.section(':', -1);
        // The link points to a file that does not exist, so an existence check that follows links
        // would call the name free although it is taken. Writing through it would create the file
        // "nowhere", which the test checks for at the end.
        if (link)
            QVERIFY(QFile::link(folder() + "/nowhere", name));
        else
            QVERIFY(writeFile(name, "someone else's file"));
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
        QCOMPARE(r.message, message);
        QVERIFY(backup.isEmpty());
        // The other file must keep its bytes even where the backup had already come as far as its
        // receipt.
        if (!link)
            QCOMPARE(readFile(name), QByteArray("someone else's file"));
        else
            QVERIFY(QFileInfo(name).isSymLink() && !QFileInfo::exists(folder() + "/nowhere"));
        QVERIFY(logLines(folder() + "/logs/WorkflowBackup.log").isEmpty());
    }

    // An office holding an object the program does not make: the copy's check refuses it. The
    // backup says which object, logs it, and leaves no pending file behind.
    void backupRefusedByItsCheckSaysWhy_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString extra = "The backup's schema holds an object the program does not make (%1).";
        QTest::newRow("table of its own") << "CREATE TABLE notes (x);" << extra.arg("table notes");
        QTest::newRow("extra index") << "CREATE INDEX ix_extra ON incidents (case_number);"
                                     << extra.arg("index ix_extra");
        QTest::newRow("trigger that empties audit_log")
            << "CREATE TRIGGER wipe_audit AFTER INSERT ON audit_log BEGIN DELETE FROM audit_log; END;"
            << extra.arg("trigger wipe_audit");
    }

    void backupRefusedByItsCheckSaysWhy()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        QCOMPARE(exec(path(), sql), QString());
        WorkflowBackupFiles::setNameStampForTesting([] { return QStringLiteral("X"); });
        WorkflowService service(path());
        signIn(service);
        QString backup = QStringLiteral("stale");
        const WorkflowResult r = service.createBackup(backup);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, message);
        QVERIFY(backup.isEmpty());
        const QString backups = folder() + "/backups";
        QCOMPARE(entries(backups), QStringList());
        // The log names the path the backup would have had, not its pending name. It is built from
        // the canonical folder, as the service reports it.
        const QString published = QFileInfo(backups).canonicalFilePath() + "/Kestrilon_Backup_X.db";
        QCOMPARE(logLines(folder() + "/logs/WorkflowBackup.log"),
                 QStringList{"Backup failed for " + published + ": " + message});
        // Without the object, the next backup goes through.
        QCOMPARE(exec(path(), sql.startsWith("CREATE TABLE") ? "DROP TABLE notes;"
                              : sql.startsWith("CREATE INDEX") ? "DROP INDEX ix_extra;"
                                                               : "DROP TRIGGER wipe_audit;"),
                 QString());
        // The same service object makes the second backup, so the refusal must leave nothing
        // behind in it that blocks the next one.
        WorkflowBackupFiles::setNameStampForTesting([] { return QStringLiteral("Y"); });
        const WorkflowResult again = service.createBackup(backup);
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
    }

    void twoBackupsInQuickSuccession()
    {
        WorkflowService service(path());
        signIn(service);
        QString first, second;
        QVERIFY(service.createBackup(first).ok);
        QVERIFY(service.createBackup(second).ok);
        QVERIFY(first != second);
        // The digests agree although the two were made at different moments: the copy carries no
        // time of its own, and making a backup changes nothing that the next backup would contain.
        // The creation time stands in the manifest only.
        QCOMPARE(sha256sum(first), sha256sum(second));
        // Two backups with one manifest each. A name clash between them, or a leftover pending
        // file, would change the count.
        QCOMPARE(entries(folder() + "/backups").size(), 4);
    }

    // Another copy saves at every step of the copy (driven by the copy's own progress, not by
    // time), through a connection of this process with the program's own retries or through
    // another program with no busy wait at all. The copy reads one snapshot of the live file that
    // no commit restarts and that holds no save off: the backup is published, its manifest's
    // digest is the file's, every save went through, and the backup holds the office as it was
    // when the copy began, in the rollback-journal form every backup has.
    void backupFinishesWhileAnotherCopySaves_data()
    {
        QTest::addColumn<bool>("process");
        QTest::newRow("another connection") << false;
        QTest::newRow("another process") << true;
    }
    void backupFinishesWhileAnotherCopySaves()
    {
        QFETCH(bool, process);
        growDatabase(3000);
        // Counted before the outside saves begin. The backup must hold exactly this number later,
        // however many rows the live file has gained by then.
        const QString before = run("sqlite3", {path(), "SELECT count(*) FROM sync_queue;"});
        WorkflowService service(path());
        signIn(service);
        SqliteConnection other(path());
        const QString save = QStringLiteral("INSERT INTO sync_queue (entity_name, operation_type) VALUES ('outside', 'x');");
        int saves = 0;
        QStringList failures;
        WorkflowBackupTask task = service.createBackupTask();
        task.setProgressObserver([&](int permille) {
            // Reports from 1 to 599 come between steps of the copy, so each save here falls in the
            // middle of it. A backup that locked out writers would make the save fail, and one
            // that restarted at a commit could not finish, since another commit follows at the
            // next step.
            if (permille <= 0 || permille >= 600) // only between two steps of the copy
                return;
            ++saves;
            if (process) {
                // An insert prints nothing, so any output is an error text, including the one that
                // run() builds for a failed process.
                const QString out = run(QStringLiteral("sqlite3"), {path(), save});
                if (!out.isEmpty())
                    failures << out;
            } else if (!other.execute(save)) {
                failures << other.lastErrorMessage();
            }
        });
        const WorkflowResult result = task.run();
        QVERIFY2(result.ok, qPrintable(result.message));
        // With fewer saves the copy would have been too short to show anything. The 3000 rows
        // added above give it enough steps.
        QVERIFY2(saves >= 5, qPrintable(QString::number(saves)));
        QCOMPARE(failures, QStringList());
        const QString backup = task.output();
        QCOMPARE(run("sqlite3", {path(), "SELECT count(*) FROM sync_queue WHERE entity_name='outside';"}),
                 QString::number(saves));
        QCOMPARE(run("sqlite3", {backup, "SELECT count(*) FROM sync_queue;"}), before);
        QCOMPARE(WorkflowBackupFiles::manifestDigest(readFile(backup + ".manifest.txt")), sha256sum(backup));
        // Bytes 18 and 19 of an SQLite header hold the write and read format: 1 stands for the
        // rollback journal and 2 for the write-ahead log. A backup in the second form could bring
        // -wal and -shm files into its folder when it is opened.
        QCOMPARE(readFile(backup).mid(18, 2), QByteArray("\x01\x01", 2));
        QCOMPARE(run("sqlite3", {backup, "PRAGMA journal_mode;"}), QStringLiteral("delete"));
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        QStringList besides = entries(QFileInfo(backup).absolutePath());
        QCOMPARE(besides, QStringList({QFileInfo(backup).fileName(), QFileInfo(backup).fileName() + ".manifest.txt"}));

        // Validated, staged, and the staged candidate put in the live file's place makes a working
        // office again, which runs with the write-ahead log.
        QString details;
        QString candidate;
        QVERIFY(service.validateBackupFile(backup, details).ok);
        QVERIFY(service.stageRestore(backup, candidate).ok);
        QTemporaryDir restored;
        const QString live = restored.filePath(QStringLiteral("Kestrilon.db"));
        QVERIFY(QFile::copy(candidate, live));
        {
            WorkflowService again(live);
            signIn(again);
            QString second;
            // A backup made from the restored office shows that the staged file works as a live
            // database, not only that it can be read. The block closes this service before sqlite3
            // looks at the same file.
            QVERIFY(again.createBackup(second).ok);
        }
        QCOMPARE(run("sqlite3", {live, "PRAGMA journal_mode;"}), QStringLiteral("wal"));
        QCOMPARE(run("sqlite3", {live, "SELECT count(*) FROM sync_queue;"}), before);
    }

    // Another connection holds an open write transaction: the backup copies the committed state.
    void backupBesideAnOpenWriter()
    {
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &writer), SQLITE_OK);
        // BEGIN IMMEDIATE takes the write lock at once and keeps it until the rollback further
        // down. The sign-in, the backup, the validation and the staging all run while it is held,
        // so none of them may need the lock to succeed.
        QCOMPARE(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO sync_queue (entity_name, operation_type) "
                                      "VALUES ('uncommitted', 'x');", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        WorkflowService service(path());
        signIn(service);
        QString backup, details, candidate;
        const WorkflowResult r = service.createBackup(backup);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(service.validateBackupFile(backup, details).ok);
        QVERIFY(service.stageRestore(backup, candidate).ok);
        sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(writer);
        // The uncommitted row must be absent. The rollback came after the backup, so its absence
        // shows that the copy read the committed state.
        QCOMPARE(run("sqlite3", {backup, "SELECT COUNT(*) FROM sync_queue WHERE entity_name='uncommitted';"}),
                 QStringLiteral("0"));
        QCOMPARE(integrity(candidate), QStringLiteral("ok"));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // The number of lines expected in the restore log: 1 when the file was examined, 0 when it
        // was refused before that because it is missing or is no regular file.
        QTest::addColumn<int>("logLines");
        QTest::newRow("sound backup") << "sound" << kVerifiedWithoutManifest << 1;
        QTest::newRow("sound backup beside its manifest") << "withmanifest" << kVerified << 1;
        // One byte of a stored value changed: still a sound database, no longer the backup.
        QTest::newRow("one text byte changed, manifest beside") << "tampered" << kManifestMismatch << 1;
        QTest::newRow("manifest without its digest line") << "nosha" << kManifestMismatch << 1;
        QTest::newRow("manifest with two digest lines") << "twosha" << kManifestMismatch << 1;
        QTest::newRow("manifest a FIFO") << "manifestfifo" << kManifestMismatch << 1;
        QTest::newRow("FIFO named like a backup") << "fifo" << "Selected backup file cannot be opened." << 0;
        QTest::newRow("missing file") << "missing" << "Selected backup file does not exist." << 0;
        QTest::newRow("dangling link") << "dangling" << "Selected backup file does not exist." << 0;
        QTest::newRow("directory") << "directory" << "Selected backup file cannot be opened." << 0;
        QTest::newRow("text file") << "text" << kValidationFailed << 1;
        QTest::newRow("empty file") << "empty" << kValidationFailed << 1;
        QTest::newRow("truncated backup") << "truncated" << kValidationFailed << 1;
        QTest::newRow("page overwritten by dd") << "dd" << kValidationFailed << 1;
        QTest::newRow("no workflow_users table") << "nousers" << kValidationFailed << 1;
        QTest::newRow("plain SQLite file") << "plain" << kValidationFailed << 1;
        // A header naming the WAL journal made SQLite leave -wal and -shm files beside the file.
        QTest::newRow("WAL header, broken body") << "walbroken" << kValidationFailed << 1;
        QTest::newRow("sound backup in WAL mode") << "wal" << kVerifiedWithoutManifest << 1;
        QTest::newRow("name with ? # % and a blank") << "oddname" << kVerifiedWithoutManifest << 1;
    }

    void validation()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, logLines);
        // The tampered row needs a known text in the file, so all rows start from a backup that
        // holds one. The candidates stand in a folder of their own, which lets the test check for
        // stray files beside them.
        const QString backup = backupWithStoredName();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        QString candidate = tmp.filePath("candidate.db");
        const QByteArray sound = readFile(backup);
        const QByteArray manifest = readFile(backup + ".manifest.txt");
        QVERIFY(manifest.contains("SHA256="));
        QString fifo;
        if (kind == "sound") {
            QVERIFY(writeFile(candidate, sound));
        } else if (kind == "withmanifest") {
            QVERIFY(writeFile(candidate, sound));
            QVERIFY(writeFile(candidate + ".manifest.txt", manifest));
        } else if (kind == "tampered") {
            const QByteArray changed = withStoredNameChanged(sound);
            QVERIFY(!changed.isEmpty());
            QVERIFY(writeFile(candidate, changed));
            // Confirms the premise of the row: SQLite finds the changed file sound, so only the
            // comparison with the manifest can refuse it.
            QCOMPARE(integrity(candidate), QStringLiteral("ok"));
            QVERIFY(writeFile(candidate + ".manifest.txt", manifest));
        } else if (kind == "nosha" || kind == "twosha") {
            QVERIFY(writeFile(candidate, sound));
            // The digest is the manifest's last line. Cutting at its start therefore removes
            // exactly that line, and appending everything from there on gives the same line twice.
            const int at = manifest.indexOf("SHA256=");
            QVERIFY(writeFile(candidate + ".manifest.txt",
                              kind == "nosha" ? manifest.left(at) : manifest + manifest.mid(at)));
        } else if (kind == "manifestfifo") {
            QVERIFY(writeFile(candidate, sound));
            // Opening a FIFO for reading normally blocks until somebody opens it for writing. A
            // validation that simply opened the manifest would hang here.
            fifo = candidate + ".manifest.txt";
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        } else if (kind == "fifo") {
            fifo = candidate;
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        } else if (kind == "walbroken") {
            // The length is given because the text ends in a zero byte that belongs to the header.
            // Built from the literal alone, the array would stop before it and hold 15 bytes.
            QByteArray bytes("SQLite format 3\0", 16);
            bytes += QByteArray::fromHex("2001010240000020000000070000000800000000000000000000000400000004");
            bytes += QByteArray(200, '\0');
            QVERIFY(writeFile(candidate, bytes));
        } else if (kind == "wal") {
            QVERIFY(writeFile(candidate, sound));
            QCOMPARE(run("sqlite3", {candidate, "PRAGMA journal_mode=WAL;"}), QStringLiteral("wal"));
            QCOMPARE(readFile(candidate).mid(18, 2), QByteArray("\x02\x02", 2));
            // The shell removes its -wal and -shm files when it closes the last connection. That
            // matters here: a file left beside the candidate would be refused as a journal, and
            // the row is about the header alone.
            QCOMPARE(entries(tmp.path()), QStringList{QStringLiteral("candidate.db")});
        } else if (kind == "oddname") {
            // In an SQLite URI a question mark begins the parameters, a number sign begins the
            // fragment and %41 stands for the letter A. A path put into such a URI without
            // escaping would name another file.
            candidate = tmp.filePath(QStringLiteral("a?b#c%41 d.db"));
            QVERIFY(writeFile(candidate, sound));
        } else if (kind == "missing") {
        } else if (kind == "dangling") {
            QVERIFY(QFile::link(tmp.filePath("nowhere"), candidate));
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(candidate));
        } else if (kind == "text") {
            QVERIFY(writeFile(candidate, "DatabaseBackup=not really\r\n"));
        } else if (kind == "empty") {
            QVERIFY(writeFile(candidate, QByteArray()));
        } else if (kind == "truncated") {
            QVERIFY(writeFile(candidate, sound.left(sound.size() / 2)));
        } else if (kind == "dd") {
            QVERIFY(writeFile(candidate, sound));
            // The page size is read from the file instead of assumed, so that dd overwrites one
            // whole page. With 100 pages it skips 50 and zeroes the next one. The check for more
            // than 10 pages keeps the damage well away from the first page, whose header would
            // make the file no database at all.
            const int pageSize = run("sqlite3", {candidate, "PRAGMA page_size;"}).toInt();
            const int pages = sound.size() / pageSize;
            QVERIFY(pages > 10);
            QCOMPARE(run("dd", {"if=/dev/zero", "of=" + candidate, "bs=" + QString::number(pageSize),
                                "seek=" + QString::number(pages / 2), "count=1", "conv=notrunc", "status=none"}),
                     QString());
            QVERIFY(integrity(candidate) != QLatin1String("ok"));
        } else if (kind == "nousers") {
            QVERIFY(writeFile(candidate, sound));
            // Foreign keys are switched off so that the table can go although others refer to it.
            // The comparison looks at the first character only, which is enough to see whether an
            // error was printed.
            QCOMPARE(run("sqlite3", {candidate, "PRAGMA foreign_keys=OFF; DROP TABLE workflow_users;"}).left(1),
                     QString());
            QCOMPARE(integrity(candidate), QStringLiteral("ok"));
        } else if (kind == "plain") {
            QCOMPARE(run("sqlite3", {candidate, "CREATE TABLE t(x); INSERT INTO t VALUES (1);"}), QString());
        }
        const QStringList before = entries(tmp.path());
        // A FIFO is not read here, because the test itself would block on it.
        const QByteArray candidateBytes = kind == "fifo" ? QByteArray() : readFile(candidate);
        WorkflowService service(path());
        signIn(service);
        // Set up just before the call that could hang. When finish() returns true, the call is
        // taken to have blocked on the FIFO.
        std::unique_ptr<FifoWatchdog> watchdog(fifo.isEmpty() ? nullptr : new FifoWatchdog(fifo));
        QString details = QStringLiteral("stale");
        const WorkflowResult r = service.validateBackupFile(candidate, details);
        if (watchdog)
            QVERIFY2(!watchdog->finish(), "validation blocked on a FIFO");
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, message == kVerified || message == kVerifiedWithoutManifest);
        QVERIFY(r.warnings.isEmpty());
        // The details repeat the message when the file was examined and are empty when it was
        // refused earlier. The old value must be gone in both cases.
        QCOMPARE(details, logLines ? message : QString());
        // The leading colons are needed: the data column of the same name is a local variable here
        // and hides the function.
        const QStringList log = ::logLines(folder() + "/logs/WorkflowRestore.log");
        QCOMPARE(log.size(), logLines);
        if (logLines)
            QCOMPARE(log.first(), QStringLiteral("Backup validation for %1: %2").arg(candidate, message));
        // Looking at a backup may not leave anything beside it, such as the -wal and -shm files
        // SQLite can create when it opens a database.
        QCOMPARE(entries(tmp.path()), before);
        if (kind != "fifo")
            QCOMPARE(readFile(candidate), candidateBytes);

        // Staging refuses the same files with the same message and copies nothing.
        if (!fifo.isEmpty())
            watchdog.reset(new FifoWatchdog(fifo));
        QString staged = QStringLiteral("stale");
        // Asked only about a backup without a manifest; answered yes here.
        QStringList asked;
        const WorkflowResult s = service.stageRestore(candidate, staged, [&asked](const QString &risk) {
            asked << risk;
            return true;
        });
        if (watchdog)
            QVERIFY2(!watchdog->finish(), "staging blocked on a FIFO");
        // The question belongs to files that passed the examination but have no manifest. A file
        // refused for another reason must not lead to a question first, and neither must one whose
        // manifest matched.
        QCOMPARE(asked.size(), message == kVerifiedWithoutManifest ? 1 : 0);
        if (r.ok) {
            QVERIFY2(s.ok, qPrintable(s.message));
        } else {
            QCOMPARE(s.message, message);
            QVERIFY(staged.isEmpty());
            QVERIFY(entries(folder() + "/restore-staging").isEmpty());
        }
    }

    void stagingAsAUserChecksIt()
    {
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        WorkflowService service(path());
        signIn(service);
        const QString liveDigest = sha256sum(path());
        QString candidate;
        const WorkflowResult r = service.stageRestore(backup, candidate);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Backup validated and copied into restore staging. Live DB was not overwritten."));
        const QString staging = QDir(folder() + "/restore-staging").canonicalPath();
        QCOMPARE(QFileInfo(candidate).absolutePath(), staging);
        QVERIFY(QRegularExpression("^Kestrilon_RestoreCandidate_\\d{8}_\\d{6}_\\d{3}_[0-9a-f-]{36}\\.db$")
                    .match(QFileInfo(candidate).fileName()).hasMatch());
        // The candidate is the backup byte for byte, so the digest in the backup's manifest holds
        // for it as well.
        QCOMPARE(sha256sum(candidate), sha256sum(backup));
        QCOMPARE(integrity(candidate), QStringLiteral("ok"));
        QCOMPARE(mode(candidate), QStringLiteral("600"));
        QCOMPARE(mode(staging), QStringLiteral("700"));
        QCOMPARE(entries(staging), QStringList{QFileInfo(candidate).fileName()});
        // The order counts: the validation is logged before the staging that depends on it. The
        // validation text is the one for a matching manifest.
        QCOMPARE(logLines(folder() + "/logs/WorkflowRestore.log"),
                 (QStringList{QStringLiteral("Backup validation for %1: %2").arg(backup, kVerified),
                              QStringLiteral("Restore candidate staged from %1 to %2").arg(backup, candidate)}));
        QCOMPARE(sha256sum(path()), liveDigest);
    }

    // The live file under any name that leads to it: refused before anything opens it.
    void liveDatabaseRefused_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("same path") << "same";
        QTest::newRow("dot component") << "dot";
        QTest::newRow("symbolic link") << "symlink";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("link to the folder") << "folderlink";
    }

    void liveDatabaseRefused()
    {
        QFETCH(QString, form);
        QTemporaryDir tmp;
        QString alias;
        if (form == "same") {
            alias = path();
        } else if (form == "dot") {
            alias = folder() + "/./" + QFileInfo(path()).fileName();
        } else if (form == "symlink") {
            alias = tmp.filePath("backup.db");
            QVERIFY(QFile::link(path(), alias));
        } else if (form == "hardlink") {
            alias = folder() + "/Kestrilon_Backup_copy.db";
            // A hard link has to lie on the same file system as its target, so it is made beside
            // the database and not in a temporary folder. It is a full second name with no link to
            // resolve, so comparing resolved paths would not show that it is the live file; the
            // file's identity does.
            QCOMPARE(::link(QFile::encodeName(path()).constData(), QFile::encodeName(alias).constData()), 0);
        } else {
            QVERIFY(QFile::link(folder(), tmp.filePath("dir")));
            alias = tmp.filePath("dir/") + QFileInfo(path()).fileName();
        }
        WorkflowService service(path());
        signIn(service);
        const QString liveDigest = sha256sum(path());
        QString candidate, details;
        // Opening and closing the live file a second time in this process would drop the POSIX
        // locks SQLite holds on it, so the refusal has to come from looking at the file, not from
        // opening it.
        QCOMPARE(service.stageRestore(alias, candidate).message, kLiveRefused);
        QCOMPARE(service.validateBackupFile(alias, details).message, kLiveRefused);
        QVERIFY(candidate.isEmpty() && details.isEmpty());
        // The staging folder is not even made, which shows that the refusal comes before the first
        // step of staging.
        QVERIFY(!QFileInfo::exists(folder() + "/restore-staging"));
        QVERIFY(logLines(folder() + "/logs/WorkflowRestore.log").isEmpty());
        QCOMPARE(sha256sum(path()), liveDigest);
        // The service's own connection still works.
        QString backup;
        QVERIFY(service.createBackup(backup).ok);
    }

    void stagingFolderUnavailable()
    {
        const QString backup = makeBackup();
        // A plain file under the folder's name means that the folder can neither be opened nor
        // made.
        QVERIFY(writeFile(folder() + "/restore-staging", "a file where the folder belongs"));
        WorkflowService service(path());
        signIn(service);
        QString candidate;
        QCOMPARE(service.stageRestore(backup, candidate).message,
                 QStringLiteral("Failed to copy validated backup into restore staging."));
        QVERIFY(candidate.isEmpty());

        // A candidate name already taken is never replaced.
        QVERIFY(QFile::remove(folder() + "/restore-staging"));
        // Fixes the candidate's name, so that the test can occupy it beforehand and see that
        // staging gives up instead of replacing the earlier file.
        WorkflowBackupFiles::setNameStampForTesting([] { return QStringLiteral("Y"); });
        QVERIFY(QDir().mkdir(folder() + "/restore-staging"));
        const QString taken = folder() + "/restore-staging/Kestrilon_RestoreCandidate_Y.db";
        QVERIFY(writeFile(taken, "earlier candidate"));
        QCOMPARE(service.stageRestore(backup, candidate).message,
                 QStringLiteral("Failed to copy validated backup into restore staging."));
        QCOMPARE(readFile(taken), QByteArray("earlier candidate"));
    }

    // Two processes reserve the same backup name at once: one backup, one refusal.
    void secondProcessRacesOnTheName()
    {
        QTemporaryDir gate;
        const QString go = gate.filePath("go");
        QProcess *first = startHelper({"backup-once", path(), go, "RACE"});
        QProcess *second = startHelper({"backup-once", path(), go, "RACE"});
        QVERIFY(first->waitForStarted() && second->waitForStarted());
        // Gives both helpers time to start and sign in, so that they stand at the gate before the
        // go file appears. It is well below the 20 seconds after which they would go on by
        // themselves.
        QThread::msleep(1500);
        QVERIFY(writeFile(go, ""));
        QVERIFY(first->waitForFinished(-1) && second->waitForFinished(-1));
        const QString a = QString::fromUtf8(first->readAllStandardOutput());
        const QString b = QString::fromUtf8(second->readAllStandardOutput());
        // The sum is 1 only when one helper exits with 0 and the other with 1. Two successes give
        // 0, two refusals give 2, and a failed sign-in brings in a 4.
        QCOMPARE(first->exitCode() + second->exitCode(), 1);
        QVERIFY2(QStringList({a, b}).contains("Database backup created successfully."), qPrintable(a + " / " + b));
        // The loser's message depends on how far the winner had come: the pending name was still
        // taken, or the backup already stood under its final name.
        QVERIFY2(QStringList({a, b}).contains("Backup destination could not be reserved.")
                     || QStringList({a, b}).contains("Validated backup could not be published without overwrite."),
                 qPrintable(a + " / " + b));
        const QString published = folder() + "/backups/Kestrilon_Backup_RACE.db";
        QCOMPARE(integrity(published), QStringLiteral("ok"));
        QVERIFY(readFile(published + ".manifest.txt").contains("SHA256=" + sha256sum(published).toLatin1() + "\r\n"));
    }

    // kill -9 in the middle of backups: whatever carries a final name is a complete, sound
    // backup, and a receipt under its final name is whole and names the backup's digest.
    void powerCutDuringBackup()
    {
        growDatabase(4000);
        const QString backups = folder() + "/backups";
        for (int round = 0; round < 8; ++round)
            cutInTheMiddle({"backup-loop", path(), QString()});
        int published = 0;
        int pending = 0;
        for (const QString &name : entries(backups)) {
            const QString file = backups + "/" + name;
            // A backup without a manifest is accepted here, because it is published first and the
            // cut may fall before its receipt follows.
            if (name.endsWith(".db")) {
                ++published;
                QCOMPARE(integrity(file), QStringLiteral("ok"));
            } else if (name.endsWith(".manifest.txt")) {
                const QByteArray manifest = readFile(file);
                QCOMPARE(manifest.count("\r\n"), 6);
                // The ending ".manifest.txt" has 13 characters, so removing them from the path
                // gives the backup that the receipt belongs to.
                QVERIFY2(manifest.endsWith("SHA256=" + sha256sum(file.chopped(13)).toLatin1() + "\r\n"),
                         manifest.constData());
            } else {
                ++pending;
                // A cut may leave the pending copy, the pending receipt, SQLite's journal for the
                // pending copy or a removal name. Any other name would be a file that the next run
                // does not know how to remove.
                QVERIFY2(name.endsWith(".partial") || name.endsWith(".partial-journal")
                             || movedAsideForRemoval(name),
                         qPrintable(name));
            }
        }
        qInfo("backups published: %d, other names left by the cuts: %d", published, pending);
        QVERIFY(published > 0);
        QCOMPARE(integrity(path()), QStringLiteral("ok"));
        // The next backup takes away every copy the cuts left under a pending or removal name;
        // what was published stays as it was.
        QMap<QString, QString> before;
        // The digests are noted before the next backup runs, so the loop after it can tell that
        // tidying up left the published files as they were.
        for (const QString &name : entries(backups)) {
            if (name.endsWith(".db") || name.endsWith(".manifest.txt"))
                before.insert(name, sha256sum(backups + "/" + name));
        }
        const QString next = makeBackup();
        QVERIFY(!next.isEmpty());
        for (const QString &name : entries(backups)) {
            QVERIFY2(name.endsWith(".db") || name.endsWith(".manifest.txt"), qPrintable(name));
            if (before.contains(name))
                QCOMPARE(sha256sum(backups + "/" + name), before.value(name));
        }
    }

    // What killed backups and stagings leave (pending copies, a journal whose copy is gone,
    // removal names) goes at the next run of the same operation; other names, and a copy a live
    // run holds with its journal, stay.
    void leftoversGoAtTheNextRun_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("kept");
        // The three stamps have the shape of real ones, date, time, milliseconds and a unique id,
        // since the name alone marks a file as a leftover. "Kestrilon_Backup_X.db.partial" lacks
        // that shape and must stay. So must a backup's pending copy in the staging folder, because
        // each operation removes only its own kind.
        const QString stamp = "20260101_000000_000_0a0b0c0d-0000-4000-8000-000000000000";
        const QString other = "20260101_000000_001_0a0b0c0d-0000-4000-8000-000000000001";
        const QString live = "20260101_000000_002_0a0b0c0d-0000-4000-8000-000000000002";
        QTest::newRow("backup")
            << "backup"
            << QStringList{"Kestrilon_Backup_" + stamp + ".db.partial",
                           "Kestrilon_Backup_" + stamp + ".db.manifest.txt.partial",
                           "Kestrilon_Backup_" + other + ".db.partial-journal",
                           ".removing-" + QString(32, QLatin1Char('e')), ".removing-12-" + QString(32, QLatin1Char('f'))}
            << QStringList{"Kestrilon_Backup_" + live + ".db.partial-journal", "notes.partial", ".removing-short",
                           "Kestrilon_Backup_X.db.partial"};
        QTest::newRow("staging")
            << "staging"
            << QStringList{"Kestrilon_RestoreCandidate_" + stamp + ".db.partial", ".removing-" + QString(32, QLatin1Char('e'))}
            << QStringList{"Kestrilon_Backup_" + stamp + ".db.partial", "other.db.partial"};
    }

    void leftoversGoAtTheNextRun()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        // Made before the leftovers are planted. Called later, makeBackup() would itself be the
        // next run and take them away before the test began.
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        const QString target = folder() + (operation == "backup" ? "/backups" : "/restore-staging");
        QVERIFY(QDir().mkpath(target));
        for (const QString &name : gone + kept)
            QVERIFY(writeFile(target + "/" + name, "examinee rows"));
        // A pending copy a live run of another process holds (with its journal, in a backup).
        NewFile::Status status;
        const QString liveStamp = "20260101_000000_002_0a0b0c0d-0000-4000-8000-000000000002";
        const QString liveName = operation == "backup" ? "Kestrilon_Backup_" + liveStamp + ".db.partial"
                                                       : "Kestrilon_RestoreCandidate_" + liveStamp + ".db.partial";
        // Held open until the end of the test, so this pending copy has a living owner while the
        // abandoned ones have none. Its journal, planted above under the same stamp, must stay for
        // the same reason, although a journal without a copy goes.
        NewFile live = NewFile::create(target + "/" + liveName, 0600, status);
        QCOMPARE(int(status), int(NewFile::Status::Ok));
        WorkflowService service(path());
        signIn(service);
        QString made;
        if (operation == "backup")
            QVERIFY(service.createBackup(made).ok);
        else
            QVERIFY(service.stageRestore(backup, made, [](const QString &) { return true; }).ok);
        const QStringList left = entries(target);
        for (const QString &name : gone)
            QVERIFY2(!left.contains(name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(left.contains(name), qPrintable(name));
        QVERIFY(left.contains(liveName));
        QVERIFY(left.contains(QFileInfo(made).fileName()));
        live.discard();
    }

    // kill -9 at fixed points of writing the receipt: its name never stands for less than the
    // whole receipt.
    void killedWhileWritingTheReceipt_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("nth");
        // The enum values travel as numbers, first through the data column and then on the
        // helper's command line as "operation:nth", where runHelper() compares them with the value
        // of each operation.
        QTest::newRow("creating it") << int(NewFile::Operation::Create) << 1;
        QTest::newRow("first write") << int(NewFile::Operation::Write) << 1;
        QTest::newRow("second write") << int(NewFile::Operation::Write) << 2;
        QTest::newRow("syncing it") << int(NewFile::Operation::SyncFile) << 1;
        QTest::newRow("publishing it") << int(NewFile::Operation::Rename) << 1;
        QTest::newRow("syncing its folder") << int(NewFile::Operation::SyncFolder) << 1;
    }

    void killedWhileWritingTheReceipt()
    {
        QFETCH(int, operation);
        QFETCH(int, nth);
        QProcess *helper = startHelper({"backup-kill", path(), QStringLiteral("%1:%2").arg(operation).arg(nth)});
        QVERIFY(helper->waitForFinished(-1));
        const QString backups = folder() + "/backups";
        int published = 0;
        for (const QString &name : entries(backups)) {
            const QString file = backups + "/" + name;
            if (name.endsWith(".db")) {
                ++published;
                QCOMPARE(integrity(file), QStringLiteral("ok"));
            } else if (name.endsWith(".manifest.txt")) {
                const QByteArray receipt = readFile(file);
                QCOMPARE(receipt.count("\r\n"), 6);
                QVERIFY2(receipt.endsWith("SHA256=" + sha256sum(file.chopped(13)).toLatin1() + "\r\n"),
                         receipt.constData());
            } else {
                // The database already carries its final name when work on the receipt begins, so
                // the receipt's own pending file is the one leftover that can occur.
                QVERIFY2(name.endsWith(".manifest.txt.partial"), qPrintable(name));
            }
        }
        // Holds for every row, the first included: the backup was published before the receipt was
        // even created, so none of these kills can take it away.
        QCOMPARE(published, 1);
    }

    // Another process exchanges the pending backup with a database of its own, as fast as it can,
    // during each backup: the foreign file is never published, nor a receipt for it.
    void exchangedPendingBackup()
    {
        const QString backups = folder() + "/backups";
        QVERIFY(QDir().mkpath(backups));
        QTemporaryDir tmp;
        const QString forgery = tmp.filePath("forgery.db");
        // The foreign file is a copy of the live database with one more table. It is a valid
        // database, so soundness alone could not tell it from the real backup; the extra table and
        // the inode can.
        QVERIFY(writeFile(forgery, readFile(path())));
        QCOMPARE(exec(forgery, QStringLiteral("CREATE TABLE forged (x);")), QString());
        WorkflowService service(path());
        signIn(service);
        int published = 0;
        const int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            const QString stamp = QStringLiteral("EX%1").arg(round);
            // Fixed in each round, because the exchanger has to know the pending name before the
            // backup creates it. A new stamp for each round keeps the files of the earlier rounds
            // out of the way.
            WorkflowBackupFiles::setNameStampForTesting([stamp] { return stamp; });
            const QString target = backups + "/Kestrilon_Backup_" + stamp + ".db";
            const QString forged = backups + QStringLiteral("/forged%1.db").arg(round);
            QVERIFY(writeFile(forged, readFile(forgery)));
            struct stat foreign;
            // An exchange of names leaves each inode with its file. The number noted now therefore
            // identifies the foreign file later, whatever name it has by then.
            QCOMPARE(::stat(QFile::encodeName(forged).constData(), &foreign), 0);
            QString backup;
            WorkflowResult r;
            {
                // The block ends the exchanger's life right after the backup, before the files are
                // examined below.
                NameExchanger exchanger(target + ".partial", forged);
                r = service.createBackup(backup);
            }
            struct stat named;
            // Both outcomes are allowed, a refusal or a published backup. What counts is that a
            // file under the final name is the program's own copy, even when the call reported a
            // failure.
            if (::stat(QFile::encodeName(target).constData(), &named) == 0) {
                QVERIFY2(named.st_ino != foreign.st_ino, "the other process's file was published");
                QCOMPARE(run("sqlite3", {target, "SELECT COUNT(*) FROM sqlite_master WHERE name='forged';"}),
                         QStringLiteral("0"));
                QCOMPARE(integrity(target), QStringLiteral("ok"));
            }
            if (r.ok) {
                ++published;
                QCOMPARE(backup, target);
                QVERIFY(readFile(target + ".manifest.txt").endsWith("SHA256=" + sha256sum(target).toLatin1() + "\r\n"));
            } else {
                QVERIFY(backup.isEmpty());
            }
            // Checked apart from the result: a receipt that exists must fit the file beside it
            // also when the backup was reported as refused.
            if (QFileInfo::exists(target + ".manifest.txt"))
                QVERIFY(readFile(target + ".manifest.txt").endsWith("SHA256=" + sha256sum(target).toLatin1() + "\r\n"));
        }
        // Only reported, because the number depends on how the two processes were scheduled. A run
        // in which every round was refused is no failure.
        qInfo("backups published while their pending name was exchanged: %d of %d", published, rounds);
    }

    // Another file is put under the pending name just before the publication's sync, or between
    // it and the rename: what carries the final name is still the checked copy, and the other
    // file is left as it was.
    void pendingFileExchangedAtPublication_data()
    {
        QTest::addColumn<QString>("operationName");
        QTest::addColumn<int>("operation");
        QTest::newRow("backup, at the sync") << "backup" << int(NewFile::Operation::SyncFile);
        QTest::newRow("backup, at the rename") << "backup" << int(NewFile::Operation::Rename);
        QTest::newRow("staging, at the sync") << "staging" << int(NewFile::Operation::SyncFile);
        QTest::newRow("staging, at the rename") << "staging" << int(NewFile::Operation::Rename);
    }

    void pendingFileExchangedAtPublication()
    {
        QFETCH(QString, operationName);
        QFETCH(int, operation);
        const bool backingUp = operationName == "backup";
        // Staging needs a finished backup to copy, and it has to be made before the stamp is fixed
        // and the hook is set, so that neither touches it.
        const QString source = backingUp ? QString() : makeBackup();
        const QString folderPath = folder() + (backingUp ? "/backups" : "/restore-staging");
        QVERIFY(QDir().mkpath(folderPath));
        const QString target = folderPath + (backingUp ? "/Kestrilon_Backup_X.db" : "/Kestrilon_RestoreCandidate_X.db");
        const QString forged = folderPath + "/forged.db";
        QVERIFY(writeFile(forged, readFile(path())));
        QCOMPARE(exec(forged, QStringLiteral("CREATE TABLE forged (x);")), QString());
        const QString forgedDigest = sha256sum(forged);
        struct stat foreign;
        QCOMPARE(::stat(QFile::encodeName(forged).constData(), &foreign), 0);
        WorkflowBackupFiles::setNameStampForTesting([] { return QStringLiteral("X"); });
        bool exchanged = false;
        const QByteArray pendingName = QFileInfo(target).fileName().toUtf8() + ".partial";
        const QByteArray finalName = QFileInfo(target).fileName().toUtf8();
        // Uses the hook to act at an exact moment, not to cause an error: it returns 0 and the
        // real operation goes on. A rename is reported under the final name and a file sync under
        // the pending one, so the name to wait for depends on the operation. RENAME_EXCHANGE swaps
        // the two names in one step, so neither is ever absent. After the first success the flag
        // stops further swaps.
        NewFile::setFaultForTesting([&](NewFile::Operation op, const QByteArray &name) {
            if (!exchanged && int(op) == operation
                && name == (op == NewFile::Operation::Rename ? finalName : pendingName))
                exchanged = ::renameat2(AT_FDCWD, QFile::encodeName(target + ".partial").constData(), AT_FDCWD,
                                        QFile::encodeName(forged).constData(), RENAME_EXCHANGE) == 0;
            return 0;
        });
        WorkflowService service(path());
        signIn(service);
        QString result;
        const WorkflowResult r = backingUp ? service.createBackup(result) : service.stageRestore(source, result);
        // Taken back before the first check, because a failing check would leave the function with
        // the hook still set, and it refers to local variables of this test.
        NewFile::setFaultForTesting(nullptr);
        // Without this a hook that was not reached, or an exchange the file system refused, would
        // let the test pass without having tested the exchange.
        QVERIFY(exchanged);
        struct stat named;
        if (::stat(QFile::encodeName(target).constData(), &named) == 0) {
            QVERIFY2(named.st_ino != foreign.st_ino, "the other process's file was published");
            QCOMPARE(run("sqlite3", {target, "SELECT COUNT(*) FROM sqlite_master WHERE name='forged';"}),
                     QStringLiteral("0"));
            QCOMPARE(integrity(target), QStringLiteral("ok"));
        }
        // A refusal would do as well. When the call reports success, though, the path must be the
        // expected one and the content that of the checked copy.
        if (r.ok) {
            QCOMPARE(result, target);
            if (backingUp)
                QVERIFY(readFile(target + ".manifest.txt").endsWith("SHA256=" + sha256sum(target).toLatin1() + "\r\n"));
            else
                QCOMPARE(sha256sum(target), sha256sum(source));
        }
        // The other file is untouched, under the pending name where the exchange put it.
        QCOMPARE(sha256sum(target + ".partial"), forgedDigest);
    }

    // The same during restore staging: the candidate is the validated copy, never the other file.
    void exchangedPendingCandidate()
    {
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        const QString digest = sha256sum(backup);
        const QString staging = folder() + "/restore-staging";
        QVERIFY(QDir().mkpath(staging));
        QTemporaryDir tmp;
        const QString forgery = tmp.filePath("forgery.db");
        QVERIFY(writeFile(forgery, readFile(path())));
        QCOMPARE(exec(forgery, QStringLiteral("CREATE TABLE forged (x);")), QString());
        WorkflowService service(path());
        signIn(service);
        int staged = 0;
        const int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            const QString stamp = QStringLiteral("EX%1").arg(round);
            WorkflowBackupFiles::setNameStampForTesting([stamp] { return stamp; });
            const QString target = staging + "/Kestrilon_RestoreCandidate_" + stamp + ".db";
            const QString forged = staging + QStringLiteral("/forged%1.db").arg(round);
            QVERIFY(writeFile(forged, readFile(forgery)));
            struct stat foreign;
            QCOMPARE(::stat(QFile::encodeName(forged).constData(), &foreign), 0);
            QString candidate;
            WorkflowResult r;
            {
                NameExchanger exchanger(target + ".partial", forged);
                r = service.stageRestore(backup, candidate);
            }
            struct stat named;
            if (::stat(QFile::encodeName(target).constData(), &named) == 0) {
                QVERIFY2(named.st_ino != foreign.st_ino, "the other process's file was staged");
                // Stronger than the check in the backup test: staging copies bytes, so the whole
                // candidate can be compared with the source and not just examined for the foreign
                // table.
                QCOMPARE(sha256sum(target), digest);
            }
            if (r.ok) {
                ++staged;
                QCOMPARE(candidate, target);
            }
        }
        qInfo("candidates staged while their pending name was exchanged: %d of %d", staged, rounds);
        QCOMPARE(sha256sum(backup), digest);
    }

    void powerCutDuringStaging()
    {
        growDatabase(4000);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        const QString digest = sha256sum(backup);
        const QString staging = folder() + "/restore-staging";
        for (int round = 0; round < 8; ++round)
            cutInTheMiddle({"stage-loop", path(), backup});
        int published = 0;
        int pending = 0;
        for (const QString &name : entries(staging)) {
            if (name.endsWith(".db")) {
                ++published;
                QCOMPARE(sha256sum(staging + "/" + name), digest);
            } else {
                ++pending;
                // No journal is among the names allowed here, unlike after a cut backup: staging
                // copies a file byte by byte and does not write a database through SQLite.
                QVERIFY2(name.endsWith(".db.partial") || movedAsideForRemoval(name), qPrintable(name));
            }
        }
        qInfo("candidates published: %d, pending copies left by the cuts: %d", published, pending);
        QVERIFY(published > 0);
        QCOMPARE(sha256sum(backup), digest);
        // The next staging takes away every copy the cuts left under a pending or removal name.
        WorkflowService service(path());
        signIn(service);
        QString candidate;
        // The backup has its manifest, so the question is not needed for success; the answer is
        // given in case it is put. This run also has to remove what the eight cuts left behind.
        QVERIFY(service.stageRestore(backup, candidate, [](const QString &) { return true; }).ok);
        for (const QString &name : entries(staging)) {
            QVERIFY2(name.endsWith(".db"), qPrintable(name));
            QCOMPARE(sha256sum(staging + "/" + name), digest);
        }
    }

    // A copy of a backup in a private folder, changed by the statements given (run by sqlite3),
    // with its manifest rewritten to the changed file's digest, as a person who can write the
    // folder would leave it: only the backup's own content can give the change away.
    QString changedCopy(const QString &backup, const QString &folderPath, const QString &sql)
    {
        // The copy keeps the backup's file name, so its manifest has the name the service looks
        // for beside it.
        const QString copy = folderPath + "/" + QFileInfo(backup).fileName();
        if (!QFile::copy(backup, copy))
            return QString();
        // Recognises the failure text by its beginning. With no statements the file stays an exact
        // copy, which the permission tests use.
        if (!sql.isEmpty() && run("sqlite3", {copy, sql}).startsWith("<sqlite3 failed"))
            return QString();
        QByteArray manifest = readFile(backup + ".manifest.txt");
        // The digest is the last line, so everything before it is kept and a new one is written at
        // the end. The DatabaseBackup line goes on naming the original place; validation accepts
        // that, as the rows that expect a verified copy show.
        const int at = manifest.indexOf("SHA256=");
        manifest = manifest.left(at) + "SHA256=" + sha256sum(copy).toLatin1() + "\r\n";
        return writeFile(copy + ".manifest.txt", manifest) ? copy : QString();
    }

    // Objects a person planted in (or removed from) a backup's schema: refused by name, before
    // anything runs them; the copy's audit rows stay as they were.
    void plantedSchemaObjects_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString extra = "The backup's schema holds an object the program does not make (%1).";
        const QString missing = "The backup's schema lacks an object the program makes (%1).";
        QTest::newRow("trigger that empties audit_log")
            << "CREATE TRIGGER wipe_audit AFTER INSERT ON audit_log BEGIN DELETE FROM audit_log; END;"
            << extra.arg("trigger wipe_audit");
        QTest::newRow("trigger that makes every role admin")
            << "CREATE TRIGGER every_admin AFTER INSERT ON workflow_user_roles BEGIN "
               "UPDATE workflow_user_roles SET role_code='admin'; END;"
            << extra.arg("trigger every_admin");
        QTest::newRow("view") << "CREATE VIEW all_users AS SELECT * FROM workflow_users;"
                              << extra.arg("view all_users");
        QTest::newRow("finding-version guard dropped") << "DROP TRIGGER trg_finding_versions_insert_guard;"
                                                       << missing.arg("trigger trg_finding_versions_insert_guard");
        QTest::newRow("extra index") << "CREATE INDEX ix_extra ON incidents (case_number);"
                                     << extra.arg("index ix_extra");
        QTest::newRow("table of its own") << "CREATE TABLE notes (x);" << extra.arg("table notes");
        // The name exists in both schemas and only the indexed column differs. It is reported as
        // an extra object, so the comparison must take in the definition and not the name alone.
        QTest::newRow("index rewritten under its name")
            << "DROP INDEX ix_audit_log_entity; CREATE INDEX ix_audit_log_entity ON audit_log (entity_id);"
            << extra.arg("index ix_audit_log_entity");
        // Planted by hand (writable_schema) under names near SQLite's own: no name is exempt.
        const QString planted =
            "PRAGMA writable_schema=ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
            "('trigger', '%1', 'audit_log', 0, 'CREATE TRIGGER \"%1\" AFTER INSERT ON audit_log BEGIN "
            "DELETE FROM audit_log; UPDATE incidents SET incident_title=''Forged''; END');";
        // Names that a loose filter for SQLite's own objects would pass over: in a LIKE pattern
        // the underscore matches any character, so 'sqlite_%' also covers "sqlitewipe" and
        // "sqlite0x", and the comparison ignores letter case, which covers "SQLITE_x".
        for (const char *name : {"sqlite_planted_wipe", "sqlitewipe", "sqlite0x", "SQLITE_x"})
            QTest::newRow(qPrintable(QStringLiteral("planted trigger %1").arg(name)))
                << planted.arg(name) << extra.arg(QStringLiteral("trigger ") + name);
        // The table is created under a harmless name and then renamed in the schema. Its
        // definition looks like that of a statistics table, so only the letter case gives it away.
        QTest::newRow("statistics table in another letter case")
            << "CREATE TABLE planted(tbl,idx,stat); PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
               "name='Sqlite_stat1', tbl_name='Sqlite_stat1', sql='CREATE TABLE Sqlite_stat1(tbl,idx,stat)' "
               "WHERE name='planted';"
            << extra.arg("table Sqlite_stat1");
        QTest::newRow("migration the program does not have")
            << "INSERT INTO schema_migrations (migration_name, origin, success) VALUES "
               "('099_elsewhere.sql', 'x', 1);"
            << "The backup records a migration this program does not have (099_elsewhere.sql).";
    }

    void plantedSchemaObjects()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        // At least one audit row must exist, or a trigger that empties the table would leave no
        // trace for the counts below to show.
        QCOMPARE(exec(path(), "INSERT INTO audit_log (entity_name, entity_id, action_type) VALUES ('x', 1, 'seen');"),
                 QString());
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        const QString planted = changedCopy(backup, tmp.path(), sql);
        QVERIFY(!planted.isEmpty());
        const QString auditBefore = run("sqlite3", {planted, "SELECT count(*) FROM audit_log;"});
        QVERIFY(auditBefore.toInt() > 0);
        WorkflowService service(path());
        signIn(service);
        const QString liveAudit = run("sqlite3", {path(), "SELECT count(*) FROM audit_log;"});
        QString details;
        const WorkflowResult r = service.validateBackupFile(planted, details);
        QCOMPARE(r.message, message);
        QVERIFY(!r.ok);
        QString candidate;
        const WorkflowResult s = service.stageRestore(planted, candidate, [](const QString &) { return true; });
        QCOMPARE(s.message, message);
        QVERIFY(candidate.isEmpty());
        QVERIFY(entries(folder() + "/restore-staging").isEmpty());
        // The same count as before both calls, so neither validation nor staging wrote anything
        // that would have set off a planted trigger.
        QCOMPARE(run("sqlite3", {planted, "SELECT count(*) FROM audit_log;"}), auditBefore);
        // The refusals leave the live audit log unchanged too; its count was taken after the
        // sign-in, so an entry from that does not disturb the comparison.
        QCOMPARE(run("sqlite3", {path(), "SELECT count(*) FROM audit_log;"}).toInt(), liveAudit.toInt());
        // The unchanged backup beside it still passes: the comparison is with what the program makes.
        QCOMPARE(service.validateBackupFile(backup, details).message, kVerified);
    }

    // Counters SQLite keeps, changed in a backup: every id the program and the classic tables
    // hold is 32-bit, so a counter that gives no such id is refused, naming its table.
    void plantedCounters_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString counter = "The backup's SQLite counters hold a value the program does not make (%1).";
        // The limits at work: 9223372036854775807 is the largest 64-bit number, so no id can
        // follow it. 4294967296 is 2 to the power of 32 and cut to 32 bits becomes 0. After
        // 2147483647 comes 2147483648, which no longer fits. The last row shows 2147483646 as a
        // value that is still accepted.
        QTest::newRow("audit counter at the 64-bit top")
            << "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit_log';"
            << counter.arg("sqlite_sequence audit_log");
        QTest::newRow("sessions counter past 32 bits")
            << "UPDATE sqlite_sequence SET seq=4294967296 WHERE name='sessions';"
            << counter.arg("sqlite_sequence sessions");
        QTest::newRow("sessions counter at the 32-bit top")
            << "UPDATE sqlite_sequence SET seq=2147483647 WHERE name='sessions';"
            << counter.arg("sqlite_sequence sessions");
        QTest::newRow("counter for a table the backup lacks")
            << "INSERT INTO sqlite_sequence (name, seq) VALUES ('incidents_next', 9223372036854775807);"
            << counter.arg("sqlite_sequence incidents_next");
        // The counter column has no declared type, so SQLite keeps '12' as text. A check that
        // compared only the number would let it pass.
        QTest::newRow("counter that is text") << "UPDATE sqlite_sequence SET seq='12' WHERE name='audit_log';"
                                              << counter.arg("sqlite_sequence audit_log");
        QTest::newRow("counter below the highest id") << "UPDATE sqlite_sequence SET seq=2147483646 WHERE name='sessions';"
                                                      << kVerified;
    }

    void plantedCounters()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        {
            // The classic recording tables share the file: a session gives them a counter.
            ClassicDatabase classic(path());
            // The statements in the rows change counters that must already be there. This session
            // gives the sessions table its counter, and the insert below does the same for
            // audit_log. Without them an UPDATE would match nothing and the copy would be
            // unchanged.
            QVERIFY(classic.createTables());
            QVERIFY(classic.insertSession(1) > 0);
        }
        QCOMPARE(exec(path(), "INSERT INTO audit_log (entity_name, entity_id, action_type) VALUES ('x', 1, 'seen');"),
                 QString());
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        const QString planted = changedCopy(backup, tmp.path(), sql);
        QVERIFY(!planted.isEmpty());
        WorkflowService service(path());
        signIn(service);
        QString details;
        const WorkflowResult r = service.validateBackupFile(planted, details);
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, message == kVerified);
        if (r.ok)
            return;
        QString candidate;
        const WorkflowResult s = service.stageRestore(planted, candidate, [](const QString &) { return true; });
        QCOMPARE(s.message, message);
        QVERIFY(candidate.isEmpty());
        QVERIFY(entries(folder() + "/restore-staging").isEmpty());
    }

    // The inserts and the backup's check agree: an office whose raw rows near the top id takes no
    // chart whose rows would pass it, and so stays one the backup takes.
    void rawRowsNearTheTopIdLeaveABackupThatPasses()
    {
        {
            ClassicDatabase classic(path());
            QVERIFY(classic.createTables());
            QVERIFY(classic.insertSession(1) > 0);
            QVERIFY(classic.insertRawPacket(1, 0, ClassicDatabase::ChartRow{}));
        }
        // One raw packet at id 2147483000, as after about 9,900 hours of charts.
        QCOMPARE(exec(path(), "UPDATE rawpacket SET id=2147483000; "
                              "UPDATE sqlite_sequence SET seq=2147483000 WHERE name='rawpacket';"),
                 QString());
        WorkflowService service(path());
        signIn(service);
        QString details;
        const QString before = makeBackup();
        QVERIFY(!before.isEmpty());
        QCOMPARE(service.validateBackupFile(before, details).message, kVerified);
        // A 1,000-row chart copied at Stop.
        QTemporaryDir charts;
        const QString chart = charts.filePath("2");
        {
            QFile file(chart);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(1000 * ClassicDatabase::chartRowSize, '\x02')),
                     qint64(1000 * ClassicDatabase::chartRowSize));
        }
        {
            ClassicDatabase classic(path());
            // A chart of 1000 rows would end at id 2147484000, past the largest 32-bit number,
            // 2147483647. It is refused as a whole, and the count for session 2 below shows that
            // none of its rows was stored.
            QCOMPARE(classic.fillRawPacketsFromChart(2, chart), ClassicDatabase::RawFill::IdsWouldNotFit);
            bool idWouldNotFit = false;
            // Rows one by one take the ids up to the last that leaves a next id, and no further.
            for (int i = 0; i < 646; ++i)
                QVERIFY(classic.insertRawPacket(3, i, ClassicDatabase::ChartRow{}, &idWouldNotFit));
            // The ids 2147483001 to 2147483646 are 646 numbers, used up by the loop with i from 0
            // to 645. The next row would get 2147483647 and is refused, with the flag saying why.
            QVERIFY(!classic.insertRawPacket(3, 646, ClassicDatabase::ChartRow{}, &idWouldNotFit));
            QVERIFY(idWouldNotFit);
        }
        // The packet at 2147483000 and the 646 rows after it make 647. The highest id is the last
        // one that the backup check accepts.
        QCOMPARE(run("sqlite3", {path(), "SELECT count(*) || ' ' || max(id) FROM rawpacket;"}),
                 QStringLiteral("647 2147483646"));
        QCOMPARE(run("sqlite3", {path(), "SELECT count(*) FROM rawpacket WHERE sessionID=2;"}), QStringLiteral("0"));
        const QString after = makeBackup();
        QVERIFY(!after.isEmpty());
        QCOMPARE(service.validateBackupFile(after, details).message, kVerified);
    }

    // The workflow's inserts and the backup's check agree on the last id: an office whose incidents
    // reached one below it takes the last one, and the backup takes the office; the next incident
    // is refused, never stored at the 32-bit top the backup would refuse.
    void workflowInsertsStopWhereTheBackupStops()
    {
        // Stored with an explicit id one below the last usable one, so that the next insert gets
        // 2147483646 and the one after it would need 2147483647. This avoids filling the table.
        QCOMPARE(exec(path(), "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, "
                              "allegation_summary) VALUES (2147483645, 'C-1', 'Near the top', 'theft', 'A');"),
                 QString());
        {
            IncidentRepository incidents(path());
            IncidentRecord last;
            last.case_number = QStringLiteral("C-2");
            last.incident_title = QStringLiteral("The last id");
            last.incident_type = QStringLiteral("theft");
            last.allegation_summary = QStringLiteral("A");
            QString error;
            QVERIFY2(incidents.insert(last, error), qPrintable(error));
            // insert() puts the new id into the record it was given, and this shows that the last
            // usable id is handed out and not held back.
            QCOMPARE(last.incident_id, 2147483646);
            // A copy of the stored record with another case number and title, so the refusal below
            // comes from the id. The error text has to end with the sentence about ids that do not
            // fit.
            IncidentRecord past = last;
            past.case_number = QStringLiteral("C-3");
            past.incident_title = QStringLiteral("Past the last id");
            QVERIFY(!incidents.insert(past, error));
            QVERIFY2(error.endsWith(RepositoryId::doesNotFitText()), qPrintable(error));
        }
        QCOMPARE(run("sqlite3", {path(), "SELECT count(*) || ' ' || max(incident_id) FROM incidents;"}),
                 QStringLiteral("2 2147483646"));
        WorkflowService service(path());
        signIn(service);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QString details;
        QCOMPARE(service.validateBackupFile(backup, details).message, kVerified);
    }

    // Row ids changed in a program-made backup, its counters left alone and its manifest digest
    // made anew: SQLite goes on from the largest row id, so a row at the top 32-bit id leaves no
    // next id the program can store (a cut one would name another row), and a row below 1 is
    // none the program makes. Each is refused, naming its table.
    void plantedTopIds_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        const QString rowId = "The backup holds a row id the program does not make, or one that leaves no next id "
                              "the program can store (%1).";
        QTest::newRow("incident at the top id") << "UPDATE incidents SET incident_id=2147483647;"
                                                << rowId.arg("table incidents");
        // The case behind the rule: after 2147483647 SQLite would give 2147483648, and cut to 32
        // bits that reads as -2147483648. The program would then take another examinee's incident
        // for the new one. The insert plants exactly that row.
        QTest::newRow("incident at the top id, another at the bottom")
            << "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary) "
               "VALUES (-2147483648, 'C-0', 'Another examinee', 'theft', 'Other'); "
               "UPDATE incidents SET incident_id=2147483647 "
               "WHERE incident_id=1;"
            << rowId.arg("table incidents");
        QTest::newRow("incident at the bottom id") << "UPDATE incidents SET incident_id=-2147483648;"
                                                   << rowId.arg("table incidents");
        QTest::newRow("incident at id 0") << "UPDATE incidents SET incident_id=0;" << rowId.arg("table incidents");
        // 4294967296 is valid for SQLite, but cut to 32 bits it becomes 0, so the program could
        // not refer to this row.
        QTest::newRow("incident past 32 bits") << "UPDATE incidents SET incident_id=4294967296;"
                                               << rowId.arg("table incidents");
        // Rows a guard keeps from changing are planted beside the others, their counter put back.
        QTest::newRow("audit entry at the top id")
            << "INSERT INTO audit_log (audit_id, entity_name, entity_id, action_type) VALUES (2147483647, 'x', 2, 'seen'); "
               "UPDATE sqlite_sequence SET seq=1 WHERE name='audit_log';"
            << rowId.arg("table audit_log");
        // The temporary table copies an existing user with all its columns, so the statement needs
        // no list of them. Only the id and the login name change. The counter goes back to 1
        // because the insert raised it, and the row is about row ids, not counters.
        QTest::newRow("administrator at the top id")
            << "CREATE TEMP TABLE copied AS SELECT * FROM workflow_users LIMIT 1; "
               "UPDATE copied SET workflow_user_id=2147483647, login_name='top'; "
               "INSERT INTO workflow_users SELECT * FROM copied; "
               "UPDATE sqlite_sequence SET seq=1 WHERE name='workflow_users';"
            << rowId.arg("table workflow_account_identities"); // the identity row its trigger adds, listed first
        QTest::newRow("classic session at the top id") << "UPDATE sessions SET id=2147483647;"
                                                       << rowId.arg("table sessions");
        // This table has no entry in sqlite_sequence, so looking at the counters alone would miss
        // it. The hidden row id has to be read itself.
        QTest::newRow("table without a counter at the top row id")
            << "UPDATE schema_migrations SET rowid=2147483647 WHERE rowid=(SELECT max(rowid) FROM schema_migrations);"
            << rowId.arg("table schema_migrations");
        QTest::newRow("incident one below the top id") << "UPDATE incidents SET incident_id=2147483646;" << kVerified;
    }

    void plantedTopIds()
    {
        QFETCH(QString, sql);
        QFETCH(QString, message);
        {
            ClassicDatabase classic(path());
            QVERIFY(classic.createTables());
            QVERIFY(classic.insertSession(1) > 0);
        }
        // Gives every table named in the rows something to change. In this new database the
        // incident gets id 1, which the second row's condition relies on.
        QCOMPARE(exec(path(), "INSERT INTO audit_log (entity_name, entity_id, action_type) VALUES ('x', 1, 'seen');"
                              "INSERT INTO incidents (case_number, incident_title, incident_type, allegation_summary) "
                              "VALUES ('C-1', 'Examinee', 'theft', 'Summary');"),
                 QString());
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        const QString planted = changedCopy(backup, tmp.path(), sql);
        QVERIFY(!planted.isEmpty());
        WorkflowService service(path());
        signIn(service);
        QString details;
        const WorkflowResult r = service.validateBackupFile(planted, details);
        QCOMPARE(r.message, message);
        QCOMPARE(details, message);
        QCOMPARE(r.ok, message == kVerified);
        if (r.ok)
            return;
        QString candidate;
        const WorkflowResult s = service.stageRestore(planted, candidate, [](const QString &) { return true; });
        QCOMPARE(s.message, message);
        QVERIFY(candidate.isEmpty());
        QVERIFY(entries(folder() + "/restore-staging").isEmpty());
    }

    // A writer on a copy of the backup killed mid-transaction (rollback journal) or after a
    // commit that is still only in its WAL: the main file alone is not the database.
    void journalBesideBackup_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("journal");
        QTest::newRow("hot rollback journal") << "journal" << "-journal";
        QTest::newRow("last commit only in the WAL") << "wal" << "-wal";
        QTest::newRow("leftover shared-memory file") << "shm" << "-shm";
    }

    void journalBesideBackup()
    {
        QFETCH(QString, mode);
        QFETCH(QString, journal);
        // About 1.2 MB, far more than the ten pages of cache the writer is allowed below, so its
        // open transaction has to write changed pages to the file.
        growDatabase(300);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        // Switching to the write-ahead log changes the file's header. changedCopy() computes the
        // digest after that, so the manifest fits and the journal beside the file is the only
        // ground for a refusal.
        const QString copy = changedCopy(backup, tmp.path(), mode == "wal" ? "PRAGMA journal_mode=WAL;" : "");
        QVERIFY(!copy.isEmpty());
        if (mode == "shm") {
            QVERIFY(writeFile(copy + "-shm", QByteArray()));
        } else {
            QProcess writer;
            writer.start("sqlite3", {copy});
            QVERIFY(writer.waitForStarted());
            // The small cache forces uncommitted pages into the main file, so the journal beside
            // it is really needed to undo them. In the other mode automatic checkpoints are off,
            // so the commit stays in the WAL. The word printed last tells the test that all
            // statements have run and the moment for the kill has come.
            const QByteArray statements = mode == "journal"
                ? "PRAGMA cache_size=10; BEGIN; UPDATE workflow_users SET display_name='Uncommitted';"
                  " UPDATE sync_queue SET payload_text=hex(randomblob(1200)); SELECT 'written';\n"
                : "PRAGMA wal_autocheckpoint=0; UPDATE workflow_users SET display_name='Only in WAL';"
                  " SELECT 'written';\n";
            writer.write(statements);
            QVERIFY(writer.waitForBytesWritten());
            QByteArray out;
            while (!out.contains("written") && writer.waitForReadyRead(-1))
                out += writer.readAllStandardOutput();
            QVERIFY2(out.contains("written"), writer.readAllStandardError().constData());
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
        }
        QVERIFY(QFileInfo::exists(copy + journal));
        // Read after the kill and before validation. The comparison at the end shows that neither
        // call opened the file with SQLite in a way that rolled back or took in the journal.
        const QByteArray copyBytes = readFile(copy);
        const QByteArray journalBytes = readFile(copy + journal);
        const QString expected =
            QStringLiteral("A journal file stands beside the backup (%1): a write to it may be unfinished, so it is "
                           "refused.").arg(QFileInfo(copy).fileName() + journal);
        WorkflowService service(path());
        signIn(service);
        QString details;
        QCOMPARE(service.validateBackupFile(copy, details).message, expected);
        QCOMPARE(details, expected);
        QString candidate;
        QCOMPARE(service.stageRestore(copy, candidate, [](const QString &) { return true; }).message, expected);
        QVERIFY(candidate.isEmpty());
        QVERIFY(entries(folder() + "/restore-staging").isEmpty());
        // Nothing was rolled back or checkpointed behind the person's back.
        QCOMPARE(readFile(copy), copyBytes);
        QCOMPARE(readFile(copy + journal), journalBytes);
        // This has to come last, because opening the database with sqlite3 lets SQLite read the
        // WAL and, on closing, may merge it into the main file. Earlier it would have spoiled the
        // byte comparison.
        if (mode == "wal") // what the main file alone would have given: the commit missing
            QCOMPARE(run("sqlite3", {copy, "SELECT count(*) FROM workflow_users WHERE display_name='Only in WAL';"}),
                     QStringLiteral("1"));
    }

    // A backup folder other accounts can write (or that belongs to another account): neither made
    // nor read there.
    void backupFolderNotPrivate_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        // The three modes differ in who may write: everybody, the group alone, or everybody with
        // the sticky bit. The sticky bit stops others from deleting files but not from adding new
        // ones, so it does not make the folder private.
        const QString open = "The backup folder can be written by other accounts, so what it holds cannot be trusted.";
        QTest::newRow("mode 0777") << "0777" << open;
        QTest::newRow("writable by its group") << "0770" << open;
        QTest::newRow("sticky and open, as /tmp") << "1777" << open;
        QTest::newRow("owned by another account")
            << "chown" << "The backup folder belongs to another account, so what it holds cannot be trusted.";
    }

    void backupFolderNotPrivate()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        const QString shared = tmp.filePath("shared");
        QVERIFY(QDir().mkdir(shared));
        // The copy and its manifest agree and are sound, so the refusals can only come from the
        // folder.
        const QString copy = changedCopy(backup, shared, QString());
        QVERIFY(!copy.isEmpty());
        const QByteArray native = QFile::encodeName(shared);
        if (change == "chown") {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another account");
            QCOMPARE(::chown(native.constData(), 4242, 4242), 0);
        } else {
            // The mode is read as octal text, so "0770" becomes 504 in decimal, the value that
            // chmod expects.
            QCOMPARE(::chmod(native.constData(), mode_t(change.toInt(nullptr, 8))), 0);
        }
        // The shared folder also becomes the configured backup folder, so createBackup() meets the
        // same check that validation and staging meet for the copy.
        QCOMPARE(exec(path(), "INSERT INTO app_settings (backup_path) VALUES ('" + shared + "')"), QString());
        const QStringList before = entries(shared);
        WorkflowService service(path());
        signIn(service);
        QString details, candidate, made;
        QCOMPARE(service.validateBackupFile(copy, details).message, message);
        QCOMPARE(service.stageRestore(copy, candidate, [](const QString &) { return true; }).message, message);
        QVERIFY(candidate.isEmpty());
        const WorkflowResult created = service.createBackup(made);
        QCOMPARE(created.message, message);
        QVERIFY(made.isEmpty());
        QCOMPARE(entries(shared), before);
        // Made private again, the same files pass.
        if (change == "chown")
            QCOMPARE(::chown(native.constData(), ::geteuid(), ::getegid()), 0);
        QCOMPARE(::chmod(native.constData(), 0700), 0);
        QCOMPARE(service.validateBackupFile(copy, details).message, kVerified);
    }

    // A backup or manifest that another account owns or may write, in a private folder: that
    // account could have rewritten both, so neither validation nor staging takes them.
    void backupFileNotPrivate_data()
    {
        // The suffix of the file to change: empty for the backup itself, ".manifest.txt" for its
        // receipt.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        const QString owned = "The backup file or its manifest belongs to another account, so it cannot be trusted.";
        const QString open = "The backup file or its manifest can be written by other accounts, so it cannot be trusted.";
        QTest::newRow("backup owned by nobody, 0644") << "" << "nobody" << owned;
        QTest::newRow("manifest owned by nobody, 0644") << ".manifest.txt" << "nobody" << owned;
        QTest::newRow("backup writable by its group") << "" << "0660" << open;
        QTest::newRow("backup writable by others") << "" << "0602" << open;
        QTest::newRow("manifest writable by others") << ".manifest.txt" << "0666" << open;
    }

    void backupFileNotPrivate()
    {
        QFETCH(QString, which);
        QFETCH(QString, change);
        QFETCH(QString, message);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        const QString own = tmp.filePath("own");
        QVERIFY(QDir().mkdir(own));
        // The folder is explicitly private, so the folder check passes and the refusal has to come
        // from the file.
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0700), 0);
        const QString copy = changedCopy(backup, own, QString());
        QVERIFY(!copy.isEmpty());
        const QByteArray target = QFile::encodeName(copy + which);
        if (change == "nobody") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another account");
            QCOMPARE(::chown(target.constData(), 65534, 65534), 0);
            // With 0644 nobody but the owner may write, so this row is refused for its owner and
            // not for its mode.
            QCOMPARE(::chmod(target.constData(), 0644), 0);
        } else {
            QCOMPARE(::chmod(target.constData(), mode_t(change.toInt(nullptr, 8))), 0);
        }
        WorkflowService service(path());
        signIn(service);
        QString details, candidate;
        const WorkflowResult validated = service.validateBackupFile(copy, details);
        QVERIFY(!validated.ok);
        QCOMPARE(validated.message, message);
        QCOMPARE(details, message);
        const WorkflowResult staged = service.stageRestore(copy, candidate, [](const QString &) { return true; });
        QVERIFY(!staged.ok);
        QCOMPARE(staged.message, message);
        QVERIFY(candidate.isEmpty());
        QVERIFY(entries(folder() + "/restore-staging").isEmpty());
        // The same bytes, made private again, pass.
        QCOMPARE(::chown(target.constData(), ::geteuid(), ::getegid()), 0);
        QCOMPARE(::chmod(target.constData(), 0600), 0);
        QCOMPARE(service.validateBackupFile(copy, details).message, kVerified);
    }

    // Staging a backup that no manifest vouches for: asked, No by default, and recorded.
    void stagingWithoutManifest_data()
    {
        QTest::addColumn<QString>("answer"); // "none": no one to ask
        QTest::newRow("nobody asked") << "none";
        QTest::newRow("answered no") << "no";
        QTest::newRow("answered yes") << "yes";
    }

    void stagingWithoutManifest()
    {
        QFETCH(QString, answer);
        const QString backup = backupWithStoredName();
        QVERIFY(!backup.isEmpty());
        QTemporaryDir tmp;
        // One byte of a stored value changed and the manifest removed.
        const QString copy = tmp.filePath("changed.db");
        const QByteArray changed = withStoredNameChanged(readFile(backup));
        QVERIFY(!changed.isEmpty());
        QVERIFY(writeFile(copy, changed));
        WorkflowService service(path());
        signIn(service);
        QStringList asked;
        QString candidate;
        // Without a function to ask, staging must decide by itself and refuse, the same as for the
        // answer no. Only an explicit yes lets it go on.
        const WorkflowResult r = answer == "none"
            ? service.stageRestore(copy, candidate)
            : service.stageRestore(copy, candidate, [&](const QString &risk) {
                  asked << risk;
                  return answer == "yes";
              });
        const QString risk = "No backup manifest was found beside this backup, so its digest cannot be compared: a "
                             "changed or substituted file would not be noticed. Stage it anyway?";
        QCOMPARE(asked, answer == "none" ? QStringList() : QStringList{risk});
        const QStringList log = logLines(folder() + "/logs/WorkflowRestore.log");
        if (answer != "yes") {
            QCOMPARE(r.message, QStringLiteral("Restore staging was not done: the backup has no manifest, so its "
                                               "digest could not be compared."));
            QVERIFY(!r.ok && candidate.isEmpty());
            QVERIFY(entries(folder() + "/restore-staging").isEmpty());
            // Just the validation is logged. That it was not followed by a staging line is the
            // record of the refusal.
            QCOMPARE(log.size(), 1);
            return;
        }
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(sha256sum(candidate), sha256sum(copy));
        // The third line records that the candidate was staged on a person's word. It names the
        // candidate's path, so the note can be matched with the file later.
        QCOMPARE(log, (QStringList{QStringLiteral("Backup validation for %1: %2").arg(copy, kVerifiedWithoutManifest),
                                   QStringLiteral("Restore candidate staged from %1 to %2").arg(copy, candidate),
                                   QStringLiteral("Restore candidate %1: no digest compared (no backup manifest "
                                                  "beside it; staged on confirmation)").arg(candidate)}));
    }

    // Every line of a manifest is checked, not only its digest.
    void manifestLines_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to"); // "<digest>": the backup's
        QTest::addColumn<bool>("vouches");
        QTest::newRow("as written") << "" << "" << true;
        // The ending "X=" is a mark for the test: it means that the whole line beginning with the
        // first column is replaced. In rows without it, only the text of the first column is
        // replaced and the rest of the line stays.
        QTest::newRow("CreatedAt not a time") << "CreatedAt=" << "CreatedAt=2024-13-45 99:99:99\r\nX=" << false;
        QTest::newRow("CreatedAt another format") << "CreatedAt=" << "CreatedAt=16/12/2026 10:00\r\nX=" << false;
        QTest::newRow("DatabaseBackup relative") << "DatabaseBackup=" << "DatabaseBackup=backups/x.db\r\nX=" << false;
        QTest::newRow("Scope changed") << "Scope=" << "Scope=everything\r\nX=" << false;
        QTest::newRow("line added") << "SHA256=" << "Signed=yes\r\nSHA256=" << false;
        // The line that a backup adds when its folder could not be synced is accepted in this one
        // place, directly before the digest, while an unknown line in the same place is not.
        QTest::newRow("sync line where it belongs") << "SHA256=" << "FolderSync=not_confirmed\r\nSHA256=" << true;
        QTest::newRow("line feeds only") << "\r\n" << "\n" << false;
        QTest::newRow("control character in a path") << "AttachmentRoot=" << "AttachmentRoot=\x1b[2J" << false;
    }

    void manifestLines()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, vouches);
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        QByteArray manifest = readFile(backup + ".manifest.txt");
        // From the start of the line to just behind its CR LF is cut out, and the new text without
        // its mark goes in. For "CreatedAt=" the old time disappears completely and the line count
        // stays at six.
        if (to.endsWith("X=")) { // the whole line replaced
            const int at = manifest.indexOf(from.toUtf8());
            QVERIFY(at >= 0);
            const int end = manifest.indexOf("\r\n", at) + 2;
            manifest = manifest.left(at) + to.chopped(2).toUtf8() + manifest.mid(end);
        } else if (!from.isEmpty()) {
            QVERIFY(manifest.contains(from.toUtf8()));
            manifest.replace(from.toUtf8(), to.toUtf8());
        }
        // Asked directly first and then through the service below, so a failure shows whether the
        // rule itself or its use is at fault.
        QCOMPARE(WorkflowBackupFiles::manifestVouches(manifest, sha256sum(backup)), vouches);
        QVERIFY(writeFile(backup + ".manifest.txt", manifest));
        WorkflowService service(path());
        signIn(service);
        QString details;
        QCOMPARE(service.validateBackupFile(backup, details).message, vouches ? kVerified : kManifestMismatch);
    }

    // A writer that begins on the backup while it is being copied into staging (its journal appears
    // then): the candidate is not published.
    void journalAppearsWhileStaging()
    {
        const QString backup = makeBackup();
        QVERIFY(!backup.isEmpty());
        const QString journal = backup + "-journal";
        // The hook serves as a clock: the journal appears at the first write of the candidate,
        // after the checks that came before the copying. Further writes create the same file
        // again. Returning 0 lets the copying go on, so the refusal comes from seeing the journal
        // and not from an injected error.
        NewFile::setFaultForTesting([journal](NewFile::Operation op, const QByteArray &name) {
            if (op == NewFile::Operation::Write && name.startsWith("Kestrilon_RestoreCandidate_"))
                writeFile(journal, QByteArray(512, '\0'));
            return 0;
        });
        WorkflowService service(path());
        signIn(service);
        QString candidate;
        const WorkflowResult r = service.stageRestore(backup, candidate);
        NewFile::setFaultForTesting(nullptr);
        QCOMPARE(r.message, QStringLiteral("A journal file stands beside the backup (%1): a write to it may be "
                                           "unfinished, so it is refused.")
                                .arg(QFileInfo(journal).fileName()));
        QVERIFY(candidate.isEmpty());
        for (const QString &name : entries(folder() + "/restore-staging"))
            QVERIFY2(name.endsWith(".partial"), qPrintable(name));
        // With the journal gone, the same backup is staged without further steps, so the refusal
        // has neither changed it nor left a block behind.
        QVERIFY(QFile::remove(journal));
        QVERIFY(service.stageRestore(backup, candidate).ok);
    }

    // Only the folder sync after publication fails: the backup stands and is said to stand.
    void folderSyncFailsAfterPublication_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("after the backup") << ".db";
        QTest::newRow("after the manifest") << ".manifest.txt";
    }

    void folderSyncFailsAfterPublication()
    {
        QFETCH(QString, after);
        const QByteArray suffix = after.toUtf8();
        NewFile::setFaultForTesting([suffix](NewFile::Operation op, const QByteArray &name) {
            // The names reported for a folder sync end in the file just published. ".db" does not
            // match the manifest, whose name ends in ".txt", so each row fails exactly one of the
            // two syncs. EIO is handed back as the error of that operation, and every other
            // operation gets 0.
            return op == NewFile::Operation::SyncFolder && name.endsWith(suffix) ? EIO : 0;
        });
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(!backup.isEmpty());
        const QString stands = after == ".db"
            ? QStringLiteral("Database backup published as %1 with its manifest, but the backup folder could not be "
                             "synced: the publication is not confirmed durable.").arg(backup)
            : QStringLiteral("Database backup and its manifest published as %1, but the backup folder could not be "
                             "synced after the manifest: its publication is not confirmed durable.").arg(backup);
        QCOMPARE(r.message, stands);
        // Success with a warning, because the files are in place and only their durability after a
        // power cut is open. Reporting a failure would make a person think that no backup exists.
        QVERIFY(r.ok);
        QCOMPARE(r.warnings, QStringList{stands});
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        const QByteArray manifest = readFile(backup + ".manifest.txt");
        // Only a failure after the database can be written into the manifest, since that is
        // published afterwards. When the manifest's own sync fails, its content is already fixed,
        // and only the message and the log can tell of it.
        QCOMPARE(manifest.contains("\r\nFolderSync=not_confirmed\r\nSHA256="), after == ".db");
        QVERIFY(manifest.endsWith("SHA256=" + sha256sum(backup).toLatin1() + "\r\n"));
        QCOMPARE(logLines(folder() + "/logs/WorkflowBackup.log"), (QStringList{"Backup created: " + backup, stands}));
        QString details;
        QCOMPARE(service.validateBackupFile(backup, details).message, kVerified);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so a helper never runs tests. mid(1) drops the
    // program name, and runHelper() finds the mode at position 0.
    if (qEnvironmentVariableIsSet("WORKFLOW_BACKUP_TEST_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_WorkflowServiceBackup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkflowServiceBackup.moc"
