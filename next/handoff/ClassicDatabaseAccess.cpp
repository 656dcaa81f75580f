/*
 * Works on a SQLite database through the C interface: opening it, running bound statements,
 * converting integers strictly and making a verified backup. execOrThrow prepares, binds and takes
 * the first step, and ClassicQuery::next() hands that step out before taking more, so an INSERT
 * has already run when execOrThrow returns. backupClassicDatabase reserves a file, fills it,
 * checks its integrity, compares content digests of copy and source, and syncs it before returning
 * its path. Errors are thrown with fixed texts, except that next() only records a failure, which a
 * reader must look up with failed() after its loop.
 */
#include "next/handoff/ClassicDatabaseAccess.h"

#include "app/SqliteConnection.h"
#include "app/SqliteWriteLock.h"

#include "evidence/KestrilonNextError.h"
#include "platform/DiskWrite.h"
#include "platform/NewFile.h"
#include "platform/SchemaListing.h"
#include "platform/Sha256Digest.h"
#include "platform/StoredId.h"

#include <QByteArray>
#include <QDir>
#include <QJsonValue>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

const char *const actionFailed = "Database action failed; preserve the backup and retry after diagnosis";

std::mutex hookMutex;
std::function<int(BackupStage)> backupHook;

// Copies the hook under the lock but calls it outside, so a hook that calls
// setBackupHookForTesting() does not deadlock. Without a hook the result is 0, which means no
// fault.
int runHook(BackupStage stage)
{
    std::function<int(BackupStage)> hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = backupHook;
    }
    return hook ? hook(stage) : 0;
}

QString freshUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Parameter indexes start at 1. Types without a case of their own, strings among them, are bound
// as UTF-8 text.
void bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (value.isNull()) {
        rc = sqlite3_bind_null(statement, index);
    } else {
        switch (int(value.type())) {
        case QVariant::Bool:
            rc = sqlite3_bind_int64(statement, index, value.toBool() ? 1 : 0);
            break;
        case QVariant::Int:
        case QVariant::UInt:
        case QVariant::LongLong:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QVariant::ULongLong:
            // SQLite integers are signed 64-bit values, so 9223372036854775808 would turn negative
            // in the cast; it is refused instead.
            if (value.toULongLong() > quint64(LLONG_MAX))
                fail("Database statement unavailable");
            rc = sqlite3_bind_int64(statement, index, qint64(value.toULongLong()));
            break;
        case QVariant::Double:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        case QVariant::ByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy, since bytes is gone at the end of
            // this case while the statement is stepped later.
            rc = sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        fail("Database statement unavailable");
}

// Reserves a new name in the folder, reached from "/" without following a link.
QString reserveBackup(const QString &sessionsFolder)
{
    const QString path = QDir(sessionsFolder).filePath(
        QStringLiteral("native-transfer-backup-") + freshUuid() + QStringLiteral(".db"));
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(path, folders, leaf))
        fail("Cannot reserve a new local backup");
    const HeldFile folder = NewFile::holdFolder(folders);
    if (!folder.isValid())
        fail("Cannot reserve a new local backup");
    // O_EXCL refuses a name that already exists, and mode 0600 keeps the file to its owner. The
    // file stays empty on purpose: VACUUM INTO accepts an existing target only when it is empty.
    const int fd = ::openat(folder.descriptor(), leaf.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("Cannot reserve a new local backup");
    // Nothing else has this new file open yet, so closing it drops no lock of ours.
    ::close(fd);
    return path;
}

// VACUUM INTO leaves its output unsynced: a crash while the transfer writes the live database could
// lose or tear a backup already reported verified.
void syncBackup(const QString &path)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(path, folders, leaf))
        fail(actionFailed);
    const HeldFile folder = NewFile::holdFolder(folders);
    if (!folder.isValid())
        fail(actionFailed);
    const int fd = ::openat(folder.descriptor(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail(actionFailed);
    // A non-zero hook result stands in for a failed sync, and fsync is then skipped.
    int fault = runHook(BackupStage::SyncFile);
    const bool fileSynced = fault == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!fileSynced)
        fail(actionFailed);
    // The folder is synced after the file, because the new directory entry needs its own sync;
    // otherwise a crash could lose the name although the content had reached the disk.
    fault = runHook(BackupStage::SyncFolder);
    if (fault != 0 || DiskWrite::syncFolder(folder.descriptor()) != 0)
        fail(actionFailed);
}

