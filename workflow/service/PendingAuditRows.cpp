#include "workflow/service/PendingAuditRows.h"

#include "app/SqliteConnection.h"
#include "evidence/InterfaceText.h"
#include "platform/NewFile.h"
#include "platform/PendingRecordSweep.h"
#include "workflow/repositories/RepositoryStatement.h"
#include "workflow/repositories/RepositoryTransaction.h"
#include "workflow/repositories/WorkflowUserRepository.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <limits>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QRegularExpression &rowPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\Arow-[0-9]{19}-[0-9]+\\.json\\z"));
    return pattern;
}

const QRegularExpression &claimPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A(row-[0-9]{19}-[0-9]+\\.json)\\.at-([0-9]{1,10})\\z"));
    return pattern;
}

// Names sort in the order rows were kept: microseconds, never twice the same in one process.
QString nextRowName()
{
    static std::atomic<qint64> last{0};
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    qint64 seen = last.load();
    qint64 key = 0;
    do {
        key = std::max(now, seen + 1);
    } while (!last.compare_exchange_weak(seen, key));
    return QStringLiteral("row-%1-%2.json").arg(key, 19, 10, QLatin1Char('0')).arg(qint64(::getpid()));
}

const QString kStampsLastLogin = QStringLiteral("stamps_last_login");

QByteArray rowBytes(const AuditLogRecord &row, bool stampsLastLogin)
{
    QJsonObject object;
    if (stampsLastLogin)
        object.insert(kStampsLastLogin, true);
    object.insert(QStringLiteral("entity_name"), row.entity_name);
    object.insert(QStringLiteral("entity_id"), row.entity_id);
    object.insert(QStringLiteral("action_type"), row.action_type);
    object.insert(QStringLiteral("old_value"), row.old_value);
    object.insert(QStringLiteral("new_value"), row.new_value);
    object.insert(QStringLiteral("performed_by"), row.performed_by);
    object.insert(QStringLiteral("performed_at"), row.performed_at);
    object.insert(QStringLiteral("note"), row.note);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Read through the held folder. 'notOwn': the file is not the examiner's own (see the class).
bool readRow(int folder, const QString &name, AuditLogRecord &row, bool &notOwn, bool &stampsLastLogin)
{
    notOwn = false;
    const int handle =
        ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat status;
    QByteArray bytes;
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode) || !PendingRecordSweep::ownPrivateFile(handle)) {
        notOwn = true;
        ::close(handle);
        return false;
    }
    const bool read = PendingRecordSweep::readAll(handle, status.st_size, 64 * 1024, bytes);
    ::close(handle);
    if (!read)
        return false;
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // Text that is not Unicode (a lone surrogate escape) would be stored as other characters, and
    // a claim would then never find the row it made.
    for (const char *key : {"entity_name", "action_type", "old_value", "new_value", "performed_by", "performed_at", "note"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString() || !value.toString().isValidUtf16())
            return false;
    }
    const QJsonValue stamps = object.value(kStampsLastLogin);
    if (!stamps.isUndefined() && !stamps.isBool())
        return false;
    const double id = object.value(QStringLiteral("entity_id")).toDouble(-1);
    // In range before the cast: casting a double beyond 64 bits is undefined. A stored row's id is
    // any 32-bit one from 1, the top included (an earlier program's inserts reached it).
    if (!(id >= 1 && id <= double(std::numeric_limits<qint32>::max())) || double(qint64(id)) != id)
        return false;
    row = AuditLogRecord();
    row.entity_name = object.value(QStringLiteral("entity_name")).toString();
    row.entity_id = int(id);
    row.action_type = object.value(QStringLiteral("action_type")).toString();
    row.old_value = object.value(QStringLiteral("old_value")).toString();
    row.new_value = object.value(QStringLiteral("new_value")).toString();
    row.performed_by = object.value(QStringLiteral("performed_by")).toString();
    row.performed_at = object.value(QStringLiteral("performed_at")).toString();
    row.note = object.value(QStringLiteral("note")).toString();
    stampsLastLogin = stamps.toBool(false);
    return true;
}

