#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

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

const QString kPassword = QStringLiteral("correct horse 7");
const QString kLiveRefused = QStringLiteral("The active database cannot be used as a restore candidate.");
const QString kVerified = QStringLiteral("Database integrity and workflow schema verified. Linked media and "
                                         "portable key recovery were not verified.");
const QString kVerifiedWithoutManifest = QStringLiteral(
    "Database integrity and workflow schema verified. No backup manifest was found beside it, so its digest "
    "was not compared. Linked media and portable key recovery were not verified.");
const QString kValidationFailed = QStringLiteral("Backup integrity or workflow schema validation failed.");
const QString kManifestMismatch = QStringLiteral("Backup does not match its manifest digest.");

// A second process that exchanges two names in a folder as fast as it can
// (renameat2 RENAME_EXCHANGE), until stopped; only system calls after the fork.
class NameExchanger
{
public:
    NameExchanger(const QString &first, const QString &second)
    {
        const QByteArray a = QFile::encodeName(first);
        const QByteArray b = QFile::encodeName(second);
        m_pid = ::fork();
        if (m_pid == 0) {
            for (;;) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) != 0)
                    ::sched_yield();
            }
        }
    }
    ~NameExchanger() { stop(); }
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString sha256sum(const QString &file)
{
    return run(QStringLiteral("sha256sum"), {file}).section(QLatin1Char(' '), 0, 0);
}

QString integrity(const QString &file)
{
    return run(QStringLiteral("sqlite3"), {file, QStringLiteral("PRAGMA integrity_check;")});
}

QString mode(const QString &file)
{
    return run(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), file});
}

QStringList entries(const QString &folder)
{
    QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    list.sort();
    return list;
}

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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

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
    if (args.size() > 3 && !args.at(3).isEmpty()) {
        const QString stamp = args.at(3);
        WorkflowBackupFiles::setNameStampForTesting([stamp] { return stamp; });
    }
    WorkflowService service(args.at(1));
    if (!service.login(QStringLiteral("adm"), kPassword).ok)
        return 4;
    QFile out;
    out.open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered);
    QString path;
    if (args.at(0) == QLatin1String("backup-once")) {
        QElapsedTimer waited;
        waited.start();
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
        const int operation = point.value(0).toInt();
        const int nth = point.value(1).toInt();
        static int seen = 0;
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
    out.write("ready\n");
    out.flush();
    for (;;) {
        const WorkflowResult r = args.at(0) == QLatin1String("backup-loop")
            ? service.createBackup(path)
            : service.stageRestore(args.at(2), path);
        if (!r.ok) {
            out.write(r.message.toUtf8());
            out.flush();
            return 1;
        }
        out.write("done\n");
        out.flush();
    }
}

}

class tst_WorkflowServiceBackup : public QObject
{
    Q_OBJECT

    QString m_hash;
    std::unique_ptr<WorkflowTestDatabase> m_db;

    QString path() const { return m_db->path(); }
    QString folder() const { return m_db->folder(); }

    void signIn(WorkflowService &service) { QVERIFY(service.login("adm", kPassword).ok); }

