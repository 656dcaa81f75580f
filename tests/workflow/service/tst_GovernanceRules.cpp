/*
 * Qt Test cases that pin what evaluateGovernanceRuleHits reports for an incident workspace
 * snapshot: which rules fire, on which record, at which severity and in which order. Small
 * builders fill records whose ids refer to one another, and consistent() joins them into a
 * snapshot that raises nothing. The wording and rule tests take that baseline, break one or a few
 * fields, run the evaluator and compare the hits with an expected list. Where whole lists are
 * compared, an extra hit or a changed order fails just like a missing one, so an edit to the
 * baseline can shift the expectations of many tests at once.
 */
#include "workflow/service/GovernanceRules.h"

#include <QtTest>

namespace {

// Text fields left out stay empty. The default type "direct" matters: such an issue clashes with a
// question that asks about knowledge, as variants 6 and 7 of rules() show. The incident id is
// fixed at 1 to match the incident in consistent().
IncidentIssueRecord issueGovernanceRules(int id, const QString &status, const QString &statement,
                          const QString &verb = QString(), const QString &target = QString(),
                          const QString &time = QString(), const QString &type = QStringLiteral("direct"))
{
    IncidentIssueRecord r;
    r.issue_id = id;
    r.incident_id = 1;
    r.status_code = status;
    r.issue_statement = statement;
    r.action_verb = verb;
    r.target_object = target;
    r.time_anchor_text = time;
    r.issue_type = type;
    return r;
}

// The set id is fixed at 5, the set that consistent() selects. Both flags default to true because
// a question that is inactive or unscored raises nothing, neither for its wording nor for a
// missing review (variant 13).
QuestionRecord questionGovernanceRules(int id, const QString &text, const QString &time = QString(),
                        bool active = true, bool scored = true)
{
    QuestionRecord q;
    q.question_id = id;
    q.question_set_id = 5;
    q.question_text = text;
    q.time_anchor_text = time;
    q.is_active = active;
    q.is_scored = scored;
    return q;
}

// The first id is the review's own and comes back as the entity id of a hit; questionId is what
// ties the review to its question. An empty paraphrase is harmless while changed is false, as in
// the baseline, but once changed is true the paraphrase is checked against the issue's verb,
// target and time.
QuestionPretestReviewRecord review(int id, int questionId, const QString &status,
                                   bool changed = false, const QString &note = QString(),
                                   const QString &paraphrase = QString())
{
    QuestionPretestReviewRecord r;
    r.question_review_id = id;
    r.question_set_id = 5;
    r.question_id = questionId;
    r.review_status = status;
    r.wording_changed_flag = changed;
    r.wording_change_note = note;
    r.paraphrase_notes = paraphrase;
    return r;
}

// The issue id is the link by which a set leads to the issue its questions are compared with;
// variant 14 points it at an id that no issue has.
QuestionSetRecord questionSet(int id, int issueId)
{
    QuestionSetRecord s;
    s.question_set_id = id;
    s.issue_id = issueId;
    return s;
}

// One incident whose primary issueGovernanceRules, set, questionGovernanceRules and review all agree: no hit at all.
IncidentWorkspaceSnapshot consistent()
{
    // The links must stay intact: set 5 belongs to issue 11, question 21 to set 5 and review 31 to
    // question 21. Both wordings contain "take" and "cash box". The question's text does not
    // mention the date, so it meets the time rule only through its own anchor field.
    IncidentWorkspaceSnapshot s;
    s.incident.incident_id = 1;
    s.issues << issueGovernanceRules(11, QStringLiteral("primary"),
                      QStringLiteral("Did the examinee take the cash box on 3 May?"),
                      QStringLiteral("take"), QStringLiteral("cash box"), QStringLiteral("on 3 May"));
    s.questionSets << questionSet(5, 11);
    s.selectedQuestionSetId = 5;
    s.questions << questionGovernanceRules(21, QStringLiteral("Did you take the cash box"),
                            QStringLiteral("on 3 May"));
    s.questionReviews << review(31, 21, QStringLiteral("understood"));
    return s;
}

// Keeps the evaluator's order and any repeated code, so comparing the result also pins the
// sequence of the hits.
QStringList codes(const QVector<RuleHit> &hits)
{
    QStringList list;
    for (const RuleHit &h : hits)
        list << h.code;
    return list;
}

QStringList described(const QVector<RuleHit> &hits)
{
    QStringList list;
    // The three-string arg() fills %1 to %3 in one pass; the calls after it then fill the lowest
    // place marker still left, %4 with the entity id and %5 with the severity. Swapping those two
    // calls would swap the last two fields of the expected strings.
    for (const RuleHit &h : hits)
        list << QStringLiteral("%1|%2|%3|%4|%5").arg(h.code, h.area, h.entityName).arg(h.entityId).arg(h.severity);
    return list;
}

}