// Writes the low byte first on any machine, so digests do not depend on byte order: 258 becomes
// the bytes 2 and 1 followed by six zeros.
void appendUint64(QByteArray &block, quint64 value)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    block.append(bytes, 8);
}

}

ClassicDatabaseConnection::ClassicDatabaseConnection(const QString &databasePath, bool readOnly)
    : m_name(freshUuid()), m_path(databasePath), m_readOnly(readOnly)
{
    requireExistingLocalFile(databasePath);
    const QByteArray native = databasePath.toUtf8();
    // Without SQLITE_OPEN_CREATE, SQLite does not make a missing database. SQLITE_OPEN_NOMUTEX
    // leaves out the connection's own locking, so one connection must not be used by two threads
    // at the same time.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX
        | SQLITE_OPEN_NOFOLLOW;
    // Read-write through the layer that tells this program's write locks from another program's.
    if (sqlite3_open_v2(native.constData(), &m_db, flags, readOnly ? nullptr : SqliteWriteLock::vfsName()) != SQLITE_OK) {
        // SQLite can return a handle even when opening fails. It has to be closed here, because
        // the destructor does not run for an object whose constructor throws.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        fail("Cannot open the original database");
    }
    // Busy results may now arrive as extended codes, which is why isBusyCode() looks at the low
    // byte only.
    sqlite3_extended_result_codes(m_db, 1);
    if (!readOnly) {
        SqliteWriteLock::watch(m_db);
        m_watch.reset(new StoredId::Watch(m_db));
    }
    // The live database runs with the write-ahead log on every road, so that this road's long
    // reads (the backup's content digests) never hold off another copy's save. The program's own
    // connections set it at start; a file still in rollback mode is changed over here when no
    // other connection reads it, and otherwise stays as it was for this operation. The change
    // commits through a rollback journal, whose removal the folder sync makes durable (EXTRA).
    // The log is cut back to the size every other connection keeps it to once a checkpoint has
    // emptied it; set first, so that a change of mode turned away as busy does not skip it.
    if (!readOnly) {
        const QByteArray pragmas = "PRAGMA synchronous=EXTRA; PRAGMA journal_size_limit="
            + QByteArray::number(SqliteConnection::journalSizeLimit) + "; PRAGMA journal_mode=WAL";
        sqlite3_exec(m_db, pragmas.constData(), nullptr, nullptr, nullptr);
    }
}

ClassicDatabaseConnection::~ClassicDatabaseConnection()
{
    // The watch was made on m_db, so it is released while that handle is still open.
    m_watch.reset();
    if (m_db) {
        // An open transaction ends with the handle (rolled back), as the Part's callers expect.
        sqlite3_close_v2(m_db);
    }
}

qint64 ClassicDatabaseConnection::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

ClassicQuery::ClassicQuery(ClassicQuery &&other) noexcept
{
    *this = std::move(other);
}

// Takes over the statement together with its unread first step. The source is left without a
// statement and marked done, so its next() returns false and its destructor finalizes nothing.
ClassicQuery &ClassicQuery::operator=(ClassicQuery &&other) noexcept
{
    if (this != &other) {
        // Assigning an empty query therefore releases the statement; backupClassicDatabase uses
        // this to end its integrity check early.
        if (m_statement)
            sqlite3_finalize(m_statement);
        m_statement = other.m_statement;
        m_firstStep = other.m_firstStep;
        m_onRow = other.m_onRow;
        m_done = other.m_done;
        m_failed = other.m_failed;
        other.m_statement = nullptr;
        other.m_done = true;
    }
    return *this;
}

ClassicQuery::~ClassicQuery()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

