/*
 * Checks how workflow rule hits and guidance items are worded for display, with a marking
 * translator standing in for a real catalogue. Two hand-built incident snapshots go through
 * WorkflowService, and what comes back is compared with the tables below, then passed to
 * ruleHitDisplayText or guidanceItemDisplayText. Known texts must come back marked as translated,
 * while near misses must come back exactly as they were given. The database, service and
 * translator are shared by the tests; the translator is installed before each test function and
 * removed after it.
 */
#include "WorkflowTestDatabase.h"

#include "workflow/incident/RuleHitDisplayText.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QSet>
#include <QTranslator>
#include <QtTest>

namespace {

// Marks every text of the interface context, so a test sees what went through translation.
class MarkingTranslator : public QTranslator
{
public:
    // A null QString tells Qt that this translator has no entry, so the lookup goes on and finally
    // falls back to the source text. That is why texts of another context come out unmarked.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        return QStringLiteral("<<") + QString::fromUtf8(source) + QStringLiteral(">>");
    }
    // A QTranslator with no file loaded counts as empty, and installTranslator() returns false for
    // an empty one. Without this override the check in init() would fail.
    bool isEmpty() const override { return false; }
};

// Builds the same form as MarkingTranslator::translate, so "abc" becomes "<<abc>>". The two must
// change together.
QString marked(const QString &text)
{
    return QStringLiteral("<<") + text + QStringLiteral(">>");
}

// Area, entity and code together identify a row; the message is what the engine must then deliver,
// character for character.
struct Expected
{
    const char *area;
    const char *entity;
    const char *code;
    const char *message;
};

// The messages as the office's rule table words them, typed here independently of the code.
const Expected kHits[] = {
    {"issues", "incident_issues", "issue_action_mismatch",
     "The primary issue statement does not clearly repeat its action verb."},
    {"issues", "incident_issues", "issue_target_mismatch",
     "The primary issue statement does not clearly mention the target object."},
    {"issues", "incident_issues", "issue_knowledge_mismatch",
     "The issue is framed as a knowledge issue, but the statement does not clearly use knowledge "
     "wording."},
    {"findings", "findings", "findings_governance_block",
     "Findings were finalized while governance blockers remain active in the workflow record."},
    {"findings", "findings", "findings_limitations_missing",
     "Findings are drafted without a limitation summary."},
    {"findings", "findings", "findings_recommendations_missing",
     "Findings are drafted without a recommendation summary."},
    {"pretest_review", "question_pretest_reviews_v2", "pretest_unresolved_clarification",
     "A scored question is still marked as not understood in pretest review."},
    {"pretest_review", "question_pretest_reviews_v2", "pretest_incomplete",
     "A scored question still has no final pretest review outcome."},
    {"pretest_review", "question_pretest_reviews_v2", "wording_change_note_missing",
     "Question wording changed during pretest review without an adequate wording-change note."},
    {"pretest_review", "question_pretest_reviews_v2", "pretest_action_drift",
     "Final pretest wording drifts away from the issue action verb."},
    {"pretest_review", "question_pretest_reviews_v2", "pretest_target_drift",
     "Final pretest wording drifts away from the issue target object."},
    {"pretest_review", "question_pretest_reviews_v2", "pretest_time_drift",
     "Final pretest wording drifts away from the issue time anchor."},
    {"pretest_review", "question_sets_v2", "pretest_review_missing",
     "Scored questions exist without matching pretest review records."},
    {"question_design", "questions_v2", "question_action_mismatch",
     "A scored question no longer clearly carries the issue action verb."},
    {"question_design", "questions_v2", "question_target_mismatch",
     "A scored question does not clearly mention the issue target object."},
    {"question_design", "questions_v2", "time_anchor_mismatch",
     "A scored question is missing the issue time anchor."},
    {"question_design", "questions_v2", "knowledge_direct_mismatch",
     "A knowledge issue is paired with a question that reads like direct-involvement wording."},
    {"question_design", "questions_v2", "direct_knowledge_mismatch",
     "A direct-involvement issue is paired with a question that reads like knowledge-only "
     "wording."},
};

