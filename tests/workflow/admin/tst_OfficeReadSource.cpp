// The service's read source for the review queue and the operational analytics: over the bench
// office with every kind of row, both read in a fixed number of statements and give exactly what
// reading each incident's own workspace gives.
#include "WorkflowTestDatabase.h"

#include "tests/workflow/shell/OfficeVariety.h"
#include "workflow/admin/OfficeReadSource.h"
#include "workflow/admin/OperationalAnalytics.h"
#include "workflow/admin/ReviewQueue.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QProcess>
#include <QtTest>

#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace {

// Each read of one incident or exam through the service, as the pages read before.
class PerIncidentSource : public OfficeReadSource
{
public:
    // The service is borrowed, not owned, and must outlive this source. Nothing is kept between
    // calls, so a read always reflects what the service answers at that moment, which makes this
    // source the yardstick for the ones that hold or group their reads.
    explicit PerIncidentSource(WorkflowService &service) : m_service(service) {}
    WorkflowResult listIncidents(QVector<IncidentRecord> &incidents) override
    {
        return m_service.listIncidents(incidents);
    }
    WorkflowResult listReviewedChangeEscalationRules(QVector<ReviewedChangeEscalationRuleRecord> &rules) override
    {
        return m_service.listReviewedChangeEscalationRules(rules);
    }
    WorkflowResult loadIncidentWorkspace(int incidentId, IncidentWorkspaceSnapshot &snapshot) override
    {
        return m_service.loadIncidentWorkspace(incidentId, snapshot);
    }
    WorkflowResult listReportSnapshots(int incidentId, QVector<ReportSnapshotRecord> &snapshots) override
    {
        return m_service.listReportSnapshots(incidentId, snapshots);
    }
    WorkflowResult buildGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId, const QString &stage,
                                          GovernanceSummary &summary) override
    {
        return m_service.buildGovernanceSummary(snapshot, examId, stage, summary);
    }
    WorkflowResult compareReviewedAnalytics(int examId, QVector<QuestionAnalyticsDiff> &questionDiffs,
                                            QVector<IssueAnalyticsDiff> &issueDiffs, ExamAnalyticsDiff &examDiff) override
    {
        return m_service.compareReviewedAnalytics(examId, questionDiffs, issueDiffs, examDiff);
    }
    WorkflowResult getExam(int examId, ExamRecord &exam) override { return m_service.getExam(examId, exam); }

private:
    WorkflowService &m_service;
};

// Flattens each row into one line, so that QCOMPARE on two lists checks the values and the row
// order together and names the line that differs. Only the fields listed here take part: a field
// added to ReviewQueueRow goes unchecked until it is added here as well.
QStringList shown(const QVector<ReviewQueueRow> &rows)
{
    QStringList lines;
    for (const ReviewQueueRow &r : rows)
        lines << QStringList{QString::number(r.incidentId), QString::number(r.examId), r.caseNumber, r.title,
                             r.examinee, r.issue, r.governanceState, QString::number(r.blockedCount),
                             QString::number(r.warningCount), QString::number(r.consistencyCount),
                             QString::number(r.overrideCount), QString::number(r.approvalExceptionCount),
                             QString::number(r.pretestUnlockCount), QString::number(r.legalReviewRequired),
                             r.findingsStatus, QString::number(r.findingsAwaitingReview),
                             QString::number(r.reportAwaitingSignoff), QString::number(r.reportFinalized), r.queueType,
                             r.machineInterpretation, r.reviewedInterpretation, r.changeLevel, r.confidenceText,
                             QString::number(r.hasReviewedDiff), r.machineConfidence, r.reviewedConfidence,
                             QString::number(r.materialChange), QString::number(r.confidenceIncreased),
                             QString::number(r.confidenceDropped)}
                     .join(QLatin1Char('|'));
    return lines;
}

// Puts the whole result into one list: the CSV text split into lines, then the backlog details,
// the escalations and the summaries. A summary can hold a line break of its own ("Cases in scope:
// ...\nBacklog stages tracked: ..."), so one entry is not necessarily one line of text.
QStringList shown(const OperationalAnalytics &a)
{
    QStringList lines = QString::fromUtf8(operationalAnalyticsCsv(a)).split(QLatin1Char('\n'));
    for (const BacklogDetailRow &d : a.details)
        lines << QStringList{QString::number(d.incidentId), d.caseNumber, d.incidentTitle, d.stage, d.owner, d.age,
                             d.governanceStatus}
                     .join(QLatin1Char('|'));
    for (const EscalationQueueRow &e : a.escalations)
        lines << QStringList{e.ruleName, e.metricKey, e.scope, QString::number(e.observed),
                             QString::number(e.threshold), e.enforcementLevel, e.status,
                             QString::number(e.incidentId)}
                     .join(QLatin1Char('|'));
    return lines << a.summaries;
}

// The rows the sqlite3 shell prints for `sql` over the database, fields joined by '|'.
QStringList sqliteLines(const QString &path, const QString &sql)
{
    // When the shell fails, its message is returned as the single line, so the caller's comparison
    // fails and shows the reason instead of an empty list.
    const sqliteshell::Result result = sqliteshell::run(path, sql, {QStringLiteral("-batch")});
    if (!result.ok())
        return {result.text()};
    QStringList lines = QString::fromUtf8(result.output).split(QLatin1Char('\n'));
    // The output ends in a line break, which split turns into an empty last entry. Removing empty
    // entries also drops a row that prints as nothing, so a query should not rely on one.
    lines.removeAll(QString());
    return lines;
}

// The filters' widest choices.
const QDate wideFrom(2000, 1, 1);
// Together with wideFrom this covers the years 2000 to 2999, and so the 2026 dates that the SQL in
// these tests writes.
const QDate wideTo(2999, 12, 31);
// The filters are passed as text, so this and the two below have to match the wording that
// computeOperationalAnalytics compares with, as do "Blocked only" and the other choices written
// out in the data rows.
const QString anyGovernance = QStringLiteral("Any governance");
const QString anyLegal = QStringLiteral("Any legal state");
const QString anyState = QStringLiteral("Any finalization state");

// Filters that let everything through. The examiner is left at its default, which is also what the
// data-driven tests do when their examiner column is empty.
OperationalAnalyticsFilters everything()
{
    OperationalAnalyticsFilters f;
    f.from = wideFrom;
    f.to = wideTo;
    f.governance = anyGovernance;
    f.legal = anyLegal;
    f.finalization = anyState;
    return f;
}

}

class tst_OfficeReadSource : public QObject
{
    Q_OBJECT

private:
    // Shared by the three analyticsRead..._data functions, whose slots all end in
    // compareAnalyticsRead. QFETCH there finds the columns by these names and types, and the rows
    // list their values in this order, so a change here touches all three.
    static void analyticsColumns()
    {
        QTest::addColumn<QString>("governance");
        QTest::addColumn<QString>("legal");
        QTest::addColumn<QString>("finalization");
        QTest::addColumn<QString>("examiner");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<bool>("legalRule");
        // 0: the service's own window; else the office is read in windows of that many incidents,
        // whose edges fall between the rows of one incident's lists.
        QTest::addColumn<int>("window");
    }

