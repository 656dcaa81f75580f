#pragma once
#include "tests/SqliteShell.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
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
    const sqliteshell::Result result = sqliteshell::run(path, sql, {QStringLiteral("-batch")});
    if (!result.started)
        return result.text();
    if (exitCode)
        *exitCode = result.exitCode;
    return QString::fromUtf8(result.output + result.error).trimmed();
}

// Every row of every table, as the sqlite3 program dumps it, hashed.
inline QByteArray fingerprint(const QString &path)
{
    const sqliteshell::Result result = sqliteshell::run(path, QStringLiteral(".dump"), {QStringLiteral("-batch")});
    if (!result.ok())
        return result.text().toUtf8();
    return QCryptographicHash::hash(result.output, QCryptographicHash::Sha256).toHex();
}

// A whole, valid company setup under that name with that administrator as its manager.
inline QJsonObject companyValues(int managerId, const QString &name = QStringLiteral("Harbour Office"))
{
    return QJsonObject{{"company_name", name},
                       {"registration_reference", "REG-77"},
                       {"email", "office@harbour.test"},
                       {"phone", "+33 1 555"},
                       {"address", "2 Quay Road"},
                       {"timezone", "Europe/Paris"},
                       {"interface_language", "fr"},
                       {"manager_user_id", managerId}};
}

}
