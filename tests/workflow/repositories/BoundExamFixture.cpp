/*
 * Builds an examination step by step with raw inserts, each step using ids returned by earlier
 * ones. The user comes first, because the person revision, the case link and the binding all name
 * that user and the matching account. The first failing insert ends the work, leaving its reason
 * in the result and the rows already written in the database.
 */
#include "BoundExamFixture.h"
#include "SqliteTestSupport.h"

#include <sqlite3.h>

int addCredentialedUser(const QString &databasePath, const QString &displayName,
                        const QString &loginName, const QString &roleCode)
{
    RawConnection raw(databasePath);
    if (!raw.exec(QStringLiteral(
            "INSERT INTO workflow_users(display_name, login_name, password_hash, password_salt) "
            "VALUES('%1', '%2', 'hash', 'salt');")
                      .arg(displayName, loginName)))
        return 0;
    // SQLite tracks the last row id per connection, so it must be read through the same handle and
    // before the role insert replaces it.
    const int userId = int(sqlite3_last_insert_rowid(raw.handle()));
    if (!raw.exec(QStringLiteral("INSERT INTO workflow_user_roles(workflow_user_id, role_code) "
                                 "VALUES(%1, '%2');")
                      .arg(userId)
                      .arg(roleCode)))
        return 0;
    return userId;
}

BoundExam seedBoundExam(const QString &databasePath)
{
    BoundExam b;
    b.userDisplayName = QStringLiteral("Dana Examiner");
    b.userId = addCredentialedUser(databasePath, b.userDisplayName, QStringLiteral("dana"),
                                   QStringLiteral("examiner"));
    if (b.userId == 0) {
        b.error = QStringLiteral("user not created");
        return b;
    }
    RawConnection raw(databasePath);
    // A subquery pasted into later inserts instead of a fetched value. Nothing here inserts the
    // account row, so the lookup relies on the database having one for the new user.
    const QString account = QStringLiteral(
        "(SELECT account_uuid FROM workflow_account_identities WHERE workflow_user_id=%1)")
                                .arg(b.userId);
    // Runs one insert and returns its row id, or 0 after recording the error with the failing SQL.
    // Where the id is not kept, callers only test it for non-zero.
    auto run = [&](const QString &sql) {
        if (raw.exec(sql))
            return int(sqlite3_last_insert_rowid(raw.handle()));
        b.error = raw.lastError() + QStringLiteral(" in ") + sql;
        return 0;
    };
    b.incidentId = run(QStringLiteral(
        "INSERT INTO incidents(case_number, incident_title, incident_type, allegation_summary) "
        "VALUES('B-1', 'Bound', 'theft', 'A');"));
    if (!b.incidentId)
        return b;
    b.casePersonId = run(QStringLiteral(
        "INSERT INTO case_persons(incident_id, first_name, last_name, person_role) "
        "VALUES(%1, 'Ari', 'Levi', 'examinee');").arg(b.incidentId));
    if (!b.casePersonId)
        return b;
    // The revision must exist before the case link and the binding, which both refer to 'person-1'
    // at revision 1.
    if (!run(QStringLiteral(
            "INSERT INTO office_person_versions(person_uuid, revision, protected_profile, "
            "saved_by_user_id, saved_by_account_uuid) VALUES('person-1', 1, x'00', %1, %2);")
                 .arg(b.userId).arg(account)))
        return b;
    if (!run(QStringLiteral(
            "INSERT INTO office_person_case_links(case_person_id, incident_id, person_uuid, "
            "person_revision, linked_by_user_id, linked_by_account_uuid) "
            "VALUES(%1, %2, 'person-1', 1, %3, %4);")
                 .arg(b.casePersonId).arg(b.incidentId).arg(b.userId).arg(account)))
        return b;
    b.examId = run(QStringLiteral(
        "INSERT INTO kestrilon_exams(incident_id, case_person_id, exam_status) "
        "VALUES(%1, %2, 'draft');").arg(b.incidentId).arg(b.casePersonId));
    if (!b.examId)
        return b;
    // The examiner and the saver are the same user, so %4 and %5 each appear twice and one
    // argument fills both places.
    if (!run(QStringLiteral(
            "INSERT INTO office_exam_identities(exam_id, incident_id, case_person_id, "
            "person_uuid, person_revision, examiner_user_id, examiner_account_uuid, "
            "examiner_display_name, saved_by_user_id, saved_by_account_uuid) "
            "VALUES(%1, %2, %3, 'person-1', 1, %4, %5, '%6', %4, %5);")
                 .arg(b.examId).arg(b.incidentId).arg(b.casePersonId).arg(b.userId)
                 .arg(account, b.userDisplayName)))
        return b;
    // Set only after the last insert, so a partly built examination keeps ok false.
    b.ok = true;
    return b;
}