    QString makeBackup()
    {
        WorkflowService service(path());
        if (!service.login("adm", kPassword).ok)
            return QString();
        QString backup;
        return service.createBackup(backup).ok ? backup : QString();
    }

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
        QProcess *helper = startHelper(args);
        QByteArray seen;
        QElapsedTimer clock;
        auto waitFor = [&](const QByteArray &word) {
            while (!seen.contains(word)) {
                if (!helper->waitForReadyRead(30000))
                    return false;
                seen += helper->readAllStandardOutput();
            }
            return true;
        };
        QVERIFY2(waitFor("ready\n"), seen.constData());
        clock.start();
        QVERIFY2(waitFor("done\n"), seen.constData());
        const qint64 took = std::max<qint64>(1, clock.elapsed());
        QThread::msleep(QRandomGenerator::global()->bounded(quint32(took * 12 / 10 + 1)));
        ::kill(pid_t(helper->processId()), SIGKILL);
        QVERIFY(helper->waitForFinished(10000));
        QCOMPARE(helper->exitStatus(), QProcess::CrashExit);
    }

    // Some megabytes of rows, so that a copy takes long enough to be cut in the middle.
    void growDatabase(int rows)
    {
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
        m_hash = quickHash(kPassword);
        QVERIFY(!m_hash.isEmpty());
    }

    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "adm", "Ada Admin", m_hash, "s", true, {"admin"}));
        WorkflowBackupFiles::setNameStampForTesting(nullptr);
    }

    void cleanup() { WorkflowBackupFiles::setNameStampForTesting(nullptr); }

    // What a user checks after a backup, with the tools a user has.
    void backupAsAUserChecksIt()
    {
        QCOMPARE(exec(path(), "INSERT INTO app_settings (examiner_display_name, attachment_root_path, "
                              "local_storage_path) VALUES ('Desk', '/srv/attachments', '" + folder() + "/store')"),
                 QString());
        WorkflowService service(path());
        signIn(service);
        const QString liveDigest = sha256sum(path());
        QString backup = QStringLiteral("stale");
        const WorkflowResult r = service.createBackup(backup);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Database backup created successfully."));
        QVERIFY(r.warnings.isEmpty());
        const QString backups = folder() + "/backups";
        QCOMPARE(QFileInfo(backup).absolutePath(), QFileInfo(backups).canonicalFilePath());
        QVERIFY(QRegularExpression("^Kestrilon_Backup_\\d{8}_\\d{6}_\\d{3}_[0-9a-f-]{36}\\.db$")
                    .match(QFileInfo(backup).fileName()).hasMatch());

        const QByteArray manifest = readFile(backup + ".manifest.txt");
        const QList<QByteArray> lines = manifest.split('\n');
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
        QCOMPARE(lines.at(5), "SHA256=" + sha256sum(backup).toLatin1() + "\r");
        QCOMPARE(run("od", {"-c", "-An", backup + ".manifest.txt"}).count(QStringLiteral("\\r  \\n")), 6);

        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        QCOMPARE(mode(backup), QStringLiteral("600"));
        QCOMPARE(mode(backup + ".manifest.txt"), QStringLiteral("600"));
        QCOMPARE(mode(backups), QStringLiteral("700"));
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
        QVERIFY(writeFile(tmp.filePath("file"), "x"));
        setting.replace("<tmp>", tmp.path());
        QCOMPARE(exec(path(), "INSERT INTO app_settings (backup_path) VALUES ('" + setting + "')"), QString());
        const QString cwd = QDir::currentPath();
        QTemporaryDir elsewhere;
        QDir::setCurrent(elsewhere.path());
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
        QDir::setCurrent(cwd);
        QCOMPARE(r.message, message);
        QVERIFY(entries(elsewhere.path()).isEmpty());
        QVERIFY(!QFileInfo::exists(folder() + "/backups"));
        if (r.ok) {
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
        if (::access(QFile::encodeName(target).constData(), W_OK) == 0)
            QSKIP("this user writes into read-only folders (root); the name-clash tests cover the refusal");
        QCOMPARE(exec(path(), "INSERT INTO app_settings (backup_path) VALUES ('" + target + "')"), QString());
        WorkflowService service(path());
        signIn(service);
        QString backup;
        const WorkflowResult r = service.createBackup(backup);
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
        const QString name = backups + "/" + existing.section(':', -1);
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
        if (!link)
            QCOMPARE(readFile(name), QByteArray("someone else's file"));
        else
            QVERIFY(QFileInfo(name).isSymLink() && !QFileInfo::exists(folder() + "/nowhere"));
        QVERIFY(logLines(folder() + "/logs/WorkflowBackup.log").isEmpty());
    }

    void twoBackupsInQuickSuccession()
    {
        WorkflowService service(path());
        signIn(service);
        QString first, second;
        QVERIFY(service.createBackup(first).ok);
        QVERIFY(service.createBackup(second).ok);
        QVERIFY(first != second);
        QCOMPARE(sha256sum(first), sha256sum(second));
        QCOMPARE(entries(folder() + "/backups").size(), 4);
    }

    // Another connection holds an open write transaction: the backup copies the committed state.
    void backupBesideAnOpenWriter()
    {
        sqlite3 *writer = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &writer), SQLITE_OK);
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
        QCOMPARE(run("sqlite3", {backup, "SELECT COUNT(*) FROM sync_queue WHERE entity_name='uncommitted';"}),
                 QStringLiteral("0"));
        QCOMPARE(integrity(candidate), QStringLiteral("ok"));
    }

    void validation_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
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
        // A stored name that no index repeats, so that changing one of its bytes keeps a sound file.
        QCOMPARE(exec(path(), "INSERT INTO sync_queue (entity_name, operation_type, payload_text) "
                              "VALUES ('company', 'upsert', 'Harbor Company Ltd')"),
                 QString());
        const QString backup = makeBackup();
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
            QByteArray changed = sound;
            // The workflow database keeps its text in UTF-16.
            const QString name = QStringLiteral("Harbor Company Ltd");
            const int at = changed.indexOf(QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2));
            QVERIFY(at > 0);
            changed[at] = 'B';
            QVERIFY(writeFile(candidate, changed));
            QCOMPARE(integrity(candidate), QStringLiteral("ok"));
            QVERIFY(writeFile(candidate + ".manifest.txt", manifest));
        } else if (kind == "nosha" || kind == "twosha") {
            QVERIFY(writeFile(candidate, sound));
            const int at = manifest.indexOf("SHA256=");
            QVERIFY(writeFile(candidate + ".manifest.txt",
                              kind == "nosha" ? manifest.left(at) : manifest + manifest.mid(at)));
        } else if (kind == "manifestfifo") {
            QVERIFY(writeFile(candidate, sound));
            fifo = candidate + ".manifest.txt";
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        } else if (kind == "fifo") {
            fifo = candidate;
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        } else if (kind == "walbroken") {
            QByteArray bytes("SQLite format 3\0", 16);
            bytes += QByteArray::fromHex("2001010240000020000000070000000800000000000000000000000400000004");
            bytes += QByteArray(200, '\0');
            QVERIFY(writeFile(candidate, bytes));
        } else if (kind == "wal") {
            QVERIFY(writeFile(candidate, sound));
            QCOMPARE(run("sqlite3", {candidate, "PRAGMA journal_mode=WAL;"}), QStringLiteral("wal"));
            QCOMPARE(readFile(candidate).mid(18, 2), QByteArray("\x02\x02", 2));
            QCOMPARE(entries(tmp.path()), QStringList{QStringLiteral("candidate.db")});
        } else if (kind == "oddname") {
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
            const int pageSize = run("sqlite3", {candidate, "PRAGMA page_size;"}).toInt();
            const int pages = sound.size() / pageSize;
            QVERIFY(pages > 10);
            QCOMPARE(run("dd", {"if=/dev/zero", "of=" + candidate, "bs=" + QString::number(pageSize),
                                "seek=" + QString::number(pages / 2), "count=1", "conv=notrunc", "status=none"}),
                     QString());
            QVERIFY(integrity(candidate) != QLatin1String("ok"));
        } else if (kind == "nousers") {
            QVERIFY(writeFile(candidate, sound));
            QCOMPARE(run("sqlite3", {candidate, "PRAGMA foreign_keys=OFF; DROP TABLE workflow_users;"}).left(1),
                     QString());
            QCOMPARE(integrity(candidate), QStringLiteral("ok"));
        } else if (kind == "plain") {
            QCOMPARE(run("sqlite3", {candidate, "CREATE TABLE t(x); INSERT INTO t VALUES (1);"}), QString());
        }
        const QStringList before = entries(tmp.path());
        const QByteArray candidateBytes = kind == "fifo" ? QByteArray() : readFile(candidate);
        WorkflowService service(path());
        signIn(service);
        std::unique_ptr<FifoWatchdog> watchdog(fifo.isEmpty() ? nullptr : new FifoWatchdog(fifo));
        QString details = QStringLiteral("stale");
        const WorkflowResult r = service.validateBackupFile(candidate, details);
        if (watchdog)
            QVERIFY2(!watchdog->finish(), "validation blocked on a FIFO");
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, message == kVerified || message == kVerifiedWithoutManifest);
        QVERIFY(r.warnings.isEmpty());
        QCOMPARE(details, logLines ? message : QString());
        const QStringList log = ::logLines(folder() + "/logs/WorkflowRestore.log");
        QCOMPARE(log.size(), logLines);
        if (logLines)
            QCOMPARE(log.first(), QStringLiteral("Backup validation for %1: %2").arg(candidate, message));
        QCOMPARE(entries(tmp.path()), before);
        if (kind != "fifo")
            QCOMPARE(readFile(candidate), candidateBytes);

        // Staging refuses the same files with the same message and copies nothing.
        if (!fifo.isEmpty())
            watchdog.reset(new FifoWatchdog(fifo));
        QString staged = QStringLiteral("stale");
        const WorkflowResult s = service.stageRestore(candidate, staged);
        if (watchdog)
            QVERIFY2(!watchdog->finish(), "staging blocked on a FIFO");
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
        QCOMPARE(sha256sum(candidate), sha256sum(backup));
        QCOMPARE(integrity(candidate), QStringLiteral("ok"));
        QCOMPARE(mode(candidate), QStringLiteral("600"));
        QCOMPARE(mode(staging), QStringLiteral("700"));
        QCOMPARE(entries(staging), QStringList{QFileInfo(candidate).fileName()});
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
            QCOMPARE(::link(QFile::encodeName(path()).constData(), QFile::encodeName(alias).constData()), 0);
        } else {
            QVERIFY(QFile::link(folder(), tmp.filePath("dir")));
            alias = tmp.filePath("dir/") + QFileInfo(path()).fileName();
        }
        WorkflowService service(path());
        signIn(service);
        const QString liveDigest = sha256sum(path());
        QString candidate, details;
        QCOMPARE(service.stageRestore(alias, candidate).message, kLiveRefused);
        QCOMPARE(service.validateBackupFile(alias, details).message, kLiveRefused);
        QVERIFY(candidate.isEmpty() && details.isEmpty());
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
        QVERIFY(writeFile(folder() + "/restore-staging", "a file where the folder belongs"));
        WorkflowService service(path());
        signIn(service);
        QString candidate;
        QCOMPARE(service.stageRestore(backup, candidate).message,
                 QStringLiteral("Failed to copy validated backup into restore staging."));
        QVERIFY(candidate.isEmpty());

        // A candidate name already taken is never replaced.
        QVERIFY(QFile::remove(folder() + "/restore-staging"));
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
        QThread::msleep(1500);
        QVERIFY(writeFile(go, ""));
        QVERIFY(first->waitForFinished(60000) && second->waitForFinished(60000));
        const QString a = QString::fromUtf8(first->readAllStandardOutput());
        const QString b = QString::fromUtf8(second->readAllStandardOutput());
        QCOMPARE(first->exitCode() + second->exitCode(), 1);
        QVERIFY2(QStringList({a, b}).contains("Database backup created successfully."), qPrintable(a + " / " + b));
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
            if (name.endsWith(".db")) {
                ++published;
                QCOMPARE(integrity(file), QStringLiteral("ok"));
            } else if (name.endsWith(".manifest.txt")) {
                const QByteArray manifest = readFile(file);
                QCOMPARE(manifest.count("\r\n"), 6);
                QVERIFY2(manifest.endsWith("SHA256=" + sha256sum(file.chopped(13)).toLatin1() + "\r\n"),
                         manifest.constData());
            } else {
                ++pending;
                QVERIFY2(name.endsWith(".partial") || name.endsWith(".partial-journal"), qPrintable(name));
            }
        }
        qInfo("backups published: %d, other names left by the cuts: %d", published, pending);
        QVERIFY(published > 0);
        QCOMPARE(integrity(path()), QStringLiteral("ok"));
    }

    // kill -9 at fixed points of writing the receipt: its name never stands for less than the
    // whole receipt.
    void killedWhileWritingTheReceipt_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("nth");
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
        QVERIFY(helper->waitForFinished(60000));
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
                QVERIFY2(name.endsWith(".manifest.txt.partial"), qPrintable(name));
            }
        }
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
        QVERIFY(writeFile(forgery, readFile(path())));
        QCOMPARE(exec(forgery, QStringLiteral("CREATE TABLE forged (x);")), QString());
        WorkflowService service(path());
        signIn(service);
        int published = 0;
        const int rounds = 12;
        for (int round = 0; round < rounds; ++round) {
            const QString stamp = QStringLiteral("EX%1").arg(round);
            WorkflowBackupFiles::setNameStampForTesting([stamp] { return stamp; });
            const QString target = backups + "/Kestrilon_Backup_" + stamp + ".db";
            const QString forged = backups + QStringLiteral("/forged%1.db").arg(round);
            QVERIFY(writeFile(forged, readFile(forgery)));
            struct stat foreign;
            QCOMPARE(::stat(QFile::encodeName(forged).constData(), &foreign), 0);
            QString backup;
            WorkflowResult r;
            {
                NameExchanger exchanger(target + ".partial", forged);
                r = service.createBackup(backup);
            }
            struct stat named;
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
            if (QFileInfo::exists(target + ".manifest.txt"))
                QVERIFY(readFile(target + ".manifest.txt").endsWith("SHA256=" + sha256sum(target).toLatin1() + "\r\n"));
        }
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
        NewFile::setFaultForTesting(nullptr);
        QVERIFY(exchanged);
        struct stat named;
        if (::stat(QFile::encodeName(target).constData(), &named) == 0) {
            QVERIFY2(named.st_ino != foreign.st_ino, "the other process's file was published");
            QCOMPARE(run("sqlite3", {target, "SELECT COUNT(*) FROM sqlite_master WHERE name='forged';"}),
                     QStringLiteral("0"));
            QCOMPARE(integrity(target), QStringLiteral("ok"));
        }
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
                QVERIFY2(name.endsWith(".db.partial"), qPrintable(name));
            }
        }
        qInfo("candidates published: %d, pending copies left by the cuts: %d", published, pending);
        QVERIFY(published > 0);
        QCOMPARE(sha256sum(backup), digest);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("WORKFLOW_BACKUP_TEST_HELPER"))
        return runHelper(app.arguments().mid(1));
    tst_WorkflowServiceBackup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_WorkflowServiceBackup.moc"
