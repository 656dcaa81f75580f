/*
 * Keeps examiner profiles as chains of versions and ties a profile to the workflow account that
 * may write for it. Saving a profile and binding an account both append a version, and the last
 * one stored for an examiner_id is current. Writes first ask the host's policy, m_officePolicy,
 * for the signed-in principal; without a policy, saving a profile goes on with no principal, while
 * binding is refused. The order is save, then bind, then act: a profile must exist before an
 * account is bound to it, and under a policy the bound account must match the principal before the
 * examiner's work is accepted.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"
#include "next/store/StoreTransaction.h"

#include <QUuid>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStoreOfficeExaminers(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A profile starts with the first status and moves to the second when an account is bound; neither
// claims that the person was verified.
const QString operatorDeclared = QStringLiteral("operator_declared_not_authenticated");
const QString accountBound = QStringLiteral("workflow_account_bound_not_person_verified");
// Written into a binding and demanded again when the examiner acts, so changing this text would
// make the bindings already stored with it fail that check.
const QString bindingContract = QStringLiteral("office-workflow-account-binding-2");

// A missing row gives an empty string, which equals none of the accepted versions, so the schema
// checks then refuse.
QString schemaVersion(Store &store)
{
    const QVariantList row = store.queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
    return row.isEmpty() ? QString() : row.first().toString();
}

// The last match wins, and an unknown examiner gives an empty object, which the caller must test
// for.
QJsonObject latestVersionOf(const QJsonArray &latest, const QString &examinerId)
{
    QJsonObject found;
    for (const QJsonValue &value : latest) {
        if (value.toObject().value(QStringLiteral("examiner_id")).toString() == examinerId)
            found = value.toObject();
    }
    return found;
}

// A missing level reads as an empty object, so an unbound profile yields an empty key instead of
// an error.
QString boundAccountKey(const QJsonObject &profile)
{
    return profile.value(QStringLiteral("workflow_account_binding"))
        .toObject()
        .value(QStringLiteral("account"))
        .toObject()
        .value(QStringLiteral("key"))
        .toString();
}

}

// Versions are compared as exact text, not as a range: a database marked "6" is refused until it
// is added here.
bool Store::hasOfficeSchema()
{
    const QString version = schemaVersion(*this);
    return version == QLatin1String("3") || version == QLatin1String("4") || version == QLatin1String("5");
}

// Has three outcomes: an empty object when no policy is installed, the host's whole reply when it
// names a usable account, or an error. With a policy, a schema 4 database can still be read
// through hasOfficeSchema, but writes that come through here are refused.
QJsonObject Store::requireOfficePrincipal(const QString &action, const QString &argument)
{
    checkAccess();
    if (!m_officePolicy)
        return QJsonObject();
    if (schemaVersion(*this) != QLatin1String("5"))
        refuseStoreOfficeExaminers("Authenticated Office writes require schema 5. Use Database Recovery to create a verified upgraded "
               "COPY; the current database is not upgraded automatically.");
    const QJsonObject result = m_officePolicy(action, argument);
    // Callers read the principal out of this reply and store or compare it, so a malformed
    // reference has to stop here.
    if (!isWorkflowAccountReference(result.value(QStringLiteral("principal")).toObject()))
        refuseStoreOfficeExaminers("Host did not provide a durable authenticated account reference");
    return result;
}

// Without allVersions, a record is kept only if no later one has the same examiner_id. Stored as
// A1, B1, A2, the list becomes B1, A2: A1 gives way to A2, and the order follows each examiner's
// last version. Inactive examiners stay in the list, so callers check that themselves.
QJsonArray Store::listOfficeExaminers(bool allVersions)
{
    if (!hasOfficeSchema())
        refuseStoreOfficeExaminers("Office requires a NEW schema-3 database; schema-2 data is not migrated");
    const QJsonArray all = listRecords(QStringLiteral("office_examiners"));
    if (allVersions)
        return all;
    QJsonArray latest;
    for (int i = 0; i < all.size(); ++i) {
        const QString examinerId = all.at(i).toObject().value(QStringLiteral("examiner_id")).toString();
        bool replaced = false;
        for (int j = i + 1; j < all.size() && !replaced; ++j)
            replaced = all.at(j).toObject().value(QStringLiteral("examiner_id")).toString() == examinerId;
        if (!replaced)
            latest.append(all.at(i));
    }
    return latest;
}

// Creates an examiner when the input has no examiner_id and otherwise appends a version to the
// existing one. The returned id names the new version, not the examiner.
QString Store::saveOfficeExaminerProfile(const QJsonObject &input, const QString &operatorText,
                                         const QString &expectedPreviousId)
{
    requireOfficePrincipal(QStringLiteral("office_profile"), QString());
    if (!hasOfficeSchema())
        refuseStoreOfficeExaminers("Office requires schema 3");
    requireBoundedText(operatorText, 200, QStringLiteral("Operator attribution required (not authentication)"));
    const QString name = input.value(QStringLiteral("name")).toString();
    requireBoundedText(name, 200, QStringLiteral("Examiner name required, up to 200 characters"));
    const QString staffReference = input.value(QStringLiteral("staff_reference")).toString();
    requireBoundedText(staffReference, 100, QStringLiteral("Unique office staff reference required"));
    // A missing or non-boolean value would otherwise turn into false when converted, and the
    // examiner would be deactivated by accident.
    const QJsonValue active = input.value(QStringLiteral("active"));
    if (!active.isBool())
        refuseStoreOfficeExaminers("Explicit active status required");

    const QString examinerIdInput = input.value(QStringLiteral("examiner_id")).toString();
    const QString reference = staffReference.trimmed();
    QJsonObject current;
    // One pass finds the current version and checks that the staff reference is free. The
    // examiner's own profile is skipped, or each edit would clash with itself. Case is ignored, so
    // "ab-7" is refused when another profile, active or not, has "AB-7".
    for (const QJsonValue &value : listOfficeExaminers(false)) {
        const QJsonObject profile = value.toObject();
        if (!examinerIdInput.isEmpty() && profile.value(QStringLiteral("examiner_id")).toString() == examinerIdInput) {
            current = profile;
            continue;
        }
        if (profile.value(QStringLiteral("staff_reference")).toString().compare(reference, Qt::CaseInsensitive) == 0)
            refuseStoreOfficeExaminers("Staff reference already registered; do not merge people by name");
    }

    QString examinerId;
    qlonglong version = 1;
    if (!examinerIdInput.isEmpty()) {
        // expectedPreviousId must be the id of the version the caller edited; if a newer one was
        // stored meanwhile, the edit is refused rather than laid over it.
        if (current.isEmpty() || current.value(QStringLiteral("id")).toString() != expectedPreviousId)
            refuseStoreOfficeExaminers("Examiner changed; reload before saving");
        version = current.value(QStringLiteral("version")).toVariant().toLongLong() + 1;
        // This comparison is exact after trimming: for a stored "AB-7", " AB-7 " passes and "ab-7"
        // does not.
        if (current.value(QStringLiteral("staff_reference")).toString() != reference)
            refuseStoreOfficeExaminers("Stable staff reference cannot be renamed");
        examinerId = examinerIdInput;
    } else {
        if (!expectedPreviousId.isEmpty())
            refuseStoreOfficeExaminers("New examiner cannot replace an existing version");
        // The generated id stays the same through all later versions, while the record's own id
        // names a single version.
        examinerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    QJsonObject record{
        {QStringLiteral("contract"), QStringLiteral("office-examiner-profile-1")},
        {QStringLiteral("examiner_id"), examinerId},
        {QStringLiteral("version"), version},
        {QStringLiteral("name"), name.trimmed()},
        {QStringLiteral("staff_reference"), reference},
        {QStringLiteral("active"), active},
        {QStringLiteral("previous_id"), expectedPreviousId},
        {QStringLiteral("operator"), operatorText.trimmed()},
        {QStringLiteral("created_at"), officeUtcNow()},
        {QStringLiteral("identity_status"), operatorDeclared},
    };
    // The record is built anew from the input, so the binding must be carried over by hand.
    // Without this, correcting a name would drop the account, and the examiner could no longer act
    // under a policy. A deactivated profile keeps its binding too, and its account therefore stays
    // taken.
    if (current.contains(QStringLiteral("workflow_account_binding"))) {
        record.insert(QStringLiteral("workflow_account_binding"), current.value(QStringLiteral("workflow_account_binding")));
        record.insert(QStringLiteral("identity_status"), accountBound);
    }

    StoreTransaction transaction(*this, QStringLiteral("Cannot start office transaction"),
                                 QStringLiteral("Cannot commit office profile"));
    const QString id = insertRecord(QStringLiteral("office_examiners"), record,
                                    {QStringLiteral("examiner_id"), QStringLiteral("version")}, {examinerId, version});
    transaction.commit();
    return id;
}

// Asks the host to resolve the account and then checks that the answer fits the request. Plain
// digits mean an account id and anything else a login name: "42" must match account_id 42, while
// "login:42" must match the login name "42".
QJsonObject Store::resolveBindingTarget(const QString &accountText)
{
    if (!m_officePolicy)
        refuseStoreOfficeExaminers("Account binding requires an authenticated native Workflow host");
    const QJsonObject result = requireOfficePrincipal(QStringLiteral("office_bind"), accountText);
    const QJsonObject target = result.value(QStringLiteral("target")).toObject();

    // "login:" is never an identifier, whatever follows it.
    bool isIdentifier = false;
    const qlonglong identifier = accountText.toLongLong(&isIdentifier, 10);
    bool matches = false;
    if (isWorkflowAccountReference(target)) {
        if (isIdentifier) {
            bool ok = false;
            // Going through a variant and text accepts the account id both as a JSON number and as
            // a string.
            const qlonglong targetId = target.value(QStringLiteral("account_id")).toVariant().toString().toLongLong(&ok);
            matches = ok && targetId == identifier;
        } else {
            const QString login = accountText.startsWith(QLatin1String("login:")) ? accountText.mid(6) : accountText;
            matches = target.value(QStringLiteral("login_name")) == QJsonValue(login);
        }
        // The target must come from the same authority as the signed-in principal, since equal ids
        // or logins under two authorities need not be the same account.
        matches = matches
                  && target.value(QStringLiteral("authority"))
                         == result.value(QStringLiteral("principal")).toObject().value(QStringLiteral("authority"));
    }
    if (!matches)
        refuseStoreOfficeExaminers("Host did not validate the target account");
    return target;
}

// Appends a version that equals the current profile plus the binding. Unlike saving a profile,
// this needs a policy, because both the target account and the person binding it come from the
// host.
QString Store::bindExaminerAccount(const QString &examinerId, const QString &accountText, const QString &operatorText,
                                   const QString &expectedVersionId)
{
    if (!m_officePolicy || !hasOfficeSchema())
        refuseStoreOfficeExaminers("Authenticated native Office required");
    requireBoundedText(operatorText, 200, QStringLiteral("Operator attribution required"));
    const QJsonObject target = resolveBindingTarget(accountText);
    // resolveBindingTarget returns the target alone, so the policy is asked a second time to learn
    // who is doing the binding. The policy therefore runs twice for one call.
    const QJsonObject principal =
        requireOfficePrincipal(QStringLiteral("office_bind"), accountText).value(QStringLiteral("principal")).toObject();

    const QString targetKey = target.value(QStringLiteral("key")).toString();
    QJsonObject current;
    for (const QJsonValue &value : listOfficeExaminers(false)) {
        const QJsonObject profile = value.toObject();
        if (profile.value(QStringLiteral("examiner_id")).toString() == examinerId)
            current = profile;
        // One account may serve one examiner only. The loop covers the chosen examiner as well, so
        // binding the same account again stops here, while a different account for a bound profile
        // reaches the immutability refusal below.
        if (profile.contains(QStringLiteral("workflow_account_binding")) && boundAccountKey(profile) == targetKey)
            refuseStoreOfficeExaminers("This account is already bound to an examiner profile");
    }
    if (current.isEmpty() || current.value(QStringLiteral("active")) != QJsonValue(true)
        || current.value(QStringLiteral("id")).toString() != expectedVersionId)
        refuseStoreOfficeExaminers("Select the current active examiner version; reload on a stale selection");
    if (current.contains(QStringLiteral("workflow_account_binding")))
        refuseStoreOfficeExaminers("Existing account binding is immutable; rebinding needs a separate audited recovery workflow");

    const QString now = officeUtcNow();
    QJsonObject record = current;
    // The copied id belongs to the version being replaced and must not be stored as part of the
    // new record.
    record.remove(QStringLiteral("id"));
    const qlonglong version = current.value(QStringLiteral("version")).toVariant().toLongLong() + 1;
    record.insert(QStringLiteral("version"), version);
    record.insert(QStringLiteral("previous_id"), expectedVersionId);
    record.insert(QStringLiteral("operator"), operatorText.trimmed());
    // The version and the binding share one timestamp, so the two cannot differ by a clock tick.
    record.insert(QStringLiteral("created_at"), now);
    record.insert(QStringLiteral("workflow_account_binding"),
                  QJsonObject{{QStringLiteral("contract"), bindingContract},
                              {QStringLiteral("account"), target},
                              {QStringLiteral("bound_by"), principal},
                              {QStringLiteral("created_at"), now}});
    record.insert(QStringLiteral("identity_status"), accountBound);

    StoreTransaction transaction(*this, QStringLiteral("Cannot start binding transaction"),
                                 QStringLiteral("Cannot commit account binding"));
    const QString id = insertRecord(QStringLiteral("office_examiners"), record,
                                    {QStringLiteral("examiner_id"), QStringLiteral("version")}, {examinerId, version});
    transaction.commit();
    return id;
}

// Returns the principal extended with the profile version in force, for storing as evidence. An
// empty object means that no policy is installed, not that the check failed; a failed check
// throws.
QJsonObject Store::requireBoundExaminerPrincipal(const QString &examinerId, const QString &action)
{
    const QJsonObject result = requireOfficePrincipal(action, QString());
    if (!m_officePolicy)
        return QJsonObject();
    const QJsonObject principal = result.value(QStringLiteral("principal")).toObject();
    const QJsonObject profile = latestVersionOf(listOfficeExaminers(false), examinerId);
    const QJsonObject binding = profile.value(QStringLiteral("workflow_account_binding")).toObject();
    const QJsonObject account = binding.value(QStringLiteral("account")).toObject();
    // An absent profile or binding reads as an empty object and fails these tests. The contract
    // must match exactly, so a binding stored under another contract text is refused even if its
    // account key is the right one.
    if (profile.isEmpty() || profile.value(QStringLiteral("active")) != QJsonValue(true)
        || binding.value(QStringLiteral("contract")) != QJsonValue(bindingContract) || !isWorkflowAccountReference(account)
        || account.value(QStringLiteral("key")) != principal.value(QStringLiteral("key")))
        refuseStoreOfficeExaminers("The signed-in account must have a durable explicit binding to this active examiner profile; legacy "
               "bindings require reviewed recovery");
    QJsonObject bound = principal;
    bound.insert(QStringLiteral("examiner_version_id"), profile.value(QStringLiteral("id")));
    return bound;
}

}