    // The analytics' own read of the office (only the columns they count, the governance rules'
    // texts, every incident at once) gives, under every filter, exactly what reading each
    // incident's whole workspace gives; also for lists longer than a workspace holds.
    void compareAnalyticsRead()
    {
        QFETCH(QString, governance);
        QFETCH(QString, legal);
        QFETCH(QString, finalization);
        QFETCH(QString, examiner);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(bool, legalRule);
        QFETCH(int, window);
        // A new database for each row, so the legal review rule of one row cannot reach the next.
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Spreads the office over the cases the filters tell apart: names with spaces, in another
        // letter case or empty, missing times, unreadable dates, statuses with spaces. For example
        // exam 6 (6 % 4 = 2, 6 % 5 = 1, 6 % 3 = 0), unless it is in incident 7, gets 'examiner 2',
        // the time 2026-11-02 and ' Completed '. Incident 12 (12 % 5 = 2) is made in October. The
        // last two statements add one rule that fires on an interpretation change and one with
        // threshold 0.
        const QByteArray more =
            "UPDATE kestrilon_exams SET examiner_name = CASE exam_id % 4 WHEN 0 THEN 'Examiner 1' WHEN 1 THEN "
            "' Examiner 1 ' WHEN 2 THEN 'examiner 2' ELSE '' END, exam_datetime = CASE WHEN exam_id % 5 = 0 THEN "
            "'' ELSE printf('2026-%02d-02 10:00:00', 9 + exam_id % 4) END, exam_status = CASE exam_id % 3 WHEN 0 "
            "THEN ' Completed ' WHEN 1 THEN 'draft' ELSE 'completed' END, created_at = '2026-10-05 08:00:00' "
            "WHERE incident_id <> 7;"
            "UPDATE incidents SET created_at = printf('2026-%02d-01 09:00:00', 8 + incident_id % 5);"
            "UPDATE findings SET revision = revision + 1, finalized_by = CASE finding_id % 3 WHEN 0 THEN 'Examiner 1' WHEN 1 THEN '' ELSE "
            "'examiner 2' END, updated_at = '2026-11-15 10:00:00';"
            "UPDATE findings SET revision = revision + 1, finalized_at = '2026-11-20 10:00:00' WHERE exam_id IN (60, 62, 64);"
            "UPDATE workflow_overrides SET performed_by = CASE incident_id WHEN 30 THEN 'Examiner 1' ELSE ' ' END, "
            "performed_at = CASE WHEN exam_id IS NULL THEN '2026-11-03 10:00:00' ELSE 'not a date' END;"
            "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT question_set_id, "
            "'completed' FROM question_sets_v2 WHERE incident_id IN (40, 44, 60, 62, 64, 66);"
            "UPDATE findings SET revision = revision + 1, finalized_at = '2026-11-21 10:00:00', limitation_summary = 'L', "
            "recommendation_summary = 'R' WHERE exam_id = 66;"
            "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, "
            "report_status, snapshot_html, finalized_by, finalized_at) SELECT 66, 66, finding_id, revision, 1, "
            "'finalized', '<p>6</p>', 'Examiner 1', '2026-11-25 10:00:00' FROM findings WHERE exam_id = 66;"
            "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html) "
            "VALUES (62, 62, 1, 'Finalized', '<p>7</p>');"
            "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
            "enforcement_level) VALUES ('any_change', 'Any change', 'interpretation_change_count', 1, 'warn'), "
            "('always', 'Every compared exam', 'mystery_metric', 0, 'block');";
        // The order matters: the bench incidents come first, then the variety and the long lists,
        // and `more` last, because its UPDATE statements rewrite rows that those have put in. One
        // transaction makes the office appear as a whole.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql
                                                 + longListsSql + more + (legalRule ? legalReviewRuleSql : "")
                                                 + "COMMIT;"));
        // The tracing brackets just the construction of this service. What is measured is chosen
        // later, by switching counting() on around a read, so the setup does not add to the count.
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();
        if (window > 0)
            service.setOfficeAnalyticsWindowForTesting(window);

        OperationalAnalyticsFilters filters;
        filters.from = from;
        filters.to = to;
        filters.governance = governance;
        filters.legal = legal;
        filters.finalization = finalization;
        // An empty column means no examiner was chosen, so the filter keeps its default and is not
        // set to an empty name.
        if (!examiner.isEmpty())
            filters.examiner = examiner;
        // A fixed day stands for the present, so the ages of the backlog do not depend on the date
        // of the run.
        const QDateTime now = QDate(2026, 12, 14).startOfDay();
        OperationalAnalytics lean;
        {
            // The flags after the service are, in order: read the office once and keep it, read
            // just the review queue's columns, take in every incident, and stream the office. This
            // is the streamed analytics read over every incident.
            ServiceReadSource source(service, false, false, true, true);
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            QVERIFY(computeOperationalAnalytics(source, filters, now, lean));
            StatementCounter::counting() = false;
            // A fixed number of reads for each window of the office; only the exams holding
            // analytics are compared one by one.
            const int windows = window > 0 ? (300 + window - 1) / window : 1;
            // windows is 300 divided by the window, rounded up: a window of 7 gives (300 + 6) / 7
            // = 43, so 48 + 42 * 20 = 888 statements are allowed; a window of 299 gives 2, so 68.
            // Without a window the limit is 48. A read that went back to one query per incident
            // within a single window would pass it at once.
            QVERIFY2(StatementCounter::count() <= 48 + (windows - 1) * 20,
                     qPrintable(QString::number(StatementCounter::count())));
        }
        // The same service, filters and time as the first pass, so that a difference can come only
        // from the way the office was read.
        PerIncidentSource perIncident(service);
        OperationalAnalytics whole;
        QVERIFY(computeOperationalAnalytics(perIncident, filters, now, whole));
        QCOMPARE(shown(lean), shown(whole));
        QCOMPARE(lean.details.size(), whole.details.size());
        // The scope is 300 for every row of every caller: the filters narrow the figures, not the
        // number of cases in scope.
        QCOMPARE(lean.summaries.first(), QStringLiteral("Cases in scope: 300\nBacklog stages tracked: %1")
                                             .arg(whole.backlog.size()));
        // Two empty results would be equal as well, so the unfiltered rows must also show that
        // there was something to compare. The rows are picked by their tag, so one renamed to
        // start otherwise loses these checks without a failure.
        if (QByteArray(QTest::currentDataTag()).startsWith("everything")) {
            QVERIFY(whole.backlog.size() >= 4);
            QVERIFY(!whole.escalations.isEmpty());
            QVERIFY(!whole.issueTypes.isEmpty());
            QVERIFY(whole.workload.size() >= 4);
        }
    }

