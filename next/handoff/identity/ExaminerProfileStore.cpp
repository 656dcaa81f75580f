/*
 * Keeps what examiners declare about themselves as numbered revisions, sealed before they are
 * stored, and reads them back. Saving appends the revision after the one the caller started from,
 * under a write lock, and only while that one is still the latest; existing rows are left as they
 * are. Loading opens the sealed bytes, requires the JSON inside to agree with its row and with the
 * field rules, and then adds the columns kept outside the seal. Both directions use the same field
 * check and size limit. The store's public methods authorize before their first query, and saving
 * does so again under the lock.
 */
#include "next/handoff/identity/ExaminerProfileStore.h"

#include "platform/StoredId.h"

#include "next/handoff/identity/OfficeStoreAccess.h"
#include "next/handoff/identity/RollbackGuard.h"
#include "next/handoff/identity/StoreStatement.h"
#include "platform/UserSeal.h"
#include "workflow/service/WorkflowService.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// Sealed into each saved record and compared on load, so changing it makes the revisions already
// stored unreadable.
const QString kContract = QStringLiteral("native-examiner-profile-1");

// Tab and line feed are the only control characters below 0x20 that pass. A carriage return is
// refused, so text with Windows line ends fails; characters from 0x80 up are accepted.
bool allowedCharacters(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == 0x7f || (u < 0x20 && u != 0x09 && u != 0x0a))
            return false;
    }
    return true;
}

// A missing value reads as 0; the type test keeps it from passing as revision 0.
bool isIntegerValue(const QJsonValue &value, int expected)
{
    return value.isDouble() && value.toDouble() == double(expected);
}

}

// Defines the exact field set for blank profiles and for validation alike. Because validation
// demands this set and no other, adding or removing a key here makes profiles stored earlier fail
// to load.
QStringList examinerProfileFieldKeys()
{
    return {QStringLiteral("professional_name"), QStringLiteral("professional_title"),
            QStringLiteral("organization"),      QStringLiteral("training_summary"),
            QStringLiteral("credential_claims"), QStringLiteral("credential_sources"),
            QStringLiteral("practice_scope"),    QStringLiteral("languages"),
            QStringLiteral("experience_summary"), QStringLiteral("contact_details"),
            QStringLiteral("valid_until")};
}

// Blank starting values, not yet a valid profile: the empty professional_name is refused by the
// validation.
QJsonObject emptyExaminerProfileFields()
{
    QJsonObject fields;
    for (const QString &key : examinerProfileFieldKeys())
        fields.insert(key, QString());
    return fields;
}

bool validateExaminerProfileFields(const QJsonObject &fields)
{
    const QStringList keys = examinerProfileFieldKeys();
    // Equal size together with each listed key being present as a string leaves no room for an
    // unknown key.
    if (fields.size() != keys.size())
        return false;
    for (const QString &key : keys) {
        const QJsonValue value = fields.value(key);
        if (!value.isString())
            return false;
        const QString text = value.toString();
        // The length counts UTF-16 units, so a character outside the basic plane, such as many
        // emoji, uses two of the 2000.
        if (text.size() > 2000 || !allowedCharacters(text))
            return false;
    }
    if (fields.value(QLatin1String("professional_name")).toString().trimmed().isEmpty())
        return false;
    // Claims need some text about their sources, while sources without claims are allowed. Text of
    // blanks only counts as empty in both tests.
    if (!fields.value(QLatin1String("credential_claims")).toString().trimmed().isEmpty()
        && fields.value(QLatin1String("credential_sources")).toString().trimmed().isEmpty())
        return false;
    // The date is optional. Formatting it back and comparing lets only the exact spelling through:
    // 2026-02-30 is no valid date, and a looser 2026-2-3 could at best come back as 2026-02-03,
    // which differs. A date in the past is accepted, as nothing compares it with today.
    const QString validUntil = fields.value(QLatin1String("valid_until")).toString();
    if (!validUntil.isEmpty()) {
        const QDate date = QDate::fromString(validUntil, QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid() || date.toString(QStringLiteral("yyyy-MM-dd")) != validUntil)
            return false;
    }
    return true;
}

