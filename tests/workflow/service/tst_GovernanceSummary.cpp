/*
 * Qt Test cases for the governance summary: how an incident's stored rule hits, overrides,
 * jurisdiction rules and the workflow policies turn into counts, message texts and a status of
 * ready, warning or blocked. The earlier tests call computeGovernanceSummary directly with a
 * policy list built in memory. The later ones go through WorkflowService on a WorkflowTestDatabase
 * and cover the guidance items per area, policies read from the database, and a policy read that
 * fails. The helpers at the top build single records, and counts() packs the numbers into one
 * string so that a table row can state them all at once.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "workflow/service/GovernanceSummary.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

using namespace ServiceTestSupport;

namespace {

// Labels and values are parallel lists in the order of the summary lines, so they must be extended
// together. At least five lines must exist, or at() fails, which is why callers check the lines
// first. A failed QCOMPARE returns only from this helper: the test is marked as failed, but its
// remaining statements still run.
void compareCountLines(const GovernanceSummary &summary)
{
    const QStringList labels{"Active blockers: ", "Active warnings: ", "Overrides: ", "Approval exceptions: ",
                             "Pretest unlock events: "};
    const int values[] = {summary.activeBlockerCount, summary.activeWarningCount, summary.overrideCount,
                          summary.approvalExceptionCount, summary.pretestUnlockCount};
    for (int i = 0; i < labels.size(); ++i)
        QCOMPARE(summary.summaryLines.at(i), labels.at(i) + QString::number(values[i]));
}

WorkflowPolicyRuleRecord policy(const QString &code, const QString &scope, const QString &level,
                                bool active = true)
{
    WorkflowPolicyRuleRecord p;
    p.policy_code = code;
    p.policy_scope = scope;
    p.enforcement_level = level;
    p.active_flag = active;
    return p;
}

// The five policies as the database is first installed.
QVector<WorkflowPolicyRuleRecord> seeded()
{
    // Four policies block and only the report policy warns, which is why an active legal review
    // gives "blocked" at exam_preparation and findings but "warning" at report.
    return {policy("question_warning_approval_requires_reason", "question_design", "block"),
            policy("pretest_unlock_requires_reason", "pretest_review", "block"),
            policy("legal_review_blocks_workflow_launch", "exam_preparation", "block"),
            policy("findings_finalization_requires_governance_clearance", "findings", "block"),
            policy("report_requires_governance_review_for_legal_flag", "report", "warn")};
}

WorkflowRuleHitRecord storedHit(const QString &severity, bool active = true)
{
    WorkflowRuleHitRecord h;
    h.severity = severity;
    h.is_active = active;
    return h;
}

// In C++ the word override is reserved only in certain places, so it is a valid function name. An
// exam id of 0 makes an override count for whichever exam the summary is built for, as variants 3
// and 5 show.
WorkflowOverrideRecord override(int examId, const QString &type)
{
    WorkflowOverrideRecord o;
    o.exam_id = examId;
    o.override_type = type;
    return o;
}

// A rule calls for legal review only if both flags are true. The active flag comes first in the
// argument list, so legalRule(false, true) is the inactive rule and legalRule(true, false) the one
// without legal review.
JurisdictionRuleRecord legalRule(bool active = true, bool legal = true)
{
    JurisdictionRuleRecord r;
    r.requires_legal_review = legal;
    r.active_flag = active;
    return r;
}

// The order is blockers, warnings, overrides, approval exceptions, pretest unlocks, legal review,
// policy blocks, policy warnings. Legal review prints as 0 or 1, so "0 0 0 0 0 1 0 1" means legal
// review required and one policy warning.
QString counts(const GovernanceSummary &s)
{
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
        .arg(s.activeBlockerCount).arg(s.activeWarningCount).arg(s.overrideCount)
        .arg(s.approvalExceptionCount).arg(s.pretestUnlockCount).arg(s.legalReviewRequired)
        .arg(s.policyBlockCount).arg(s.policyWarningCount);
}

}

class tst_GovernanceSummary : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others and skips them if it fails, so a database setup
    // that did not work is reported once with its own message.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
    }

    void emptySnapshotIsReady()
    {
        IncidentWorkspaceSnapshot s;
        s.incident.incident_id = 9;
        GovernanceSummary summary;
        // A leftover message shows whether the summary is reset before it is filled; it must be
        // gone afterwards.
        summary.blockerMessages << QStringLiteral("stale");
        // The findings stage has a blocking policy in seeded(), yet the status is "ready": a
        // policy in scope has no effect until there is a blocker or a legal review for it to act
        // on.
        computeGovernanceSummary(s, 3, QStringLiteral("findings"), seeded(), summary);
        QCOMPARE(summary.incidentId, 9);
        QCOMPARE(summary.examId, 3);
        QCOMPARE(summary.stage, QStringLiteral("findings"));
        QCOMPARE(summary.status, QStringLiteral("ready"));
        QVERIFY(summary.blockerMessages.isEmpty());
        QVERIFY(summary.warningMessages.isEmpty());
        QCOMPARE(summary.summaryLines, (QStringList{"Active blockers: 0", "Active warnings: 0",
                                                    "Overrides: 0", "Approval exceptions: 0",
                                                    "Pretest unlock events: 0",
                                                    "Legal review required: no"}));
    }

    void summary_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<int>("examId");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QStringList>("blockers");
        QTest::addColumn<QStringList>("warnings");
        const QString activeBlockers = "Active governance blockers remain in the workflow.";
        const QString activeWarnings = "Active governance warnings remain in the workflow.";
        QTest::newRow("one active block, global") << 1 << 0 << "global" << "blocked" << "1 0 0 0 0 0 0 0"
            << QStringList{activeBlockers} << QStringList{};
        // The stored hit and the policy are counted apart: one active blocker plus one policy
        // block, with a message for each and the blocker's message first.
        QTest::newRow("one active block, findings policy blocks too") << 1 << 0 << "findings" << "blocked"
            << "1 0 0 0 0 0 1 0"
            << QStringList{activeBlockers, "Findings finalization is blocked until governance blockers are resolved."}
            << QStringList{};
        // Of four stored hits only the active "warning" counts. The inactive block, "Block" with a
        // capital and "error" are all passed over, so the findings policy finds no blocker either.
        QTest::newRow("inactive and odd severities not counted") << 2 << 0 << "findings" << "warning"
            << "0 1 0 0 0 0 0 0" << QStringList{} << QStringList{activeWarnings};
        // The override raises the status to "warning" but adds no message, because its type is
        // neither an approval exception nor a pretest unlock.
        QTest::newRow("override of exam 0 counts for exam 5") << 3 << 5 << "global" << "warning"
            << "0 0 1 0 0 0 0 0" << QStringList{} << QStringList{};
        QTest::newRow("override of exam 7 not for exam 5") << 4 << 5 << "global" << "ready"
            << "0 0 0 0 0 0 0 0" << QStringList{} << QStringList{};
        QTest::newRow("override of exam 7 for exam 7") << 4 << 7 << "global" << "warning"
            << "0 0 1 1 0 0 0 0" << QStringList{}
            << QStringList{"Question sets have been reviewed or approved with recorded warning exceptions."};
        // Asking for exam 0 takes in the overrides of every exam, so the one recorded for exam 7
        // counts here although it did not for exam 5.
        QTest::newRow("override of exam 7 for all exams") << 4 << 0 << "global" << "warning"
            << "0 0 1 1 0 0 0 0" << QStringList{}
            << QStringList{"Question sets have been reviewed or approved with recorded warning exceptions."};
        QTest::newRow("exception kinds") << 5 << -1 << "global" << "warning" << "0 0 3 2 1 0 0 0"
            << QStringList{}
            << QStringList{"Question sets have been reviewed or approved with recorded warning exceptions.",
                           "Pretest material has been unlocked after review."};
        QTest::newRow("legal review, report stage warns") << 6 << 0 << "report" << "warning"
            << "0 0 0 0 0 1 0 1" << QStringList{}
            << QStringList{"Report governance review is recommended because legal review remains active."};
        QTest::newRow("legal review, exam preparation blocks") << 6 << 0 << "exam_preparation" << "blocked"
            << "0 0 0 0 0 1 1 0" << QStringList{"Legal review is required before continuing."} << QStringList{};
        // No blocker is stored here; the active legal review alone is enough for the findings
        // clearance policy to block.
        QTest::newRow("legal review, findings blocks") << 6 << 0 << "findings" << "blocked"
            << "0 0 0 0 0 1 1 0"
            << QStringList{"Findings finalization is blocked until governance blockers are resolved."}
            << QStringList{};
        // No seeded policy has the scope "global", so nothing is blocked and no message is
        // written, but a legal review by itself still lifts the status to "warning".
        QTest::newRow("legal review, global stage: no policy") << 6 << 0 << "global" << "warning"
            << "0 0 0 0 0 1 0 0" << QStringList{} << QStringList{};
        QTest::newRow("inactive or non-legal rules") << 7 << 0 << "exam_preparation" << "ready"
            << "0 0 0 0 0 0 0 0" << QStringList{} << QStringList{};
        QTest::newRow("global-scoped policy set warn applies to any stage") << 8 << 0 << "global" << "warning"
            << "0 0 0 0 0 1 0 1" << QStringList{} << QStringList{"Legal review remains pending."};
        QTest::newRow("policy off, inactive, or unknown level: no effect") << 9 << 0 << "exam_preparation"
            << "warning" << "0 0 0 0 0 1 0 0" << QStringList{} << QStringList{};
        QTest::newRow("first applying policy wins") << 10 << 0 << "exam_preparation" << "warning"
            << "0 0 0 0 0 1 0 1" << QStringList{} << QStringList{"Legal review remains pending."};
    }

    void summary()
    {
        QFETCH(int, variant);
        QFETCH(int, examId);
        QFETCH(QString, stage);
        IncidentWorkspaceSnapshot s;
        // Starts from the seeded list. Cases 8 and 10 put a policy in front of it, and case 9
        // replaces it.
        QVector<WorkflowPolicyRuleRecord> policies = seeded();
        switch (variant) {
        case 1: s.ruleHits << storedHit("block"); break;
        // storedHit() makes the hits active by default, so "Block" and "error" are passed over for
        // their severity alone and not for their flag.
        case 2: s.ruleHits << storedHit("block", false) << storedHit("Block") << storedHit("error")
                           << storedHit("warning"); break;
        case 3: s.overrides << override(0, "exam_plan_step_override"); break;
        case 4: s.overrides << override(7, "question_approval_warning"); break;
        case 5: s.overrides << override(0, "question_approval_warning") << override(0, "question_review_warning")
                            << override(0, "pretest_unlock"); break;
        case 6: s.jurisdictionRules << legalRule(); break;
        case 7: s.jurisdictionRules << legalRule(false, true) << legalRule(true, false); break;
        case 8: s.jurisdictionRules << legalRule();
                policies.prepend(policy("legal_review_blocks_workflow_launch", "global", "warn"));
                break;
        case 9: s.jurisdictionRules << legalRule();
                // Three policies with the right code and scope that must still do nothing: one is
                // switched off by its level, one by its flag, and the last has a level in the
                // wrong case. The legal review alone then accounts for the "warning" status.
                policies = {policy("legal_review_blocks_workflow_launch", "exam_preparation", "off"),
                            policy("legal_review_blocks_workflow_launch", "exam_preparation", "block", false),
                            policy("legal_review_blocks_workflow_launch", "exam_preparation", "Block")};
                break;
        case 10: s.jurisdictionRules << legalRule();
                 // The added policy shares its code and scope with a seeded one that blocks.
                 // Standing first, its "warn" wins, and the later one is not applied on top: one
                 // policy warning and no policy block.
                 policies.prepend(policy("legal_review_blocks_workflow_launch", "exam_preparation", "warn"));
                 break;
        }
        GovernanceSummary summary;
        computeGovernanceSummary(s, examId, stage, policies, summary);
        // QTEST compares its first argument with the current row's value in the named column, so
        // these four columns need no QFETCH.
        QTEST(summary.status, "status");
        QTEST(counts(summary), "counts");
        QTEST(summary.blockerMessages, "blockers");
        QTEST(summary.warningMessages, "warnings");
        // Five count lines and the legal review line. The size is checked before
        // compareCountLines() reads lines by index.
        QCOMPARE(summary.summaryLines.size(), 6);
        QCOMPARE(summary.summaryLines.last(), summary.legalReviewRequired
                 ? QStringLiteral("Legal review required: yes") : QStringLiteral("Legal review required: no"));
        compareCountLines(summary);

        // Without its texts (as the office analytics read it) the same counts and status.
        GovernanceSummary counted;
        // The last argument, false, leaves the texts out. This old line shows that the lists are
        // still emptied in that mode and not merely left unwritten.
        counted.summaryLines << QStringLiteral("left from before");
        computeGovernanceSummary(s, examId, stage, policies, counted, false);
        QCOMPARE(counted.status, summary.status);
        QCOMPARE(counts(counted), counts(summary));
        QCOMPARE(counted.legalReviewRequired, summary.legalReviewRequired);
        QCOMPARE(counted.summaryLines, QStringList());
        QCOMPARE(counted.blockerMessages, QStringList());
        QCOMPARE(counted.warningMessages, QStringList());
    }

    // Every count's line carries its count, small or large.
    void countLinesOfLargeCounts()
    {
        IncidentWorkspaceSnapshot s;
        s.incident.incident_id = 3;
        // Of 40 overrides, i = 0 to 16 give 17 unlocks and the other 23 are approval exceptions.
        // Odd values of i give 20 blocks and even ones 20 warnings. The differing two-digit
        // numbers would reveal a line that carries another line's count.
        for (int i = 0; i < 40; ++i) {
            // Within the loop body this variable hides the helper function of the same name.
            WorkflowOverrideRecord override;
            override.workflow_override_id = i + 1;
            override.override_type = i < 17 ? QStringLiteral("pretest_unlock") : QStringLiteral("question_review_warning");
            s.overrides << override;
            WorkflowRuleHitRecord hit;
            hit.is_active = true;
            hit.severity = i % 2 ? QStringLiteral("block") : QStringLiteral("warning");
            s.ruleHits << hit;
        }
        GovernanceSummary summary;
        computeGovernanceSummary(s, 0, QStringLiteral("global"), {}, summary);
        QCOMPARE(summary.summaryLines.mid(0, 5),
                 (QStringList{"Active blockers: 20", "Active warnings: 20", "Overrides: 40", "Approval exceptions: 23",
                              "Pretest unlock events: 17"}));
        compareCountLines(summary);
    }

    void guidance_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<int>("variant");
        // The variants are those of guidance(): 0 leaves the incident consistent, 1 spoils the
        // wording of issue and question, 2 sets the review to pending, and 3 adds an inconclusive
        // finding.
        QTest::addColumn<QStringList>("expected"); // title|severity
        QTest::newRow("question design, two warnings") << "question_design" << 1
            << QStringList{"Question drafting|warning", "Resolve wording drift|warning"};
        QTest::newRow("question design, clean") << "question_design" << 0
            << QStringList{"Question drafting|info"};
        // A warning adds the second item here, but its severity stays "info", whereas in question
        // design the same situation turns both items to "warning".
        QTest::newRow("issues with a warning stays info") << "issues" << 1
            << QStringList{"Issue framing|info", "Primary issue QA|info"};
        QTest::newRow("issues clean") << "issues" << 0 << QStringList{"Issue framing|info"};
        // A pending review is a blocking hit in the rules, yet guidance goes no higher than
        // "warning" for it.
        QTest::newRow("pretest with a blocker") << "pretest_review" << 2
            << QStringList{"Pretest assistance|warning", "Review completeness|warning"};
        QTest::newRow("pretest clean") << "pretest_review" << 0 << QStringList{"Pretest assistance|info"};
        // Findings give the same two items with or without warnings; only the severity changes.
        QTest::newRow("findings with warnings") << "findings" << 3
            << QStringList{"Findings drafting|warning", "Recommendation drafting|warning"};
        QTest::newRow("findings clean") << "findings" << 0
            << QStringList{"Findings drafting|info", "Recommendation drafting|info"};
        QTest::newRow("report always info") << "report" << 3 << QStringList{"Report output|info"};
        // An area without guidance is not an error: the call succeeds and returns an empty list.
        QTest::newRow("unknown area") << "exams" << 1 << QStringList{};
        QTest::newRow("empty area") << "" << 1 << QStringList{};
    }

    void guidance()
    {
        QFETCH(QString, area);
        QFETCH(int, variant);
        QFETCH(QStringList, expected);
        // The snapshot has no question set, so the question is compared with the primary issue
        // directly. No time anchor is set on either side, which keeps the time rule quiet in the
        // clean rows.
        IncidentWorkspaceSnapshot s;
        IncidentIssueRecord issue;
        issue.issue_id = 1;
        issue.status_code = QStringLiteral("primary");
        issue.issue_statement = QStringLiteral("Did he take the van");
        issue.action_verb = QStringLiteral("take");
        issue.target_object = QStringLiteral("van");
        s.issues << issue;
        QuestionRecord q;
        q.question_id = 2;
        q.question_text = QStringLiteral("Did you take the van");
        s.questions << q;
        QuestionPretestReviewRecord r;
        r.question_id = 2;
        r.review_status = QStringLiteral("understood");
        s.questionReviews << r;
        if (variant == 1) {
            // "Did he do it" has neither "take" nor "van", so the issue and the question both lose
            // verb and target, and the issues and question_design areas each get warnings.
            s.issues[0].issue_statement = QStringLiteral("Did he do it");
            s.questions[0].question_text = QStringLiteral("Did you do it");
        } else if (variant == 2) {
            s.questionReviews[0].review_status = QStringLiteral("pending");
        } else if (variant == 3) {
            FindingRecord f;
            f.final_result = QStringLiteral("inconclusive");
            s.findings << f;
        }
        // The database is declared before the service so that it is destroyed after it; the
        // service must not outlive the file it was opened on.
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        QVector<GuidanceItem> items;
        // An old entry that must not survive the call, which shows most plainly in the rows that
        // expect no items.
        items << GuidanceItem();
        const WorkflowResult result = service.buildAreaGuidance(s, 0, area, items);
        QVERIFY(result.ok);
        QVERIFY(result.message.isEmpty());
        QStringList seen;
        for (const GuidanceItem &item : items) {
            QCOMPARE(item.area, area);
            QVERIFY(!item.text.isEmpty());
            seen << item.title + QLatin1Char('|') + item.severity;
        }
        QCOMPARE(seen, expected);
    }

    // The service reads the stored policies; an administrator's change is seen at once.
    void summaryReadsStoredPolicies()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        IncidentWorkspaceSnapshot s;
        s.jurisdictionRules << legalRule();
        GovernanceSummary summary;
        QVERIFY(service.buildGovernanceSummary(s, 0, QStringLiteral("report"), summary).ok);
        QCOMPARE(summary.policyWarningCount, 1);
        // An empty string from exec() is taken as success, so a failing statement shows its text
        // in the test output. Only the level changes, from "warn" to "block".
        QCOMPARE(exec(db.path(), "UPDATE workflow_policy_rules SET enforcement_level='block' "
                                 "WHERE policy_code='report_requires_governance_review_for_legal_flag'"),
                 QString());
        // The same service object is asked again, so policies kept from the first call would still
        // give a warning. The level also chooses the text: "recommended" for a warning, "required"
        // for a block.
        QVERIFY(service.buildGovernanceSummary(s, 0, QStringLiteral("report"), summary).ok);
        QCOMPARE(summary.status, QStringLiteral("blocked"));
        QCOMPARE(summary.blockerMessages,
                 QStringList{"Report governance review is required before report finalization."});
    }

    void failedPolicyReadLeavesSummary()
    {
        WorkflowTestDatabase db;
        WorkflowService service(db.path());
        // Renaming the table makes the policy read fail while the rest of the database stays
        // usable.
        QCOMPARE(exec(db.path(), "ALTER TABLE workflow_policy_rules RENAME TO gone"), QString());
        GovernanceSummary summary;
        // A marker in the output: after a failure the caller's summary must be as it was, so
        // nothing may be written to it before the policies have been read.
        summary.stage = QStringLiteral("untouched");
        const WorkflowResult result =
            service.buildGovernanceSummary(IncidentWorkspaceSnapshot(), 0, QStringLiteral("report"), summary);
        QVERIFY(!result.ok);
        QVERIFY2(result.message.startsWith(QLatin1String("Failed to")), qPrintable(result.message));
        QCOMPARE(summary.stage, QStringLiteral("untouched"));

        QVector<RuleHit> hits;
        // Rule evaluation does not need the policy table, so the same service must still succeed
        // here, with no message and no warnings.
        const WorkflowResult rules = service.evaluateWorkflowRules(IncidentWorkspaceSnapshot(), 0, QString(), hits);
        QVERIFY(rules.ok);
        QVERIFY(rules.message.isEmpty() && rules.warnings.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_GovernanceSummary)
#include "tst_GovernanceSummary.moc"
