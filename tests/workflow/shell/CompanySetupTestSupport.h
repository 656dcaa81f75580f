#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QString>

// What the company setup tests share: the store's refusals as the user reads them, and the
// sqlite3 program's view of the database.
namespace CompanySetupTestSupport {

const QString kChanged =
    QStringLiteral("Company setup changed or the administrator is no longer eligible. Reload before saving.");
const QString kInvalid =
    QStringLiteral("Enter a company name, valid time zone, language, administrator and optional valid email.");

// What the sqlite3 program prints for a statement (trimmed), or its error text.
inline QString sqliteTool(const QString &path, const QString &sql, int *exitCode = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    if (!process.waitForFinished(-1))
        return QStringLiteral("sqlite3 did not finish");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// Every row of every table, as the sqlite3 program dumps it, hashed.
inline QByteArray fingerprint(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, QStringLiteral(".dump")});
    process.waitForFinished(-1);
    return QCryptographicHash::hash(process.readAllStandardOutput(), QCryptographicHash::Sha256).toHex();
}

}
