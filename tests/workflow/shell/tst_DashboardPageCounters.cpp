/*
 * Checks how a dashboard tally, a set of tables and counters, is filled from incident data. One
 * group of tests builds snapshots and read results by hand, passes them to
 * addDashboardRecentIncidents or addDashboardIncident, and looks at the rows and counts that come
 * out. The other group seeds a temporary database, opens a WorkflowService on it and runs
 * buildDashboardTally, which gathers the whole office in one call. Several of those tests compare
 * that result with perWorkspaceTally, which reaches the same tally by loading one incident after
 * another. Both ways must agree row for row and counter for counter.
 */
#include "OfficeVariety.h"
#include "QueuePagesFixture.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/shell/DashboardPageCounters.h"

#include <QtTest>

namespace {

using T = DashboardTally;

// Sets only the id and the two texts derived from it, so id 3 gives "C-3" and "Title 3", which the
// expected cells below spell out. Issues, findings, question sets, hits and overrides start empty,
// and a test adds just what it is about.
IncidentWorkspaceSnapshot incident(int id)
{
    IncidentWorkspaceSnapshot s;
    s.incident.incident_id = id;
    s.incident.case_number = QStringLiteral("C-%1").arg(id);
    s.incident.incident_title = QStringLiteral("Title %1").arg(id);
    return s;
}

// Appends, so a snapshot can hold several issues in a chosen order. The status is stored exactly
// as passed, capitals included, because the tests depend on that difference.
void addIssue(IncidentWorkspaceSnapshot &s, const QString &status)
{
    IncidentIssueRecord issue;
    issue.status_code = status;
    s.issues << issue;
}

// An empty finalizedAt makes the finding an open one, whatever the three texts say. The texts are
// separate arguments so that a test can leave out just the recommendation, for example.
FindingRecord findingDashboardPageCounters(const QString &result, const QString &limitation, const QString &recommendation,
                      const QString &finalizedAt, int id = 1)
{
    FindingRecord f;
    f.finding_id = id;
    f.final_result = result;
    f.limitation_summary = limitation;
    f.recommendation_summary = recommendation;
    f.finalized_at = finalizedAt;
    return f;
}

// The two interpretations are fixed and differ, so a row built from this reads
// "no_significant_response -> significant_response" unless a test overwrites them. The defaults
// describe a usable comparison: it was read and has a non-zero exam id. Passing read as false or
// examId as 0 makes one that must be left out.
DashboardIncidentReads::ExamComparison comparison(const QString &level, const QString &machineConfidence,
                                                  const QString &reviewedConfidence, bool material,
                                                  int examId = 5, bool read = true)
{
    DashboardIncidentReads::ExamComparison c;
    c.read = read;
    c.diff.exam_id = examId;
    c.diff.change_level = level;
    c.diff.machine_confidence_level = machineConfidence;
    c.diff.reviewed_confidence_level = reviewedConfidence;
    c.diff.machine_interpretation = QStringLiteral("no_significant_response");
    c.diff.reviewed_interpretation = QStringLiteral("significant_response");
    c.diff.material_change = material;
    return c;
}

// Incidents 1-5 (exams 2 and 4 with finalized findings): incident 2's v1 is finalized and 501 drafts
// stand above it, past the 500 a report list holds; incident 4 holds 501 drafts only.
const QByteArray reportsPastTheListSqlDashboardPageCounters =
    QByteArray(officeFindingsTwoAndFourFinalizedSql)
    + "INSERT INTO question_set_pretest_reviews_v2 (question_set_id, review_status) SELECT question_set_id, "
      "'completed' FROM question_sets_v2;"
    + officeReportsPastTheListSql;

// The dashboard as it was read before: each listed incident's workspace and its own reads.
DashboardTally perWorkspaceTally(WorkflowService &service)
{
    // Serves as the yardstick for buildDashboardTally. If the incident list cannot be read the
    // tally stays empty, which then differs from any filled tally it is compared with.
    DashboardTally tally;
    QVector<IncidentRecord> incidents;
    if (!service.listIncidents(incidents).ok)
        return tally;
    // Recent rows come from the incident list alone and are added before any workspace is loaded.
    // An incident whose workspace fails below therefore still keeps its Recent row.
    addDashboardRecentIncidents(incidents, tally, dashboardCaseStatusLabels(service));
    for (const IncidentRecord &incident : qAsConst(incidents)) {
        IncidentWorkspaceSnapshot snapshot;
        // One unreadable workspace is skipped rather than ending the loop, so the incidents after
        // it are still counted.
        if (!service.loadIncidentWorkspace(incident.incident_id, snapshot).ok)
            continue;
        DashboardIncidentReads reads;
        // The reads take the loaded snapshot as input, so this has to follow loadIncidentWorkspace
        // and come before the tally is added to.
        readDashboardIncident(service, snapshot, reads);
        addDashboardIncident(snapshot, reads, tally);
    }
    return tally;
}

// Flattens a tally into text lines so that QCOMPARE can compare two of them and report the first
// line that differs. Table number, row order, incident id, cells and counters all take part, so
// two tallies with the same rows in another order are not equal.
QStringList shown(const DashboardTally &tally)
{
    QStringList lines;
    // A row in table 0 for incident 3 with cells "C-3" and "4" becomes "0|3|C-3|4". The cells are
    // filled in last, so a percent sign followed by a digit inside a cell is not taken for a
    // placeholder by a later arg call.
    for (int t = 0; t < DashboardTally::tableCount; ++t)
        for (const DashboardRow &row : tally.tables[t])
            lines << QStringLiteral("%1|%2|%3").arg(t).arg(row.incidentId).arg(row.cells.join(QLatin1Char('|')));
    // Counters at zero get a line too, so a counter that only one side raised shows up as a
    // differing value.
    for (int c = 0; c < DashboardTally::counterCount; ++c)
        lines << QStringLiteral("counter %1 = %2").arg(c).arg(tally.counters[c]);
    return lines;
}

}

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. The class has no fields, and each test makes its own tally and, where
// needed, its own database. Only the static switches and count of StatementCounter outlive a test.
class tst_DashboardPageCounters : public QObject
{
    Q_OBJECT

private slots:
    void recentTakesTheFirstEight()
    {
        QVector<IncidentRecord> incidents;
        // Ids run from 10 down to 1, the order of a list with the newest first. Eight rows taken
        // from the front are 10 to 3, so the last row must be incident 3; taking them from the
        // other end would give 8 to 1.
        for (int id = 10; id >= 1; --id) {
            IncidentRecord r;
            r.incident_id = id;
            r.case_number = QStringLiteral("C-%1").arg(id);
            incidents << r;
        }
        DashboardTally tally;
        addDashboardRecentIncidents(incidents, tally);
        QCOMPARE(tally.tables[T::Recent].size(), 8);
        QCOMPARE(tally.tables[T::Recent].first().incidentId, 10);
        QCOMPARE(tally.tables[T::Recent].last().incidentId, 3);
    }

