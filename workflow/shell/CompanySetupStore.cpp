/*
 * Reads and appends revisions of a company profile in SQLite for signed-in administrators. Loading
 * and saving both start at authorizeCompanyAdministration(), which asks the service about the
 * session and the role, while the SQL runs on the store's own connection. A save checks its
 * fields, takes the write lock, asks for the authority again, then inserts the revision and an
 * audit row in one transaction. CompanySetupTransaction must be created after BEGIN succeeds and
 * told of the COMMIT; on any other way out it rolls back.
 */
#include "workflow/shell/CompanySetupStore.h"

#include "platform/StoredId.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/service/WorkflowService.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <sqlite3.h>

#include <cmath>

namespace {

// The tz backend's isTimeZoneIdAvailable() misses aliases such as "Etc/UTC", which is what
// the system reports and the page pre-fills; the listed ids and the system's own are all valid.
bool isKnownTimeZone(const QString &id)
{
    const QByteArray bytes = id.toUtf8();
    if (bytes.isEmpty())
        return false;
    if (bytes == QTimeZone::systemTimeZoneId() || QTimeZone::isTimeZoneIdAvailable(bytes))
        return true;
    // Reached only when both quicker tests miss; the list is fetched once and kept for the
    // process.
    static const QList<QByteArray> listed = QTimeZone::availableTimeZoneIds();
    return listed.contains(bytes);
}

// The text is fetched before its byte count, so the count is of the UTF-8 form. A NULL column
// gives a null QString, which loadCompanySetup() stores as an empty JSON string.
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

// A null service is allowed: the connection gets an empty path, and
// authorizeCompanyAdministration() then refuses before a load or a save reaches SQL.
CompanySetupStore::CompanySetupStore(WorkflowService *service)
    : service(service), connection(service ? service->databasePath() : QString())
{
}

bool CompanySetupStore::authorizeCompanyAdministration(QString &error)
{
    WorkflowSession session;
    // The tests run left to right and stop at the first failure, so a null service is not touched
    // and the role is asked for only once a real session with a positive user id is known.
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
    // No row on the first step means nothing was saved yet; the object emptied at the top is the
    // answer.
    if (step == SQLITE_DONE)
        return true;
    if (step != SQLITE_ROW) {
        error = QStringLiteral("Cannot load company setup.");
        return false;
    }
    // Keys stand in the order of the SELECT's columns; a column added or moved there must be
    // matched here, in the loop's bound and in the integer test below.
    static const char *const keys[] = {
        "revision",          "company_name",         "registration_reference", "email",
        "phone",             "address",              "timezone",               "interface_language",
        "manager_user_id",   "manager_account_uuid", "saved_by_user_id",       "saved_at"};
    QJsonObject row;
    for (int column = 0; column < 12; ++column) {
        const QString key = QString::fromLatin1(keys[column]);
        // Columns 0, 8 and 10 are revision, manager_user_id and saved_by_user_id, stored as JSON
        // numbers.
        if (column == 0 || column == 8 || column == 10)
            row.insert(key, sqlite3_column_int64(statement.get(), column));
        else
            row.insert(key, columnText(statement.get(), column));
    }
    setup = row;
    return true;
}

// A missing connection and a failed compile give the same null, so callers must test the result
// before binding or stepping.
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

bool CompanySetupStore::execute(const char *sql)
{
    return connection.execute(QString::fromUtf8(sql));
}

namespace {

struct CompanyTextField
{
    const char *key;
    int limit;
};

// In the order the fields are checked and bound.
const CompanyTextField companyTextFields[] = {
    {"company_name", 200}, {"registration_reference", 100}, {"email", 254}, {"phone", 100},
    {"address", 1000},     {"timezone", 100},               {"interface_language", 5}};

// Tab and line breaks lie below 0x20 too, so a multi-line address is refused.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20)
            return true;
    }
    return false;
}

bool bindUtf8(sqlite3_stmt *statement, int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT has SQLite copy the bytes at once, as utf8 is gone when this returns.
    return sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

}

