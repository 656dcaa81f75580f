/*
 * Binds an examination to a person revision, an examiner account and, where one exists, a profile
 * revision, and reads such bindings back. Each public call authorizes first and then works through
 * the store's one connection. The preview shows that the examination is still open and unbound and
 * gathers the linked person and the examiners to choose from. Binding rebuilds that preview under
 * the write lock and inserts only when it equals the one the caller holds. Loading checks the
 * frozen values against the current tables and fails on a disagreement. Load and preview fill
 * their output object as a last step, so after a failure it is empty.
 */
#include "next/handoff/identity/ExamIdentityStore.h"

#include "platform/StoredId.h"

#include "next/handoff/identity/ExaminerProfileStore.h"
#include "next/handoff/identity/OfficeStoreAccess.h"
#include "next/handoff/identity/RollbackGuard.h"
#include "next/handoff/identity/StoreStatement.h"
#include "workflow/service/WorkflowService.h"

#include <QJsonArray>
#include <QJsonValue>

#include <memory>

namespace {

// The type test matters: a missing value reads as 0 and would otherwise match an expected 0.
bool sameInteger(const QJsonValue &value, int expected)
{
    return value.isDouble() && value.toDouble() == double(expected);
}

// A missing value reads as an empty string; the type test keeps it from matching an empty expected
// text.
bool sameText(const QJsonValue &value, const QString &expected)
{
    return value.isString() && value.toString() == expected;
}

// The profile revision as its own short-lived store loads it; empty on any failure.
QJsonObject loadPinnedProfile(WorkflowService *service, const QString &accountUuid, int revision)
{
    // This store opens its own connection, so during a bind it sees committed rows only. That is
    // enough, because the bind itself writes no profile revision. Its error text is dropped and
    // the callers keep their own.
    const auto profiles = std::make_unique<ExaminerProfileStore>(service);
    QJsonObject profile;
    QString ignored;
    if (!profiles->loadExaminerProfile(accountUuid, revision, profile, ignored))
        return QJsonObject();
    return profile;
}

}

ExamIdentityStore::ExamIdentityStore(WorkflowService *service)
    : service(service),
      connection(service ? service->databasePath() : QString()),
      persons(service)
{
    // SQLite keeps foreign key enforcement per connection, so it has to be switched on for this
    // one before it writes.
    OfficeStoreAccess::enforceForeignKeys(connection);
}

ExamIdentityStore::~ExamIdentityStore()
{
    connection.close();
}

// Sets the general failure text first and leaves it there on success too, so each caller clears it
// when its own work is done. An administrator or an examiner may use the store; the administrator
// flag serves only to widen the examiner list in the preview.
bool ExamIdentityStore::authorize(int &userId, bool &administrator, QString &error)
{
    userId = 0;
    administrator = false;
    error = failureText();
    const int id = OfficeStoreAccess::authorizedUserId(
        service, QStringLiteral("exam identity"),
        {QStringLiteral("admin"), QStringLiteral("examiner")});
    if (id <= 0 || !connection.handle())
        return false;
    userId = id;
    administrator = OfficeStoreAccess::holdsRole(
        service, QStringLiteral("exam identity administration"), {QStringLiteral("admin")});
    return true;
}

