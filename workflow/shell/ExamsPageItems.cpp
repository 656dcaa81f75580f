/*
 * Turns incident workspace snapshots into flat rows for an exam queue and filters those rows.
 * Building the full queue and searching it both end in appendExamWorkItems, which reads the policy
 * rules once and makes one row per exam. The search first has the service pick incidents by needle
 * and status, loads only those, and then runs examWorkItemPasses on each finished row, because a
 * row's governance text exists only once its summary is computed. Row texts stay in English since
 * the filters compare against them; only the notice is translated.
 */
#include "workflow/shell/ExamsPageItems.h"

#include "evidence/InterfaceText.h"
#include "workflow/service/GovernanceSummary.h"

#include <QHash>

#include <QStringList>

QString queueExamineeName(const IncidentWorkspaceSnapshot &snapshot, int casePersonId)
{
    for (const CasePersonRecord &person : snapshot.casePersons) {
        if (person.case_person_id != casePersonId)
            continue;
        // Made in one piece: the queues name an examinee on each of thousands of rows.
        QString name;
        name.reserve(person.first_name.size() + 1 + person.last_name.size());
        name += person.first_name;
        name += QLatin1Char(' ');
        name += person.last_name;
        // The move lets trimmed() reuse this buffer instead of copying it. Trimming also drops the
        // joining space when one name is empty: "" and "Ann" give " Ann", then "Ann".
        return std::move(name).trimmed();
    }
    return QString();
}

QString queueIssueTitle(const IncidentWorkspaceSnapshot &snapshot, int issueId)
{
    for (const IncidentIssueRecord &issue : snapshot.issues)
        if (issue.issue_id == issueId)
            return issue.issue_title;
    return QString();
}

// Relies on the snapshot keeping its findings newest first, as nothing is sorted here. The pointer
// refers into snapshot.findings, so it is valid only while that snapshot lives and its findings
// are not changed.
const FindingRecord *latestFindingOfExam(const IncidentWorkspaceSnapshot &snapshot, int examId)
{
    for (const FindingRecord &finding : snapshot.findings)
        if (finding.exam_id == examId)
            return &finding;
    return nullptr;
}

ExamWorkItem makeExamWorkItem(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam,
                              bool governanceBuilt, const GovernanceSummary &governance)
{
    ExamWorkItem item;
    item.incidentId = snapshot.incident.incident_id;
    item.caseNumber = snapshot.incident.case_number;
    item.incidentTitle = snapshot.incident.incident_title;
    item.examId = exam.exam_id;
    item.examDateTime = exam.exam_datetime;
    item.examStatus = exam.exam_status;
    item.legacySessionId = exam.legacy_session_id;
    item.examineeName = queueExamineeName(snapshot, exam.case_person_id);
    item.issueTitle = queueIssueTitle(snapshot, exam.issue_id);

    const FindingRecord *finding = latestFindingOfExam(snapshot, exam.exam_id);
    // The finalized date is tested before the result, so a finding that has both reads
    // "Finalized", not "Drafted". "Pending" is left for a finding with neither.
    if (!finding)
        item.findingsState = QStringLiteral("No findings yet");
    else if (!finding->finalized_at.isEmpty())
        item.findingsState = QStringLiteral("Finalized");
    else if (!finding->final_result.isEmpty())
        item.findingsState = QStringLiteral("Drafted");
    else
        item.findingsState = QStringLiteral("Pending");

    // Without a computed summary the passed governance is ignored, and legalReviewRequired keeps
    // its default of false.
    if (!governanceBuilt) {
        item.governanceState = QStringLiteral("Unavailable");
    } else if (governance.legalReviewRequired) {
        // Trimming matters when the status is empty: " + legal review" becomes "+ legal review". A
        // status of "blocked" gives "blocked + legal review".
        item.governanceState = (governance.status + QStringLiteral(" + legal review")).trimmed();
        item.legalReviewRequired = true;
    } else {
        item.governanceState = governance.status.trimmed();
    }
    return item;
}

namespace {

// Every exam of the snapshots, incidents and exams in their order, with its governance.
void appendExamWorkItems(WorkflowService &service, const QVector<IncidentWorkspaceSnapshot> &snapshots,
                         QVector<ExamWorkItem> &items)
{
    // One read of the rules serves every exam. A failed read does not fail the queue; it only
    // makes each row show "Unavailable".
    QVector<WorkflowPolicyRuleRecord> policies;
    const bool built = service.listWorkflowPolicyRules(policies).ok;
    for (const IncidentWorkspaceSnapshot &snapshot : snapshots) {
        for (const ExamRecord &exam : snapshot.exams) {
            GovernanceSummary summary;
            summary.status = QStringLiteral("ready");
            if (built)
                computeGovernanceSummary(snapshot, exam.exam_id, QStringLiteral("exam"), policies, summary);
            items.append(makeExamWorkItem(snapshot, exam, built, summary));
        }
    }
}

}

