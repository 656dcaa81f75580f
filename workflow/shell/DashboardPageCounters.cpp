/*
 * Works out the dashboard's counters and table rows from the stored incidents.
 * buildDashboardTally() loads all snapshots in grouped reads and falls back to an
 * incident-by-incident build when that load fails. On both paths each incident's extra facts are
 * gathered in a DashboardIncidentReads, which addDashboardIncident() turns into counts and rows
 * without touching the service. A tally must be reset once before the first incident, since the
 * add functions only append and increment. Reads that fail inside one incident are carried as
 * flags, so the rest of it is still counted.
 */
#include "workflow/shell/DashboardPageCounters.h"

#include "evidence/InterfaceText.h"
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/GovernanceSummary.h"

#include <QSet>

#include <QCoreApplication>

// The counter's value is the index, so the texts must stay in the enum's order and the value must
// lie below counterCount. A counter added without a text here would yield a null pointer. The
// texts are returned untranslated.
const char *dashboardCounterFormat(DashboardTally::Counter counter)
{
    static const char *const formats[DashboardTally::counterCount] = {
        "Open blockers: %1",
        "Legal-review items: %1",
        "Cases stalled in pretest/questions: %1",
        "Cases stalled in findings: %1",
        "Reports ready to finalize: %1",
        "Recently finalized reports on record: %1",
        "Reviewed major-change cases: %1",
        "Reviewed interpretation-change cases: %1",
        "Reviewed confidence-drop cases: %1",
        "Material reviewed-change cases awaiting attention: %1",
    };
    return formats[counter];
}

void addDashboardRecentIncidents(const QVector<IncidentRecord> &incidents, DashboardTally &tally,
                                 const QHash<QString, QString> &statusLabels)
{
    // Takes the first eight in the order given, with no sorting here; a status without a label
    // shows its raw code.
    for (int i = 0; i < incidents.size() && i < 8; ++i) {
        const IncidentRecord &incident = incidents.at(i);
        tally.tables[DashboardTally::Recent].append(
            {incident.incident_id,
             {incident.case_number, incident.incident_title,
              statusLabels.value(incident.case_status, incident.case_status)}});
    }
}

QHash<QString, QString> dashboardCaseStatusLabels(WorkflowService &service)
{
    QHash<QString, QString> labels;
    QVector<LookupValue> vocabulary;
    // A failed read gives an empty map, and the recent table then shows the raw status codes.
    if (!service.listLookupValues(vocabulary).ok)
        return labels;
    for (const LookupValue &value : qAsConst(vocabulary))
        if (value.category_key == QLatin1String("case_status"))
            labels.insert(value.value_code, trInterfaceText(value.display_label));
    return labels;
}

