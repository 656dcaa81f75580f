#include "workflow/shell/CompanySetupStore.h"

#include "workflow/service/WorkflowService.h"

#include <sqlite3.h>

namespace {

QString columnText(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(statement, column)) : QString();
}

}

void CompanySetupStore::StatementFinalizer::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

CompanySetupStore::CompanySetupStore(WorkflowService *service)
    : service(service), connection(service ? service->databasePath() : QString())
{
}

bool CompanySetupStore::authorizeCompanyAdministration(QString &error)
{
    WorkflowSession session;
    const bool allowed = service && service->currentSession(session).ok && session.active
        && !session.developerBypass && session.workflowUserId > 0
        && service->authorize(QStringLiteral("company administration"), {QStringLiteral("admin")}).ok;
    if (!allowed) {
        error = QStringLiteral("Sign in with an active administrator account.");
        return false;
    }
    return true;
}

bool CompanySetupStore::loadCompanySetup(QJsonObject &setup, QString &error)
{
    setup = QJsonObject();
    if (!authorizeCompanyAdministration(error))
        return false;
    const Statement statement = prepare(
        "SELECT revision,company_name,registration_reference,email,phone,address,timezone,"
        "interface_language,manager_user_id,manager_account_uuid,saved_by_user_id,saved_at "
        "FROM office_company_versions ORDER BY revision DESC LIMIT 1;");
    if (!statement) {
        error = QStringLiteral("Company setup storage is unavailable.");
        return false;
    }
    const int step = sqlite3_step(statement.get());
    if (step == SQLITE_DONE)
        return true;
    if (step != SQLITE_ROW) {
        error = QStringLiteral("Cannot load company setup.");
        return false;
    }
    static const char *const keys[] = {
        "revision",          "company_name",         "registration_reference", "email",
        "phone",             "address",              "timezone",               "interface_language",
        "manager_user_id",   "manager_account_uuid", "saved_by_user_id",       "saved_at"};
    QJsonObject row;
    for (int column = 0; column < 12; ++column) {
        const QString key = QString::fromLatin1(keys[column]);
        if (column == 0 || column == 8 || column == 10)
            row.insert(key, sqlite3_column_int64(statement.get(), column));
        else
            row.insert(key, columnText(statement.get(), column));
    }
    setup = row;
    return true;
}

CompanySetupStore::Statement CompanySetupStore::prepare(const QByteArray &utf8Statement)
{
    if (!connection.handle())
        return Statement();
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), utf8Statement.constData(), utf8Statement.size(),
                           &raw, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Statement();
    }
    return Statement(raw);
}
