/*
 * Answers the office pages' questions about incidents, exams, reports and analytics from rows read
 * in bulk, and asks the service singly for what is not held. OfficeReadSource builds general
 * versions on the per-incident reads, and ServiceReadSource replaces several of them with held
 * rows. listIncidents or a streaming visit comes first, since it sets m_read, without which held
 * workspaces are not used. The held rows are the whole office read, one window of ids, or the
 * single incident being visited; heldWorkspace decides which of them applies.
 */
#include "workflow/admin/OfficeReadSource.h"

#include "workflow/service/WorkflowService.h"

#include <algorithm>
#include <functional>
#include <limits>

WorkflowResult OfficeReadSource::visitIncidentWorkspaces(const IncidentVisit &visit, int &listed)
{
    listed = 0;
    QVector<IncidentRecord> incidents;
    const WorkflowResult read = listIncidents(incidents);
    if (!read.ok)
        return read;
    listed = incidents.size();
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot loaded;
        const IncidentWorkspaceSnapshot *held = heldWorkspace(incident.incident_id);
        // An incident whose workspace cannot be loaded is skipped without failing the pass, so
        // `listed` may be larger than the number of visits.
        if (!held && !loadIncidentWorkspace(incident.incident_id, loaded).ok)
            continue;
        // The snapshot is good only for the duration of the call: `loaded` ends with this turn,
        // and a held one may be replaced when the next incident brings in another window.
        visit(incident, held ? *held : loaded);
    }
    return WorkflowResult::success();
}

// Streams the incidents window by window when both mode flags are set, otherwise takes the general
// path. While the visitor runs, m_current lets the other methods answer about that incident
// without a further query.
WorkflowResult ServiceReadSource::visitIncidentWorkspaces(const IncidentVisit &visit, int &listed)
{
    if (!m_everyIncident || !m_analyticsColumns)
        return OfficeReadSource::visitIncidentWorkspaces(visit, listed);
    listed = 0;
    m_incidents.clear();
    m_snapshots.clear();
    m_exams.clear();
    m_reports.clear();
    m_talliesTried = false;
    m_talliesRead = false;
    m_tallies.clear();
    m_analysed.clear();
    // Marked as tried so that listReportSnapshots makes no grouped read of its own; a window
    // loaded later by readWindow brings its report rows along.
    m_reportsTried = true;
    m_reportsRead = false;
    m_analysedRead = false;
    // Top 0 with bottom 1 is a range no id fits: every id is above 0 or below 1. The first
    // workspace asked for outside the streaming pass therefore loads a window.
    m_windowTop = 0;
    m_windowBottom = 1;
    // A failure here does not stop the pass; the governance methods then turn to the service.
    m_policiesRead = m_service.listWorkflowPolicyRules(m_policies).ok;
    m_read = true;
    m_streaming = true;
    const auto handOn = [&](const OfficeAnalyticsIncident &incident) {
        // The pointer is set only around the visitor's call, because the incident belongs to the
        // service's read and must not be used after it.
        m_current = &incident;
        visit(incident.snapshot.incident, incident.snapshot);
        m_current = nullptr;
    };
    // A window that cannot be read fails the pass: reading the rest one incident at a time
    // would meet the same lock, interruption or fault, once per incident.
    WorkflowResult result = WorkflowResult::success();
    int atMost = std::numeric_limits<int>::max();
    for (;;) {
        int size = 0;
        int bottom = 0;
        int visited = 0;
        int last = 0;
        result = m_service.visitOfficeAnalyticsWindow(atMost, handOn, size, bottom, visited, last);
        m_current = nullptr;
        // Added before the result is checked, so incidents handed on before a window failed are
        // still counted.
        listed += visited;
        // The pass ends on a failure, on an empty window, or at the lowest int, where the
        // subtraction below would overflow. Otherwise a window that ended at id 61 is followed by
        // one starting at 60 or lower.
        if (!result.ok || size == 0 || bottom == std::numeric_limits<int>::min())
            break;
        atMost = bottom - 1;
    }
    // m_read stays set, so later questions are answered through windows read on demand.
    m_streaming = false;
    return result;
}