// The row stored under `auditId` holds exactly these values.
bool storedAs(SqliteConnection &connection, int auditId, const AuditLogRecord &row, bool &same, QString &error)
{
    same = false;
    RepositoryStatement s(connection, QStringLiteral(
        "SELECT entity_name, entity_id, action_type, old_value, new_value, performed_by, performed_at, note "
        "FROM audit_log WHERE audit_id=?1;"));
    s.integer(auditId);
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare audit check"), QStringLiteral("Failed to check audit entry"), 1,
                 rows, error))
        return false;
    if (rows.isEmpty())
        return true;
    const SqliteRow &r = rows.first();
    same = r.value(0) == row.entity_name && r.value(1) == QString::number(row.entity_id)
        && r.value(2) == row.action_type && r.value(3) == row.old_value && r.value(4) == row.new_value
        && r.value(5) == row.performed_by && r.value(6) == row.performed_at && r.value(7) == row.note;
    return true;
}

bool nextAuditId(SqliteConnection &connection, qint64 &next, QString &error)
{
    RepositoryStatement s(connection, QStringLiteral(
        "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name='audit_log'),0), "
        "COALESCE((SELECT MAX(audit_id) FROM audit_log),0)) + 1;"));
    SqliteRowSet rows;
    if (!s.fetch(QStringLiteral("Failed to prepare audit check"), QStringLiteral("Failed to check audit entry"), 1,
                 rows, error))
        return false;
    next = rows.isEmpty() ? 1 : RepositoryValue::toInt64(rows.first().value(0));
    return true;
}

bool makeClaim(const QString &path, QString &error)
{
    NewFile::Status status = NewFile::Status::Ok;
    NewFile claim = NewFile::create(path, 0600, status);
    // A claim of the same id left by a pass that was cut names the same thing.
    if (status == NewFile::Status::Exists)
        return NewFile::syncFolderOf(path) || (error = QStringLiteral("Failed to keep audit entry"), false);
    if (status != NewFile::Status::Ok || claim.sync() != NewFile::Status::Ok || !NewFile::syncFolderOf(path)) {
        error = QStringLiteral("Failed to keep audit entry");
        return false;
    }
    claim.close();
    return true;
}

class HeldDescriptor
{
public:
    explicit HeldDescriptor(int fd) : m_fd(fd) {}
    ~HeldDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldDescriptor(const HeldDescriptor &) = delete;
    HeldDescriptor &operator=(const HeldDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void removeNames(const QString &folder, const QStringList &names)
{
    if (names.isEmpty())
        return;
    for (const QString &name : names)
        ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    NewFile::syncFolderOf(folder + QLatin1Char('/') + names.first());
}

}

QString PendingAuditRows::folderFor(const QString &databasePath)
{
    if (!databasePath.startsWith(QLatin1Char('/')))
        return QString();
    return databasePath + QStringLiteral(".audit-pending");
}

PendingAuditRows::PendingAuditRows(const QString &databasePath, const QString &folder)
    : m_databasePath(databasePath), m_folder(folder)
{
    while (m_folder.endsWith(QLatin1Char('/')) && m_folder.size() > 1)
        m_folder.chop(1);
}

PendingAuditRows::~PendingAuditRows()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        if (m_writerHandle)
            sqlite3_interrupt(m_writerHandle);
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

QStringList PendingAuditRows::rowNames() const
{
    QStringList names;
    if (m_folder.isEmpty())
        return names;
    const QStringList all = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : all) {
        if (rowPattern().match(name).hasMatch())
            names.append(name);
    }
    return names;
}

int PendingAuditRows::waiting() const
{
    return rowNames().size();
}

QString PendingAuditRows::lastFailure() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastFailure;
}

QStringList PendingAuditRows::setAside() const
{
    QStringList found;
    if (m_folder.isEmpty())
        return found;
    const QFileInfo folder(m_folder);
    const QStringList folders = folder.dir().entryList({folder.fileName() + QStringLiteral(".untrusted*")},
                                                       QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : folders)
        found << folder.dir().filePath(name);
    const QDir quarantine(m_folder + QStringLiteral("/quarantine"));
    const QStringList rows = quarantine.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : rows)
        found << quarantine.filePath(name);
    return found;
}

