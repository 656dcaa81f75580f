#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The sqlite3 shell as an outside reader or writer beside the program under test. It waits out a
// lock the program holds (a write, the last close folding the write-ahead log) for up to ten
// seconds, so a busy moment is never read as an empty answer; what the shell failed to do comes
// back with its own error text.
namespace sqliteshell {

struct Result {
    bool started = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
    bool ok() const { return started && exitCode == 0 && error.isEmpty(); }
    // Standard output, trimmed, when the shell did its work; otherwise a text no query answers,
    // naming the shell's complaint.
    QString text() const
    {
        if (!started)
            return QStringLiteral("<sqlite3 did not run>");
        if (!ok())
            return QStringLiteral("<sqlite3 failed: exit %1: %2>")
                .arg(exitCode)
                .arg(QString::fromUtf8(error).trimmed());
        return QString::fromUtf8(output).trimmed();
    }
    // Standard output as printed (a dump, say), or the failure text.
    QByteArray printed() const { return ok() ? output : text().toUtf8(); }
};

// `options` go before the database (for example "-readonly", "-bail", "-batch"); each of
// `commands` is one SQL text or dot-command, run in order.
inline Result run(const QString& database, const QStringList& commands, const QStringList& options = {})
{
    Result result;
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"),
                QStringList{QStringLiteral("-cmd"), QStringLiteral(".timeout 10000")} + options
                    + QStringList{database} + commands);
    if (!shell.waitForStarted(-1) || !shell.waitForFinished(-1))
        return result;
    result.started = true;
    result.exitCode = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
    result.output = shell.readAllStandardOutput();
    result.error = shell.readAllStandardError();
    return result;
}

inline Result run(const QString& database, const QString& sql, const QStringList& options = {})
{
    return run(database, QStringList{sql}, options);
}

inline QString query(const QString& database, const QString& sql, const QStringList& options = {})
{
    return run(database, sql, options).text();
}

// The sqlite3 shell holding the database's write lock (BEGIN IMMEDIATE) as another program would,
// from construction until release() or destruction. held() answers once the shell has said so.
class WriteLock
{
public:
    explicit WriteLock(const QString& database)
    {
        m_shell.start(QStringLiteral("sqlite3"),
                      {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-cmd"),
                       QStringLiteral(".timeout 10000"), database});
        if (!m_shell.waitForStarted(-1))
            return;
        m_shell.write("BEGIN IMMEDIATE;\nSELECT 'write lock held';\n");
        QByteArray said;
        while (!said.contains("write lock held") && m_shell.waitForReadyRead(-1))
            said += m_shell.readAllStandardOutput();
        m_held = said.contains("write lock held");
        if (!m_held)
            m_error = QString::fromUtf8(m_shell.readAllStandardError());
    }
    ~WriteLock() { release(); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    bool held() const { return m_held; }
    // What the shell said when it could not take the lock.
    QString error() const { return m_error; }
    // Ends the transaction without a change and waits for the shell to quit.
    void release()
    {
        if (m_shell.state() == QProcess::NotRunning)
            return;
        m_shell.write("ROLLBACK;\n.quit\n");
        m_shell.closeWriteChannel();
        m_shell.waitForFinished(-1);
        m_held = false;
    }

private:
    QProcess m_shell;
    bool m_held = false;
    QString m_error;
};

} // namespace sqliteshell