    // A stored status is shown by its label; one without a label as stored.
    void recentShowsStatusLabels()
    {
        QVector<IncidentRecord> incidents;
        for (const char *status : {"active", "closed"}) {
            IncidentRecord r;
            // The size is read before the record is appended, so the two incidents get ids 1 and
            // 2.
            r.incident_id = incidents.size() + 1;
            r.case_number = QStringLiteral("C-%1").arg(r.incident_id);
            r.case_status = QString::fromLatin1(status);
            incidents << r;
        }
        DashboardTally tally;
        // Only "active" is in the label map. "closed" finds no entry and must come through
        // unchanged instead of turning into an empty cell.
        addDashboardRecentIncidents(incidents, tally, {{QStringLiteral("active"), QStringLiteral("Active")}});
        QCOMPARE(tally.tables[T::Recent].at(0).cells.at(2), QStringLiteral("Active"));
        QCOMPARE(tally.tables[T::Recent].at(1).cells.at(2), QStringLiteral("closed"));
    }

    void issueDefinitionNeedsExactPrimary()
    {
        // Both incidents go into the same tally, so one row at the end shows that the first added
        // one and the second did not. "Primary" with a capital does not count as primary. In the
        // second incident the matching issue stands after another one, so looking at the first
        // issue only would not be enough.
        DashboardTally tally;
        IncidentWorkspaceSnapshot capitals = incident(1);
        addIssue(capitals, QStringLiteral("Primary"));
        addDashboardIncident(capitals, DashboardIncidentReads(), tally);
        IncidentWorkspaceSnapshot primary = incident(2);
        addIssue(primary, QStringLiteral("active"));
        addIssue(primary, QStringLiteral("primary"));
        addDashboardIncident(primary, DashboardIncidentReads(), tally);
        QCOMPARE(tally.tables[T::IssueDefinition].size(), 1);
        QCOMPARE(tally.tables[T::IssueDefinition].first().incidentId, 1);
        QCOMPARE(tally.tables[T::IssueDefinition].first().cells,
                 QStringList({"C-1", "Title 1", "Needs primary issue"}));
    }