WorkflowResult ServiceReadSource::listIncidents(QVector<IncidentRecord> &incidents)
{
    // With m_readOnce set and a read already held, the stored list is returned and the held
    // snapshots stay in place.
    if (m_readOnce && m_read) {
        incidents = m_incidents;
        return WorkflowResult::success();
    }
    // Cleared before anything is read, so that after a failed listing the other methods go to the
    // service instead of using stale rows.
    m_read = false;
    m_incidents.clear();
    m_snapshots.clear();
    m_exams.clear();
    m_reports.clear();
    m_talliesTried = false;
    m_talliesRead = false;
    m_tallies.clear();
    m_analysed.clear();
    // Only the incident records are listed in this mode; their workspaces come later, a window at
    // a time, through heldWorkspace.
    if (m_everyIncident) {
        // Each window reads its own report rows.
        m_reportsTried = true;
        m_reportsRead = false;
        const WorkflowResult listed = m_service.listEveryIncident(incidents);
        if (!listed.ok)
            return listed;
        m_windowTop = 0;
        m_windowBottom = 1;
        m_policiesRead = m_service.listWorkflowPolicyRules(m_policies).ok;
        if (m_readOnce)
            m_incidents = incidents;
        m_read = true;
        return listed;
    }
    const WorkflowResult listed =
        m_queueColumns ? m_service.loadOfficeQueueSnapshots(m_snapshots) : m_service.loadOfficeSnapshots(m_snapshots);
    if (!listed.ok)
        return listed;
    incidents.clear();
    incidents.reserve(m_snapshots.size());
    // m_exams stores pointers to the exams inside m_snapshots. The snapshots must not be changed
    // while these are in use, and both containers are cleared together.
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(m_snapshots)) {
        incidents.append(snapshot.incident);
        for (const ExamRecord &exam : snapshot.exams)
            m_exams.insert(exam.exam_id, &exam);
    }
    // The last snapshot has the lowest id, which bounds the grouped reads below: with 90, 88 and
    // 75 held they start from 75.
    const int from = m_snapshots.isEmpty() ? 0 : m_snapshots.last().incident.incident_id;
    // The report rows are read at the first ask: the review queue never asks for them.
    m_reportsTried = false;
    m_reportsRead = false;
    // Each of these reads may fail without failing the listing. Its flag then stays false and the
    // method that needs the rows asks the service.
    m_finalizedRead = m_service.listFinalizedReportExams(from, m_finalized).ok;
    m_policiesRead = m_service.listWorkflowPolicyRules(m_policies).ok;
    m_analysedRead = m_service.listExamsWithAnalytics(from, m_analysed).ok;
    if (m_readOnce)
        m_incidents = incidents;
    m_read = true;
    return listed;
}

WorkflowResult ServiceReadSource::countUnlisted(int &incidents, int &exams)
{
    incidents = 0;
    exams = 0;
    // Nothing is left out when every incident is listed, and without held snapshots there is no
    // lowest id to count below. Both cases report zero.
    if (m_everyIncident || !m_read || m_snapshots.isEmpty())
        return WorkflowResult::success();
    // The office read lists the incidents from the newest id down.
    return m_service.countIncidentsBelow(m_snapshots.last().incident.incident_id, incidents, exams);
}

WorkflowResult ServiceReadSource::listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules)
{
    return m_service.listReviewedChangeEscalationRules(rules);
}

// Replaces the held window with the one reaching down from `atMost`, along with its report,
// finalized and analytics rows. Pointers into the former window end here.
void ServiceReadSource::readWindow(int atMost)
{
    m_snapshots.clear();
    m_exams.clear();
    m_reports.clear();
    m_talliesTried = false;
    m_talliesRead = false;
    m_tallies.clear();
    m_finalized.clear();
    m_analysed.clear();
    // The top is the id asked for, not the newest one found. If 80 is asked for and 78 to 60 are
    // found, 79 counts as covered and is not searched for again.
    m_windowTop = atMost;
    const WorkflowResult read = m_service.loadOfficeSnapshotsUpTo(atMost, m_snapshots);
    if (!read.ok || m_snapshots.isEmpty()) {
        // Nothing held: the incidents below are read one by one, never this window again.
        m_snapshots.clear();
        m_windowBottom = std::numeric_limits<int>::min();
        m_reportsRead = false;
        m_finalizedRead = false;
        m_analysedRead = false;
        return;
    }
    for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(m_snapshots))
        for (const ExamRecord &exam : snapshot.exams)
            m_exams.insert(exam.exam_id, &exam);
    // Set before the reads below, which use it as their lower bound and `atMost` as their upper
    // one, so that they cover the same incidents as the snapshots.
    m_windowBottom = m_snapshots.last().incident.incident_id;
    m_reportsRead = m_service.listOfficeReportSnapshots(m_windowBottom, m_reports, atMost).ok;
    m_finalizedRead = m_service.listFinalizedReportExams(m_windowBottom, m_finalized, atMost).ok;
    m_analysedRead = m_service.listExamsWithAnalytics(m_windowBottom, m_analysed, atMost).ok;
}

