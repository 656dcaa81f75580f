#pragma once

#include <QString>
#include <QStringList>

struct sqlite3;

// Runs the sqlite3 command-line shell on a database: an independent reader for checks.
struct SqliteCliResult
{
    bool started = false;
    int exitCode = -1;
    QString output;
    QString errors;
};
SqliteCliResult runSqliteCli(const QString &databasePath, const QString &sql,
                             const QStringList &options = {});
// Shorthand: the shell's standard output, trimmed; empty when the shell failed.
QString sqliteCli(const QString &databasePath, const QString &sql);
// "ok" from PRAGMA integrity_check through the shell.
bool cliIntegrityOk(const QString &databasePath);
// A full text dump through the shell, to compare a database before and after.
QString cliDump(const QString &databasePath);

// A second, plain engine connection: holds locks and writes rows behind the code under test.
class RawConnection
{
public:
    explicit RawConnection(const QString &databasePath);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    bool exec(const QString &sql);
    QString lastError() const;
    // For tests of how a read the engine turns away is reported. Under the write-ahead log that
    // the program's connections put the file in, a writer never turns a reader away; under a
    // rollback journal one does. Puts the file back in rollback-journal mode (no other connection
    // may have it open) and holds a read on it, so that a connection opened meanwhile cannot
    // change it over; false when that fails.
    bool holdInRollbackJournalMode();
    // Ends that read and takes the file for writing: readers are turned away until ROLLBACK.
    bool lockAgainstReaders();
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};