// Guidance carries no code, so area and title identify a row here.
struct ExpectedGuidance
{
    const char *area;
    const char *title;
    const char *text;
};

// Row order matters at one place: withoutCatalogueEnglish() takes row 8, the report entry, by its
// index.
const ExpectedGuidance kGuidance[] = {
    {"issues", "Issue framing",
     "Keep one issue focused on one act, one meaning, and one time window. Use the template when "
     "it helps, then tighten the wording manually."},
    {"issues", "Primary issue QA",
     "Before moving on, make sure the issue statement, action verb, target object, and time anchor "
     "still match each other exactly."},
    {"findings", "Findings drafting",
     "Separate physiological outcome from data-quality and procedural concerns. Limitations should "
     "explain what reduces confidence, not restate the result."},
    {"findings", "Recommendation drafting",
     "When governance warnings or legal-review flags remain, recommend follow-up review explicitly "
     "rather than implying certainty."},
    {"pretest_review", "Pretest assistance",
     "Confirm that the examinee understands each active scored question in plain language. If "
     "wording changes, explain why and preserve scope."},
    {"pretest_review", "Review completeness",
     "Unresolved clarification flags, missing wording notes, or pending review items should be "
     "cleared before completion."},
    {"question_design", "Question drafting",
     "Draft scored questions as closed yes/no questions, and keep the issue action, target, and "
     "time anchor visible in the final wording."},
    {"question_design", "Resolve wording drift",
     "Review triggered warnings before approving the set. Warning-level wording may still be "
     "usable, but it should be deliberate and documented."},
    {"report", "Report output",
     "The final report should stay aligned with the saved findings, governance state, and "
     "legal/compliance cautions at the moment of finalization."},
};

// The report area has a guidance row but no row in kHits, so a rule hit returned for it would fail
// the test as unlisted.
const char *const kAreas[] = {"issues", "question_design", "pretest_review", "findings", "report"};

// The set id 7 matches the question set in driftingKnowledgeIncident(), and the id doubles as the
// sequence number.
QuestionRecord questionRuleHitDisplayText(int id, const QString &text)
{
    QuestionRecord q;
    q.question_id = id;
    q.question_set_id = 7;
    q.sequence_no = id;
    q.question_type = QStringLiteral("relevant");
    q.question_text = text;
    return q;
}

// The questionId ties the review to one question of set 7. Fields not set here keep the defaults
// of the record.
QuestionPretestReviewRecord review(int id, int questionId, const QString &status)
{
    QuestionPretestReviewRecord r;
    r.question_review_id = id;
    r.question_set_id = 7;
    r.question_id = questionId;
    r.review_status = status;
    return r;
}

