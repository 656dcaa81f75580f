/*
 * Prepares the launch of an exam for a selected examinee, issue and question set. The service's
 * readiness items become checklist rows, and the launch check reads those rows to collect blockers
 * and warnings. Message texts are translated only when they equal the wording expected for the
 * row's code and, for some codes, for the snapshot's current records. Warnings keep an
 * untranslated form for the override record beside the one shown to the user. The remaining
 * functions build the governance line, the launch data and the exam table cells from the same
 * snapshot.
 */
#include "workflow/exam/ExamPreparation.h"

#include "evidence/InterfaceText.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/shell/WorkflowStatusLabels.h"

namespace {

// These three are the only states readinessRows puts in a row, and the later checks compare
// against them.
const char kReady[] = "ready";
const char kWarning[] = "warning";
const char kBlocked[] = "blocked";
// Style of the governance line in every case but the final ready one.
const char kAmber[] = "color: #8a6d1f; font-weight: bold;";

struct CheckLabel
{
    const char *code;
    const char *label;
};

// The last entry belongs to the row that readinessRows makes itself when the evaluation fails; its
// code and label must stay equal to the ones used there.
const CheckLabel kCheckLabels[] = {
    {"issue_readiness", "Primary issue"},
    {"question_readiness", "Question design"},
    {"pretest_readiness", "Pretest review"},
    {"suitability_readiness", "Suitability"},
    {"consent_readiness", "Consent / compliance"},
    {"exam_plan_readiness", "Exam plan"},
    {"exam_record", "Exam record"},
    {"readiness_unavailable", "Workflow readiness"},
};

struct FixedTexts
{
    const char *code;
    QVector<const char *> texts;
};

// Holds the codes whose messages can be translated by plain text lookup. Issue, consent and exam
// plan messages are left out because readinessMessageText checks them against the snapshot.
const QVector<FixedTexts> &fixedTexts()
{
    static const QVector<FixedTexts> table = {
        {"question_readiness",
         {"Select a question set before launch.",
          "Blocked question-quality issues remain in the selected question set.",
          "Question set must be reviewed or approved.",
          "Question warnings remain. Review or override them explicitly.",
          "Question set is reviewed but not yet approved.",
          "Question set is approved and no active question warnings remain."}},
        {"pretest_readiness",
         {"Pretest review is completed.", "Complete pretest review for the selected question set.",
          "Question wording changed after the pretest review was locked. Unlock and review it again."}},
        {"suitability_readiness",
         {"No suitability review found for the selected examinee.", "Suitability review marked suitable.",
          "Suitability review marked suitable with caution.", "Suitability review is not cleared for launch."}},
        {"exam_record",
         {"Exam record exists for workflow launch.", "Exam record will be created or updated at launch."}},
    };
    return table;
}

// The translation of `message` when it equals `expected`; the message unchanged otherwise.
QString translatedWhenExpected(const QString &message, const char *expected)
{
    // The comparison is exact, so a message with reworded or added text is shown as the service
    // wrote it.
    if (expected && message == QLatin1String(expected))
        return trInterface(expected);
    return message;
}

// Walks the whole list and keeps the last match, where findFirstExamPreparation stops at the
// first. The two differ only if several records match. The pointer borrows from the vector passed
// in.
template <typename Record, typename Key>
const Record *findLast(const QVector<Record> &records, Key key)
{
    const Record *found = nullptr;
    for (const Record &record : records)
        if (key(record))
            found = &record;
    return found;
}

template <typename Record, typename Key>
const Record *findFirstExamPreparation(const QVector<Record> &records, Key key)
{
    for (const Record &record : records)
        if (key(record))
            return &record;
    return nullptr;
}

} // namespace