int PendingAuditRows::openOwnFolder(bool create)
{
    if (m_folder.isEmpty())
        return -1;
    const QByteArray path = QFile::encodeName(m_folder);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && PendingRecordSweep::ownPrivateFolder(fd))
            return fd;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 && error == ENOENT) {
            if (!create)
                return -1;
            int folderError = 0;
            const NewFile::Status made = NewFile::createFolder(m_folder, 0700, &folderError);
            if (made != NewFile::Status::Ok && made != NewFile::Status::Exists)
                return -1;
            continue;
        }
        if (fd < 0 && error != ELOOP && error != ENOTDIR)
            return -1;
        // Another account's folder, one others can reach into, or not a folder at all: what it
        // holds is never taken for the examiner's rows. It goes aside under a visible name.
        QString aside;
        bool moved = false;
        for (int n = 1; n <= 100 && !moved; ++n) {
            aside = m_folder + QStringLiteral(".untrusted") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
            moved = ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, QFile::encodeName(aside).constData(),
                                RENAME_NOREPLACE)
                == 0;
            if (!moved && errno != EEXIST)
                break;
        }
        if (!moved)
            return -1;
        NewFile::syncFolderOf(m_folder);
        if (!create)
            return -1;
    }
    return -1;
}

bool PendingAuditRows::keep(const AuditLogRecord &row, QString &error, bool stampsLastLogin)
{
    if (m_folder.isEmpty()) {
        error = QStringLiteral("Failed to keep audit entry");
        return false;
    }
    // Kept only in a folder of the examiner's own: one that is not goes aside first.
    const HeldDescriptor folder(openOwnFolder(true));
    if (folder.get() < 0) {
        error = QStringLiteral("Failed to keep audit entry");
        return false;
    }
    const QByteArray bytes = rowBytes(row, stampsLastLogin);
    // Written whole under a pending name and linked under its own, so that a row's own name only
    // ever holds a whole row.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = nextRowName();
        const QString pending = m_folder + QStringLiteral("/.") + name + QStringLiteral(".pending-")
            + QUuid::createUuid().toString(QUuid::Id128);
        NewFile::Status status = NewFile::Status::Ok;
        NewFile file = NewFile::create(pending, 0600, status);
        if (status != NewFile::Status::Ok || file.write(bytes) != NewFile::Status::Ok
            || file.sync() != NewFile::Status::Ok) {
            if (file.isOpen())
                file.discard();
            error = QStringLiteral("Failed to keep audit entry");
            return false;
        }
        status = file.publishAs(name);
        if (status == NewFile::Status::TargetExists) {
            file.discard();
            continue;
        }
        if (status != NewFile::Status::Ok && status != NewFile::Status::PendingNameLeft) {
            file.discard();
            error = QStringLiteral("Failed to keep audit entry");
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_added = true;
        }
        m_wake.notify_all();
        return true;
    }
    error = QStringLiteral("Failed to keep audit entry");
    return false;
}

bool PendingAuditRows::settle(QString *error)
{
    SqliteConnection connection(m_databasePath);
    QString failure;
    const bool done = settleWith(connection, failure);
    if (error)
        *error = failure;
    return done;
}

bool PendingAuditRows::settleWith(SqliteConnection &connection, QString &error)
{
    // Slice after slice, each its own transaction, until one ends for another reason or the
    // owner stops the writer: what is left stays kept for the next pass or the next start.
    for (;;) {
        bool more = false;
        const bool done = settleSlice(connection, error, more);
        if (!more || stopping())
            return done;
    }
}

bool PendingAuditRows::stopping() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stop;
}

