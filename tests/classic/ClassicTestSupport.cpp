#include "ClassicTestSupport.h"

#include <QProcess>

QString sqliteShell(const QString &databasePath, const QString &sql)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {databasePath, sql});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed>");
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}
