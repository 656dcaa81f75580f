#include "workflow/service/WorkflowService.h"

#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"
#include "workflow/service/WorkflowBackupFiles.h"
#include "workflow/service/WorkflowFolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kBackupAction = QStringLiteral("database backup administration");
const QString kLiveRefused =
    QStringLiteral("The active database cannot be used as a restore candidate.");
const QString kCopyFailed =
    QStringLiteral("Failed to copy validated backup into restore staging.");
const int kBusyTimeoutMs = 2500;

std::function<QString()> &stampOverride()
{
    static std::function<QString()> stamp;
    return stamp;
}

// The file descriptor closes with the object.
class ReadFile
{
public:
    explicit ReadFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY))
    {
    }
    ~ReadFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReadFile(const ReadFile &) = delete;
    ReadFile &operator=(const ReadFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    bool isRegular() const
    {
        struct stat st;
        return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    // Up to size bytes; -1 on a read error.
    qint64 read(char *data, qint64 size)
    {
        for (;;) {
            const ssize_t got = ::read(m_fd, data, size_t(size));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }
    bool readHeader(QByteArray &header)
    {
        header = QByteArray(16, '\0');
        qint64 total = 0;
        while (total < 16) {
            const qint64 got = read(header.data() + total, 16 - total);
            if (got <= 0)
                break;
            total += got;
        }
        header.truncate(int(total));
        return total == 16;
    }

private:
    int m_fd;
};

bool hasSqliteHeader(const QByteArray &header)
{
    return header.size() == 16 && header == QByteArray("SQLite format 3\0", 16);
}

class Connection
{
public:
    Connection(const QString &path, int flags)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr)
            != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        }
    }
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    sqlite3 *handle() const { return m_db; }
    void close()
    {
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};

QString backupStamp()
{
    return WorkflowBackupFiles::nameStamp();
}

// The live database's folder, without links, for the default backup and staging folders.
QString databaseFolder(const QString &databasePath)
{
    return QFileInfo(databasePath).absolutePath();
}

// Creates the folder (0700 where it is new) and answers its real path, empty when it cannot
// be had. A folder reached through a link is taken where the link leads.
QString preparedFolder(const QString &folder)
{
    if (!WorkflowFolders::makeFolders(folder, 0700))
        return QString();
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(folder).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

bool writeAllOf(NewFile &file, const QByteArray &bytes)
{
    return file.write(bytes) == NewFile::Status::Ok;
}

}

bool inspectBackupDatabase(const QString &filePath)
{
    {
        ReadFile file(filePath);
        if (!file.isOpen() || !file.isRegular())
            return false;
        QByteArray header;
        if (!file.readHeader(header) || !hasSqliteHeader(header))
            return false;
    }
    // Read as the bytes of its one file: immutable, SQLite takes no lock and makes no -wal or -shm
    // file beside it, whatever journal mode the header names.
    const QString uri = QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(filePath).absoluteFilePath()).toEncoded())
        + QStringLiteral("?immutable=1");
    Connection db(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    if (!db.handle())
        return false;

    sqlite3_stmt *check = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA integrity_check;", -1, &check, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(check);
        return false;
    }
    int rows = 0;
    bool sound = true;
    int code;
    while ((code = sqlite3_step(check)) == SQLITE_ROW) {
        ++rows;
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(check, 0));
        if (rows > 1 || !text || qstrcmp(text, "ok") != 0) {
            sound = false;
            break;
        }
    }
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        sound = false;
    sqlite3_finalize(check);
    if (!sound || rows != 1)
        return false;

    sqlite3_stmt *tables = nullptr;
    if (sqlite3_prepare_v2(db.handle(),
                           "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                           "('schema_migrations','incidents','workflow_users');",
                           -1, &tables, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(tables);
        return false;
    }
    const bool complete = sqlite3_step(tables) == SQLITE_ROW && sqlite3_column_int(tables, 0) == 3;
    sqlite3_finalize(tables);
    return complete;
}

