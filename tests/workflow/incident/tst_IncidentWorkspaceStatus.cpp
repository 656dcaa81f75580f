/*
 * Checks the functions that derive the next step, the progress chips, the readiness banner, the
 * tab lookup and the header texts from incident data, without a database. Most inputs come from
 * upTo(), which fills a snapshot step by step, so the data rows need to name only a stage number;
 * the edge-case tests then change single fields. The next step, the chips and the readiness areas
 * judge the same snapshot by different rules, so a stage can be ready in one and still open in
 * another. Expected states are compared as strings of first letters, one letter for each chip or
 * area in order.
 */
#include "tests/next/InterfaceRowsTranslator.h"

#include "workflow/incident/IncidentWorkspaceStatus.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// Builds a snapshot that satisfies the first `stage` steps of the work path, in the order of
// the header's next-step rows: intake, examinee, facts, primary issue, approved set, pretest,
// suitability, consent, plan, exam, finalized finding.
IncidentWorkspaceSnapshot upTo(int stage)
{
    IncidentWorkspaceSnapshot s;
    // The conditions use >= and build on each other: stage 5 holds everything from stages 1 to 4
    // plus an approved set, and stage 0 is an empty snapshot. A new step in the middle shifts the
    // later numbers, and with them the data rows of the tests below.
    if (stage >= 1) {
        s.incident.case_number = QStringLiteral("C-1");
        s.incident.incident_title = QStringLiteral("Cash box");
        s.incident.incident_type = QStringLiteral("specific_issue");
        s.incident.allegation_summary = QStringLiteral("Missing cash");
    }
    if (stage >= 2) {
        CasePersonRecord p;
        // The flag matters, not just the row: a person without it leaves the next step at
        // "persons".
        p.is_examinee_candidate = true;
        s.casePersons << p;
    }
    if (stage >= 3)
        s.facts << IncidentFactRecord();
    if (stage >= 4) {
        IncidentIssueRecord i;
        // Codes are compared exactly, so this must stay in lower case; "Primary" would leave the
        // issue step open.
        i.status_code = QStringLiteral("primary");
        s.issues << i;
    }
    if (stage >= 5) {
        QuestionSetRecord q;
        q.operator_status = QStringLiteral("approved");
        s.questionSets << q;
    }
    // From here on the work path moves past pretest. The readiness banner in addition wants a
    // question set, which stage 5 has already added.
    if (stage >= 6)
        s.pretestReview.review_status = QStringLiteral("locked");
    if (stage >= 7) {
        SuitabilityReviewRecord r;
        r.final_suitability_status = QStringLiteral("suitable");
        s.suitabilityReviews << r;
    }
    if (stage >= 8) {
        ConsentRecord c;
        c.accepted_flag = true;
        s.consents << c;
    }
    if (stage >= 9) {
        ExamPlanRecord p;
        p.plan_status = QStringLiteral("ready");
        s.examPlans << p;
    }
    // An exam record with default values is enough for this step; its presence counts, not its
    // status.
    if (stage >= 10)
        s.exams << ExamRecord();
    if (stage >= 11) {
        FindingRecord f;
        // A filled timestamp is what sets a finalized finding apart from a draft. The default
        // FindingRecord used in the warning tests lacks it and gives only a warning.
        f.finalized_at = QStringLiteral("2026-12-01 10:00:00");
        s.findings << f;
    }
    return s;
}

// Takes the entity before the severity, the reverse of the "severity:entity:active" text in the
// readiness rows.
WorkflowRuleHitRecord hitIncidentWorkspaceStatus(const QString &entity, const QString &severity, bool active)
{
    WorkflowRuleHitRecord h;
    h.entity_name = entity;
    h.severity = severity;
    h.is_active = active;
    return h;
}

// Shortens each chip state to its first letter, r for ready, w for warning and b for blocked, so
// that the ten chips can be compared as one short string and a mismatch shows its position.
QStringList chipStates(const IncidentWorkspaceSnapshot &s)
{
    QStringList out;
    for (const IncidentWorkspaceAreaState &c : incidentWorkspaceProgressChips(s))
        out << c.state.left(1);
    return out;
}

// The same shortening for the eight readiness areas. Their order is that of the detail text:
// issue, questions, pretest, suitability, consent, exam, findings, report.
QStringList areaStates(const IncidentWorkspaceReadiness &r)
{
    QStringList out;
    for (const IncidentWorkspaceAreaState &a : r.areas)
        out << a.state.left(1);
    return out;
}

} // namespace

class IncidentWorkspaceStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void nextStep_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("button");
        // Row n is what the header asks for once the first n steps are done, so the order must
        // match upTo(). For example, stage 3 has intake, examinee and facts, and row 3 asks for
        // the issue.
        const char *const rows[][2] = {
            {"details", "Complete Intake"},     {"persons", "Open Linked Persons"},
            {"facts", "Add Facts"},             {"issues", "Define Issue"},
            {"questions", "Open Question Design"}, {"pretest", "Open Pretest Review"},
            {"suitability", "Open Suitability"}, {"consent", "Open Consent"},
            {"exam_plan", "Open Exam Plan"},    {"exam_prep", "Open Exam Preparation"},
            {"findings", "Open Findings"},      {"report", "Open Report"},
        };
        // The bound is written out while the array takes its size from the rows, so a row added
        // above is not tested until this number grows too.
        for (int stage = 0; stage < 12; ++stage)
            QTest::addRow("stage %d", stage) << stage << rows[stage][0] << rows[stage][1];
    }

    void nextStep()
    {
        QFETCH(int, stage);
        QFETCH(QString, code);
        QFETCH(QString, button);
        const IncidentWorkspaceNextStep step = incidentWorkspaceNextStep(upTo(stage));
        QCOMPARE(step.stepCode, code);
        QCOMPARE(QString::fromUtf8(step.button), button);
        QVERIFY(QString::fromUtf8(step.text).startsWith(QStringLiteral("Next best step: ")));
        // Every code the header offers opens a tab.
        QVERIFY(incidentWorkspaceStepTab(code) >= 0);
    }

    void nextStepEdgeCases()
    {
        // Persons without an examinee candidate: the header asks for persons, the chip is ready.
        IncidentWorkspaceSnapshot s = upTo(4);
        // Stage 4 already has facts and a primary issue, so the step falls back to persons
        // although later work exists: the first open step wins.
        s.casePersons[0].is_examinee_candidate = false;
        QCOMPARE(incidentWorkspaceNextStep(s).stepCode, QStringLiteral("persons"));
        QCOMPARE(chipStates(s).at(1), QStringLiteral("r"));
        // Caution does not count as suitable.
        s = upTo(6);
        // Stage 6 is the last one without a suitability review, which makes the caution review the
        // only one the rule can see.
        SuitabilityReviewRecord caution;
        caution.final_suitability_status = QStringLiteral("suitable_with_caution");
        s.suitabilityReviews << caution;
        QCOMPARE(incidentWorkspaceNextStep(s).stepCode, QStringLiteral("suitability"));
        // Codes compare exactly.
        s = upTo(4);
        s.issues[0].status_code = QStringLiteral("Primary");
        QCOMPARE(incidentWorkspaceNextStep(s).stepCode, QStringLiteral("issues"));
        s = upTo(1);
        // A single blank passes as a filled summary. The text is not trimmed, so intake counts as
        // done and the step moves on to persons.
        s.incident.allegation_summary = QStringLiteral(" ");
        QCOMPARE(incidentWorkspaceNextStep(s).stepCode, QStringLiteral("persons"));
    }

    void stepCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("tab");
        // The numbers are positions in the tab list. They jump from 9 to 11 because the tab at 10
        // has no step of its own.
        QTest::newRow("details") << "details" << 0;
        QTest::newRow("persons") << "persons" << 1;
        QTest::newRow("facts") << "facts" << 2;
        QTest::newRow("issues") << "issues" << 3;
        QTest::newRow("questions") << "questions" << 4;
        QTest::newRow("pretest") << "pretest" << 5;
        QTest::newRow("suitability") << "suitability" << 6;
        QTest::newRow("consent") << "consent" << 7;
        QTest::newRow("exam_plan") << "exam_plan" << 8;
        QTest::newRow("exam_prep") << "exam_prep" << 9;
        QTest::newRow("findings") << "findings" << 11;
        QTest::newRow("analytics") << "analytics" << 12;
        QTest::newRow("report") << "report" << 13;
        // From here on the codes are unknown and give -1, which callers can tell apart from tab 0.
        // Matching is exact, so neither letter case nor a leading blank is forgiven.
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("other case") << "Details" << -1;
        QTest::newRow("exams has no step") << "exams" << -1;
        QTest::newRow("blank around") << " details" << -1;
        QTest::newRow("audit has no step") << "audit" << -1;
    }

    void stepCodes()
    {
        QFETCH(QString, code);
        QFETCH(int, tab);
        QCOMPARE(incidentWorkspaceStepTab(code), tab);
    }

    void tabTitles()
    {
        const QVector<const char *> &titles = incidentWorkspaceTabTitles();
        // Sixteen titles give indexes 0 to 15. Index 9 is also the tab that "exam_prep" maps to in
        // stepCodes_data(), so this check ties the titles to the step lookup.
        QCOMPARE(titles.size(), 16);
        QCOMPARE(QString::fromUtf8(titles.at(9)), QStringLiteral("Exam Preparation"));
        QCOMPARE(QString::fromUtf8(titles.at(15)), QStringLiteral("Audit"));
    }

    void progress_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QString>("chips"); // first letter of each chip state
        QTest::addColumn<QString>("next");
        // With nothing entered the third chip, for facts, starts as a warning, while the other
        // nine start blocked.
        QTest::newRow("empty") << 0 << "bbwbbbbbbb" << "Complete intake";
        QTest::newRow("intake") << 1 << "rbwbbbbbbb" << "Add linked persons";
        QTest::newRow("persons") << 2 << "rrwbbbbbbb" << "Capture facts";
        QTest::newRow("facts") << 3 << "rrrbbbbbbb" << "Define primary issue";
        QTest::newRow("issue") << 4 << "rrrrbbbbbb" << "Approve question set";
        QTest::newRow("set") << 5 << "rrrrrbbbbb" << "Finish pretest";
        // Uses stage 8 because stages 6 to 8 together turn just one more chip ready: five are
        // ready at stage 5 and six here. The chips do not show suitability and consent as steps of
        // their own.
        QTest::newRow("pretest") << 8 << "rrrrrrbbbb" << "Confirm exam plan";
        QTest::newRow("plan") << 9 << "rrrrrrrbbb" << "Prepare exam";
        QTest::newRow("exam") << 10 << "rrrrrrrrbb" << "Draft findings";
        // Even with a finalized finding the last chip only reaches warning, and the text still
        // asks for the report.
        QTest::newRow("finalized") << 11 << "rrrrrrrrrw" << "Finalize report";
    }

    void progress()
    {
        QFETCH(int, stage);
        QFETCH(QString, chips);
        QFETCH(QString, next);
        QCOMPARE(chipStates(upTo(stage)).join(QString()), chips);
        QCOMPARE(QString::fromUtf8(progressNextActionText(upTo(stage))), next);
    }

    void progressWarnings()
    {
        IncidentWorkspaceSnapshot s = upTo(4);
        QuestionSetRecord draft;
        draft.operator_status = QStringLiteral("draft");
        s.questionSets << draft;
        ExamPlanRecord plan;
        plan.plan_status = QStringLiteral("in_progress");
        s.examPlans << plan;
        s.findings << FindingRecord();
        // Read in order: the four steps of stage 4 are ready, the draft set warns, pretest is
        // blocked, the plan in progress warns, the exam is blocked, the finding that is not
        // finalized warns, and the last chip is blocked.
        QCOMPARE(chipStates(s).join(QString()), QStringLiteral("rrrrwbwbwb"));
        // An empty intake title names nothing even with a case number.
        s.incident.incident_title.clear();
        // The title alone is enough to turn the first chip back to blocked, with the other intake
        // fields still filled.
        QCOMPARE(chipStates(s).at(0), QStringLiteral("b"));
        QCOMPARE(incidentWorkspaceTitle(s.incident), QStringLiteral("New Incident Workspace"));
    }

    void readiness_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<QStringList>("hits"); // severity:entity:active
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("areas");
        QTest::newRow("empty") << 0 << QStringList() << "Blocked" << "#b71c1c" << "Complete intake fields first."
                               << "bbbbbbbb";
        // The banner goes straight to the primary issue, although persons and facts are missing
        // too. Those two have no readiness area, unlike in the header's next step.
        QTest::newRow("intake only") << 1 << QStringList() << "Blocked" << "#b71c1c"
                                     << "Define and mark a primary issue." << "bbbbbbbb";
        QTest::newRow("issue") << 4 << QStringList() << "Blocked" << "#b71c1c"
                               << "Draft and approve the question set." << "rbbbbbbb";
        QTest::newRow("set") << 5 << QStringList() << "Blocked" << "#b71c1c" << "Finish pretest review."
                             << "rrbbbbbb";
        QTest::newRow("pretest") << 6 << QStringList() << "Blocked" << "#b71c1c" << "Complete suitability review."
                                 << "rrrbbbbb";
        QTest::newRow("suitable") << 7 << QStringList() << "Blocked" << "#b71c1c" << "Capture consent/compliance."
                                  << "rrrrbbbb";
        // Three areas are still blocked, yet the status is only Warning. In these rows the status
        // stays Blocked until the first five areas, up to consent, are ready; a missing exam,
        // finding or report does not block it.
        QTest::newRow("consent") << 8 << QStringList() << "Warning" << "#9a6a00"
                                 << "Create the exam record and review readiness." << "rrrrrbbb";
        QTest::newRow("exam") << 10 << QStringList() << "Warning" << "#9a6a00" << "Draft and finalize findings."
                              << "rrrrrrbb";
        // Here the report area is ready, while the last progress chip at the same stage 11 is
        // still a warning.
        QTest::newRow("complete") << 11 << QStringList() << "Ready" << "#2f7d32"
                                  << "Workflow path is ready. Review remaining warnings before final output."
                                  << "rrrrrrrr";
        QTest::newRow("complete, one warning") << 11 << QStringList{"warning:incident_issues:1"} << "Warning"
                                               << "#9a6a00"
                                               << "Workflow path is ready. Review remaining warnings before final output."
                                               << "rrrrrrrr";
        // One active blocking hit is enough to make the status Blocked although all eight areas
        // are ready. The hit changes neither the areas nor the next action.
        QTest::newRow("complete, one block") << 11 << QStringList{"block:findings:1"} << "Blocked" << "#b71c1c"
                                             << "Workflow path is ready. Review remaining warnings before final output."
                                             << "rrrrrrrr";
        QTest::newRow("inactive block") << 11 << QStringList{"block:findings:0"} << "Ready" << "#2f7d32"
                                        << "Workflow path is ready. Review remaining warnings before final output."
                                        << "rrrrrrrr";
        // Severity is compared exactly, so "Block" counts neither as a block nor as a warning and
        // the status stays Ready.
        QTest::newRow("severity case") << 11 << QStringList{"Block:findings:1"} << "Ready" << "#2f7d32"
                                       << "Workflow path is ready. Review remaining warnings before final output."
                                       << "rrrrrrrr";
    }

    void readiness()
    {
        QFETCH(int, stage);
        QFETCH(QStringList, hits);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(QString, next);
        QFETCH(QString, areas);
        IncidentWorkspaceSnapshot s = upTo(stage);
        for (const QString &h : hits) {
            const QStringList f = h.split(QLatin1Char(':'));
            // Swaps the first two parts, since the row text starts with the severity and the
            // helper with the entity.
            s.ruleHits << hitIncidentWorkspaceStatus(f.at(1), f.at(0), f.at(2) == QLatin1String("1"));
        }
        const IncidentWorkspaceReadiness r = incidentWorkspaceReadiness(s);
        QCOMPARE(QString::fromUtf8(r.status), status);
        QCOMPARE(r.colour, colour);
        QCOMPARE(QString::fromUtf8(r.nextAction), next);
        QCOMPARE(areaStates(r).join(QString()), areas);
    }

    void readinessWarningsAndCounts()
    {
        IncidentWorkspaceSnapshot s = upTo(8);
        // Only caution: the area warns and the state cannot be Ready.
        s.suitabilityReviews[0].final_suitability_status = QStringLiteral("suitable_with_caution");
        ConsentRecord open;
        // An open consent next to the accepted one from stage 8: a single accepted consent keeps
        // the area ready.
        s.consents << open;
        s.findings << FindingRecord();
        s.overrides << WorkflowOverrideRecord() << WorkflowOverrideRecord();
        // Three hits, two of them active. The inactive block on exams must not show up in any
        // count below.
        s.ruleHits << hitIncidentWorkspaceStatus(QStringLiteral("incident_issues"), QStringLiteral("warning"), true)
                   << hitIncidentWorkspaceStatus(QStringLiteral("exams"), QStringLiteral("block"), true)
                   << hitIncidentWorkspaceStatus(QStringLiteral("exams"), QStringLiteral("block"), false);
        const IncidentWorkspaceReadiness r = incidentWorkspaceReadiness(s);
        QCOMPARE(QString::fromUtf8(r.status), QStringLiteral("Blocked"));
        // Issue, questions and pretest are ready, suitability warns for the caution, consent is
        // ready, the exam is missing, the finding is only a draft, and the report is blocked.
        QCOMPARE(areaStates(r).join(QString()), QStringLiteral("rrrwrbwb"));
        QCOMPARE(r.blockingHits, 1);
        QCOMPARE(r.warningHits, 1);
        // Both overrides are default records, so they are counted by presence alone.
        QCOMPARE(r.overrides, 2);
        QCOMPARE(countActiveRuleHits(s, QStringLiteral("exams"), QString()), 1);
        // An empty entity sets no limit, so the hits for both entities count. With "exams" only
        // one of its two hits is active, and "Exams" finds none because the letter case differs.
        QCOMPARE(countActiveRuleHits(s, QString(), QString()), 2);
        QCOMPARE(countActiveRuleHits(s, QStringLiteral("Exams"), QString()), 0);
        QCOMPARE(incidentWorkspaceBadgeText(r),
                 QStringLiteral("Workflow Status: Blocked\nGovernance: 1 blocked / 1 warning / 2 override"));
        // The next action still asks for the suitability review: caution raises the area to
        // warning but does not complete the step.
        QCOMPARE(incidentWorkspaceDetailText(r),
                 QStringLiteral("Next action: Complete suitability review.\nIssue ready  |  Questions ready  |  "
                                "Pretest ready  |  Suitability warning  |  Consent ready  |  Exam blocked  |  "
                                "Findings warning  |  Report blocked"));
        // Pretest warns only with question sets and question reviews.
        IncidentWorkspaceSnapshot p = upTo(4);
        p.questionReviews << QuestionPretestReviewRecord();
        QCOMPARE(areaStates(incidentWorkspaceReadiness(p)).at(2), QStringLiteral("b"));
        // The default set has no approved status, so it lifts both the questions area and,
        // together with the review added before, the pretest area from blocked to warning.
        p.questionSets << QuestionSetRecord();
        QCOMPARE(areaStates(incidentWorkspaceReadiness(p)).at(2), QStringLiteral("w"));
        QCOMPARE(areaStates(incidentWorkspaceReadiness(p)).at(1), QStringLiteral("w"));
        // A closed pretest without sets is not closed for the banner.
        p = upTo(4);
        // "completed" is set on a snapshot from stage 4, which has no question set, and the area
        // stays blocked.
        p.pretestReview.review_status = QStringLiteral("completed");
        QCOMPARE(areaStates(incidentWorkspaceReadiness(p)).at(2), QStringLiteral("b"));
    }

    void titleAndSummary()
    {
        IncidentRecord i;
        QCOMPARE(incidentWorkspaceTitle(i), QStringLiteral("New Incident Workspace"));
        // A case number alone does not name the workspace. It appears only in front of a title,
        // joined by " - ", and a title without a number stands by itself.
        i.case_number = QStringLiteral("C-7");
        QCOMPARE(incidentWorkspaceTitle(i), QStringLiteral("New Incident Workspace"));
        i.incident_title = QStringLiteral("Cash box");
        QCOMPARE(incidentWorkspaceTitle(i), QStringLiteral("C-7 - Cash box"));
        i.case_number.clear();
        QCOMPARE(incidentWorkspaceTitle(i), QStringLiteral("Cash box"));

        i.incident_type = QStringLiteral("security");
        // No lookup entry exists for this code in the first summary below, so the stored code
        // itself is shown.
        i.case_status = QStringLiteral("legacy_x");
        // The placeholder in the city checks that the text is not filled again. With chained arg()
        // calls, a %1 that arrives inside a value could be replaced by the next one.
        i.city = QStringLiteral("Haifa %1");
        LookupValue type;
        type.category_key = QStringLiteral("incident_type");
        type.value_code = QStringLiteral("security");
        type.display_label = QStringLiteral("Security");
        // Starts as a copy of the type entry, but all three fields are then replaced. Each entry
        // can therefore match only its own category and code: "security" becomes "Security" and
        // "legacy_x" becomes "Relabelled".
        LookupValue sameCodeOtherCategory = type;
        sameCodeOtherCategory.category_key = QStringLiteral("case_status");
        sameCodeOtherCategory.value_code = QStringLiteral("legacy_x");
        sameCodeOtherCategory.display_label = QStringLiteral("Relabelled");
        QCOMPARE(incidentWorkspaceSummary(i, {}), QStringLiteral("Type: security    Status: legacy_x    City: Haifa %1"));
        QCOMPARE(incidentWorkspaceSummary(i, {type, sameCodeOtherCategory}),
                 QStringLiteral("Type: Security    Status: Relabelled    City: Haifa %1"));
        RowsTranslator hebrew(1);
        QCoreApplication::installTranslator(&hebrew);
        // Only the type entry is passed, so the status falls back to its stored code. That code
        // has to come through untranslated, while the known label is translated.
        const QString summary = incidentWorkspaceSummary(i, {type});
        // Removed before the checks, because a failing QVERIFY leaves the function at once. The
        // expected text is asked from the translator object directly and does not need it
        // installed.
        QCoreApplication::removeTranslator(&hebrew);
        QVERIFY(summary.contains(hebrew.value(QStringLiteral("Security"))));
        QVERIFY(summary.contains(QStringLiteral("legacy_x")));
    }
};

QTEST_GUILESS_MAIN(IncidentWorkspaceStatusTest)
#include "tst_IncidentWorkspaceStatus.moc"