bool PendingAuditRows::settleSlice(SqliteConnection &connection, QString &error, bool &more)
{
    // Each row's claim is synced while the write lock is held: a long list is stored in slices of
    // about this long, so that the window's own writes never wait long for the lock.
    // A slice stores a few rows at least, whatever the time, so that each pass makes headway.
    constexpr auto sliceBudget = std::chrono::milliseconds(10);
    constexpr int sliceLeastRows = 4;
    more = false;
    std::lock_guard<std::mutex> pass(m_passLock);
    error.clear();
    const HeldDescriptor folder(openOwnFolder(false));
    if (folder.get() < 0)
        return true;
    // A row whose keeping was cut before it was linked under its own name was never said to be
    // kept: it goes to the folder's quarantine (a live writer's locked file stays); a second name
    // of a linked row goes.
    static const QRegularExpression pendingRow(QStringLiteral("\\A\\.(row-[0-9]{19}-[0-9]+\\.json)\\.pending-[0-9a-f]{32}\\z"));
    PendingRecordSweep::run(m_folder, pendingRow, {}, m_folder + QStringLiteral("/quarantine"), false);
    if (rowNames().isEmpty())
        return true;

    RepositoryTransaction transaction(connection, QStringLiteral("audit_pending"));
    if (!transaction.begin()) {
        error = RepositoryStatement::engineFailureText(connection, QStringLiteral("Failed to insert audit entry"));
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    // Listed again under the write lock: another copy may have stored some meanwhile.
    const QStringList rows = rowNames();
    QStringList claims;
    const QStringList all = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : all) {
        if (claimPattern().match(name).hasMatch())
            claims.append(name);
    }
    QStringList settled;
    QStringList madeNow;
    QString failedClaim;
    bool stopped = false;
    for (const QString &name : rows) {
        if (settled.size() >= sliceLeastRows && std::chrono::steady_clock::now() - began >= sliceBudget) {
            more = true;
            break;
        }
        AuditLogRecord row;
        bool notOwn = false;
        bool stampsLastLogin = false;
        if (!readRow(folder.get(), name, row, notOwn, stampsLastLogin)) {
            if (notOwn) {
                // Never stored: aside into the folder's quarantine, said.
                if (!PendingRecordSweep::setAside(m_folder, name, m_folder + QStringLiteral("/quarantine")).isEmpty())
                    continue;
            }
            // Gone since the listing (another copy stored it), or not a row we can read: the
            // rows after it wait rather than pass it.
            if (!QFileInfo::exists(m_folder + QLatin1Char('/') + name))
                continue;
            error = interfaceTextArgs("Failed to read a kept audit entry: %1", {name});
            stopped = true;
            break;
        }
        bool stored = false;
        for (const QString &claim : qAsConst(claims)) {
            const QRegularExpressionMatch match = claimPattern().match(claim);
            if (match.captured(1) != name)
                continue;
            // A stored row's id, the 32-bit top included (an earlier program's inserts reached it).
            const qint64 id = match.captured(2).toLongLong();
            if (id < 1 || id > std::numeric_limits<qint32>::max())
                continue;
            bool same = false;
            if (!storedAs(connection, int(id), row, same, error)) {
                stopped = true;
                break;
            }
            if (same) {
                stored = true;
                break;
            }
        }
        if (stopped)
            break;
        if (stored) {
            settled << name;
            continue;
        }
        qint64 next = 0;
        if (!nextAuditId(connection, next, error)) {
            stopped = true;
            break;
        }
        if (!RepositoryId::fits(next)) {
            error = trInterfaceText(QStringLiteral("Failed to insert audit entry")) + QStringLiteral(": ")
                + trInterfaceText(RepositoryId::doesNotFitText());
            stopped = true;
            break;
        }
        const QString claim = name + QStringLiteral(".at-") + QString::number(next);
        if (!makeClaim(m_folder + QLatin1Char('/') + claim, error)) {
            stopped = true;
            break;
        }
        madeNow << claim;
        if (m_stepHook)
            m_stepHook(Step::Claimed, name);
        // The row and the sign-in's stamp go in together or not at all.
        RepositoryTransaction step(connection, QStringLiteral("audit_pending_row"));
        if (!step.begin()) {
            error = RepositoryStatement::engineFailureText(connection, QStringLiteral("Failed to insert audit entry"));
            failedClaim = claim;
            stopped = true;
            break;
        }
        RepositoryStatement insert(connection, QStringLiteral(
            "INSERT INTO audit_log (audit_id, entity_name, entity_id, action_type, old_value, new_value, "
            "performed_by, performed_at, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);"));
        insert.integer(int(next)).text(row.entity_name).integer(row.entity_id).text(row.action_type)
            .text(row.old_value).text(row.new_value).text(row.performed_by).text(row.performed_at).text(row.note);
        if (!insert.execute(QStringLiteral("Failed to prepare audit insert"), QStringLiteral("Failed to insert audit entry"),
                            error)) {
            failedClaim = claim;
            stopped = true;
            break;
        }
        if (insert.changes() != 1) {
            error = QStringLiteral("Failed to insert audit entry");
            failedClaim = claim;
            stopped = true;
            break;
        }
        // The sign-in's time, not the time of this late write.
        if (stampsLastLogin) {
            WorkflowUserRepository users(connection);
            if (!users.stampLastLogin(row.entity_id, row.performed_at, error)) {
                failedClaim = claim;
                stopped = true;
                break;
            }
        }
        if (!step.commit()) {
            error = RepositoryStatement::engineFailureText(connection, QStringLiteral("Failed to insert audit entry"));
            failedClaim = claim;
            stopped = true;
            break;
        }
        if (m_stepHook)
            m_stepHook(Step::Inserted, name);
        settled << name;
    }
    if (stopped && settled.isEmpty()) {
        // Nothing of this pass is stored: once rolled back, its claims name nothing and go.
        RepositoryStatement rollback(connection, QStringLiteral("ROLLBACK;"));
        QString ignored;
        if (rollback.execute(QStringLiteral("Failed to roll back"), QStringLiteral("Failed to roll back"), ignored))
            removeNames(m_folder, madeNow);
        return false;
    }
    // Stopped after some rows: those are committed; the failed insert undid only itself, so the
    // claim made for it names nothing once the commit is through.
    if (!transaction.commit()) {
        // Whether the commit took is told by the claims at the next pass, after the retry pause:
        // a slice whose time was up is no reason to try again at once.
        more = false;
        if (error.isEmpty())
            error = RepositoryStatement::engineFailureText(connection, QStringLiteral("Failed to insert audit entry"));
        return false;
    }
    if (m_stepHook)
        m_stepHook(Step::Committed, settled.isEmpty() ? QString() : settled.last());
    // Stored: the rows and every claim of theirs go.
    QStringList gone = settled;
    for (const QString &claim : qAsConst(claims) + madeNow) {
        const QRegularExpressionMatch match = claimPattern().match(claim);
        if (settled.contains(match.captured(1)) || !QFileInfo::exists(m_folder + QLatin1Char('/') + match.captured(1)))
            gone << claim;
    }
    if (!failedClaim.isEmpty())
        gone << failedClaim;
    gone.removeDuplicates();
    removeNames(m_folder, gone);
    more = more && !stopped;
    return !stopped && rowNames().isEmpty();
}

void PendingAuditRows::startWriter(int retryMs)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_writer.joinable() || m_stop)
        return;
    m_writer = std::thread([this, retryMs] { runWriter(retryMs); });
}

void PendingAuditRows::runWriter(int retryMs)
{
    try {
        SqliteConnection connection(m_databasePath);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop)
                return;
            m_writerHandle = connection.handle();
        }
        for (;;) {
            {
                // A pass lists the folder afresh: rows kept before it began are its own, and
                // only rows kept after that call for a pass before the retry pause is over.
                std::lock_guard<std::mutex> lock(m_lock);
                m_added = false;
            }
            QString failure;
            const bool done = settleWith(connection, failure);
            std::unique_lock<std::mutex> lock(m_lock);
            m_lastFailure = done ? QString() : failure;
            if (m_stop)
                break;
            if (done)
                m_wake.wait(lock, [this] { return m_stop || m_added; });
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return m_stop || m_added; });
            m_added = false;
            if (m_stop)
                break;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_writerHandle = nullptr;
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_writerHandle = nullptr;
    }
}
