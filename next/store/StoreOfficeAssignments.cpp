/*
 * Reads an exam together with its assignments and opinions, appends the records that hand a draft
 * exam to an examiner, and lists the exams of one person. Assignments form a growing list in which
 * the last element is the current one, and a reassignment adds an element that points back through
 * previous_id. The exam state read is the shared base: both the assignment writer and the person
 * history start from it. Refusals are thrown as errors, and the writer opens its transaction after
 * its checks have passed.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"
#include "next/store/StoreTransaction.h"

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseStoreOfficeAssignments(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

}

// The last two members are fixed values, whatever the stored records say. An opinion in the list
// may carry a different identity_status of its own, so read that from the opinion and not from
// here.
QJsonObject Store::officeExamState(const QString &examId)
{
    if (!hasOfficeSchema())
        refuseStoreOfficeAssignments("Office requires schema 3");
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    return QJsonObject{
        {QStringLiteral("exam"), exam},
        {QStringLiteral("assignments"), listRecords(QStringLiteral("office_assignments"), examId)},
        {QStringLiteral("opinions"), listRecords(QStringLiteral("office_opinions"), examId)},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("identity_status"), QStringLiteral("operator_declared_not_authenticated")},
    };
}

// Returns the id of the new assignment record. The principal returned by the policy check is not
// kept, as only its refusal matters here.
QString Store::assignOfficeExaminer(const QString &examId, const QString &examinerId, const QString &reason,
                                    const QString &operatorText, const QString &expectedPreviousAssignmentId)
{
    requireOfficePrincipal(QStringLiteral("office_assignment"), QString());
    const QJsonObject state = officeExamState(examId);
    // A missing or non-text state also differs from "draft" and is refused.
    if (state.value(QStringLiteral("exam")).toObject().value(QStringLiteral("state")) != QJsonValue(QStringLiteral("draft")))
        refuseStoreOfficeAssignments("Assign or reassign only a draft exam; historical/active assignments are never rewritten");
    requireBoundedText(operatorText, 200, QStringLiteral("Operator attribution required"));
    requireBoundedText(reason, 2000, QStringLiteral("Assignment reason required"));
    const QJsonArray assignments = state.value(QStringLiteral("assignments")).toArray();
    // The caller names the last assignment it saw. If another one has been appended since, the ids
    // differ and the caller has to reload before it can reassign.
    if (lastRecordId(assignments) != expectedPreviousAssignmentId)
        refuseStoreOfficeAssignments("Assignment changed; reload first");

    QJsonObject examiner;
    // The list holds just the newest version of an examiner, so a deactivated examiner cannot be
    // picked through an older version that was still active.
    for (const QJsonValue &value : listOfficeExaminers(false)) {
        if (value.toObject().value(QStringLiteral("examiner_id")).toString() == examinerId)
            examiner = value.toObject();
    }
    // The empty id is tested separately because a profile without examiner_id also reads as an
    // empty string and would match it.
    if (examinerId.isEmpty() || examiner.isEmpty() || examiner.value(QStringLiteral("active")) != QJsonValue(true))
        refuseStoreOfficeAssignments("Select an active registered examiner");
    // Only the current assignment counts: after A then B, A can be assigned again, but A directly
    // after A is refused, even with a newer profile version.
    if (!assignments.isEmpty()
        && assignments.last().toObject().value(QStringLiteral("examiner_id")).toString() == examinerId)
        refuseStoreOfficeAssignments("Examiner already assigned; duplicate assignment refused");

    // Name, staff reference and version id are copied from the profile, so later profile edits
    // leave this assignment as it was made.
    const QJsonObject record{
        {QStringLiteral("contract"), QStringLiteral("office-exam-assignment-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("examiner_id"), examinerId},
        {QStringLiteral("examiner_version_id"), examiner.value(QStringLiteral("id"))},
        {QStringLiteral("examiner_name"), examiner.value(QStringLiteral("name"))},
        {QStringLiteral("staff_reference"), examiner.value(QStringLiteral("staff_reference"))},
        {QStringLiteral("previous_id"), expectedPreviousAssignmentId},
        {QStringLiteral("reason"), reason.trimmed()},
        {QStringLiteral("operator"), operatorText.trimmed()},
        {QStringLiteral("created_at"), officeUtcNow()},
        {QStringLiteral("identity_status"), QStringLiteral("operator_declared_not_authenticated")},
    };
    StoreTransaction transaction(*this, QStringLiteral("Cannot start assignment transaction"),
                                 QStringLiteral("Cannot commit assignment"));
    // Column names and values pair up by position. With two assignments stored, the new one gets
    // version 3; that number goes to the column and is not part of the JSON record.
    const QString id = insertRecord(QStringLiteral("office_assignments"), record,
                                    {QStringLiteral("exam_id"), QStringLiteral("examiner_version_id"),
                                     QStringLiteral("version")},
                                    {examId, examiner.value(QStringLiteral("id")).toString(),
                                     qlonglong(assignments.size() + 1)});
    transaction.commit();
    return id;
}

QJsonArray Store::officePersonHistory(const QString &personId)
{
    if (!hasOfficeSchema())
        refuseStoreOfficeAssignments("Office requires schema 3");
    loadRecord(QStringLiteral("persons"), personId);
    const QJsonArray exams = listRecords(QStringLiteral("exams"));
    QJsonArray rows;
    // Walking backwards puts the last stored exam first. An empty list starts at -1, so the loop
    // is skipped and the result is empty.
    for (int i = exams.size() - 1; i >= 0; --i) {
        const QJsonObject exam = exams.at(i).toObject();
        if (exam.value(QStringLiteral("person_id")).toString() != personId)
            continue;
        const QString examId = exam.value(QStringLiteral("id")).toString();
        const QJsonObject state = officeExamState(examId);
        const QString caseId = exam.value(QStringLiteral("case_id")).toString();
        const QJsonObject caseRecord = loadRecord(QStringLiteral("cases"), caseId);
        const QJsonArray assignments = state.value(QStringLiteral("assignments")).toArray();
        const QJsonArray opinions = state.value(QStringLiteral("opinions")).toArray();

        // last_opinion_at is an explicit null when there is no opinion, so the key is present in
        // each row.
        QJsonObject row{
            {QStringLiteral("exam_id"), examId},
            {QStringLiteral("case_id"), caseId},
            {QStringLiteral("person_id"), personId},
            {QStringLiteral("case_title"), caseRecord.value(QStringLiteral("title"))},
            {QStringLiteral("state"), exam.value(QStringLiteral("state"))},
            {QStringLiteral("opinion_versions"), opinions.size()},
            {QStringLiteral("last_opinion_at"),
             opinions.isEmpty() ? QJsonValue(QJsonValue::Null)
                                : opinions.last().toObject().value(QStringLiteral("created_at"))},
        };
        // The exam title and the examiner members are left out when there is nothing to show, so
        // readers must test for these keys.
        if (exam.contains(QStringLiteral("title")))
            row.insert(QStringLiteral("exam_title"), exam.value(QStringLiteral("title")));
        if (!assignments.isEmpty()) {
            const QJsonObject latest = assignments.last().toObject();
            row.insert(QStringLiteral("examiner_name"), latest.value(QStringLiteral("examiner_name")));
            row.insert(QStringLiteral("examiner_id"), latest.value(QStringLiteral("examiner_id")));
        }
        rows.append(row);
    }
    return rows;
}

}