QVector<ReadinessRow> readinessRows(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                    const ExamSelection &selection, int examId)
{
    QVector<LaunchReadinessItem> items;
    // A null service is turned into a failed result, so it takes the same path as a failed
    // evaluation.
    const WorkflowResult result = service ? service->evaluateLaunchReadiness(snapshot, selection.casePersonId,
                                                                              selection.issueId,
                                                                              selection.questionSetId, examId, items,
                                                                              false)
                                          : WorkflowResult::failure(QStringLiteral("Workflow service unavailable."));
    // A failure gives one blocked row instead of an empty list. An empty list would hold no
    // blocker, and checkLaunchReadiness would let the launch pass.
    if (!result.ok)
        return {ReadinessRow{QStringLiteral("readiness_unavailable"), QStringLiteral("Workflow readiness"),
                             QString::fromLatin1(kBlocked), result.message}};
    QVector<ReadinessRow> rows;
    rows.reserve(items.size());
    for (const LaunchReadinessItem &item : qAsConst(items)) {
        // Starts as blocked and changes only for the two other known states, so an unknown or
        // empty state from the service counts as a blocker.
        QString state = QString::fromLatin1(kBlocked);
        if (item.state == QLatin1String(kReady))
            state = QString::fromLatin1(kReady);
        else if (item.state == QLatin1String(kWarning))
            state = QString::fromLatin1(kWarning);
        rows.append(ReadinessRow{item.key, item.title, state, item.message});
    }
    return rows;
}

QString readinessCheckLabel(const QString &code, const QString &label)
{
    // Code and label must both match. A known code with a title the service has reworded keeps
    // that title, untranslated.
    for (const CheckLabel &entry : kCheckLabels)
        if (code == QLatin1String(entry.code) && label == QLatin1String(entry.label))
            return trInterface(entry.label);
    return label;
}

QString readinessMessageText(const IncidentWorkspaceSnapshot &snapshot, const ExamSelection &selection,
                             const ReadinessRow &row)
{
    const QString &message = row.detail;
    for (const FixedTexts &entry : fixedTexts()) {
        if (row.code != QLatin1String(entry.code))
            continue;
        for (const char *text : entry.texts)
            if (message == QLatin1String(text))
                return trInterface(text);
        // A code in the table ends here even when its text is unknown; the snapshot checks below
        // are for the other codes.
        return message;
    }
    // The snapshot determines which single wording is expected: an issue that is found but not
    // primary, or no issue at all. For a primary issue the message passes through unchanged.
    if (row.code == QLatin1String("issue_readiness")) {
        const IncidentIssueRecord *issue = findLast(snapshot.issues, [&](const IncidentIssueRecord &i) {
            return i.issue_id == selection.issueId;
        });
        if (issue)
            return issue->status_code != QLatin1String("primary")
                       ? translatedWhenExpected(message, "The selected issue is not marked as primary.")
                       : message;
        return translatedWhenExpected(message, "Select the incident's primary issue before launch.");
    }
    if (row.code == QLatin1String("consent_readiness")) {
        const bool accepted = findFirstExamPreparation(snapshot.consents, [&](const ConsentRecord &c) {
                                  return c.case_person_id == selection.casePersonId && c.accepted_flag;
                              }) != nullptr;
        // Tests consent before the legal rules, so a missing consent decides the expected wording
        // even when a legal-review rule is active. If the service reports no accepted consent
        // while the snapshot holds one, the text does not match the expected one and stays
        // untranslated.
        if (!accepted)
            return translatedWhenExpected(message, "No accepted consent found for the selected examinee.");
        const bool legalReview = findFirstExamPreparation(snapshot.jurisdictionRules, [](const JurisdictionRuleRecord &r) {
                                     return r.active_flag && r.requires_legal_review;
                                 }) != nullptr;
        // With an active legal-review rule there is no fixed wording to compare with, so the
        // service's message is shown as it came.
        return legalReview ? message
                           : translatedWhenExpected(message,
                                                    "Accepted consent is recorded and no legal-review rule is active.");
    }
    if (row.code == QLatin1String("exam_plan_readiness")) {
        // A plan counts only when examinee, issue and question set all match the selection; one
        // made for another question set leaves the selection without a plan.
        const bool planned = findFirstExamPreparation(snapshot.examPlans, [&](const ExamPlanRecord &p) {
                                 return p.case_person_id == selection.casePersonId && p.issue_id == selection.issueId
                                        && p.question_set_id == selection.questionSetId;
                             }) != nullptr;
        if (!planned)
            return translatedWhenExpected(message, "Generate and confirm an exam plan before workflow launch.");
        // A plan exists but is not ready. Its message is returned unchanged, since only the ready
        // wording is known here.
        if (row.state != QLatin1String(kReady))
            return message;
        return translatedWhenExpected(message, "Machine-led exam plan is confirmed and ready.");
    }
    return message;
}