    void questionSetsOneRowPerIncident()
    {
        IncidentWorkspaceSnapshot s = incident(3);
        // Two of the four sets are approved, yet the row says 4: the cell counts every set of the
        // incident, not just those still waiting. The row and the StalledPretest counter go up
        // once for the incident, not once for each waiting set.
        for (const char *status : {"approved", "approved", "draft", "reviewed"}) {
            QuestionSetRecord set;
            set.operator_status = QString::fromLatin1(status);
            s.questionSets << set;
        }
        DashboardTally tally;
        addDashboardIncident(s, DashboardIncidentReads(), tally);
        QCOMPARE(tally.tables[T::QuestionSets].size(), 1);
        QCOMPARE(tally.tables[T::QuestionSets].first().cells, QStringList({"C-3", "4", "Pending examiner review"}));
        QCOMPARE(tally.counters[T::StalledPretest], 1);

        IncidentWorkspaceSnapshot approved = incident(4);
        QuestionSetRecord set;
        set.operator_status = QStringLiteral("approved");
        approved.questionSets << set;
        // A fresh tally is needed here, because the first one already holds a row and a count from
        // incident 3.
        DashboardTally none;
        addDashboardIncident(approved, DashboardIncidentReads(), none);
        QVERIFY(none.tables[T::QuestionSets].isEmpty());
        QCOMPARE(none.counters[T::StalledPretest], 0);
    }

    void unresolvedQa_data()
    {
        QTest::addColumn<int>("activeHits");
        QTest::addColumn<int>("inactiveHits");
        QTest::addColumn<int>("otherHits");
        QTest::addColumn<int>("overrides");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<QStringList>("cells");
        // Three inactive consistency hits and two active hits of another type must not produce a
        // row. Empty cells are this table's way of saying that no row is expected.
        QTest::newRow("nothing") << 0 << 3 << 2 << 0 << true << QStringList();
        // Active hits take precedence over overrides: with 2 hits and 5 overrides the text speaks
        // of 2 warnings and leaves the overrides out.
        QTest::newRow("two active hits") << 2 << 1 << 0 << 5 << true
                                         << QStringList{"C-1", "2 consistency warning(s)", "Open Question Design / Pretest"};
        // The inactive hit does not hide the overrides, so the text falls back to their number.
        // This incident also has no primary issue, and the expected action is "Open Issues".
        QTest::newRow("overrides only") << 0 << 1 << 0 << 2 << false
                                        << QStringList{"C-1", "2 override(s) recorded", "Open Issues"};
    }

    void unresolvedQa()
    {
        QFETCH(int, activeHits);
        QFETCH(int, inactiveHits);
        QFETCH(int, otherHits);
        QFETCH(int, overrides);
        QFETCH(bool, primary);
        QFETCH(QStringList, cells);
        IncidentWorkspaceSnapshot s = incident(1);
        if (primary)
            addIssue(s, QStringLiteral("primary"));
        // Captures the snapshot by reference, so the hits land in s itself. It must be called
        // before s is passed to addDashboardIncident.
        auto addHits = [&](int count, bool active, const QString &type) {
            for (int i = 0; i < count; ++i) {
                WorkflowRuleHitRecord hit;
                hit.is_active = active;
                hit.rule_type = type;
                s.ruleHits << hit;
            }
        };
        addHits(activeHits, true, QStringLiteral("consistency_check"));
        addHits(inactiveHits, false, QStringLiteral("consistency_check"));
        // These hits are active on purpose. They can only be left out because of their type, which
        // separates that check from the one on is_active.
        addHits(otherHits, true, QStringLiteral("issue_quality"));
        // Default records are enough, since only the number of overrides is looked at.
        for (int i = 0; i < overrides; ++i)
            s.overrides << WorkflowOverrideRecord();
        DashboardTally tally;
        addDashboardIncident(s, DashboardIncidentReads(), tally);
        if (cells.isEmpty()) {
            QVERIFY(tally.tables[T::UnresolvedQa].isEmpty());
        } else {
            QCOMPARE(tally.tables[T::UnresolvedQa].size(), 1);
            QCOMPARE(tally.tables[T::UnresolvedQa].first().cells, cells);
        }
    }