// Returns true with an empty identity for an examination that exists but is unbound, and false
// when the incident has no such examination. A caller must therefore test both the return value
// and the object.
bool ExamIdentityStore::loadExamIdentity(int incidentId, int examId, QJsonObject &identity,
                                         QString &error)
{
    identity = QJsonObject();
    int userId = 0;
    bool administrator = false;
    if (!authorize(userId, administrator, error) || incidentId < 1 || examId < 1)
        return false;

    // The left joins keep the examination's row when nothing is bound to it. No row then means no
    // such examination in this incident, while a row with null binding columns means unbound.
    StoreStatement query(
        connection.handle(),
        "SELECT e.case_person_id,b.case_person_id,b.incident_id,b.person_uuid,b.person_revision,"
        "b.examiner_user_id,b.examiner_account_uuid,b.examiner_display_name,"
        "b.saved_by_account_uuid,b.saved_at,i.account_uuid FROM kestrilon_exams e LEFT JOIN "
        "office_exam_identities b ON b.exam_id=e.exam_id LEFT JOIN workflow_account_identities i "
        "ON i.workflow_user_id=b.examiner_user_id WHERE e.exam_id=?1 AND e.incident_id=?2;");
    query.bindInt(1, examId);
    query.bindInt(2, incidentId);
    if (!query.stepRow())
        return false;
    if (query.isNull(1)) {
        error.clear();
        return true;
    }
    const int casePersonId = query.columnInt(0);
    const QString personUuid = query.columnText(3);
    const int personRevision = query.columnInt(4);
    const QString examinerAccount = query.columnText(6);
    // The binding must still name the examination's present case person and incident, and the
    // examiner's user id must still lead to the frozen account. The empty test keeps two absent
    // account values from matching each other.
    if (query.columnInt(1) != casePersonId || query.columnInt(2) != incidentId
        || examinerAccount.isEmpty() || examinerAccount != query.columnText(10))
        return false;

    QJsonObject record{{QStringLiteral("contract"), QStringLiteral("native-exam-identity-1")},
                       {QStringLiteral("exam_id"), examId},
                       {QStringLiteral("incident_id"), incidentId},
                       {QStringLiteral("case_person_id"), casePersonId},
                       {QStringLiteral("person_uuid"), personUuid},
                       {QStringLiteral("person_revision"), personRevision},
                       {QStringLiteral("examiner_user_id"), query.columnInt(5)},
                       {QStringLiteral("examiner_account_uuid"), examinerAccount},
                       {QStringLiteral("examiner_display_name"), query.columnText(7)},
                       {QStringLiteral("saved_by_account_uuid"), query.columnText(8)},
                       {QStringLiteral("saved_at"), query.columnText(9)}};

    QString inner;
    QJsonObject link;
    // The case person's link has to show the frozen person and revision still: if revision 3 was
    // bound and the link now says 4, the load fails and no mixed record is returned.
    if (!persons.loadCasePersonLink(incidentId, casePersonId, link, inner) || link.isEmpty()
        || !sameText(link.value(QLatin1String("person_uuid")), personUuid)
        || !sameInteger(link.value(QLatin1String("revision")), personRevision))
        return false;
    QJsonObject person;
    // Asks for the frozen revision explicitly, so the profile shown is the one that was bound.
    if (!persons.loadPerson(personUuid, person, inner, personRevision))
        return false;
    record.insert(QStringLiteral("profile"), person);

    StoreStatement pinned(connection.handle(),
                          "SELECT account_uuid,profile_revision FROM office_examiner_exam_profiles "
                          "WHERE exam_id=?1;");
    pinned.bindInt(1, examId);
    // No row is a normal outcome: the examiner had no profile when the binding was made, and the
    // record then lacks both professional_profile keys. A row for another account, or a step that
    // ends in neither row nor done, fails the load.
    const int code = pinned.step();
    if (code == StoreStatement::rowCode()) {
        if (pinned.columnText(0) != examinerAccount)
            return false;
        const int profileRevision = pinned.columnInt(1);
        const QJsonObject profile = loadPinnedProfile(service, examinerAccount, profileRevision);
        if (profile.isEmpty())
            return false;
        record.insert(QStringLiteral("professional_profile"), profile);
        record.insert(QStringLiteral("professional_profile_revision"), profileRevision);
    } else if (code != StoreStatement::doneCode()) {
        return false;
    }

    identity = record;
    error.clear();
    return true;
}

