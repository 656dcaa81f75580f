/*
 * Checks the rows behind the exams, findings, reports and incidents lists: first made from
 * snapshots in memory and filtered, then built through WorkflowService on test databases. The main
 * method is comparison. The office-wide builders must give the same rows as perWorkspaceQueues,
 * which loads one incident at a time, and helpers flatten rows into text lines so that two reads
 * can be compared field by field. Other tests count SQL statements, push lists past their limits
 * or damage the database, to pin down cost, cut-offs and behaviour on failure.
 */
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/shell/ExamsPageItems.h"
#include "workflow/shell/FindingsPageItems.h"
#include "workflow/shell/IncidentsPageItems.h"
#include "workflow/shell/ReportsPageItems.h"

#include "bench/WorkflowBenchDatabase.h"
#include "OfficeVariety.h"

#include <QtTest>

#include <sqlite3.h>

namespace {

// Builds the smallest incident that an exam row needs: person 4, issue 5 and the given exam. The
// ids are those that exam() puts into its record, so a test that wants an unmatched person or
// issue changes them in the exam and leaves the snapshot alone.
IncidentWorkspaceSnapshot snapshotWithExam(const ExamRecord &exam)
{
    IncidentWorkspaceSnapshot s;
    s.incident.incident_id = 7;
    s.incident.case_number = QStringLiteral("C-7");
    s.incident.incident_title = QStringLiteral("Title seven");
    CasePersonRecord person;
    person.case_person_id = 4;
    // The row has to show the two names without these outer blanks and with a single blank between
    // them.
    person.first_name = QStringLiteral("  Mira");
    person.last_name = QStringLiteral("Stone ");
    s.casePersons << person;
    IncidentIssueRecord issue;
    issue.issue_id = 5;
    issue.issue_title = QStringLiteral("Fuel theft");
    s.issues << issue;
    s.exams << exam;
    return s;
}

// Person 4 and issue 5 match the records in snapshotWithExam. updated_at matters for the findings
// rows: it is the time they show when the exam has no finding.
ExamRecord exam(int id, const QString &status, int session = 0)
{
    ExamRecord e;
    e.exam_id = id;
    e.case_person_id = 4;
    e.issue_id = 5;
    e.exam_status = status;
    e.legacy_session_id = session;
    e.updated_at = QStringLiteral("2026-12-01 08:00:00");
    return e;
}

// Each finding made here has id 1, because rows find their finding through exam_id. The two times
// are plain words, so a test can tell from a row which of them it has taken.
FindingRecord findingQueuePageItems(int examId, const QString &result, const QString &limitation,
                      const QString &recommendation, const QString &finalizedAt)
{
    FindingRecord f;
    f.finding_id = 1;
    f.exam_id = examId;
    f.final_result = result;
    f.limitation_summary = limitation;
    f.recommendation_summary = recommendation;
    f.finalized_at = finalizedAt;
    f.created_at = QStringLiteral("created");
    f.updated_at = QStringLiteral("updated");
    return f;
}

// Statements that connections opened while counting was on have run.
bool g_counting = false;
// These are plain globals because the callback is registered without a context pointer. A test
// sets the count to zero before it switches counting on.
int g_statements = 0;

// SQLite calls this when a traced statement starts to run. The flag keeps out of the count what
// the service runs while it opens its database, and what the test reads later for comparison.
int countStatement(unsigned, void *, void *, void *)
{
    if (g_counting)
        ++g_statements;
    return 0;
}

// Works as an automatic extension: SQLite calls it for each connection opened while it is
// registered. That is how a test can trace the connection that the service opens, without holding
// a handle to it. It has to return SQLITE_OK, since another code would make the opening fail.
int traceNewConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, countStatement, nullptr);
    return SQLITE_OK;
}

// The three queues as they were read before: each listed incident's workspace, its governance
// per exam or snapshot, and its report snapshots, one incident at a time.
struct PerWorkspaceQueues
{
    QVector<ExamWorkItem> exams;
    QVector<FindingsWorkItem> findings;
    QVector<ReportQueueItem> reports;
};

// The reference for the office-wide builders. It uses the same make functions for the rows, so a
// difference points at how the data was read and not at how a row is worded. Rows keep the order
// of listIncidents and, within an incident, the order of its exams or reports, so the comparisons
// check the order too.
PerWorkspaceQueues perWorkspaceQueues(WorkflowService &service)
{
    PerWorkspaceQueues q;
    QVector<IncidentRecord> incidents;
    // If the list cannot be read the queues stay empty, and the comparison with a filled queue
    // then fails.
    if (!service.listIncidents(incidents).ok)
        return q;
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot snapshot;
        // An incident whose workspace cannot be read is left out whole, its reports included.
        if (!service.loadIncidentWorkspace(incident.incident_id, snapshot).ok)
            continue;
        for (const ExamRecord &exam : qAsConst(snapshot.exams)) {
            GovernanceSummary summary;
            // ready is only the status the summary starts with. If the build fails, built is false
            // and the row says Unavailable, whatever the summary holds.
            summary.status = QStringLiteral("ready");
            bool built = service.buildGovernanceSummary(snapshot, exam.exam_id, QStringLiteral("exam"), summary).ok;
            q.exams.append(makeExamWorkItem(snapshot, exam, built, summary));
            // The summary starts afresh for the findings scope, so that nothing from the exam
            // scope, such as a legal review flag, is carried over.
            summary = GovernanceSummary();
            summary.status = QStringLiteral("ready");
            built = service.buildGovernanceSummary(snapshot, exam.exam_id, QStringLiteral("findings"), summary).ok;
            q.findings.append(makeFindingsWorkItem(snapshot, exam, built, summary));
        }
        QVector<ReportSnapshotRecord> snapshots;
        // The exam and findings rows of this incident are already in their queues at this point; a
        // failure here costs only its report rows.
        if (!service.listReportSnapshots(incident.incident_id, snapshots).ok)
            continue;
        for (const ReportSnapshotRecord &report : qAsConst(snapshots)) {
            GovernanceSummary summary;
            summary.status = QStringLiteral("ready");
            const bool built =
                service.buildGovernanceSummary(snapshot, report.exam_id, QStringLiteral("report"), summary).ok;
            // The count is the length of the list, so it equals the number of versions only while
            // the list has room for all of them. reportsPastTheListReachTheFinalized goes beyond
            // that length and compares with fixed numbers instead of this function.
            q.reports.append(makeReportQueueItem(snapshot, report, snapshots.size(), built, summary));
        }
    }
    return q;
}

// Puts each row on one line with its fields in a fixed order, so that comparing two lists points
// at the first row that differs. Tests also look for parts such as |70004|, so the session number
// needs a bar on both sides.
QStringList shownExams(const QVector<ExamWorkItem> &items)
{
    QStringList lines;
    for (const ExamWorkItem &i : items)
        lines << QStringList{QString::number(i.incidentId), QString::number(i.examId), i.caseNumber, i.incidentTitle,
                             i.examineeName, i.issueTitle, i.examDateTime, i.examStatus,
                             QString::number(i.legacySessionId), i.findingsState, i.governanceState,
                             i.legalReviewRequired ? QStringLiteral("legal") : QStringLiteral("-")}
                     .join(QLatin1Char('|'));
    return lines;
}

// The legal review is a text in a findings row (Required, No or Unknown), where an exam row has a
// flag. That lets a findings row tell an unknown state from a plain no.
QStringList shownFindings(const QVector<FindingsWorkItem> &items)
{
    QStringList lines;
    for (const FindingsWorkItem &i : items)
        lines << QStringList{QString::number(i.incidentId), QString::number(i.examId), i.caseNumber, i.incidentTitle,
                             i.examineeName, i.issueTitle, i.findingsStatus, i.governanceState, i.legalReview,
                             i.finalizedState, i.lastUpdated}
                     .join(QLatin1Char('|'));
    return lines;
}

// Incident 2's v1 is finalized and 501 drafts stand above it, past the 500 a report list holds;
// incident 4 holds 501 drafts only.
const QByteArray reportsPastTheListSqlQueuePageItems =
    QByteArray(officeFindingsTwoAndFourFinalizedSql) + officeReportsPastTheListSql;

// The report html, the binding and the hash are part of the line on purpose of the comparison:
// makeReportQueueItem empties them, so a builder that left them filled would differ from the
// reference.
QStringList shownReports(const QVector<ReportQueueItem> &items)
{
    QStringList lines;
    for (const ReportQueueItem &i : items) {
        const ReportSnapshotRecord &r = i.snapshot;
        lines << QStringList{QString::number(i.incidentId), QString::number(i.examId), QString::number(i.snapshotCount),
                             i.caseNumber, i.incidentTitle, i.governanceState, QString::number(r.report_snapshot_id),
                             QString::number(r.incident_id), QString::number(r.exam_id), QString::number(r.finding_id),
                             QString::number(r.finding_revision), QString::number(r.report_version), r.report_status,
                             r.snapshot_html, r.governance_summary_snapshot, r.finalized_by,
                             QString::number(r.finalized_by_user_id), r.finalized_by_role_code, r.finalized_at,
                             r.created_at, r.updated_at, r.binding_json, r.html_sha256, r.pinned_by}
                     .join(QLatin1Char('|'));
    }
    return lines;
}