// Exactly 32 lower-case hexadecimal digits without dashes. Upper case is refused, so an account
// has one spelling and plain text comparison is enough.
bool isAccountUuid(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// Seals when protect is true and opens when it is false. The callers here take an empty result as
// failure in both directions.
QByteArray protectExaminerProfile(const QByteArray &data, bool protect)
{
    return OfficeStoreAccess::protectProfile(data, protect);
}

ExaminerProfileStore::ExaminerProfileStore(WorkflowService *service)
    : service(service),
      connection(service ? service->databasePath() : QString())
{
    OfficeStoreAccess::enforceForeignKeys(connection);
}

ExaminerProfileStore::~ExaminerProfileStore()
{
    connection.close();
}

// With writing set, only administrators and examiners pass; reviewers and supervisors may read but
// not save. The general failure text stays in error on success too, so each public method clears
// it at its end.
bool ExaminerProfileStore::authorize(int &userId, bool &administrator, QString &error,
                                     bool writing)
{
    userId = 0;
    administrator = false;
    error = failureText();
    const QStringList roles = writing
        ? QStringList{QStringLiteral("admin"), QStringLiteral("examiner")}
        : QStringList{QStringLiteral("admin"), QStringLiteral("examiner"),
                      QStringLiteral("reviewer"), QStringLiteral("supervisor")};
    const int id =
        OfficeStoreAccess::authorizedUserId(service, QStringLiteral("examiner profile"), roles);
    if (id <= 0 || !connection.handle())
        return false;
    userId = id;
    administrator = OfficeStoreAccess::holdsRole(
        service, QStringLiteral("examiner profile administration"), {QStringLiteral("admin")});
    return true;
}

bool ExaminerProfileStore::listExaminers(QJsonArray &examiners, QString &error)
{
    examiners = QJsonArray();
    int userId = 0;
    bool administrator = false;
    // Asks for the writing roles although it only reads, because the list serves the choice of a
    // profile to edit and the check made while saving.
    if (!authorize(userId, administrator, error, true))
        return false;
    // Lists accounts that hold an active examiner role or have at least one saved profile, so the
    // history stays reachable after the role is lost: a former examiner with three revisions
    // appears with editable false and latest_revision 3. An administrator sees all such accounts,
    // anyone else only their own.
    StoreStatement query(
        connection.handle(),
        "SELECT u.workflow_user_id,a.account_uuid,u.display_name,CASE WHEN u.active_flag=1 AND "
        "COALESCE(u.password_hash,'')<>'' AND EXISTS(SELECT 1 FROM workflow_user_roles r WHERE "
        "r.workflow_user_id=u.workflow_user_id AND r.role_code='examiner' AND r.active_flag=1) "
        "THEN 1 ELSE 0 END,COALESCE((SELECT MAX(p.revision) FROM office_examiner_profiles p WHERE "
        "p.account_uuid=a.account_uuid),0) FROM workflow_users u JOIN workflow_account_identities "
        "a ON a.workflow_user_id=u.workflow_user_id WHERE (?1=1 OR u.workflow_user_id=?2) AND "
        "(EXISTS(SELECT 1 FROM workflow_user_roles r WHERE r.workflow_user_id=u.workflow_user_id "
        "AND r.role_code='examiner' AND r.active_flag=1) OR EXISTS(SELECT 1 FROM "
        "office_examiner_profiles p WHERE p.account_uuid=a.account_uuid)) ORDER BY "
        "u.workflow_user_id;");
    query.bindInt(1, administrator ? 1 : 0);
    query.bindInt(2, userId);
    QJsonArray rows;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        rows.append(QJsonObject{{QStringLiteral("user_id"), query.columnInt(0)},
                                {QStringLiteral("account_uuid"), query.columnText(1)},
                                {QStringLiteral("display_name"), query.columnText(2)},
                                {QStringLiteral("editable"), query.columnInt(3) == 1},
                                {QStringLiteral("latest_revision"), query.columnInt(4)}});
    }
    // An error ends the loop as well; the rows gathered so far are then dropped and the output
    // stays empty.
    if (code != StoreStatement::doneCode())
        return false;
    examiners = rows;
    error.clear();
    return true;
}