// Builds the object that the user confirms and that bindExamIdentity later compares as a whole. It
// writes nothing and can be repeated, which the bind relies on.
bool ExamIdentityStore::previewExamIdentity(int incidentId, int examId, QJsonObject &preview,
                                            QString &error)
{
    preview = QJsonObject();
    int userId = 0;
    bool administrator = false;
    if (!authorize(userId, administrator, error))
        return false;

    QJsonObject bound;
    QString inner;
    // Two cases stop here: the load failed, or the examination is already bound. Only a successful
    // load with an empty record goes on.
    if (!loadExamIdentity(incidentId, examId, bound, inner) || !bound.isEmpty())
        return false;

    int casePersonId = 0;
    {
        // An examination qualifies while it has no legacy session, stored as null or 0, and its
        // status is draft or prepared. The status is thus checked again each time a bind rebuilds
        // the preview.
        StoreStatement exam(connection.handle(),
                            "SELECT case_person_id FROM kestrilon_exams WHERE exam_id=?1 AND "
                            "incident_id=?2 AND COALESCE(legacy_session_id,0)=0 AND exam_status "
                            "IN ('draft','prepared');");
        exam.bindInt(1, examId);
        exam.bindInt(2, incidentId);
        if (!exam.stepRow())
            return false;
        casePersonId = exam.columnInt(0);
    }

    QJsonObject link;
    // A participant without a linked person leaves nothing to freeze, so this is a failure and not
    // an empty preview.
    if (!persons.loadCasePersonLink(incidentId, casePersonId, link, inner) || link.isEmpty())
        return false;

    // An administrator gets each active user who has a password and an active examiner role;
    // anyone else gets at most their own row, under the same conditions. DISTINCT folds repeated
    // role rows into one entry, and revision 0 stands for no saved profile. The fixed order
    // matters because JSON arrays are compared position by position.
    StoreStatement query(
        connection.handle(),
        "SELECT DISTINCT u.workflow_user_id,i.account_uuid,u.display_name,COALESCE((SELECT "
        "MAX(p.revision) FROM office_examiner_profiles p WHERE p.account_uuid=i.account_uuid),0) "
        "FROM workflow_users u JOIN workflow_account_identities i ON "
        "i.workflow_user_id=u.workflow_user_id JOIN workflow_user_roles r ON "
        "r.workflow_user_id=u.workflow_user_id WHERE u.active_flag=1 AND "
        "COALESCE(u.password_hash,'')<>'' AND r.role_code='examiner' AND r.active_flag=1 AND "
        "(?1=1 OR u.workflow_user_id=?2) ORDER BY u.workflow_user_id;");
    query.bindInt(1, administrator ? 1 : 0);
    query.bindInt(2, userId);
    QJsonArray examiners;
    int code;
    while ((code = query.step()) == StoreStatement::rowCode()) {
        examiners.append(QJsonObject{{QStringLiteral("user_id"), query.columnInt(0)},
                                     {QStringLiteral("account_uuid"), query.columnText(1)},
                                     {QStringLiteral("display_name"), query.columnText(2)},
                                     {QStringLiteral("profile_revision"), query.columnInt(3)}});
    }
    // The loop also ends on an error; without this test a list cut short would pass as complete.
    if (code != StoreStatement::doneCode())
        return false;

    // Taken out so that it plays no part in the bind's comparison; the binding stores the link's
    // own revision.
    link.remove(QStringLiteral("latest_revision"));
    // Each value here takes part in the equality test of the bind. A field that differs from call
    // to call, such as a time, would make each bind fail, and actor_user_id makes a preview usable
    // only by the user who took it.
    preview = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-exam-identity-preview-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("incident_id"), incidentId},
        {QStringLiteral("case_person_id"), casePersonId},
        {QStringLiteral("actor_user_id"), userId},
        {QStringLiteral("profile"), link},
        {QStringLiteral("examiners"), examiners}};
    error.clear();
    return true;
}

