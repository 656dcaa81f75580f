/*
 * Opens a recovery database read-only and runs parameterised statements on it. The connection
 * constructor checks the file by name and size, then opens it and restricts it before anyone can
 * get the handle. execRecoveryStatement prepares the SQL, binds the values and takes the first
 * step, and hands back a RecoveryStatement that owns the SQLite statement. Callers then alternate
 * next() with value(). Failures to open, prepare, bind or step are thrown as Error.
 */
#include "next/recovery/native/ScopedSqlConnection.h"

#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/RecoveryFilePrimitives.h"
#include "platform/HeldDatabase.h"
#include "platform/NewFile.h"

#include <QUuid>

#include <sqlite3.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failScopedSqlConnection(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

}

ScopedSqlConnection::ScopedSqlConnection(const QString &path)
    : m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_path(path)
{
    const QString canonical = requireRegularFile(path);
    QList<QByteArray> folders;
    QByteArray leaf;
    NewFile::splitPath(canonical, folders, leaf);
    const HeldFile folder = NewFile::holdFolder(folders);
    HeldFile::Identity now;
    if (!folder.isValid()
        || HeldFile::describeName(&folder, leaf, HeldFile::Kind::File, now) != HeldFile::Fault::None)
        failScopedSqlConnection("A regular nonredirecting file is required");
    // The limit is inclusive: 268435456 bytes are accepted and one more is refused.
    if (now.size > maximumBytes)
        failScopedSqlConnection("Recovery database exceeds256MiB development bound");
    const QByteArray name = path.toUtf8();
    // NOFOLLOW makes SQLite itself refuse a symbolic link, as the name may have changed since the
    // check above. NOMUTEX leaves out the connection's own locking, so two threads must not use
    // one connection at the same time.
    const int rc = sqlite3_open_v2(name.constData(), &m_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    // A recovery database's schema runs nothing of ours, whoever made it.
    if (rc != SQLITE_OK || !HeldDatabase::distrust(m_db)) {
        // SQLite usually hands out a handle even when opening fails, and the destructor does not
        // run after a throwing constructor, so the handle has to be closed here.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        failScopedSqlConnection("Cannot open read-only recovery database");
    }
    // A lock held by another connection is waited for up to three seconds before a step fails as
    // busy.
    sqlite3_busy_timeout(m_db, 3000);
}

// sqlite3_close_v2 keeps the connection's resources until its last statement is finalized, so a
// RecoveryStatement may be destroyed after its connection object.
ScopedSqlConnection::~ScopedSqlConnection()
{
    if (m_db)
        sqlite3_close_v2(m_db);
}

// Takes ownership of the statement. execute() has to come before next(): until then m_firstStep is
// 0, which is neither a row nor the end, and next() would throw.
RecoveryStatement::RecoveryStatement(sqlite3_stmt *statement)
    : m_statement(statement)
{
}

void RecoveryStatement::execute()
{
    // Executing is the first step: a statement that cannot run fails here, before any row is read.
    m_firstStep = sqlite3_step(m_statement);
    if (m_firstStep != SQLITE_ROW && m_firstStep != SQLITE_DONE)
        failScopedSqlConnection("Recovery read/snapshot failed");
}

RecoveryStatement::~RecoveryStatement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

RecoveryStatement::RecoveryStatement(RecoveryStatement &&other) noexcept
    : m_statement(other.m_statement)
    , m_started(other.m_started)
    , m_firstStep(other.m_firstStep)
{
    // Clearing the source leaves one owner, so the statement is finalized once. The first step
    // travels along, so a row already fetched is not lost by the move.
    other.m_statement = nullptr;
}

// The first call hands out the result execute() already has; later calls step. With two rows, the
// first call returns true without stepping, the second steps to row two and the third returns
// false. Stop there: stepping a finished statement again can restart it.
bool RecoveryStatement::next()
{
    int rc;
    if (!m_started) {
        m_started = true;
        rc = m_firstStep;
    } else {
        rc = sqlite3_step(m_statement);
    }
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // This function does not return, which is why no return value follows.
    failScopedSqlConnection("Recovery read/snapshot failed");
}

int RecoveryStatement::columnCount() const
{
    return sqlite3_column_count(m_statement);
}

QString RecoveryStatement::columnName(int column) const
{
    return QString::fromUtf8(sqlite3_column_name(m_statement, column));
}

bool RecoveryStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QVariant RecoveryStatement::value(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB: {
        const void *data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        // The bytes are copied, so the result stays usable after the next step, when SQLite's own
        // pointer becomes invalid.
        return QVariant(QByteArray(static_cast<const char *>(data), size));
    }
    case SQLITE_NULL:
        return QVariant(QVariant::String);
    default: {
        // The text is fetched before its length because this call does the conversion to UTF-16
        // that the length refers to. The length is in bytes: "abc" gives 6, which makes 3 QChars.
        const void *text = sqlite3_column_text16(m_statement, column);
        const int bytes = sqlite3_column_bytes16(m_statement, column);
        return QVariant(QString(static_cast<const QChar *>(text), bytes / int(sizeof(QChar))));
    }
    }
}

RecoveryStatement execRecoveryStatement(const ScopedSqlConnection &connection, const QString &sql,
                                        const QVariantList &values)
{
    sqlite3_stmt *statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (!connection.handle()
        || sqlite3_prepare_v2(connection.handle(), text.constData(), text.size() + 1, &statement, nullptr) != SQLITE_OK
        || !statement) {
        sqlite3_finalize(statement);
        failScopedSqlConnection("Recovery SQL unavailable");
    }
    // Wrapped before binding, so that the statement is finalized if a bind below throws.
    RecoveryStatement result(statement);
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1. More values than
    // parameters makes a bind fail and throws; parameters without a value stay NULL.
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        int rc;
        switch (value.type()) {
        case QVariant::LongLong:
        case QVariant::Int:
        case QVariant::UInt:
        case QVariant::Bool:
            rc = sqlite3_bind_int64(statement, i + 1, value.toLongLong());
            break;
        case QVariant::Double:
            rc = sqlite3_bind_double(statement, i + 1, value.toDouble());
            break;
        case QVariant::ByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the local
            // array is gone before the statement runs.
            rc = sqlite3_bind_blob64(statement, i + 1, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
            break;
        }
        // A type without a case of its own is bound as its toString() text, or as NULL when the
        // variant is null.
        default:
            if (value.isNull()) {
                rc = sqlite3_bind_null(statement, i + 1);
            } else {
                const QByteArray utf8 = value.toString().toUtf8();
                rc = sqlite3_bind_text64(statement, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
            }
        }
        if (rc != SQLITE_OK)
            failScopedSqlConnection("Recovery read/snapshot failed");
    }
    // Comes after the loop because SQLite refuses to bind to a statement that is already being
    // stepped.
    result.execute();
    return result;
}

}