bool ExaminerProfileStore::listProfileRevisions(const QString &accountUuid, QJsonArray &revisions,
                                                QString &error)
{
    revisions = QJsonArray();
    int userId = 0;
    bool administrator = false;
    // Reading is not limited to the user's own account: each of the four reading roles can list
    // the revisions of any account.
    if (!authorize(userId, administrator, error, false) || !isAccountUuid(accountUuid))
        return false;
    // Gives the newest 100 revisions. Older ones are left out of the list but can still be loaded
    // by their number. An account without a profile gives an empty list and success.
    StoreStatement query(connection.handle(),
                         "SELECT revision,saved_at FROM office_examiner_profiles WHERE "
                         "account_uuid=?1 ORDER BY revision DESC LIMIT 100;");
    query.bindText(1, accountUuid);
    QJsonArray rows;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        rows.append(QJsonObject{{QStringLiteral("revision"), query.columnInt(0)},
                                {QStringLiteral("saved_at"), query.columnText(1)}});
    }
    if (code != StoreStatement::doneCode())
        return false;
    revisions = rows;
    error.clear();
    return true;
}

bool ExaminerProfileStore::loadExaminerProfile(const QString &accountUuid, int revision,
                                               QJsonObject &profile, QString &error)
{
    profile = QJsonObject();
    int userId = 0;
    bool administrator = false;
    if (!authorize(userId, administrator, error, false) || !isAccountUuid(accountUuid)
        || revision < 0)
        return false;
    // A revision of 0 switches the filter off, so the descending order yields the latest one; 3
    // yields exactly revision 3.
    StoreStatement query(connection.handle(),
                         "SELECT revision,protected_profile,saved_by_account_uuid,saved_at FROM "
                         "office_examiner_profiles WHERE account_uuid=?1 AND (?2=0 OR revision=?2) "
                         "ORDER BY revision DESC LIMIT 1;");
    query.bindText(1, accountUuid);
    query.bindInt(2, revision);
    const int code = query.step();
    if (code == StoreStatement::doneCode()) {
        // A numbered revision that does not exist is a failure. When the latest was asked for, no
        // row only means no profile yet, which is success with an empty object.
        if (revision != 0)
            return false;
        error.clear();
        return true;
    }
    if (code != StoreStatement::rowCode())
        return false;
    // Size and type are checked before the bytes are fetched and opened. SQLite can hold another
    // type in a column than the declared one, so the revision is tested before it is compared as a
    // number below.
    const int size = query.columnBytes(1);
    if (size < 1 || size > maximumProfileBytes || !query.isInteger(0))
        return false;
    QByteArray plaintext = protectExaminerProfile(query.columnBlob(1), false);
    if (plaintext.isEmpty())
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(plaintext);
    // Wiped straight after parsing, ahead of the next possible return, so that a refused document
    // does not leave the opened bytes in this buffer.
    UserSeal::wipe(plaintext);
    if (!document.isObject())
        return false;
    QJsonObject record = document.object();
    // The account and revision inside the seal must equal those of the row. Sealed bytes that
    // stand in the row of another account or revision are therefore refused, even though they open
    // properly.
    if (record.size() != 4 || record.value(QLatin1String("contract")) != QJsonValue(kContract)
        || record.value(QLatin1String("account_uuid")) != QJsonValue(accountUuid)
        || !isIntegerValue(record.value(QLatin1String("revision")), query.columnInt(0))
        || !record.value(QLatin1String("fields")).isObject()
        || !validateExaminerProfileFields(record.value(QLatin1String("fields")).toObject()))
        return false;
    // Added only now because the sealed record must have exactly four keys. The first two come
    // from plain columns; qualification_verified is a fixed false, since the fields are a
    // declaration that nothing here verifies.
    record.insert(QStringLiteral("saved_by_account_uuid"), query.columnText(2));
    record.insert(QStringLiteral("saved_at"), query.columnText(3));
    record.insert(QStringLiteral("qualification_verified"), false);
    profile = record;
    error.clear();
    return true;
}