bool CompanySetupStore::saveCompanySetup(const QJsonObject &values, qint64 expectedRevision,
                                         QString &error)
{
    if (!authorizeCompanyAdministration(error))
        return false;

    // An unknown key refuses the whole save instead of being dropped in silence.
    for (auto it = values.begin(); it != values.end(); ++it) {
        bool known = it.key() == QLatin1String("manager_user_id");
        for (const CompanyTextField &field : companyTextFields)
            known = known || it.key() == QLatin1String(field.key);
        if (!known) {
            error = QStringLiteral("Unsupported company field.");
            return false;
        }
    }
    QStringList trimmed;
    for (const CompanyTextField &field : companyTextFields) {
        const QJsonValue value = values.value(QLatin1String(field.key));
        // A missing key yields an undefined value, which is no string, so optional details must be
        // sent as empty strings.
        if (!value.isString() || value.toString().size() > field.limit) {
            error = QStringLiteral("Company details are missing, invalid or too long.");
            return false;
        }
        if (hasControlCharacter(value.toString())) {
            error = QStringLiteral("Company details contain unsupported control characters.");
            return false;
        }
        trimmed.append(value.toString().trimmed());
    }

    const QString timezone = values.value(QStringLiteral("timezone")).toString();
    const QString language = values.value(QStringLiteral("interface_language")).toString();
    InterfaceLanguage resolved;
    const QJsonValue manager = values.value(QStringLiteral("manager_user_id"));
    const double managerNumber = manager.toDouble();
    // 2^53: beyond it a double no longer tells neighbouring integers apart.
    const bool managerValid = manager.isDouble() && managerNumber >= 1
        && managerNumber <= 9007199254740992.0 && managerNumber == std::floor(managerNumber);
    static const QRegularExpression emailPattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    const QString email = trimmed.at(2);
    // The trimmed list follows companyTextFields, so index 0 is the company name and 2 the email.
    // Capping the expected revision at 999999999 keeps the new one at 1000000000 or less, within
    // 32 bits. The language must be the very code it resolves to.
    if (trimmed.at(0).isEmpty() || expectedRevision > 999999999
        || !isKnownTimeZone(timezone)
        || !resolveInterfaceLanguage(language, &resolved) || resolved.code != language
        || !managerValid || (!email.isEmpty() && !emailPattern.match(email).hasMatch())) {
        error = QStringLiteral(
            "Enter a company name, valid time zone, language, administrator and optional valid email.");
        return false;
    }

    // IMMEDIATE takes the write lock now, so no other connection can append a revision between the
    // checks below and the insert.
    if (!execute("BEGIN IMMEDIATE;")) {
        error = connection.lastFailureWasBusy() ? QString::fromLatin1(SqliteConnection::busyWriteText())
                                                : QStringLiteral("Company setup is busy. Reload and retry.");
        return false;
    }
    CompanySetupTransaction transaction(*this);

    if (!authorizeCompanyAdministration(error))
        return false;
    WorkflowSession session;
    if (!service->currentSession(session).ok) {
        error = QStringLiteral("Sign in with an active administrator account.");
        return false;
    }
    const qint64 newRevision = expectedRevision + 1;
    {
        // The SELECT gives a row only when both accounts have an identity row and the newest
        // revision equals the expected one. With 4 newest, expecting 4 appends 5, while expecting
        // 3 selects nothing; an empty table counts as 0, so the first save expects 0 and writes 1.
        const Statement insert = prepare(
            "INSERT INTO office_company_versions(revision,company_name,registration_reference,email,"
            "phone,address,timezone,interface_language,manager_user_id,manager_account_uuid,"
            "saved_by_user_id,saved_by_account_uuid) SELECT ?1,?2,?3,?4,?5,?6,?7,?8,?9,m.account_uuid,"
            "?10,a.account_uuid FROM workflow_account_identities m CROSS JOIN "
            "workflow_account_identities a WHERE m.workflow_user_id=?9 AND a.workflow_user_id=?10 AND "
            "(SELECT COALESCE(MAX(revision),0) FROM office_company_versions)=?11;");
        if (!insert) {
            error = QStringLiteral("Company setup storage is unavailable.");
            return false;
        }
        sqlite3_bind_int64(insert.get(), 1, newRevision);
        // The seven texts go to ?2 to ?8: i = 0 binds ?2 and i = 6 binds ?8.
        for (int i = 0; i < trimmed.size(); ++i) {
            if (!bindUtf8(insert.get(), i + 2, trimmed.at(i))) {
                error = QStringLiteral("Cannot save company setup.");
                return false;
            }
        }
        sqlite3_bind_int64(insert.get(), 9, static_cast<sqlite3_int64>(managerNumber));
        sqlite3_bind_int64(insert.get(), 10, session.workflowUserId);
        sqlite3_bind_int64(insert.get(), 11, expectedRevision);
        bool didNotFit = false;
        // An INSERT that selected no row still ends in SQLITE_DONE, so the change count is what
        // shows a stale revision or a missing identity.
        if (StoredId::step(insert.get(), &didNotFit) != SQLITE_DONE || sqlite3_changes(connection.handle()) != 1) {
            error = didNotFit ? StoredId::doesNotFitText()
                              : QStringLiteral("Company setup changed or the administrator is no longer "
                                               "eligible. Reload before saving.");
            return false;
        }
    }
    {
        // Written in the same transaction, so a failed audit row takes the revision back with it.
        const Statement audit = prepare(
            "INSERT INTO audit_log(entity_name,entity_id,action_type,performed_by,note) "
            "VALUES('office_company_versions',?1,'append',?2,'Company profile revision saved; account "
            "attribution retained.');");
        if (!audit) {
            error = QStringLiteral("Cannot record company setup audit.");
            return false;
        }
        sqlite3_bind_int64(audit.get(), 1, newRevision);
        bool didNotFit = false;
        if (!bindUtf8(audit.get(), 2, QString::number(session.workflowUserId))
            || StoredId::step(audit.get(), &didNotFit) != SQLITE_DONE) {
            error = didNotFit ? StoredId::doesNotFitText() : QStringLiteral("Cannot record company setup audit.");
            return false;
        }
    }
    if (!execute("COMMIT;")) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText()
                                                        : QStringLiteral("Cannot commit company setup.");
        return false;
    }
    // Only after COMMIT has succeeded; a failed one leaves the flag unset and the destructor rolls
    // back.
    transaction.markCommitted();
    return true;
}

CompanySetupTransaction::CompanySetupTransaction(CompanySetupStore &store) : store(store) {}

CompanySetupTransaction::~CompanySetupTransaction()
{
    if (!committed)
        store.execute("ROLLBACK;");
}