bool ExamIdentityStore::bindExamIdentity(int incidentId, int examId, int examinerUserId,
                                         const QJsonObject &expectedPreview, QString &error)
{
    error = failureText();
    int actorUserId = 0;
    bool administrator = false;
    // A refused session takes no write lock; the check is made again under the lock.
    if (examinerUserId < 1 || !authorize(actorUserId, administrator, error))
        return false;
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so no other connection can change the
    // tables between the rebuilt preview and the inserts.
    if (!connection.execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        // Another program's lock is said as such; it names no check of the record.
        if (connection.lastFailureWasBusy())
            error = QString::fromLatin1(SqliteConnection::busyWriteText());
        return false;
    }
    // Created only after the transaction has begun; the early returns below rely on it to undo
    // what was written.
    RollbackGuard guard(&connection);

    QJsonObject preview;
    QString inner;
    // If the preview showed profile revision 4 and the examiner has since saved 5, the objects
    // differ and nothing is bound. The inner text is kept apart so that error still holds the
    // general message.
    if (!previewExamIdentity(incidentId, examId, preview, inner) || preview != expectedPreview)
        return false;

    QJsonObject chosen;
    const QJsonArray examiners = preview.value(QLatin1String("examiners")).toArray();
    // The examiner must be in the list just rebuilt. Since that list holds at most the user's own
    // row for a non-administrator, this also stops such a user from binding someone else.
    for (const QJsonValue &entry : examiners) {
        if (sameInteger(entry.toObject().value(QLatin1String("user_id")), examinerUserId))
            chosen = entry.toObject();
    }
    if (chosen.isEmpty())
        return false;

    const QJsonObject profile = preview.value(QLatin1String("profile")).toObject();
    const QString account = chosen.value(QLatin1String("account_uuid")).toString();
    // Uses the actor established under the lock in place of the one read before it.
    actorUserId = preview.value(QLatin1String("actor_user_id")).toInt();
    {
        StoreStatement insert(
            connection.handle(),
            "INSERT INTO office_exam_identities(exam_id,incident_id,case_person_id,person_uuid,"
            "person_revision,examiner_user_id,examiner_account_uuid,examiner_display_name,"
            "saved_by_user_id,saved_by_account_uuid) SELECT ?1,?2,?3,?4,?5,?6,?7,?8,?9,"
            "account_uuid FROM workflow_account_identities WHERE workflow_user_id=?9;");
        insert.bindInt(1, examId);
        insert.bindInt(2, incidentId);
        insert.bindInt(3, preview.value(QLatin1String("case_person_id")).toInt());
        insert.bindText(4, profile.value(QLatin1String("person_uuid")).toString());
        insert.bindInt(5, profile.value(QLatin1String("revision")).toInt());
        insert.bindInt(6, examinerUserId);
        insert.bindText(7, account);
        insert.bindText(8, chosen.value(QLatin1String("display_name")).toString());
        insert.bindInt(9, actorUserId);
        // The account of the saving user comes from the SELECT. If that user has no account row,
        // the statement completes but inserts nothing, which only the change count reveals.
        if (!insert.stepDone() || insert.changes() != 1) {
            error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
            return false;
        }
    }

    const int profileRevision = chosen.value(QLatin1String("profile_revision")).toInt();
    // Revision 0 means the examiner has no profile; the binding is then stored without a pinned
    // one.
    if (profileRevision > 0) {
        // The pinned revision must open under the current account and pass its rules.
        if (loadPinnedProfile(service, account, profileRevision).isEmpty())
            return false;
        StoreStatement pin(connection.handle(),
                           "INSERT INTO office_examiner_exam_profiles(exam_id,account_uuid,"
                           "profile_revision) VALUES(?1,?2,?3);");
        pin.bindInt(1, examId);
        pin.bindText(2, account);
        pin.bindInt(3, profileRevision);
        if (!pin.stepDone()) {
            error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
            return false;
        }
    }

    // Written in the same transaction, so the binding and its audit entry are stored together or
    // not at all.
    if (!OfficeStoreAccess::writeAudit(connection, "office_exam_identities", examId,
                                       QStringLiteral("explicit_freeze"), actorUserId,
                                       QStringLiteral("Exam account and person revision explicitly frozen; "
                                                      "no legacy text or recording changed."))) {
        error = StoredId::refusing(connection.handle()) ? StoredId::doesNotFitText() : error;
        return false;
    }
    if (!connection.execute(QStringLiteral("COMMIT;")))
        return false;
    // Set only after COMMIT has succeeded. SQLite can refuse a commit and leave the transaction
    // open, and the guard must then still be armed.
    guard.committed = true;
    error.clear();
    return true;
}
