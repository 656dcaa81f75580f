/*
 * Gives tests two ways into a database file besides the code under test: the sqlite3 shell, run as
 * a separate process, and a plain connection through the C API. The text helpers go through
 * runSqliteCli, and sqliteCli and cliDump turn a failed run into a bracketed text rather than an
 * empty one. RawConnection's two lock steps build on each other: the first leaves a read
 * transaction open, the second ends it.
 */
#include "SqliteTestSupport.h"

#include <sqlite3.h>

#include <QProcess>
#include <QStandardPaths>

SqliteCliResult runSqliteCli(const QString &databasePath, const QString &sql,
                             const QStringList &options)
{
    SqliteCliResult result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (program.isEmpty())
        return result;
    QProcess process;
    process.setProgram(program);
    // A lock the code under test holds is waited out, not read as an empty answer.
    process.setArguments(QStringList{QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), QStringLiteral("-batch")} + options
                         + QStringList{databasePath, sql});
    process.start();
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return result;
    result.started = true;
    // A crashed shell has no meaningful exit code, so it is given -1, the value the result also
    // starts with.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString sqliteCli(const QString &databasePath, const QString &sql)
{
    const SqliteCliResult result = runSqliteCli(databasePath, sql);
    if (!result.started || result.exitCode != 0)
        return QStringLiteral("<sqlite3 failed: exit %1: %2>").arg(result.exitCode).arg(result.errors.trimmed());
    return result.output.trimmed();
}

bool cliIntegrityOk(const QString &databasePath)
{
    return sqliteCli(databasePath, QStringLiteral("PRAGMA integrity_check;"))
           == QLatin1String("ok");
}

QString cliDump(const QString &databasePath)
{
    const SqliteCliResult result = runSqliteCli(databasePath, QStringLiteral(".dump"));
    return result.started && result.exitCode == 0 ? result.output : QStringLiteral("<no dump>");
}

RawConnection::RawConnection(const QString &databasePath)
{
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed. The null then tells exec and lastError that there is no connection.
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

RawConnection::~RawConnection()
{
    sqlite3_close(m_db);
}

bool RawConnection::exec(const QString &sql)
{
    return m_db && sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr)
                       == SQLITE_OK;
}

bool RawConnection::holdInRollbackJournalMode()
{
    return exec(QStringLiteral("PRAGMA journal_mode=DELETE;"))
        && sqliteCli(QString::fromUtf8(sqlite3_db_filename(m_db, "main")), QStringLiteral("PRAGMA journal_mode;"))
               == QLatin1String("delete")
        && exec(QStringLiteral("BEGIN; SELECT count(*) FROM sqlite_master;"));
}

bool RawConnection::lockAgainstReaders()
{
    // COMMIT has to come first, since SQLite does not nest BEGIN.
    return exec(QStringLiteral("COMMIT; BEGIN EXCLUSIVE;"));
}

QString RawConnection::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no connection");
}