void addDashboardIncident(const IncidentWorkspaceSnapshot &snapshot,
                          const DashboardIncidentReads &reads, DashboardTally &tally)
{
    const IncidentRecord &incident = snapshot.incident;
    const int id = incident.incident_id;
    auto &tables = tally.tables;
    auto &counters = tally.counters;

    bool primaryIssue = false;
    for (const IncidentIssueRecord &issue : snapshot.issues)
        primaryIssue = primaryIssue || issue.status_code == QLatin1String("primary");
    if (!primaryIssue)
        tables[DashboardTally::IssueDefinition].append(
            {id, {incident.case_number, incident.incident_title, trInterface("Needs primary issue")}});

    for (const QuestionSetRecord &set : snapshot.questionSets) {
        if (set.operator_status != QLatin1String("approved")) {
            ++counters[DashboardTally::StalledPretest];
            tables[DashboardTally::QuestionSets].append(
                {id,
                 {incident.case_number, QString::number(snapshot.questionSets.size()),
                  trInterface("Pending examiner review")}});
            // One unapproved set is enough: with three of them the counter still goes up by 1, and
            // the single row shows the number of all sets, not of the unapproved ones.
            break;
        }
    }

    int consistencyHits = 0;
    for (const WorkflowRuleHitRecord &hit : snapshot.ruleHits)
        if (hit.is_active && hit.rule_type == QLatin1String("consistency_check"))
            ++consistencyHits;
    // Warnings take precedence over overrides: 2 active hits and 3 overrides give one row that
    // speaks of 2 consistency warnings only.
    if (consistencyHits > 0 || !snapshot.overrides.isEmpty()) {
        const QString priority =
            consistencyHits > 0
                ? fillPlaceholders(trInterface("%1 consistency warning(s)"), {QString::number(consistencyHits)})
                : fillPlaceholders(trInterface("%1 override(s) recorded"),
                                   {QString::number(snapshot.overrides.size())});
        tables[DashboardTally::UnresolvedQa].append(
            {id,
             {incident.case_number, priority,
              primaryIssue ? trInterface("Open Question Design / Pretest") : trInterface("Open Issues")}});
    }

    bool someFinalized = false;
    bool someOpen = false;
    bool limitationsIncomplete = false;
    for (const FindingRecord &finding : snapshot.findings) {
        // A finding counts as open only with a positive id, while finalized needs just its time.
        // Missing limitations or recommendations matter only once a final result is set.
        someFinalized = someFinalized || !finding.finalized_at.isEmpty();
        someOpen = someOpen || (finding.finding_id > 0 && finding.finalized_at.isEmpty());
        if (!finding.final_result.isEmpty()
            && (finding.limitation_summary.isEmpty() || finding.recommendation_summary.isEmpty()))
            limitationsIncomplete = true;
    }

    // A failed read of the finalized reports is treated like having none.
    const bool finalSnapshot = reads.finalizedReportsRead && !reads.finalizedReportExams.isEmpty();
    if (finalSnapshot)
        ++counters[DashboardTally::FinalizedOnRecord];

    if (reads.governanceRead) {
        // Adds 1 per incident however many blocks it has: 2 blockers and 1 policy block sum to 3
        // and still count once.
        if (reads.governance.activeBlockerCount + reads.governance.policyBlockCount > 0)
            ++counters[DashboardTally::OpenBlockers];
        if (reads.governance.legalReviewRequired)
            ++counters[DashboardTally::LegalReview];
    }

    if (someOpen || limitationsIncomplete)
        ++counters[DashboardTally::StalledFindings];
    const bool readyToFinalize = someFinalized && !finalSnapshot;
    // Either condition earns the row, but only the second moves the counter. When both hold, the
    // incomplete limitations name the state.
    if (limitationsIncomplete || readyToFinalize) {
        if (readyToFinalize)
            ++counters[DashboardTally::ReadyToFinalize];
        tables[DashboardTally::ReportsFindings].append(
            {id,
             {incident.case_number,
              limitationsIncomplete ? trInterface("Limitations / recommendations incomplete")
                                    : trInterface("Findings finalized"),
              finalSnapshot ? trInterface("Final snapshot saved") : trInterface("Ready for report finalization")}});
    }

    // From here on counting is per exam, unlike above: an incident with two major-change exams
    // adds 2.
    for (const DashboardIncidentReads::ExamComparison &comparison : reads.comparisons) {
        const ExamAnalyticsDiff &diff = comparison.diff;
        if (!comparison.read || diff.exam_id <= 0)
            continue;
        if (diff.change_level == QLatin1String("major_change"))
            ++counters[DashboardTally::MajorChange];
        if (diff.change_level == QLatin1String("interpretation_state_change"))
            ++counters[DashboardTally::InterpretationChange];
        // Only a change away from high counts: high to medium does, medium to low does not, and an
        // empty reviewed level means there is nothing to compare.
        if (!diff.reviewed_confidence_level.isEmpty()
            && diff.reviewed_confidence_level != diff.machine_confidence_level
            && diff.machine_confidence_level == QLatin1String("high"))
            ++counters[DashboardTally::ConfidenceDrop];
        // A material change drops out once a finalized report exists, no finding is open and no
        // limitation is incomplete.
        if (diff.material_change && (!finalSnapshot || limitationsIncomplete || someOpen)) {
            ++counters[DashboardTally::MaterialChange];
            // Without a reviewed interpretation the machine's stands on both sides of the arrow,
            // so the level alone shows the change.
            const QString change = fillPlaceholders(
                QCoreApplication::translate("DashboardPage", "%1 | %2 -> %3"),
                {diff.change_level, diff.machine_interpretation,
                 diff.reviewed_interpretation.isEmpty() ? diff.machine_interpretation
                                                        : diff.reviewed_interpretation});
            tables[DashboardTally::ReviewedChanges].append(
                {id,
                 {incident.case_number, change,
                  finalSnapshot ? trInterface("Open Post-Exam Analytics / Findings")
                                : trInterface("Open Review Queue / Analytics")}});
        }
    }
}

// The per-incident counterpart of the gathering inside buildDashboardTally(); both must fill the
// same fields, or the two paths would count differently.
void readDashboardIncident(WorkflowService &service, const IncidentWorkspaceSnapshot &snapshot,
                           DashboardIncidentReads &reads)
{
    reads = DashboardIncidentReads();
    const int id = snapshot.incident.incident_id;
    QHash<int, QSet<int>> finalized;
    reads.finalizedReportsRead = service.listFinalizedReportExams(id, finalized, id).ok;
    reads.finalizedReportExams = finalized.value(id);
    reads.governance.status = QStringLiteral("ready");
    reads.governanceRead =
        service.buildGovernanceSummary(snapshot, 0, QStringLiteral("global"), reads.governance).ok;
    for (const ExamRecord &exam : snapshot.exams) {
        DashboardIncidentReads::ExamComparison comparison;
        QVector<QuestionAnalyticsDiff> questionDiffs;
        QVector<IssueAnalyticsDiff> issueDiffs;
        comparison.read =
            service.compareReviewedAnalytics(exam.exam_id, questionDiffs, issueDiffs, comparison.diff).ok;
        // A failed comparison is added too, with read false, and addDashboardIncident() passes
        // over it.
        reads.comparisons.append(comparison);
    }
}