// What a snapshot holds, row by row, for comparing two reads of the same incident.
QStringList described(const QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    QStringList lines;
    // The kind in front of each line keeps a person apart from an issue that happens to have the
    // same fields. The loops below run in a fixed order, so two reads can be compared line by
    // line.
    const auto line = [&lines](const char *kind, const QStringList &fields) {
        lines << QString::fromLatin1(kind) + QLatin1Char(':') + fields.join(QLatin1Char('|'));
    };
    // One lambda serves ids, list sizes and flags, since each of them converts to qint64.
    const auto n = [](qint64 value) { return QString::number(value); };
    for (const IncidentWorkspaceSnapshot &s : snapshots) {
        const IncidentRecord &i = s.incident;
        // Jurisdiction rules and verb forms enter only by their number here; queueDescribed
        // compares what they hold.
        line("incident", {n(i.incident_id), i.case_number, i.incident_title, i.incident_type, i.reported_datetime,
                          i.city, i.primary_action_verb, i.target_object, i.case_status, i.created_at, i.updated_at,
                          n(s.selectedQuestionSetId), n(s.jurisdictionRules.size()), n(s.actionVerbBaseForms.size())});
        for (const CasePersonRecord &r : s.casePersons)
            line("person", {n(r.case_person_id), r.first_name, r.last_name, r.person_role, r.exam_status});
        for (const IncidentIssueRecord &r : s.issues)
            line("issue", {n(r.issue_id), r.issue_title, r.issue_statement, r.action_verb, r.status_code});
        for (const QuestionSetRecord &r : s.questionSets)
            line("set", {n(r.question_set_id), r.set_name, n(r.version_no), r.operator_status, r.created_at});
        for (const QuestionRecord &r : s.questions)
            line("question", {n(r.question_id), n(r.sequence_no), r.question_text, n(r.is_scored)});
        for (const QuestionPretestReviewRecord &r : s.questionReviews)
            line("review", {n(r.question_review_id), n(r.question_id), r.review_status, r.paraphrase_notes});
        // The pretest review is a single record and not a list, so this line is written for each
        // incident, also for one that has no such review.
        line("pretest", {n(s.pretestReview.question_set_review_id), n(s.pretestReview.question_set_id),
                         s.pretestReview.review_status});
        for (const ExamRecord &r : s.exams)
            line("exam", {n(r.exam_id), r.exam_status, r.examiner_name, r.created_at});
        for (const FindingRecord &r : s.findings)
            line("finding", {n(r.finding_id), n(r.exam_id), r.final_result, r.limitation_summary, r.finalized_at,
                             n(r.revision)});
        for (const WorkflowOverrideRecord &r : s.overrides)
            line("override", {n(r.workflow_override_id), n(r.exam_id), r.override_type});
        for (const WorkflowRuleHitRecord &r : s.ruleHits)
            line("hit", {r.entity_name, n(r.entity_id), r.rule_name, r.rule_type, r.severity, n(r.is_active)});
    }
    return lines;
}

// What the exam and findings queues and their governance read of a snapshot, row by row.
QStringList queueDescribed(const QVector<IncidentWorkspaceSnapshot> &snapshots)
{
    QStringList lines;
    const auto line = [&lines](const char *kind, const QStringList &fields) {
        lines << QString::fromLatin1(kind) + QLatin1Char(':') + fields.join(QLatin1Char('|'));
    };
    const auto n = [](qint64 value) { return QString::number(value); };
    for (const IncidentWorkspaceSnapshot &s : snapshots) {
        const IncidentRecord &i = s.incident;
        QStringList verbs;
        // Each verb is written with its base form as key=value, so a wrong pairing shows up as
        // well as a missing verb.
        for (auto v = s.actionVerbBaseForms.cbegin(); v != s.actionVerbBaseForms.cend(); ++v)
            verbs << v.key() + QLatin1Char('=') + v.value();
        // Sorted so that the text does not depend on the order in which the container hands out
        // its pairs; two snapshots with the same pairs then read alike.
        verbs.sort();
        QStringList rules;
        // A rule is written as its id, its legal review flag and its active flag: id 3 with both
        // flags at 1 gives 3/1/1. The order is the one in the snapshot, so it is compared too.
        for (const JurisdictionRuleRecord &r : s.jurisdictionRules)
            rules << n(r.rule_id) + QLatin1Char('/') + n(r.requires_legal_review) + QLatin1Char('/')
                    + n(r.active_flag);
        line("incident", {n(i.incident_id), i.case_number, i.incident_title, n(s.selectedQuestionSetId),
                          rules.join(QLatin1Char(',')), verbs.join(QLatin1Char(','))});
        // Persons are compared only through the name that each exam would show. The two reads may
        // therefore hold different persons, as long as each exam ends up with the same examinee.
        for (const ExamRecord &r : s.exams)
            line("examinee", {n(r.exam_id), queueExamineeName(s, r.case_person_id)});
        for (const IncidentIssueRecord &r : s.issues)
            line("issue", {n(r.issue_id), n(r.incident_id), r.issue_title, r.issue_type, r.issue_statement,
                           r.action_verb, r.target_object, r.time_anchor_text, r.status_code});
        for (const QuestionSetRecord &r : s.questionSets)
            line("set", {n(r.question_set_id), n(r.incident_id), n(r.case_person_id), n(r.issue_id)});
        for (const QuestionRecord &r : s.questions)
            line("question", {n(r.question_id), n(r.question_set_id), n(r.sequence_no), r.question_text,
                              r.time_anchor_text, r.location_anchor_text, n(r.is_scored), n(r.is_active)});
        for (const QuestionPretestReviewRecord &r : s.questionReviews)
            line("review", {n(r.question_review_id), n(r.question_set_id), n(r.question_id), r.review_status,
                            r.paraphrase_notes, n(r.wording_changed_flag), r.wording_change_note});
        for (const ExamRecord &r : s.exams)
            line("exam", {n(r.exam_id), n(r.incident_id), n(r.case_person_id), n(r.issue_id), n(r.question_set_id),
                          n(r.legacy_session_id), r.exam_datetime, r.exam_status, r.updated_at});
        for (const FindingRecord &r : s.findings)
            line("finding", {n(r.finding_id), n(r.exam_id), r.final_result, r.limitation_summary,
                             r.recommendation_summary, r.finalized_at, r.created_at, r.updated_at});
        for (const WorkflowOverrideRecord &r : s.overrides)
            line("override", {n(r.workflow_override_id), n(r.incident_id), n(r.exam_id), r.override_type});
        // Unlike described, this leaves out the entity and the rule name of a hit and keeps the
        // incident, type, severity and active flag. Two hits that differ only in what is left out
        // give the same line.
        for (const WorkflowRuleHitRecord &r : s.ruleHits)
            line("hit", {n(r.incident_id), r.rule_type, r.severity, n(r.is_active)});
    }
    return lines;
}

GovernanceSummary governance(const QString &status, bool legal)
{
    GovernanceSummary g;
    g.status = status;
    g.legalReviewRequired = legal;
    return g;
}

}

// The first tests work on values in memory. The later ones each make a WorkflowTestDatabase of
// their own, so no test relies on rows left behind by another, and they can run alone or in any
// order.
class tst_QueuePageItems : public QObject
{
    Q_OBJECT

private slots:
    void examItemFromSnapshot()
    {
        IncidentWorkspaceSnapshot s = snapshotWithExam(exam(9, QStringLiteral("in_progress"), 12));
        // Newest first: the first findingQueuePageItems of the exam decides.
        s.findings << findingQueuePageItems(9, QString(), QString(), QString(), QString())
                   << findingQueuePageItems(9, QStringLiteral("deception"), QString(), QString(), QStringLiteral("x"));
        const ExamWorkItem item = makeExamWorkItem(s, s.exams.first(), true, governance(QStringLiteral("blocked"), true));
        QCOMPARE(item.incidentId, 7);
        QCOMPARE(item.examId, 9);
        QCOMPARE(item.examineeName, QStringLiteral("Mira Stone"));
        QCOMPARE(item.issueTitle, QStringLiteral("Fuel theft"));
        // The second finding has a result and a final date, so taking it instead of the first
        // would give Finalized.
        QCOMPARE(item.findingsState, QStringLiteral("Pending"));
        // An exam row writes the legal review into the governance text as well as into the flag. A
        // findings row keeps the two apart, as findingsWithoutFindingOrGovernance checks.
        QCOMPARE(item.governanceState, QStringLiteral("blocked + legal review"));
        QVERIFY(item.legalReviewRequired);
        QCOMPARE(examQueueText(item), QStringLiteral("Live + Review"));
    }

