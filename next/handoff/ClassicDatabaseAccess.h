#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace StoredId {
class Watch;
}

namespace KestrilonNext {

// The path must name an existing regular file that is not a symbolic link; returns its canonical
// absolute path. Checked through an O_PATH descriptor, so it never disturbs a lock this process
// holds on the file (a live SQLite database included). Throws KestrilonNext::Error
// "An existing local database/file is required".
QString requireExistingLocalFile(const QString &path);

// A connection to the classic database owned by one operation: a fresh SQLite handle, never shared,
// closed by the destructor. The file itself is only ever touched through SQLite: closing any other
// descriptor of a live database would drop every POSIX lock this process holds on it.
class ClassicDatabaseConnection
{
public:
    // "An existing local database/file is required" for a missing file, a folder or a link (before
    // anything is opened); "Cannot open the original database" when SQLite cannot open it.
    ClassicDatabaseConnection(const QString &databasePath, bool readOnly);
    ~ClassicDatabaseConnection();
    ClassicDatabaseConnection(const ClassicDatabaseConnection &) = delete;
    ClassicDatabaseConnection &operator=(const ClassicDatabaseConnection &) = delete;

    // A UUID in its 36-character form, for log lines; no registry is kept.
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }
    sqlite3 *handle() const { return m_db; }
    qint64 lastInsertId() const;

private:
    QString m_name;
    QString m_path;
    bool m_readOnly = false;
    sqlite3 *m_db = nullptr;
    // A row put in under an id that does not fit is never committed (StoredId::Watch).
    std::unique_ptr<StoredId::Watch> m_watch;
};

// An executed statement: positioned before its first row; next() steps through the rows. A failure
// while stepping ends the rows and sets failed() (callers that must see every row check it).
class ClassicQuery
{
public:
    ClassicQuery() = default;
    ClassicQuery(ClassicQuery &&other) noexcept;
    ClassicQuery &operator=(ClassicQuery &&other) noexcept;
    ClassicQuery(const ClassicQuery &) = delete;
    ClassicQuery &operator=(const ClassicQuery &) = delete;
    ~ClassicQuery();

    bool next();
    bool failed() const { return m_failed; }
    int columnCount() const;
    // INTEGER -> qlonglong, REAL -> double, TEXT -> QString, BLOB -> QByteArray, NULL -> null QVariant.
    QVariant value(int column) const;
    // The SQLite storage class of the column in the current row (SQLITE_INTEGER ... SQLITE_NULL).
    int storageType(int column) const;
    sqlite3_stmt *statement() const { return m_statement; }

private:
    friend ClassicQuery execOrThrow(ClassicDatabaseConnection &, const QString &, const QVariantList &);
    sqlite3_stmt *m_statement = nullptr;
    int m_firstStep = 0; // result of the executing step until next() consumes it
    bool m_onRow = false;
    bool m_done = false;
    bool m_failed = false;
};

// What a statement says when another program holds the database's write lock: nothing waits for it.
inline constexpr const char *databaseBusyText =
    "The database is busy: another program is writing to it. Nothing was changed; try again in a moment.";
// Whether an engine code says another connection holds the lock.
bool isBusyCode(int code);
// Throws databaseBusyText at once when another connection holds the write lock now (one try, no
// wait, nothing kept); the lock may still be taken right after.
void requireWriteLockFree(ClassicDatabaseConnection &connection);

// Prepares, binds the values in order and executes. "Database statement unavailable" when it cannot
// be prepared or bound; databaseBusyText when another program holds the lock it needs; "Database
// action failed; preserve the backup and retry after diagnosis" when the execution fails otherwise.
ClassicQuery execOrThrow(ClassicDatabaseConnection &connection, const QString &sql,
                         const QVariantList &values = QVariantList());

// What an insert says when the id it would give is past the ids the program stores (nothing was
// inserted, and the caller's transaction takes back whatever it wrote).
inline constexpr const char *noFreeIdText =
    "The original database has no free id left for a new row; nothing was changed.";
// One row into `table` (the values bound to `columns` in order) under the id AUTOINCREMENT would
// give, as every classic insert takes it; answers the new id. Throws noFreeIdText, inserting
// nothing, when that id would pass StoredId::highest; else as execOrThrow. Table and columns are
// the program's own names, never input.
qint64 insertWithFittingId(ClassicDatabaseConnection &connection, const char *table, const char *columns,
                           const QVariantList &values);

// A JSON number that is finite, integral and within the signed 32-bit range (and above 0 with
// `positive`); else "Invalid exact legacy integer in prepared evidence".
qint32 requireExactJsonInteger(const QJsonValue &value, bool positive);

// A JSON number that is finite, integral and exactly representable (|n| ≤ 2^53 − 1); else `otherwise`.
qint64 integralOr(const QJsonValue &value, qint64 otherwise);

// A column value whose typeof() was exactly "integer", within the signed 32-bit range (and above 0
// with `positive`); else "Invalid exact legacy session integer storage".
qint32 requireExactSqliteInteger(const QVariant &value, const QString &storageType, bool positive);

// Reserves "native-transfer-backup-<uuid>.db" in the sessions folder, fills it with VACUUM INTO,
// checks its integrity, proves its content equal to the live database under one read snapshot, and
// syncs it and the folder. Returns its path; the file stays whatever happens.
QString backupClassicDatabase(ClassicDatabaseConnection &live, const QString &sessionsFolder);

// SHA-256 over every table's name, CREATE text and rows (each value with a type tag), tables by
// name, rows by rowid; at most 2,000,000 rows per table. Never stored.
QString databaseContentDigest(ClassicDatabaseConnection &connection);

// Test seam of the backup: called after VACUUM INTO (stage AfterVacuum, before the comparison: a
// test writes to the live database there) and before each sync (stage SyncFile, SyncFolder);
// a non-zero errno makes that sync fail. An empty function restores normal operation.
enum class BackupStage { AfterVacuum, SyncFile, SyncFolder };
void setBackupHookForTesting(std::function<int(BackupStage)> hook);

}

using KestrilonNext::ClassicDatabaseConnection;
using KestrilonNext::ClassicQuery;
using KestrilonNext::backupClassicDatabase;
using KestrilonNext::databaseContentDigest;
using KestrilonNext::execOrThrow;
using KestrilonNext::insertWithFittingId;
using KestrilonNext::isBusyCode;
using KestrilonNext::requireWriteLockFree;
using KestrilonNext::integralOr;
using KestrilonNext::requireExactJsonInteger;
using KestrilonNext::requireExactSqliteInteger;
using KestrilonNext::requireExistingLocalFile;