// Returns null when the incident is not held. In the every-incident mode a call may load another
// window, which invalidates pointers returned earlier, so going through the ids in descending
// order costs the fewest reads.
const IncidentWorkspaceSnapshot *ServiceReadSource::heldWorkspace(int incidentId)
{
    if (m_streaming)
        return m_current && m_current->snapshot.incident.incident_id == incidentId ? &m_current->snapshot : nullptr;
    if (!m_read)
        return nullptr;
    if (m_everyIncident && (incidentId > m_windowTop || incidentId < m_windowBottom))
        readWindow(incidentId);
    // The office read lists the incidents from the newest id down.
    const auto found = std::lower_bound(m_snapshots.cbegin(), m_snapshots.cend(), incidentId,
                                        [](const IncidentWorkspaceSnapshot &s, int id) {
                                            return s.incident.incident_id > id;
                                        });
    // The search stops at the first id not above the one asked for, so equality must still be
    // tested: among 90, 88 and 75, a search for 80 stops at 75 and gives null.
    return found != m_snapshots.cend() && found->incident.incident_id == incidentId ? &*found : nullptr;
}

WorkflowResult ServiceReadSource::loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot)
{
    if (const IncidentWorkspaceSnapshot *held = heldWorkspace(incidentId)) {
        snapshot = *held;
        return WorkflowResult::success();
    }
    return m_service.loadIncidentWorkspace(incidentId, snapshot);
}

WorkflowResult OfficeReadSource::listFinalizedReportExams(int incidentId, QSet<int> &examIds)
{
    // Emptied first, so a failed read does not leave the caller with the exams of another
    // incident.
    examIds.clear();
    QVector<ReportSnapshotRecord> reports;
    const WorkflowResult read = listReportSnapshots(incidentId, reports);
    if (!read.ok)
        return read;
    for (const ReportSnapshotRecord &report : qAsConst(reports))
        if (report.report_status == QLatin1String("finalized"))
            examIds.insert(report.exam_id);
    return read;
}

WorkflowResult OfficeReadSource::tallyReportVersions(int incidentId, ReportVersionTally &tally)
{
    tally.clear();
    QVector<ReportSnapshotRecord> reports;
    const WorkflowResult read = listReportSnapshots(incidentId, reports);
    if (!read.ok)
        return read;
    for (const ReportSnapshotRecord &report : qAsConst(reports))
        tally.add(report);
    return read;
}

// Tries the incident being visited, then a grouped tally for all held incidents, then a single
// query.
WorkflowResult ServiceReadSource::tallyReportVersions(int incidentId, ReportVersionTally &tally)
{
    if (m_current && m_current->snapshot.incident.incident_id == incidentId) {
        tally = m_current->reportVersions;
        return WorkflowResult::success();
    }
    // heldWorkspace must run before m_talliesTried is tested, because it may load a new window and
    // reset that flag.
    if (!m_streaming && heldWorkspace(incidentId) && !m_snapshots.isEmpty()) {
        // One grouped read for the held incidents, at the first ask.
        if (!m_talliesTried) {
            // Set before the read, so a failed grouped read is not repeated for each incident;
            // they are then tallied singly.
            m_talliesTried = true;
            const int top = m_everyIncident ? m_windowTop : std::numeric_limits<int>::max();
            m_talliesRead =
                m_service.tallyOfficeReportVersions(m_snapshots.last().incident.incident_id, m_tallies, top).ok;
        }
        if (m_talliesRead) {
            // An incident absent from the grouped result gets an empty tally, without a second
            // query.
            tally = m_tallies.value(incidentId);
            return WorkflowResult::success();
        }
    }
    return m_service.tallyReportVersions(incidentId, tally);
}

WorkflowResult ServiceReadSource::listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots)
{
    if (m_current && m_current->snapshot.incident.incident_id == incidentId) {
        snapshots = m_current->reports;
        return WorkflowResult::success();
    }
    // This call may load a window and with it set m_reports and m_reportsRead, so it has to come
    // before both are used.
    if (heldWorkspace(incidentId)) {
        // One grouped read for the held incidents, at the first ask.
        if (!m_reportsTried) {
            m_reportsTried = true;
            m_reportsRead =
                m_service.listOfficeReportSnapshots(m_snapshots.last().incident.incident_id, m_reports).ok;
        }
        if (m_reportsRead) {
            snapshots = m_reports.value(incidentId);
            return WorkflowResult::success();
        }
    }
    return m_service.listReportSnapshots(incidentId, snapshots);
}