// A knowledge issue whose wording drifts everywhere: every rule but the direct-issue one fires.
IncidentWorkspaceSnapshot driftingKnowledgeIncident()
{
    IncidentWorkspaceSnapshot s;
    s.incident.incident_id = 3;
    IncidentIssueRecord issue;
    issue.issue_id = 11;
    issue.issue_type = QStringLiteral("knowledge_issue");
    // The statement contains neither "took" nor "cash box", and nothing about knowing, so it
    // offers a mismatch for each of the three issue codes.
    issue.issue_statement = QStringLiteral("Someone removed money from the office.");
    issue.action_verb = QStringLiteral("took");
    issue.target_object = QStringLiteral("cash box");
    issue.time_anchor_text = QStringLiteral("on 3 March");
    issue.status_code = QStringLiteral("primary");
    s.issues << issue;
    QuestionSetRecord set;
    set.question_set_id = 7;
    set.issue_id = 11;
    s.questionSets << set;
    s.selectedQuestionSetId = 7;
    // Each question stands for a different review state: 21 was not understood, 22 is pending and
    // 23 has no review at all. None of them contains "took", "cash box" or "on 3 March", and "Did
    // you" reads as direct involvement although the issue is about knowledge.
    s.questions << questionRuleHitDisplayText(21, QStringLiteral("Did you go into the office?"))
                << questionRuleHitDisplayText(22, QStringLiteral("Did you open the drawer?"))
                << questionRuleHitDisplayText(23, QStringLiteral("Did you lock the door?"));
    // The wording is flagged as changed, and the only text supplied is "Did you go in?", which
    // again lacks verb, target and time anchor. This is the input for the missing-note code and
    // the three drift codes.
    QuestionPretestReviewRecord changed = review(31, 21, QStringLiteral("not_understood"));
    changed.wording_changed_flag = true;
    changed.paraphrase_notes = QStringLiteral("Did you go in?");
    s.questionReviews << changed << review(32, 22, QStringLiteral("pending"));
    // The finding is finalized, yet no limitation or recommendation summary is set. Filling either
    // one would take away the ground for its "missing" code.
    FindingRecord finding;
    finding.finding_id = 41;
    finding.final_result = QStringLiteral("inconclusive");
    finding.finalized_at = QStringLiteral("2026-12-14 10:00:00");
    s.findings << finding;
    // An active hit of severity "block" serves as the remaining governance blocker; together with
    // the finalized finding it is meant to bring out findings_governance_block.
    WorkflowRuleHitRecord stored;
    stored.is_active = true;
    stored.severity = QStringLiteral("block");
    s.ruleHits << stored;
    return s;
}

// A direct issue asked with knowledge wording.
IncidentWorkspaceSnapshot knowledgeWordingOnDirectIssue()
{
    IncidentWorkspaceSnapshot s;
    IncidentIssueRecord issue;
    issue.issue_id = 12;
    // Anything but a knowledge issue is needed here, because direct_knowledge_mismatch cannot come
    // from the first snapshot, whose one issue is a knowledge issue.
    issue.issue_type = QStringLiteral("specific_act");
    issue.issue_statement = QStringLiteral("Did the examinee take the cash box?");
    issue.status_code = QStringLiteral("primary");
    s.issues << issue;
    s.questions << questionRuleHitDisplayText(24, QStringLiteral("Do you know who took it?"));
    return s;
}

}

class tst_RuleHitDisplayText : public QObject
{
    Q_OBJECT

    WorkflowTestDatabase db;
    // Declared after db, so it is destroyed first and the database object outlives the service
    // that was opened on its path.
    std::unique_ptr<WorkflowService> service;
    MarkingTranslator translator;

private slots:
    // QtTest runs this once before the tests and skips them if it fails, so they can use service
    // without a null check.
    void initTestCase()
    {
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        service = std::make_unique<WorkflowService>(db.path());
    }

    // Runs before each test function, and for data-driven ones before each row.
    void init() { QVERIFY(QCoreApplication::installTranslator(&translator)); }
    // Also runs after a failed test, so the marking never leaks into the next one. Removing a
    // translator that is already gone only returns false, which withoutCatalogueEnglish() relies
    // on.
    void cleanup() { QCoreApplication::removeTranslator(&translator); }