// Qt Test runs the private slots as tests. A slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending, so both must be renamed together.
class tst_GovernanceRules : public QObject
{
    Q_OBJECT

private slots:
    void consistentIncidentHasNoHits()
    {
        QVector<RuleHit> hits;
        hits << RuleHit(); // cleared first
        evaluateGovernanceRuleHits(consistent(), 5, QString(), hits);
        QVERIFY2(hits.isEmpty(), qPrintable(codes(hits).join(',')));
        // A default snapshot has no issue, set, question or finding to look at, and that has to
        // end in an empty list.
        evaluateGovernanceRuleHits(IncidentWorkspaceSnapshot(), 0, QString(), hits);
        QVERIFY(hits.isEmpty());
    }

    // The issueGovernanceRules's verb and target are found in its statement whatever their letters' case, in
    // ASCII and beyond; padding around the verb does not count.
    void issueWordingCase_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("target");
        // A row must stream one value per column, of the column's type, which is why rows that
        // expect no hit still pass an explicit empty QStringList.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("capitals") << "DID THE EXAMINEE TAKE THE CASH BOX ON 3 MAY?" << "take" << "Cash Box"
                                  << QStringList{};
        QTest::newRow("padded verb") << "Did the examinee take the cash box on 3 May?" << "  take " << "cash box"
                                     << QStringList{};
        QTest::newRow("target missing") << "Did the examinee take it on 3 May?" << "take" << "cash box"
                                        << QStringList{"issue_target_mismatch"};
        // The statement holds a capital É (bytes C3 89) and the target a small é (C3 A9). They
        // match only if case is folded for Unicode letters, not just for A to Z.
        QTest::newRow("accented target in capitals")
            << QString::fromUtf8("Did the examinee take the CAF\xc3\x89 BOX on 3 May?") << "take"
            << QString::fromUtf8("caf\xc3\xa9 box") << QStringList{};
        // Case is ignored but accents are not: a plain e in "cafe" does not satisfy the é in the
        // target.
        QTest::newRow("accented target missing")
            << QString::fromUtf8("Did the examinee take the cafe box on 3 May?") << "take"
            << QString::fromUtf8("caf\xc3\xa9 box") << QStringList{"issue_target_mismatch"};
        QTest::newRow("verb missing") << "Did the examinee move the cash box on 3 May?" << "TAKE" << "cash box"
                                      << QStringList{"issue_action_mismatch"};
    }

    void issueWordingCase()
    {
        QFETCH(QString, statement);
        QFETCH(QString, verb);
        QFETCH(QString, target);
        QFETCH(QStringList, expected);
        IncidentWorkspaceSnapshot s = consistent();
        s.issues[0].issue_statement = statement;
        s.issues[0].action_verb = verb;
        s.issues[0].target_object = target;
        // With the questions gone and the area set to "issues", only hits about the issue's own
        // wording can reach the comparison, so a row need not list what the question would have
        // raised.
        s.questions.clear();
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 5, QStringLiteral("issues"), hits);
        QCOMPARE(codes(hits), expected);
    }

    // Knowledge wording is found in the issueGovernanceRules's type and statement read as one lower-case text,
    // whatever their letters' case, across the space that joins them, and beyond ASCII.
    void knowledgeWording_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("statement");
        // True when issue_knowledge_mismatch must be raised. That takes two things: type and
        // statement together read as a knowledge issue, and the statement by itself lacks
        // knowledge wording.
        QTest::addColumn<bool>("knowledge");
        QTest::newRow("plain") << "theft" << "Did the examinee take the cash box on 3 May?" << false;
        QTest::newRow("type in capitals") << "KNOWLEDGE" << "Did the examinee take the cash box on 3 May?" << true;
        // False although "know for certain" is present: the phrase stands in the statement itself,
        // so there is no mismatch to report.
        QTest::newRow("mixed case in statement") << "theft" << "Whether he Know For Certain the cash box on 3 May"
                                                 << false;
        // Type and statement join into "did you know who took the cash box on 3 may?". The
        // knowledge wording comes from the type, and the statement alone has none, so the mismatch
        // is raised.
        QTest::newRow("across the join") << "did you know" << "who took the cash box on 3 May?" << true;
        // Neither part holds the phrase by itself; "know for certain" appears only once the two
        // are joined with a space.
        QTest::newRow("for certain across the join") << "theft, KNOW" << "for certain who took the box" << true;
        // The joining space yields "knowledg e of the cash box", so a word split between the two
        // fields must not be pieced together.
        QTest::newRow("word cut by the join") << "Knowledg" << "e of the cash box on 3 May" << false;
        // A bare "know" at the end of the text is not enough, and looking for a longer phrase
        // there must not run past the end of the text.
        QTest::newRow("know alone at the very end") << "theft, know" << "" << false;
        QTest::newRow("knowledge at the very end") << "theft, KnowLedge" << "" << true;
        QTest::newRow("know for certai, cut short") << "theft, know for certai" << "" << false;
        QTest::newRow("empty type and statement") << "" << "" << false;
        // The first character is the Kelvin sign, U+212A, whose lower-case form is an ordinary k.
        // Lower-casing therefore turns this type into "knowledge", which a comparison limited to
        // ASCII would miss.
        QTest::newRow("kelvin sign") << QString::fromUtf8("\xe2\x84\xaanowledge")
                                     << "Did the examinee take the cash box on 3 May?" << true;
        // The literal is split after \xa9 because a hex escape takes in as many hex digits as
        // follow it, and the f of "ft" is one. The same holds for the e after the escape in the
        // next row.
        QTest::newRow("accented, no knowledge") << QString::fromUtf8("th\xc3\xa9" "ft")
                                                << "Did the examinee take the cash box on 3 May?" << false;
        QTest::newRow("accented statement, knowledge type")
            << "Knowledge" << QString::fromUtf8("Did the examin\xc3\xa9" "e take the cash box on 3 May?") << true;
    }

    void knowledgeWording()
    {
        QFETCH(QString, type);
        QFETCH(QString, statement);
        QFETCH(bool, knowledge);
        IncidentWorkspaceSnapshot s = consistent();
        s.issues[0].issue_type = type;
        s.issues[0].issue_statement = statement;
        s.questions.clear();
        QVector<RuleHit> hits;
        // An empty area switches no rule group off, so other codes may turn up too: "for certain
        // who took the box" contains neither "take" nor "cash box". That is why only the presence
        // of the one code is tested.
        evaluateGovernanceRuleHits(s, 5, QString(), hits);
        // The statement never says "know" here, so a knowledge issueGovernanceRules is always a mismatch.
        QCOMPARE(codes(hits).contains(QStringLiteral("issue_knowledge_mismatch")), knowledge);
    }

    // Each case changes the consistent incident in one way and names the hits it must raise.
    void rules_data()
    {
        // The variant number picks the case in rules() that alters the snapshot. Expected strings
        // have the layout of described(): code, area, entity name, entity id and severity.
        QTest::addColumn<int>("variant");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("issue verb missing from statement") << 1 << QStringList{
            "issue_action_mismatch|issues|incident_issues|11|warning"};
        QTest::newRow("issue target missing") << 2 << QStringList{
            "issue_target_mismatch|issues|incident_issues|11|warning"};
        // One changed field raises two hits, since the issue type is held against the issue's own
        // statement and also against the wording of the question.
        QTest::newRow("knowledge type without know") << 3 << QStringList{
            "issue_knowledge_mismatch|issues|incident_issues|11|warning",
            "knowledge_direct_mismatch|question_design|questions_v2|21|warning"};
        QTest::newRow("question loses verb, target and time") << 4 << QStringList{
            "question_action_mismatch|question_design|questions_v2|21|warning",
            "question_target_mismatch|question_design|questions_v2|21|warning",
            "time_anchor_mismatch|question_design|questions_v2|21|warning"};
        QTest::newRow("time anchor carried by location") << 5 << QStringList{};
        QTest::newRow("direct issue asks knowledge") << 6 << QStringList{
            "direct_knowledge_mismatch|question_design|questions_v2|21|warning"};
        // The check looks for a run of letters, not for whole words: "acknowledge" contains
        // "knowledge", so it counts.
        QTest::newRow("acknowledge counts as knowledge wording") << 7 << QStringList{
            "direct_knowledge_mismatch|question_design|questions_v2|21|warning"};
        QTest::newRow("not understood") << 8 << QStringList{
            "pretest_unresolved_clarification|pretest_review|question_pretest_reviews_v2|31|block"};
        // Id 0 is what the placeholder review carries. The hit still names the review table,
        // unlike a question with no review at all, whose hit names the question set.
        QTest::newRow("placeholder pending review") << 9 << QStringList{
            "pretest_incomplete|pretest_review|question_pretest_reviews_v2|0|block"};
        QTest::newRow("wording changed, blank note, drift") << 10 << QStringList{
            "wording_change_note_missing|pretest_review|question_pretest_reviews_v2|31|warning",
            "pretest_action_drift|pretest_review|question_pretest_reviews_v2|31|warning",
            "pretest_target_drift|pretest_review|question_pretest_reviews_v2|31|warning",
            "pretest_time_drift|pretest_review|question_pretest_reviews_v2|31|warning"};
        QTest::newRow("time drift healed by the question's own anchor") << 11 << QStringList{};
        QTest::newRow("review missing") << 12 << QStringList{
            "pretest_review_missing|pretest_review|question_sets_v2|5|block"};
        QTest::newRow("inactive and unscored questions ignored") << 13 << QStringList{};
        // The reviews are removed as well, yet pretest_review_missing does not appear: without an
        // issue behind the set, the pretest checks are skipped along with the wording checks.
        QTest::newRow("set's issue deleted: no question rule") << 14 << QStringList{};
        QTest::newRow("no issues at all") << 15 << QStringList{};
        QTest::newRow("second primary is not the primary") << 16 << QStringList{};
        // Three spaces are not an empty verb, so the checks are not skipped, and a verb made only
        // of spaces is never counted as found in the issue or the question.
        QTest::newRow("blank verb counts as filled") << 17 << QStringList{
            "issue_action_mismatch|issues|incident_issues|11|warning",
            "question_action_mismatch|question_design|questions_v2|21|warning"};
        // Without any set the question is still compared with the primary issue. The
        // missing-review hit has no set to name and carries 0.
        QTest::newRow("no set selected: primary issue, set id 0") << 18 << QStringList{
            "pretest_review_missing|pretest_review|question_sets_v2|0|block"};
        // Two sets exist, 5 and 6, and the selected id 77 matches neither. The hit on 5 shows that
        // the first set in the list is taken.
        QTest::newRow("unknown selected id falls back to first set") << 19 << QStringList{
            "pretest_review_missing|pretest_review|question_sets_v2|5|block"};
        QTest::newRow("findings without limits and recommendations") << 20 << QStringList{
            "findings_limitations_missing|findings|findings|41|warning",
            "findings_recommendations_missing|findings|findings|41|warning"};
        QTest::newRow("finalized over an active block") << 21 << QStringList{
            "findings_governance_block|findings|findings|41|warning"};
        QTest::newRow("finalized: inactive or Block-cased hit does not count") << 22 << QStringList{};
    }

    void rules()
    {
        QFETCH(int, variant);
        QFETCH(QStringList, expected);
        IncidentWorkspaceSnapshot s = consistent();
        // These references point into the snapshot's vectors, which are reallocated when they
        // grow. A case has to finish with a reference before it appends to or clears that vector,
        // as case 13 does by setting is_active before it adds question 22.
        IncidentIssueRecord &primary = s.issues[0];
        QuestionRecord &q = s.questions[0];
        QuestionPretestReviewRecord &r = s.questionReviews[0];
        FindingRecord finding;
        finding.finding_id = 41;
        finding.exam_id = 2;
        switch (variant) {
        case 1: primary.issue_statement = QStringLiteral("Did the examinee remove the cash box on 3 May?"); break;
        case 2: primary.issue_statement = QStringLiteral("Did the examinee take the till on 3 May?");
                primary.target_object = QStringLiteral("CASH BOX "); // trimmed and case-blind in questions
                break;
        case 3: primary.issue_type = QStringLiteral("knowledge_issue"); break;
        case 4: q.question_text = QStringLiteral("Did you do it"); q.time_anchor_text.clear(); break;
        // The anchor moves to the location field and gets a capital O, so this covers both the
        // second place that is searched and the disregard for case.
        case 5: q.time_anchor_text.clear(); q.location_anchor_text = QStringLiteral("On 3 May");
                break;
        case 6: q.question_text = QStringLiteral("Do you know who will take the cash box"); break;
        case 7: q.question_text = QStringLiteral("Did you take the cash box and acknowledge it"); break;
        case 8: r.review_status = QStringLiteral("not_understood"); break;
        case 9: r = review(0, 21, QStringLiteral("pending")); break;
        // The note holds only whitespace and so counts as missing, and "Were you involved" has no
        // verb, target or time from the issue, which gives the three drift hits.
        case 10: r = review(31, 21, QStringLiteral("understood"), true, QStringLiteral(" \t\r\n"),
                            QStringLiteral("Were you involved"));
                 // The questionGovernanceRules keeps its anchor through its location; the final wording has none.
                 q.location_anchor_text = q.time_anchor_text;
                 q.time_anchor_text.clear();
                 break;
        // The final wording leaves out "on 3 May", but the question's time_anchor_text still holds
        // it, and that is enough to prevent the time drift.
        case 11: r = review(31, 21, QStringLiteral("understood"), true, QStringLiteral("shortened"),
                            QStringLiteral("Did you take the cash box"));
                 break;
        case 12: s.questionReviews.clear(); break;
        // Question 22 is active but unscored and its text "x" would fail the wording checks, while
        // question 21 is scored but inactive. No review is left either, so any hit would show that
        // one of the flags was ignored.
        case 13: q.is_active = false;
                 s.questions << questionGovernanceRules(22, QStringLiteral("x"), QString(), true, false);
                 s.questionReviews.clear();
                 break;
        case 14: s.questionSets[0].issue_id = 99; s.questionReviews.clear(); break;
        case 15: s.issues.clear(); s.questionReviews.clear(); break;
        // Issues 10 and 12 both have verbs their statements lack. Issue 10 stands first but is
        // secondary, and issue 12 is primary but comes after 11, so the first issue with status
        // "primary" is the one that is checked.
        case 16: s.issues.prepend(issueGovernanceRules(10, QStringLiteral("secondary"), QStringLiteral("x"),
                                        QStringLiteral("missing-verb")));
                 s.issues << issueGovernanceRules(12, QStringLiteral("primary"), QStringLiteral("y"),
                                   QStringLiteral("other-verb"));
                 break;
        case 17: primary.action_verb = QStringLiteral("   "); break;
        case 18: s.questionSets.clear(); s.selectedQuestionSetId = 0; s.questionReviews.clear(); break;
        case 19: s.questionSets << questionSet(6, 11); s.selectedQuestionSetId = 77;
                 s.questionReviews.clear();
                 break;
        // The limitation text holds only spaces and the recommendation is never filled in; both
        // count as missing. An inconclusive result is what asks for them, since the finalized
        // findings of cases 21 and 22 leave them empty without a warning.
        case 20: finding.final_result = QStringLiteral("inconclusive");
                 finding.limitation_summary = QStringLiteral("  ");
                 s.findings << finding;
                 break;
        // The braces are required: without a scope of its own, the record declared here would
        // still be in scope at the later case labels, and C++ does not allow a jump past its
        // initialization.
        case 21: {
            finding.finalized_at = QStringLiteral("2026-12-01 10:00:00");
            s.findings << finding;
            WorkflowRuleHitRecord stored;
            stored.severity = QStringLiteral("block");
            stored.is_active = true;
            s.ruleHits << stored;
            break;
        }
        case 22: {
            finding.finalized_at = QStringLiteral("2026-12-01 10:00:00");
            s.findings << finding;
            WorkflowRuleHitRecord inactive;
            inactive.severity = QStringLiteral("block");
            inactive.is_active = false;
            WorkflowRuleHitRecord cased;
            cased.severity = QStringLiteral("Block");
            s.ruleHits << inactive << cased;
            break;
        }
        }
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 5, QString(), hits);
        QCOMPARE(described(hits), expected);
    }

    void messages()
    {
        // Two changes give three hits. The knowledge type raises one on the issue and one on the
        // question, and the deleted review raises the third. They arrive in the order issue,
        // question, pretest, which the indexes below rely on.
        IncidentWorkspaceSnapshot s = consistent();
        s.issues[0].issue_type = QStringLiteral("knowledge_issue");
        s.questionReviews.clear();
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 5, QString(), hits);
        QCOMPARE(hits.size(), 3);
        QCOMPARE(hits[0].message, QStringLiteral("The issue is framed as a knowledge issue, but the "
                                                 "statement does not clearly use knowledge wording."));
        QCOMPARE(hits[1].message, QStringLiteral("A knowledge issue is paired with a question that reads "
                                                 "like direct-involvement wording."));
        QCOMPARE(hits[2].message, QStringLiteral("Scored questions exist without matching pretest review records."));
    }

    // A seeded past-tense verb ("took") and its base form ("take"): a questionGovernanceRules or a corrected
    // pretest wording with either form keeps the verb; one with neither drifts.
    void verbInEitherForm_data()
    {
        QTest::addColumn<QString>("wording");
        QTest::addColumn<bool>("withForms");
        QTest::addColumn<QStringList>("expected");
        // The same wording is used for the question and for the review's paraphrase, so a lost
        // verb shows up twice, first as a question hit and then as a pretest hit.
        const QStringList drift = {"question_action_mismatch", "pretest_action_drift"};
        QTest::newRow("base form") << "Did you take the cash box" << true << QStringList();
        QTest::newRow("stored form") << "Did you took the cash box" << true << QStringList();
        QTest::newRow("neither") << "Did you move the cash box" << true << drift;
        QTest::newRow("base form, no forms known") << "Did you take the cash box" << false << drift;
    }
    void verbInEitherForm()
    {
        QFETCH(QString, wording);
        QFETCH(bool, withForms);
        QFETCH(QStringList, expected);
        IncidentWorkspaceSnapshot s = consistent();
        s.issues[0].action_verb = QStringLiteral("took");
        s.issues[0].issue_statement = QStringLiteral("Whether the examinee took the cash box on 3 May.");
        // The map leads from the stored form to the base form. Without this entry "take" is not
        // recognized as a form of "took", which the last row expects to be reported as drift.
        if (withForms)
            s.actionVerbBaseForms.insert(QStringLiteral("took"), QStringLiteral("take"));
        s.questions[0].question_text = wording;
        // The change flag is what makes the paraphrase count. The note is filled in so that
        // wording_change_note_missing stays out of the result.
        s.questionReviews[0] = review(31, 21, QStringLiteral("understood"), true, QStringLiteral("Tense corrected."),
                                      wording);
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 5, QString(), hits);
        QCOMPARE(codes(hits), expected);
    }

    // The review lookup takes the first review of the questionGovernanceRules; several questions each get theirs.
    void perQuestionOrder()
    {
        IncidentWorkspaceSnapshot s = consistent();
        s.questions << questionGovernanceRules(22, QStringLiteral("Did you take the cash box"), QStringLiteral("on 3 May"));
        s.questions << questionGovernanceRules(23, QStringLiteral("Did you take the cash box"), QStringLiteral("on 3 May"));
        // Question 21 keeps its understood review, 22 gets none and 23 gets two. Only review 32,
        // the earlier of the two, may be reported; a hit for "not_understood" would mean that 33
        // was read.
        s.questionReviews << review(32, 23, QStringLiteral("pending"))
                          << review(33, 23, QStringLiteral("not_understood"));
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 5, QString(), hits);
        // The extra parentheses are needed because the preprocessor does not treat braces as
        // grouping and would split the list into several macro arguments at its commas.
        QCOMPARE(described(hits), (QStringList{
            "pretest_review_missing|pretest_review|question_sets_v2|5|block",
            "pretest_incomplete|pretest_review|question_pretest_reviews_v2|32|block"}));
    }

    void areaFilter_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QStringList>("expected");
        // One snapshot triggers all five, so a row's expected list is simply the part of this list
        // that belongs to its area.
        const QStringList all{"issue_action_mismatch", "question_action_mismatch",
                              "pretest_review_missing", "findings_limitations_missing",
                              "findings_recommendations_missing"};
        QTest::newRow("empty") << QString() << all;
        QTest::newRow("workspace") << "workspace" << all;
        QTest::newRow("issues") << "issues" << QStringList{"issue_action_mismatch"};
        QTest::newRow("question_design") << "question_design" << QStringList{"question_action_mismatch"};
        QTest::newRow("pretest_review") << "pretest_review" << QStringList{"pretest_review_missing"};
        QTest::newRow("findings") << "findings"
                                  << QStringList{"findings_limitations_missing", "findings_recommendations_missing"};
        QTest::newRow("report") << "report" << QStringList{};
        // Area names are matched exactly, and an unknown one gives an empty result; it does not
        // fall back to no filter.
        QTest::newRow("case matters") << "Issues" << QStringList{};
    }

    void areaFilter()
    {
        QFETCH(QString, area);
        QFETCH(QStringList, expected);
        IncidentWorkspaceSnapshot s = consistent();
        // "steal" occurs neither in the statement nor in the question, so this single change feeds
        // both the issues and the question_design area.
        s.issues[0].action_verb = QStringLiteral("steal");
        s.questionReviews.clear();
        FindingRecord f;
        f.finding_id = 41;
        f.final_result = QStringLiteral("inconclusive");
        s.findings << f;
        QVector<RuleHit> hits;
        evaluateGovernanceRuleHits(s, 0, area, hits);
        QCOMPARE(codes(hits), expected);
    }
};

// Runs the tests with a QCoreApplication and no GUI. Because the class with Q_OBJECT is declared
// in this source file, its generated moc code has to be included below.
QTEST_GUILESS_MAIN(tst_GovernanceRules)
#include "tst_GovernanceRules.moc"