// Moves to the next row. For a SELECT with two rows, the first call delivers the step execOrThrow
// took, the second takes a new one, and the third returns false. An error also returns false but
// sets m_failed.
bool ClassicQuery::next()
{
    m_onRow = false;
    if (!m_statement || m_done)
        return false;
    // Zero stands for no step waiting; SQLITE_ROW (100) and SQLITE_DONE (101) are both non-zero,
    // so either is handed out exactly once.
    int rc = m_firstStep;
    m_firstStep = 0;
    if (rc == 0)
        rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        m_onRow = true;
        return true;
    }
    // Stops further steps, since sqlite3_step on a finished statement would start it again from
    // the beginning.
    m_done = true;
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

int ClassicQuery::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

// Answers SQLITE_NULL when there is no current row or the column is out of range, so value() gives
// an invalid QVariant in those cases as well as for a stored NULL.
int ClassicQuery::storageType(int column) const
{
    if (!m_onRow || column < 0 || column >= columnCount())
        return SQLITE_NULL;
    return sqlite3_column_type(m_statement, column);
}

QVariant ClassicQuery::value(int column) const
{
    // The stored type picks the matching accessor, so SQLite has no conversion to make. Text and
    // blobs are copied out, because SQLite's pointers last only until the next step or finalize.
    switch (storageType(column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column)));
    }
    case SQLITE_BLOB: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
        return QVariant(QByteArray(blob, sqlite3_column_bytes(m_statement, column)));
    }
    default:
        return QVariant();
    }
}

// Runs one statement with its values bound by position. Text after the first statement is not run.
// A busy database is reported at once and not retried.
ClassicQuery execOrThrow(ClassicDatabaseConnection &connection, const QString &sql, const QVariantList &values)
{
    if (!connection.handle())
        fail("Database statement unavailable");
    const QByteArray text = sql.toUtf8();
    // Owns the statement from the moment it is prepared, so its destructor finalizes it when one
    // of the later checks throws.
    ClassicQuery query;
    if (sqlite3_prepare_v2(connection.handle(), text.constData(), text.size() + 1, &query.m_statement, nullptr)
            != SQLITE_OK
        || !query.m_statement)
        fail("Database statement unavailable");
    // SQLite treats unbound parameters as NULL without an error, so a missing value would go
    // unnoticed if the counts were not compared.
    if (sqlite3_bind_parameter_count(query.m_statement) != values.size())
        fail("Database statement unavailable");
    for (int i = 0; i < values.size(); ++i)
        bindValue(query.m_statement, i + 1, values.at(i));
    const int rc = sqlite3_step(query.m_statement);
    // Nothing here waits for a lock: a busy database is another program's write, over soon.
    if (isBusyCode(rc))
        fail(databaseBusyText);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(actionFailed);
    // Kept for the first next(); without it the first row of a SELECT would be skipped.
    query.m_firstStep = rc;
    return query;
}

qint64 insertWithFittingId(ClassicDatabaseConnection &connection, const char *table, const char *columns,
                           const QVariantList &values)
{
    QStringList parameters;
    // One placeholder for each value, so three values give "?, ?, ?". The values must stand in the
    // same order as the names in columns.
    for (int i = 0; i < values.size(); ++i)
        parameters << QStringLiteral("?");
    execOrThrow(connection,
                StoredId::insertStatement(QLatin1String(table), QLatin1String(columns),
                                          parameters.join(QStringLiteral(", ")), QStringLiteral("0")),
                values);
    // The statement ran and left the row out: only the id's range does that.
    if (sqlite3_changes(connection.handle()) != 1)
        fail(noFreeIdText);
    return connection.lastInsertId();
}

// Accepts a JSON number only if it is whole and fits in 32 bits: 7.0 gives 7, while 7.5, the
// string "7" and 2147483648 throw. With positive set, zero and negative numbers throw too.
qint32 requireExactJsonInteger(const QJsonValue &value, bool positive)
{
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < -2147483648.0
        || number > 2147483647.0 || (positive && number <= 0))
        fail("Invalid exact legacy integer in prepared evidence");
    return qint32(number);
}