    // Every message of the four areas comes out of the rules engine and is shown translated.
    void everyRuleMessageOfTheFourAreasIsTranslated()
    {
        // Gathers the codes that really fired. The inner loops prove that each hit is in the
        // table; the last loop proves the reverse, that each table row was hit.
        QSet<QString> seen;
        // Both snapshots are needed, since the final check is made on the union of their codes.
        for (const IncidentWorkspaceSnapshot &snapshot :
             {driftingKnowledgeIncident(), knowledgeWordingOnDirectIssue()}) {
            for (const char *area : kAreas) {
                QVector<RuleHit> hits;
                QVERIFY(service->evaluateWorkflowRules(snapshot, 0, QString::fromLatin1(area), hits).ok);
                for (const RuleHit &hit : qAsConst(hits)) {
                    QCOMPARE(hit.area, QString::fromLatin1(area));
                    bool listed = false;
                    // All three keys must agree. A new rule, or a known code reported on another
                    // entity, leaves listed false, and the test fails with that code printed.
                    for (const Expected &e : kHits) {
                        if (hit.area == QLatin1String(e.area) && hit.entityName == QLatin1String(e.entity)
                            && hit.code == QLatin1String(e.code)) {
                            QCOMPARE(hit.message, QString::fromLatin1(e.message));
                            listed = true;
                        }
                    }
                    QVERIFY2(listed, qPrintable(hit.code));
                    // The marks show that the whole message was looked up in the interface
                    // context; an untranslated message would come back without them.
                    QCOMPARE(ruleHitDisplayText(hit), marked(hit.message));
                    seen.insert(hit.code);
                }
            }
        }
        // Codes alone are enough here because no code occurs twice in kHits, and area and entity
        // were already matched above.
        for (const Expected &e : kHits)
            QVERIFY2(seen.contains(QString::fromLatin1(e.code)), e.code);
    }

    // Works in both directions like the rule test, but with one snapshot only, so the drifting
    // incident must bring out all the rows of kGuidance by itself.
    void everyGuidanceOfTheAreasIsTranslated()
    {
        QSet<QString> seen;
        for (const char *area : kAreas) {
            QVector<GuidanceItem> items;
            QVERIFY(service->buildAreaGuidance(driftingKnowledgeIncident(), 0,
                                               QString::fromLatin1(area), items)
                        .ok);
            // An area may have no rule hits, as the test above allows, but it must offer at least
            // one guidance item.
            QVERIFY(!items.isEmpty());
            for (const GuidanceItem &item : qAsConst(items)) {
                bool listed = false;
                for (const ExpectedGuidance &g : kGuidance) {
                    if (item.area == QLatin1String(g.area) && item.title == QLatin1String(g.title)) {
                        QCOMPARE(item.text, QString::fromLatin1(g.text));
                        listed = true;
                    }
                }
                QVERIFY2(listed, qPrintable(item.title));
                // Title and text are translated separately and joined by a plain separator, as in
                // "<<Report output>>: <<The final ...>>". Translating the joined string would put
                // the marks in other places and fail.
                QCOMPARE(guidanceItemDisplayText(item),
                         marked(item.title) + QStringLiteral(": ") + marked(item.text));
                seen.insert(item.title);
            }
        }
        for (const ExpectedGuidance &g : kGuidance)
            QVERIFY2(seen.contains(QString::fromLatin1(g.title)), g.title);
    }