    // A final date is enough for Finalized, even without a result, and a result alone gives
    // Drafted. A finding with neither is Pending, which is not the same as having no finding at
    // all.
    void examFindingsState_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("finalizedAt");
        QTest::addColumn<bool>("withFinding");
        QTest::addColumn<QString>("state");
        QTest::newRow("none") << "" << "" << false << "No findings yet";
        QTest::newRow("empty finding") << "" << "" << true << "Pending";
        QTest::newRow("result") << "inconclusive" << "" << true << "Drafted";
        QTest::newRow("finalized without result") << "" << "2026-12-01" << true << "Finalized";
    }

    void examFindingsState()
    {
        QFETCH(QString, result);
        QFETCH(QString, finalizedAt);
        QFETCH(bool, withFinding);
        QFETCH(QString, state);
        IncidentWorkspaceSnapshot s = snapshotWithExam(exam(9, QStringLiteral("draft")));
        // A findingQueuePageItems of another exam never counts.
        s.findings << findingQueuePageItems(8, QStringLiteral("x"), QString(), QString(), QStringLiteral("y"));
        // In the row without a finding the list is still not empty, since it holds the finding of
        // exam 8. A builder that took the first finding without looking at exam_id would say
        // Finalized there.
        if (withFinding)
            s.findings << findingQueuePageItems(9, result, QString(), QString(), finalizedAt);
        QCOMPARE(makeExamWorkItem(s, s.exams.first(), true, governance(QStringLiteral("ready"), false)).findingsState,
                 state);
    }

    // Ids 40 and 50 match nothing in the snapshot, so the name and the title come out empty and
    // the row is still made. The governance build counts as failed while the summary says blocked
    // with legal review; the row must follow the failure and take neither the status nor the flag.
    void examUnmatchedPersonIssueAndFailedGovernance()
    {
        ExamRecord e = exam(9, QStringLiteral("draft"));
        e.case_person_id = 40;
        e.issue_id = 50;
        const IncidentWorkspaceSnapshot s = snapshotWithExam(e);
        const ExamWorkItem item = makeExamWorkItem(s, e, false, governance(QStringLiteral("blocked"), true));
        QVERIFY(item.examineeName.isEmpty());
        QVERIFY(item.issueTitle.isEmpty());
        QCOMPARE(item.governanceState, QStringLiteral("Unavailable"));
        QVERIFY(!item.legalReviewRequired);
        QCOMPARE(examQueueText(item), QStringLiteral("Preparation"));
    }

    // Each row sets the status, governance and legal flag of an exam, the three filter choices and
    // the search text. Choices that begin with All or Any let the exam through, so a row can test
    // one filter by itself.
    void examFilters_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("governanceState");
        QTest::addColumn<bool>("legal");
        QTest::addColumn<QString>("statusFilter");
        QTest::addColumn<QString>("governanceFilter");
        QTest::addColumn<QString>("legalFilter");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("passes");
        const QString all = QStringLiteral("All statuses");
        const QString any = QStringLiteral("Any governance");
        const QString anyLegal = QStringLiteral("Any legal state");
        QTest::newRow("in progress") << "in_progress" << "ready" << false << "In progress" << any << anyLegal << "" << true;
        QTest::newRow("completed") << "completed" << "ready" << false << "Completed" << any << anyLegal << "" << true;
        // Draft is looked for anywhere in the status code, so predraft_x passes. The next row
        // shows that prepared, an early state too, does not.
        QTest::newRow("draft substring") << "predraft_x" << "ready" << false << "Draft" << any << anyLegal << "" << true;
        QTest::newRow("draft refuses prepared") << "prepared" << "ready" << false << "Draft" << any << anyLegal << "" << false;
        // The governance text still has its legal review suffix here, so Blocked must match a part
        // of the text and not the whole of it.
        QTest::newRow("blocked with legal") << "draft" << "blocked + legal review" << true << all << "Blocked"
                                            << "Legal review required" << "" << true;
        QTest::newRow("no legal refuses legal") << "draft" << "blocked + legal review" << true << all << any
                                                << "No legal review" << "" << false;
        QTest::newRow("warning refuses ready") << "draft" << "ready" << false << all << "Warning" << anyLegal << "" << false;
        QTest::newRow("search governance code") << "draft" << "ready" << false << all << any << anyLegal << "ready" << true;
        // The search looks at the stored code in_progress, with its underscore, and not at the
        // label shown to the user, so the needle with a blank finds nothing.
        QTest::newRow("search translated label finds nothing") << "in_progress" << "ready" << false << all << any
                                                               << anyLegal << "in progress" << false;
        QTest::newRow("search session number") << "draft" << "ready" << false << all << any << anyLegal << "12" << true;
        // The searched fields are joined by one blank and compared without regard to case. C-7 and
        // Title thus read as c-7 title, and a needle may start in one field and end in the next.
        QTest::newRow("search across a field boundary") << "draft" << "ready" << false << all << any << anyLegal
                                                        << "c-7 title" << true;
        QTest::newRow("date is not searched") << "draft" << "ready" << false << all << any << anyLegal
                                              << "2026-12-24" << false;
    }

    void examFilters()
    {
        QFETCH(QString, status);
        QFETCH(QString, governanceState);
        QFETCH(bool, legal);
        QFETCH(QString, statusFilter);
        QFETCH(QString, governanceFilter);
        QFETCH(QString, legalFilter);
        QFETCH(QString, needle);
        QFETCH(bool, passes);
        ExamWorkItem item;
        item.caseNumber = QStringLiteral("C-7");
        item.incidentTitle = QStringLiteral("Title");
        item.examStatus = status;
        item.governanceState = governanceState;
        item.legalReviewRequired = legal;
        // The session number and the date are filled in for each row. The date needle therefore
        // fails because the date is not searched, and not because the exam has none.
        item.legacySessionId = 12;
        item.examDateTime = QStringLiteral("2026-12-24 10:00");
        QCOMPARE(examWorkItemPasses(item, needle, {statusFilter, governanceFilter, legalFilter}), passes);
    }

    // Rows show what one finding does to the status, the final state and the time. Complete draft
    // needs both summaries but no result; one summary beside a result stays Drafted. A final date
    // alone gives Finalized in both columns.
    void findingsItem_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("limitation");
        QTest::addColumn<QString>("recommendation");
        QTest::addColumn<QString>("finalizedAt");
        QTest::addColumn<QString>("updatedAt");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("finalized");
        QTest::addColumn<QString>("lastUpdated");
        QTest::newRow("all empty") << "" << "" << "" << "" << "u" << "No findings yet" << "Not finalized" << "u";
        QTest::newRow("result only") << "x" << "" << "" << "" << "u" << "Drafted" << "Not finalized" << "u";
        QTest::newRow("summaries without result") << "" << "l" << "r" << "" << "u" << "Complete draft"
                                                  << "Not finalized" << "u";
        QTest::newRow("one summary") << "x" << "l" << "" << "" << "u" << "Drafted" << "Not finalized" << "u";
        QTest::newRow("finalized only") << "" << "" << "" << "f" << "u" << "Finalized" << "Finalized" << "u";
        // With no updated time the row shows the creation time, which is the word created in the
        // findings made here.
        QTest::newRow("no updated time") << "x" << "" << "" << "" << "" << "Drafted" << "Not finalized" << "created";
    }

    void findingsItem()
    {
        QFETCH(QString, result);
        QFETCH(QString, limitation);
        QFETCH(QString, recommendation);
        QFETCH(QString, finalizedAt);
        QFETCH(QString, updatedAt);
        QFETCH(QString, status);
        QFETCH(QString, finalized);
        QFETCH(QString, lastUpdated);
        IncidentWorkspaceSnapshot s = snapshotWithExam(exam(9, QStringLiteral("completed")));
        FindingRecord f = findingQueuePageItems(9, result, limitation, recommendation, finalizedAt);
        // The helper fills in the word updated; the row's own value replaces it, or the case of an
        // empty time could not be reached.
        f.updated_at = updatedAt;
        s.findings << f;
        const FindingsWorkItem item =
            makeFindingsWorkItem(s, s.exams.first(), true, governance(QStringLiteral("warning"), false));
        QCOMPARE(item.findingsStatus, status);
        QCOMPARE(item.finalizedState, finalized);
        QCOMPARE(item.lastUpdated, lastUpdated);
        QCOMPARE(item.legalReview, QStringLiteral("No"));
        // Only a finalized finding sends the user on to the report. The other statuses, Complete
        // draft among them, still ask to finish the findings.
        QCOMPARE(findingsNextText(item),
                 status == QLatin1String("Finalized") ? QStringLiteral("Review report") : QStringLiteral("Finish findings"));
    }

    // Without a finding the row shows the exam's own updated_at. When governance could not be
    // built the legal review is Unknown, even though the summary handed in has its flag set.
    void findingsWithoutFindingOrGovernance()
    {
        const IncidentWorkspaceSnapshot s = snapshotWithExam(exam(9, QStringLiteral("completed")));
        const FindingsWorkItem item =
            makeFindingsWorkItem(s, s.exams.first(), false, governance(QStringLiteral("blocked"), true));
        QCOMPARE(item.findingsStatus, QStringLiteral("No findings yet"));
        QCOMPARE(item.lastUpdated, QStringLiteral("2026-12-01 08:00:00"));
        QCOMPARE(item.governanceState, QStringLiteral("Unavailable"));
        QCOMPARE(item.legalReview, QStringLiteral("Unknown"));
        // Unknown counts as no legal review.
        QVERIFY(findingsWorkItemPasses(item, QString(), {QStringLiteral("All findings states"),
                                                         QStringLiteral("Any governance"),
                                                         QStringLiteral("No legal review")}));
        // No legal-review suffix on this page.
        const FindingsWorkItem legal =
            makeFindingsWorkItem(s, s.exams.first(), true, governance(QStringLiteral("ready"), true));
        QCOMPARE(legal.governanceState, QStringLiteral("ready"));
        QCOMPARE(legal.legalReview, QStringLiteral("Required"));
    }

    // Complete draft and Drafted look alike, yet the filter has to keep them apart: the first is
    // refused under Drafted and let through under its own name.
    void findingsStateFilterIsWholeText()
    {
        FindingsWorkItem item;
        item.findingsStatus = QStringLiteral("Complete draft");
        item.governanceState = QStringLiteral("ready");
        item.legalReview = QStringLiteral("No");
        const FindingsQueueFilter drafted{QStringLiteral("Drafted"), QStringLiteral("Any governance"),
                                          QStringLiteral("Any legal state")};
        QVERIFY(!findingsWorkItemPasses(item, QString(), drafted));
        const FindingsQueueFilter complete{QStringLiteral("Complete draft"), QStringLiteral("Ready"),
                                           QStringLiteral("Any legal state")};
        QVERIFY(findingsWorkItemPasses(item, QString(), complete));
        // A default filter excludes nothing here, so the needle alone decides. It runs over three
        // fields joined by blanks, Complete draft, ready and No, again without regard to case.
        QVERIFY(findingsWorkItemPasses(item, QStringLiteral("complete draft ready no"), FindingsQueueFilter()));
        QVERIFY(!findingsWorkItemPasses(item, QStringLiteral("drafted"), FindingsQueueFilter()));
    }

    // The row keeps a copy of the snapshot with its three large or derived texts emptied, so a
    // queue of many reports does not hold their html. The record passed in keeps its own texts.
    // The governance text has the legal review suffix, as on the exams page.
    void reportItemDropsTheHeavyTexts()
    {
        IncidentWorkspaceSnapshot s = snapshotWithExam(exam(9, QStringLiteral("completed")));
        ReportSnapshotRecord r;
        r.report_snapshot_id = 17;
        r.report_version = 3;
        r.exam_id = 9;
        r.report_status = QStringLiteral("finalized");
        r.snapshot_html = QStringLiteral("<p>big</p>");
        r.binding_json = QStringLiteral("{}");
        r.html_sha256 = QStringLiteral("ab");
        const ReportQueueItem item = makeReportQueueItem(s, r, 3, true, governance(QStringLiteral("ready"), true));
        QVERIFY(item.snapshot.snapshot_html.isEmpty());
        QVERIFY(item.snapshot.binding_json.isEmpty());
        QVERIFY(item.snapshot.html_sha256.isEmpty());
        QCOMPARE(item.examId, 9);
        QCOMPARE(item.snapshotCount, 3);
        QCOMPARE(item.governanceState, QStringLiteral("ready + legal review"));
        // The name is made from the snapshot id and the version, here 17 and 3, so two versions of
        // a report do not get the same file name.
        QCOMPARE(reportPdfFileName(r), QStringLiteral("Kestrilon_Report_17_v3.pdf"));
        QCOMPARE(makeReportQueueItem(s, r, 3, false, GovernanceSummary()).governanceState,
                 QStringLiteral("Unavailable"));
    }

    // The status choice is compared without regard to case. The finalization choice splits the
    // reports in two: finalized ones, and the rest as drafts, so review_pending counts as Draft
    // only although the status choice draft refuses it.
    void reportFilters_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("statusFilter");
        QTest::addColumn<QString>("finalization");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("passes");
        const QString all = QStringLiteral("All report states");
        const QString any = QStringLiteral("Any finalization state");
        QTest::newRow("draft keeps Draft") << "Draft" << 1 << "draft" << any << "" << true;
        QTest::newRow("draft refuses review_pending") << "review_pending" << 1 << "draft" << any << "" << false;
        QTest::newRow("draft only keeps review_pending") << "review_pending" << 1 << all << "Draft only" << "" << true;
        QTest::newRow("draft only refuses finalized") << "finalized" << 1 << all << "Draft only" << "" << false;
        QTest::newRow("finalized only") << "finalized" << 1 << all << "Finalized only" << "" << true;
        // The version is searched as v followed by its number. The needle v2 is therefore part of
        // v2 and of v23, but not of v12.
        QTest::newRow("v2 finds version 2") << "draft" << 2 << all << any << "v2" << true;
        QTest::newRow("v2 finds version 23") << "draft" << 23 << all << any << "v2" << true;
        QTest::newRow("v2 misses version 12") << "draft" << 12 << all << any << "v2" << false;
        QTest::newRow("finalizer searched") << "finalized" << 1 << all << any << "ada" << true;
    }

    void reportFilters()
    {
        QFETCH(QString, status);
        QFETCH(int, version);
        QFETCH(QString, statusFilter);
        QFETCH(QString, finalization);
        QFETCH(QString, needle);
        QFETCH(bool, passes);
        ReportQueueItem item;
        item.caseNumber = QStringLiteral("C-9");
        item.incidentTitle = QStringLiteral("Nine");
        item.snapshot.report_status = status;
        item.snapshot.report_version = version;
        item.snapshot.finalized_by = QStringLiteral("Ada Admin");
        item.governanceState = QStringLiteral("ready");
        QCOMPARE(reportQueueItemPasses(item, needle, {statusFilter, QStringLiteral("Any governance"), finalization}),
                 passes);
    }

    // One matching entry is enough, wherever it stands in the list: active before primary still
    // gives Primary ready, and reviewed before approved gives Approved.
    void incidentReadiness_data()
    {
        QTest::addColumn<QStringList>("issueStatuses");
        QTest::addColumn<QStringList>("setStatuses");
        QTest::addColumn<QString>("issue");
        QTest::addColumn<QString>("questions");
        QTest::newRow("nothing") << QStringList() << QStringList() << "Needs issue" << "Needs questions";
        QTest::newRow("primary") << QStringList{"active", "primary"} << QStringList{"reviewed", "approved"}
                                 << "Primary ready" << "Approved";
        // Status codes are compared with their case, so Primary counts as an issue but not as the
        // primary one.
        QTest::newRow("Primary in capitals") << QStringList{"Primary"} << QStringList{"reviewed"}
                                             << "Draft issues only" << "Reviewed";
        // Approved with a capital is not the code approved, and no set here is reviewed, so the
        // result is Drafted. At least one set exists, which is why it is not Needs questions.
        QTest::newRow("other statuses") << QStringList{"active"} << QStringList{"draft", "Approved"}
                                        << "Draft issues only" << "Drafted";
    }

    void incidentReadiness()
    {
        QFETCH(QStringList, issueStatuses);
        QFETCH(QStringList, setStatuses);
        QFETCH(QString, issue);
        QFETCH(QString, questions);
        IncidentWorkspaceSnapshot s;
        for (const QString &status : issueStatuses) {
            IncidentIssueRecord r;
            r.status_code = status;
            s.issues << r;
        }
        for (const QString &status : setStatuses) {
            QuestionSetRecord r;
            r.operator_status = status;
            s.questionSets << r;
        }
        // The incident record can stay empty, because both readiness texts come from the issues
        // and question sets of the snapshot.
        const IncidentListItem item = makeIncidentListItem(IncidentRecord(), s);
        QCOMPARE(item.issueReadiness, issue);
        QCOMPARE(item.questionReadiness, questions);
    }

    // Case number, title, type, status and city are searched, and the needle may run from the end
    // of the case number into the title. The reported time and the readiness text are left out of
    // the search.
    void incidentSearch_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("city") << "haifa" << true;
        QTest::newRow("case number end and title start") << "001 warehouse" << true;
        QTest::newRow("status") << "active" << true;
        QTest::newRow("type") << "theft" << true;
        QTest::newRow("reported date") << "2026-11-02" << false;
        QTest::newRow("readiness text") << "needs issue" << false;
    }

    void incidentSearch()
    {
        QFETCH(QString, needle);
        QFETCH(bool, matches);
        IncidentListItem item;
        item.incident.case_number = QStringLiteral("C-2026-001");
        item.incident.incident_title = QStringLiteral("Warehouse cash shortage");
        item.incident.incident_type = QStringLiteral("theft");
        item.incident.case_status = QStringLiteral("active");
        item.incident.city = QStringLiteral("Haifa");
        // The item does hold a reported time and a readiness text, so the two rows that expect no
        // match show that these fields are not searched.
        item.incident.reported_datetime = QStringLiteral("2026-11-02 09:15");
        item.issueReadiness = QStringLiteral("Needs issue");
        QCOMPARE(incidentListItemMatches(item, needle), matches);
    }

    // The queue's snapshots of chosen incidents, close together or spread over the office, are
    // those the whole office's read gives for them, and of no other incident.
    void queueSnapshotsOfChosenIncidents_data()
    {
        QTest::addColumn<QVector<int>>("chosen");
        QTest::newRow("neighbours") << QVector<int>{3, 2, 1};
        // Incidents that were not chosen, such as 2 and 3, lie between these ids. None of them may
        // come back, even if the read takes in a whole range of ids.
        QTest::newRow("spread thin") << QVector<int>{3400, 2100, 1};
        QTest::newRow("one") << QVector<int>{1};
        // An id that no incident has is not an error: the call succeeds and the result is empty.
        QTest::newRow("none stored") << QVector<int>{999};
    }

    void queueSnapshotsOfChosenIncidents()
    {
        QFETCH(QVector<int>, chosen);
        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        QCOMPARE(QueuePagesFixture::addNewerIncidents(db.path(), 2500, true), QString());
        WorkflowService service(db.path());
        QVector<IncidentWorkspaceSnapshot> whole;
        QVERIFY(service.loadOfficeQueueSnapshots(whole).ok);
        QVector<IncidentWorkspaceSnapshot> some;
        QVERIFY(service.loadOfficeQueueSnapshotsOf(chosen, some).ok);
        // Filtering the whole read gives the expected ids and also their order. The result has to
        // follow the order of the whole read and not that of the chosen list, which may differ.
        QVector<int> expected;
        for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(whole))
            if (chosen.contains(snapshot.incident.incident_id))
                expected.append(snapshot.incident.incident_id);
        QVector<int> got;
        for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(some))
            got.append(snapshot.incident.incident_id);
        QCOMPARE(got, expected);
        // Takes in first names and finding ids besides the exams, so a person or a finding filed
        // under the wrong incident shows up as a difference.
        const auto exams = [](const IncidentWorkspaceSnapshot &snapshot) {
            QStringList texts;
            for (const ExamRecord &exam : snapshot.exams)
                texts << QString::number(exam.exam_id) + QLatin1Char('|') + exam.exam_status;
            for (const CasePersonRecord &person : snapshot.casePersons)
                texts << person.first_name;
            for (const FindingRecord &finding : snapshot.findings)
                texts << QString::number(finding.finding_id);
            return texts;
        };
        for (const IncidentWorkspaceSnapshot &snapshot : qAsConst(some))
            for (const IncidentWorkspaceSnapshot &reference : qAsConst(whole))
                if (reference.incident.incident_id == snapshot.incident.incident_id)
                    QCOMPARE(exams(snapshot), exams(reference));
    }

    // The rows built through the service on a migrated database, in queue order.
    void buildsFromTheDatabase()
    {
        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        WorkflowService service(db.path());

        QVector<ExamWorkItem> exams;
        QVERIFY(buildExamWorkItems(service, exams).ok);
        QCOMPARE(exams.size(), 3);
        // Incidents newest first, each incident's exams newest first.
        QCOMPARE(exams.at(0).examId, 3);
        QCOMPARE(exams.at(0).examineeName, QStringLiteral("Ruth Cohen"));
        QCOMPARE(exams.at(0).findingsState, QStringLiteral("Drafted"));
        QCOMPARE(exams.at(0).legacySessionId, 0);
        QCOMPARE(exams.at(1).examId, 2);
        QVERIFY(exams.at(1).issueTitle.isEmpty());
        QCOMPARE(exams.at(2).examId, 1);
        QCOMPARE(exams.at(2).findingsState, QStringLiteral("Finalized"));
        QCOMPARE(exams.at(2).legacySessionId, 12);
        // Only the first word is checked, because the text may go on with + legal review.
        for (const ExamWorkItem &item : exams)
            QVERIFY2(QStringList({"ready", "warning", "blocked"}).contains(item.governanceState.section(' ', 0, 0)),
                     qPrintable(item.governanceState));

        QVector<FindingsWorkItem> findings;
        QVERIFY(buildFindingsWorkItems(service, findings).ok);
        QCOMPARE(findings.size(), 3);
        QCOMPARE(findings.at(2).findingsStatus, QStringLiteral("Finalized"));
        QCOMPARE(findings.at(1).findingsStatus, QStringLiteral("No findings yet"));
        // The same exam has no findings yet, so this time has to come from the exam itself.
        QCOMPARE(findings.at(1).lastUpdated, QStringLiteral("2026-11-12 10:05:00"));
        QCOMPARE(findings.at(0).lastUpdated, QStringLiteral("2026-11-26 10:00:00"));

        QVector<ReportQueueItem> reports;
        QVERIFY(buildReportQueueItems(service, reports).ok);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports.at(0).snapshot.report_version, 2);
        QCOMPARE(reports.at(1).snapshot.report_version, 1);
        // The count is the number of report versions of the incident, so it is 2 on a row that
        // itself stands for a single version.
        QCOMPARE(reports.at(0).snapshotCount, 2);
        QVERIFY(reports.at(0).snapshot.snapshot_html.isEmpty());

        QVector<IncidentListItem> incidents;
        QVERIFY(buildIncidentListItems(service, incidents).ok);
        QCOMPARE(incidents.size(), 3);
        QCOMPARE(incidents.at(0).incident.case_number, QStringLiteral("C-2026-003"));
        QCOMPARE(incidents.at(0).issueReadiness, QStringLiteral("Needs issue"));
        QCOMPARE(incidents.at(1).issueReadiness, QStringLiteral("Draft issues only"));
        QCOMPARE(incidents.at(1).questionReadiness, QStringLiteral("Reviewed"));
        QCOMPARE(incidents.at(2).issueReadiness, QStringLiteral("Primary ready"));
        QCOMPARE(incidents.at(2).questionReadiness, QStringLiteral("Approved"));
    }

    // The incidents list reads every incident's readiness in a fixed number of statements, and
    // shows exactly what each incident's own workspace shows: over the bench office, an incident
    // without issues or sets, sets of every status, and one whose primary issue lies beyond the
    // rows a workspace lists.
    void incidentListMatchesEachWorkspace()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Incident 1001 gets neither issues nor sets. A recursive query gives 1002 its 5,001
        // issues, of which only the last is primary. Incident 1003 has three sets, versions 1 to
        // 3, with the statuses draft, reviewed and draft.
        const QByteArray extra =
            "INSERT INTO incidents (incident_id, case_number, incident_title, incident_type, allegation_summary, "
            "case_status) VALUES (1001, 'X-1', 'Bare', 'theft', 'None', 'active'),"
            "(1002, 'X-2', 'Many issues', 'theft', 'Cut', 'active'),"
            "(1003, 'X-3', 'Mixed sets', 'fraud', 'Sets', 'active');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
            "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
            "action_verb, target_object, status_code) SELECT 1002, 'M'||i, 'Issue '||i, 'theft', 'S', 'took', 'box', "
            "CASE WHEN i=5001 THEN 'primary' ELSE 'active' END FROM n;"
            "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
            "VALUES (1003, 'Mixed', 'Sets', 'suspect', 1);"
            "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
            "action_verb, target_object, status_code) VALUES (1003, 'Q', 'Issue', 'theft', 'S', 'took', 'box', 'draft');"
            "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, operator_status) "
            "SELECT 1003, (SELECT case_person_id FROM case_persons WHERE incident_id=1003), "
            "(SELECT issue_id FROM incident_issues WHERE incident_id=1003), 'Set '||v, v, s "
            "FROM (SELECT 1 AS v, 'draft' AS s UNION ALL SELECT 2, 'reviewed' UNION ALL SELECT 3, 'draft');";
        // BEGIN and COMMIT make one transaction of all the inserts; otherwise SQLite would commit
        // after each statement, which is much slower.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + extra + "COMMIT;"));

        // The hook is registered only while the service is built, so the trace goes to the
        // connection opened then and not to those opened later. SQLite takes the hook as a
        // function without parameters, hence the cast.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceNewConnection));
        WorkflowService service(db.path());
        // Cancelling stops the hook for new connections only. A connection that is already open
        // keeps its trace, so counting still works below.
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceNewConnection));
        QVector<IncidentListItem> items;
        g_statements = 0;
        g_counting = true;
        const WorkflowResult built = buildIncidentListItems(service, items);
        g_counting = false;
        QVERIFY2(built.ok, qPrintable(built.message));
        // The limit has nothing to do with the number of incidents: with 303 of them, even one
        // statement for each would go far beyond 4.
        QVERIFY2(g_statements <= 4, qPrintable(QString::number(g_statements)));
        QCOMPARE(items.size(), 303);

        QHash<QString, int> seen;
        for (const IncidentListItem &item : qAsConst(items)) {
            IncidentWorkspaceSnapshot snapshot;
            QVERIFY(service.loadIncidentWorkspace(item.incident.incident_id, snapshot).ok);
            // The expected row is made from the full workspace of the same incident, so the
            // grouped read has to cut long lists and choose statuses just as a workspace does.
            const IncidentListItem expected = makeIncidentListItem(snapshot.incident, snapshot);
            QCOMPARE(item.incident.incident_id, expected.incident.incident_id);
            QCOMPARE(item.incident.case_number, expected.incident.case_number);
            QCOMPARE(item.issueReadiness, expected.issueReadiness);
            QCOMPARE(item.questionReadiness, expected.questionReadiness);
            // Counts how often each pair of readiness texts occurs, for the check at the end of
            // the test.
            ++seen[item.issueReadiness + QLatin1Char('/') + item.questionReadiness];
        }
        // The newest incident comes first, so 1003, 1002 and 1001 stand at positions 0, 1 and 2.
        QCOMPARE(items.first().incident.incident_id, 1003);
        // Of draft, reviewed and draft, the set in the middle decides. A read that looked only at
        // the newest version would say Drafted.
        QCOMPARE(items.at(0).questionReadiness, QStringLiteral("Reviewed"));
        QCOMPARE(items.at(0).issueReadiness, QStringLiteral("Draft issues only"));
        // The primary issue is the 5,001st: a workspace lists 5,000, so the list does too.
        QCOMPARE(items.at(1).issueReadiness, QStringLiteral("Draft issues only"));
        QCOMPARE(items.at(2).issueReadiness, QStringLiteral("Needs issue"));
        QCOMPARE(items.at(2).questionReadiness, QStringLiteral("Needs questions"));
        // Each of the six pairs must occur in the data. Otherwise the comparisons above could pass
        // without ever having met one of them.
        for (const char *pair : {"Primary ready/Approved", "Primary ready/Reviewed", "Primary ready/Drafted",
                                 "Draft issues only/Approved", "Draft issues only/Reviewed",
                                 "Draft issues only/Drafted"})
            QVERIFY2(seen.value(QString::fromLatin1(pair)) > 0, pair);
    }

    void examFindingsAndReportQueuesMatchEachWorkspace_data()
    {
        QTest::addColumn<bool>("legalReview");
        QTest::newRow("no legal review") << false;
        QTest::newRow("legal review rule") << true;
    }

    // The exam, findings and report queues read the whole office in a fixed number of
    // statements each and show exactly what each incident's own workspace shows, also while
    // stored consistency hits are stale.
    void examFindingsAndReportQueuesMatchEachWorkspace()
    {
        QFETCH(bool, legalReview);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql
                                                 + (legalReview ? legalReviewRuleSql : "") + "COMMIT;"));
        // Tracing is on only while the service is built, so that it is the service's own
        // connection whose statements are counted.
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();

        QVector<ExamWorkItem> exams;
        QVector<FindingsWorkItem> findings;
        QVector<ReportQueueItem> reports;
        // Page 0 is the exams, 1 the findings and 2 the reports. The count starts again at zero
        // for each, so the limit of 30 statements holds for one page by itself and not for the
        // three together.
        for (int page = 0; page < 3; ++page) {
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            const WorkflowResult built = page == 0   ? buildExamWorkItems(service, exams)
                                         : page == 1 ? buildFindingsWorkItems(service, findings)
                                                     : buildReportQueueItems(service, reports);
            StatementCounter::counting() = false;
            QVERIFY2(built.ok, qPrintable(built.message));
            QVERIFY2(StatementCounter::count() <= 30,
                     qPrintable(QStringLiteral("page %1: %2").arg(page).arg(StatementCounter::count())));
        }

        // Made after the counting has ended, since this way of reading runs statements for each
        // incident and would go far over the limit.
        const PerWorkspaceQueues before = perWorkspaceQueues(service);
        QCOMPARE(shownExams(exams), shownExams(before.exams));
        QCOMPARE(shownFindings(findings), shownFindings(before.findings));
        QCOMPARE(shownReports(reports), shownReports(before.reports));
        // A second build, after each workspace has been loaded once. Should that loading have
        // changed stored data, both ways of reading must still agree on what is there now.
        QVERIFY(buildExamWorkItems(service, exams).ok);
        QCOMPARE(shownExams(exams), shownExams(perWorkspaceQueues(service).exams));

        QCOMPARE(exams.size(), 300);
        QCOMPARE(findings.size(), 300);
        QCOMPARE(reports.size(), 4);
        // At least two governance states have to occur. If all 300 rows had the same one, equal
        // rows would say little about how governance is worked out.
        QHash<QString, int> states;
        for (const ExamWorkItem &item : qAsConst(exams))
            ++states[item.governanceState];
        QVERIFY2(states.size() >= 2, qPrintable(QStringList(states.keys()).join(QLatin1Char(','))));
    }

    // Texts beyond ASCII (Hebrew, accents, a character outside the basic plane) and large numbers
    // read as each incident's own workspace reads them.
    void officeTextsMatchEachWorkspace()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The texts are written as UTF-8 bytes in escapes, so they do not depend on the encoding
        // of the source. Where a literal is split before an e, the split is needed: the e is a hex
        // digit, and the compiler would read it as part of the escape before it.
        const QByteArray texts =
            "UPDATE incidents SET incident_title = '\xd7\x92\xd7\xa0\xd7\x99\xd7\x91\xd7\x94 ' || incident_id, "
            "case_number = 'C\xc3\xa9-' || incident_id WHERE incident_id % 2 = 0;"
            "UPDATE case_persons SET first_name = 'Ren\xc3\xa9" "e', last_name = '\xf0\x9f\x98\x80' "
            "WHERE incident_id % 3 = 0;"
            "UPDATE incident_issues SET issue_title = 'Caf\xc3\xa9 ' || issue_id WHERE incident_id % 5 = 0;"
            "UPDATE kestrilon_exams SET legacy_session_id = 70000 + exam_id WHERE exam_id % 4 = 0;"
            "UPDATE findings SET revision = revision + 1, updated_at = '2026-11-30 10:00:00\xc2\xa0' WHERE exam_id % 6 = 0;"
            "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html, "
            "finalized_by) VALUES (12, 12, 1, 'draft', '<p></p>', '\xd7\x93\xd7\xa0\xd7\x94');";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql + texts
                                                 + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<ExamWorkItem> exams;
        QVERIFY(buildExamWorkItems(service, exams).ok);
        QVector<FindingsWorkItem> findings;
        QVERIFY(buildFindingsWorkItems(service, findings).ok);
        QVector<ReportQueueItem> reports;
        QVERIFY(buildReportQueueItems(service, reports).ok);
        const PerWorkspaceQueues before = perWorkspaceQueues(service);
        QCOMPARE(shownExams(exams), shownExams(before.exams));
        QCOMPARE(shownFindings(findings), shownFindings(before.findings));
        QCOMPARE(shownReports(reports), shownReports(before.reports));
        // The comparisons above would also hold if both ways of reading spoiled a text alike, so
        // the characters are looked for directly. This one lies outside the basic plane and takes
        // two UTF-16 units in a QString.
        QVERIFY(shownExams(exams).join(QString()).contains(QString::fromUtf8("\xf0\x9f\x98\x80")));
        // Exam 4 gets the session number 70000 + 4. The bars on both sides make sure that it is
        // the whole field and not a part of a longer number.
        QVERIFY(shownExams(exams).join(QString()).contains(QStringLiteral("|70004|")));
        QVERIFY(shownReports(reports).join(QString()).contains(QString::fromUtf8("\xd7\x93\xd7\xa0\xd7\x94")));
    }

    // Needles lie within one stored field, run across two of them, or match a text that is worked
    // out for the row, such as the findings state or the governance. The status column sets the
    // filter that applies together with the needle.
    void examSearchMatchesFilteringEveryExam_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("status");
        QTest::newRow("case number") << "c-2026-00001" << "All statuses";
        QTest::newRow("case number, completed") << "c-2026-00003" << "Completed";
        QTest::newRow("case number, draft") << "c-2026-00003" << "Draft";
        QTest::newRow("examinee") << "first1" << "All statuses";
        // The Kelvin sign is a character of its own that lowers to a plain k, so a last name
        // stored with it has to be found by kate. Lowering only the ASCII letters would miss it.
        QTest::newRow("last name lowered from a Kelvin sign") << "kate" << "All statuses";
        QTest::newRow("first name with a tab") << "\tmo" << "All statuses";
        QTest::newRow("issue title") << "issue 1" << "All statuses";
        // The title is stored with a capital accented letter and the needle has the small one. The
        // built-in lower() of SQLite changes ASCII letters only, so it would not make the two
        // equal.
        QTest::newRow("accented issue title") << QString::fromUtf8("caf\xc3\xa9 4") << "All statuses";
        QTest::newRow("accented, one word") << QString::fromUtf8("\xc3\xa9-1") << "All statuses";
        QTest::newRow("status") << "omplet" << "All statuses";
        QTest::newRow("session") << "7001" << "All statuses";
        // The needle starts at the end of the incident title and ends in the examinee's name, so
        // no field holds it by itself.
        QTest::newRow("title into examinee") << "r 12 first1" << "All statuses";
        QTest::newRow("across examinee") << "first12 last" << "All statuses";
        QTest::newRow("end of a case number into the title") << "0012 incident" << "All statuses";
        QTest::newRow("findings state") << "drafted" << "All statuses";
        QTest::newRow("part of a findings state") << "inali" << "All statuses";
        QTest::newRow("governance") << "ready" << "All statuses";
        QTest::newRow("legal review") << "legal" << "All statuses";
        // Runs from the end of the legal review suffix into the session number, as in review
        // 70004, so it joins a text worked out for the row with a stored number.
        QTest::newRow("governance into the session") << "review 70" << "All statuses";
        // Percent and underscore are wildcards in an SQL LIKE, and a quote ends a literal, so the
        // needle has to be taken as plain text. The title of incident 33 is set to hold these
        // three characters.
        QTest::newRow("a quote and wildcards") << "'%_" << "All statuses";
        QTest::newRow("nothing holds it") << "zzq" << "All statuses";
    }

    // The exam search over the whole office passes exactly the exams that the queue's own test
    // passes, whatever field (or fields) the needle lies in and whatever texts beyond ASCII lower
    // into it.
    void examSearchMatchesFilteringEveryExam()
    {
        QFETCH(QString, needle);
        QFETCH(QString, status);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The updates overlap, so some incidents carry several of these texts at once. Incident 21
        // is divisible by 7 and by 3, and 21 % 4 is 1, so it gets the new case number, the last
        // name with the Kelvin sign and the first name with a tab.
        const QByteArray texts =
            "UPDATE incidents SET case_number = 'C\xc3\xa9-' || incident_id WHERE incident_id % 7 = 0;"
            "UPDATE case_persons SET last_name = '\xe2\x84\xaa" "ATE' WHERE incident_id % 3 = 0;"
            "UPDATE case_persons SET first_name = '\tMo' || incident_id WHERE incident_id % 4 = 1;"
            "UPDATE incident_issues SET issue_title = 'CAF\xc3\x89 ' || issue_id WHERE incident_id % 5 = 0;"
            "UPDATE kestrilon_exams SET legacy_session_id = 70000 + exam_id WHERE exam_id % 4 = 0;"
            "UPDATE kestrilon_exams SET exam_status = 'draft' WHERE exam_id % 6 = 0;"
            "UPDATE incidents SET incident_title = 'Q''%_ ' || incident_id WHERE incident_id = 33;";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql
                                                 + legalReviewRuleSql + texts + "COMMIT;"));
        WorkflowService service(db.path());
        // Only the status is set; the governance and legal review choices keep their defaults, so
        // the needle and the status decide.
        ExamQueueFilter filter;
        filter.status = status;
        QVector<ExamWorkItem> every;
        QVERIFY(buildExamWorkItems(service, every).ok);
        QCOMPARE(every.size(), 120);
        // The expected rows are found the long way: all 120 exams are built and each is put to
        // examWorkItemPasses. The search may narrow down what it reads, but it has to end with the
        // same rows in the same order.
        QVector<ExamWorkItem> expected;
        for (const ExamWorkItem &item : qAsConst(every))
            if (examWorkItemPasses(item, needle, filter))
                expected.append(item);
        QVector<ExamWorkItem> found;
        QString notice;
        const WorkflowResult searched = searchExamWorkItems(service, needle, filter, found, notice);
        QVERIFY2(searched.ok, qPrintable(searched.message));
        QCOMPARE(shownExams(found), shownExams(expected));
        QVERIFY(notice.isEmpty());
    }

    // The report queue reads only the listed incidents that hold a report, each exactly as the
    // whole office's read gives it: questions and reviews of the newest set, stored and evaluated
    // hits, overrides and lists longer than a workspace shows.
    void reportedIncidentsReadAsTheWholeOffice()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Adds one draft report to each of eight incidents. The other three ids in holding below,
        // 40, 44 and 45, have their reports from the shared SQL.
        const QByteArray reports =
            "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html) "
            "SELECT incident_id, incident_id, 1, 'draft', '<p></p>' FROM incidents WHERE incident_id IN "
            "(7, 10, 11, 12, 20, 21, 22, 30);";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql + longListsSql
                                                 + legalReviewRuleSql + reports + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<IncidentWorkspaceSnapshot> whole;
        QVERIFY(service.loadOfficeSnapshots(whole).ok);
        QVector<IncidentWorkspaceSnapshot> reported;
        // With true as second argument the read is limited to incidents that hold a report.
        QVERIFY(service.loadOfficeSnapshots(reported, true).ok);

        const QSet<int> holding{7, 10, 11, 12, 20, 21, 22, 30, 40, 44, 45};
        QVector<IncidentWorkspaceSnapshot> expected;
        for (const IncidentWorkspaceSnapshot &s : qAsConst(whole))
            if (holding.contains(s.incident.incident_id))
                expected << s;
        // Makes sure that each id in holding was found in the whole read. A missing one would make
        // the expected list shorter without being noticed.
        QCOMPARE(expected.size(), holding.size());
        QCOMPARE(described(reported), described(expected));

        QVector<ReportQueueItem> items;
        QVERIFY(buildReportQueueItems(service, items).ok);
        QCOMPARE(shownReports(items), shownReports(perWorkspaceQueues(service).reports));
        // Twelve rows over eleven incidents: the eight reports added here and four from the shared
        // SQL, so one incident has two.
        QCOMPARE(items.size(), 12);
    }

    // The queues' read of the office holds, row by row, what the whole office's read holds of
    // everything the exam and findings queues and their governance read: over the bench office
    // with questions, reviews, stored and stale hits, overrides, findings of every state, texts
    // beyond ASCII, lists longer than a workspace shows and a legal-review rule. Its queues then
    // show what each incident's own workspace shows.
    void queueReadMatchesTheWholeOffice_data()
    {
        QTest::addColumn<bool>("manyPersons");
        QTest::newRow("exams' persons") << false;
        QTest::newRow("an incident with more persons than a workspace lists") << true;
    }

    void queueReadMatchesTheWholeOffice()
    {
        QFETCH(bool, manyPersons);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The exam date is put together from a fixed 0 and the digit exam_id % 9 + 1, which lies
        // between 1 and 9, so the day has two digits: exam 4 gets 05 and exam 8 gets 09.
        const QByteArray texts =
            "UPDATE incidents SET incident_title = '\xd7\x92\xd7\xa0\xd7\x99\xd7\x91\xd7\x94 ' || incident_id, "
            "case_number = 'C\xc3\xa9-' || incident_id WHERE incident_id % 2 = 0;"
            "UPDATE case_persons SET first_name = 'Ren\xc3\xa9" "e', last_name = '\xf0\x9f\x98\x80' "
            "WHERE incident_id % 3 = 0;"
            "UPDATE incident_issues SET issue_title = 'Caf\xc3\xa9 ' || issue_id, issue_statement = "
            "'\xd7\x94\xd7\x90\xd7\x9d KNOW who took the Caf\xc3\xa9 box', issue_type = 'Knowledge', "
            "time_anchor_text = 'the night of 3 May' WHERE incident_id % 5 = 0;"
            "UPDATE questions_v2 SET time_anchor_text = 'the night of 3 May', location_anchor_text = 'the office' "
            "WHERE sequence_no = 1;"
            "UPDATE question_pretest_reviews_v2 SET wording_change_note = 'Clearer' WHERE wording_changed_flag = 1;"
            "UPDATE kestrilon_exams SET legacy_session_id = 70000 + exam_id, exam_datetime = '2026-11-0' || "
            "(exam_id % 9 + 1) || ' 10:00' WHERE exam_id % 4 = 0;"
            "UPDATE findings SET revision = revision + 1, updated_at = '2026-11-30 10:00:00\xc2\xa0', "
            "recommendation_summary = 'Recommandation \xc3\xa0 revoir' WHERE exam_id % 6 = 0;"
            // An exam of incident 9 naming incident 10's person, and one naming a person of its own
            // beyond the first 5,000 when incident 8 has more.
            "UPDATE kestrilon_exams SET case_person_id = (SELECT min(case_person_id) FROM case_persons "
            "WHERE incident_id = 10) WHERE incident_id = 9;";
        // Gives incident 8 another 5,001 persons and points its exam at the one with the highest
        // id. A workspace lists 5,000 persons, so this one is cut off and the exam has to show no
        // examinee in either read.
        const QByteArray persons =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
            "INSERT INTO case_persons (incident_id, first_name, last_name, person_role, is_examinee_candidate) "
            "SELECT 8, 'Many' || i, 'Persons', 'witness', 0 FROM n;"
            "UPDATE kestrilon_exams SET case_person_id = (SELECT max(case_person_id) FROM case_persons "
            "WHERE incident_id = 8) WHERE incident_id = 8;";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql + longListsSql
                                                 + legalReviewRuleSql + texts + (manyPersons ? persons : QByteArray())
                                                 + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<IncidentWorkspaceSnapshot> whole;
        QVERIFY(service.loadOfficeSnapshots(whole).ok);
        QVector<IncidentWorkspaceSnapshot> queues;
        QVERIFY(service.loadOfficeQueueSnapshots(queues).ok);
        QCOMPARE(queues.size(), 300);
        const QStringList expected = queueDescribed(whole);
        const QStringList read = queueDescribed(queues);
        // Equal sizes come first, so that the loop may index both lists. Comparing line by line
        // then names the very row that differs, which one comparison of a long text would hide.
        QCOMPARE(read.size(), expected.size());
        for (int i = 0; i < read.size(); ++i)
            QCOMPARE(read.at(i), expected.at(i));
        // The variety is there to be compared: hits of every kind and texts beyond ASCII.
        const QString all = read.join(QLatin1Char('\n'));
        // These parts have the form that queueDescribed gives a hit: incident, type, severity and
        // active flag. The first asks for an active consistency warning of incident 20, the third
        // for an inactive one of incident 22.
        for (const char *seen : {"hit:20|consistency_check|warning|1", "hit:21|policy_check|block|1",
                                 "hit:22|consistency_check|warning|0", "consistency_check|block|1", "take"})
            QVERIFY2(all.contains(QString::fromUtf8(seen)), seen);
        QVERIFY(all.contains(QString::fromUtf8("\xd7\x92\xd7\xa0\xd7\x99\xd7\x91\xd7\x94")));
        // A string list contains only whole entries, so this asks for an exam 9 whose name is
        // empty. Its person belongs to incident 10 and must not be found through incident 9.
        QVERIFY(read.contains(QStringLiteral("examinee:9|")));
        // Without the extra persons exam 8 shows its usual examinee. With them it names a person
        // beyond the listed ones, and the name is empty.
        QVERIFY(read.contains(manyPersons ? QStringLiteral("examinee:8|") : QStringLiteral("examinee:8|First8 Last")));

        QVector<ExamWorkItem> exams;
        QVERIFY(buildExamWorkItems(service, exams).ok);
        QVector<FindingsWorkItem> findings;
        QVERIFY(buildFindingsWorkItems(service, findings).ok);
        const PerWorkspaceQueues before = perWorkspaceQueues(service);
        QCOMPARE(shownExams(exams), shownExams(before.exams));
        QCOMPARE(shownFindings(findings), shownFindings(before.findings));
        // Incident 7's 5,002 exams are cut where its workspace cuts them.
        QCOMPARE(exams.size(), 299 + ExamRepository::listLimit);
    }

    // The office read lists the incidents the service lists: the newest up to the list's limit.
    void officeReadListsTheNewestIncidents()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Three incidents more than the list holds, so the three oldest have to drop out.
        const int count = IncidentRepository::listLimit + 3;
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(count, false) + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<IncidentRecord> listed;
        QVERIFY(service.listIncidents(listed).ok);
        QVector<IncidentWorkspaceSnapshot> office;
        QVERIFY(service.loadOfficeSnapshots(office).ok);
        QCOMPARE(office.size(), listed.size());
        QCOMPARE(office.size(), IncidentRepository::listLimit);
        for (int i = 0; i < office.size(); ++i)
            QCOMPARE(office.at(i).incident.incident_id, listed.at(i).incident_id);
        // The bench ids run from 1 to count and the newest has the highest, so count comes first.
        QCOMPARE(office.first().incident.incident_id, count);
        QCOMPARE(office.first().incident.case_number, listed.first().case_number);
    }

    // The queue pages' narrower reads list the same newest incidents, past the list's limit, with
    // the texts they show (the dashboard's also the case state) as the whole read gives them.
    void queueReadsListTheNewestIncidents()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        const int count = IncidentRepository::listLimit + 3;
        const QByteArray texts = "UPDATE incidents SET incident_title = '\xd7\x9b\xd7\x95\xd7\xaa\xd7\xa8\xd7\xaa ' "
                                 "|| incident_id WHERE incident_id % 5 = 0;"
                                 "UPDATE incidents SET case_number = 'K-\xd7\x90-' || incident_id "
                                 "WHERE incident_id % 7 = 0;";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(count, true) + texts + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<IncidentWorkspaceSnapshot> whole;
        QVERIFY(service.loadOfficeSnapshots(whole).ok);
        QVector<IncidentWorkspaceSnapshot> queues;
        QVERIFY(service.loadOfficeQueueSnapshots(queues).ok);
        QVector<IncidentWorkspaceSnapshot> dashboard;
        QVERIFY(service.loadOfficeDashboardSnapshots(dashboard).ok);
        QCOMPARE(whole.size(), IncidentRepository::listLimit);
        QCOMPARE(queues.size(), whole.size());
        QCOMPARE(dashboard.size(), whole.size());
        for (int i = 0; i < whole.size(); ++i) {
            const IncidentRecord &expected = whole.at(i).incident;
            // Both narrower reads go through the same three checks by pointer. Their sizes were
            // compared with that of the whole read above, so the index is valid for each of them.
            for (const IncidentRecord *read : {&queues.at(i).incident, &dashboard.at(i).incident}) {
                QCOMPARE(read->incident_id, expected.incident_id);
                QCOMPARE(read->case_number, expected.case_number);
                QCOMPARE(read->incident_title, expected.incident_title);
            }
            // The case state is compared for the dashboard read only; the queue read is not asked
            // for it here.
            QCOMPARE(dashboard.at(i).incident.case_status, expected.case_status);
            QCOMPARE(queues.at(i).exams.size(), whole.at(i).exams.size());
            // first() needs a list that is not empty, so each incident of this office must have at
            // least one exam.
            QCOMPARE(queues.at(i).exams.first().exam_id, whole.at(i).exams.first().exam_id);
            QCOMPARE(queues.at(i).exams.first().exam_status, whole.at(i).exams.first().exam_status);
        }
        // With three incidents more than the limit, ids 1 to 3 fall off the end and 4 is the
        // oldest one left.
        QCOMPARE(queues.last().incident.incident_id, 4);
        QVERIFY(!whole.last().incident.case_status.isEmpty());
    }

    // Without a report among the listed incidents nothing else is read.
    void noReportNoWorkspaces()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(60, true) + "COMMIT;"));
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();
        QVector<IncidentWorkspaceSnapshot> reported;
        // The count is reset after the service is built and counting stops right after the read,
        // so neither the opening of the database nor the queue build further down is part of it.
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        QVERIFY(service.loadOfficeSnapshots(reported, true).ok);
        StatementCounter::counting() = false;
        QVERIFY(reported.isEmpty());
        // Two statements are the limit although the office has 60 incidents, so the read has to
        // stop once it knows that there are no reports.
        QVERIFY2(StatementCounter::count() <= 2, qPrintable(QString::number(StatementCounter::count())));
        QVector<ReportQueueItem> items;
        QVERIFY(buildReportQueueItems(service, items).ok);
        QVERIFY(items.isEmpty());
    }

    // A list that cannot be read is the only failure; it leaves no rows behind.
    // A damaged incident's rows fail every grouped read that holds them: the reports list then
    // leaves out that incident alone, without failing the refresh.
    // The queue reaches a finalized snapshot older than the 500 listed, and counts every version.
    void reportsPastTheListReachTheFinalized()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(5, true)
                                                 + reportsPastTheListSqlQueuePageItems + "COMMIT;"));
        WorkflowService service(db.path());
        QVector<ReportQueueItem> items;
        const WorkflowResult built = buildReportQueueItems(service, items);
        QVERIFY2(built.ok, qPrintable(built.message));
        // Versions are collected for each incident in the order of the rows. The counts go into a
        // set, so a set with a single number shows that all rows of an incident carry the same
        // count.
        QHash<int, QList<int>> versions;
        QHash<int, QSet<int>> counts;
        for (const ReportQueueItem &item : qAsConst(items)) {
            versions[item.incidentId] << item.snapshot.report_version;
            counts[item.incidentId] << item.snapshotCount;
        }
        // The newest 500 as listed (v502 to v3), then the finalized v1; v2, a draft, is left out.
        QCOMPARE(versions.value(2).size(), 501);
        QCOMPARE(versions.value(2).first(), 502);
        // Index 499 is the 500th row: from 502 down to 3 there are 500 versions.
        QCOMPARE(versions.value(2).at(499), 3);
        QCOMPARE(versions.value(2).last(), 1);
        // The count includes v2, which has no row of its own, so 501 rows stand beside a count of
        // 502.
        QCOMPARE(counts.value(2), QSet<int>{502});
        // Incident 4 has nothing finalized, so no row is added to its newest 500, while the count
        // still gives all 501 versions.
        QCOMPARE(versions.value(4).size(), 500);
        QCOMPARE(counts.value(4), QSet<int>{501});

        // Under Finalized only, v1 is all that remains. Had the queue stopped at the newest 500,
        // this choice would leave the page empty although a finalized report exists.
        ReportQueueFilter finalizedOnly;
        finalizedOnly.finalization = QStringLiteral("Finalized only");
        QList<int> shown;
        for (const ReportQueueItem &item : qAsConst(items))
            if (reportQueueItemPasses(item, QString(), finalizedOnly))
                shown << item.snapshot.report_version;
        QCOMPARE(shown, QList<int>{1});
        // Incident 4 is the newer one and comes first with 500 rows, then incident 2 follows with
        // 501. Its last row, the finalized v1, is therefore at 500 + 501 - 1 = 1000.
        const ReportQueueItem &last = items.at(versions.value(4).size() + versions.value(2).size() - 1);
        QCOMPARE(last.snapshot.finalized_by, QStringLiteral("Ann"));
        QVERIFY(last.snapshot.snapshot_html.isEmpty());
    }

    // The first column names the table that gets damaged, empty for none; the second lists the
    // report ids that must still be shown. Report 3 belongs to incident 2, reports 2 and 1 to
    // incident 1, so damage to either table takes away only the 3.
    void reportsLeaveOutOnlyTheUnreadableIncident_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<QList<int>>("snapshots");
        QTest::newRow("nothing damaged") << "" << QList<int>{3, 2, 1};
        QTest::newRow("incident 2's report list") << "report_snapshots" << QList<int>{2, 1};
        QTest::newRow("incident 2's workspace") << "findings" << QList<int>{2, 1};
    }

    void reportsLeaveOutOnlyTheUnreadableIncident()
    {
        QFETCH(QString, damaged);
        QFETCH(QList<int>, snapshots);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        // SQLite uses overflow pages for rows too long to fit on one page, so long rows have to be
        // there before such pages can be damaged.
        QCOMPARE(QueuePagesFixture::addLongRows(db.path()), QString());
        if (!damaged.isEmpty()) {
            QCOMPARE(QueuePagesFixture::damageOverflowPages(db.path(), damaged), QString());
            // The damage is real: the grouped read fails.
            WorkflowService probe(db.path());
            QVector<IncidentWorkspaceSnapshot> workspaces;
            QHash<int, QVector<ReportSnapshotRecord>> reports;
            // The damaged table decides which of the two grouped reads breaks, so it is enough
            // that one of them fails.
            QVERIFY(!probe.loadOfficeSnapshots(workspaces, true).ok || !probe.listOfficeReportSnapshots(0, reports).ok);
        }
        // The probe has gone out of scope by now. The build runs on a service of its own, which
        // has not met the damage before.
        WorkflowService service(db.path());
        QVector<ReportQueueItem> items;
        const WorkflowResult built = buildReportQueueItems(service, items);
        // The build has to report success even when an incident is left out, since a failure would
        // cost the user the reports that can still be read.
        QVERIFY2(built.ok, qPrintable(built.message));
        QList<int> listed;
        for (const ReportQueueItem &item : qAsConst(items))
            listed << item.snapshot.report_snapshot_id;
        QCOMPARE(listed, snapshots);
        for (const ReportQueueItem &item : qAsConst(items)) {
            QCOMPARE(item.incidentId, item.snapshot.report_snapshot_id == 3 ? 2 : 1);
            QVERIFY(item.snapshot.snapshot_html.isEmpty());
            // Unavailable is what a row says when its governance could not be built. The incidents
            // that remain must have been read in full, and not just listed without their
            // workspace.
            QVERIFY2(item.governanceState != QLatin1String("Unavailable"), qPrintable(item.governanceState));
        }
        // The last row belongs to incident 1 in each case, so its count of 2 does not change with
        // the state of incident 2.
        QCOMPARE(items.last().snapshotCount, 2);
        QCOMPARE(items.last().caseNumber, QStringLiteral("C-2026-001"));
    }

    void unreadableListFails()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        WorkflowService service(db.path());
        QVector<ExamWorkItem> exams;
        // The first build fills the list, so finding it empty after the failure shows that the old
        // rows were removed and not merely that none were added.
        QVERIFY(buildExamWorkItems(service, exams).ok);
        QVERIFY(!exams.isEmpty());
        // The table is renamed after the service has read from it, so the failure comes from
        // reading the list and not from opening the database.
        QCOMPARE(ServiceTestSupport::exec(db.path(), "ALTER TABLE incidents RENAME TO incidents_gone;"), QString());
        const WorkflowResult failed = buildExamWorkItems(service, exams);
        QVERIFY(!failed.ok);
        QVERIFY(!failed.message.isEmpty());
        QVERIFY(exams.isEmpty());
        // The other three builders depend on the same list of incidents, so each of them has to
        // fail as well.
        QVector<IncidentListItem> incidents;
        QVERIFY(!buildIncidentListItems(service, incidents).ok);
        QVector<ReportQueueItem> reports;
        QVERIFY(!buildReportQueueItems(service, reports).ok);
        QVector<FindingsWorkItem> findings;
        QVERIFY(!buildFindingsWorkItems(service, findings).ok);
    }
};

// Creates only a QCoreApplication, so nothing tested here may need a window, a font or a screen.
QTEST_GUILESS_MAIN(tst_QueuePageItems)
#include "tst_QueuePageItems.moc"