// baseRevision is the latest revision the caller had when editing began, or 0 for a first profile.
// It guards against overwriting someone else's newer text with an edit of an older one.
bool ExaminerProfileStore::saveExaminerProfile(const QString &accountUuid,
                                               unsigned int baseRevision,
                                               const QJsonObject &fields, QString &error)
{
    error = failureText();
    int userId = 0;
    bool administrator = false;
    // The bound on baseRevision comes before its cast to int and the + 1 further down.
    if (!isAccountUuid(accountUuid) || baseRevision > maximumBaseRevision
        || !validateExaminerProfileFields(fields) || !authorize(userId, administrator, error, true))
        return false;

    // The write lock is taken before the latest revision is read. Of two saves that both start
    // from 4, the first stores 5; the second then finds 5 as the latest and is refused.
    if (!connection.execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        // Another program's lock is said as such; it names no check of the record.
        if (connection.lastFailureWasBusy())
            error = QString::fromLatin1(SqliteConnection::busyWriteText());
        return false;
    }
    RollbackGuard guard(&connection);
    // Asked again because the account or its roles may have changed before the lock was obtained.
    if (!authorize(userId, administrator, error, true))
        return false;

    QJsonArray examiners;
    if (!listExaminers(examiners, error)) {
        error = failureText();
        return false;
    }
    // A successful listExaminers has cleared the text, so it is set again for the checks that
    // follow.
    error = failureText();
    bool eligible = false;
    for (const QJsonValue &entry : qAsConst(examiners)) {
        const QJsonObject examiner = entry.toObject();
        // The list holds at most the user's own row for a non-administrator, so finding the
        // account in it is also the permission check. The row must be editable and its latest
        // revision must still be the base.
        if (examiner.value(QLatin1String("account_uuid")).toString() == accountUuid
            && examiner.value(QLatin1String("editable")).toBool()
            && isIntegerValue(examiner.value(QLatin1String("latest_revision")), int(baseRevision)))
            eligible = true;
    }
    if (!eligible)
        return false;

    // A first profile goes from base 0 to revision 1, an edit of revision 4 to 5.
    const int revision = int(baseRevision) + 1;
    // These are exactly the four keys that loadExaminerProfile demands; a fifth one here would
    // make the saved revision unreadable.
    const QJsonObject record{{QStringLiteral("contract"), kContract},
                             {QStringLiteral("account_uuid"), accountUuid},
                             {QStringLiteral("revision"), revision},
                             {QStringLiteral("fields"), fields}};
    QByteArray plaintext = QJsonDocument(record).toJson(QJsonDocument::Compact);
    const QByteArray profile = protectExaminerProfile(plaintext, true);
    // Wiped before the sealing result is looked at, so the failure return below cannot skip it.
    UserSeal::wipe(plaintext);
    // A revision that its own reads would refuse is never stored.
    if (profile.isEmpty() || profile.size() > maximumProfileBytes)
        return false;

    // Two accounts are involved: ?1 is the one the profile describes, while the SELECT fetches the
    // one of the user who saves, which differs when an administrator edits for someone else.
    StoreStatement insert(connection.handle(),
                          "INSERT INTO office_examiner_profiles(account_uuid,revision,"
                          "protected_profile,saved_by_user_id,saved_by_account_uuid) SELECT "
                          "?1,?2,?3,?4,account_uuid FROM workflow_account_identities WHERE "
                          "workflow_user_id=?4;");
    insert.bindText(1, accountUuid);
    insert.bindInt(2, revision);
    insert.bindBlob(3, profile);
    insert.bindInt(4, userId);
    // A saving user without an account row makes the SELECT empty: the statement completes without
    // inserting, and only the change count shows it.
    if (!insert.stepDone() || insert.changes() != 1) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
        return false;
    }
    // Part of the same transaction, so no revision is stored without its audit entry.
    if (!OfficeStoreAccess::writeAudit(connection, "office_examiner_profiles", revision,
                                       QStringLiteral("append_revision"), userId,
                                       QStringLiteral("Declared examiner profile saved; credentials not "
                                                      "verified and permissions unchanged."))) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
        return false;
    }
    if (!connection.execute(QStringLiteral("COMMIT;")))
        return false;
    // Reached only after a successful COMMIT; until then an early return leaves the guard armed to
    // undo the insert.
    guard.committed = true;
    error.clear();
    return true;
}
