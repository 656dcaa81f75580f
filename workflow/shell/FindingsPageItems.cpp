/*
 * Builds the rows of a findings queue, one per exam, and filters them. The build loads the
 * office's snapshots and the policy rules once, computes a governance summary in the "findings"
 * scope for each exam, and hands both to makeFindingsWorkItem, which borrows the exam queue's
 * lookups for the examinee, issue and newest finding. Filtering and the next-step text then work
 * only on the finished row's English texts, so changing one of those texts means changing the
 * comparisons too.
 */
#include "workflow/shell/FindingsPageItems.h"

#include "workflow/service/GovernanceSummary.h"
#include "workflow/shell/ExamsPageItems.h"

#include <QStringList>

FindingsWorkItem makeFindingsWorkItem(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam,
                                      bool governanceBuilt, const GovernanceSummary &governance)
{
    FindingsWorkItem item;
    item.incidentId = snapshot.incident.incident_id;
    item.caseNumber = snapshot.incident.case_number;
    item.incidentTitle = snapshot.incident.incident_title;
    item.examId = exam.exam_id;
    item.examineeName = queueExamineeName(snapshot, exam.case_person_id);
    item.issueTitle = queueIssueTitle(snapshot, exam.issue_id);
    item.lastUpdated = exam.updated_at;

    // The checks run from the weakest state to the strongest and later ones overwrite earlier
    // ones. A finding with a result and both summaries becomes "Drafted", then "Complete draft",
    // and a finalized date turns it into "Finalized". If none applies, the row keeps its default
    // "No findings yet".
    if (const FindingRecord *finding = latestFindingOfExam(snapshot, exam.exam_id)) {
        if (!finding->final_result.isEmpty())
            item.findingsStatus = QStringLiteral("Drafted");
        if (!finding->limitation_summary.isEmpty() && !finding->recommendation_summary.isEmpty())
            item.findingsStatus = QStringLiteral("Complete draft");
        if (!finding->finalized_at.isEmpty()) {
            item.findingsStatus = QStringLiteral("Finalized");
            item.finalizedState = QStringLiteral("Finalized");
        }
        // Once a finding exists, its own time replaces the exam's update time, even if the exam
        // changed later.
        item.lastUpdated = finding->updated_at.isEmpty() ? finding->created_at : finding->updated_at;
    }

    if (governanceBuilt) {
        item.governanceState = governance.status;
        item.legalReview = governance.legalReviewRequired ? QStringLiteral("Required") : QStringLiteral("No");
    } else {
        item.governanceState = QStringLiteral("Unavailable");
        item.legalReview = QStringLiteral("Unknown");
    }
    return item;
}

WorkflowResult buildFindingsWorkItems(WorkflowService &service, QVector<FindingsWorkItem> &items)
{
    items.clear();
    QVector<IncidentWorkspaceSnapshot> snapshots;
    const WorkflowResult listed = service.loadOfficeQueueSnapshots(snapshots);
    if (!listed.ok)
        return listed;
    QVector<WorkflowPolicyRuleRecord> policies;
    // Only the snapshot load can fail the build; unreadable rules leave the rows in place with
    // "Unavailable" governance and "Unknown" legal review.
    const bool built = service.listWorkflowPolicyRules(policies).ok;
    // qAsConst keeps the loop from detaching the vector, which could copy every snapshot if its
    // data were shared.
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(snapshots)) {
        for (const ExamRecord &exam : snapshot.exams) {
            GovernanceSummary summary;
            summary.status = QStringLiteral("ready");
            if (built)
                computeGovernanceSummary(snapshot, exam.exam_id, QStringLiteral("findings"), policies, summary);
            items.append(makeFindingsWorkItem(snapshot, exam, built, summary));
        }
    }
    return listed;
}

bool findingsWorkItemPasses(const FindingsWorkItem &item, const QString &needle,
                            const FindingsQueueFilter &filter)
{
    // Compares the whole text, ignoring case, so "Drafted" does not list "Complete draft" rows.
    // Unlike the governance filter below, a value that equals no status lets no row through.
    if (filter.findingsState != QLatin1String("All findings states")
        && item.findingsStatus.toLower() != filter.findingsState.toLower())
        return false;
    const QString governance = item.governanceState.toLower();
    if ((filter.governance == QLatin1String("Blocked") && !governance.contains(QLatin1String("blocked")))
        || (filter.governance == QLatin1String("Warning") && !governance.contains(QLatin1String("warning")))
        || (filter.governance == QLatin1String("Ready") && !governance.contains(QLatin1String("ready"))))
        return false;
    // "Unknown" counts as not required in both legal filters.
    const bool required = item.legalReview == QLatin1String("Required");
    if (filter.legal == QLatin1String("Legal review required") && !required)
        return false;
    if (filter.legal == QLatin1String("No legal review") && required)
        return false;
    if (!needle.isEmpty()) {
        // The last-updated time is not searched.
        const QString haystack =
            QStringList{item.caseNumber,     item.incidentTitle,   item.examineeName,
                        item.issueTitle,     item.findingsStatus,  item.governanceState,
                        item.legalReview,    item.finalizedState}
                .join(QLatin1Char(' '))
                .toLower();
        if (!haystack.contains(needle))
            return false;
    }
    return true;
}

QString findingsNextText(const FindingsWorkItem &item)
{
    return item.findingsStatus == QLatin1String("Finalized") ? QStringLiteral("Review report")
                                                             : QStringLiteral("Finish findings");
}
