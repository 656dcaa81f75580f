#include "workflow/service/WorkflowService.h"

#include "platform/HeldDatabase.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowBackupFiles.h"
#include "workflow/service/WorkflowBackupTask.h"
#include "workflow/service/schema/WorkflowBackupSchema.h"
#include "workflow/service/WorkflowFolders.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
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
const char kJournalBeside[] =
    "A journal file stands beside the backup (%1): a write to it may be unfinished, so it is refused.";
const char kFolderNotOwned[] =
    "The backup folder belongs to another account, so what it holds cannot be trusted.";
const char kFolderOpen[] =
    "The backup folder can be written by other accounts, so what it holds cannot be trusted.";
const char kBackupFileNotOwned[] =
    "The backup file or its manifest belongs to another account, so it cannot be trusted.";
const char kBackupFileOpen[] =
    "The backup file or its manifest can be written by other accounts, so it cannot be trusted.";
const char kSchemaExtra[] = "The backup's schema holds an object the program does not make (%1).";
const char kSchemaMissing[] = "The backup's schema lacks an object the program makes (%1).";
const char kUnknownMigration[] = "The backup records a migration this program does not have (%1).";
const char kSchemaCounter[] = "The backup's SQLite counters hold a value the program does not make (%1).";
const char kSchemaRowId[] = "The backup holds a row id the program does not make, or one that leaves no next id "
                           "the program can store (%1).";
const char kBackupSyncNotConfirmed[] =
    "Database backup published as %1 with its manifest, but the backup folder could not be synced: the "
    "publication is not confirmed durable.";
const char kReceiptSyncNotConfirmed[] =
    "Database backup and its manifest published as %1, but the backup folder could not be synced after the "
    "manifest: its publication is not confirmed durable.";
const QString kNoDigestRisk = QStringLiteral(
    "No backup manifest was found beside this backup, so its digest cannot be compared: a changed or "
    "substituted file would not be noticed. Stage it anyway?");
const QString kNoDigestDeclined = QStringLiteral(
    "Restore staging was not done: the backup has no manifest, so its digest could not be compared.");

std::function<QString()> &stampOverride()
{
    static std::function<QString()> stamp;
    return stamp;
}

// A file opened for reading. A path a person chose is opened without blocking (a FIFO or a
// device answers at once and is refused as not regular); the descriptor closes with the object.
class ReadFile
{
public:
    explicit ReadFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC))
    {
    }
    // A second, read-only description of a file this process has open (for writing): reached
    // through the descriptor, never through a name.
    static ReadFile reopen(int descriptor)
    {
        ReadFile file;
        struct stat held, opened;
        if (descriptor < 0 || ::fstat(descriptor, &held) != 0)
            return file;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
        file.m_fd = ::open(link.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file.m_fd >= 0
            && (::fstat(file.m_fd, &opened) != 0 || opened.st_dev != held.st_dev
                || opened.st_ino != held.st_ino)) {
            ::close(file.m_fd);
            file.m_fd = -1;
        }
        return file;
    }
    // A name inside a held folder, never through a link.
    static ReadFile openIn(int folder, const QByteArray &name)
    {
        ReadFile file;
        file.m_fd = ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
        return file;
    }
    ReadFile(ReadFile &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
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
    // Up to size bytes at offset; -1 on a read error.
    qint64 readAt(char *data, qint64 size, qint64 offset) const
    {
        for (;;) {
            const ssize_t got = ::pread(m_fd, data, size_t(size), off_t(offset));
            if (got >= 0 || errno != EINTR)
                return got;
        }
    }
    bool readHeader(QByteArray &header) const
    {
        header = QByteArray(16, '\0');
        qint64 total = 0;
        while (total < 16) {
            const qint64 got = readAt(header.data() + total, 16 - total, total);
            if (got <= 0)
                break;
            total += got;
        }
        header.truncate(int(total));
        return total == 16;
    }
    // The whole file from its start, as lower-case hexadecimal SHA-256; false on a read error.
    bool digest(QString &hex, const WorkflowBackupTask *task = nullptr) const
    {
        Sha256Digest sha;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 offset = 0;;) {
            if (task && task->isCancelled())
                return false;
            const qint64 got = readAt(buffer.data(), buffer.size(), offset);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            sha.addData(buffer.constData(), std::size_t(got));
            offset += got;
        }
        hex = sha.hexDigest();
        return true;
    }

private:
    ReadFile() : m_fd(-1) {}

    int m_fd;
};

// Header bytes 18 and 19 (file format write and read versions) of a database file: 2 and 2 for a
// write-ahead-log file, 1 and 1 for a rollback-journal file. A copy without a log is set to the
// latter, as SQLite itself does when it leaves write-ahead-log mode. False on a read or write error.
bool asRollbackJournalFile(int readDescriptor, int writeDescriptor)
{
    unsigned char versions[2];
    ssize_t got;
    do
        got = ::pread(readDescriptor, versions, 2, 18);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return true; // empty: refused later as no database
    if (got != 2)
        return false;
    if (versions[0] != 2 || versions[1] != 2)
        return true;
    static const unsigned char rollback[2] = {1, 1};
    ssize_t put;
    do
        put = ::pwrite(writeDescriptor, rollback, 2, 18);
    while (put < 0 && errno == EINTR);
    return put == 2;
}