    // QtTest pairs this with hitsShownAsTheyCame() by name. Apart from the unknown code and the
    // empty hit, the rows stay close to an entry of kHits but break its match in message, entity
    // or area.
    void hitsShownAsTheyCame_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // This is the exact wording from kHits, so in the rows using it unchanged only the area
        // can prevent a translation.
        const QString knownMessage =
            QStringLiteral("Findings are drafted without a limitation summary.");
        QTest::newRow("message one character off")
            << "findings" << "findings" << "findings_limitations_missing"
            << "Findings are drafted without a limitation summary!";
        QTest::newRow("message in other letter case")
            << "findings" << "findings" << "findings_limitations_missing"
            << "findings are drafted without a limitation summary.";
        // The single added blank must survive: the text is neither trimmed to find a match nor
        // trimmed for display.
        QTest::newRow("trailing blank")
            << "findings" << "findings" << "findings_limitations_missing" << knownMessage + " ";
        // In kHits this code belongs to question_sets_v2. The next row makes the opposite swap, so
        // the two review entities cannot be treated as one.
        QTest::newRow("missing-review code on the question review entity")
            << "pretest_review" << "question_pretest_reviews_v2" << "pretest_review_missing"
            << "Scored questions exist without matching pretest review records.";
        QTest::newRow("review code on the question set entity")
            << "pretest_review" << "question_sets_v2" << "pretest_incomplete"
            << "A scored question still has no final pretest review outcome.";
        QTest::newRow("known message under another area's code")
            << "findings" << "findings" << "issue_action_mismatch"
            << "The primary issue statement does not clearly repeat its action verb.";
        QTest::newRow("area workspace") << "workspace" << "findings"
                                        << "findings_limitations_missing" << knownMessage;
        // Unlike "workspace", "report" is one of kAreas, but that alone must not make a findings
        // message translatable.
        QTest::newRow("area report") << "report" << "findings" << "findings_limitations_missing"
                                     << knownMessage;
        QTest::newRow("issue hit on another entity")
            << "issues" << "questions_v2" << "issue_action_mismatch"
            << "The primary issue statement does not clearly repeat its action verb.";
        QTest::newRow("unknown code") << "issues" << "incident_issues" << "issue_scope_broad"
                                      << "Issue statement is too broad. Please define one "
                                         "specific testable act.";
        // Empty input has to give an empty string, not an empty pair of marks.
        QTest::newRow("empty hit") << "" << "" << "" << "";
    }

    void hitsShownAsTheyCame()
    {
        QFETCH(QString, area);
        QFETCH(QString, entity);
        QFETCH(QString, code);
        QFETCH(QString, message);
        RuleHit hit;
        hit.area = area;
        hit.entityName = entity;
        hit.code = code;
        hit.message = message;
        // The marking translator is installed at this point, so a message that was looked up after
        // all would show up as "<<...>>" and differ.
        QCOMPARE(ruleHitDisplayText(hit), message);
    }

    // The first row keeps a known area and title but changes the text; the others keep a known
    // title and text under an area they do not belong to.
    void guidanceShownAsItCame_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("text changed") << "issues" << "Issue framing" << "Keep it short.";
        QTest::newRow("title of another area")
            << "findings" << "Issue framing"
            << "Keep one issue focused on one act, one meaning, and one time window. Use the "
               "template when it helps, then tighten the wording manually.";
        QTest::newRow("report title under issues")
            << "issues" << "Report output"
            << "The final report should stay aligned with the saved findings, governance state, "
               "and legal/compliance cautions at the moment of finalization.";
        QTest::newRow("unknown area") << "workspace" << "Findings drafting"
                                      << "Separate physiological outcome from data-quality and "
                                         "procedural concerns. Limitations should explain what "
                                         "reduces confidence, not restate the result.";
    }

    // Translation is all or nothing: for the changed text, "<<Issue framing>>: Keep it short."
    // would fail, because the known title must stay unmarked too.
    void guidanceShownAsItCame()
    {
        QFETCH(QString, area);
        QFETCH(QString, title);
        QFETCH(QString, text);
        GuidanceItem item;
        item.area = area;
        item.title = title;
        item.text = text;
        QCOMPARE(guidanceItemDisplayText(item), title + QStringLiteral(": ") + text);
    }

    // Without a catalogue the English texts come back, guidance still as title: text.
    void withoutCatalogueEnglish()
    {
        // Undoes what init() installed for this test; cleanup() then removes it a second time
        // without effect.
        QCoreApplication::removeTranslator(&translator);
        GuidanceItem item;
        item.area = QStringLiteral("report");
        // Index 8 must remain the report row, to agree with the area set above. In the same way
        // kHits[0] below must remain an issues row on incident_issues.
        item.title = QString::fromLatin1(kGuidance[8].title);
        item.text = QString::fromLatin1(kGuidance[8].text);
        QCOMPARE(guidanceItemDisplayText(item), item.title + QStringLiteral(": ") + item.text);
        RuleHit hit;
        hit.area = QStringLiteral("issues");
        hit.entityName = QStringLiteral("incident_issues");
        hit.code = QString::fromLatin1(kHits[0].code);
        hit.message = QString::fromLatin1(kHits[0].message);
        QCOMPARE(ruleHitDisplayText(hit), hit.message);
    }
};

// Creates a QCoreApplication only, which is enough as no widget is used. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_RuleHitDisplayText)
#include "tst_RuleHitDisplayText.moc"