private slots:
    // The two rows run the same office with and without the legal review rule, which covers the
    // legalReviewRequired field and the queue rows that depend on it.
    void benchOfficeMatchesEachWorkspace_data()
    {
        QTest::addColumn<bool>("legalReview");
        QTest::newRow("no legal review") << false;
        QTest::newRow("legal review rule") << true;
    }

    void benchOfficeMatchesEachWorkspace()
    {
        QFETCH(bool, legalReview);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // A finalized report on a finalized finding, an examiner and an escalation rule that
        // fires on any interpretation change, so that every output of the analytics has rows.
        const QByteArray more =
            "UPDATE kestrilon_exams SET examiner_name = 'Examiner '||(exam_id % 3), "
            "exam_datetime = '2026-11-02 10:00' WHERE exam_id <= 60;"
            "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, "
            "report_status, snapshot_html, finalized_by, finalized_at) SELECT 40, 40, finding_id, revision, 3, "
            "'finalized', '<p>5</p>', 'Examiner 1', '2026-12-02 10:00' FROM findings WHERE exam_id = 40;"
            "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
            "enforcement_level) VALUES ('any_change', 'Any change', 'interpretation_change_count', 1, 'warn');";
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql + more
                                                 + (legalReview ? legalReviewRuleSql : "") + "COMMIT;"));
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();

        QVector<ReviewQueueRow> rows;
        QString message;
        OperationalAnalytics analytics;
        {
            // With the default flags this source holds the office but does not keep it for good,
            // so the queue and the analytics are measured separately, each from a count set back
            // to 0 and each against the same limit of 64 statements for 300 incidents.
            ServiceReadSource source(service);
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            QVERIFY(deriveReviewQueueRows(source, rows, message));
            StatementCounter::counting() = false;
            // Two exams hold analytics and are compared one by one; the rest is grouped.
            QVERIFY2(StatementCounter::count() <= 64, qPrintable(QString::number(StatementCounter::count())));
            StatementCounter::count() = 0;
            StatementCounter::counting() = true;
            QVERIFY(computeOperationalAnalytics(source, everything(), QDate(2026, 12, 14).startOfDay(), analytics));
            StatementCounter::counting() = false;
            QVERIFY2(StatementCounter::count() <= 64, qPrintable(QString::number(StatementCounter::count())));
        }

        // Reads the same database again, incident by incident, for the expected rows. Nothing has
        // been written since the first pass, so the two lists must agree line by line and in the
        // same order.
        PerIncidentSource perIncident(service);
        QVector<ReviewQueueRow> before;
        QVERIFY(deriveReviewQueueRows(perIncident, before, message));
        QCOMPARE(shown(rows), shown(before));
        // The queue's own refresh reads only the queue pages' columns, to the same rows.
        {
            // The third argument chooses the queue's columns. If deriveReviewQueueRows comes to
            // use a field that this narrower read leaves out, the comparison below is where it
            // shows.
            ServiceReadSource narrow(service, false, true);
            QVector<ReviewQueueRow> queueRows;
            QVERIFY(deriveReviewQueueRows(narrow, queueRows, message));
            QCOMPARE(shown(queueRows), shown(before));
        }
        OperationalAnalytics analyticsBefore;
        QVERIFY(computeOperationalAnalytics(perIncident, everything(), QDate(2026, 12, 14).startOfDay(),
                                            analyticsBefore));
        QCOMPARE(shown(analytics), shown(analyticsBefore));

        QCOMPARE(rows.size(), 300);
        // Equal lists prove little if the rows are alike, so at least three queue types must
        // occur; the message lists the ones found.
        QSet<QString> types;
        for (const ReviewQueueRow &row : qAsConst(rows))
            types.insert(row.queueType);
        QVERIFY2(types.size() >= 3, qPrintable(QStringList(types.values()).join(QLatin1Char(','))));
        QVERIFY(!analytics.escalations.isEmpty());
        QVERIFY(!analytics.details.isEmpty());
    }

    // The rows are split over three functions so that none runs long on a loaded machine.
    void analyticsReadMatchesEachWorkspace_data()
    {
        // The row values follow the order of analyticsColumns: governance, legal, finalization,
        // examiner, from, to, legal rule, window. The window is 0 throughout here, so these rows
        // read the office with the service's own window.
        analyticsColumns();
        QTest::newRow("everything") << anyGovernance << anyLegal << anyState << QString() << wideFrom << wideTo << false << 0;
        QTest::newRow("everything, legal rule") << anyGovernance << anyLegal << anyState << QString() << wideFrom << wideTo
                                                << true << 0;
        QTest::newRow("blocked only") << "Blocked only" << anyLegal << anyState << QString() << wideFrom << wideTo
                                      << false << 0;
        // This row and the "Legal review required" one below switch the legal rule on, so their
        // filters meet incidents that the rule has marked.
        QTest::newRow("warning or blocked") << "Warning or blocked" << anyLegal << anyState << QString() << wideFrom
                                            << wideTo << true << 0;
        QTest::newRow("ready only") << "Ready only" << anyLegal << anyState << QString() << wideFrom << wideTo
                                    << false << 0;
        QTest::newRow("legal review required") << anyGovernance << "Legal review required" << anyState << QString()
                                               << wideFrom << wideTo << true << 0;
        QTest::newRow("no legal review") << anyGovernance << "No legal review" << anyState << QString() << wideFrom << wideTo
                                         << false << 0;
    }

    // Qt Test pairs a slot with its rows by name, X with X_data, so each group of rows needs a
    // slot of its own even though the work is the same call.
    void analyticsReadMatchesEachWorkspace() { compareAnalyticsRead(); }

    void analyticsReadMatchesEachWorkspaceByStateExaminerAndDate_data()
    {
        analyticsColumns();
        QTest::newRow("finalized only") << anyGovernance << anyLegal << "Finalized only" << QString() << wideFrom << wideTo
                                        << false << 0;
        QTest::newRow("draft only") << anyGovernance << anyLegal << "Draft / pending only" << QString() << wideFrom << wideTo
                                    << false << 0;
        // The filter names the examiner without spaces, while the office also holds ' Examiner 1 '
        // with spaces round the name and 'examiner 2' in lower case; both ways of reading must
        // treat these names alike.
        QTest::newRow("one examiner") << anyGovernance << anyLegal << anyState << "Examiner 1" << wideFrom << wideTo << false << 0;
        // Both ends are days inside the data: exams fall on the 2nd of a month, findings are
        // finalized on the 20th and 21st of November, and one report on the 25th, while other
        // records lie before and after the month.
        QTest::newRow("November") << anyGovernance << anyLegal << anyState << QString() << QDate(2026, 11, 1)
                                  << QDate(2026, 11, 30) << false << 0;
    }

    void analyticsReadMatchesEachWorkspaceByStateExaminerAndDate() { compareAnalyticsRead(); }

    void analyticsReadInWindowsMatchesEachWorkspace_data()
    {
        analyticsColumns();
        // 300 incidents in windows of 7 make 42 full windows and a last one of 6, so the edges
        // shift against the rows of the lists and the final window is short.
        QTest::newRow("everything, windows of 7") << anyGovernance << anyLegal << anyState << QString() << wideFrom << wideTo
                                                  << true << 7;
        // The smallest window: every incident is read by itself, so nothing can lean on a
        // neighbour having been read in the same window.
        QTest::newRow("everything, windows of 1") << anyGovernance << anyLegal << anyState << QString() << wideFrom << wideTo
                                                  << false << 1;
        // Four full windows of 64 and a last one of 44, with a governance filter and the legal
        // rule on top.
        QTest::newRow("warning or blocked, windows of 64") << "Warning or blocked" << anyLegal << anyState << QString()
                                                           << wideFrom << wideTo << true << 64;
        // 299 leaves a single incident for the second window, the smallest remainder there can be
        // after a full one.
        QTest::newRow("one examiner, windows of 299") << anyGovernance << anyLegal << anyState << "Examiner 1" << wideFrom
                                                      << wideTo << false << 299;
    }

    void analyticsReadInWindowsMatchesEachWorkspace() { compareAnalyticsRead(); }

    void streamedAnalyticsMatchEachWorkspaceAtTheEdges_data()
    {
        // 0: the service's own window; else windows of that many incidents.
        QTest::addColumn<int>("window");
        // 60 incidents are made and four of them deleted, so windows of 4 cross the gaps that the
        // deletions leave, while windows of 1 put every incident, even one with 5,001 exams, into
        // a window of its own.
        QTest::newRow("one window") << 0;
        QTest::newRow("windows of 1") << 1;
        QTest::newRow("windows of 4") << 4;
    }

    // The office streamed incident by incident, each list put in its order here, gives what each
    // incident's own workspace gives where that order rests on ties (5,001 exams and findings of
    // one time, cut by id; two sets of one time), on missing times, on an incident without exams,
    // and on incidents deleted at and between the windows' edges.
    void streamedAnalyticsMatchEachWorkspaceAtTheEdges()
    {
        QFETCH(int, window);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The recursive query counts from 1 to 5001 and gives incident 8 that many exams of one
        // time. The first inserted has the lowest id and is named 'Oldest tie', the last has the
        // highest and is named 'Newest tie', so the names show which end the cut took. Each of
        // them gets a finding under the same name. The deletions take the first and last incident,
        // 1 and 60, and two neighbours, 33 and 34; incident 25 stays but loses its exams.
        const QByteArray edges =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
            "INSERT INTO kestrilon_exams (incident_id, exam_status, examiner_name, created_at) SELECT 8, 'draft', "
            "CASE i WHEN 1 THEN 'Oldest tie' WHEN 5001 THEN 'Newest tie' ELSE 'Tie' END, '2026-10-02 08:00:00' "
            "FROM n;"
            "INSERT INTO findings (exam_id, final_result, limitation_summary, revision, finalized_by, created_at) "
            "SELECT exam_id, 'inconclusive', 'L', 1, examiner_name, created_at FROM kestrilon_exams WHERE "
            "incident_id = 8 AND created_at = '2026-10-02 08:00:00';"
            // Incident 14: a set of the same time as its first, newer by id and reviewed.
            "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, "
            "operator_status, created_at) SELECT incident_id, case_person_id, issue_id, 'Same time', 2, 'approved', "
            "created_at FROM question_sets_v2 WHERE incident_id = 14;"
            // Incident 16: a set without a time, newer by id and reviewed, comes after the dated one.
            "INSERT INTO question_sets_v2 (incident_id, case_person_id, issue_id, set_name, version_no, "
            "operator_status, created_at) SELECT incident_id, case_person_id, issue_id, 'Undated', 2, 'approved', "
            "NULL FROM question_sets_v2 WHERE incident_id = 16;"
            "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT "
            "max(question_set_id), 'completed' FROM question_sets_v2 WHERE incident_id IN (14, 16) GROUP BY "
            "incident_id;"
            // Incident 18: an exam on a second issue with an empty time, after the dated one.
            "INSERT INTO incident_issues (incident_id, issue_code, issue_title, issue_type, issue_statement, "
            "action_verb, target_object, status_code) VALUES (18, 'F18', 'Fraud', 'fraud', 'S', 'took', 'box', "
            "'active');"
            "INSERT INTO kestrilon_exams (incident_id, issue_id, exam_status, created_at) SELECT 18, issue_id, "
            "'draft', '' FROM incident_issues WHERE issue_code = 'F18';"
            "INSERT INTO findings (exam_id, final_result, limitation_summary, revision, created_at) SELECT exam_id, "
            "'inconclusive', 'L', 1, '' FROM kestrilon_exams WHERE incident_id = 18;"
            "DELETE FROM kestrilon_exams WHERE incident_id = 25;"
            "DELETE FROM incidents WHERE incident_id IN (1, 33, 34, 60);"
            "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
            "enforcement_level) VALUES ('always', 'Every compared exam', 'mystery_metric', 0, 'block');";
        // `edges` comes last, since it copies question sets, reads exams and deletes incidents
        // that the two texts before it have put in.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(60, true) + officeVarietySql + edges
                                                 + "COMMIT;"));
        WorkflowService service(db.path());
        if (window > 0)
            service.setOfficeAnalyticsWindowForTesting(window);
        const QDateTime now = QDate(2026, 12, 14).startOfDay();
        OperationalAnalytics lean;
        {
            ServiceReadSource source(service, false, false, true, true);
            QVERIFY(computeOperationalAnalytics(source, everything(), now, lean));
        }
        PerIncidentSource perIncident(service);
        OperationalAnalytics whole;
        QVERIFY(computeOperationalAnalytics(perIncident, everything(), now, whole));
        // Both passes run over the same connection and the same rows. The streamed one has to
        // rebuild the order of each list itself, so a wrong rule for ties or missing times appears
        // here as a changed stage, name or line order.
        QCOMPARE(shown(lean), shown(whole));
        // 60 incidents less the four deleted ones. The one without exams is still in scope.
        QCOMPARE(lean.summaries.first(),
                 QStringLiteral("Cases in scope: 56\nBacklog stages tracked: %1").arg(whole.backlog.size()));

        // The rows above do count: the newest of the tied exams is kept, the oldest cut; the
        // reviewed set of the same time is the newest, the undated one is not; the undated
        // exam comes last.
        QStringList examiners;
        // The workload is grouped by examiner, so a name in it means that at least one exam or
        // finding of that name was read, and a name missing from it means that the tied row was
        // cut.
        for (const ExaminerWorkloadRow &row : qAsConst(lean.workload))
            examiners << row.examinerName;
        QVERIFY2(examiners.contains(QStringLiteral("Newest tie")), qPrintable(examiners.join(QLatin1Char(','))));
        QVERIFY(!examiners.contains(QStringLiteral("Oldest tie")));
        QHash<int, QString> stages;
        // insert replaces an earlier entry, so the hash keeps one stage per incident.
        for (const BacklogDetailRow &row : qAsConst(lean.details))
            stages.insert(row.incidentId, row.stage);
        // Incident 14's added set has the same time and the higher id, so it counts as the newest.
        // Its pretest review is completed, which moves the case on to the next open stage.
        QCOMPARE(stages.value(14), QStringLiteral("Findings"));
        // In incident 16 the reviewed set has no time and sorts behind the dated one in spite of
        // its higher id. The dated set is the one that counts, and it has no completed review, so
        // the case stays at the pretest.
        QCOMPARE(stages.value(16), QStringLiteral("Pretest"));
        QVERIFY(!stages.contains(33));
        QStringList scopes;
        QSet<int> escalated;
        // Collects every incident that escalated, and for incident 18 also the scopes in the order
        // they came, since that order is what is checked below.
        for (const EscalationQueueRow &row : qAsConst(lean.escalations)) {
            escalated.insert(row.incidentId);
            if (row.incidentId == 18)
                scopes << row.scope;
        }
        // Every compared exam escalates: incident 25 has none.
        QVERIFY(escalated.contains(23));
        QVERIFY(!escalated.contains(25));
        // A case without exams has nothing to compare but is still open, so it keeps its line in
        // the backlog details.
        QVERIFY(stages.contains(25));
        // The dated exam on the theft issue comes before the one on the fraud issue with the empty
        // time, though both escalate. The brackets round the list are needed because the commas
        // inside its braces would otherwise split the macro's arguments.
        QCOMPARE(scopes, (QStringList{QStringLiteral("C-2026-00018 | theft"), QStringLiteral("C-2026-00018 | fraud")}));
    }

    void analyticsCutOffPartwayAnswerNothing_data()
    {
        // False refuses every progress call past the limit, as when a worker has given up for
        // good; true refuses a single one, after which later statements would run again and could
        // hide that a part is missing.
        QTest::addColumn<bool>("once");
        QTest::newRow("every statement from then on") << false;
        QTest::newRow("one statement") << true;
    }

    // A pass whose reads are cut off partway (its worker gives it up, or the file fails) answers
    // nothing, not the figures of the part it read, nor does it go on incident by incident.
    void analyticsCutOffPartwayAnswerNothing()
    {
        QFETCH(bool, once);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql + "COMMIT;"));
        WorkflowService service(db.path());
        // 300 incidents in windows of 50 make six windows, so a cut halfway has figures both
        // already gathered and still to come.
        service.setOfficeAnalyticsWindowForTesting(50);
        const QDateTime now = QDate(2026, 12, 14).startOfDay();
        // Shared with the SQLite callback through its void pointer: calls counts the callbacks of
        // a pass, limit is how many of them may go by, and once chooses between a single refusal
        // and a lasting one.
        struct Budget
        {
            int calls = 0;
            int limit = std::numeric_limits<int>::max();
            bool once = false;
        } budget;
        budget.once = once;
        // Captures nothing, so that it converts to the plain function pointer SQLite wants. A
        // result other than 0 makes SQLite interrupt the running statement. With a limit of 100,
        // call 101 is refused in both modes; from call 102 on they differ, as once lets the
        // statements through again.
        const auto spend = [](void *data) {
            auto *b = static_cast<Budget *>(data);
            ++b->calls;
            return (b->once ? b->calls == b->limit + 1 : b->calls > b->limit) ? 1 : 0;
        };
        // SQLite calls the handler about every 100 steps of its virtual machine, so calls measures
        // the work of a pass rather than its number of statements. budget has to live as long as
        // the handler is set.
        sqlite3_progress_handler(service.connectionHandle(), 100, spend, &budget);
        OperationalAnalytics whole;
        {
            ServiceReadSource source(service, false, false, true, true);
            // The first pass runs to its end. It gives the complete figures for the last
            // comparison and the number of calls from which the cut is worked out.
            QVERIFY(computeOperationalAnalytics(source, everything(), now, whole));
        }
        // Enough calls that half of them lies well inside the reading and not at its very start.
        QVERIFY(budget.calls > 10);
        QVERIFY(!whole.details.isEmpty());

        // Interrupted halfway through the office's reads.
        budget.limit = budget.calls / 2;
        // The count starts again at 0 for the second pass. If 200 calls made up the first, the
        // limit is now 100 and the second is cut at call 101.
        budget.calls = 0;
        OperationalAnalytics cut;
        {
            ServiceReadSource source(service, false, false, true, true);
            // A new source, so nothing read by the first pass can answer in place of the
            // interrupted reads.
            QVERIFY(!computeOperationalAnalytics(source, everything(), now, cut));
        }
        // The lists must be empty and not just the result false: a caller that showed them would
        // otherwise present the figures of the first windows as those of the whole office.
        QVERIFY(cut.summaries.isEmpty());
        QVERIFY(cut.details.isEmpty());
        QVERIFY(cut.backlog.isEmpty());
        QVERIFY(cut.workload.isEmpty());
        QVERIFY(cut.trends.isEmpty());
        // It stopped where the engine did, without reading on one incident at a time.
        QVERIFY2(budget.calls <= budget.limit + 10, qPrintable(QString::number(budget.calls)));

        // A step count of 0 and a null callback remove the handler. The same service then has to
        // read the office in full and give the first pass's figures, so the interruption must
        // leave nothing behind in the service or its connection.
        sqlite3_progress_handler(service.connectionHandle(), 0, nullptr, nullptr);
        OperationalAnalytics again;
        ServiceReadSource source(service, false, false, true, true);
        QVERIFY(computeOperationalAnalytics(source, everything(), now, again));
        QCOMPARE(shown(again), shown(whole));
    }

    void countsPastTheListCapAsSqlDoes_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("finalization");
        // Takes in the whole of 2026, the year in which the UPDATE statements below place the
        // incident, exam and finding times.
        QTest::newRow("the year") << QDate(2026, 1, 1) << QDate(2026, 12, 31)
                                  << QStringLiteral("Any finalization state");
        // Both ends lie inside the data. Exams are on the 20th, so those of 20 March are on the
        // first day and count; findings are finalized on the 25th, so those of 25 June are on the
        // last day and count too.
        QTest::newRow("spring") << QDate(2026, 3, 20) << QDate(2026, 6, 25) << QStringLiteral("Any finalization state");
        QTest::newRow("finalized only") << QDate(2026, 1, 1) << QDate(2026, 12, 31)
                                        << QStringLiteral("Finalized only");
        QTest::newRow("draft only") << QDate(2026, 4, 1) << QDate(2026, 9, 30)
                                    << QStringLiteral("Draft / pending only");
    }

    // An office past the incident list's 5,000: the scope, the backlog by stage, the examiner
    // workload, the exams completed and the findings finalized by month are what the sqlite3
    // shell counts over the tables (a finding counted once, though its incident has two exams; an
    // examiner's name with spaces around it counted with the trimmed one).
    void countsPastTheListCapAsSqlDoes()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, finalization);
        // Kept from row to row: the first row to run builds the office of 5,300 incidents and the
        // later ones just read it, each through a service of its own. No row may write to it, or
        // those after it would count other data.
        static WorkflowTestDatabase *db = nullptr;
        if (!db) {
            db = new WorkflowTestDatabase;
            QVERIFY(db->isValid());
            // The times come from the ids, so each month gets its share: incident 14 is made in
            // month 1 + 14 % 12 = 3. Finding 6 is finalized on 2026-07-25 by Ann (6 % 3 = 0, 6 % 2
            // = 0), while finding 7 is a draft without a name. The first 200 incidents get a
            // second exam under 'Cy' with its own finding. Reviews are completed for every fifth
            // incident; reports are made for every twentieth, and those of every fortieth are
            // finalized.
            const QByteArray office =
                "UPDATE incidents SET created_at = printf('2026-%02d-15 09:00:00', 1 + incident_id % 12);"
                "UPDATE kestrilon_exams SET exam_datetime = printf('2026-%02d-20 10:00:00', 1 + exam_id % 12), "
                "examiner_name = CASE exam_id % 4 WHEN 0 THEN 'Ann' WHEN 1 THEN ' Ann ' WHEN 2 THEN 'Bob' ELSE '' "
                "END, exam_status = CASE exam_id % 3 WHEN 0 THEN 'completed' WHEN 1 THEN ' Completed ' ELSE "
                "'draft' END;"
                "INSERT INTO kestrilon_exams (incident_id, case_person_id, issue_id, question_set_id, exam_status, "
                "exam_datetime, examiner_name) SELECT incident_id, case_person_id, issue_id, question_set_id, "
                "'draft', '2026-06-05 08:00:00', 'Cy' FROM kestrilon_exams WHERE incident_id <= 200;"
                "INSERT INTO findings (exam_id, final_result, limitation_summary, revision) SELECT exam_id, "
                "'inconclusive', '', 1 FROM kestrilon_exams WHERE examiner_name = 'Cy';"
                "UPDATE findings SET revision = revision + 1, finalized_at = CASE WHEN finding_id % 3 = 0 THEN printf('2026-%02d-25 "
                "11:00:00', 1 + finding_id % 12) END, finalized_by = CASE finding_id % 2 WHEN 0 THEN 'Ann' END, "
                "updated_at = printf('2026-%02d-10 11:00:00', 1 + finding_id % 12);"
                "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT "
                "question_set_id, 'completed' FROM question_sets_v2 WHERE incident_id % 5 = 0;"
                "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html, "
                "finalized_at) SELECT incident_id, exam_id, 1, CASE WHEN incident_id % 40 = 0 THEN 'finalized' "
                "ELSE 'draft' END, '<p/>', '2026-07-01 10:00:00' FROM kestrilon_exams WHERE incident_id % 20 = 0 "
                "AND examiner_name <> 'Cy';";
            QVERIFY(fillBenchDatabase(db->path(), "BEGIN;" + benchIncidentsSql(5300, true) + office + "COMMIT;"));
        }
        const QString path = db->path();
        WorkflowService service(path);
        OperationalAnalyticsFilters filters = everything();
        filters.from = from;
        filters.to = to;
        filters.finalization = finalization;
        OperationalAnalytics a;
        {
            ServiceReadSource source(service, false, false, true, true);
            QVERIFY(computeOperationalAnalytics(source, filters, QDate(2026, 12, 14).startOfDay(), a));
        }

        // ISO dates sort as text in the order of the calendar, so BETWEEN works on what date()
        // returns. Both ends are included.
        const QString period = QStringLiteral(" BETWEEN '%1' AND '%2'")
                                   .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
        // The finalization filter as an SQL condition, with %1 for the text to test. The exam
        // statuses here are 'completed' and 'draft', in which 'final' does not occur, so
        // "Finalized only" counts no exam. For findings the literal 'Finalized' is tested instead,
        // so "Draft / pending only" counts none of them.
        const QString stateTest = finalization == QLatin1String("Finalized only")
            ? QStringLiteral("instr(lower(%1), 'final') > 0")
            : finalization == QLatin1String("Draft / pending only") ? QStringLiteral("instr(lower(%1), 'final') = 0")
                                                                     : QStringLiteral("1");
        // The cascade gives each incident the first stage it has not yet passed, so the order of
        // the WHEN branches is the rule itself. For the pretest the newest question set counts, by
        // time and then by id. A case whose set is reviewed and whose finding is finalized waits
        // for its report, and is completed once a report is finalized. No period or state
        // condition applies to the backlog.
        const QStringList backlog = sqliteLines(
            path,
            "SELECT stage, count(*) FROM (SELECT CASE WHEN NOT EXISTS (SELECT 1 FROM incident_issues s WHERE "
            "s.incident_id = i.incident_id AND s.status_code = 'primary') THEN 'Issue Definition' WHEN NOT EXISTS "
            "(SELECT 1 FROM question_sets_v2 q WHERE q.incident_id = i.incident_id) THEN 'Question Design' WHEN "
            "COALESCE((SELECT r.review_status FROM question_set_pretest_reviews_v2 r WHERE r.question_set_id = "
            "(SELECT q.question_set_id FROM question_sets_v2 q WHERE q.incident_id = i.incident_id ORDER BY "
            "q.created_at DESC, q.question_set_id DESC LIMIT 1) ORDER BY r.question_set_review_id LIMIT 1), '') "
            "<> 'completed' THEN 'Pretest' WHEN NOT EXISTS (SELECT 1 FROM findings f JOIN kestrilon_exams e ON "
            "e.exam_id = f.exam_id WHERE e.incident_id = i.incident_id AND COALESCE(f.finalized_at, '') <> '') "
            "THEN 'Findings' WHEN NOT EXISTS (SELECT 1 FROM report_snapshots r WHERE r.incident_id = "
            "i.incident_id AND r.report_status = 'finalized') THEN 'Report Finalization' ELSE 'Completed' END AS "
            "stage FROM incidents i) GROUP BY stage ORDER BY stage;");
        QStringList backlogShown;
        for (const BacklogAgingRow &row : qAsConst(a.backlog))
            backlogShown << row.stage + QLatin1Char('|') + QString::number(row.cases);
        // Both sides are compared in order, so the backlog rows must come sorted by the name of
        // the stage, as the query sorts them.
        QCOMPARE(backlogShown, backlog);
        // Five of the six stages that the query can name occur in this office, which also makes
        // the fixed 5 in the summary below correct.
        QCOMPARE(backlog.size(), 5);
        QCOMPARE(a.summaries.first(), QStringLiteral("Cases in scope: %1\nBacklog stages tracked: 5")
                                          .arg(sqliteLines(path, "SELECT count(*) FROM incidents;").value(0)));
        // Every case but the completed ones is listed in the detail.
        int completedCases = 0;
        for (const QString &line : backlog)
            if (line.startsWith(QLatin1String("Completed|")))
                completedCases = line.section(QLatin1Char('|'), 1).toInt();
        // Without a completed case the subtraction below would not show that such cases are left
        // out of the details.
        QVERIFY(completedCases > 0);
        QCOMPARE(a.details.size(), 5300 - completedCases);

        // An expression for the name a row counts under: %1 is the column and %2 the name used
        // when it is missing or blank. ' Ann ' and 'Ann' both become 'Ann', so they end up in one
        // group.
        const QString name = QStringLiteral("CASE WHEN trim(COALESCE(%1, '')) = '' THEN '%2' ELSE trim(%1) END");
        // Three tables feed one list, each filling one of the sums and giving 0 for the others, so
        // a person who has exams and findings gets one line. Exams without a name go to
        // 'Unassigned', findings and reports without one to 'workflow_shell'. The last column is 0
        // because no overrides are expected here. Neither the period nor the state restricts the
        // workload.
        const QStringList workload = sqliteLines(
            path, "SELECT n, sum(o), sum(df), sum(dr), 0 FROM (SELECT " + name.arg("examiner_name", "Unassigned")
                      + " AS n, lower(trim(exam_status)) <> 'completed' AS o, 0 AS df, 0 AS dr FROM kestrilon_exams "
                        "UNION ALL SELECT "
                      + name.arg("finalized_by", "workflow_shell")
                      + ", 0, COALESCE(finalized_at, '') = '', 0 FROM findings UNION ALL SELECT "
                      + name.arg("finalized_by", "workflow_shell")
                      + ", 0, 0, report_status <> 'finalized' FROM report_snapshots) GROUP BY n ORDER BY lower(n);");
        QStringList workloadShown;
        for (const ExaminerWorkloadRow &row : qAsConst(a.workload))
            workloadShown << QStringList{row.examinerName, QString::number(row.openExams),
                                         QString::number(row.draftFindings), QString::number(row.draftReports),
                                         QString::number(row.overrides)}
                                 .join(QLatin1Char('|'));
        QCOMPARE(workloadShown, workload);

        // An exam is placed by its own time and, if that is empty or missing, by the time its
        // record was made. The status is trimmed and put in lower case, so ' Completed ' counts as
        // well.
        const QStringList completed = sqliteLines(
            path, "SELECT count(*) FROM kestrilon_exams WHERE date(COALESCE(NULLIF(exam_datetime, ''), created_at))"
                      + period + " AND lower(trim(exam_status)) = 'completed' AND " + stateTest.arg("exam_status")
                      + ";");
        // The throughput rows are read by position, so the name is checked first: if the rows were
        // reordered, this would fail instead of a puzzling count.
        QCOMPARE(a.throughput.at(0).metric, QStringLiteral("Exams completed in period"));
        QCOMPARE(QString::number(a.throughput.at(0).count), completed.value(0));

        // substr keeps the year and month, as 2026-07 from a time on 2026-07-25. GROUP BY 1 gives
        // no line for a month without a finalized finding.
        const QStringList finalizedByMonth = sqliteLines(
            path, "SELECT substr(finalized_at, 1, 7), count(*) FROM findings WHERE COALESCE(finalized_at, '') <> '' "
                  "AND date(finalized_at)"
                      + period + " AND " + stateTest.arg("'Finalized'") + " GROUP BY 1 ORDER BY 1;");
        QStringList finalizedShown;
        int finalizedTotal = 0;
        for (const AnalyticsTrendRow &row : qAsConst(a.trends)) {
            // Trend rows may exist for other reasons and have no finalized finding. They are
            // skipped to match the query, which lists no month with a count of 0.
            if (row.findingsFinalized > 0)
                finalizedShown << row.period + QLatin1Char('|') + QString::number(row.findingsFinalized);
            finalizedTotal += row.findingsFinalized;
        }
        QCOMPARE(finalizedShown, finalizedByMonth);
        // The second throughput row and the trends have to agree: the total of the months is the
        // count for the period.
        QCOMPARE(a.throughput.at(1).count, finalizedTotal);
        if (finalization != QLatin1String("Draft / pending only"))
            QVERIFY(finalizedTotal > 0);
        // The last row frees the office. A row added after it would find the pointer null and
        // build the office again, which works but takes that time twice and leaves the second one
        // in place.
        if (QByteArray(QTest::currentDataTag()) == "draft only") {
            delete db;
            db = nullptr;
        }
    }

    void analyticsOfAFixedOfficeAreAsRecorded_data()
    {
        // The name of the file under operational-analytics, without .txt, that holds the expected
        // lines of this row.
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<bool>("legalRule");
        QTest::addColumn<QString>("governance");
        QTest::addColumn<QString>("finalization");
        QTest::addColumn<QString>("examiner");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::newRow("everything") << "everything" << false << anyGovernance << anyState << QString() << wideFrom
                                    << wideTo;
        // Three settings at once: the legal rule in the database, a governance filter and one
        // examiner.
        QTest::newRow("legal rule, warning or blocked, one examiner")
            << "legal-warning-examiner" << true << "Warning or blocked" << anyState << "Examiner 1" << wideFrom << wideTo;
        QTest::newRow("November, finalized only") << "november-finalized" << false << anyGovernance << "Finalized only"
                                                  << QString() << QDate(2026, 11, 1) << QDate(2026, 11, 30);
    }

    // Every figure, text and row order of the analytics over an office whose every time is fixed
    // (lists cut past their limit, exams tied on their time and cut by id, undated records,
    // negative ages, names with spaces around them), as recorded: a faster computation must give
    // these very lines, under a French default locale too.
    void analyticsOfAFixedOfficeAreAsRecorded()
    {
        QFETCH(QString, recorded);
        QFETCH(bool, legalRule);
        QFETCH(QString, governance);
        QFETCH(QString, finalization);
        QFETCH(QString, examiner);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        // One office for every row: the rows differ by their filters and the legal review rule.
        static WorkflowTestDatabase *db = nullptr;
        // Runs on every way out of the function, also when a check fails and returns early. It is
        // declared before the service, so it is destroyed after it, and the database goes away
        // only once the service using it is closed. The tag compared must be that of the last row.
        const auto last = qScopeGuard([] {
            if (QByteArray(QTest::currentDataTag()) == "November, finalized only") {
                delete db;
                db = nullptr;
            }
        });
        // Every time is written out or worked out from ids, so no clock enters the figures. In
        // incident 8 the exams with an even id get a finding, and of those each with an id
        // divisible by 5 is finalized on a day from 1 to 9 November: id 1000 gives 1 + 1000 % 9 =
        // 2, so 2026-11-02. Reports without a finding get their creation time by an UPDATE, while
        // the one tied to a finding is inserted afterwards with its times already set.
        const QByteArray fixed =
            // Incident 8: 5,001 exams of one time, cut by id, half of them with a finding.
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<5001) "
            "INSERT INTO kestrilon_exams (incident_id, exam_status, examiner_name, created_at) SELECT 8, "
            "CASE i % 3 WHEN 0 THEN 'completed' ELSE 'draft' END, CASE i % 4 WHEN 0 THEN 'Examiner 1' WHEN 1 THEN "
            "'examiner 2' ELSE '' END, '2026-10-02 08:00:00' FROM n;"
            "INSERT INTO findings (exam_id, final_result, limitation_summary, revision, finalized_by, finalized_at, "
            "created_at, updated_at) SELECT exam_id, 'inconclusive', 'L', 1, examiner_name, CASE WHEN exam_id % 5 = 0 "
            "THEN '2026-11-0' || (1 + exam_id % 9) || ' 10:00:00' END, '2026-10-02 08:00:00', '2026-10-03 08:00:00' "
            "FROM kestrilon_exams WHERE incident_id = 8 AND exam_id % 2 = 0;"
            "UPDATE kestrilon_exams SET examiner_name = CASE exam_id % 4 WHEN 0 THEN 'Examiner 1' WHEN 1 THEN "
            "' Examiner 1 ' WHEN 2 THEN 'examiner 2' ELSE '' END, exam_datetime = CASE WHEN exam_id % 5 = 0 THEN "
            "'' ELSE printf('2026-%02d-02 10:00:00', 9 + exam_id % 4) END, exam_status = CASE exam_id % 3 WHEN 0 "
            "THEN ' Completed ' WHEN 1 THEN 'draft' ELSE 'completed' END, created_at = '2026-10-05 08:00:00' "
            "WHERE incident_id NOT IN (7, 8);"
            // Incident 9 made in the future: a negative age.
            "UPDATE incidents SET created_at = CASE incident_id WHEN 9 THEN '2026-12-20 09:00:00' WHEN 11 THEN "
            "'not a date' ELSE printf('2026-%02d-01 09:00:00', 8 + incident_id % 5) END;"
            "UPDATE findings SET revision = revision + 1, finalized_by = CASE finding_id % 3 WHEN 0 THEN 'Examiner 1' "
            "WHEN 1 THEN '' ELSE 'examiner 2' END, updated_at = '2026-11-15 10:00:00' WHERE exam_id NOT IN (SELECT "
            "exam_id FROM kestrilon_exams WHERE incident_id = 8);"
            "UPDATE findings SET revision = revision + 1, finalized_at = '2026-11-20 10:00:00' WHERE exam_id IN (60, "
            "62, 64);"
            "UPDATE workflow_overrides SET performed_by = CASE incident_id WHEN 30 THEN 'Examiner 1' ELSE ' ' END, "
            "performed_at = CASE WHEN exam_id IS NULL THEN '2026-11-03 10:00:00' ELSE 'not a date' END;"
            "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT question_set_id, "
            "'completed' FROM question_sets_v2 WHERE incident_id IN (40, 44, 60, 62, 64, 66) OR incident_id % 7 = 0;"
            "UPDATE findings SET revision = revision + 1, finalized_at = '2026-11-21 10:00:00', limitation_summary = "
            "'L', recommendation_summary = 'R' WHERE exam_id = 66;"
            // The reports without a finding may still change; the one with its finding is written whole.
            "INSERT INTO report_snapshots (incident_id, exam_id, report_version, report_status, snapshot_html) "
            "VALUES (62, 62, 1, 'Finalized', '<p>7</p>');"
            "UPDATE report_snapshots SET created_at = printf('2026-11-%02d 12:00:00', 10 + report_snapshot_id % 15);"
            "INSERT INTO report_snapshots (incident_id, exam_id, finding_id, finding_revision, report_version, "
            "report_status, snapshot_html, finalized_by, finalized_at, created_at) SELECT 66, 66, finding_id, "
            "revision, 1, 'finalized', '<p>6</p>', 'Examiner 1', '2026-11-25 10:00:00', '2026-11-24 12:00:00' FROM "
            "findings WHERE exam_id = 66;"
            "INSERT INTO exam_analytics (exam_id, machine_interpretation, confidence_level) VALUES "
            "(52, 'significant_response', 'high'), (53, 'no_significant_response', 'high');"
            "INSERT INTO reviewed_exam_analytics (exam_id, machine_interpretation, confidence_level) VALUES "
            "(52, 'no_significant_response', 'high'), (53, 'no_significant_response', 'low');"
            "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
            "enforcement_level) VALUES ('any_change', 'Any change', 'interpretation_change_count', 1, 'warn'), "
            "('majors', 'Majors by issue', "
            "'issue_type_major_change_count', 1, 'off');";
        if (!db) {
            db = new WorkflowTestDatabase;
            QVERIFY(db->isValid());
            QVERIFY(fillBenchDatabase(db->path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql
                                                      + longListsSql + fixed + "COMMIT;"));
        }
        // Run for each row, since the office is shared: the rules are cleared first, and the legal
        // one is added again only if the row asks for it. Otherwise a row would depend on which
        // rows ran before it.
        QVERIFY(fillBenchDatabase(db->path(), "DELETE FROM jurisdiction_rules;"));
        if (legalRule)
            QVERIFY(fillBenchDatabase(db->path(), legalReviewRuleSql));
        WorkflowService service(db->path());
        OperationalAnalyticsFilters filters;
        filters.from = from;
        filters.to = to;
        filters.governance = governance;
        filters.legal = anyLegal;
        filters.finalization = finalization;
        if (!examiner.isEmpty())
            filters.examiner = examiner;
        // A QLocale made without arguments is a copy of the current default. The guard below holds
        // it by value and puts it back even if a check fails, so the French setting does not reach
        // other tests.
        const QLocale previous;
        // French writes a decimal comma and groups its thousands differently from English, so a
        // figure formatted with the default locale would no longer match the recorded text.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        const auto restore = qScopeGuard([previous] { QLocale::setDefault(previous); });
        OperationalAnalytics a;
        {
            ServiceReadSource source(service, false, false, true, true);
            QVERIFY(computeOperationalAnalytics(source, filters, QDate(2026, 12, 14).startOfDay(), a));
        }
        // Joined and split again because an entry of shown can hold line breaks, as the first
        // summary does, while the file has one entry per line.
        const QStringList lines = shown(a).join(QLatin1Char('\n')).split(QLatin1Char('\n'));
        // KESTRILON_TEST_DATA_DIR is a string literal given to the compiler; it joins the text
        // after it before QStringLiteral sees the whole.
        QFile file(QStringLiteral(KESTRILON_TEST_DATA_DIR "/operational-analytics/%1.txt").arg(recorded));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QStringList expected = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        // The file ends with a line break.
        QCOMPARE(expected.takeLast(), QString());
        QCOMPARE(lines.size(), expected.size());
        QCOMPARE(lines, expected);
    }

    // A source that reads once answers a later list from its first read, without a statement,
    // and the review queue and the analytics from it are those of sources of their own.
    // An exam whose only finalized report is older than the newest 500 versions: the queue, in
    // every way the office is read, counts its report finalized and not awaiting signoff, and the
    // analytics count its case completed; an exam with 502 draft versions still awaits signoff.
    void finalizedReportsPastTheListCount_data()
    {
        // A number for the way the office is read, turned into the flags of ServiceReadSource
        // below: 1 asks for the queue's columns, 2 for every incident, and 0 sets neither.
        QTest::addColumn<int>("source");
        QTest::newRow("office read") << 0;
        QTest::newRow("queue columns") << 1;
        QTest::newRow("every incident, by windows") << 2;
    }
    void finalizedReportsPastTheListCount()
    {
        QFETCH(int, source);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Finalized findings and completed pretests take cases 2 and 4 past the earlier stages, so
        // it is their reports alone that decide between completed and awaiting a report.
        const QByteArray reports =
            QByteArray(officeFindingsTwoAndFourFinalizedSql)
            + "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT question_set_id, "
              "'completed' FROM question_sets_v2;"
            + officeReportsPastTheListSql;
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(5, true) + reports + "COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource read(service, false, source == 1, source == 2);
        QVector<ReviewQueueRow> rows;
        QString message;
        QVERIFY2(deriveReviewQueueRows(read, rows, message), qPrintable(message));
        // The pointers lead into rows, so rows must not change while byExam is in use. For the
        // same reason the loops go over a const view, which keeps the vector from being detached.
        QHash<int, const ReviewQueueRow *> byExam;
        for (const ReviewQueueRow &row : qAsConst(rows))
            byExam.insert(row.examId, &row);
        QVERIFY(byExam.contains(2) && byExam.contains(4));
        QVERIFY(byExam.value(2)->reportFinalized);
        QVERIFY(!byExam.value(2)->reportAwaitingSignoff);
        QVERIFY(!byExam.value(4)->reportFinalized);
        QVERIFY(byExam.value(4)->reportAwaitingSignoff);
        int awaiting = 0;
        for (const ReviewQueueRow &row : qAsConst(rows))
            awaiting += reviewQueueFilterShows(QStringLiteral("Reports awaiting final signoff"), row) ? 1 : 0;
        // Counted over all rows through the queue's own filter: exam 4 is the only one shown, so
        // neither exam 2 nor a case without a report slips in.
        QCOMPARE(awaiting, 1);

        // The analytics, streamed over the office: case 2 is completed, case 4 awaits its report.
        ServiceReadSource streamed(service, false, false, true, true);
        OperationalAnalytics a;
        QVERIFY(computeOperationalAnalytics(streamed, everything(), QDate(2026, 12, 14).startOfDay(), a));
        QHash<int, QString> stages;
        for (const BacklogDetailRow &d : qAsConst(a.details))
            stages.insert(d.incidentId, d.stage);
        // Completed cases have no line in the details, so the absence of case 2 is what shows that
        // its old finalized report was found.
        QVERIFY(!stages.contains(2));
        QCOMPARE(stages.value(4), QStringLiteral("Report Finalization"));
    }

    // The analytics' per-version counts read every version, not the 500 a report list holds.
    void reportCountsPastTheListCount_data()
    {
        // The two flags go straight to the last two arguments of ServiceReadSource. The rows thus
        // cover the default read, the read of every incident, and the streamed one.
        QTest::addColumn<bool>("everyIncident");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("office read") << false << false;
        QTest::newRow("every incident, by windows") << true << false;
        QTest::newRow("streamed") << true << true;
    }
    void reportCountsPastTheListCount()
    {
        QFETCH(bool, everyIncident);
        QFETCH(bool, streamed);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Incident 2's v1 is finalized in December by Ann, 501 drafts above it; incident 4 holds 501 drafts.
        const QByteArray reports = officeReportsPastTheListSql;
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(5, true) + reports + "COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource source(service, false, false, everyIncident, streamed);
        OperationalAnalytics a;
        QVERIFY(computeOperationalAnalytics(source, everything(), QDate(2026, 12, 14).startOfDay(), a));
        // Stays at -1 if the metric is not in the list, which the check then tells apart from a
        // count of 0.
        int finalized = -1;
        for (const ThroughputRow &row : qAsConst(a.throughput))
            if (row.metric == QLatin1String("Reports finalized in period"))
                finalized = row.count;
        // The single finalized version is the oldest of its exam's 502, so a count taken from the
        // newest 500 would give 0.
        QCOMPARE(finalized, 1);
        // The trends spread the same report over months, so their sum must come to the same 1
        // whichever month holds it.
        int inTrends = 0;
        for (const AnalyticsTrendRow &row : qAsConst(a.trends))
            inTrends += row.reportsFinalized;
        QCOMPARE(inTrends, 1);
        int drafts = 0;
        bool ann = false;
        for (const ExaminerWorkloadRow &row : qAsConst(a.workload)) {
            drafts += row.draftReports;
            ann = ann || row.examinerName == QLatin1String("Ann");
        }
        // 501 drafts of incident 2 and 501 of incident 4, so 1002. A count limited to 500 versions
        // for each would stop at 1000.
        QCOMPARE(drafts, 2 * 501);
        // Ann's name comes with the finalized first version of incident 2, so her line shows that
        // this version reached the workload too.
        QVERIFY(ann);
    }

    void sharedSourceReadsOnce()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql + "COMMIT;"));
        StatementCounter::startTracing();
        WorkflowService service(db.path());
        StatementCounter::stopTracing();

        // The second argument makes the source keep its first read. Deriving the queue fills it,
        // and the calls after that are answered from memory.
        ServiceReadSource shared(service, true);
        QVector<ReviewQueueRow> rows;
        QString message;
        QVERIFY(deriveReviewQueueRows(shared, rows, message));
        QVector<IncidentRecord> incidents;
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        QVERIFY(shared.listIncidents(incidents).ok);
        StatementCounter::counting() = false;
        QCOMPARE(StatementCounter::count(), 0);
        QCOMPARE(incidents.size(), 120);
        // The list is in order from the newest incident to the oldest, so the highest id comes
        // first.
        QCOMPARE(incidents.first().incident_id, 120);
        OperationalAnalytics analytics;
        QVERIFY(computeOperationalAnalytics(shared, everything(), QDate(2026, 12, 14).startOfDay(), analytics));

        // Two sources of their own, one for the queue and one for the analytics, give the expected
        // results. A shared read must not let the first computation change what the second one
        // sees.
        ServiceReadSource queueSource(service);
        QVector<ReviewQueueRow> alone;
        QVERIFY(deriveReviewQueueRows(queueSource, alone, message));
        QCOMPARE(shown(rows), shown(alone));
        ServiceReadSource analyticsSource(service);
        OperationalAnalytics analyticsAlone;
        QVERIFY(computeOperationalAnalytics(analyticsSource, everything(), QDate(2026, 12, 14).startOfDay(),
                                            analyticsAlone));
        QCOMPARE(shown(analytics), shown(analyticsAlone));

        // A source of its own reads again.
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        QVERIFY(queueSource.listIncidents(incidents).ok);
        StatementCounter::counting() = false;
        // Without this the 0 above could also come from a counter that does not count at all.
        QVERIFY(StatementCounter::count() > 0);
    }

    // The held incidents' report rows are read in one statement at the first ask, not by the
    // list (the review queue never asks); they are those the service lists for each incident, and
    // a new list reads them again, with a report written since.
    void heldReportsAreReadAtTheFirstAsk_data()
    {
        QTest::addColumn<bool>("readOnce");
        QTest::addColumn<bool>("queueColumns");
        QTest::newRow("office read") << false << false;
        QTest::newRow("queue columns") << false << true;
        QTest::newRow("read once") << true << false;
    }
    void heldReportsAreReadAtTheFirstAsk()
    {
        QFETCH(bool, readOnce);
        QFETCH(bool, queueColumns);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql + "COMMIT;"));
        WorkflowService service(db.path());
        // A second service on the same file gives the expected reports. Its statements run on its
        // own connection, so they are not seen by the trace set below and do not add to
        // reportLists.
        WorkflowService other(db.path());
        // Only the report list reads the governance summaries.
        static int reportLists = 0;
        // The counter is static because the trace callback is a plain function pointer and cannot
        // capture a local. A static keeps its value between rows, so it is set back to 0 for each.
        reportLists = 0;
        // With SQLITE_TRACE_STMT the callback runs as a statement starts, and its last argument is
        // the SQL text. The statements are told apart by a column name in that text, so a change
        // to what the report query reads can make this counter miss it.
        sqlite3_trace_v2(
            service.connectionHandle(), SQLITE_TRACE_STMT,
            [](unsigned, void *, void *, void *text) {
                if (std::strstr(static_cast<const char *>(text), "governance_summary_snapshot"))
                    ++reportLists;
                return 0;
            },
            nullptr);
        ServiceReadSource source(service, readOnce, queueColumns);
        QVector<ReviewQueueRow> rows;
        QString message;
        QVERIFY2(deriveReviewQueueRows(source, rows, message), qPrintable(message));
        QVERIFY(!rows.isEmpty());
        // Deriving the queue has listed the incidents and read their workspaces, yet no report
        // list so far.
        QCOMPARE(reportLists, 0);

        // Compares the reports of one incident by position, so their order counts as well as their
        // ids, versions, states and exams. A failed read on either side is a mismatch. It answers
        // true or false, which lets the caller name the incident in its message.
        const auto sameAsService = [&](int incidentId) {
            QVector<ReportSnapshotRecord> held;
            QVector<ReportSnapshotRecord> expected;
            if (!source.listReportSnapshots(incidentId, held).ok || !other.listReportSnapshots(incidentId, expected).ok)
                return false;
            if (held.size() != expected.size())
                return false;
            for (int i = 0; i < held.size(); ++i)
                if (held.at(i).report_snapshot_id != expected.at(i).report_snapshot_id
                    || held.at(i).report_version != expected.at(i).report_version
                    || held.at(i).report_status != expected.at(i).report_status
                    || held.at(i).exam_id != expected.at(i).exam_id)
                    return false;
            return true;
        };
        // Six incidents in no special order, with reports and without: 40 has two, 7 has none yet.
        // Going through all six must cost one report statement in total, not one for each.
        for (const int id : {40, 44, 45, 120, 1, 7})
            QVERIFY2(sameAsService(id), qPrintable(QString::number(id)));
        QCOMPARE(reportLists, 1);
        QVector<ReportSnapshotRecord> reports;
        QVERIFY(source.listReportSnapshots(40, reports).ok);
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reportLists, 1);

        // Written directly to the file and not through the service, so the source gets no notice
        // of it and can learn of the new report only by reading again.
        QVERIFY(fillBenchDatabase(db.path(), "INSERT INTO report_snapshots (incident_id, exam_id, report_version, "
                                             "report_status, snapshot_html) VALUES (7, 7, 1, 'draft', '<p>5</p>');"));
        QVector<IncidentRecord> incidents;
        // A new list is what makes a source give up the reports it holds. The reports are read
        // again at the next ask after it, which is why both calls come before the counts are
        // checked.
        QVERIFY(source.listIncidents(incidents).ok);
        QVERIFY(source.listReportSnapshots(7, reports).ok);
        // A source that reads once keeps its first read; any other reads the office again.
        QCOMPARE(reports.size(), readOnce ? 0 : 1);
        QCOMPARE(reportLists, readOnce ? 1 : 2);
        // Left out for the source that reads once, since it still holds the list from before the
        // report and would rightly differ from the service.
        if (!readOnce)
            QVERIFY(sameAsService(7));
    }

    // Reads of an incident the list did not hold go to the service.
    void readsOutsideTheListGoToTheService()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(3, true) + "COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource source(service);
        IncidentWorkspaceSnapshot snapshot;
        // Asked before any list, so nothing is held and the answer has to come from the service.
        QVERIFY(source.loadIncidentWorkspace(2, snapshot).ok);
        QCOMPARE(snapshot.incident.incident_id, 2);
        QCOMPARE(snapshot.facts.size(), 2);
        QVector<IncidentRecord> incidents;
        QVERIFY(source.listIncidents(incidents).ok);
        QCOMPARE(incidents.size(), 3);
        // The same incident after the list, which now holds it: the caller gets its workspace
        // either way and need not know where it came from.
        QVERIFY(source.loadIncidentWorkspace(2, snapshot).ok);
        QCOMPARE(snapshot.exams.size(), 1);
        // An id that neither the list nor the database has must end in a failure and not in an
        // empty workspace.
        QVERIFY(!source.loadIncidentWorkspace(99, snapshot).ok);
        ExamRecord exam;
        // The bench gives incident 3 an exam with the same id 3, so the incident on the returned
        // record shows that the right exam was found.
        QVERIFY(source.getExam(3, exam).ok);
        QCOMPARE(exam.incident_id, 3);
        QVERIFY(!source.getExam(99, exam).ok);
    }

    // The office pass reads a listed incident's workspace in place: the one the list read, found
    // by id among the newest first; nothing before the list is read, nor for an id it lacks.
    void heldWorkspacesAreTheListedOnes()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // Deleting 2, 57 and 58 leaves gaps in the ids, so the place of an incident in the list
        // cannot be worked out from its id alone: incident 1 would be two places off after a
        // single gap was allowed for.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(120, true) + officeVarietySql
                                                 + "DELETE FROM incidents WHERE incident_id IN (2, 57, 58);COMMIT;"));
        WorkflowService service(db.path());
        ServiceReadSource source(service);
        // heldWorkspace gives a null pointer for what it does not hold. It does not go to the
        // service, unlike loadIncidentWorkspace.
        QVERIFY(!source.heldWorkspace(5));
        QVector<IncidentRecord> incidents;
        QVERIFY(source.listIncidents(incidents).ok);
        // 120 incidents less the three deleted.
        QCOMPARE(incidents.size(), 117);
        QVector<IncidentWorkspaceSnapshot> office;
        // A separate read of the whole office through the service gives the ids to go through and
        // the expected contents.
        QVERIFY(service.loadOfficeSnapshots(office).ok);
        QCOMPARE(office.size(), incidents.size());
        for (const IncidentWorkspaceSnapshot &expected : qAsConst(office)) {
            const int id = expected.incident.incident_id;
            // The pointer leads to what the source holds, so it is used here before another list
            // could replace it.
            const IncidentWorkspaceSnapshot *held = source.heldWorkspace(id);
            QVERIFY2(held, qPrintable(QString::number(id)));
            QCOMPARE(held->incident.incident_id, id);
            QCOMPARE(held->incident.case_number, expected.incident.case_number);
            QCOMPARE(held->exams.size(), expected.exams.size());
            QCOMPARE(held->ruleHits.size(), expected.ruleHits.size());
            IncidentWorkspaceSnapshot loaded;
            // The copying read must give the same incident as the one read in place, with as many
            // questions.
            QVERIFY(source.loadIncidentWorkspace(id, loaded).ok);
            QCOMPARE(loaded.incident.incident_id, id);
            QCOMPARE(loaded.questions.size(), held->questions.size());
        }
        // The ids on both sides of the range (0, -1 and 121) and the deleted ones inside it. A
        // search that returned the nearest entry would answer 57 or 58 with a neighbour.
        for (const int missing : {0, 2, 57, 58, 121, -1})
            QVERIFY2(!source.heldWorkspace(missing), qPrintable(QString::number(missing)));
        QVector<ReportSnapshotRecord> reports;
        // The reports must also be matched by id across the gaps: incident 40 still gets its own
        // two.
        QVERIFY(source.listReportSnapshots(40, reports).ok);
        QCOMPARE(reports.size(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_OfficeReadSource)
#include "tst_OfficeReadSource.moc"
