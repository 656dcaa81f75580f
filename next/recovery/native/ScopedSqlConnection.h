#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace KestrilonNext {

// A read-only SQLite connection of its own (busy timeout 3000 ms), opened on a database that
// may be live in this process: the file is only looked at by name (fstatat) before SQLite
// opens it, never opened and closed by us, which would drop SQLite's own POSIX locks.
class ScopedSqlConnection
{
public:
    static constexpr qint64 maximumBytes = 268435456LL;

    explicit ScopedSqlConnection(const QString &path);
    ~ScopedSqlConnection();
    ScopedSqlConnection(const ScopedSqlConnection &) = delete;
    ScopedSqlConnection &operator=(const ScopedSqlConnection &) = delete;

    const QString &connectionName() const { return m_connectionName; }
    const QString &path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

private:
    QString m_connectionName;
    QString m_path;
    sqlite3 *m_db = nullptr;
};

// One executed statement, positioned before its first row. Values come back as the QVariant
// Qt's SQLite driver would give: INTEGER qlonglong, REAL double, TEXT QString, BLOB QByteArray,
// NULL a null QString variant.
class RecoveryStatement
{
public:
    explicit RecoveryStatement(sqlite3_stmt *statement);
    // Runs the statement up to its first row.
    void execute();
    ~RecoveryStatement();
    RecoveryStatement(RecoveryStatement &&other) noexcept;
    RecoveryStatement(const RecoveryStatement &) = delete;
    RecoveryStatement &operator=(const RecoveryStatement &) = delete;
    RecoveryStatement &operator=(RecoveryStatement &&) = delete;

    // Steps to the next row; false at the end. A failing step throws "Recovery read/snapshot failed".
    bool next();
    int columnCount() const;
    QString columnName(int column) const;
    QVariant value(int column) const;
    // SQL NULL (an empty text or blob is not).
    bool isNull(int column) const;

private:
    sqlite3_stmt *m_statement = nullptr;
    bool m_started = false;
    int m_firstStep = 0;
};

RecoveryStatement execRecoveryStatement(const ScopedSqlConnection &connection, const QString &sql,
                                        const QVariantList &values = QVariantList());

}