bool hasSqliteHeader(const QByteArray &header)
{
    return header.size() == 16 && header == QByteArray("SQLite format 3\0", 16);
}

// The folder of a chosen or made backup, held O_PATH: its trust, its journals and its members
// are all looked at through this one descriptor.
class HeldFolder
{
public:
    explicit HeldFolder(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        const int slash = native.lastIndexOf('/');
        m_leaf = slash < 0 ? native : native.mid(slash + 1);
        const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
        m_fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~HeldFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The last name of the path it was opened from.
    const QByteArray &leaf() const { return m_leaf; }

private:
    int m_fd = -1;
    QByteArray m_leaf;
};

// Why a backup folder cannot be trusted; empty when it can.
QString folderRefusal(int folderFd)
{
    switch (HeldDatabase::folderTrust(folderFd)) {
    case HeldDatabase::FolderTrust::Trusted:
        return QString();
    case HeldDatabase::FolderTrust::NotOwned:
        return QString::fromUtf8(kFolderNotOwned);
    case HeldDatabase::FolderTrust::OpenToOthers:
        return QString::fromUtf8(kFolderOpen);
    case HeldDatabase::FolderTrust::Unavailable:
        break;
    }
    return QStringLiteral("Backup directory is unavailable.");
}

// Why a backup or its manifest, behind a descriptor already open, cannot be trusted; empty when
// it can. Another account that owns or may write the file could change it after it was checked.
QString backupFileRefusal(int descriptor)
{
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        return QStringLiteral("Selected backup file cannot be opened.");
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return QString::fromUtf8(kBackupFileNotOwned);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QString::fromUtf8(kBackupFileOpen);
    return QString();
}

QString journalRefusal(const HeldFolder &folder, const QByteArray &name)
{
    const QByteArray journal = HeldDatabase::journalBeside(folder.descriptor(), name);
    return journal.isEmpty() ? QString()
                             : fillPlaceholders(QString::fromUtf8(kJournalBeside), {QFile::decodeName(journal)});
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
    // The file behind an open descriptor, read-only and immutable.
    explicit Connection(const ReadFile &file) : m_db(HeldDatabase::openReadOnly(file.descriptor()))
    {
        if (m_db)
            sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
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

// Names a killed backup or staging leaves in its folder, with the stamp nameStamp() makes: the
// pending copy and receipt, and the journal SQLite kept beside a pending copy (group 1: that
// copy, while which it stays).
#define KESTRILON_BACKUP_STAMP "[0-9]{8}_[0-9]{6}_[0-9]{3}_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
const char kPendingBackupNames[] = "^Kestrilon_Backup_" KESTRILON_BACKUP_STAMP "\\.db(?:\\.manifest\\.txt)?\\.partial\\z"
                                   "|^(Kestrilon_Backup_" KESTRILON_BACKUP_STAMP "\\.db\\.partial)-journal\\z";
const char kPendingCandidateNames[] = "^Kestrilon_RestoreCandidate_" KESTRILON_BACKUP_STAMP "\\.db\\.partial\\z";
#undef KESTRILON_BACKUP_STAMP

// The next backup or staging finishes what a killed one left in its folder: copies of the
// database never stay there under a pending or removal name. A copy a live run holds is kept.
void settleKilledCopies(const QString &folder, const char *pattern)
{
    const QRegularExpression pending(QString::fromLatin1(pattern));
    LeftoverFile::settleCopiesIn(folder, pending);
}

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

QString fileName(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

bool sameState(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

const QString kValidationFailed =
    QStringLiteral("Backup integrity or workflow schema validation failed.");

// The soundness check on the object behind an open descriptor: the header read through it and
// SQLite's checks on the same object, whatever its name leads to meanwhile. Empty when sound;
// otherwise why not (a schema that is not the program's is named).
// A cancelled task interrupts the engine's long statements.
int backupTaskCancelled(void *task)
{
    return task && static_cast<const WorkflowBackupTask *>(task)->isCancelled() ? 1 : 0;
}

// The check of a copy, watched as it runs: cancel heard, and the share of its work done reported.
// SQLite cannot say how much of its check is left, so the share is an estimate from the engine's
// steps against what a file of this many pages typically takes: it grows with the work done and
// nears 1 without reaching it.
using CheckProgress = std::function<void(double share)>;

struct CheckWatch
{
    const WorkflowBackupTask *task = nullptr;
    const CheckProgress *progress = nullptr;
    double steps = 0;
    double expectedSteps = 1;
};

const int kWatchedSteps = 1000;
// Measured: 1,266 steps a page on an office of 10,000 incidents, 437 on a file of one wide indexed table.
const double kCheckStepsPerPage = 600;

int watchCheck(void *data)
{
    auto *watch = static_cast<CheckWatch *>(data);
    watch->steps += kWatchedSteps;
    (*watch->progress)(watch->steps / (watch->steps + watch->expectedSteps));
    return backupTaskCancelled(const_cast<WorkflowBackupTask *>(watch->task));
}

QString inspectionFailure(const ReadFile &file, const QString &migrationsFolder, const WorkflowBackupTask *task = nullptr,
                          const CheckProgress &progress = nullptr)
{
    if (!file.isRegular())
        return kValidationFailed;
    QByteArray header;
    if (!file.readHeader(header) || !hasSqliteHeader(header))
        return kValidationFailed;
    bool tablesFound = false;
    {
        // Read immutable and distrusted: no lock, no -wal or -shm file made beside it, and its
        // schema runs nothing of ours.
        Connection db(file);
        if (!db.handle())
            return kValidationFailed;
        CheckWatch watch;
        if (progress) {
            sqlite3_stmt *pages = nullptr;
            if (sqlite3_prepare_v2(db.handle(), "PRAGMA page_count;", -1, &pages, nullptr) == SQLITE_OK
                && sqlite3_step(pages) == SQLITE_ROW)
                watch.expectedSteps = std::max(1.0, sqlite3_column_int64(pages, 0) * kCheckStepsPerPage);
            sqlite3_finalize(pages);
            watch.task = task;
            watch.progress = &progress;
            sqlite3_progress_handler(db.handle(), kWatchedSteps, watchCheck, &watch);
        } else if (task) {
            sqlite3_progress_handler(db.handle(), 20000, backupTaskCancelled, const_cast<WorkflowBackupTask *>(task));
        }
        sqlite3_stmt *check = nullptr;
        if (sqlite3_prepare_v2(db.handle(), "PRAGMA integrity_check;", -1, &check, nullptr) != SQLITE_OK) {
            sqlite3_finalize(check);
            return kValidationFailed;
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
            return kValidationFailed;
        sqlite3_stmt *tables = nullptr;
        if (sqlite3_prepare_v2(db.handle(),
                               "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                               "('schema_migrations','incidents','workflow_users');",
                               -1, &tables, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(tables);
            return kValidationFailed;
        }
        tablesFound = sqlite3_step(tables) == SQLITE_ROW && sqlite3_column_int(tables, 0) == 3;
        sqlite3_finalize(tables);
        if (!tablesFound)
            return kValidationFailed;
        return WorkflowBackupSchema::difference(db.handle(), migrationsFolder);
    }
}

bool inspectOpened(const ReadFile &file, const QString &migrationsFolder, const WorkflowBackupTask *task = nullptr,
                   const CheckProgress &progress = nullptr)
{
    return inspectionFailure(file, migrationsFolder, task, progress).isEmpty();
}

enum class ManifestCheck { Absent, Matches, Differs, NotOwned, OpenToOthers };

// The backup's manifest beside it, when there is one, against the digest of what was checked.
// A manifest that cannot be read as one (not a regular file, too large, no single SHA256 line)
// cannot vouch for the backup and counts as a mismatch.
ManifestCheck compareWithManifest(const QString &manifestPath, const QString &liveDatabase,
                                  const QString &digest)
{
    struct stat named;
    if (::lstat(QFile::encodeName(manifestPath).constData(), &named) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ManifestCheck::Absent : ManifestCheck::Differs;
    // Never open the live database: closing that descriptor would drop this process's locks.
    if (WorkflowFolders::sameFile(manifestPath, liveDatabase))
        return ManifestCheck::Differs;
    ReadFile manifest(manifestPath);
    if (!manifest.isOpen() && (errno == ENOENT || errno == ENOTDIR))
        return ManifestCheck::Absent; // a link that leads nowhere
    if (!manifest.isRegular())
        return ManifestCheck::Differs;
    const QString refusal = backupFileRefusal(manifest.descriptor());
    if (refusal == QString::fromUtf8(kBackupFileNotOwned))
        return ManifestCheck::NotOwned;
    if (!refusal.isEmpty())
        return ManifestCheck::OpenToOthers;
    QByteArray bytes(int(WorkflowBackupFiles::kManifestLimit) + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < bytes.size()) {
        const qint64 got = manifest.readAt(bytes.data() + total, bytes.size() - total, total);
        if (got < 0)
            return ManifestCheck::Differs;
        if (got == 0)
            break;
        total += got;
    }
    if (total > WorkflowBackupFiles::kManifestLimit)
        return ManifestCheck::Differs;
    bytes.truncate(int(total));
    return WorkflowBackupFiles::manifestVouches(bytes, digest) ? ManifestCheck::Matches : ManifestCheck::Differs;
}

struct Checked
{
    bool verdict = false;
    QString details;
    QString digest;
    bool manifestFound = false;
};

const QString kVerified = QStringLiteral(
    "Database integrity and workflow schema verified. Linked media and portable key recovery were not "
    "verified.");
const QString kVerifiedWithoutManifest = QStringLiteral(
    "Database integrity and workflow schema verified. No backup manifest was found beside it, so its digest "
    "was not compared. Linked media and portable key recovery were not verified.");
const QString kManifestMismatch = QStringLiteral("Backup does not match its manifest digest.");

// Validation of an opened backup: soundness, then its digest against its manifest's.
Checked checkBackup(const ReadFile &file, const QString &backupPath, const QString &liveDatabase,
                    const QString &migrationsFolder, const WorkflowBackupTask *task = nullptr)
{
    Checked checked;
    const QString failure = inspectionFailure(file, migrationsFolder, task);
    checked.verdict = failure.isEmpty() && file.digest(checked.digest, task);
    if (!checked.verdict) {
        checked.details = failure.isEmpty() ? kValidationFailed : failure;
        return checked;
    }
    switch (compareWithManifest(backupPath + QStringLiteral(".manifest.txt"), liveDatabase,
                                checked.digest)) {
    case ManifestCheck::Matches:
        checked.details = kVerified;
        checked.manifestFound = true;
        break;
    case ManifestCheck::Absent:
        checked.details = kVerifiedWithoutManifest;
        break;
    case ManifestCheck::Differs:
        checked.verdict = false;
        checked.details = kManifestMismatch;
        break;
    case ManifestCheck::NotOwned:
        checked.verdict = false;
        checked.details = QString::fromUtf8(kBackupFileNotOwned);
        break;
    case ManifestCheck::OpenToOthers:
        checked.verdict = false;
        checked.details = QString::fromUtf8(kBackupFileOpen);
        break;
    }
    return checked;
}

// A chosen backup held open by its folder and descriptor, checked as validation and staging both
// check it: private folder and file, no journal of a writer beside it, then its contents.
Checked checkHeldBackup(const HeldFolder &folder, const ReadFile &file, const QString &backupPath,
                        const QString &liveDatabase, const QString &migrationsFolder, const WorkflowBackupTask *task)
{
    Checked checked;
    checked.details = folderRefusal(folder.descriptor());
    if (checked.details.isEmpty())
        checked.details = backupFileRefusal(file.descriptor());
    if (checked.details.isEmpty())
        checked.details = journalRefusal(folder, folder.leaf());
    if (checked.details.isEmpty())
        checked = checkBackup(file, backupPath, liveDatabase, migrationsFolder, task);
    return checked;
}

QString migrationsFolderOf(const QString &databasePath)
{
    return databaseFolder(databasePath) + QStringLiteral("/migrations");
}

}

bool inspectBackupDatabase(const QString &filePath)
{
    const ReadFile file(filePath);
    return file.isOpen() && inspectOpened(file, QString());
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

QString manifestDigest(const QByteArray &manifest)
{
    if (manifest.size() > kManifestLimit)
        return QString();
    QByteArray found;
    int count = 0;
    for (QByteArray line : manifest.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith("SHA256="))
            continue;
        found = line.mid(7);
        ++count;
    }
    if (count != 1 || found.size() != 64)
        return QString();
    for (const char c : found) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QString();
    }
    return QString::fromLatin1(found);
}

bool manifestVouches(const QByteArray &manifest, const QString &digest)
{
    if (manifest.size() > kManifestLimit || !manifest.endsWith("\r\n"))
        return false;
    QList<QByteArray> lines = manifest.split('\n');
    lines.removeLast(); // after the last CR LF
    for (QByteArray &line : lines) {
        if (!line.endsWith('\r'))
            return false;
        line.chop(1);
        for (const char c : qAsConst(line)) {
            if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f)
                return false;
        }
    }
    if (lines.size() == 7) {
        if (lines.at(5) != "FolderSync=not_confirmed")
            return false;
        lines.removeAt(5);
    }
    if (lines.size() != 6)
        return false;
    const auto value = [&lines](int index, const char *key) -> QByteArray {
        const QByteArray &line = lines.at(index);
        return line.startsWith(key) ? line.mid(int(qstrlen(key))) : QByteArray("\0", 1);
    };
    const QByteArray backup = value(0, "DatabaseBackup=");
    const QByteArray created = value(1, "CreatedAt=");
    const QByteArray attachments = value(2, "AttachmentRoot=");
    const QByteArray exports = value(3, "ReportExportPath=");
    const QByteArray scope = value(4, "Scope=");
    static const QRegularExpression backupName(
        QStringLiteral("^/(.*/)?Kestrilon_Backup_[^/]+\\.db$"));
    if (QString::fromUtf8(backup).toUtf8() != backup || !backupName.match(QString::fromUtf8(backup)).hasMatch())
        return false;
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(created), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!at.isValid() || at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() != created)
        return false;
    for (const QByteArray &text : {attachments, exports}) {
        if (text.contains('\0') || QString::fromUtf8(text).toUtf8() != text)
            return false;
    }
    if (scope != "database_only; linked_media_not_copied; original_Windows_account_required")
        return false;
    const QString recorded = manifestDigest(manifest);
    return lines.at(5) == "SHA256=" + recorded.toLatin1() && !recorded.isEmpty() && recorded == digest;
}

bool splitMessage(const QString &message, QByteArray &text, QStringList &values)
{
    static const char *const named[] = {kJournalBeside, kSchemaExtra, kSchemaMissing, kUnknownMigration,
                                        kSchemaCounter, kSchemaRowId, kBackupSyncNotConfirmed,
                                        kReceiptSyncNotConfirmed};
    for (const char *candidate : named) {
        const QString pattern = QString::fromUtf8(candidate);
        const int at = pattern.indexOf(QLatin1String("%1"));
        const QString before = pattern.left(at);
        const QString after = pattern.mid(at + 2);
        if (message.size() > before.size() + after.size() && message.startsWith(before) && message.endsWith(after)) {
            text = QByteArray(candidate);
            values = QStringList{message.mid(before.size(), message.size() - before.size() - after.size())};
            return true;
        }
    }
    return false;
}

}

namespace {

WorkflowResult copyBackup(WorkflowBackupTask &task, const QString &live, const QString &migrations,
                          const QString &published, const WorkflowAppSettings &settings, const QString &log)
{
    const QString partial = published + QStringLiteral(".partial");
    const WorkflowResult cancelled = WorkflowResult::failure(QString::fromLatin1(WorkflowBackupTask::cancelledText()));

    // The reserved file stays open from here to its publication: what is checked, hashed and
    // published is this one object, whatever its name leads to meanwhile. The engine writes it
    // by name; a copy that went elsewhere leaves this one empty, and the check refuses it.
    NewFile::Status status;
    NewFile reserved = NewFile::create(partial, 0600, status);
    if (!reserved.isOpen())
        return WorkflowResult::failure(QStringLiteral("Backup destination could not be reserved."));
    // A cancelled backup takes its pending file away: nothing of it stays under any name.
    const auto cancel = [&reserved, &cancelled] {
        reserved.discard();
        return cancelled;
    };
    // A failed one too, at once (a copy of a large office is as large), and it says why, in the
    // log as well.
    const auto refuse = [&reserved, &log, &published](const QString &reason) {
        reserved.discard();
        WorkflowService::appendWorkflowLog(log, QStringLiteral("Backup failed for ") + published
                                                    + QStringLiteral(": ") + reason);
        return WorkflowResult::failure(reason);
    };

    {
        // Read-only: the backup never writes the live file. The program's own connection put it
        // in write-ahead-log mode when it opened it.
        Connection source(live, SQLITE_OPEN_READONLY);
        if (!source.handle())
            return refuse(QStringLiteral("Failed to open source database for backup."));
        Connection destination(partial, SQLITE_OPEN_READWRITE);
        if (!destination.handle())
            return refuse(QStringLiteral("Failed to open backup destination database."));
        // The pending copy needs no journal and no sync of its own: it is synced, checked and
        // read back whole before it is published, and a copy cut short is never published.
        sqlite3_exec(destination.handle(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr,
                     nullptr);
        // Every page is copied inside one read transaction of the live file: under its
        // write-ahead log that is one consistent snapshot, which no commit of this or another
        // program restarts and which holds none of their saves off. The steps are only for
        // the progress shown and for a cancel to be heard.
        if (sqlite3_exec(source.handle(), "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr)
            != SQLITE_OK)
            return refuse(QStringLiteral("Failed to open source database for backup."));
        sqlite3_backup *copy =
            sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
        if (!copy) {
            sqlite3_exec(source.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
            return refuse(QStringLiteral("Failed to initialize SQLite backup."));
        }
        const int pagesPerStep = 256;
        int stepped = SQLITE_OK;
        for (;;) {
            if (task.isCancelled())
                break;
            stepped = sqlite3_backup_step(copy, pagesPerStep);
            if (stepped != SQLITE_OK)
                break;
            const int total = sqlite3_backup_pagecount(copy);
            const int remaining = sqlite3_backup_remaining(copy);
            if (total > 0)
                task.setProgress(int(qint64(total - remaining) * 600 / total));
        }
        const int finished = sqlite3_backup_finish(copy);
        destination.close();
        // The snapshot ends: what other copies committed to the log meanwhile goes into the file
        // at their next checkpoint, which it no longer holds back.
        sqlite3_exec(source.handle(), "ROLLBACK;", nullptr, nullptr, nullptr);
        source.close();
        if (task.isCancelled())
            return cancel();
        if (stepped != SQLITE_DONE || finished != SQLITE_OK)
            return refuse(QStringLiteral("SQLite backup did not complete successfully."));
    }
    const ReadFile copied = ReadFile::reopen(reserved.descriptor());
    // A copy of a write-ahead-log file says so in its header; the backup, which has no log and
    // is never written again, is a rollback-journal file as every backup was, read alike by
    // any SQLite, the shell's included.
    if (!copied.isOpen() || !asRollbackJournalFile(copied.descriptor(), reserved.descriptor())
        || reserved.sync() != NewFile::Status::Ok)
        return refuse(QStringLiteral("SQLite backup did not complete successfully."));
    task.setProgress(600);
    // The check of the copy takes long on a large file: the bar moves through it.
    int checkedPermille = 600;
    const QString unsound = inspectionFailure(copied, migrations, &task, [&task, &checkedPermille](double share) {
        const int permille = 600 + int(share * 250);
        if (permille > checkedPermille) {
            checkedPermille = permille;
            task.setProgress(permille);
        }
    });
    if (task.isCancelled())
        return cancel();
    // The reason names what the check refused (an object of the office's schema the program does
    // not make, a counter, an id), as a validation of the copy would.
    if (!unsound.isEmpty())
        return refuse(unsound);
    task.setProgress(850);
    struct stat verified;
    QString digest;
    if (::fstat(copied.descriptor(), &verified) != 0)
        return refuse(QStringLiteral("Backup digest could not be read."));
    const bool hashed = copied.digest(digest, &task);
    if (task.isCancelled())
        return cancel();
    if (!hashed)
        return refuse(QStringLiteral("Backup digest failed."));
    struct stat now;
    if (::fstat(copied.descriptor(), &now) != 0 || !sameState(verified, now))
        return refuse(QStringLiteral("SQLite backup did not complete successfully."));
    task.setProgress(950);
    // The last moment a cancel is heard: from here the backup is published and completed.
    if (task.isCancelled())
        return cancel();

    const NewFile::Status publishedStatus = reserved.publishAs(fileName(published));
    // SyncFailed once the object follows the final name: linked there, only the folder sync failed.
    const bool syncNotConfirmed = publishedStatus == NewFile::Status::SyncFailed
        && fileName(reserved.path()) == fileName(published);
    // PendingNameLeft: published; the pending name leads to somebody else's file, left alone.
    if (publishedStatus != NewFile::Status::Ok && publishedStatus != NewFile::Status::PendingNameLeft
        && !syncNotConfirmed)
        return WorkflowResult::failure(
            QStringLiteral("Validated backup could not be published without overwrite."));
    reserved.close();
    const QString publishedOnly = fillPlaceholders(QString::fromUtf8(kBackupSyncNotConfirmed), {published});

    // The receipt is written whole under a pending name, read back, and published new-only, so
    // that its name never stands for less than all six lines.
    const QString manifestPath = published + QStringLiteral(".manifest.txt");
    NewFile manifest = NewFile::create(manifestPath + QStringLiteral(".partial"), 0600, status);
    if (!manifest.isOpen())
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be created."));
    const QByteArray receipt = QByteArray("DatabaseBackup=") + published.toUtf8() + "\r\n"
        + "CreatedAt="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8()
        + "\r\n" + "AttachmentRoot=" + settings.attachment_root_path.toUtf8() + "\r\n"
        + "ReportExportPath=" + settings.local_storage_path.toUtf8() + "\r\n"
        + "Scope=database_only; linked_media_not_copied; original_Windows_account_required\r\n"
        + (syncNotConfirmed ? QByteArray("FolderSync=not_confirmed\r\n") : QByteArray())
        + "SHA256=" + digest.toLatin1() + "\r\n";
    if (manifest.write(receipt) != NewFile::Status::Ok || manifest.sync() != NewFile::Status::Ok)
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be written."));
    {
        const ReadFile back = ReadFile::reopen(manifest.descriptor());
        QByteArray read(receipt.size() + 1, Qt::Uninitialized);
        qint64 total = 0;
        while (back.isOpen() && total < read.size()) {
            const qint64 got = back.readAt(read.data() + total, read.size() - total, total);
            if (got <= 0)
                break;
            total += got;
        }
        read.truncate(int(total));
        if (read != receipt)
            return WorkflowResult::failure(QStringLiteral("Backup receipt could not be written."));
    }
    const NewFile::Status receiptStatus = manifest.publishAs(fileName(manifestPath));
    const bool receiptSyncNotConfirmed = receiptStatus == NewFile::Status::SyncFailed
        && fileName(manifest.path()) == fileName(manifestPath);
    if (receiptStatus == NewFile::Status::TargetExists)
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be created."));
    if (receiptStatus != NewFile::Status::Ok && receiptStatus != NewFile::Status::PendingNameLeft
        && !receiptSyncNotConfirmed)
        return WorkflowResult::failure(QStringLiteral("Backup receipt could not be written."));
    manifest.close();

    task.setOutput(published);
    task.setProgress(1000);
    WorkflowService::appendWorkflowLog(log, QStringLiteral("Backup created: ") + published);
    // What stands is said as it stands: both files are published; only their durability is open.
    if (syncNotConfirmed || receiptSyncNotConfirmed) {
        const QString stands = syncNotConfirmed
            ? publishedOnly
            : fillPlaceholders(QString::fromUtf8(kReceiptSyncNotConfirmed), {published});
        WorkflowService::appendWorkflowLog(log, stands);
        return WorkflowResult::success(stands, {stands});
    }
    return WorkflowResult::success(QStringLiteral("Database backup created successfully."));
}

// The checked backup copied into restore staging under a pending name, verified and published.
WorkflowResult stageCopy(WorkflowBackupTask &task, const HeldFolder &folder, const ReadFile &source,
                         const QString &backupPath, const QString &digest, bool manifestFound, const QString &live,
                         const QString &migrations, const QString &log)
{
    const QString staging =
        preparedFolder(databaseFolder(live) + QStringLiteral("/restore-staging"));
    if (staging.isEmpty())
        return WorkflowResult::failure(kCopyFailed);
    settleKilledCopies(staging, kPendingCandidateNames);
    const QString candidate = staging + QStringLiteral("/Kestrilon_RestoreCandidate_")
        + backupStamp() + QStringLiteral(".db");
    // Copied under a pending name and published only once complete and verified, so that an
    // interrupted copy never carries the candidate's name.
    NewFile::Status status;
    NewFile copy = NewFile::create(candidate + QStringLiteral(".partial"), 0600, status);
    if (!copy.isOpen())
        return WorkflowResult::failure(kCopyFailed);
    // A cancelled staging takes its pending file away: nothing of it stays under any name.
    const auto cancel = [&copy] {
        copy.discard();
        return WorkflowResult::failure(QString::fromLatin1(WorkflowBackupTask::cancelledText()));
    };
    struct stat sourceState;
    const qint64 total = ::fstat(source.descriptor(), &sourceState) == 0 ? qint64(sourceState.st_size) : 0;
    {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (qint64 offset = 0;;) {
            if (task.isCancelled())
                return cancel();
            if (total > 0)
                task.setProgress(500 + int(qMin(offset, total) * 300 / total));
            const qint64 got = source.readAt(buffer.data(), buffer.size(), offset);
            if (got < 0)
                return WorkflowResult::failure(kCopyFailed);
            if (got == 0)
                break;
            if (copy.write(buffer.constData(), got) != NewFile::Status::Ok)
                return WorkflowResult::failure(kCopyFailed);
            offset += got;
        }
    }
    if (copy.sync() != NewFile::Status::Ok)
        return WorkflowResult::failure(kCopyFailed);
    const ReadFile staged = ReadFile::reopen(copy.descriptor());
    QString stagedDigest;
    const bool verified = staged.isOpen() && staged.digest(stagedDigest, &task) && stagedDigest == digest
        && inspectOpened(staged, migrations, &task);
    if (task.isCancelled())
        return cancel();
    if (!verified)
        return WorkflowResult::failure(QStringLiteral("Staged backup integrity verification failed."));
    // A writer that began on the backup while it was copied.
    const QString journal = journalRefusal(folder, folder.leaf());
    if (!journal.isEmpty())
        return WorkflowResult::failure(journal);
    task.setProgress(950);
    // The last moment a cancel is heard: from here the candidate is published.
    if (task.isCancelled())
        return cancel();
    const NewFile::Status published = copy.publishAs(fileName(candidate));
    if (published != NewFile::Status::Ok && published != NewFile::Status::PendingNameLeft)
        return WorkflowResult::failure(kCopyFailed);
    copy.close();

    task.setOutput(candidate);
    task.setProgress(1000);
    WorkflowService::appendWorkflowLog(log, QStringLiteral("Restore candidate staged from ") + backupPath
                         + QStringLiteral(" to ") + candidate);
    if (!manifestFound)
        WorkflowService::appendWorkflowLog(log, QStringLiteral("Restore candidate ") + candidate
                             + QStringLiteral(": no digest compared (no backup manifest beside it; staged on "
                                              "confirmation)"));
    return WorkflowResult::success(QStringLiteral(
        "Backup validated and copied into restore staging. Live DB was not overwritten."));
}

}

WorkflowResult WorkflowService::createBackup(QString &backupPath)
{
    backupPath.clear();
    WorkflowBackupTask task = createBackupTask();
    const WorkflowResult result = task.run();
    backupPath = task.output();
    return result;
}

WorkflowBackupTask WorkflowService::createBackupTask()
{
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return WorkflowBackupTask::answered(allowed);

    WorkflowAppSettings settings;
    const WorkflowResult loaded = loadAppSettings(settings);
    if (!loaded.ok)
        return WorkflowBackupTask::answered(loaded);

    QString folder;
    if (!settings.backup_path.isEmpty())
        folder = WorkflowFolders::usableAbsoluteFolder(settings.backup_path);
    else
        folder = databaseFolder(m_databasePath) + QStringLiteral("/backups");
    if (!folder.isEmpty())
        folder = preparedFolder(folder);
    if (folder.isEmpty())
        return WorkflowBackupTask::answered(WorkflowResult::failure(QStringLiteral("Backup directory is unavailable.")));
    {
        const HeldFolder held(folder + QStringLiteral("/."));
        const QString refusal = held.isOpen() ? folderRefusal(held.descriptor())
                                              : QStringLiteral("Backup directory is unavailable.");
        if (!refusal.isEmpty())
            return WorkflowBackupTask::answered(WorkflowResult::failure(refusal));
    }

    const QString published = folder + QStringLiteral("/Kestrilon_Backup_") + backupStamp()
        + QStringLiteral(".db");
    const QString live = m_databasePath;
    const QString migrations = migrationsFolderOf(m_databasePath);
    const QString log = logsFolder() + QStringLiteral("WorkflowBackup.log");
    return WorkflowBackupTask([=](WorkflowBackupTask &task) {
        // What a killed backup left pending in this folder goes first.
        settleKilledCopies(folder, kPendingBackupNames);
        return copyBackup(task, live, migrations, published, settings, log);
    });
}

WorkflowBackupTask WorkflowService::backupTaskCheckedOnRun(BackupJob job, const QString &backupPath)
{
    const QString path = m_databasePath;
    const WorkflowSession session = m_session;
    const QString fingerprint = m_credentialFingerprint;
    return WorkflowBackupTask::madeOnRun([=] {
        // Checked as every action checks the session: an account changed meanwhile is refused.
        WorkflowService checker(path);
        checker.m_session = session;
        checker.m_credentialFingerprint = fingerprint;
        switch (job) {
        case BackupJob::Validate:
            return checker.validateBackupTask(backupPath);
        case BackupJob::Stage:
            return checker.stageRestoreTask(backupPath);
        case BackupJob::Create:
            break;
        }
        return checker.createBackupTask();
    });
}

WorkflowResult WorkflowService::validateBackupFile(const QString &backupPath, QString &details)
{
    details.clear();
    WorkflowBackupTask task = validateBackupTask(backupPath);
    const WorkflowResult result = task.run();
    details = task.output();
    return result;
}

WorkflowBackupTask WorkflowService::validateBackupTask(const QString &backupPath)
{
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return WorkflowBackupTask::answered(allowed);
    // Decided by device and inode before anything opens the path: a link or a second name
    // of the live file is still the live file, and closing a descriptor of it would drop this
    // process's SQLite locks.
    if (WorkflowFolders::sameFile(backupPath, m_databasePath))
        return WorkflowBackupTask::answered(WorkflowResult::failure(kLiveRefused));
    const QString live = m_databasePath;
    const QString migrations = migrationsFolderOf(m_databasePath);
    const QString log = logsFolder() + QStringLiteral("WorkflowRestore.log");
    return WorkflowBackupTask([=](WorkflowBackupTask &task) {
        WorkflowFolders::Identity identity;
        if (!WorkflowFolders::identityOf(backupPath, identity))
            return WorkflowResult::failure(QStringLiteral("Selected backup file does not exist."));
        const HeldFolder folder(backupPath);
        const ReadFile file = ReadFile::openIn(folder.descriptor(), folder.leaf());
        if (!folder.isOpen() || !file.isOpen() || !file.isRegular())
            return WorkflowResult::failure(QStringLiteral("Selected backup file cannot be opened."));
        const Checked checked = checkHeldBackup(folder, file, backupPath, live, migrations, &task);
        // A validation cancelled half way has no verdict to log.
        if (task.isCancelled())
            return WorkflowResult::failure(QString::fromLatin1(WorkflowBackupTask::cancelledText()));
        task.setProgress(1000);
        task.setOutput(checked.details);
        appendWorkflowLog(log, QStringLiteral("Backup validation for ") + backupPath + QStringLiteral(": ")
                                   + checked.details);
        WorkflowResult result;
        result.ok = checked.verdict;
        result.message = checked.details;
        return result;
    });
}

WorkflowResult WorkflowService::stageRestore(const QString &backupPath, QString &candidatePath,
                                             const std::function<bool(const QString &)> &confirmWithoutDigest)
{
    candidatePath.clear();
    WorkflowBackupTask task = stageRestoreTask(backupPath);
    WorkflowResult result = task.run();
    if (task.hasQuestion()) {
        task.answer(confirmWithoutDigest && confirmWithoutDigest(task.question()));
        result = task.run();
    }
    candidatePath = task.output();
    return result;
}

WorkflowBackupTask WorkflowService::stageRestoreTask(const QString &backupPath)
{
    const WorkflowResult allowed = authorizeCurrentUser(kBackupAction, {QStringLiteral("admin")});
    if (!allowed.ok)
        return WorkflowBackupTask::answered(allowed);
    if (WorkflowFolders::sameFile(backupPath, m_databasePath))
        return WorkflowBackupTask::answered(WorkflowResult::failure(kLiveRefused));
    const QString live = m_databasePath;
    const QString migrations = migrationsFolderOf(m_databasePath);
    const QString log = logsFolder() + QStringLiteral("WorkflowRestore.log");
    return WorkflowBackupTask([=](WorkflowBackupTask &task) {
        // Validated as validateBackupFile() does, on the descriptor that the copy then reads: the
        // candidate is the object that was checked, not whatever the name leads to by then.
        WorkflowFolders::Identity identity;
        if (!WorkflowFolders::identityOf(backupPath, identity))
            return WorkflowResult::failure(QStringLiteral("Selected backup file does not exist."));
        const auto folder = std::make_shared<HeldFolder>(backupPath);
        const auto source = std::make_shared<ReadFile>(ReadFile::openIn(folder->descriptor(), folder->leaf()));
        if (!folder->isOpen() || !source->isOpen() || !source->isRegular())
            return WorkflowResult::failure(QStringLiteral("Selected backup file cannot be opened."));
        const Checked checked = checkHeldBackup(*folder, *source, backupPath, live, migrations, &task);
        if (task.isCancelled())
            return WorkflowResult::failure(QString::fromLatin1(WorkflowBackupTask::cancelledText()));
        task.setProgress(500);
        appendWorkflowLog(log, QStringLiteral("Backup validation for ") + backupPath + QStringLiteral(": ")
                                   + checked.details);
        if (!checked.verdict)
            return WorkflowResult::failure(checked.details);
        const WorkflowBackupTask::Step copy = [=](WorkflowBackupTask &again) {
            return stageCopy(again, *folder, *source, backupPath, checked.digest, checked.manifestFound, live,
                             migrations, log);
        };
        if (checked.manifestFound)
            return copy(task);
        // Without a manifest nothing vouches for these bytes: only an explicit yes stages them.
        task.ask(kNoDigestRisk, copy, WorkflowResult::failure(kNoDigestDeclined));
        return WorkflowResult::failure(kNoDigestDeclined);
    });
}
