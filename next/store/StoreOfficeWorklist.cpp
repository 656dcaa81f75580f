/*
 * Builds the office worklist: a JSON row for each exam saying what office work comes next and how
 * preparation stands. officeWorklist reads in bulk first, priming record lists, loading the
 * persons and cases that exams name, and calling listRecordsByExam for the child tables. Its loop
 * over the exams then mostly looks things up in those hashes instead of querying again. The work
 * state is settled from the exam state, the latest assignment, the opinions and, where the schema
 * has them, the peer reviews. The priming has to come before the loop, because examWorkflowState
 * is called there once per exam.
 */
#include "next/store/Store.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/OfficeRecords.h"

#include "next/store/OwnerStatement.h"

#include <QHash>

#include <sqlite3.h>

namespace KestrilonNext {

// Groups a whole table by exam_id, keeping rowid order inside each array, so last() on a group is
// the row with the highest rowid. An exam without rows gets no key; callers use value(), which
// then gives an empty array.
QHash<QString, QJsonArray> Store::listRecordsByExam(const QString &kind)
{
    // A fixed set of tables: the kind is never outside text pasted into SQL.
    static const QStringList kinds = {QStringLiteral("office_assignments"), QStringLiteral("office_opinions"),
                                      QStringLiteral("office_peer_reviews"), QStringLiteral("snapshots"),
                                      QStringLiteral("analyses")};
    // SQLite cannot bind a table name as a parameter, so the name has to be joined into the SQL
    // text. This exact, case-sensitive match must therefore come before the statement is built.
    if (!kinds.contains(kind))
        throw Error(QStringLiteral("Invalid parent filter"));
    checkAccess();
    struct Row
    {
        QString id;
        QString examId;
        QByteArray payload;
    };
    // Rows are copied out raw and decoded later. The inner block destroys the statement first, so
    // recordFromRow never runs while this read is still stepping.
    QList<Row> rows;
    {
        const QByteArray sql =
            (QStringLiteral("SELECT id,exam_id,payload FROM ") + kind + QStringLiteral(" ORDER BY rowid")).toUtf8();
        OwnerStatement statement(m_db, sql.constData());
        if (!statement.prepared())
            throw Error(QStringLiteral("Cannot list records"));
        int rc = SQLITE_ROW;
        while ((rc = statement.step()) == SQLITE_ROW)
            rows.append({statement.column(0).toString(), statement.column(1).toString(),
                         statement.column(2).toByteArray()});
        // The loop ends on any code but SQLITE_ROW, and only SQLITE_DONE means the table was read
        // to its end. A busy or failing database throws here instead of passing off a short list
        // as complete.
        if (rc != SQLITE_DONE)
            throw Error(QStringLiteral("Cannot list records"));
    }
    // operator[] creates an empty array the first time an exam is seen. Rows for exams A, B, A end
    // up as A with the first and third row, B with the second.
    QHash<QString, QJsonArray> grouped;
    for (const Row &row : rows)
        grouped[row.examId].append(recordFromRow(kind, row.id, row.payload, {}));
    return grouped;
}

// A missing office schema stops the call with an Error. A missing peer review schema does not:
// exams that have an active assignee and an opinion then show review_unavailable.
QJsonArray Store::officeWorklist()
{
    // Has to be a named local: it lives until the function returns, whereas an unnamed temporary
    // would end on this line, before any list is primed.
    const ReadMemoScope memo(*this);
    if (!hasOfficeSchema())
        throw Error(QStringLiteral("Office worklist requires schema 3, 4 or 5; no automatic migration"));
    // Keyed by examiner_id, with a later entry replacing an earlier one. The array itself is kept
    // as well, because peerReviewStatusFrom takes it in that form.
    QHash<QString, QJsonObject> profiles;
    const QJsonArray latestProfiles = listOfficeExaminers(false);
    for (const QJsonValue &value : latestProfiles)
        profiles.insert(value.toObject().value(QStringLiteral("examiner_id")).toString(), value.toObject());
    const bool peerReviews = hasPeerReviewSchema();

    QHash<QString, QJsonObject> persons;
    QHash<QString, QJsonObject> cases;
    const QJsonArray exams = listRecords(QStringLiteral("exams"));
    // What every exam's workflow state lists, read once for all of them.
    primeRecordLists(QStringLiteral("questions"), QStringLiteral("exam_id"));
    primeRecordLists(QStringLiteral("snapshots"), QStringLiteral("exam_id"));
    primeRecordLists(QStringLiteral("analyses"), QStringLiteral("exam_id"));
    primeRecordLists(QStringLiteral("reviews"), QStringLiteral("analysis_id"));
    primeRecordLists(QStringLiteral("case_plans"), QStringLiteral("case_id"));
    primeRecordLists(QStringLiteral("sources"), QStringLiteral("case_id"));
    primeRecordLists(QStringLiteral("assertions"), QStringLiteral("case_id"));
    primeRecordLists(QStringLiteral("plan_runs"), QStringLiteral("exam_id"));
    primeRecordLists(QStringLiteral("question_reviews"), QStringLiteral("question_id"));
    primePreparationConfirmations();
    // The examinees and cases the rows name, each opened once.
    for (const char *kind : {"persons", "cases"}) {
        const QString table = QString::fromLatin1(kind);
        // For persons this becomes SELECT id,payload FROM persons WHERE id IN (SELECT person_id
        // FROM exams) ORDER BY rowid. Both names come from literals in this function, so no
        // outside text enters the SQL.
        const QByteArray sql = (QStringLiteral("SELECT id,payload FROM ") + table + QStringLiteral(" WHERE id IN (SELECT ")
                                + (table == QLatin1String("persons") ? QStringLiteral("person_id") : QStringLiteral("case_id"))
                                + QStringLiteral(" FROM exams) ORDER BY rowid"))
                                   .toUtf8();
        QList<QPair<QString, QByteArray>> named;
        {
            checkAccess();
            OwnerStatement statement(m_db, sql.constData());
            if (!statement.prepared())
                throw Error(QStringLiteral("Cannot list records"));
            int rc = SQLITE_ROW;
            while ((rc = statement.step()) == SQLITE_ROW)
                named.append({statement.column(0).toString(), statement.column(1).toByteArray()});
            if (rc != SQLITE_DONE)
                throw Error(QStringLiteral("Cannot list records"));
        }
        for (const auto &row : named)
            (table == QLatin1String("persons") ? persons : cases).insert(row.first, recordFromRow(table, row.first, row.second, {}));
    }
    // Each child table is read once; the per-exam lists are the same records in the same order.
    const QHash<QString, QJsonArray> assignmentsByExam = listRecordsByExam(QStringLiteral("office_assignments"));
    const QHash<QString, QJsonArray> opinionsByExam = listRecordsByExam(QStringLiteral("office_opinions"));
    // These three stay empty without the peer review schema; the loop then settles on
    // review_unavailable before it would need them.
    QHash<QString, QJsonArray> reviewsByExam;
    QHash<QString, QJsonArray> snapshotsByExam;
    QHash<QString, QJsonArray> analysesByExam;
    if (peerReviews) {
        reviewsByExam = listRecordsByExam(QStringLiteral("office_peer_reviews"));
        snapshotsByExam = listRecordsByExam(QStringLiteral("snapshots"));
        analysesByExam = listRecordsByExam(QStringLiteral("analyses"));
    }
    QJsonArray rows;
    // Walks the exams backwards, so the last one listed becomes the first row. With no exams i
    // starts at -1 and the result is an empty array.
    for (int i = exams.size() - 1; i >= 0; --i) {
        const QJsonObject exam = exams.at(i).toObject();
        const QString examId = exam.value(QStringLiteral("id")).toString();
        const QString personId = exam.value(QStringLiteral("person_id")).toString();
        const QString caseId = exam.value(QStringLiteral("case_id")).toString();
        // Fallback for an id the bulk read did not return. The result goes into the hash, so
        // further exams naming the same person do not load it again.
        if (!persons.contains(personId))
            persons.insert(personId, loadRecord(QStringLiteral("persons"), personId));
        if (!cases.contains(caseId))
            cases.insert(caseId, loadRecord(QStringLiteral("cases"), caseId));

        const QJsonArray assignments = assignmentsByExam.value(examId);
        const QJsonArray opinions = opinionsByExam.value(examId);
        // The last assignment is the one in force. Without any, the empty object makes assignee an
        // empty string, which the work state below reads as unassigned.
        const QJsonObject assignment = assignments.isEmpty() ? QJsonObject() : assignments.last().toObject();
        const QString assignee = assignment.value(QStringLiteral("examiner_id")).toString();
        // An assignee with no profile counts as inactive, just like one whose profile is switched
        // off.
        const bool active = !assignee.isEmpty() && profiles.contains(assignee)
                            && profiles.value(assignee).value(QStringLiteral("active")).toBool();
        const QString examState = exam.value(QStringLiteral("state")).toString();

        // The order of these tests matters. A running or interrupted exam is reported as such
        // whatever its assignment, so a paused exam with no assignee shows active, not
        // needs_assignment. An inactive assignee is in turn reported before a missing opinion.
        QString work;
        if (examState == QLatin1String("rehearsal") || examState == QLatin1String("paused"))
            work = QStringLiteral("active");
        else if (examState == QLatin1String("recovery_required"))
            work = QStringLiteral("interrupted");
        else if (!assignee.isEmpty()) {
            if (!active)
                work = QStringLiteral("inactive_assignee");
            else if (opinions.isEmpty())
                work = QStringLiteral("needs_opinion");
            else if (!peerReviews)
                work = QStringLiteral("review_unavailable");
            else {
                // Uses the lists already grouped above, where Store::peerReviewStatus would query
                // again for each exam. A decision or stale_review passes through unchanged as the
                // work state.
                work = peerReviewStatusFrom(exam, assignments, opinions, reviewsByExam.value(examId),
                                            snapshotsByExam.value(examId), analysesByExam.value(examId), latestProfiles)
                           .value(QStringLiteral("state"))
                           .toString();
                // With an active assignee, one opinion and no review, the status is not_reviewed
                // and the row shows awaiting_review.
                if (work == QLatin1String("not_reviewed"))
                    work = QStringLiteral("awaiting_review");
            }
        } else {
            work = examState == QLatin1String("draft") ? QStringLiteral("needs_assignment")
                                                       : QStringLiteral("inspect_assignment");
        }

        QJsonObject preparation;
        // One exam whose preparation cannot be worked out must not cost the office the whole list,
        // so an Error becomes a placeholder status for that row. Other exception types still leave
        // the function.
        try {
            preparation = examWorkflowState(examId);
        } catch (const Error &) {
            preparation = QJsonObject{{QStringLiteral("status"), QStringLiteral("partial_unverified")},
                                      {QStringLiteral("next_action"),
                                       QStringLiteral("Preparation could not be verified. Open Workflow to inspect the "
                                                      "saved evidence.")}};
        }

        // examiner_name comes from the assignment record, while examiner_active comes from the
        // latest profile, so the name shown is the one stored when the exam was assigned.
        rows.append(QJsonObject{
            {QStringLiteral("exam_id"), examId},
            {QStringLiteral("case_id"), caseId},
            {QStringLiteral("person_id"), personId},
            {QStringLiteral("case_title"), cases.value(caseId).value(QStringLiteral("title")).toString()},
            {QStringLiteral("examinee_name"), persons.value(personId).value(QStringLiteral("name")).toString()},
            {QStringLiteral("exam_title"), exam.value(QStringLiteral("title")).toString()},
            {QStringLiteral("examiner_id"), assignee},
            {QStringLiteral("examiner_name"), assignment.value(QStringLiteral("examiner_name")).toString()},
            {QStringLiteral("examiner_active"), active},
            {QStringLiteral("exam_state"), examState},
            {QStringLiteral("work_state"), work},
            {QStringLiteral("next_step"), workStateLabel(work)},
            {QStringLiteral("opinion_versions"), opinions.size()},
            {QStringLiteral("preparation_status"), preparation.value(QStringLiteral("status")).toString()},
            {QStringLiteral("preparation_next_action"), preparation.value(QStringLiteral("next_action")).toString()},
            {QStringLiteral("professional_ready"), false},
        });
    }
    // Checked again after the last read, so the rows are handed out only if access still holds at
    // the end.
    checkAccess();
    return rows;
}

}