    void findingsAndReports_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("limitation");
        QTest::addColumn<QString>("recommendation");
        QTest::addColumn<QString>("finalizedAt");
        QTest::addColumn<QString>("reportStatus");
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<int>("stalled");
        QTest::addColumn<int>("ready");
        QTest::addColumn<int>("onRecord");
        // An incomplete finding and a final snapshot can exist together. The incident then counts
        // as stalled and as on record, and its one row names both.
        QTest::newRow("incomplete with final snapshot")
            << "x" << "l" << "" << "" << "finalized"
            << QStringList{"C-1", "Limitations / recommendations incomplete", "Final snapshot saved"} << 1 << 0 << 1;
        // Only this combination, a finalized finding without a final snapshot, counts as ready to
        // finalize.
        QTest::newRow("finalized without final snapshot")
            << "x" << "l" << "r" << "2026-12-01" << "draft"
            << QStringList{"C-1", "Findings finalized", "Ready for report finalization"} << 0 << 1 << 0;
        QTest::newRow("finalized and on record") << "x" << "l" << "r" << "2026-12-01" << "finalized"
                                                 << QStringList() << 0 << 0 << 1;
        // A finding without a result raises the stalled counter but adds no row, so counter and
        // table need not match in number.
        QTest::newRow("open finding") << "" << "" << "" << "" << "" << QStringList() << 1 << 0 << 0;
        QTest::newRow("status in capitals is not final")
            << "x" << "l" << "r" << "2026-12-01" << "Finalized"
            << QStringList{"C-1", "Findings finalized", "Ready for report finalization"} << 0 << 1 << 0;
    }

    void findingsAndReports()
    {
        QFETCH(QString, result);
        QFETCH(QString, limitation);
        QFETCH(QString, recommendation);
        QFETCH(QString, finalizedAt);
        QFETCH(QString, reportStatus);
        QFETCH(QStringList, cells);
        QFETCH(int, stalled);
        QFETCH(int, ready);
        QFETCH(int, onRecord);
        IncidentWorkspaceSnapshot s = incident(1);
        s.findings << findingDashboardPageCounters(result, limitation, recommendation, finalizedAt);
        DashboardIncidentReads reads;
        // The list of exams counts only when this flag is set; failedReadsCountAsNothing checks
        // the opposite case. With the flag set and the list empty, the meaning is that no final
        // snapshot exists.
        reads.finalizedReportsRead = true;
        // As the read over every version gives it: only the exact status is final.
        if (reportStatus == QLatin1String("finalized"))
            reads.finalizedReportExams << 0;
        DashboardTally tally;
        addDashboardIncident(s, reads, tally);
        // value(0) gives a default row when the table is empty, so a missing row fails the
        // comparison instead of stopping the program on an index out of range.
        if (cells.isEmpty())
            QVERIFY(tally.tables[T::ReportsFindings].isEmpty());
        else
            QCOMPARE(tally.tables[T::ReportsFindings].value(0).cells, cells);
        QCOMPARE(tally.counters[T::StalledFindings], stalled);
        QCOMPARE(tally.counters[T::ReadyToFinalize], ready);
        QCOMPARE(tally.counters[T::FinalizedOnRecord], onRecord);
    }

    void failedReadsCountAsNothing()
    {
        IncidentWorkspaceSnapshot s = incident(1);
        s.findings << findingDashboardPageCounters(QStringLiteral("x"), QStringLiteral("l"), QStringLiteral("r"), QStringLiteral("f"));
        DashboardIncidentReads reads;
        // The values behind both flags are filled in although the reads are marked as failed. A
        // tally that looked at the values without checking the flags would count them and fail
        // here.
        reads.finalizedReportsRead = false;
        reads.finalizedReportExams << 0;
        reads.governanceRead = false;
        reads.governance.activeBlockerCount = 3;
        reads.governance.legalReviewRequired = true;
        // Each comparison fails one condition: the first has exam 5 but was not read, the second
        // was read but has exam id 0. Either one alone would raise MajorChange if its condition
        // were ignored.
        reads.comparisons << comparison(QStringLiteral("major_change"), "high", "low", true, 5, false)
                          << comparison(QStringLiteral("major_change"), "high", "low", true, 0, true);
        DashboardTally tally;
        addDashboardIncident(s, reads, tally);
        QCOMPARE(tally.counters[T::FinalizedOnRecord], 0);
        // The finding is finalized, and a report read that failed is treated like one that found
        // no final snapshot, so the incident still counts as ready.
        QCOMPARE(tally.counters[T::ReadyToFinalize], 1);
        QCOMPARE(tally.counters[T::OpenBlockers], 0);
        QCOMPARE(tally.counters[T::LegalReview], 0);
        QCOMPARE(tally.counters[T::MajorChange], 0);
        QVERIFY(tally.tables[T::ReviewedChanges].isEmpty());
    }

    void governanceCounters()
    {
        DashboardTally tally;
        DashboardIncidentReads reads;
        reads.governanceRead = true;
        // A policy block alone is enough to raise OpenBlockers; activeBlockerCount stays at its
        // default here.
        reads.governance.policyBlockCount = 1;
        addDashboardIncident(incident(1), reads, tally);
        // Resets the summary so that the policy block of incident 1 is not carried into incident
        // 2, where it would raise OpenBlockers to 2.
        reads.governance = GovernanceSummary();
        reads.governance.legalReviewRequired = true;
        addDashboardIncident(incident(2), reads, tally);
        QCOMPARE(tally.counters[T::OpenBlockers], 1);
        QCOMPARE(tally.counters[T::LegalReview], 1);
    }

    void reviewedChangesCountExams()
    {
        IncidentWorkspaceSnapshot s = incident(1);
        DashboardIncidentReads reads;
        reads.finalizedReportsRead = true;
        // All three comparisons keep the default exam id 5 and are still counted one by one. Two
        // are major changes and one is an interpretation change. Only the first two are material,
        // so the table gets two rows while three changes are counted by level.
        reads.comparisons << comparison(QStringLiteral("major_change"), "high", "moderate", true)
                          << comparison(QStringLiteral("major_change"), "high", "", true)
                          << comparison(QStringLiteral("interpretation_state_change"), "moderate", "low", false);
        // Only the second comparison loses its reviewed interpretation, which sets up the last
        // check of this test.
        reads.comparisons[1].diff.reviewed_interpretation.clear();
        DashboardTally tally;
        addDashboardIncident(s, reads, tally);
        QCOMPARE(tally.counters[T::MajorChange], 2);
        QCOMPARE(tally.counters[T::InterpretationChange], 1);
        // Only a high machine confidence that the review changed to a non-empty one drops.
        QCOMPARE(tally.counters[T::ConfidenceDrop], 1);
        QCOMPARE(tally.counters[T::MaterialChange], 2);
        QCOMPARE(tally.tables[T::ReviewedChanges].size(), 2);
        QCOMPARE(tally.tables[T::ReviewedChanges].at(0).cells,
                 QStringList({"C-1", "major_change | no_significant_response -> significant_response",
                              "Open Review Queue / Analytics"}));
        // An empty reviewed interpretation repeats the machine's.
        QCOMPARE(tally.tables[T::ReviewedChanges].at(1).cells.at(1),
                 QStringLiteral("major_change | no_significant_response -> no_significant_response"));
    }

    void materialChangeAfterFinalSnapshotNeedsOpenWork()
    {
        IncidentWorkspaceSnapshot s = incident(1);
        DashboardIncidentReads reads;
        reads.finalizedReportsRead = true;
        reads.finalizedReportExams << 0;
        // The level counter and the material counter follow different rules. With a final snapshot
        // and no findings the change still counts as major, but not as material work to be done.
        reads.comparisons << comparison(QStringLiteral("major_change"), "low", "low", true);
        DashboardTally settled;
        addDashboardIncident(s, reads, settled);
        QCOMPARE(settled.counters[T::MaterialChange], 0);
        QCOMPARE(settled.counters[T::MajorChange], 1);

        // An empty finalizedAt makes this an open finding. The reads are passed again unchanged,
        // so the finding alone brings the material change back, and the row then points to the
        // findings.
        s.findings << findingDashboardPageCounters(QString(), QString(), QString(), QString(), 4);
        DashboardTally open;
        addDashboardIncident(s, reads, open);
        QCOMPARE(open.counters[T::MaterialChange], 1);
        QCOMPARE(open.tables[T::ReviewedChanges].first().cells.at(2),
                 QStringLiteral("Open Post-Exam Analytics / Findings"));
    }

    // A change level holding a placeholder is shown as written, never filled again.
    void changeTextIsFilledOnce()
    {
        DashboardIncidentReads reads;
        // Filling "%1 | %2 -> %3" by one arg call after another would go wrong here: the level
        // gives "%2 | %2 -> %3", the next call turns both "%2" into "%3", and the last one leaves
        // "r | r -> r". The three texts have to be put in together.
        reads.comparisons << comparison(QStringLiteral("%2"), "low", "low", true);
        reads.comparisons[0].diff.machine_interpretation = QStringLiteral("%3");
        reads.comparisons[0].diff.reviewed_interpretation = QStringLiteral("r");
        DashboardTally tally;
        addDashboardIncident(incident(1), reads, tally);
        QCOMPARE(tally.tables[T::ReviewedChanges].first().cells.at(1), QStringLiteral("%2 | %3 -> r"));
    }

    void emptyDatabaseHasNothing()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        WorkflowService service(db.path());
        DashboardTally tally;
        // A database without incidents is a success with empty tables and zero counters, not an
        // error.
        QVERIFY(buildDashboardTally(service, tally).ok);
        for (const auto &table : tally.tables)
            QVERIFY(table.isEmpty());
        for (int counter : tally.counters)
            QCOMPARE(counter, 0);
    }

    void benchOfficeMatchesEachWorkspace_data()
    {
        QTest::addColumn<bool>("legalReview");
        QTest::addColumn<bool>("longLists");
        QTest::newRow("no legal review") << false << false;
        QTest::newRow("legal review rule") << true << false;
        QTest::newRow("lists cut as a workspace cuts them") << false << true;
    }

    // The dashboard reads the whole office in a fixed number of statements and shows exactly
    // what each incident's own workspace shows, also while stored consistency hits are stale
    // (the workspace load rewrites them; the dashboard only reads).
    void benchOfficeMatchesEachWorkspace()
    {
        QFETCH(bool, legalReview);
        QFETCH(bool, longLists);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The whole office is inserted in one transaction. The 300 incidents come first, followed
        // by the variety and then the optional legal review rule and long lists.
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(300, true) + officeVarietySql
                                                 + (legalReview ? legalReviewRuleSql : "")
                                                 + (longLists ? longListsSql : "") + "COMMIT;"));

        StatementCounter::startTracing();
        // Tracing is switched on before the service is constructed and off right after it.
        // Counting is a separate switch, set only around the single buildDashboardTally call, so
        // the statements of opening the service are not in the figure.
        WorkflowService service(db.path());
        StatementCounter::stopTracing();
        DashboardTally tally;
        StatementCounter::count() = 0;
        StatementCounter::counting() = true;
        const WorkflowResult built = buildDashboardTally(service, tally);
        StatementCounter::counting() = false;
        // With 300 incidents, even one statement for each incident would go far past the limit of
        // 64 checked next.
        QVERIFY2(built.ok, qPrintable(built.message));
        // Two exams hold analytics and are compared one by one; the rest is grouped.
        QVERIFY2(StatementCounter::count() <= 64, qPrintable(QString::number(StatementCounter::count())));

        // The dashboard tally has to be built before this call. Loading the workspaces rewrites
        // stale hits, so in the reverse order the dashboard would no longer meet any.
        const DashboardTally before = perWorkspaceTally(service);
        QCOMPARE(shown(tally), shown(before));
        // Reads the office again now that the stored hits have been rewritten. The result goes
        // into the tally already filled above and must still equal a fresh one, so old rows and
        // counts may not pile up.
        QVERIFY(buildDashboardTally(service, tally).ok);
        QCOMPARE(shown(tally), shown(perWorkspaceTally(service)));

        // The variety reached the page: blockers, warnings, overrides, reports and changes.
        QCOMPARE(tally.tables[T::Recent].size(), 8);
        // Incident 10's unreviewed question and incident 21's stored blocker; incident 20's stale
        // consistency blocker is gone once the rules are evaluated again.
        QCOMPARE(tally.counters[T::OpenBlockers], 2);
        // The rule applies to the whole office: all 300 incidents need legal review with it, and
        // none without it.
        QCOMPARE(tally.counters[T::LegalReview], legalReview ? 300 : 0);
        QCOMPARE(tally.counters[T::FinalizedOnRecord], 1);
        // Incident 7's primary issue is the 5,001st: a workspace lists 5,000, so it still needs one.
        bool needsPrimary = false;
        for (const DashboardRow &row : qAsConst(tally.tables[T::IssueDefinition]))
            needsPrimary = needsPrimary || row.incidentId == 7;
        QCOMPARE(needsPrimary, true);
        QVERIFY(tally.counters[T::ReadyToFinalize] >= 1);
        QVERIFY(tally.counters[T::InterpretationChange] + tally.counters[T::MajorChange] >= 1);
        QVERIFY(!tally.tables[T::ReviewedChanges].isEmpty());
        // Keyed by incident, so the checks below do not depend on the order of the rows. Incidents
        // 10 and 11 only need to have a row, 12 and 31 need an exact text, and 13 must have none.
        QHash<int, QString> qa;
        for (const DashboardRow &row : qAsConst(tally.tables[T::UnresolvedQa]))
            qa.insert(row.incidentId, row.cells.at(1));
        QVERIFY(qa.contains(10));
        QVERIFY(qa.contains(11));
        QCOMPARE(qa.value(31), QStringLiteral("1 override(s) recorded"));
        QVERIFY(!qa.contains(13));
        // Only the findingDashboardPageCounters's two warnings: the questions behind the newer set do not count.
        QCOMPARE(qa.value(12), QStringLiteral("2 consistency warning(s)"));
    }

    // A damaged incident adds nothing for what cannot be read; the other incidents are counted as
    // their own reads give them, and the refresh does not fail.
    void dashboardLeavesOutOnlyWhatCannotBeRead_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<int>("recent");
        QTest::addColumn<QList<int>>("issueDefinition");
        QTest::newRow("nothing damaged") << "" << 3 << QList<int>{3, 2};
        // The damaged table is the only thing that changes between the rows. An unreadable report
        // list costs incident 2 its report figures but not its place among the incidents without a
        // primary issue.
        QTest::newRow("incident 2's report list") << "report_snapshots" << 3 << QList<int>{3, 2};
        // Here the workspace itself cannot be loaded, so incident 2 drops out of IssueDefinition.
        // Recent still has 3 rows, because they come from the incident list.
        QTest::newRow("incident 2's workspace") << "findings" << 3 << QList<int>{3};
    }

    void dashboardLeavesOutOnlyWhatCannotBeRead()
    {
        QFETCH(QString, damaged);
        QFETCH(int, recent);
        QFETCH(QList<int>, issueDefinition);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        // The fixture helpers return an error text, and an empty string means success; comparing
        // with QString() prints the error if there is one.
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        // The long rows have to be there before the damage, which is aimed at overflow pages, the
        // place for content too long for one page.
        QCOMPARE(QueuePagesFixture::addLongRows(db.path()), QString());
        if (!damaged.isEmpty())
            QCOMPARE(QueuePagesFixture::damageOverflowPages(db.path(), damaged), QString());
        // Opened only after the damage is done, so the service meets the damaged file from its
        // first read on.
        WorkflowService service(db.path());
        DashboardTally tally;
        const WorkflowResult built = buildDashboardTally(service, tally);
        QVERIFY2(built.ok, qPrintable(built.message));
        QCOMPARE(tally.tables[T::Recent].size(), recent);
        // Kept as a list rather than a set, because the order, newest incident first, is part of
        // what is checked.
        QList<int> issues;
        for (const DashboardRow &row : tally.tables[T::IssueDefinition])
            issues << row.incidentId;
        QCOMPARE(issues, issueDefinition);
        // Incident 1's final snapshot is on record whatever happened to incident 2.
        QCOMPARE(tally.counters[T::FinalizedOnRecord], 1);
        // Incident by incident, as each workspace and its own reads give it.
        QCOMPARE(shown(tally), shown(perWorkspaceTally(service)));
    }

    // Whether a final snapshot is on record is read over every version, not from the cut list.
    void finalizedPastTheListCounts_data()
    {
        QTest::addColumn<bool>("grouped");
        // Both ways of reading run against the same expectations, so neither may rely on the cut
        // report list.
        QTest::newRow("grouped reads") << true;
        QTest::newRow("incident by incident") << false;
    }
    void finalizedPastTheListCounts()
    {
        QFETCH(bool, grouped);
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QVERIFY(fillBenchDatabase(db.path(), "BEGIN;" + benchIncidentsSql(5, true)
                                                 + reportsPastTheListSqlDashboardPageCounters + "COMMIT;"));
        WorkflowService service(db.path());
        DashboardTally tally;
        if (grouped)
            QVERIFY(buildDashboardTally(service, tally).ok);
        else
            tally = perWorkspaceTally(service);
        // Incident 2 is the one on record. With 501 drafts above it, its finalized v1 is the 502nd
        // version counted from the newest, outside a list of 500, yet it must be found. Incident 4
        // has drafts only and is the one ready to finalize.
        QCOMPARE(tally.counters[T::FinalizedOnRecord], 1);
        QCOMPARE(tally.counters[T::ReadyToFinalize], 1);
        QHash<int, QStringList> rows;
        for (const DashboardRow &row : qAsConst(tally.tables[T::ReportsFindings]))
            rows.insert(row.incidentId, row.cells);
        QVERIFY(!rows.contains(2));
        QCOMPARE(rows.value(4), QStringList({"C-2026-00004", "Findings finalized", "Ready for report finalization"}));
    }

    void officeThroughTheService()
    {
        WorkflowTestDatabase db;
        QVERIFY(db.isValid());
        QCOMPARE(QueuePagesFixture::seedOffice(db.path()), QString());
        WorkflowService service(db.path());
        DashboardTally tally;
        QVERIFY(buildDashboardTally(service, tally).ok);
        QCOMPARE(tally.tables[T::Recent].size(), 3);
        // The first row is the incident with the highest number, so the list arrives with the
        // newest first.
        QCOMPARE(tally.tables[T::Recent].first().cells, QStringList({"C-2026-003", "Missing laptop", "closed"}));
        // Vocabulary codes reach the table by their labels, not as stored.
        QCOMPARE(ServiceTestSupport::exec(db.path(), "UPDATE incidents SET case_status='review_pending' "
                                                     "WHERE case_number='C-2026-003'"),
                 QString());
        QVERIFY(buildDashboardTally(service, tally).ok);
        QCOMPARE(tally.tables[T::Recent].first().cells.at(2), QStringLiteral("Review Pending"));
        // Puts the status back, so that the remaining checks run on the office as it was seeded.
        QCOMPARE(ServiceTestSupport::exec(db.path(), "UPDATE incidents SET case_status='closed' "
                                                     "WHERE case_number='C-2026-003'"),
                 QString());
        // This is the third build into the same tally. The sizes and counts below hold only if
        // each build replaces what the one before it left.
        QVERIFY(buildDashboardTally(service, tally).ok);
        // Incidents 3 and 2 lack a primary issue, newest first.
        QCOMPARE(tally.tables[T::IssueDefinition].size(), 2);
        QCOMPARE(tally.tables[T::IssueDefinition].at(0).incidentId, 3);
        QCOMPARE(tally.tables[T::IssueDefinition].at(1).incidentId, 2);
        // Incident 2's only set is reviewed, not approved.
        QCOMPARE(tally.counters[T::StalledPretest], 1);
        // Incident 2's drafted findingDashboardPageCounters lacks its summaries; incident 1 has a final snapshot.
        QCOMPARE(tally.counters[T::FinalizedOnRecord], 1);
        // Incident 1 has its final snapshot and needs no row, so the only one is for incident 2,
        // whose finding is incomplete. That finding is also why nothing is ready to finalize.
        QCOMPARE(tally.tables[T::ReportsFindings].size(), 1);
        QCOMPARE(tally.tables[T::ReportsFindings].first().incidentId, 2);
        QCOMPARE(tally.counters[T::StalledFindings], 1);
        QCOMPARE(tally.counters[T::ReadyToFinalize], 0);
    }
};

// Runs the tests with a core application and no GUI. Because the Q_OBJECT class is declared in
// this source file, its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_DashboardPageCounters)
#include "tst_DashboardPageCounters.moc"