WorkflowResult searchExamWorkItems(WorkflowService &service, const QString &needle, const ExamQueueFilter &filter,
                                   QVector<ExamWorkItem> &items, QString &notice)
{
    items.clear();
    notice.clear();
    // Must use the same words as the status list in examWorkItemPasses, or the service could leave
    // out incidents whose exams would pass there. A filter not in the map, such as "All statuses",
    // looks up as an empty string, so no status word is sent.
    static const QHash<QString, QString> statusWords{
        {QStringLiteral("Draft"), QStringLiteral("draft")},
        {QStringLiteral("Prepared"), QStringLiteral("prepared")},
        {QStringLiteral("In progress"), QStringLiteral("progress")},
        {QStringLiteral("Completed"), QStringLiteral("complete")},
    };
    // True as soon as either filter leaves its default, since the legal state also comes from the
    // governance summary.
    const bool byGovernance = filter.governance != QLatin1String("Any governance")
                              || filter.legal != QLatin1String("Any legal state");
    QVector<int> incidentIds;
    int candidates = 0;
    bool decided = false;
    const WorkflowResult found = service.searchExamQueue(needle, statusWords.value(filter.status), byGovernance,
                                                         incidentIds, candidates, decided);
    if (!found.ok)
        return found;
    // More ids than the limit mean the list is being cut. Resizing keeps the front of the list, so
    // the service's order decides which incidents survive.
    const bool cut = incidentIds.size() > IncidentRepository::listLimit;
    if (cut)
        incidentIds.resize(IncidentRepository::listLimit);
    QVector<IncidentWorkspaceSnapshot> snapshots;
    const WorkflowResult listed = service.loadOfficeQueueSnapshotsOf(incidentIds, snapshots);
    if (!listed.ok)
        return listed;
    QVector<ExamWorkItem> all;
    appendExamWorkItems(service, snapshots, all);
    // The service picks whole incidents while the queue lists exams, so each row is tested again
    // on its own. Rows are moved out, which is fine because `all` is not used afterwards.
    for (ExamWorkItem &item : all)
        if (examWorkItemPasses(item, needle, filter))
            items.append(std::move(item));
    if (cut) {
        // Counts the exams that passed, not the incidents loaded. With 40 rows and 65 candidates
        // the notice says "40 of 65" when `decided` is set, otherwise "40 of up to 65".
        const QString shown = QString::number(items.size());
        const QString total = QString::number(candidates);
        notice = decided ? fillPlaceholders(trInterface("Showing the newest %1 of %2 — refine the search"),
                                            {shown, total})
                         : fillPlaceholders(trInterface("Showing the newest %1 of up to %2 — refine the search"),
                                            {shown, total});
    }
    return listed;
}

WorkflowResult buildExamWorkItems(WorkflowService &service, QVector<ExamWorkItem> &items)
{
    // Cleared before loading, so a failed load leaves an empty list rather than the previous rows.
    items.clear();
    QVector<IncidentWorkspaceSnapshot> snapshots;
    const WorkflowResult listed = service.loadOfficeQueueSnapshots(snapshots);
    if (!listed.ok)
        return listed;
    appendExamWorkItems(service, snapshots, items);
    return listed;
}

bool examWorkItemPasses(const ExamWorkItem &item, const QString &needle, const ExamQueueFilter &filter)
{
    const QString status = item.examStatus.toLower();
    const QString governance = item.governanceState.toLower();
    static const QList<QPair<QString, QString>> statusWords = {
        {QStringLiteral("Draft"), QStringLiteral("draft")},
        {QStringLiteral("Prepared"), QStringLiteral("prepared")},
        {QStringLiteral("In progress"), QStringLiteral("progress")},
        {QStringLiteral("Completed"), QStringLiteral("complete")},
    };
    // A filter value that matches no pair, such as "All statuses", restricts nothing. The test
    // looks for a lower-case part of the text, so "In progress" accepts any status containing
    // "progress".
    for (const auto &word : statusWords)
        if (filter.status == word.first && !status.contains(word.second))
            return false;
    static const QList<QPair<QString, QString>> governanceWords = {
        {QStringLiteral("Blocked"), QStringLiteral("blocked")},
        {QStringLiteral("Warning"), QStringLiteral("warning")},
        {QStringLiteral("Ready"), QStringLiteral("ready")},
    };
    // Looks for a part of the text rather than equality because the state may carry a suffix:
    // "blocked + legal review" still passes the "Blocked" filter.
    for (const auto &word : governanceWords)
        if (filter.governance == word.first && !governance.contains(word.second))
            return false;
    if (filter.legal == QLatin1String("Legal review required") && !item.legalReviewRequired)
        return false;
    if (filter.legal == QLatin1String("No legal review") && item.legalReviewRequired)
        return false;
    if (!needle.isEmpty()) {
        // A session id below 1 becomes empty text, so a search for "0" does not match an exam
        // merely for having no session.
        const QString session =
            item.legacySessionId > 0 ? QString::number(item.legacySessionId) : QString();
        // Fields are joined with spaces, so a needle may run from the end of one field into the
        // start of the next. Only this side is lower-cased here.
        const QString haystack = QStringList{item.caseNumber, item.incidentTitle, item.examineeName,
                                             item.issueTitle, item.examStatus, item.findingsState,
                                             item.governanceState, session}
                                     .join(QLatin1Char(' '))
                                     .toLower();
        if (!haystack.contains(needle))
            return false;
    }
    return true;
}

QString examQueueText(const ExamWorkItem &item)
{
    return item.legacySessionId < 1 ? QStringLiteral("Preparation") : QStringLiteral("Live + Review");
}
