#include "next/store/Store.h"
#include "next/store/OwnerStatement.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/NativeOwnerRead.h"
#include "next/store/StoreSchema.h"
#include "next/store/StoreTransaction.h"
#include "platform/HeldDatabase.h"
#include "platform/DataLocations.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QUuid>

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace KestrilonNext {

namespace {

Error failure(const char *message)
{
    return Error(QString::fromLatin1(message));
}

bool pathExists(const QString &path)
{
    // lstat: a link counts as present even when it leads nowhere.
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString nowUtcStore()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

}

// A prepared statement borrowed from the Store's cache (or made for this use when the
// cached one is busy), reset and unbound when the use ends.
class Store::Statement
{
public:
    Statement(Store &store, const QString &sql)
    {
        if (!store.m_db)
            return;
        sqlite3_stmt *cached = store.m_statements.value(sql, nullptr);
        if (cached && !sqlite3_stmt_busy(cached)) {
            m_statement = cached;
            return;
        }
        const QByteArray utf8 = sql.toUtf8();
        sqlite3_stmt *fresh = nullptr;
        const unsigned flags = cached ? 0u : unsigned(SQLITE_PREPARE_PERSISTENT);
        if (sqlite3_prepare_v3(store.m_db, utf8.constData(), utf8.size() + 1, flags, &fresh, nullptr) != SQLITE_OK
            || !fresh) {
            sqlite3_finalize(fresh);
            return;
        }
        m_statement = fresh;
        if (cached)
            m_owned = true;
        else
            store.m_statements.insert(sql, fresh);
    }
    ~Statement()
    {
        if (!m_statement)
            return;
        if (m_owned) {
            sqlite3_finalize(m_statement);
        } else {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool valid() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }

    bool bind(const QVariantList &values)
    {
        if (sqlite3_bind_parameter_count(m_statement) != values.size())
            return false;
        for (int i = 0; i < values.size(); ++i) {
            const QVariant &value = values.at(i);
            const int index = i + 1;
            int rc = SQLITE_OK;
            switch (int(value.type())) {
            case QVariant::Invalid:
                rc = sqlite3_bind_null(m_statement, index);
                break;
            case QVariant::Bool:
            case QVariant::Int:
            case QVariant::UInt:
            case QVariant::LongLong:
                rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
                break;
            case QVariant::ULongLong:
                if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
                    return false;
                rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
                break;
            case QVariant::Double:
                rc = sqlite3_bind_double(m_statement, index, value.toDouble());
                break;
            case QVariant::ByteArray: {
                const QByteArray bytes = value.toByteArray();
                rc = sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                         SQLITE_TRANSIENT);
                break;
            }
            default: {
                if (!value.canConvert<QString>())
                    return false;
                const QByteArray text = value.toString().toUtf8();
                rc = sqlite3_bind_text64(m_statement, index, text.constData(), sqlite3_uint64(text.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            }
            if (rc != SQLITE_OK)
                return false;
        }
        return true;
    }

    QVariant column(int index) const { return sqliteColumnValue(m_statement, index); }

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_owned = false;
};

QStringList storeRecordKinds()
{
    static const QStringList kinds = {
        QStringLiteral("persons"),         QStringLiteral("cases"),
        QStringLiteral("sources"),         QStringLiteral("assertions"),
        QStringLiteral("exams"),           QStringLiteral("questions"),
        QStringLiteral("question_reviews"), QStringLiteral("snapshots"),
        QStringLiteral("events"),          QStringLiteral("analyses"),
        QStringLiteral("reviews"),         QStringLiteral("case_plans"),
        QStringLiteral("participant_contexts"), QStringLiteral("plan_runs"),
        QStringLiteral("office_examiners"), QStringLiteral("office_assignments"),
        QStringLiteral("office_opinions"), QStringLiteral("office_peer_reviews"),
    };
    return kinds;
}

Store::Store(StoreAccessGuard accessGuard, StoreOfficePolicy officePolicy)
    : m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_reviewBusy(std::make_shared<std::atomic<bool>>(false))
    , m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_ownerThread(std::this_thread::get_id())
    , m_accessGuard(std::move(accessGuard))
    , m_officePolicy(std::move(officePolicy))
{
}

Store::~Store()
{
    m_alive->store(false, std::memory_order_release);
    closeConnection();
    m_lock.reset();
}

void Store::closeConnection()
{
    // What a scope read belongs to this connection only.
    endReadMemoSnapshot();
    for (sqlite3_stmt *statement : qAsConst(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    m_opener.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_pin.reset();
}

QString Store::connectionDatabaseName() const
{
    if (!m_db)
        return QString();
    const char *name = sqlite3_db_filename(m_db, "main");
    return name ? QFile::decodeName(name) : QString();
}

void Store::checkAccess() const
{
    if (m_accessGuard)
        m_accessGuard();
}

void Store::open(const QString &path, bool createNew)
{
    checkAccess();
    if (m_db)
        throw failure("Database already open");
    if (path.isEmpty())
        throw failure("Explicit development database path required");

    // A missing file gets the real path of the folder it will be created in, so that the
    // lock name is the same before and after creation, whatever link led to the folder.
    const QFileInfo info(path);
    const QString resolved = info.exists() ? info.canonicalFilePath() : DataLocations::resolvedPath(path);
    if (resolved.isEmpty())
        throw failure("Cannot resolve database path");

    m_lock.reset();
    auto lock = std::make_unique<QLockFile>(resolved + QStringLiteral(".next-lock"));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // Only a lock another holder keeps means "owned"; a lock that cannot be made says so.
        if (lock->error() == QLockFile::LockFailedError)
            throw failure("Database is already owned by another workspace; close it before reopening");
        throw failure("Cannot create the database's lock file; check that its folder exists and may be written");
    }
    // Made new by tryLock; it names this machine and process, so it is the user's alone as well.
    QFile::setPermissions(resolved + QStringLiteral(".next-lock"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_lock = std::move(lock);
    m_resolvedPath = resolved;

    // A refused file must stay untouched: no connection and no lock survive a failure.
    try {
        openLocked(path, resolved, createNew);
    } catch (...) {
        closeConnection();
        m_lock.reset();
        m_resolvedPath.clear();
        throw;
    }
}

void Store::openLocked(const QString &path, const QString &resolved, bool createNew)
{
    if (createNew && pathExists(path))
        throw failure("NEW database required; existing files are never opened or overwritten by this action");

    const QByteArray nativePath = QFile::encodeName(resolved);
    const bool existed = pathExists(resolved);
    // A file that appeared since the check above is never opened when a new one is required.
    if (createNew && existed)
        throw failure("NEW database required; existing files are never opened or overwritten by this action");
    if (!existed) {
        const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (createNew && errno == EEXIST)
                throw failure("NEW database required; existing files are never opened or overwritten by this action");
            throw failure("Cannot create new database file");
        }
        ::close(fd);
    }

    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(nativePath.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        throw failure("Cannot open development database");
    }
    // A file this run did not make: its schema runs no function with side effects and cannot be
    // written by hand, from before the first statement on.
    if (existed && !HeldDatabase::distrust(db)) {
        sqlite3_close_v2(db);
        throw failure("Cannot open development database");
    }
    // The first read of the file: one that is no SQLite database at all is named as such, not
    // as a failed statement further on.
    if (existed && sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_NOTADB) {
        sqlite3_close_v2(db);
        throw failure("Not a KestrilonNext database. Legacy databases are never migrated here.");
    }
    m_db = db;
    // The connection belongs to the thread that opened it; owner reads check this.
    m_ownerThread = std::this_thread::get_id();
    // FULL syncs the file but not the folder once the journal is deleted: a power cut right
    // after a commit returned could roll it back. EXTRA syncs the folder as well.
    execute(QStringLiteral("PRAGMA synchronous=EXTRA"));
    const QVariantList synchronous = queryRow(QStringLiteral("PRAGMA synchronous"));
    if (synchronous.isEmpty() || synchronous.first().toLongLong() != 3)
        throw failure("Cannot open development database");

    int openedVersion = 0;
    if (existed) {
        const QVariantList id = queryRow(QStringLiteral("PRAGMA application_id"));
        if (id.isEmpty() || id.first().toLongLong() != storeApplicationId)
            throw failure("Not a KestrilonNext database. Legacy databases are never migrated here.");
        const QVariantList version = queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
        static const QStringList accepted = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                             QStringLiteral("5")};
        if (version.isEmpty() || version.first().type() != QVariant::String
            || !accepted.contains(version.first().toString()))
            throw failure("Unsupported development schema. No automatic migration is performed.");
        // Fails here, before anything is written, on a file sealed for another user.
        const QVariantList probe = queryRow(QStringLiteral("SELECT payload FROM persons LIMIT 1"));
        if (!probe.isEmpty())
            unprotectPayload(probe.first().toByteArray());
        openedVersion = version.first().toString().toInt();
    }

    execute(QStringLiteral("PRAGMA foreign_keys=ON"));
    execute(QStringLiteral("PRAGMA busy_timeout=3000"));

    if (!existed) {
        StoreTransaction transaction(*this);
        QFile resource(QStringLiteral(":/next/schema.sql"));
        if (!resource.open(QIODevice::ReadOnly))
            throw failure("Missing schema resource");
        const QString schema = QString::fromUtf8(resource.readAll());
        const QStringList statements = schema.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &statement : statements) {
            if (!statement.trimmed().isEmpty())
                execute(statement);
        }
        execute(QStringLiteral("PRAGMA application_id=0x4b534e31"));
        transaction.commit();
    }

    const QVariantList integrity = queryRow(QStringLiteral("PRAGMA integrity_check"));
    if (integrity.isEmpty() || integrity.first().toString() != QLatin1String("ok"))
        throw failure("Database integrity check failed");
    // Before anything is written (and so before any trigger could run): only the objects this
    // build makes for that version.
    if (existed) {
        const QString differs = storeSchemaDifference(m_db, openedVersion);
        if (!differs.isEmpty())
            throw Error(QStringLiteral("Database schema differs from this build; the file is not opened (%1)")
                            .arg(differs));
    }

    StoreTransaction transaction(*this);
    // A rehearsal left running by an earlier run is never resumed.
    execute(QStringLiteral("UPDATE exams SET state='recovery_required',revision=revision+1 "
                           "WHERE state IN ('rehearsal','paused')"));
    appendAudit(QStringLiteral("database"), QStringLiteral("opened_development_database"));
    transaction.commit();
}

void Store::execute(const QString &sql, const QVariantList &values)
{
    checkAccess();
    Statement statement(*this, sql);
    if (!statement.valid())
        throw failure("Database statement preparation failed");
    // A write (or VACUUM) never runs inside a scope's read transaction: it commits on its own,
    // as before, and what the scope read is forgotten.
    if (m_readMemo)
        endReadMemoSnapshot();
    if (!statement.bind(values))
        throw Error(QStringLiteral("Database operation failed (%1)").arg(SQLITE_RANGE));
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw Error(QStringLiteral("Database operation failed (%1)").arg(rc));
}

QVariantList Store::queryRow(const QString &sql, const QVariantList &values)
{
    checkAccess();
    Statement statement(*this, sql);
    if (!statement.valid())
        throw failure("Database query preparation failed");
    if (!statement.bind(values))
        throw failure("Database query failed");
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE)
        return QVariantList();
    if (rc != SQLITE_ROW)
        throw failure("Database query failed");
    QVariantList row;
    const int columns = sqlite3_column_count(statement.get());
    row.reserve(columns);
    for (int i = 0; i < columns; ++i)
        row.append(statement.column(i));
    return row;
}

QVariantList Store::queryColumn(const QString &sql, const QVariantList &values, const QString &failureMessage)
{
    checkAccess();
    Statement statement(*this, sql);
    if (!statement.valid() || !statement.bind(values))
        throw Error(failureMessage);
    QVariantList column;
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw Error(failureMessage);
        column.append(statement.column(0));
    }
    return column;
}

QList<QVariantList> Store::queryRows(const QString &sql, const QVariantList &values, const QString &failureMessage)
{
    checkAccess();
    Statement statement(*this, sql);
    if (!statement.valid() || !statement.bind(values))
        throw Error(failureMessage);
    QList<QVariantList> rows;
    const int columns = sqlite3_column_count(statement.get());
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            throw Error(failureMessage);
        QVariantList row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i)
            row.append(statement.column(i));
        rows.append(row);
    }
    return rows;
}

void Store::appendAudit(const QString &entityId, const QString &action)
{
    execute(QStringLiteral("INSERT INTO audit(entity_id,action,created_at) VALUES(?,?,?)"),
            {entityId, action, nowUtcStore()});
}

}