LaunchCheck checkLaunchReadiness(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                 const ExamSelection &selection, int examId)
{
    LaunchCheck check;
    if (!service) {
        check.message = QStringLiteral("Workflow service unavailable.");
        return check;
    }
    QVector<LaunchReadinessItem> recorded;
    // Only the success of this call counts. Its items are not read; the rows below come from a
    // second evaluation through readinessRows, which passes false as the last argument.
    const WorkflowResult result = service->evaluateLaunchReadiness(snapshot, selection.casePersonId, selection.issueId,
                                                                   selection.questionSetId, examId, recorded, true);
    if (!result.ok) {
        check.message = result.message;
        return check;
    }
    QStringList blockers;
    for (const ReadinessRow &row : readinessRows(service, snapshot, selection, examId)) {
        // Shown as the checklist shows the row; the override stores the service's own words.
        const QString shown = readinessCheckLabel(row.code, row.label) + QStringLiteral(": ")
            + readinessMessageText(snapshot, selection, row);
        if (row.state == QLatin1String(kBlocked)) {
            blockers << shown;
        } else if (row.state == QLatin1String(kWarning)) {
            // Each warning goes into both lists in the same step, so equal positions describe the
            // same row. The first list keeps the service's wording and the second the translated
            // one.
            check.warningLines << row.label + QStringLiteral(": ") + row.detail;
            check.shownWarningLines << shown;
            check.hasWarnings = true;
        }
    }
    // A single blocked row stops the launch. The warnings gathered so far remain in the returned
    // check, and the message lists all blockers, one per line.
    if (!blockers.isEmpty()) {
        check.message = interfaceTextArgs("Workflow launch is blocked until preparation is complete:\n\n%1",
                                          {blockers.join(QLatin1Char('\n'))});
        return check;
    }
    // Warnings do not prevent this, so a passed check can also have hasWarnings set and the caller
    // has to look at both.
    check.passed = true;
    return check;
}

GovernanceLine examPreparationGovernanceLine(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                             int examId, int warningRows)
{
    GovernanceSummary summary;
    const WorkflowResult result =
        service ? service->buildGovernanceSummary(snapshot, examId, QStringLiteral("exam_preparation"), summary)
                : WorkflowResult::failure(QStringLiteral("Workflow service unavailable."));
    if (!result.ok)
        return {interfaceTextArgs("Governance summary is unavailable: %1", {result.message}),
                QString::fromLatin1(kAmber)};
    // The first matching case decides the line. With one override and two warning rows, the counts
    // are shown and the warning sentence is not.
    if (summary.overrideCount > 0)
        return {interfaceTextArgs("Governance state: %1 | %2 override(s), %3 approval exception(s), %4 pretest "
                                  "unlock event(s).",
                                  {governanceStatusLabel(summary.status), QString::number(summary.overrideCount),
                                   QString::number(summary.approvalExceptionCount),
                                   QString::number(summary.pretestUnlockCount)}),
                QString::fromLatin1(kAmber)};
    // A required legal review is enough on its own, even with no warning rows.
    if (warningRows > 0 || summary.legalReviewRequired)
        return {interfaceTextArgs("Governance state: %1. Workflow warnings remain and legal/policy review may still "
                                  "apply.",
                                  {governanceStatusLabel(summary.status)}),
                QString::fromLatin1(kAmber)};
    return {trInterface("Governance state: ready. No workflow overrides are currently recorded for this exam path."),
            QStringLiteral("color: #2f7d32;")};
}

