// The review queue's rows: what each field holds, the queue type's precedence, the three filters
// and the search, the derivation's reads and failures, and the CSV export read back by Python.
#include "FakeOfficeSource.h"

#include "workflow/admin/CsvExport.h"
#include "workflow/admin/ReviewQueue.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// QTest columns and QFETCH carry their values as Qt metatypes, so the record types used in data
// tables are declared here. QVector of a declared type is then covered by Qt itself, which is why
// the vector columns need no line of their own. The macro has to stand at global scope, so these
// lines must stay ahead of the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<ExamAnalyticsDiff>)
Q_DECLARE_METATYPE(FindingRecord)
Q_DECLARE_METATYPE(ReportSnapshotRecord)

namespace {

// Case number and title are built from the id, so a test can predict both: id 4 gives "C-4" and
// "Incident 4".
IncidentRecord incident(int id)
{
    IncidentRecord r;
    r.incident_id = id;
    r.case_number = QStringLiteral("C-%1").arg(id);
    r.incident_title = QStringLiteral("Incident %1").arg(id);
    return r;
}

// The person and issue default to 0, which matches no record in the snapshots built here. Tests
// that need an examinee or an issue pass ids that they also put in the snapshot.
ExamRecord examReviewQueue(int id, int incidentId, int personId = 0, int issueId = 0)
{
    ExamRecord r;
    r.exam_id = id;
    r.incident_id = incidentId;
    r.case_person_id = personId;
    r.issue_id = issueId;
    return r;
}

// An empty finalizedAt makes the finding a draft and any other text makes it finalized; the tables
// use both a bare date and a date with a time. An id of 0 stands for a finding not yet saved,
// which the findings table treats differently from a saved one.
FindingRecord finding(int id, int examId, const QString &finalizedAt, const QString &limitation,
                      const QString &recommendation)
{
    FindingRecord r;
    r.finding_id = id;
    r.exam_id = examId;
    r.finalized_at = finalizedAt;
    r.limitation_summary = limitation;
    r.recommendation_summary = recommendation;
    return r;
}

// The two interpretations are fixed and differ from each other whatever level is passed, so a test
// controls the change level purely through the argument. exam_id stays 1 even when the diff is
// used for another exam: derivation() ties its diff to exam 29 through the map key instead.
ExamAnalyticsDiff diffReviewQueue(const QString &level, const QString &machine, const QString &reviewed, bool material = false)
{
    ExamAnalyticsDiff d;
    d.exam_id = 1;
    d.machine_interpretation = QStringLiteral("no_significant_response");
    d.reviewed_interpretation = QStringLiteral("significant_response");
    d.change_level = level;
    d.machine_confidence_level = machine;
    d.reviewed_confidence_level = reviewed;
    d.material_change = material;
    return d;
}

// Builds the row for exam 1 of incident 1. Findings or reports meant to be ignored are therefore
// given exam id 2. Everything after the findings defaults to "nothing there": no diff, an empty
// summary, no reports and no consistency hits, so a test passes just the input it is about.
ReviewQueueRow rowFor(const QVector<FindingRecord> &findings, const std::optional<ExamAnalyticsDiff> &d = std::nullopt,
                      const GovernanceSummary &summary = GovernanceSummary(),
                      const QVector<ReportSnapshotRecord> &reports = {}, int consistency = 0)
{
    IncidentWorkspaceSnapshot snapshot;
    snapshot.incident = incident(1);
    snapshot.findings = findings;
    QSet<int> finalizedReportExams;
    // makeReviewQueueRow takes a set of exam ids with a finalized report, not the reports
    // themselves, so the set is worked out here. The status must equal "finalized" exactly, case
    // included. A finalized report of exam 2 puts 2 in the set, which leaves exam 1 without one.
    for (const ReportSnapshotRecord &r : reports)
        if (r.report_status == QLatin1String("finalized"))
            finalizedReportExams.insert(r.exam_id);
    return makeReviewQueueRow(snapshot.incident, snapshot, examReviewQueue(1, 1), summary, d, finalizedReportExams,
                              consistency);
}

// The incident is fixed at 1 to agree with rowFor; the tests vary the exam and the status.
ReportSnapshotRecord report(int examId, const QString &status)
{
    ReportSnapshotRecord r;
    r.incident_id = 1;
    r.exam_id = examId;
    r.report_status = status;
    return r;
}

// Reads the file with Python's csv module and returns its rows as JSON text, so quotes and line
// feeds inside a field show up as escapes in a one-line string. With -c, the path arrives as
// sys.argv[1]. Opening with newline='' leaves line ends to the csv reader, which needs that to
// keep a line feed inside a quoted field unchanged.
QString pythonCsvReviewQueue(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import csv,sys,json;print(json.dumps(list(csv.reader(open(sys.argv[1],newline='')))))"), path});
    // -1 waits without a time limit. A missing python3 makes the wait return false and a script
    // error gives a non-zero exit code; both return a marker that cannot equal the expected JSON,
    // so the comparing test fails with a readable value.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return QStringLiteral("<python failed>");
    // Trimming removes the line end that print adds.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}

// QtTest runs the private slots one by one, feeding each test from the _data slot of the same name
// if there is one. Tests of single rules either go through rowFor, which runs makeReviewQueueRow
// on small records, or fill a ReviewQueueRow by hand to reach one exact combination of fields.
// derivation() and incidentListFailure() run the whole path against a fake source, and the last
// two tests cover the export. No state is kept between slots, so each one can run alone.
class tst_ReviewQueue : public QObject
{
    Q_OBJECT

private slots:
    // The table fixes how several findings fold into one row. Findings of other exams are skipped,
    // the status text and the signoff flag follow the last finding that counts, and the awaiting
    // flag is set by any finding that needs work and is not cleared again.
    void findings_data()
    {
        QTest::addColumn<QVector<FindingRecord>>("findings");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("awaiting");
        QTest::addColumn<bool>("signoff");
        const QString at = QStringLiteral("2026-12-01 10:00:00");
        QTest::newRow("none") << QVector<FindingRecord>{} << "No findings" << false << false;
        QTest::newRow("another exam's finding") << QVector<FindingRecord>{finding(5, 2, at, "l", "r")} << "No findings"
                                                << false << false;
        QTest::newRow("finalized, both summaries") << QVector<FindingRecord>{finding(5, 1, at, "l", "r")} << "Finalized"
                                                   << false << true;
        // Being finalized is not enough for a saved finding: with an empty recommendation it still
        // needs review, and the signoff flag stays off.
        QTest::newRow("finalized, no recommendation")
            << QVector<FindingRecord>{finding(5, 1, at, "l", "")} << "Needs limitation/recommendation review" << true
            << false;
        QTest::newRow("draft with summaries") << QVector<FindingRecord>{finding(5, 1, "", "l", "r")} << "Draft" << true
                                              << false;
        QTest::newRow("draft without limitation")
            << QVector<FindingRecord>{finding(5, 1, "", "", "r")} << "Needs limitation/recommendation review" << true
            << false;
        // Id 0 with no finalization date does not count at all, so the row reads as if the exam
        // had no findings.
        QTest::newRow("unsaved draft ignored") << QVector<FindingRecord>{finding(0, 1, "", "", "")} << "No findings"
                                               << false << false;
        // The same id 0 does count once it has a date. Its empty summaries do not send it back to
        // review, unlike the saved finding 5 above, which lacks just one of the two.
        QTest::newRow("unsaved finalized counts, summaries not checked")
            << QVector<FindingRecord>{finding(0, 1, at, "", "")} << "Finalized" << false << true;
        // Finding 5 is a draft and sets the awaiting flag; finding 6 then turns the status to
        // "Finalized" and the signoff flag on. The row ends up with both flags true, so code using
        // them must not treat them as opposites.
        QTest::newRow("draft then finalized: flag stays")
            << QVector<FindingRecord>{finding(5, 1, "", "l", "r"), finding(6, 1, at, "l", "r")} << "Finalized" << true
            << true;
        // The same two findings in reverse order. Finding 5 comes last, so the status falls back
        // to "Draft" and the signoff flag goes off again: the result depends on list order, not on
        // ids or dates.
        QTest::newRow("finalized then draft: the last decides")
            << QVector<FindingRecord>{finding(6, 1, at, "l", "r"), finding(5, 1, "", "l", "r")} << "Draft" << true
            << false;
    }

    // With no report passed, the signoff flag depends on the findings alone.
    void findings()
    {
        QFETCH(QVector<FindingRecord>, findings);
        QFETCH(QString, status);
        QFETCH(bool, awaiting);
        QFETCH(bool, signoff);
        const ReviewQueueRow row = rowFor(findings);
        QCOMPARE(row.findingsStatus, status);
        QCOMPARE(row.findingsAwaitingReview, awaiting);
        QCOMPARE(row.reportAwaitingSignoff, signoff);
    }

    // The draft report beside the finalized one shows that a single finalized report of the exam
    // is enough, while one belonging to exam 2 has no effect.
    void finalizedReportEndsTheSignoffWait_data()
    {
        QTest::addColumn<QVector<ReportSnapshotRecord>>("reports");
        QTest::addColumn<bool>("finalized");
        QTest::newRow("no report") << QVector<ReportSnapshotRecord>{} << false;
        QTest::newRow("draft only") << QVector<ReportSnapshotRecord>{report(1, "draft")} << false;
        QTest::newRow("finalized") << QVector<ReportSnapshotRecord>{report(1, "draft"), report(1, "finalized")} << true;
        QTest::newRow("another exam's") << QVector<ReportSnapshotRecord>{report(2, "finalized")} << false;
        QTest::newRow("capitalised status") << QVector<ReportSnapshotRecord>{report(1, "Finalized")} << false;
    }

    void finalizedReportEndsTheSignoffWait()
    {
        QFETCH(QVector<ReportSnapshotRecord>, reports);
        QFETCH(bool, finalized);
        // The one finding is finalized with both summaries, so it asks for a signoff by itself.
        // The report is then the only thing that varies, and the signoff flag must be the exact
        // opposite of reportFinalized.
        const ReviewQueueRow row =
            rowFor({finding(5, 1, QStringLiteral("2026-12-01"), "l", "r")}, std::nullopt, GovernanceSummary(), reports);
        QCOMPARE(row.reportFinalized, finalized);
        QCOMPARE(row.reportAwaitingSignoff, !finalized);
        // The wrap in QString gives both sides of QCOMPARE the same type, which it requires. The
        // third report text, "Draft / not ready", needs a row with neither flag and is covered by
        // the CSV test.
        QCOMPARE(reviewQueueReportState(row), QString(finalized ? "Finalized" : "Awaiting signoff"));
    }

    // Rise and drop are judged by the order low, moderate, high, from the machine's level to the
    // reviewed one. At most one of the two flags is set in each case.
    void analytics_data()
    {
        QTest::addColumn<std::optional<ExamAnalyticsDiff>>("d");
        QTest::addColumn<QString>("reviewedConfidence");
        QTest::addColumn<QString>("confidenceText");
        QTest::addColumn<bool>("increased");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("no diff") << std::optional<ExamAnalyticsDiff>() << "" << "n/a" << false << false;
        // An empty reviewed level takes over the machine's level, so the text reads "high -> high"
        // and the confidence counts as unchanged.
        QTest::newRow("high, reviewed empty") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "high", ""))
                                              << "high" << "high -> high" << false << false;
        QTest::newRow("moderate to low") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "moderate", "low"))
                                         << "low" << "moderate -> low" << false << true;
        QTest::newRow("low to moderate") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "low", "moderate"))
                                         << "moderate" << "low -> moderate" << true << false;
        // A step up to moderate_to_high sets neither flag, although the text still shows the two
        // different codes.
        QTest::newRow("moderate to moderate_to_high")
            << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "moderate", "moderate_to_high"))
            << "moderate_to_high" << "moderate -> moderate_to_high" << false << false;
        QTest::newRow("high to moderate") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "high", "moderate"))
                                          << "moderate" << "high -> moderate" << false << true;
        QTest::newRow("moderate to high") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("moderate_change", "moderate", "high"))
                                          << "high" << "moderate -> high" << true << false;
        // A diff with no levels is not the same as no diff: the text is the bare arrow between two
        // empty strings, not "n/a".
        QTest::newRow("both empty") << std::optional<ExamAnalyticsDiff>(diffReviewQueue("no_meaningful_change", "", "")) << ""
                                    << " -> " << false << false;
    }

    void analytics()
    {
        QFETCH(std::optional<ExamAnalyticsDiff>, d);
        QFETCH(QString, reviewedConfidence);
        QFETCH(QString, confidenceText);
        QFETCH(bool, increased);
        QFETCH(bool, dropped);
        const ReviewQueueRow row = rowFor({}, d);
        // std::optional converts to bool explicitly only, so the cast is needed for QCOMPARE.
        QCOMPARE(row.hasReviewedDiff, bool(d));
        QCOMPARE(row.reviewedConfidence, reviewedConfidence);
        QCOMPARE(row.confidenceText, confidenceText);
        QCOMPARE(row.confidenceIncreased, increased);
        QCOMPARE(row.confidenceDropped, dropped);
        if (d) {
            QCOMPARE(row.machineInterpretation, QStringLiteral("no_significant_response"));
            QCOMPARE(row.reviewedInterpretation, QStringLiteral("significant_response"));
            QCOMPARE(row.changeLevel, d->change_level);
        } else {
            // Without a diff the row carries fixed placeholder texts. "no_reviewed_diff" is a
            // change level of its own, distinct from "no_meaningful_change", and the drill filter
            // for the latter must not list such a row.
            QCOMPARE(row.machineInterpretation, QStringLiteral("No machine analytics"));
            QCOMPARE(row.reviewedInterpretation, QStringLiteral("No reviewed analytics"));
            QCOMPARE(row.changeLevel, QStringLiteral("no_reviewed_diff"));
            QVERIFY(!row.materialChange);
        }
    }

    // The interpretation falls back just as the confidence level does: cleared on the reviewed
    // side, it takes the machine's text from the helper.
    void emptyReviewedInterpretationFallsBackToTheMachine()
    {
        ExamAnalyticsDiff d = diffReviewQueue("no_meaningful_change", "low", "low");
        d.reviewed_interpretation.clear();
        QCOMPARE(rowFor({}, d).reviewedInterpretation, QStringLiteral("no_significant_response"));
    }

    // Each row sets the conditions of one queue type and every later one: the first wins.
    void queueTypePrecedence_data()
    {
        // The two change levels that decide a queue type share this one column, so no row can hold
        // both; the order between the other conditions is what the rows put to the test.
        QTest::addColumn<QString>("changeLevel");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<bool>("material");
        // Sets findingsAwaitingReview and reportFinalized together, the pair that keeps a material
        // change out of its own queue type.
        QTest::addColumn<bool>("awaitingAndFinalized");
        QTest::addColumn<int>("blocked");
        QTest::addColumn<bool>("legal");
        QTest::addColumn<int>("exceptions");
        QTest::addColumn<int>("unlocks");
        QTest::addColumn<bool>("awaiting");
        QTest::addColumn<bool>("signoff");
        QTest::addColumn<int>("consistency");
        QTest::addColumn<QString>("queueType");
        QTest::newRow("interpretation beats all") << "interpretation_state_change" << true << true << false << 2 << true
                                                  << 1 << 1 << true << true << 1 << "Reviewed interpretation changes";
        QTest::newRow("major") << "major_change" << true << true << false << 2 << true << 1 << 1 << true << true << 1
                               << "Reviewed major changes";
        // "moderate_change" decides nothing by itself, so the drop is the first condition that
        // holds.
        QTest::newRow("confidence drop") << "moderate_change" << true << true << false << 2 << true << 1 << 1 << true
                                         << true << 1 << "Reviewed confidence drops";
        QTest::newRow("material") << "moderate_change" << false << true << false << 2 << true << 1 << 1 << true << true
                                  << 1 << "Material changes awaiting attention";
        // The material change is passed over because the report is finalized and findings still
        // wait. Blockers, legal review, exceptions and unlocks are all off, so the awaiting flag
        // decides. The filter for material changes treats the same combination differently and
        // does list it; see filters_data.
        QTest::newRow("material, awaiting and finalized falls through")
            << "moderate_change" << false << true << true << 0 << false << 0 << 0 << true << false << 0
            << "Findings awaiting review";
        QTest::newRow("blockers") << "no_meaningful_change" << false << false << false << 1 << true << 1 << 1 << true
                                  << true << 1 << "Governance blockers";
        QTest::newRow("legal") << "no_meaningful_change" << false << false << false << 0 << true << 1 << 1 << true << true
                               << 1 << "Legal review required";
        QTest::newRow("exceptions") << "no_meaningful_change" << false << false << false << 0 << false << 1 << 1 << true
                                    << true << 1 << "Approval exceptions";
        QTest::newRow("unlocks") << "no_meaningful_change" << false << false << false << 0 << false << 0 << 1 << true
                                 << true << 1 << "Pretest unlock events";
        QTest::newRow("findings") << "no_meaningful_change" << false << false << false << 0 << false << 0 << 0 << true
                                  << true << 1 << "Findings awaiting review";
        QTest::newRow("signoff") << "no_meaningful_change" << false << false << false << 0 << false << 0 << 0 << false
                                 << true << 1 << "Reports awaiting final signoff";
        QTest::newRow("consistency") << "no_meaningful_change" << false << false << false << 0 << false << 0 << 0 << false
                                     << false << 1 << "Consistency drift";
        // With nothing set the row still gets a type, "General review", so the queue type is not
        // empty once it has been computed.
        QTest::newRow("general") << "no_reviewed_diff" << false << false << false << 0 << false << 0 << 0 << false
                                 << false << 0 << "General review";
    }

    void queueTypePrecedence()
    {
        QFETCH(QString, changeLevel);
        QFETCH(bool, dropped);
        QFETCH(bool, material);
        QFETCH(bool, awaitingAndFinalized);
        QFETCH(int, blocked);
        QFETCH(bool, legal);
        QFETCH(int, exceptions);
        QFETCH(int, unlocks);
        QFETCH(bool, awaiting);
        QFETCH(bool, signoff);
        QFETCH(int, consistency);
        QFETCH(QString, queueType);
        // The fields are set by hand because reviewQueueTypeOf reads the finished row and nothing
        // else. This allows combinations that would be laborious to reach through records.
        ReviewQueueRow row;
        row.changeLevel = changeLevel;
        row.confidenceDropped = dropped;
        row.materialChange = material;
        // Either column turns the flag on, so the fall-through case does not depend on its
        // separate awaiting column.
        row.findingsAwaitingReview = awaiting || awaitingAndFinalized;
        row.reportFinalized = awaitingAndFinalized;
        row.blockedCount = blocked;
        row.warningCount = 9; // never decides
        row.overrideCount = 9;
        row.legalReviewRequired = legal;
        row.approvalExceptionCount = exceptions;
        row.pretestUnlockCount = unlocks;
        row.reportAwaitingSignoff = signoff;
        row.consistencyCount = consistency;
        QCOMPARE(reviewQueueTypeOf(row), queueType);
    }

    // The derived row: identity, counts from the summary, the queue type computed last.
    void rowFromItsRecords()
    {
        IncidentWorkspaceSnapshot snapshot;
        snapshot.incident = incident(4);
        // This person has a different id and goes first in the list, so the examinee is found only
        // if the lookup goes by id and not by position.
        CasePersonRecord other;
        other.case_person_id = 3;
        other.first_name = QStringLiteral("Other");
        CasePersonRecord examinee;
        examinee.case_person_id = 7;
        // The leading space and the missing last name must both vanish: the expected name is
        // "Dana" with no space on either side.
        examinee.first_name = QStringLiteral(" Dana");
        examinee.last_name = QString();
        IncidentIssueRecord issue;
        issue.issue_id = 9;
        issue.issue_title = QStringLiteral("Cash box");
        snapshot.casePersons = {other, examinee};
        snapshot.issues = {issue};
        GovernanceSummary summary;
        // The numbers are chosen so that each sum and each copied count is distinct from its
        // neighbours, and a swapped field shows up as a wrong value.
        summary.status = QStringLiteral("blocked");
        summary.activeBlockerCount = 2;
        summary.policyBlockCount = 1;
        summary.activeWarningCount = 4;
        summary.policyWarningCount = 3;
        summary.overrideCount = 5;
        summary.approvalExceptionCount = 6;
        summary.pretestUnlockCount = 8;
        summary.legalReviewRequired = true;
        // The empty set means no finalized report, and the final 3 is the number of consistency
        // hits, which the caller counts beforehand.
        const ReviewQueueRow row = makeReviewQueueRow(snapshot.incident, snapshot, examReviewQueue(11, 4, 7, 9), summary,
                                                      diffReviewQueue("interpretation_state_change", "low", "high", true), {}, 3);
        QCOMPARE(row.incidentId, 4);
        QCOMPARE(row.examId, 11);
        QCOMPARE(row.caseNumber, QStringLiteral("C-4"));
        QCOMPARE(row.title, QStringLiteral("Incident 4"));
        QCOMPARE(row.examinee, QStringLiteral("Dana"));
        QCOMPARE(row.issue, QStringLiteral("Cash box"));
        QCOMPARE(row.governanceState, QStringLiteral("blocked"));
        // Active and policy counts are added together: 2 + 1 blockers here, and 4 + 3 warnings
        // below. The other counts are taken over unchanged.
        QCOMPARE(row.blockedCount, 3);
        QCOMPARE(row.warningCount, 7);
        QCOMPARE(row.consistencyCount, 3);
        QCOMPARE(row.overrideCount, 5);
        QCOMPARE(row.approvalExceptionCount, 6);
        QCOMPARE(row.pretestUnlockCount, 8);
        QVERIFY(row.legalReviewRequired);
        // The summary also brings blockers, legal review, exceptions and unlocks, yet the change
        // level from the diff comes first.
        QCOMPARE(row.queueType, QStringLiteral("Reviewed interpretation changes"));

        // A person or issue no longer in the snapshot leaves the text empty.
        const ReviewQueueRow missing =
            makeReviewQueueRow(snapshot.incident, snapshot, examReviewQueue(12, 4, 99, 98), summary, std::nullopt, {}, 0);
        QCOMPARE(missing.examinee, QString());
        QCOMPARE(missing.issue, QString());
    }

    void filters_data()
    {
        QTest::addColumn<QString>("filter"); // "queue:", "severity:" or "drill:" and the entry
        // A comma-separated list of flag names that filters() turns into row fields; an empty
        // string leaves a row with nothing set.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("shown");
        // A row of queue type "Reviewed interpretation changes" with blockers is still listed as a blocker.
        QTest::newRow("queue blockers on an interpretation row") << "queue:Governance blockers" << "interp,blocked" << true;
        QTest::newRow("queue blockers without") << "queue:Governance blockers" << "warning" << false;
        QTest::newRow("queue all") << "queue:All review work" << "" << true;
        // With the report finalized and no findings waiting, a material change no longer needs
        // attention and leaves the list.
        QTest::newRow("queue material, finalized report") << "queue:Material changes awaiting attention"
                                                          << "material,reportFinalized" << false;
        // Waiting findings bring it back in spite of the finalized report. For the same fields
        // reviewQueueTypeOf does not return the material type, so this filter cannot be replaced
        // by comparing queueType with the entry.
        QTest::newRow("queue material, finalized but awaiting") << "queue:Material changes awaiting attention"
                                                                << "material,reportFinalized,awaiting" << true;
        QTest::newRow("queue material, open report") << "queue:Material changes awaiting attention" << "material" << true;
        QTest::newRow("queue confidence drops") << "queue:Reviewed confidence drops" << "dropped" << true;
        QTest::newRow("queue signoff") << "queue:Reports awaiting final signoff" << "signoff" << true;
        QTest::newRow("queue unlocks") << "queue:Pretest unlock events" << "unlock" << true;
        // An entry that is not known hides nothing.
        QTest::newRow("queue unknown entry lists all") << "queue:Something else" << "" << true;
        // "Warning only" means warnings and no blockers; a single blocker takes the row out.
        QTest::newRow("warning only, blocked with warnings") << "severity:Warning only" << "blocked,warning" << false;
        QTest::newRow("warning only, warnings") << "severity:Warning only" << "warning" << true;
        QTest::newRow("blocked only") << "severity:Blocked only" << "blocked" << true;
        QTest::newRow("has overrides, none") << "severity:Has overrides" << "warning" << false;
        QTest::newRow("material only") << "severity:Material changes only" << "material" << true;
        QTest::newRow("drill consistency") << "drill:Consistency Drift" << "consistency" << true;
        QTest::newRow("drill moderate") << "drill:Moderate Change" << "moderate" << true;
        QTest::newRow("drill major on moderate") << "drill:Major Change" << "moderate" << false;
        // The row has no diff, and its level "no_reviewed_diff" does not pass for "no meaningful
        // change".
        QTest::newRow("drill no meaningful") << "drill:No Meaningful Change" << "" << false;
        QTest::newRow("drill increased") << "drill:Confidence Increased" << "increased" << true;
        QTest::newRow("drill decreased, neither") << "drill:Confidence Decreased" << "" << false;
        QTest::newRow("drill finalized only") << "drill:Finalized Only" << "reportFinalized" << true;
        QTest::newRow("drill draft / pending, finalized") << "drill:Draft / Pending Only" << "reportFinalized" << false;
        QTest::newRow("drill report ready") << "drill:Report Ready" << "signoff" << true;
        QTest::newRow("drill overrides") << "drill:Overrides" << "overrides" << true;
    }

    void filters()
    {
        QFETCH(QString, filter);
        QFETCH(QString, setup);
        QFETCH(bool, shown);
        ReviewQueueRow row;
        row.changeLevel = QStringLiteral("no_reviewed_diff");
        // Skipping empty parts makes an empty setup an empty list instead of a list holding one
        // empty name.
        const QStringList flags = setup.split(',', Qt::SkipEmptyParts);
        row.blockedCount = flags.contains("blocked") ? 1 : 0;
        row.warningCount = flags.contains("warning") ? 2 : 0;
        row.overrideCount = flags.contains("overrides") ? 1 : 0;
        row.pretestUnlockCount = flags.contains("unlock") ? 1 : 0;
        row.consistencyCount = flags.contains("consistency") ? 4 : 0;
        row.materialChange = flags.contains("material");
        row.reportFinalized = flags.contains("reportFinalized");
        row.findingsAwaitingReview = flags.contains("awaiting");
        row.reportAwaitingSignoff = flags.contains("signoff");
        row.confidenceDropped = flags.contains("dropped");
        row.confidenceIncreased = flags.contains("increased");
        if (flags.contains("interp"))
            row.changeLevel = QStringLiteral("interpretation_state_change");
        if (flags.contains("moderate"))
            row.changeLevel = QStringLiteral("moderate_change");
        // Computed after all the flags are in place, as in a derived row; any earlier and it would
        // describe a half-filled row.
        row.queueType = reviewQueueTypeOf(row);
        const QString kind = filter.section(':', 0, 0);
        // Takes everything after the first colon, so an entry keeps its spaces and slashes, as in
        // "Draft / Pending Only".
        const QString entry = filter.section(':', 1);
        // The entries that let every row through. Each case checks its filter alone and then
        // through reviewQueueRowShown with the other two set to these and no search text, so the
        // combined result must come from the one filter under test.
        const QString all = QStringLiteral("All review work");
        const QString any = QStringLiteral("Any severity");
        const QString none = QStringLiteral("All");
        if (kind == QLatin1String("queue")) {
            QCOMPARE(reviewQueueFilterShows(entry, row), shown);
            QCOMPARE(reviewQueueRowShown(row, entry, any, none, QString()), shown);
        } else if (kind == QLatin1String("severity")) {
            QCOMPARE(reviewSeverityFilterShows(entry, row), shown);
            QCOMPARE(reviewQueueRowShown(row, all, entry, none, QString()), shown);
        } else {
            QCOMPARE(reviewDrillFilterShows(entry, row), shown);
            QCOMPARE(reviewQueueRowShown(row, all, any, entry, QString()), shown);
        }
    }

    void filterEntriesInComboOrder()
    {
        // The count includes the leading "All review work", so adding or removing a queue type
        // means changing this number too.
        QCOMPARE(reviewQueueTypes().size(), 11);
        QCOMPARE(reviewQueueTypes().first(), QStringLiteral("All review work"));
        QCOMPARE(reviewQueueTypes().last(), QStringLiteral("Material changes awaiting attention"));
        QCOMPARE(reviewSeverityFilters(),
                 QStringList({"Any severity", "Blocked only", "Warning only", "Has overrides", "Material changes only"}));
        QCOMPARE(reviewDrillFilters().first(), QStringLiteral("All"));
        QCOMPARE(reviewDrillFilters().last(), QStringLiteral("Draft / Pending Only"));
        // Every queue type a row can take that is a filter entry is listed under that entry.
        for (const QString &entry : reviewQueueTypes().mid(1)) {
            // mid(1) skips "All review work", which is an entry of the list but not a type a row
            // can take.
            QCOMPARE(reviewQueueTypeLabel(entry), entry);
        }
        QCOMPARE(reviewQueueTypeLabel(QStringLiteral("Consistency drift")), QStringLiteral("Consistency drift"));
        // A code without a label comes back unchanged, so an unexpected value remains visible
        // instead of turning blank.
        QCOMPARE(reviewQueueTypeLabel(QStringLiteral("unknown_code")), QStringLiteral("unknown_code"));
        QCOMPARE(findingsQueueStatusLabel(QStringLiteral("odd")), QStringLiteral("odd"));
    }

    // The search text is trimmed, compared without regard to case and matched anywhere in a field.
    // Spaces alone shrink to an empty search, which shows the row.
    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("shown");
        QTest::newRow("spaces only") << "   " << true;
        QTest::newRow("case number, other case") << "c-7" << true;
        QTest::newRow("state code") << "blocked" << true;
        QTest::newRow("state label, upper case, padded") << "  BLOCKED " << true;
        QTest::newRow("queue type") << "general review" << true;
        QTest::newRow("examinee") << "dana" << true;
        QTest::newRow("findings status") << "no findings" << true;
        QTest::newRow("change level code") << "no_reviewed_diff" << true;
        // "n/a" is what the row's confidence text holds when there is no diff, so this case fails
        // if that column is ever added to the search. The "17" below does the same for the warning
        // count.
        QTest::newRow("confidence is not searched") << "n/a" << false;
        QTest::newRow("count is not searched") << "17" << false;
        QTest::newRow("absent") << "zzz" << false;
    }

    void search()
    {
        QFETCH(QString, search);
        QFETCH(bool, shown);
        // rowFor({}) supplies the texts "No findings", "no_reviewed_diff" and "n/a" that some
        // cases look for; the fields set below supply the rest.
        ReviewQueueRow row = rowFor({});
        row.caseNumber = QStringLiteral("C-7");
        row.examinee = QStringLiteral("Dana Levi");
        row.governanceState = QStringLiteral("blocked");
        row.warningCount = 17;
        row.queueType = QStringLiteral("General review");
        QCOMPARE(reviewQueueRowShown(row, QStringLiteral("All review work"), QStringLiteral("Any severity"),
                                     QStringLiteral("All"), search),
                 shown);
    }

    // Incidents in list order, exams in snapshot order; failed reads leave out what they cover.
    void derivation()
    {
        FakeOfficeSource source;
        FakeIncident first;
        first.snapshot.incident = incident(3);
        // The ids run downwards so that sorting by exam id would be noticed: the rows must come
        // out as 31, then 29.
        first.snapshot.exams = {examReviewQueue(31, 3), examReviewQueue(30, 3), examReviewQueue(29, 3)};
        WorkflowRuleHitRecord consistency;
        consistency.rule_type = QStringLiteral("consistency_check");
        WorkflowRuleHitRecord resolved = consistency;
        resolved.is_active = false;
        WorkflowRuleHitRecord other;
        other.rule_type = QStringLiteral("question_design");
        // Four hits, of which two count: the resolved one is inactive and the other has a
        // different rule type. The number belongs to the incident, so each of its rows shows 2.
        first.snapshot.ruleHits = {consistency, resolved, consistency, other};
        // Failing to list the reports costs no rows; it just means that no exam of this incident
        // is known to have a finalized report.
        first.reportsFail = true;
        first.snapshot.findings = {finding(4, 31, QStringLiteral("2026-11-01"), "l", "r")};
        FakeIncident broken;
        broken.snapshot.incident = incident(2);
        broken.snapshot.exams = {examReviewQueue(20, 2)};
        // The incident has an exam that would give a row, so its absence below comes from the
        // failed load. The third incident loads but has no exams and adds nothing either.
        broken.loadFails = true;
        FakeIncident empty;
        empty.snapshot.incident = incident(1);
        source.incidents = {first, broken, empty};
        // A failed governance summary drops that exam alone; 31 before it and 29 after it still
        // get their rows.
        source.examSummaryFails = {30};
        source.diffs[29] = diffReviewQueue("major_change", "high", "low", true);

        QVector<ReviewQueueRow> rows;
        QString message;
        // Failures below the incident list neither stop the run nor leave a message: the call
        // returns true with whatever could be read.
        QVERIFY(deriveReviewQueueRows(source, rows, message));
        QCOMPARE(message, QString());
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).examId, 31);
        QCOMPARE(rows.at(1).examId, 29);
        for (const ReviewQueueRow &row : rows)
            QCOMPARE(row.consistencyCount, 2);
        // The report list failed: a finalized finding waits for its report.
        QVERIFY(rows.at(0).reportAwaitingSignoff);
        QVERIFY(!rows.at(0).hasReviewedDiff);
        QVERIFY(rows.at(1).hasReviewedDiff);
        // This diff is also a confidence drop from high to low and a material change, but the
        // major change takes precedence.
        QCOMPARE(rows.at(1).queueType, QStringLiteral("Reviewed major changes"));
        // Exam 30 is absent here as well: no comparison is made for an exam whose summary could
        // not be read.
        QCOMPARE(source.compared, QStringList({"31", "29"}));
    }

    void incidentListFailure()
    {
        FakeOfficeSource source;
        FakeIncident one;
        one.snapshot.incident = incident(1);
        // The source does hold an incident with an exam, so the empty result is due to the failed
        // listing and not to a lack of data.
        one.snapshot.exams = {examReviewQueue(1, 1)};
        source.incidents = {one};
        // Starts with three stale rows, because a failed run must clear the caller's list and not
        // leave old rows looking current.
        QVector<ReviewQueueRow> rows(3);
        QString message;
        source.listFails = true;
        QVERIFY(!deriveReviewQueueRows(source, rows, message));
        QVERIFY(rows.isEmpty());
        QCOMPARE(message, QStringLiteral("Failed to list incidents: disk I/O error"));
    }

    void csvHeaderOnlyWhenEmpty()
    {
        // Compared byte for byte: the column order and the single line feed at the end are part of
        // the format.
        QCOMPARE(reviewQueueCsv({}),
                 QByteArray("Case,Title,Examinee,Issue,Queue,Machine,Reviewed,Change,Confidence,State,Blocked,Warnings,"
                            "Consistency,Overrides,ApprovalExceptions,LegalReview,Findings,Report\n"));
    }

    // Every field comes back whole from an independent reader, whatever the title holds.
    void csvRowsReadBackByPython()
    {
        // High to moderate is a drop, so the queue type becomes "Reviewed confidence drops" ahead
        // of the material change. The fields changed below do not alter it, since the type was
        // computed when the row was built.
        ReviewQueueRow row = rowFor({finding(5, 1, QStringLiteral("2026-12-01"), "l", "r")},
                                    diffReviewQueue("moderate_change", "high", "moderate", true));
        // The title brings a comma and double quotes and the examinee a line feed, the characters
        // that force a CSV field to be quoted.
        row.title = QStringLiteral("Theft, \"night\" shift");
        row.examinee = QStringLiteral("Line\nFeed");
        row.governanceState = QStringLiteral("warning");
        row.blockedCount = 0;
        row.warningCount = 2;
        row.legalReviewRequired = true;
        // A default row that did not go through makeReviewQueueRow: even its queue type is empty,
        // while counts are written as 0, legal review as "No" and the report as "Draft / not
        // ready".
        ReviewQueueRow plain;
        plain.caseNumber = QStringLiteral("C-2");
        // The directory and the exported file are removed when dir goes out of scope, also when a
        // check fails and returns early.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("workflow_review_queue.csv"));
        QVERIFY(writeCsvFile(path, reviewQueueCsv({row, plain})));
        // Numbers appear in quotes because the csv reader yields strings only. The escapes are
        // doubled: three backslashes and a quote in this source are a backslash and a quote in the
        // JSON, and a plain quote in the title.
        QCOMPARE(pythonCsvReviewQueue(path),
                 QStringLiteral(
                     "[[\"Case\", \"Title\", \"Examinee\", \"Issue\", \"Queue\", \"Machine\", \"Reviewed\", \"Change\", "
                     "\"Confidence\", \"State\", \"Blocked\", \"Warnings\", \"Consistency\", \"Overrides\", "
                     "\"ApprovalExceptions\", \"LegalReview\", \"Findings\", \"Report\"], "
                     "[\"C-1\", \"Theft, \\\"night\\\" shift\", \"Line\\nFeed\", \"\", \"Reviewed confidence drops\", "
                     "\"no_significant_response\", \"significant_response\", \"moderate_change\", \"high -> moderate\", "
                     "\"warning\", \"0\", \"2\", \"0\", \"0\", \"0\", \"Yes\", \"Finalized\", \"Awaiting signoff\"], "
                     "[\"C-2\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"0\", \"0\", \"0\", \"0\", \"0\", "
                     "\"No\", \"\", \"Draft / not ready\"]]"));
    }
};

// Starts a QCoreApplication without any GUI, which is enough for QProcess and the row logic. The
// moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_ReviewQueue)
#include "tst_ReviewQueue.moc"