namespace WorkflowBackupFiles {

QString nameStamp()
{
    if (stampOverride())
        return stampOverride()();
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"))
        + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void setNameStampForTesting(std::function<QString()> stamp)
{
    stampOverride() = std::move(stamp);
}

}

WorkflowResult WorkflowService::createBackup(QString &backupPath)
{
    backupPath.clear();
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return allowed;

    WorkflowAppSettings settings;
    loadAppSettings(settings);

    QString folder;
    if (!settings.backup_path.isEmpty())
        folder = WorkflowFolders::usableAbsoluteFolder(settings.backup_path);
    else
        folder = databaseFolder(m_databasePath) + QStringLiteral("/backups");
    if (!folder.isEmpty())
        folder = preparedFolder(folder);
    if (folder.isEmpty())
        return WorkflowResult::failure(QStringLiteral("Backup directory is unavailable."));

    const QString published = folder + QStringLiteral("/Kestrilon_Backup_") + backupStamp()
        + QStringLiteral(".db");
    const QString partial = published + QStringLiteral(".partial");

    {
        // The empty file reserves the name; the engine writes it by path.
        NewFile::Status status;
        NewFile reserved = NewFile::create(partial, 0600, status);
        if (!reserved.isOpen())
            return WorkflowResult::failure(QStringLiteral("Backup destination could not be reserved."));
        reserved.close();
    }

    {
        Connection source(m_databasePath, SQLITE_OPEN_READONLY);
        if (!source.handle())
            return WorkflowResult::failure(QStringLiteral("Failed to open source database for backup."));
        Connection destination(partial, SQLITE_OPEN_READWRITE);
        if (!destination.handle())
            return WorkflowResult::failure(
                QStringLiteral("Failed to open backup destination database."));
        sqlite3_backup *copy =
            sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
        if (!copy)
            return WorkflowResult::failure(QStringLiteral("Failed to initialize SQLite backup."));
        int stepped = sqlite3_backup_step(copy, -1);
        // A writer that holds the source's lock a little longer than the busy timeout: wait
        // it out a few times rather than fail the whole copy.
        for (int attempt = 0;
             attempt < 10 && (stepped == SQLITE_BUSY || stepped == SQLITE_LOCKED); ++attempt) {
            QThread::msleep(100);
            stepped = sqlite3_backup_step(copy, -1);
        }
        const int finished = sqlite3_backup_finish(copy);
        destination.close();
        source.close();
        if (stepped != SQLITE_DONE || finished != SQLITE_OK)
            return WorkflowResult::failure(
                QStringLiteral("SQLite backup did not complete successfully."));
    }
    if (!inspectBackupDatabase(partial))
        return WorkflowResult::failure(QStringLiteral("SQLite backup did not complete successfully."));

    if (NewFile::publish(partial, published) != NewFile::Status::Ok)
        return WorkflowResult::failure(
            QStringLiteral("Validated backup could not be published without overwrite."));

    const QString manifestPath = published + QStringLiteral(".manifest.txt");
    NewFile::Status status;
    NewFile manifest = NewFile::create(manifestPath, 0600, status);
    if (!manifest.isOpen())
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be created."));
    const QByteArray head = QStringLiteral("DatabaseBackup=") .toUtf8() + published.toUtf8() + "\r\n"
        + "CreatedAt="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()
        + "\r\n" + "AttachmentRoot=" + settings.attachment_root_path.toUtf8() + "\r\n"
        + "ReportExportPath=" + settings.local_storage_path.toUtf8() + "\r\n"
        + "Scope=database_only; linked_media_not_copied; original_Windows_account_required\r\n";
    if (!writeAllOf(manifest, head))
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be written."));

    Sha256Digest digest;
    {
        ReadFile backup(published);
        if (!backup.isOpen())
            return WorkflowResult::failure(QStringLiteral("Backup digest could not be read."));
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 got = backup.read(buffer.data(), buffer.size());
            if (got < 0)
                return WorkflowResult::failure(QStringLiteral("Backup digest failed."));
            if (got == 0)
                break;
            digest.addData(buffer.constData(), std::size_t(got));
        }
    }
    if (!writeAllOf(manifest, "SHA256=" + digest.hexDigest().toLatin1() + "\r\n")
        || manifest.sync() != NewFile::Status::Ok)
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be written."));
    manifest.close();
    NewFile::syncFolderOf(manifestPath);