WorkflowOverrideRecord launchWarningOverride(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                             const QString &reason, const QStringList &warningLines)
{
    WorkflowOverrideRecord record;
    record.incident_id = snapshot.incident.incident_id;
    record.exam_id = examId;
    // The override names the exam as its entity, so the exam id appears both as the exam and as
    // the entity id.
    record.entity_name = QStringLiteral("kestrilon_exams");
    record.entity_id = examId;
    record.override_type = QStringLiteral("workflow_launch_warning");
    record.override_reason = reason.trimmed();
    // Two lines "A: x" and "B: y" are stored as "A: x | B: y".
    record.notes = warningLines.join(QStringLiteral(" | "));
    return record;
}

QString launchStatus(const QString &storedStatus)
{
    // An exam that has already reached one of these stages keeps its status when launched again.
    // Anything else, including an empty status, becomes prepared.
    static const QStringList kept{QStringLiteral("in_progress"), QStringLiteral("completed"),
                                  QStringLiteral("review_pending")};
    return kept.contains(storedStatus) ? storedStatus : QStringLiteral("prepared");
}

LiveExamLaunch liveExamLaunch(const ExamRecord &exam, const IncidentWorkspaceSnapshot &snapshot,
                              int selectedCasePersonId, int selectedQuestionSetId)
{
    LiveExamLaunch launch;
    launch.exam_id = exam.exam_id;
    launch.incident_id = exam.incident_id;
    launch.case_person_id = exam.case_person_id;
    launch.issue_id = exam.issue_id;
    launch.question_set_id = exam.question_set_id;
    launch.exam_row_state = exam.row_state;
    // The version follows the selected set, while the ids above come from the exam record. The two
    // describe the same set only if the caller passes the selection the exam was stored with.
    // Without a match the field keeps its initial value.
    if (const QuestionSetRecord *set = findFirstExamPreparation(snapshot.questionSets, [&](const QuestionSetRecord &s) {
            return s.question_set_id == selectedQuestionSetId;
        }))
        launch.version_no = set->version_no;
    launch.case_number = snapshot.incident.case_number;
    launch.incident_title = snapshot.incident.incident_title;
    // The label likewise follows the selected person and not the exam's own examinee id.
    if (const CasePersonRecord *person = findFirstExamPreparation(snapshot.casePersons, [&](const CasePersonRecord &p) {
            return p.case_person_id == selectedCasePersonId;
        }))
        launch.person_label = casePersonDisplayName(*person);
    return launch;
}

QString questionSetChoiceText(const QuestionSetRecord &set)
{
    // A set named "Theft" in version 3 reads "Theft (v3)". The pattern is filled in directly and
    // not translated.
    return fillPlaceholders(QStringLiteral("%1 (v%2)"), {set.set_name, QString::number(set.version_no)});
}

QStringList examTableRow(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam)
{
    // A record missing from the snapshot leaves its cell empty instead of dropping it, so the
    // later cells keep their columns.
    QString examinee;
    if (const CasePersonRecord *person = findFirstExamPreparation(snapshot.casePersons, [&](const CasePersonRecord &p) {
            return p.case_person_id == exam.case_person_id;
        }))
        examinee = casePersonDisplayName(*person);
    QString issue;
    if (const IncidentIssueRecord *found = findFirstExamPreparation(snapshot.issues, [&](const IncidentIssueRecord &i) {
            return i.issue_id == exam.issue_id;
        }))
        issue = found->issue_title;
    QString set;
    if (const QuestionSetRecord *found = findFirstExamPreparation(snapshot.questionSets, [&](const QuestionSetRecord &s) {
            return s.question_set_id == exam.question_set_id;
        }))
        set = questionSetChoiceText(*found);
    // The order of these eight cells is the column order. A legacy session id below 1 is shown as
    // an empty cell, not as a number.
    return {QString::number(exam.exam_id),
            examinee,
            issue,
            set,
            exam.exam_datetime,
            workflowStatusLabel(exam.exam_status),
            exam.legacy_session_id >= 1 ? QString::number(exam.legacy_session_id) : QString(),
            exam.notes};
}
