// The operational analytics computation over records handed in by a fake office: timestamps and
// periods, the filters, stages and ages, trends, reviewed changes by issue type and quality,
// throughput, workload, the escalation rules, failed reads, the CSV export and the display labels.
#include "FakeOfficeSource.h"

#include "workflow/admin/OperationalAnalytics.h"

#include <QtTest>

namespace {

// The fixed clock handed to every compute() call, so ages do not depend on the day the tests run.
// A case created on 2026-12-04 is 10 days old against it.
const QDateTime kNow(QDate(2026, 12, 14), QTime(12, 0));

// Filters that let through whatever is dated in 2026. The examiner is left unset, which means all
// examiners; tests narrow a copy by changing one or two fields. Records of other years still drop
// out, as the exam of 2025-04-02 in reviewedChangesAndIssueTypes() does.
OperationalAnalyticsFilters wideOpen()
{
    OperationalAnalyticsFilters f;
    f.from = QDate(2026, 1, 1);
    f.to = QDate(2026, 12, 31);
    // The filters are chosen by their exact English texts, so these three must match the wording
    // the computation compares with.
    f.governance = QStringLiteral("Any governance");
    f.legal = QStringLiteral("Any legal state");
    f.finalization = QStringLiteral("Any finalization state");
    return f;
}

// A row for the CSV test. Interpretation changes and confidence drops are not set here and are
// expected as 0 in the written line.
IssueTypeChangeRow issueRow(const QString &type, int material, const QString &quality)
{
    IssueTypeChangeRow r;
    r.issueType = type;
    r.materialChanges = material;
    r.qualityCategory = quality;
    return r;
}

// An incident at the "Findings" stage: primary issue, a set, pretest done, nothing finalized.
FakeIncident office(int id, const QString &createdAt)
{
    FakeIncident f;
    f.snapshot.incident.incident_id = id;
    f.snapshot.incident.case_number = QStringLiteral("C-%1").arg(id);
    f.snapshot.incident.incident_title = QStringLiteral("Incident %1").arg(id);
    f.snapshot.incident.created_at = createdAt;
    IncidentIssueRecord issue;
    // Exams built by examOperationalAnalytics() point at incidentId * 10, so incident 2 and its
    // exams meet at issue 20. Changing one formula without the other would leave the exams without
    // a known issue type.
    issue.issue_id = id * 10;
    issue.issue_title = QStringLiteral("Issue title %1").arg(id);
    issue.issue_type = QStringLiteral("theft");
    // The stage tests turn this into "active" to make the case fall back to "Issue Definition";
    // merely having an issue is not enough.
    issue.status_code = QStringLiteral("primary");
    f.snapshot.issues = {issue};
    // One default record is enough, because the stage depends on whether there is a question set
    // and not on what is in it.
    f.snapshot.questionSets = {QuestionSetRecord()};
    f.snapshot.pretestReview.review_status = QStringLiteral("completed");
    // Without a governance status of "ready", tests that filter on governance would have to set it
    // for each incident.
    f.summary.status = QStringLiteral("ready");
    return f;
}

// An exam of the given incident, tied to the issue that office() creates for it. An empty `when`
// makes the computation fall back on created_at.
ExamRecord examOperationalAnalytics(int id, int incidentId, const QString &when, const QString &examiner, const QString &status)
{
    ExamRecord e;
    e.exam_id = id;
    e.incident_id = incidentId;
    e.issue_id = incidentId * 10;
    e.exam_datetime = when;
    e.examiner_name = examiner;
    e.exam_status = status;
    // Fixed so that the fallback date is known: it lies inside the wideOpen() period, on its first
    // day, and before the creation dates of the cases used here.
    e.created_at = QStringLiteral("2026-01-01 00:00:00");
    return e;
}

// What the fake office returns as an exam's comparison of machine and reviewed results. A
// confidence drop is not stored but follows from the two levels: "high" to "moderate" is a drop,
// "moderate" to "high" is not, and an empty reviewed level is not one either.
ExamAnalyticsDiff diffOperationalAnalytics(const QString &level, const QString &machine, const QString &reviewed, bool material)
{
    ExamAnalyticsDiff d;
    d.change_level = level;
    d.machine_confidence_level = machine;
    d.reviewed_confidence_level = reviewed;
    d.material_change = material;
    return d;
}

// An escalation rule whose name doubles as its code. The issue and quality filters, the legal-only
// flag and the active flag keep the record's defaults, so a test that depends on them has to set
// them itself.
ReviewedChangeEscalationRuleRecord rule(const QString &name, const QString &metric, int threshold)
{
    ReviewedChangeEscalationRuleRecord r;
    r.rule_name = name;
    r.rule_code = name;
    r.metric_key = metric;
    r.threshold_count = threshold;
    r.enforcement_level = QStringLiteral("warn");
    return r;
}

// One question's comparison. An empty reviewed state means that nobody overrode the machine state,
// and the text "No exclusions" stands for no excluded data.
QuestionAnalyticsDiff quality(const QString &machine, const QString &reviewed, const QString &exclusions)
{
    QuestionAnalyticsDiff d;
    d.machine_quality_state = machine;
    d.reviewed_quality_state = reviewed;
    d.exclusion_summary = exclusions;
    return d;
}

// Finds the row of a period such as "2026-03", or gives nullptr if the period has none. The
// pointer leads into a.trends, so the analytics object must be a named variable that outlives it;
// a temporary would leave it dangling.
const AnalyticsTrendRow *trend(const OperationalAnalytics &a, const QString &period)
{
    for (const AnalyticsTrendRow &row : a.trends) {
        if (row.period == period)
            return &row;
    }
    return nullptr;
}

const ExaminerWorkloadRow *workload(const OperationalAnalytics &a, const QString &name)
{
    for (const ExaminerWorkloadRow &row : a.workload) {
        if (row.examinerName == name)
            return &row;
    }
    return nullptr;
}

// Runs the computation with the fixed clock. The source is not const because the fake also records
// which exams were compared.
OperationalAnalytics compute(FakeOfficeSource &source, const OperationalAnalyticsFilters &filters = wideOpen())
{
    OperationalAnalytics a;
    // A failure is only logged, as a function with a return value cannot use QVERIFY.
    // failedReads() therefore calls computeOperationalAnalytics() itself when it needs the result
    // flag.
    if (!computeOperationalAnalytics(source, filters, kNow, a))
        qWarning("computation failed");
    return a;
}

}

// addColumn() and QFETCH pass values through Qt's meta-type system, which has to know this vector
// type. The macro specialises a Qt template, so it must stand at global scope, outside the unnamed
// namespace, and before the first use.
Q_DECLARE_METATYPE(QVector<QuestionAnalyticsDiff>)