// Runs the usual diff builders on empty records instead of filling a diff by hand, so the result
// follows their rules without asking the service.
ExamAnalyticsDiff emptyAnalyticsDiff(int examId)
{
    QVector<QuestionAnalyticsDiff> questionDiffs;
    buildQuestionAnalyticsDiffs({}, {}, {}, {}, {}, {}, questionDiffs);
    ExamAnalyticsRecord machine;
    machine.exam_id = examId;
    ExamAnalyticsRecord reviewed;
    reviewed.exam_id = examId;
    ExamAnalyticsDiff diff;
    buildExamAnalyticsDiff(machine, reviewed, questionDiffs, diff);
    return diff;
}

namespace {

// The dashboard incident by incident, for when a grouped read failed: an incident whose
// workspace cannot be read adds nothing, and the others are shown as usual.
WorkflowResult buildDashboardTallyEach(WorkflowService &service, DashboardTally &tally)
{
    QVector<IncidentRecord> incidents;
    const WorkflowResult listed = service.listIncidents(incidents);
    if (!listed.ok)
        return listed;
    // Cleared only after the list was read, so a failure leaves the caller's tally as it was.
    tally = DashboardTally();
    addDashboardRecentIncidents(incidents, tally, dashboardCaseStatusLabels(service));
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot snapshot;
        // An incident skipped here may still stand in the recent table, which was filled from the
        // plain list above.
        if (!service.loadIncidentWorkspace(incident.incident_id, snapshot).ok)
            continue;
        DashboardIncidentReads reads;
        readDashboardIncident(service, snapshot, reads);
        addDashboardIncident(snapshot, reads, tally);
    }
    return listed;
}

}

// The result is a success on the grouped path even if a later read failed; a failure can come only
// from the incident list of the fallback.
WorkflowResult buildDashboardTally(WorkflowService &service, DashboardTally &tally)
{
    // Every incident's rows in a fixed number of grouped reads; only an exam with stored
    // analytics is compared on its own. A grouped read fails for every incident at once, so
    // its failure is retried per incident: only the incident that cannot be read is left out.
    QVector<IncidentWorkspaceSnapshot> snapshots;
    if (!service.loadOfficeDashboardSnapshots(snapshots).ok)
        return buildDashboardTallyEach(service, tally);
    const WorkflowResult listed = WorkflowResult::success();
    // last() must not be called on an empty vector, so 0 is used when there are no incidents.
    const int from = snapshots.isEmpty() ? 0 : snapshots.last().incident.incident_id;
    // Over every version of each incident's reports, not only the listed ones.
    QHash<int, QSet<int>> finalized;
    // This read and the two after it fail apart from each other: without the finalized reports
    // each incident is asked for singly, without the policies the governance counters stay still,
    // and without the analysed exams every exam is compared by the service.
    const bool finalizedRead = service.listFinalizedReportExams(from, finalized).ok;
    QVector<WorkflowPolicyRuleRecord> policies;
    const bool policiesRead = service.listWorkflowPolicyRules(policies).ok;
    QSet<int> analysed;
    const bool analysedRead = service.listExamsWithAnalytics(from, analysed).ok;

    tally = DashboardTally();
    QVector<IncidentRecord> incidents;
    incidents.reserve(snapshots.size());
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(snapshots))
        incidents.append(snapshot.incident);
    addDashboardRecentIncidents(incidents, tally, dashboardCaseStatusLabels(service));
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(snapshots)) {
        DashboardIncidentReads reads;
        const int id = snapshot.incident.incident_id;
        if (finalizedRead) {
            reads.finalizedReportsRead = true;
            reads.finalizedReportExams = finalized.value(id);
        } else {
            QHash<int, QSet<int>> one;
            reads.finalizedReportsRead = service.listFinalizedReportExams(id, one, id).ok;
            reads.finalizedReportExams = one.value(id);
        }
        reads.governance.status = QStringLiteral("ready");
        reads.governanceRead = policiesRead;
        if (policiesRead)
            computeGovernanceSummary(snapshot, 0, QStringLiteral("global"), policies, reads.governance);
        for (const ExamRecord &exam : snapshot.exams) {
            DashboardIncidentReads::ExamComparison comparison;
            // An exam known to have no stored analytics gets the empty diff and counts as read; if
            // exam 7 is not in the set, it costs no service call.
            if (analysedRead && !analysed.contains(exam.exam_id)) {
                comparison.read = true;
                comparison.diff = emptyAnalyticsDiff(exam.exam_id);
            } else {
                QVector<QuestionAnalyticsDiff> questionDiffs;
                QVector<IssueAnalyticsDiff> issueDiffs;
                comparison.read =
                    service.compareReviewedAnalytics(exam.exam_id, questionDiffs, issueDiffs, comparison.diff).ok;
            }
            reads.comparisons.append(comparison);
        }
        addDashboardIncident(snapshot, reads, tally);
    }
    return listed;
}