WorkflowResult ServiceReadSource::listFinalizedReportExams(int incidentId, QSet<int> &examIds)
{
    if (m_current && m_current->snapshot.incident.incident_id == incidentId) {
        examIds = m_current->finalizedReportExams;
        return WorkflowResult::success();
    }
    if (m_finalizedRead && heldWorkspace(incidentId)) {
        examIds = m_finalized.value(incidentId);
        return WorkflowResult::success();
    }
    QHash<int, QSet<int>> byIncident;
    // The same id as lower and upper bound narrows the grouped query to this one incident.
    const WorkflowResult read = m_service.listFinalizedReportExams(incidentId, byIncident, incidentId);
    examIds = byIncident.value(incidentId);
    return read;
}

WorkflowResult ServiceReadSource::buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                         const QString &stage, GovernanceSummary &summary)
{
    // The rules read with the listing serve every summary, which is then computed in memory
    // without a query for each exam.
    if (m_read && m_policiesRead) {
        computeGovernanceSummary(snapshot, examId, stage, m_policies, summary);
        return WorkflowResult::success();
    }
    return m_service.buildGovernanceSummary(snapshot, examId, stage, summary);
}

WorkflowResult ServiceReadSource::buildGovernanceStatus(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                                        const QString &stage, GovernanceSummary &summary)
{
    if (m_read && m_policiesRead) {
        computeGovernanceSummary(snapshot, examId, stage, m_policies, summary, false);
        return WorkflowResult::success();
    }
    // Without held rules this gives the same summary as buildGovernanceSummary.
    return buildGovernanceSummary(snapshot, examId, stage, summary);
}

WorkflowResult ServiceReadSource::compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                                           QVector<IssueAnalyticsDiff> &issueDiffs,
                                                           ExamAnalyticsDiff &examDiff)
{
    // An exam missing from the analysed set proves something only if that set was read and the
    // exam is a known one; otherwise the service must be asked.
    const bool current = m_current && m_current->analysedRead && currentExam(examId)
                         && !m_current->analysedExams.contains(examId);
    if (current || (m_read && m_analysedRead && m_exams.contains(examId) && !m_analysed.contains(examId))) {
        // No stored analytics: the comparison of empty rows, the same for every such exam but
        // for its id, so made once.
        if (!m_emptyComparisonMade) {
            ExamAnalyticsRecord machine;
            machine.exam_id = 1;
            ExamAnalyticsRecord reviewed;
            reviewed.exam_id = 1;
            // The question differences come first, because the issue and exam comparisons take
            // them as input.
            buildQuestionAnalyticsDiffs({}, {}, {}, {}, {}, {}, m_emptyQuestionDiffs);
            buildIssueAnalyticsDiffs({}, {}, m_emptyQuestionDiffs, m_emptyIssueDiffs);
            buildExamAnalyticsDiff(machine, reviewed, m_emptyQuestionDiffs, m_emptyExamDiff);
            m_emptyComparisonMade = true;
        }
        questionDiffs = m_emptyQuestionDiffs;
        issueDiffs = m_emptyIssueDiffs;
        examDiff = m_emptyExamDiff;
        // The id is set on the caller's copy, so the shared empty comparison stays usable for the
        // next exam.
        examDiff.exam_id = examId;
        return WorkflowResult::success();
    }
    return m_service.compareReviewedAnalytics(examId, questionDiffs, issueDiffs, examDiff);
}

// Finds the exam within the incident being visited; null outside a visit or for an exam of another
// incident.
const ExamRecord *ServiceReadSource::currentExam(int examId) const
{
    if (!m_current)
        return nullptr;
    for (const ExamRecord &exam : m_current->snapshot.exams)
        if (exam.exam_id == examId)
            return &exam;
    return nullptr;
}

WorkflowResult ServiceReadSource::getExam(int examId, ExamRecord &exam)
{
    if (const ExamRecord *held = currentExam(examId)) {
        exam = *held;
        return WorkflowResult::success();
    }
    // m_exams covers only the snapshots held now. An exam outside them goes to the service, since
    // an exam id alone does not tell which window to load.
    const auto found = m_exams.constFind(examId);
    if (m_read && found != m_exams.constEnd()) {
        exam = *found.value();
        return WorkflowResult::success();
    }
    return m_service.getExam(examId, exam);
}