class tst_OperationalAnalytics : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a slot named like the test plus "_data" first and then runs the test once per
    // row. The column names and types must agree with the QFETCH lines of the test, or the test
    // aborts at run time.
    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("period");
        QTest::newRow("stored form") << "2026-03-04 05:06:07" << "2026-03";
        // Blanks around the text are dropped before it is read.
        QTest::newRow("padded") << "  2026-03-04 05:06:07 " << "2026-03";
        QTest::newRow("ISO with T") << "2026-11-30T23:59:59" << "2026-11";
        // There is no time part, so this form can only be read by the ISO fallback; the day still
        // gives a period.
        QTest::newRow("ISO date only") << "2025-02-03" << "2025-02";
        QTest::newRow("empty") << "" << "Undated";
        QTest::newRow("blank") << "   " << "Undated";
        QTest::newRow("not a date") << "yesterday" << "Undated";
        // 30 February makes the whole text undated. It must not roll over into March, which would
        // put the record in a wrong period.
        QTest::newRow("impossible day") << "2026-02-30 10:00:00" << "Undated";
    }

    // Checks parsing and period key together: a text that cannot be read becomes an invalid
    // QDateTime, and the key of an invalid QDateTime is "Undated".
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(QString, period);
        QCOMPARE(analyticsPeriodKey(parseAnalyticsTimestamp(text)), period);
    }

    // The stored form is read by hand; every text gives what the two date parsers give.
    void timestampsAsTheParsersRead_data()
    {
        QTest::addColumn<QString>("text");
        // The rows cover the limits of each field (month 0 and 13, hour 24, minute and second 60),
        // both kinds of 29 February, year 0, which QDate does not have, a letter or sign in place
        // of a digit, and fields of the wrong width. The last two fall in the hour that many
        // European zones skip in March and repeat in October, so their reading depends on the
        // local time zone.
        for (const char *text : {"2026-03-04 05:06:07", " 2026-12-31 23:59:59 ", "2024-02-29 12:00:00",
                                 "2026-02-29 12:00:00", "2026-13-01 00:00:00", "2026-00-10 00:00:00",
                                 "2026-12-14 24:00:00", "2026-12-14 23:60:00", "2026-12-14 23:59:60",
                                 "0000-01-01 00:00:00", "9999-12-31 23:59:59", "2026-1a-01 00:00:00",
                                 "+026-01-01 00:00:00", "2026-01-01T00:00:00", "2026-01-01 00:00:0",
                                 "2026-01-01  0:00:00", "2026-03-29 02:30:00", "2026-10-25 02:30:00"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    // No expected values are written down: the two Qt parsers are run on the same text and the
    // function must agree with them, whatever they decide about odd cases such as 24:00:00.
    void timestampsAsTheParsersRead()
    {
        QFETCH(QString, text);
        // The function strips blanks itself, so the parsers need the stripped text for a fair
        // comparison.
        const QString trimmed = text.trimmed();
        QDateTime expected = QDateTime::fromString(trimmed, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The order matters: the ISO parser is asked only when the exact stored form does not fit,
        // as for the text with a "T" between date and time.
        if (!expected.isValid())
            expected = QDateTime::fromString(trimmed, Qt::ISODate);
        const QDateTime read = parseAnalyticsTimestamp(text);
        // Validity comes first, because the value of an invalid date-time says nothing about how
        // the text was read.
        QCOMPARE(read.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(read, expected);
            // QDateTime compares equal when two values name the same instant, even if one is local
            // time and the other UTC. Only this check notices a changed time specification.
            QCOMPARE(read.timeSpec(), expected.timeSpec());
        }
    }

    // An exam's questions are reduced to one category. The rows fix the precedence: the first
    // decisive state in list order, then "artifact_overlap" if there are exclusions, then
    // "general".
    void qualityCategory_data()
    {
        QTest::addColumn<QVector<QuestionAnalyticsDiff>>("diffs");
        QTest::addColumn<QString>("category");
        QTest::newRow("none") << QVector<QuestionAnalyticsDiff>{} << "general";
        QTest::newRow("clean") << QVector<QuestionAnalyticsDiff>{quality("good", "", "No exclusions")} << "general";
        QTest::newRow("first decisive wins")
            << QVector<QuestionAnalyticsDiff>{quality("good", "", "No exclusions"),
                                              quality("partially_contaminated", "", "No exclusions"),
                                              quality("poor_data_quality", "", "No exclusions")}
            << "partially_contaminated";
        // The first question's reviewed "good" hides its machine state "poor_data_quality", so the
        // search goes on and finds the reviewed state of the second.
        QTest::newRow("reviewed code before machine")
            << QVector<QuestionAnalyticsDiff>{quality("poor_data_quality", "good", "No exclusions"),
                                              quality("good", "low_confidence_alignment", "No exclusions")}
            << "low_confidence_alignment";
        QTest::newRow("exclusions") << QVector<QuestionAnalyticsDiff>{quality("good", "", "1 exclusion(s)")}
                                    << "artifact_overlap";
        // The exclusion stands in the first question and the decisive state in the second. All
        // questions must therefore be searched for a decisive state before exclusions are
        // considered.
        QTest::newRow("decisive beats exclusions")
            << QVector<QuestionAnalyticsDiff>{quality("good", "", "1 exclusion(s)"), quality("poor_data_quality", "", "")}
            << "poor_data_quality";
        // The state codes are compared exactly. The quality filter of an escalation rule, by
        // contrast, ignores case.
        QTest::newRow("case matters") << QVector<QuestionAnalyticsDiff>{quality("Poor_Data_Quality", "", "No exclusions")}
                                      << "general";
    }

    void qualityCategory()
    {
        QFETCH(QVector<QuestionAnalyticsDiff>, diffs);
        QFETCH(QString, category);
        QCOMPARE(reviewedQualityCategory(diffs), category);
    }

    // Total first, then count. A count of zero or less gives 0.0 instead of a division, while a
    // negative total stays negative, which matters because intervals and ages can run backwards.
    void averages()
    {
        QCOMPARE(safeAverage(10, 0), 0.0);
        QCOMPARE(safeAverage(10, -2), 0.0);
        QCOMPARE(safeAverage(5, 2), 2.5);
        QCOMPARE(safeAverage(-3, 1), -3.0);
    }

    // The first columns after the date are the chosen filters and the later ones describe the
    // record. All rows use the period 2026-01-01 to 2026-06-30, set in filters(); rows that test
    // another filter leave the date empty so that the period cannot decide the result.
    void filters_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("governanceFilter");
        QTest::addColumn<QString>("legalFilter");
        QTest::addColumn<QString>("finalizationFilter");
        QTest::addColumn<QString>("examinerFilter"); // "-" for all examiners
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("legal");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("examiner");
        QTest::addColumn<bool>("passes");
        const QString any = QStringLiteral("Any governance");
        const QString anyLegal = QStringLiteral("Any legal state");
        const QString anyFinal = QStringLiteral("Any finalization state");
        // The to-date counts in full, up to its last second. Comparing with midnight at the start
        // of 30 June would lose that day's records.
        QTest::newRow("on the to-date") << "2026-06-30 23:59:59" << any << anyLegal << anyFinal << "-" << "ready" << false
                                        << "Draft" << "x" << true;
        QTest::newRow("day after the to-date") << "2026-07-01 00:00:00" << any << anyLegal << anyFinal << "-" << "ready"
                                               << false << "Draft" << "x" << false;
        QTest::newRow("on the from-date") << "2026-01-01 00:00:00" << any << anyLegal << anyFinal << "-" << "ready"
                                          << false << "Draft" << "x" << true;
        QTest::newRow("day before the from-date") << "2025-12-31 23:59:59" << any << anyLegal << anyFinal << "-"
                                                  << "ready" << false << "Draft" << "x" << false;
        QTest::newRow("undated always inside") << "" << any << anyLegal << anyFinal << "-" << "ready" << false << "Draft"
                                               << "x" << true;
        QTest::newRow("blocked only, warning") << "" << "Blocked only" << anyLegal << anyFinal << "-" << "warning"
                                               << false << "Draft" << "x" << false;
        // The governance status matches whatever its case, and "warning" in the row above shows
        // that only blocked records pass.
        QTest::newRow("blocked only, BLOCKED") << "" << "Blocked only" << anyLegal << anyFinal << "-" << "BLOCKED"
                                               << false << "Draft" << "x" << true;
        QTest::newRow("warning or blocked, ready") << "" << "Warning or blocked" << anyLegal << anyFinal << "-"
                                                   << "ready" << false << "Draft" << "x" << false;
        QTest::newRow("ready only, ready") << "" << "Ready only" << anyLegal << anyFinal << "-" << "ready" << false
                                           << "Draft" << "x" << true;
        QTest::newRow("legal required, clear") << "" << any << "Legal review required" << anyFinal << "-" << "ready"
                                               << false << "Draft" << "x" << false;
        QTest::newRow("no legal review, set") << "" << any << "No legal review" << anyFinal << "-" << "ready" << true
                                              << "Draft" << "x" << false;
        // The finalization filter ignores case, although report statuses are compared exactly
        // elsewhere in the computation; see statusesAsStored().
        QTest::newRow("finalized only, Finalized") << "" << any << anyLegal << "Finalized only" << "-" << "ready" << false
                                                   << "Finalized" << "x" << true;
        // A completed exam is not a finalized record, so choosing "Finalized only" removes exams
        // that merely reached "completed".
        QTest::newRow("finalized only, completed exam") << "" << any << anyLegal << "Finalized only" << "-" << "ready"
                                                        << false << "completed" << "x" << false;
        QTest::newRow("draft only, finalized") << "" << any << anyLegal << "Draft / pending only" << "-" << "ready"
                                               << false << "finalized" << "x" << false;
        QTest::newRow("draft only, Pending") << "" << any << anyLegal << "Draft / pending only" << "-" << "ready" << false
                                             << "Pending" << "x" << true;
        // Both the chosen name and the record's examiner are trimmed before they are compared. The
        // next row shows that their case still has to agree.
        QTest::newRow("examiner trimmed match") << "" << any << anyLegal << anyFinal << " Ann " << "ready" << false
                                                << "Draft" << "Ann  " << true;
        QTest::newRow("examiner case differs") << "" << any << anyLegal << anyFinal << "Ann" << "ready" << false
                                               << "Draft" << "ann" << false;
        // A record without an examiner does not pass once a name is chosen. Case-level facts,
        // which have no owner, drop out of the trends in this way.
        QTest::newRow("examiner chosen, empty owner") << "" << any << anyLegal << anyFinal << "Ann" << "ready" << false
                                                      << "Draft" << "" << false;
    }

    void filters()
    {
        QFETCH(QString, when);
        QFETCH(QString, governanceFilter);
        QFETCH(QString, legalFilter);
        QFETCH(QString, finalizationFilter);
        QFETCH(QString, examinerFilter);
        QFETCH(QString, status);
        QFETCH(bool, legal);
        QFETCH(QString, state);
        QFETCH(QString, examiner);
        QFETCH(bool, passes);
        OperationalAnalyticsFilters f;
        f.from = QDate(2026, 1, 1);
        f.to = QDate(2026, 6, 30);
        f.governance = governanceFilter;
        f.legal = legalFilter;
        f.finalization = finalizationFilter;
        // "-" leaves the examiner unset. Assigning it would instead look for an examiner with that
        // name and reject every row.
        if (examinerFilter != QLatin1String("-"))
            f.examiner = examinerFilter;
        // An empty `when` is parsed to an invalid date-time, which the period check lets through.
        QCOMPARE(passesAnalyticsFilters(f, parseAnalyticsTimestamp(when), status, legal, state, examiner), passes);
    }

    // The stage is the first step still open: Issue Definition, Question Design, Pretest,
    // Findings, Report Finalization, and then Completed. Most rows mark later steps as done, to
    // prove that an earlier gap decides.
    void stages_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("questionSet");
        QTest::addColumn<bool>("pretest");
        QTest::addColumn<bool>("finalizedFinding");
        QTest::addColumn<QString>("reportStatus"); // "" for none
        QTest::addColumn<QString>("stage");
        QTest::newRow("no primary issue, all else done") << false << true << true << true << "finalized"
                                                         << "Issue Definition";
        QTest::newRow("no question set") << true << false << true << true << "finalized" << "Question Design";
        QTest::newRow("pretest open") << true << true << false << true << "finalized" << "Pretest";
        // A finalized report does not make up for the missing finding, since findings are checked
        // before reports.
        QTest::newRow("finalized report, no finalized finding") << true << true << true << false << "finalized"
                                                                << "Findings";
        QTest::newRow("draft report only") << true << true << true << true << "draft" << "Report Finalization";
        // Only the exact status "finalized" closes a report, so the capitalised one leaves the
        // case at "Report Finalization".
        QTest::newRow("capitalised report status") << true << true << true << true << "Finalized"
                                                   << "Report Finalization";
        QTest::newRow("completed") << true << true << true << true << "finalized" << "Completed";
    }

    void stages()
    {
        QFETCH(bool, primary);
        QFETCH(bool, questionSet);
        QFETCH(bool, pretest);
        QFETCH(bool, finalizedFinding);
        QFETCH(QString, reportStatus);
        QFETCH(QString, stage);
        // From 2026-12-04 to the fixed clock on 2026-12-14 is 10 days, the age expected for every
        // row.
        FakeIncident f = office(1, QStringLiteral("2026-12-04 08:00:00"));
        if (!primary)
            f.snapshot.issues.first().status_code = QStringLiteral("active");
        if (!questionSet)
            f.snapshot.questionSets.clear();
        if (!pretest)
            f.snapshot.pretestReview.review_status = QStringLiteral("in_progress");
        // There is always a finding. Only its finalized_at differs, which shows that the stage
        // asks for a finalized finding and not just for a finding.
        FindingRecord finding;
        finding.finding_id = 1;
        finding.finalized_at = finalizedFinding ? QStringLiteral("2026-12-05 08:00:00") : QString();
        f.snapshot.findings = {finding};
        if (!reportStatus.isEmpty()) {
            ReportSnapshotRecord report;
            report.report_status = reportStatus;
            f.reports = {report};
        }
        FakeOfficeSource source;
        source.incidents = {f};
        const OperationalAnalytics a = compute(source);
        QCOMPARE(a.backlog.size(), 1);
        QCOMPARE(a.backlog.first().stage, stage);
        QCOMPARE(a.backlog.first().cases, 1);
        QCOMPARE(a.backlog.first().oldestAgeDays, 10);
        // A completed case keeps its backlog row, with its count and age, but gets no line in the
        // detail table.
        if (stage == QLatin1String("Completed")) {
            QVERIFY(a.details.isEmpty());
        } else {
            QCOMPARE(a.details.size(), 1);
            QCOMPARE(a.details.first().stage, stage);
            QCOMPARE(a.details.first().age, QStringLiteral("10 day(s)"));
            QCOMPARE(a.details.first().owner, QString());
        }
    }

    // Backlog and detail ignore the filters; a future creation date gives a negative age.
    void backlogAges()
    {
        FakeOfficeSource source;
        // Ages count calendar days: 14 to 17 December is -3, although only 2 days and 21 hours lie
        // between the two times. Dividing elapsed hours would give -2.
        FakeIncident future = office(3, QStringLiteral("2026-12-17 09:00:00"));
        FakeIncident old = office(2, QStringLiteral("2025-12-14 09:00:00"));
        // A creation date that cannot be read counts as age 0 and still takes part in the average.
        FakeIncident undated = office(1, QStringLiteral("garbage"));
        undated.summary.status = QStringLiteral("blocked");
        source.incidents = {future, old, undated};
        // Applied to the backlog, these filters would leave nothing: two cases are not blocked and
        // nobody is called "Nobody". All three cases must nevertheless appear below.
        OperationalAnalyticsFilters narrow = wideOpen();
        narrow.governance = QStringLiteral("Blocked only");
        narrow.examiner = QStringLiteral("Nobody");
        const OperationalAnalytics a = compute(source, narrow);
        QCOMPARE(a.backlog.size(), 1);
        QCOMPARE(a.backlog.first().cases, 3);
        QCOMPARE(a.backlog.first().oldestAgeDays, 365);
        // The negative age is not cut off at zero: (365 + 0 - 3) / 3 is about 120.67.
        QCOMPARE(a.backlog.first().averageAgeDays, (365.0 + 0.0 - 3.0) / 3.0);
        QCOMPARE(a.details.size(), 3);
        // Details keep the order in which the source lists the incidents; they are not sorted by
        // age or id.
        QCOMPARE(a.details.at(0).age, QStringLiteral("-3 day(s)"));
        QCOMPARE(a.details.at(1).age, QStringLiteral("365 day(s)"));
        QCOMPARE(a.details.at(2).age, QStringLiteral("0 day(s)"));
        QCOMPARE(a.details.at(2).governanceStatus, QStringLiteral("blocked"));
        QCOMPARE(a.summaries.at(0), QStringLiteral("Cases in scope: 3\nBacklog stages tracked: 1"));
        QCOMPARE(a.summaries.at(2), QStringLiteral("Aging focus:\nLongest backlog age 365 day(s)"));
    }

    // Blockers, warnings and legal reviews come from the incident's creation, which has no owner:
    // with an examiner chosen only overrides and finalizations of that examiner are counted.
    void trendsWithAndWithoutExaminer()
    {
        FakeIncident f = office(1, QStringLiteral("2026-03-10 08:00:00"));
        f.summary.status = QStringLiteral("blocked");
        // Active and policy counts are added up in the trend: 2 + 1 gives 3 blockers, and 1 + 4
        // below gives 5 warnings.
        f.summary.activeBlockerCount = 2;
        f.summary.policyBlockCount = 1;
        f.summary.activeWarningCount = 1;
        f.summary.policyWarningCount = 4;
        f.summary.legalReviewRequired = true;
        WorkflowOverrideRecord byAnn;
        // The blanks must be trimmed both for the workload row "Ann" and for the examiner filter.
        byAnn.performed_by = QStringLiteral(" Ann ");
        byAnn.performed_at = QStringLiteral("2026-04-01 10:00:00");
        // With no performer the override is credited to "workflow_shell", so it appears under that
        // name in the workload and fails a filter on a real examiner.
        WorkflowOverrideRecord byNobody;
        byNobody.performed_at = QStringLiteral("2026-04-02 10:00:00");
        f.snapshot.overrides = {byAnn, byNobody};
        FindingRecord finalized;
        finalized.finding_id = 7;
        finalized.exam_id = 5;
        finalized.finalized_by = QStringLiteral("Ann");
        finalized.finalized_at = QStringLiteral("2026-05-02 10:00:00");
        // No finalized_at makes this a draft. It is counted for "workflow_shell" although its exam
        // belongs to Ann, because the finding itself names nobody.
        FindingRecord draft;
        draft.finding_id = 8;
        draft.exam_id = 5;
        draft.updated_at = QStringLiteral("2026-05-03 10:00:00");
        f.snapshot.findings = {finalized, draft};
        f.snapshot.exams = {examOperationalAnalytics(5, 1, QStringLiteral("2026-04-20 09:00:00"), QStringLiteral("Ann"), QStringLiteral("in_progress"))};
        ReportSnapshotRecord report;
        // The link to finding 7 supplies the start of the interval from finding to report, 2 May
        // to 12 May.
        report.finding_id = 7;
        report.report_status = QStringLiteral("finalized");
        report.finalized_by = QStringLiteral("Ann");
        report.finalized_at = QStringLiteral("2026-05-12 10:00:00");
        ReportSnapshotRecord draftReport;
        draftReport.report_status = QStringLiteral("draft");
        draftReport.created_at = QStringLiteral("2026-05-13 10:00:00");
        f.reports = {report, draftReport};
        FakeOfficeSource source;
        source.incidents = {f};

        const OperationalAnalytics all = compute(source);
        // Three periods come out: March from the case's creation, April from the overrides and May
        // from the two finalizations. The draft finding and the draft report add no finalization.
        QCOMPARE(all.trends.size(), 3);
        QCOMPARE(trend(all, "2026-03")->blockers, 3);
        QCOMPARE(trend(all, "2026-03")->warnings, 5);
        QCOMPARE(trend(all, "2026-03")->legalReviews, 1);
        QCOMPARE(trend(all, "2026-04")->overrides, 2);
        QCOMPARE(trend(all, "2026-05")->findingsFinalized, 1);
        QCOMPARE(trend(all, "2026-05")->reportsFinalized, 1);
        QCOMPARE(workload(all, "Ann")->overrides, 1);
        QCOMPARE(workload(all, "Ann")->openExams, 1);
        QCOMPARE(workload(all, "workflow_shell")->overrides, 1);
        QCOMPARE(workload(all, "workflow_shell")->draftFindings, 1);
        QCOMPARE(workload(all, "workflow_shell")->draftReports, 1);
        // Intervals: creation to examOperationalAnalytics 41 days, examOperationalAnalytics to findings 12, findings to report 10.
        QCOMPARE(all.throughput.at(3).count, 1);
        // 10 March to 20 April is 21 + 20 = 41 days.
        QCOMPARE(all.throughput.at(3).averageDays, 41.0);
        QCOMPARE(all.throughput.at(4).averageDays, 12.0);
        QCOMPARE(all.throughput.at(5).averageDays, 10.0);
        // The first row shows the same 41 days as the interval from creation to exam, even though
        // its own count is 0. Its count and its average are gathered separately.
        QCOMPARE(all.throughput.at(0).averageDays, 41.0);
        QCOMPARE(all.throughput.at(0).count, 0); // the examOperationalAnalytics is not completed

        OperationalAnalyticsFilters ann = wideOpen();
        ann.examiner = QStringLiteral("Ann");
        const OperationalAnalytics mine = compute(source, ann);
        // March held only facts from the case's creation. With Ann chosen they are filtered out
        // and the row is not even created, rather than left with zeros.
        QVERIFY(!trend(mine, "2026-03"));
        QCOMPARE(trend(mine, "2026-04")->overrides, 1);
        // April exists because of Ann's override; the blockers belong to the creation month and
        // must not leak into it.
        QCOMPARE(trend(mine, "2026-04")->blockers, 0);
        QCOMPARE(trend(mine, "2026-05")->findingsFinalized, 1);
        QCOMPARE(trend(mine, "2026-05")->reportsFinalized, 1);
        // Workload ignores the filters.
        QCOMPARE(workload(mine, "workflow_shell")->overrides, 1);
    }

    // " Completed " counts as completed and not open; "Finalized" reports count as drafts.
    void statusesAsStored()
    {
        FakeIncident f = office(1, QStringLiteral("2026-03-10 08:00:00"));
        // This exam has neither date nor examiner. It is dated by created_at and its workload goes
        // to "Unassigned", where the row exists even though the exam, being completed, is not
        // open.
        f.snapshot.exams = {examOperationalAnalytics(5, 1, QString(), QStringLiteral(""), QStringLiteral(" Completed ")),
                            examOperationalAnalytics(6, 1, QStringLiteral("2026-03-20 10:00:00"), QStringLiteral("Bo"), QStringLiteral("prepared"))};
        ReportSnapshotRecord odd;
        // The capital letter is the point: the computation compares report statuses exactly, so
        // this report stays a draft despite its finalized_at.
        odd.report_status = QStringLiteral("Finalized");
        odd.finalized_at = QStringLiteral("2026-04-01 10:00:00");
        f.reports = {odd};
        FakeOfficeSource source;
        source.incidents = {f};
        OperationalAnalyticsFilters finalOnly = wideOpen();
        finalOnly.finalization = QStringLiteral("Finalized only");
        const OperationalAnalytics a = compute(source);
        QCOMPARE(a.throughput.at(0).count, 1);
        QCOMPARE(workload(a, "Unassigned")->openExams, 0);
        QCOMPARE(workload(a, "Bo")->openExams, 1);
        QCOMPARE(workload(a, "workflow_shell")->draftReports, 1);
        QCOMPARE(a.throughput.at(2).count, 0);
        // The finalization filter alone would accept "Finalized", as filters_data() shows. The
        // count remains 0 because the exact status test turns the report down.
        QCOMPARE(compute(source, finalOnly).throughput.at(2).count, 0);
        // The examOperationalAnalytics without a date falls back on created_at (2026-01-01): 68 days before the case.
        QCOMPARE(a.throughput.at(3).count, 2);
        // From 10 March back to 1 January is -68 days, and from 10 to 20 March is 10, so the
        // average is -29. The prepared exam counts too: the interval needs a date, not completion.
        QCOMPARE(a.throughput.at(3).averageDays, (-68.0 + 10.0) / 2.0);
    }

    // Comparisons only for exams that pass the filters; a failed one still counts the examOperationalAnalytics.
    void reviewedChangesAndIssueTypes()
    {
        FakeIncident f = office(2, QStringLiteral("2026-02-01 08:00:00"));
        // It has a title but no type, so its title serves as the issue type in the table.
        IncidentIssueRecord untyped;
        untyped.issue_id = 99;
        untyped.issue_title = QStringLiteral("Untyped title");
        f.snapshot.issues.append(untyped);
        f.snapshot.exams = {examOperationalAnalytics(1, 2, QStringLiteral("2026-03-01 09:00:00"), "Ann", "completed"),
                            examOperationalAnalytics(2, 2, QStringLiteral("2026-03-02 09:00:00"), "Ann", "completed"),
                            examOperationalAnalytics(3, 2, QStringLiteral("2026-04-02 09:00:00"), "Ann", "completed"),
                            examOperationalAnalytics(4, 2, QStringLiteral("2025-04-02 09:00:00"), "Ann", "completed"),
                            examOperationalAnalytics(5, 2, QStringLiteral("2026-04-03 09:00:00"), "Ann", "completed")};
        // Exam 3 now belongs to the untyped issue, and exam 5 below to an issue that does not
        // exist, which is reported as "Unspecified".
        f.snapshot.exams[2].issue_id = 99;
        f.snapshot.exams[4].issue_id = 1234;
        FakeOfficeSource source;
        source.incidents = {f};
        // Counts as a major change and also as a confidence drop, from "high" to "moderate"; one
        // comparison can raise several counters.
        source.diffs[1] = diffOperationalAnalytics("major_change", "high", "moderate", true);
        source.diffs[2] = diffOperationalAnalytics("interpretation_state_change", "high", "", true);
        source.diffs[3] = diffOperationalAnalytics("moderate_change", "moderate", "high", false);
        // Would add a major change, a drop and material change for "theft". The expected totals
        // leave no room for it, so they would show if the exam of 2025 slipped in.
        source.diffs[4] = diffOperationalAnalytics("major_change", "high", "low", true);
        source.diffs[5] = diffOperationalAnalytics("no_meaningful_change", "high", "high", false);
        source.questionDiffs[3] = {quality("poor_data_quality", "", "No exclusions")};
        const OperationalAnalytics a = compute(source);
        // The fake notes each exam id when a comparison is asked for. The list proves that a
        // filtered exam is skipped before the comparison and not merely dropped afterwards.
        QCOMPARE(source.compared, QStringList({"1", "2", "3", "5"})); // examOperationalAnalytics 4 lies before the period
        QCOMPARE(a.reviewedChanges.size(), 2);
        QCOMPARE(a.reviewedChanges.at(0).period, QStringLiteral("2026-03"));
        QCOMPARE(a.reviewedChanges.at(0).majorChanges, 1);
        QCOMPARE(a.reviewedChanges.at(0).interpretationChanges, 1);
        QCOMPARE(a.reviewedChanges.at(0).confidenceDrops, 1); // examOperationalAnalytics 2's reviewed confidence is empty
        QCOMPARE(a.reviewedChanges.at(1).period, QStringLiteral("2026-04"));
        // April has a row because exams 3 and 5 were compared, though neither has a major change
        // or a drop: "moderate" to "high" is a rise.
        QCOMPARE(a.reviewedChanges.at(1).majorChanges + a.reviewedChanges.at(1).confidenceDrops, 0);
        QCOMPARE(a.issueTypes.size(), 3);
        QCOMPARE(a.issueTypes.at(0).issueType, QStringLiteral("theft"));
        QCOMPARE(a.issueTypes.at(0).qualityCategory, QStringLiteral("general"));
        // The table is sorted by material changes, most first. "theft" leads with 2, from exams 1
        // and 2.
        QCOMPARE(a.issueTypes.at(0).materialChanges, 2);
        QCOMPARE(a.issueTypes.at(0).interpretationChanges, 1);
        QCOMPARE(a.issueTypes.at(0).confidenceDrops, 1);
        // Equal counts keep key order: "Unspecified|general" before "Untyped title|poor_data_quality".
        QCOMPARE(a.issueTypes.at(1).issueType, QStringLiteral("Unspecified"));
        QCOMPARE(a.issueTypes.at(2).issueType, QStringLiteral("Untyped title"));
        QCOMPARE(a.issueTypes.at(2).qualityCategory, QStringLiteral("poor_data_quality"));
        QCOMPARE(a.throughput.at(0).count, 4);
        QCOMPARE(a.summaries.at(4), QStringLiteral("Reviewed-change trends:\nMajor 1 | Interpretation 1 | Confidence drops 1"));

        // With no entry in the fake, the comparison of exam 1 fails. Its major change disappears,
        // while the completed exams below still number four.
        source.diffs.remove(1);
        source.compared.clear();
        const OperationalAnalytics withoutFirst = compute(source);
        QCOMPARE(withoutFirst.reviewedChanges.at(0).majorChanges, 0);
        QCOMPARE(withoutFirst.throughput.at(0).count, 4);
    }

    void issueTypeTiesKeepKeyOrder()
    {
        FakeIncident f = office(1, QStringLiteral("2026-02-01 08:00:00"));
        // Deliberately unsorted, so that neither the order of the issues nor that of the exams can
        // produce the expected result by chance.
        QStringList types{"zeta", "alpha", "mid", "beta"};
        for (int i = 0; i < types.size(); ++i) {
            IncidentIssueRecord issue;
            issue.issue_id = 100 + i;
            issue.issue_type = types.at(i);
            f.snapshot.issues.append(issue);
            ExamRecord e = examOperationalAnalytics(i + 1, 1, QStringLiteral("2026-03-01 09:00:00"), "Ann", "completed");
            e.issue_id = 100 + i;
            f.snapshot.exams.append(e);
        }
        FakeOfficeSource source;
        source.incidents = {f};
        // Only exam 3, of type "mid", has a material change. The other three tie at 0.
        for (int id = 1; id <= 4; ++id)
            source.diffs[id] = diffOperationalAnalytics("moderate_change", "low", "low", id == 3);
        const OperationalAnalytics a = compute(source);
        QStringList order;
        for (const IssueTypeChangeRow &row : a.issueTypes)
            order << row.issueType;
        // "mid" comes first with its one material change, and the rest follow by key. A sort that
        // does not preserve the order of equal rows could shuffle them.
        QCOMPARE(order, QStringList({"mid", "alpha", "beta", "zeta"}));
    }

    // Every row of this table runs one rule over the same four exams of one case. The expected
    // list holds the observed count of each queue entry in exam order, and an empty list means
    // nothing was escalated.
    void escalations_data()
    {
        QTest::addColumn<QString>("metric");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("issueFilter");
        QTest::addColumn<QString>("qualityFilter");
        QTest::addColumn<bool>("legalOnly");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QList<int>>("observed"); // one entry per row
        // Reaching the threshold is enough. This metric looks at one exam at a time, so the three
        // major changes give three entries of 1 and never add up to the 3 asked for in the next
        // row.
        QTest::newRow("major, threshold 1") << "major_change_count" << 1 << "" << "" << false << true << QList<int>{1, 1, 1};
        QTest::newRow("major, threshold 3") << "major_change_count" << 3 << "" << "" << false << true << QList<int>{};
        QTest::newRow("inactive") << "major_change_count" << 1 << "" << "" << false << false << QList<int>{};
        // Exams 1 and 2 share "theft|general" (1 then 2); examOperationalAnalytics 3 is "theft|poor_data_quality" (1).
        QTest::newRow("issue type grows") << "issue_type_major_change_count" << 2 << "" << "" << false << true
                                          << QList<int>{2};
        // This metric keeps a running count per issue type and quality: exam 1 brings
        // "theft|general" to 1, exam 2 to 2, and exam 3 starts "theft|poor_data_quality" at 1.
        QTest::newRow("issue type, threshold 1") << "issue_type_major_change_count" << 1 << "" << "" << false << true
                                                 << QList<int>{1, 2, 1};
        QTest::newRow("issue filter ignores case") << "major_change_count" << 1 << "THEFT" << "" << false << true
                                                   << QList<int>{1, 1, 1};
        QTest::newRow("issue filter other") << "major_change_count" << 1 << "fraud" << "" << false << true << QList<int>{};
        // The issue filter is matched against the issue type only. A quality code placed there
        // matches nothing, even though exam 3 has that quality.
        QTest::newRow("quality code as issue filter") << "poor_quality_major_change_count" << 1 << "poor_data_quality" << "" << false
                                        << true << QList<int>{};
        QTest::newRow("poor quality") << "poor_quality_major_change_count" << 1 << "" << "Poor_Data_Quality" << false
                                      << true << QList<int>{1};
        // Only exam 1 has a governance summary that requires legal review. That flag is read per
        // exam, not from the case.
        QTest::newRow("legal only") << "legal_review_major_change_count" << 1 << "" << "" << true << true
                                    << QList<int>{1};
        QTest::newRow("confidence drops") << "confidence_drop_count" << 1 << "" << "" << false << true << QList<int>{1};
        QTest::newRow("interpretation") << "interpretation_change_count" << 1 << "" << "" << false << true
                                        << QList<int>{1};
        // An unknown metric observes 0, and 0 reaches a threshold of 0, so all four exams are
        // queued, including exam 4, which has no major change.
        QTest::newRow("unknown metric, threshold 0") << "mystery" << 0 << "" << "" << false << true
                                                     << QList<int>{0, 0, 0, 0};
    }

    void escalations()
    {
        QFETCH(QString, metric);
        QFETCH(int, threshold);
        QFETCH(QString, issueFilter);
        QFETCH(QString, qualityFilter);
        QFETCH(bool, legalOnly);
        QFETCH(bool, active);
        QFETCH(QList<int>, observed);
        // office() gives the case the issue 70 of type "theft", which every exam below refers to.
        FakeIncident f = office(7, QStringLiteral("2026-02-01 08:00:00"));
        f.snapshot.exams = {examOperationalAnalytics(1, 7, "2026-03-01 09:00:00", "Ann", "completed"),
                            examOperationalAnalytics(2, 7, "2026-03-02 09:00:00", "Ann", "completed"),
                            examOperationalAnalytics(3, 7, "2026-03-03 09:00:00", "Ann", "completed"),
                            examOperationalAnalytics(4, 7, "2026-03-04 09:00:00", "Ann", "completed")};
        FakeOfficeSource source;
        source.incidents = {f};
        source.diffs[1] = diffOperationalAnalytics("major_change", "moderate", "moderate", true);
        // The only drop among the four, from "high" to "low", so the confidence rule finds exactly
        // one exam.
        source.diffs[2] = diffOperationalAnalytics("major_change", "high", "low", true);
        source.diffs[3] = diffOperationalAnalytics("major_change", "moderate", "moderate", true);
        source.diffs[4] = diffOperationalAnalytics("interpretation_state_change", "low", "low", false);
        // Moves exam 3 to the key "theft|poor_data_quality", away from the running count that
        // exams 1 and 2 share.
        source.questionDiffs[3] = {quality("poor_data_quality", "", "")};
        GovernanceSummary legal;
        legal.status = QStringLiteral("warning");
        legal.legalReviewRequired = true;
        source.examSummaries[1] = legal;
        ReviewedChangeEscalationRuleRecord r = rule(QStringLiteral("Rule \"A\""), metric, threshold);
        r.issue_type_filter = issueFilter;
        r.quality_category_filter = qualityFilter;
        r.legal_review_only = legalOnly;
        r.active_flag = active;
        // With a threshold of 0 this rule would fire for everything if the active flag were
        // ignored. The name check in the loop below would then catch its rows.
        ReviewedChangeEscalationRuleRecord inactive = rule(QStringLiteral("Off"), metric, 0);
        inactive.active_flag = false;
        source.rules = {r, inactive};
        const OperationalAnalytics a = compute(source);
        QList<int> seen;
        for (const EscalationQueueRow &row : a.escalations) {
            seen << row.observed;
            QCOMPARE(row.ruleName, QStringLiteral("Rule \"A\""));
            QCOMPARE(row.metricKey, metric);
            QCOMPARE(row.threshold, threshold);
            QCOMPARE(row.enforcementLevel, QStringLiteral("warn"));
            QCOMPARE(row.status, QStringLiteral("Escalated"));
            QCOMPARE(row.incidentId, 7);
        }
        QCOMPARE(seen, observed);
        if (!a.escalations.isEmpty()) {
            // Takes everything after the first separator, so a scope with further parts would fail
            // the comparison with "theft" instead of being cut short.
            const QString issueType = a.escalations.first().scope.section(QStringLiteral(" | "), 1);
            QCOMPARE(a.escalations.first().scope, QStringLiteral("C-7 | ") + issueType);
            QCOMPARE(issueType, QStringLiteral("theft"));
        }
        // Configured rules include the inactive ones, so the number stays 2 even when no rule is
        // able to fire.
        QCOMPARE(a.summaries.at(5), QStringLiteral("Escalation visibility:\nActive escalations %1 | Configured rules 2")
                                        .arg(observed.size()));
    }

    // A failed read costs only what depends on it: the computation skips that case or treats the
    // part as empty and carries on. Only a failure to list the incidents makes it return false.
    void failedReads()
    {
        FakeIncident loaded = office(3, QStringLiteral("2026-12-01 08:00:00"));
        loaded.snapshot.exams = {examOperationalAnalytics(30, 3, "2026-12-02 09:00:00", "Ann", "completed")};
        FindingRecord f;
        f.finding_id = 1;
        f.exam_id = 30;
        f.finalized_at = QStringLiteral("2026-12-03 10:00:00");
        loaded.snapshot.findings = {f};
        // Unreadable reports count as no reports, which puts the case at "Report Finalization"
        // even though its finding is finalized.
        loaded.reportsFail = true;
        FakeIncident unloadable = office(2, QStringLiteral("2026-12-01 08:00:00"));
        unloadable.loadFails = true;
        FakeIncident noSummary = office(1, QStringLiteral("2026-12-01 08:00:00"));
        noSummary.summaryFails = true;
        FakeOfficeSource source;
        source.incidents = {loaded, unloadable, noSummary};
        source.rulesFail = true;
        source.examSummaryFails = {30};
        // The interval from exam to finding looks its exam up separately. This read fails, so the
        // finding is still counted as finalized but gives no interval of one day.
        source.getExamFails = {30};
        // Chosen to show what an unreadable exam summary is taken for: the completed exam is
        // counted below only because it passes as "ready".
        OperationalAnalyticsFilters readyOnly = wideOpen();
        readyOnly.governance = QStringLiteral("Ready only");
        const OperationalAnalytics a = compute(source, readyOnly);
        // Both skipped incidents still count as cases in scope.
        QCOMPARE(a.summaries.at(0), QStringLiteral("Cases in scope: 3\nBacklog stages tracked: 1"));
        QCOMPARE(a.backlog.size(), 1);
        QCOMPARE(a.backlog.first().stage, QStringLiteral("Report Finalization"));
        // The examOperationalAnalytics's failed summary filters as "ready"; its finding adds no interval.
        QCOMPARE(a.throughput.at(0).count, 1);
        QCOMPARE(a.throughput.at(1).count, 1);
        QCOMPARE(a.throughput.at(4).count, 0);
        // Rules that cannot be read are treated as no rules, which is why even the configured
        // count is 0.
        QCOMPARE(a.summaries.at(5), QStringLiteral("Escalation visibility:\nActive escalations 0 | Configured rules 0"));

        source.listFails = true;
        OperationalAnalytics failed;
        // Two old rows are put in first, because the output object must be emptied when the
        // computation fails. Otherwise a caller would go on showing results of an earlier run.
        failed.details.resize(2);
        QVERIFY(!computeOperationalAnalytics(source, wideOpen(), kNow, failed));
        QVERIFY(failed.details.isEmpty());
        QVERIFY(failed.summaries.isEmpty());
    }

    // Examiner keys in plain text order for the filter, the workload table ignoring case.
    void examinerOrders()
    {
        FakeIncident f = office(1, QStringLiteral("2026-12-01 08:00:00"));
        // Empty dates fall back on created_at, 2026-01-01, which lies within the period. Only the
        // names differ, in case and in list order.
        f.snapshot.exams = {examOperationalAnalytics(1, 1, "", "bob", "prepared"), examOperationalAnalytics(2, 1, "", "Carl", "prepared"),
                            examOperationalAnalytics(3, 1, "", "Anna", "prepared")};
        FakeOfficeSource source;
        source.incidents = {f};
        const OperationalAnalytics a = compute(source);
        QStringList keys;
        QStringList rows;
        for (const ExaminerWorkloadRow &row : a.examinerKeys)
            keys << row.examinerName;
        for (const ExaminerWorkloadRow &row : a.workload)
            rows << row.examinerName;
        // Plain comparison puts capital letters before small ones, so "bob" comes after "Carl".
        // The workload table below ignores case and puts it between the other two.
        QCOMPARE(keys, QStringList({"Anna", "Carl", "bob"}));
        QCOMPARE(rows, QStringList({"Anna", "bob", "Carl"}));
        QCOMPARE(a.summaries.at(3), QStringLiteral("Workload rows: 3\nExaminer filter reflects current analytics scope"));
    }

    void csvOfNothingHasEveryTitleAndHeader()
    {
        // Section titles, column names, their order and the blank line between sections are all
        // fixed here. Even with no data every section is written, so a reader can rely on finding
        // each one.
        QCOMPARE(operationalAnalyticsCsv(OperationalAnalytics()),
                 QByteArray("[Trend Summaries]\n"
                            "Period,Blockers,Warnings,Overrides,LegalReview,FindingsFinalized,ReportsFinalized\n"
                            "\n[Reviewed Change Trends]\nPeriod,MajorChanges,InterpretationChanges,ConfidenceDrops\n"
                            "\n[Reviewed Change By Issue Type]\n"
                            "IssueType,MaterialChanges,InterpretationChanges,ConfidenceDrops,QualityCategory\n"
                            "\n[Backlog / Aging]\nStage,Cases,OldestDays,AverageDays\n"
                            "\n[Throughput]\nMetric,Count,AverageDays\n"
                            "\n[Examiner Workload]\nExaminer,OpenExams,DraftFindings,DraftReports,Overrides\n"
                            "\n[Escalation Queue]\nRule,Metric,Scope,Observed,Threshold,Level,Status\n"
                            "\n[Detail]\nCase,Incident,Stage,Owner,Age,Governance\n"));
    }

    // Under a French locale too: numbers keep the point, never a decimal comma.
    void csvRows()
    {
        // A default-constructed QLocale is a copy of the current default, kept so that it can be
        // put back.
        const QLocale previous;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        // QCOMPARE leaves the function at the first failure. The guard restores the locale on that
        // path too, so the French setting cannot spill over into other tests.
        const auto restore = qScopeGuard([previous] { QLocale::setDefault(previous); });
        OperationalAnalytics a;
        a.trends = {{QStringLiteral("Undated"), 1, 2, 3, 4, 5, 6}};
        a.issueTypes = {issueRow(QStringLiteral("6\" \"cable\""), 2, QStringLiteral("general"))};
        a.backlog = {{QStringLiteral("Completed"), 2, 5, 2.5}};
        a.throughput = {{QStringLiteral("Exams completed in period"), 3, 0.0}};
        a.workload = {{QStringLiteral("Levi, Dana"), 1, 0, 0, 2}};
        // The last number here, like the first one in the detail row, is the incident id. It is
        // part of the row but is not written to the CSV.
        a.escalations = {{QStringLiteral("R"), QStringLiteral("major_change_count"), QStringLiteral("C-1 | theft"), 1, 1,
                          QStringLiteral("block"), QStringLiteral("Escalated"), 1}};
        a.details = {{1, QStringLiteral("C-1"), QStringLiteral("Theft,\nnight"), QStringLiteral("Findings"), QString(),
                      QStringLiteral("-3 day(s)"), QStringLiteral("warning")}};
        // A section with one row takes four lines: title, header, row and blank. The
        // reviewed-change section has no row here and takes three, so the data lines are 2, then
        // 9, 13, 17, 21, 25 and 29.
        const QList<QByteArray> lines = operationalAnalyticsCsv(a).split('\n');
        QCOMPARE(lines.at(2), QByteArray("Undated,1,2,3,4,5,6"));
        // The text is quoted and each quote inside it is doubled, the usual CSV rule. The zeros
        // are the two counts that issueRow() leaves unset.
        QCOMPARE(lines.at(9), QByteArray("\"6\"\" \"\"cable\"\"\",2,0,0,\"general\""));
        QCOMPARE(lines.at(13), QByteArray("Completed,2,5,2.5"));
        // A zero average is written as "0.0" and not as "0", so the column keeps its decimal form.
        QCOMPARE(lines.at(17), QByteArray("Exams completed in period,3,0.0"));
        QCOMPARE(lines.at(21), QByteArray("\"Levi, Dana\",1,0,0,2"));
        QCOMPARE(lines.at(25), QByteArray("\"R\",\"major_change_count\",\"C-1 | theft\",1,1,\"block\",\"Escalated\""));
        // The incident title contains a line break. It is kept inside the quotes, so splitting at
        // line breaks spreads this one record over two entries.
        QCOMPARE(lines.at(29), QByteArray("\"C-1\",\"Theft,"));
        QCOMPARE(lines.at(30), QByteArray("night\",\"Findings\",\"\",\"-3 day(s)\",\"warning\""));
    }

    // Texts that a label function does not know must come back unchanged, so that a new or
    // misspelt code stays visible to the user instead of turning into an empty label.
    void labels_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("age") << "age" << "12 day(s)" << "12 day(s)";
        QTest::newRow("negative age") << "age" << "-3 day(s)" << "-3 day(s)";
        // The line break at the end must survive. In a regular expression "$" also matches just
        // before a final line break, so a loosely anchored pattern would accept this text and
        // could lose it.
        QTest::newRow("age with newline") << "age" << "3 day(s)\n" << "3 day(s)\n";
        QTest::newRow("age words") << "age" << "three day(s)" << "three day(s)";
        QTest::newRow("stage known") << "stage" << "Completed" << "Completed";
        QTest::newRow("stage other case") << "stage" << "completed" << "completed";
        QTest::newRow("metric unknown") << "metric" << "mystery_count" << "mystery_count";
        QTest::newRow("level unknown") << "level" << "maybe" << "maybe";
        QTest::newRow("throughput unknown") << "throughput" << "Other" << "Other";
    }

    // One test serves five label functions, picked by `kind`. Any kind other than the four named
    // goes to throughputMetricLabel(), so a misspelt kind in the table would quietly test that
    // one.
    void labels()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, label);
        if (kind == QLatin1String("age"))
            QCOMPARE(ageDaysLabel(text), label);
        else if (kind == QLatin1String("stage"))
            QCOMPARE(analyticsStageLabel(text), label);
        else if (kind == QLatin1String("metric"))
            QCOMPARE(escalationMetricLabel(text), label);
        else if (kind == QLatin1String("level"))
            QCOMPARE(enforcementLevelLabel(text), label);
        else
            QCOMPARE(throughputMetricLabel(text), label);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because a Q_OBJECT class defined in a .cpp file needs its generated code compiled in the same
// place.
QTEST_GUILESS_MAIN(tst_OperationalAnalytics)
#include "tst_OperationalAnalytics.moc"