// Returns the fallback where requireExactJsonInteger would throw. The limit is 2^53 - 1, up to
// which every whole number has a double of its own; 9007199254740992 therefore gives the fallback.
qint64 integralOr(const QJsonValue &value, qint64 otherwise)
{
    if (!value.isDouble())
        return otherwise;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9007199254740991.0)
        return otherwise;
    return qint64(number);
}

// The storage type name is tested before the value, because toLongLong() would also convert the
// text "7". The range is that of a 32-bit int.
qint32 requireExactSqliteInteger(const QVariant &value, const QString &storageType, bool positive)
{
    if (storageType != QLatin1String("integer") || value.isNull())
        fail("Invalid exact legacy session integer storage");
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < qlonglong(INT_MIN) || number > qlonglong(INT_MAX) || (positive && number <= 0))
        fail("Invalid exact legacy session integer storage");
    return qint32(number);
}

// Hashes name, SQL text and rows of each listed table, the rows in rowid order, so the same tables
// and content in the same order give the same digest. A value goes in as a type byte followed by
// its bytes, and a NULL as the type byte alone. Indexes, views and triggers are not part of it.
QString databaseContentDigest(ClassicDatabaseConnection &connection)
{
    Sha256Digest hash;
    // Every table but SQLite's own, those proven by their exact form: a table named "sqlite..."
    // that SQLite did not make is content like any other.
    QVector<SchemaObject> objects;
    if (!SchemaListing::madeObjects(connection.handle(), objects))
        fail(actionFailed);
    QList<QPair<QString, QString>> list;
    for (const SchemaObject &object : qAsConst(objects)) {
        if (object.type == QLatin1String("table"))
            list.append({object.name, object.sql});
    }
    QByteArray block;
    for (const auto &table : list) {
        // The name is placed between double quotes in the SELECT below, where a quote inside it
        // would end the name early.
        if (table.first.contains(QLatin1Char('"')))
            fail("Unsupported table name");
        hash.addData(table.first.toUtf8());
        hash.addData(table.second.toUtf8());
        ClassicQuery rows = execOrThrow(connection,
                                        QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table.first));
        sqlite3_stmt *statement = rows.statement();
        const int columns = rows.columnCount();
        qint64 count = 0;
        while (rows.next()) {
            // Counted separately for each table: row 2000000 is still hashed, and the next one
            // throws.
            if (++count > 2000000)
                fail("Backup verification row bound exceeded");
            block.clear();
            for (int c = 0; c < columns; ++c) {
                const int type = sqlite3_column_type(statement, c);
                // The type byte keeps values of different types apart even when the bytes after it
                // are equal, such as an empty text and an empty blob.
                block.append(char(type));
                switch (type) {
                case SQLITE_INTEGER:
                    appendUint64(block, quint64(sqlite3_column_int64(statement, c)));
                    break;
                case SQLITE_FLOAT: {
                    const double number = sqlite3_column_double(statement, c);
                    quint64 bits;
                    std::memcpy(&bits, &number, sizeof bits);
                    appendUint64(block, bits);
                    break;
                }
                case SQLITE_TEXT: {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, c));
                    const int size = sqlite3_column_bytes(statement, c);
                    // The length goes first so that neighbouring columns cannot run together:
                    // "ab", "c" and "a", "bc" give different bytes.
                    appendUint64(block, quint64(size));
                    block.append(text, size);
                    break;
                }
                case SQLITE_BLOB: {
                    const auto *blob = static_cast<const char *>(sqlite3_column_blob(statement, c));
                    const int size = sqlite3_column_bytes(statement, c);
                    appendUint64(block, quint64(size));
                    // SQLite may return a null pointer for an empty blob, so in that case just the
                    // length is added.
                    if (size > 0)
                        block.append(blob, size);
                    break;
                }
                default:
                    break;
                }
            }
            hash.addData(block);
        }
        // next() returns false on an error just as at the end. Without this test, a table cut
        // short would be hashed as if it were complete.
        if (rows.failed())
            fail(actionFailed);
    }
    return hash.hexDigest();
}

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff is 5, which is SQLITE_BUSY.
bool isBusyCode(int code)
{
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Takes the write lock and gives it back at once, so the answer holds for that moment only and a
// later write can still find the database busy. The connection must not be inside a transaction,
// since a nested BEGIN fails.
void requireWriteLockFree(ClassicDatabaseConnection &connection)
{
    if (!connection.handle())
        fail("Database statement unavailable");
    const int rc = sqlite3_exec(connection.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_exec(connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    fail(isBusyCode(rc) ? databaseBusyText : actionFailed);
}

QString backupClassicDatabase(ClassicDatabaseConnection &live, const QString &sessionsFolder)
{
    struct stat st;
    if (sessionsFolder.isEmpty() || ::stat(sessionsFolder.toUtf8().constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail("Choose an existing protected session directory");
    const QString path = reserveBackup(sessionsFolder);
    // VACUUM cannot run inside a transaction, so the caller must not have one open on live.
    execOrThrow(live, QStringLiteral("VACUUM main INTO ?"), {path});

    {
        // This block ends before syncBackup() opens the same file: closing a descriptor drops the
        // process's POSIX locks on that file, so SQLite must be finished with it by then.
        ClassicDatabaseConnection backup(path, true);
        ClassicQuery check = execOrThrow(backup, QStringLiteral("PRAGMA integrity_check"));
        if (!check.next())
            fail("Backup integrity result unavailable");
        // integrity_check answers with the single text "ok" when it finds nothing, and otherwise
        // with a list of problems, so the first row decides.
        if (check.storageType(0) != SQLITE_TEXT || check.value(0).toString() != QLatin1String("ok"))
            fail("Backup failed integrity verification");
        check = ClassicQuery();

        // The result is not used at this stage; the hook can, for example, change the source here
        // so that the comparison below finds a difference.
        runHook(BackupStage::AfterVacuum);
        // The transaction gives the digest one view of the source across all tables, so another
        // connection's write cannot mix two states. A change committed after the VACUUM but before
        // this view makes the digests differ; the backup then throws, and its file stays in the
        // folder.
        execOrThrow(live, QStringLiteral("BEGIN"));
        try {
            const QString copied = databaseContentDigest(backup);
            const QString source = databaseContentDigest(live);
            if (copied != source)
                fail("Source changed during backup; no questions transferred");
            execOrThrow(live, QStringLiteral("COMMIT"));
        } catch (...) {
            // Some errors make SQLite roll back by itself. Autocommit is then on again, and
            // another ROLLBACK would only fail.
            if (!sqlite3_get_autocommit(live.handle()))
                sqlite3_exec(live.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    syncBackup(path);
    return path;
}

// An empty function removes the hook. The mutex allows setting it while another thread is in
// runHook().
void setBackupHookForTesting(std::function<int(BackupStage)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    backupHook = std::move(hook);
}

// Returns the absolute path the kernel reports for the opened file, or throws. Links in the
// folders above are resolved: if /a links to /b, "/a/x.db" comes back as "/b/x.db". A link as the
// last part is refused.
QString requireExistingLocalFile(const QString &path)
{
    const Error refused(QStringLiteral("An existing local database/file is required"));
    const QByteArray native = path.toUtf8();
    // A QString can hold a zero character, where open() would stop reading; a shorter path than
    // the given one would then be tested.
    if (native.isEmpty() || native.contains('\0'))
        throw refused;
    // O_PATH gets a descriptor without opening the content, so no read permission is needed and a
    // pipe or device is not set off. Together with O_NOFOLLOW it opens a final link itself, which
    // the regular-file test below then turns away.
    const int fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw refused;
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char resolved[PATH_MAX + 1];
    ssize_t length = -1;
    if (regular) {
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        length = ::readlink(link.constData(), resolved, PATH_MAX);
    }
    ::close(fd);
    // readlink() cuts a long path without an error, so a result that fills the whole PATH_MAX may
    // be incomplete and counts as a failure.
    if (!regular || length <= 0 || length >= PATH_MAX || resolved[0] != '/')
        throw refused;
    return QString::fromUtf8(resolved, int(length));
}

}