    backupPath = published;
    writeWorkflowLog(QStringLiteral("WorkflowBackup.log"),
                     QStringLiteral("Backup created: ") + published);
    return WorkflowResult::success(QStringLiteral("Database backup created successfully."));
}

WorkflowResult WorkflowService::validateBackupFile(const QString &backupPath, QString &details)
{
    details.clear();
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return allowed;
    // Decided by device and inode before anything opens the path: a link or a second name
    // of the live file is still the live file, and closing a descriptor of it would drop this
    // process's SQLite locks.
    if (WorkflowFolders::sameFile(backupPath, m_databasePath))
        return WorkflowResult::failure(kLiveRefused);

    WorkflowFolders::Identity identity;
    if (!WorkflowFolders::identityOf(backupPath, identity))
        return WorkflowResult::failure(QStringLiteral("Selected backup file does not exist."));
    bool verdict = false;
    {
        ReadFile file(backupPath);
        if (!file.isOpen() || !file.isRegular())
            return WorkflowResult::failure(QStringLiteral("Selected backup file cannot be opened."));
        QByteArray header;
        verdict = file.readHeader(header) && hasSqliteHeader(header);
    }
    if (verdict)
        verdict = inspectBackupDatabase(backupPath);
    details = verdict ? QStringLiteral("Database integrity and workflow schema verified. Linked "
                                       "media and portable key recovery were not verified.")
                      : QStringLiteral("Backup integrity or workflow schema validation failed.");
    writeWorkflowLog(QStringLiteral("WorkflowRestore.log"),
                     QStringLiteral("Backup validation for ") + backupPath + QStringLiteral(": ")
                         + details);
    WorkflowResult result;
    result.ok = verdict;
    result.message = details;
    return result;
}

WorkflowResult WorkflowService::stageRestore(const QString &backupPath, QString &candidatePath)
{
    candidatePath.clear();
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return allowed;
    if (WorkflowFolders::sameFile(backupPath, m_databasePath))
        return WorkflowResult::failure(kLiveRefused);
    QString details;
    const WorkflowResult validated = validateBackupFile(backupPath, details);
    if (!validated.ok)
        return validated;

    const QString staging =
        preparedFolder(databaseFolder(m_databasePath) + QStringLiteral("/restore-staging"));
    if (staging.isEmpty())
        return WorkflowResult::failure(kCopyFailed);
    const QString candidate = staging + QStringLiteral("/Kestrilon_RestoreCandidate_")
        + backupStamp() + QStringLiteral(".db");
    // Copied under a pending name and published only once complete and verified, so that an
    // interrupted copy never carries the candidate's name.
    const QString partial = candidate + QStringLiteral(".partial");
    {
        ReadFile source(backupPath);
        if (!source.isOpen() || !source.isRegular())
            return WorkflowResult::failure(kCopyFailed);
        NewFile::Status status;
        NewFile copy = NewFile::create(partial, 0600, status);
        if (!copy.isOpen() || copy.writeFrom(source.descriptor()) != NewFile::Status::Ok
            || copy.sync() != NewFile::Status::Ok)
            return WorkflowResult::failure(kCopyFailed);
        copy.close();
    }
    if (!inspectBackupDatabase(partial))
        return WorkflowResult::failure(QStringLiteral("Staged backup integrity verification failed."));
    if (NewFile::publish(partial, candidate) != NewFile::Status::Ok)
        return WorkflowResult::failure(kCopyFailed);

    candidatePath = candidate;
    writeWorkflowLog(QStringLiteral("WorkflowRestore.log"),
                     QStringLiteral("Restore candidate staged from ") + backupPath
                         + QStringLiteral(" to ") + candidate);
    return WorkflowResult::success(QStringLiteral(
        "Backup validated and copied into restore staging. Live DB was not overwritten."));
}
