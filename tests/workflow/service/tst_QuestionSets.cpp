#include "ServiceTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/service/QuestionDrafting.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QtTest>

#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

const QString kPasswordQuestionSets = QStringLiteral("correct horse 7");

QString countQuestionSets(const QString &path, const QString &sql)
{
    return scalar(path, QStringLiteral("SELECT COUNT(*) FROM ") + sql);
}

QuestionRecord plain(const QString &text)
{
    QuestionRecord q;
    q.question_text = text;
    return q;
}

}

class tst_QuestionSets : public QObject
{
    Q_OBJECT

    QString m_hash;
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    int m_incident = 0;
    int m_person = 0;
    int m_issue = 0;

    QString path() const { return m_db->path(); }

    QuestionSetRecord header() const
    {
        QuestionSetRecord set;
        set.incident_id = m_incident;
        set.case_person_id = m_person;
        set.issue_id = m_issue;
        set.set_name = QStringLiteral("Cash box v1");
        set.language_code = QStringLiteral("en");
        set.operator_status = QStringLiteral("draft");
        set.qa_status = QStringLiteral("draft");
        return set;
    }

    QVector<QuestionRecord> threeQuestions() const
    {
        return {question(QStringLiteral("Did you take the cash box during the night of 3 May?")),
                question(QStringLiteral("Did you open the cash box during the night of 3 May?")),
                question(QStringLiteral("Did you hide the cash box during the night of 3 May?"))};
    }

    void signIn(const QString &login)
    {
        QVERIFY(m_service->login(login, kPasswordQuestionSets).ok);
    }

    void addRule(const QString &type, const QString &severity, const QString &pattern,
                 const QString &message, const QString &name = QStringLiteral("rule"))
    {
        // The table takes no empty message; a missing one is NULL.
        QCOMPARE(exec(path(), QString("INSERT INTO question_rules (rule_name, rule_type, severity, pattern_text, "
                                      "message_text, active_flag) VALUES ('%1', '%2', '%3', '%4', %5, 1);")
                                  .arg(name, type, severity, pattern,
                                       message.isEmpty() ? QString("NULL") : "'" + message + "'")),
                 QString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(),
                 qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPasswordQuestionSets);
    }

    void init()
    {
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "ex", "Eve Examiner", m_hash, "s", true, {"examiner"}));
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        m_service = std::make_unique<WorkflowService>(path());
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        m_incident = s.incident.incident_id;
        m_person = s.casePersons.first().case_person_id;
        m_issue = s.issues.first().issue_id;
        // Rules and templates of the seed would colour the wording checks below.
        QCOMPARE(exec(path(), "DELETE FROM question_rules; DELETE FROM question_templates;"), QString());
    }

    void wording_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withIssue");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("empty") << "" << false << "Question text is required." << QStringList();
        QTest::newRow("11 characters") << "Did you go?" << false << "Question text is too short." << QStringList();
        QTest::newRow("12 characters") << "Did you run?" << false << "" << QStringList();
        QTest::newRow("220 characters") << "Did you " + QString(211, 'a') + "?" << false << "" << QStringList();
        QTest::newRow("221 characters") << "Did you " + QString(212, 'a') + "?" << false << "Question text is excessively long." << QStringList();
        QTest::newRow("broad inside a word") << "Did you see anythingness?" << false
                                             << "Question wording is too broad. Please narrow it to one specific act." << QStringList();
        QTest::newRow("blank before opener") << " Did you take it?" << false << "Question must be reasonably yes/no answerable." << QStringList();
        QTest::newRow("no question mark") << "Did you take the box." << false << "Question must be reasonably yes/no answerable." << QStringList();
        QTest::newRow("capital opener") << "DID YOU TAKE THE BOX?" << false << "" << QStringList();
        QTest::newRow("compound") << "Did you take and hide the box?" << false << ""
                                  << QStringList{"Question may be compound or contain more than one act."};
        QTest::newRow("anchors missing") << "Did you take the money?" << true << ""
                                         << QStringList{"Question is missing the issue time anchor.",
                                                        "Question may be missing the issue target object."};
    }

    void wording()
    {
        QFETCH(QString, text);
        QFETCH(bool, withIssue);
        QFETCH(QString, message);
        QFETCH(QStringList, warnings);
        const WorkflowResult r = m_service->checkQuestionWording(plain(text), withIssue ? issue() : IncidentIssueRecord());
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.message, message);
        QCOMPARE(r.warnings, warnings);
        // The question dialogs show the verdict and the warnings through the interface texts.
        for (const QString &shown : QStringList{r.message} + r.warnings) {
            for (int column = 1; column <= 5 && !shown.isEmpty(); ++column)
                QVERIFY2(RowsTranslator(column).has(shown), qPrintable(shown));
        }
    }

    void administratorRules_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("ruleMessage");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("warnings");
        const QString ok = "Did you take the cash box during the night of 3 May at the office?";
        QTest::newRow("banned trimmed and lower-cased") << "banned_word" << "Block" << "  CASH " << "Cash named." << ok
                                                        << "Cash named." << QStringList();
        QTest::newRow("warning word") << "warning_word" << "warning" << "office" << "Office named." << ok << "" << QStringList{"Office named."};
        QTest::newRow("location anchor") << "required_anchor" << "error" << "location_anchor" << "Where?" << "Did you take the cash box during the night of 3 May?"
                                         << "Where?" << QStringList();
        QTest::newRow("other anchor never") << "required_anchor" << "block" << "weather" << "x" << ok << "" << QStringList();
        QTest::newRow("max length 100 on 101") << "max_length" << "block" << "100" << "Too long." << "Did you " + QString(92, 'a') + "?"
                                               << "Too long." << QStringList{"Question is missing the issue time anchor."};
        QTest::newRow("max length 100 on 100") << "max_length" << "block" << "100" << "Too long." << "Did you " + QString(91, 'a') + "?"
                                               << "" << QStringList{"Question is missing the issue time anchor."};
        QTest::newRow("max length without digits") << "max_length" << "block" << "abc" << "Too long." << ok << "" << QStringList();
        QTest::newRow("yes/no without ?") << "style_rule" << "warn" << "yes_no" << "Not yes/no." << ok << "" << QStringList();
        QTest::newRow("single act") << "style_rule" << "warning" << "single_act" << "One act." << "Did you take or hide the cash box during the night of 3 May?"
                                    << "" << QStringList{"Question may be compound or contain more than one act.", "One act."};
        QTest::newRow("style pattern") << "style_rule" << "block" << "night" << "No night." << ok << "No night." << QStringList();
        QTest::newRow("unknown type") << "tone" << "block" << "cash" << "x" << ok << "" << QStringList();
    }

    void administratorRules()
    {
        QFETCH(QString, type);
        QFETCH(QString, severity);
        QFETCH(QString, pattern);
        QFETCH(QString, ruleMessage);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QStringList, warnings);
        addRule(type, severity, pattern, ruleMessage);
        QuestionRecord q = question(text);
        q.time_anchor_text.clear();
        const WorkflowResult r = m_service->checkQuestionWording(q, issue());
        QCOMPARE(r.message, message);
        QCOMPARE(r.ok, message.isEmpty());
        QCOMPARE(r.warnings, warnings);
    }

    void ruleHitsAreRecordedWithoutStopping()
    {
        QuestionSetRecord set = header();
        QVector<QuestionRecord> questions = threeQuestions();
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        questions[1].question_text.clear();
        QuestionRecord unsaved = plain(QString());
        QVERIFY(m_service->recordQuestionRuleHits(m_incident, m_issue, questions + QVector<QuestionRecord>{unsaved}).ok);
        QCOMPARE(scalar(path(), "SELECT group_concat(rule_name, ',') FROM (SELECT rule_name FROM workflow_rule_hits "
                                "WHERE entity_name='questions_v2' AND entity_id=?1 AND is_active=1 ORDER BY workflow_rule_hit_id)",
                        {questions[1].question_id}),
                 QStringLiteral("question_text_required,question_text_too_short,question_not_yes_no"));
        QCOMPARE(countQuestionSets(path(), "workflow_rule_hits WHERE entity_name='questions_v2' AND entity_id=0"), QStringLiteral("0"));
        QCOMPARE(m_service->recordQuestionRuleHits(m_incident, 0, questions).message,
                 QStringLiteral("Question validation requires a selected issue."));
        QVector<QStringList> perQuestion;
        const WorkflowResult v = m_service->validateQuestions(m_issue, {questions[0], plain("Did you go?"), questions[2]}, perQuestion);
        QCOMPARE(v.message, QStringLiteral("Question text is too short."));
        QCOMPARE(perQuestion.size(), 1);
        QCOMPARE(m_service->validateQuestions(0, questions, perQuestion).message,
                 QStringLiteral("Select an issue before validating questions."));
    }

    void headerRules_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("incident") << "incident" << "Question set requires a saved incident.";
        QTest::newRow("person") << "person" << "Question set requires a selected examinee candidate.";
        QTest::newRow("issue") << "issue" << "Question set requires a selected issue.";
        QTest::newRow("name") << "name" << "Question set name is required.";
        QTest::newRow("approved, nobody signed in") << "approved" << "You must sign in before performing question approval.";
    }

    void headerRules()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        QuestionSetRecord set = header();
        if (field == "incident") set.incident_id = 0;
        if (field == "person") set.case_person_id = 0;
        if (field == "issue") set.issue_id = 0;
        if (field == "name") set.set_name.clear();
        if (field == "approved") set.operator_status = "approved";
        QVector<QuestionRecord> questions = threeQuestions();
        QCOMPARE(m_service->saveQuestionSet(set, questions, {}).message, message);
        QCOMPARE(countQuestionSets(path(), "question_sets_v2"), QStringLiteral("0"));
    }

    // The dialogs show these refusals through the interface texts: each has its row in every
    // other language.
    void refusalsReadInEveryLanguage_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("incident") << "incident";
        QTest::newRow("person") << "person";
        QTest::newRow("issue") << "issue";
        QTest::newRow("name") << "name";
        QTest::newRow("rule hits without issue") << "rule hits";
        QTest::newRow("validation without issue") << "validation";
    }

    void refusalsReadInEveryLanguage()
    {
        QFETCH(QString, field);
        QuestionSetRecord set = header();
        QVector<QuestionRecord> questions = threeQuestions();
        WorkflowResult refused;
        if (field == "rule hits") {
            refused = m_service->recordQuestionRuleHits(m_incident, 0, questions);
        } else if (field == "validation") {
            QVector<QStringList> perQuestion;
            refused = m_service->validateQuestions(0, questions, perQuestion);
        } else {
            if (field == "incident") set.incident_id = 0;
            if (field == "person") set.case_person_id = 0;
            if (field == "issue") set.issue_id = 0;
            if (field == "name") set.set_name.clear();
            refused = m_service->saveQuestionSet(set, questions, {});
        }
        QVERIFY(!refused.ok);
        QVERIFY(!refused.message.isEmpty());
        for (int column = 1; column <= 5; ++column)
            QVERIFY2(RowsTranslator(column).has(refused.message),
                     qPrintable(QStringLiteral("column %1: %2").arg(column).arg(refused.message)));
    }

    void roles()
    {
        signIn("ex");
        QuestionSetRecord set = header();
        set.operator_status = QStringLiteral("approved");
        QVector<QuestionRecord> questions = threeQuestions();
        QCOMPARE(m_service->saveQuestionSet(set, questions, {}).message,
                 QStringLiteral("Current workflow user is not allowed to perform question approval. Required role: Reviewer, Supervisor, Admin."));
        set.operator_status = QStringLiteral("reviewed");
        const WorkflowResult reviewed = m_service->saveQuestionSet(set, questions, {});
        QVERIFY2(reviewed.ok, qPrintable(reviewed.message));
        QCOMPARE(set.version_no, 1);
        QCOMPARE(scalar(path(), "SELECT autosave_text FROM workflow_autosaves WHERE entity_name='question_design'"),
                 QStringLiteral("Question set checkpoint saved."));
    }

    // Two program instances on one database: a set held as it was before a reviewer approved it
    // elsewhere cannot be saved back over the approval.
    void staleSaveKeepsOtherInstancesApproval()
    {
        signIn("ex");
        QuestionSetRecord set = header();
        QVector<QuestionRecord> questions = threeQuestions();
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);

        WorkflowService reviewer(path());
        QVERIFY(reviewer.login("rev", kPasswordQuestionSets).ok);
        QuestionSetRecord theirs;
        QVector<QuestionRecord> theirQuestions;
        QVERIFY(reviewer.loadQuestionSet(set.question_set_id, theirs, theirQuestions).ok);
        theirs.operator_status = QStringLiteral("approved");
        const WorkflowResult approved = reviewer.saveQuestionSet(theirs, theirQuestions, {});
        QVERIFY2(approved.ok, qPrintable(approved.message));
        const QString statusSql = QStringLiteral("SELECT operator_status||'|'||set_name FROM question_sets_v2");
        QCOMPARE(scalar(path(), statusSql), QStringLiteral("approved|Cash box v1"));

        const QuestionSetRecord held = set;
        set.set_name = QStringLiteral("Cash box v1 (edited)");
        QCOMPARE(m_service->saveQuestionSet(set, questions, {}).message,
                 QStringLiteral("Question set changed or is unavailable. Reload before saving."));
        QCOMPARE(scalar(path(), statusSql), QStringLiteral("approved|Cash box v1"));
        QCOMPARE(set.row_state, held.row_state);

        // Reloaded, the examiner's save goes through (and, being a draft, is the examiner's to make).
        QVERIFY(m_service->loadQuestionSet(set.question_set_id, set, questions).ok);
        QCOMPARE(set.operator_status, QStringLiteral("approved"));
        set.operator_status = QStringLiteral("draft");
        set.set_name = QStringLiteral("Cash box v1 (edited)");
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        QCOMPARE(scalar(path(), statusSql), QStringLiteral("draft|Cash box v1 (edited)"));
        // Saved twice in a row from the record the save hands back.
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        // A hand-made record naming a stored set, never read from it, is refused too.
        QuestionSetRecord careless = header();
        careless.question_set_id = set.question_set_id;
        careless.version_no = 1;
        QVector<QuestionRecord> none;
        QCOMPARE(m_service->saveQuestionSet(careless, none, {}).message,
                 QStringLiteral("Question set changed or is unavailable. Reload before saving."));
    }

    // A question failing its wording check stores nothing, not even the header.
    void failingQuestionStoresNothing()
    {
        QuestionSetRecord set = header();
        QVector<QuestionRecord> questions = threeQuestions();
        questions[1].question_text = QStringLiteral("Were you involved?");
        const WorkflowResult r = m_service->saveQuestionSet(set, questions, {});
        QCOMPARE(r.message, QStringLiteral("Question wording is too broad. Please narrow it to one specific act."));
        QCOMPARE(set.question_set_id, 0);
        QCOMPARE(set.version_no, 0);
        QCOMPARE(questions[0].question_id, 0);
        QCOMPARE(questions[0].sequence_no, 0);
        QCOMPARE(countQuestionSets(path(), "question_sets_v2"), QStringLiteral("0"));
        QCOMPARE(countQuestionSets(path(), "questions_v2"), QStringLiteral("0"));
    }

    // Swapping two stored questions and removing a third.
    void reorderAndRemove()
    {
        QuestionSetRecord set = header();
        QVector<QuestionRecord> questions = threeQuestions();
        questions << question(QStringLiteral("Did you sell the cash box during the night of 3 May?"));
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        const int a = questions[0].question_id, b = questions[1].question_id, c = questions[2].question_id,
                  d = questions[3].question_id;
        QVector<QuestionRecord> edited{questions[3], questions[1], questions[0]};
        const WorkflowResult r = m_service->saveQuestionSet(set, edited, {questions[2]});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(scalar(path(), "SELECT group_concat(question_id||':'||sequence_no, ',') FROM (SELECT * FROM questions_v2 "
                                "WHERE question_set_id=?1 ORDER BY sequence_no)", {set.question_set_id}),
                 QString("%1:1,%2:2,%3:3").arg(d).arg(b).arg(a));
        QCOMPARE(edited.size(), 3);
        QCOMPARE(edited[0].question_id, d);
        QCOMPARE(edited[2].sequence_no, 3);

        // A refused reorder leaves the stored order and the caller's list.
        QCOMPARE(exec(path(), "CREATE TRIGGER refuse_q BEFORE UPDATE OF question_text ON questions_v2 WHEN "
                              "NEW.question_text LIKE '%burn%' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"), QString());
        QVector<QuestionRecord> again{edited[2], edited[1], edited[0]};
        again[2].question_text = QStringLiteral("Did you burn the cash box during the night of 3 May?");
        const QVector<QuestionRecord> sent = again;
        QVERIFY(!m_service->saveQuestionSet(set, again, {}).ok);
        QCOMPARE(again[0].sequence_no, sent[0].sequence_no);
        QCOMPARE(again[2].question_text, sent[2].question_text);
        QCOMPARE(scalar(path(), "SELECT group_concat(question_id||':'||sequence_no, ',') FROM (SELECT * FROM questions_v2 "
                                "WHERE question_set_id=?1 ORDER BY sequence_no)", {set.question_set_id}),
                 QString("%1:1,%2:2,%3:3").arg(d).arg(b).arg(a));
    }

    void approvalReasonPolicy_data()
    {
        QTest::addColumn<QString>("level");   // "" = policy inactive
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("override");
        const QString needed = "Approval reason is required by current workflow policy.";
        QTest::newRow("block, no reason") << "block" << "reviewed" << " " << needed << "";
        QTest::newRow("warn, no reason") << "warn" << "approved" << "" << needed << "";
        QTest::newRow("inactive, no reason") << "" << "reviewed" << "" << needed << "";
        QTest::newRow("off, no reason") << "off" << "approved" << "" << "" << "";
        QTest::newRow("block, reason, reviewed") << "block" << "reviewed" << "  counsel agreed " << "" << "question_review_warning";
        QTest::newRow("block, reason, approved") << "block" << "approved" << "counsel agreed" << "" << "question_approval_warning";
    }

    void approvalReasonPolicy()
    {
        QFETCH(QString, level);
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QFETCH(QString, message);
        QFETCH(QString, override);
        QCOMPARE(exec(path(), level.isEmpty()
                                  ? QString("UPDATE workflow_policy_rules SET active_flag=0 WHERE policy_code='question_warning_approval_requires_reason'")
                                  : QString("UPDATE workflow_policy_rules SET enforcement_level='%1' WHERE policy_code='question_warning_approval_requires_reason'").arg(level)),
                 QString());
        signIn("rev");
        QuestionSetRecord set = header();
        set.operator_status = status;
        QVector<QuestionRecord> questions = threeQuestions();
        questions[1].question_text = QStringLiteral("Did you open and empty the cash box during the night of 3 May?");
        const WorkflowResult r = m_service->saveQuestionSet(set, questions, {}, reason);
        QCOMPARE(r.message, message);
        QCOMPARE(countQuestionSets(path(), "question_sets_v2"), QString::number(r.ok ? 1 : 0));
        if (!r.ok) {
            QCOMPARE(set.question_set_id, 0);
            return;
        }
        QVERIFY(r.warnings.contains("Question may be compound or contain more than one act."));
        if (override.isEmpty()) {
            QCOMPARE(countQuestionSets(path(), "workflow_overrides"), QStringLiteral("0"));
        } else {
            QCOMPARE(scalar(path(), "SELECT override_type||'|'||override_reason||'|'||notes||'|'||entity_name||'|'||entity_id FROM workflow_overrides"),
                     QString("%1|counsel agreed|Question may be compound or contain more than one act.|question_sets_v2|%2")
                         .arg(override).arg(set.question_set_id));
        }
    }

    void deleteAndLoad()
    {
        QuestionSetRecord set = header();
        set.source_type = QStringLiteral("fallback_generator");
        QVector<QuestionRecord> questions = threeQuestions();
        questions[0].source_type = QStringLiteral("question_template");
        questions[0].source_detail = QStringLiteral("Theft direct");
        QVERIFY(m_service->saveQuestionSet(set, questions, {}).ok);
        QuestionSetRecord loaded;
        QVector<QuestionRecord> loadedQuestions;
        QVERIFY(m_service->loadQuestionSet(set.question_set_id, loaded, loadedQuestions).ok);
        QCOMPARE(loaded.source_type, QStringLiteral("fallback_generator"));
        QCOMPARE(loadedQuestions[0].source_detail, QStringLiteral("Theft direct"));
        QCOMPARE(loadedQuestions[2].sequence_no, 3);
        QCOMPARE(m_service->loadQuestionSet(999, loaded, loadedQuestions).message, QStringLiteral("Question set was not found."));

        QCOMPARE(exec(path(), QString("INSERT INTO kestrilon_exams (incident_id, question_set_id, exam_status) VALUES (%1, %2, 'draft');")
                                  .arg(m_incident).arg(set.question_set_id)), QString());
        QCOMPARE(m_service->deleteQuestionSet(set).message,
                 QStringLiteral("Question set is used by an exam record and cannot be deleted."));
        QCOMPARE(countQuestionSets(path(), "questions_v2"), QStringLiteral("3"));
        QCOMPARE(exec(path(), "DELETE FROM kestrilon_exams;"), QString());
        QVERIFY(m_service->deleteQuestionSet(set).ok);
        QCOMPARE(countQuestionSets(path(), "questions_v2"), QStringLiteral("0"));
        QCOMPARE(countQuestionSets(path(), "question_sets_v2"), QStringLiteral("0"));
    }

    // ---- Drafting

    void sentences_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("base");
        QTest::newRow("direct") << "theft" << "take" << "the cash box" << "the night of 3 May" << "the office"
                                << "Did you take the cash box during the night of 3 May at the office?" << QString();
        QTest::newRow("seeded past verb, base form") << "theft" << "took" << "the cash box" << "the night of 3 May"
                                                     << "the office"
                                                     << "Did you take the cash box during the night of 3 May at "
                                                        "the office?"
                                                     << "take";
        QTest::newRow("knowledge keeps the past") << "knowledge_issue" << "took" << "the cash box" << "" << ""
                                                  << "Do you know for certain who took the cash box?" << "take";
        QTest::newRow("blank base form") << "theft" << "took" << "" << "" << "" << "Did you took?" << " ";
        QTest::newRow("knowledge") << "knowledge_issue" << "take" << "the cash box" << "the night of 3 May" << "the office"
                                   << "Do you know for certain who take the cash box during the night of 3 May at the office?" << QString();
        QTest::newRow("bare") << "theft" << "take" << "" << "" << "" << "Did you take?" << QString();
        QTest::newRow("no verb") << "theft" << "" << "it" << "" << "" << "Did you  it?" << QString();
    }

    void sentences()
    {
        QFETCH(QString, type);
        QFETCH(QString, verb);
        QFETCH(QString, target);
        QFETCH(QString, time);
        QFETCH(QString, place);
        QFETCH(QString, text);
        QFETCH(QString, base);
        IncidentIssueRecord i;
        i.issue_type = type;
        i.action_verb = verb;
        i.target_object = target;
        i.time_anchor_text = time;
        i.location_anchor_text = place;
        QCOMPARE(fallbackDraftQuestionText(i, base), text);
    }

    void knowledgeTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("knowledge");
        QTest::newRow("blanks and capitals") << "  Knowledge_Issue \t" << true;
        QTest::newRow("witness knowledge") << "witness knowledge" << true;
        QTest::newRow("know") << "know" << false;
        QTest::newRow("theft") << "theft" << false;
    }

    void knowledgeTypes()
    {
        QFETCH(QString, type);
        QFETCH(bool, knowledge);
        QCOMPARE(isKnowledgeIssueType(type), knowledge);
    }

    void placeholders()
    {
        QCOMPARE(replaceAllOccurrences("aaa", "a", "aa"), QStringLiteral("aaaaaa"));
        QCOMPARE(replaceAllOccurrences("abc", "", "x"), QStringLiteral("abc"));
        IncidentIssueRecord i = issue();
        i.action_verb = QStringLiteral("took {target_object} and {action_verb}");
        QuestionTemplateRecord t;
        t.template_text = QStringLiteral("  Did you {action_verb} {Time_anchor}? ");
        QCOMPARE(renderQuestionTemplate(t, i),
                 QStringLiteral("Did you took the cash box and {action_verb} {Time_anchor}?"));
    }

    void draftFromTemplateOrFallback()
    {
        QCOMPARE(exec(path(), "INSERT INTO question_templates (template_name, issue_type, question_type, language_code, template_text, active_flag) VALUES "
                              "('a only time', ' THEFT ', 'Relevant', 'EN', '{time_anchor}', 1),"
                              "('b trailing', 'theft', 'relevant ', 'en', 'Did you {action_verb} it?', 1),"
                              "('c inactive', 'theft', 'relevant', 'en', 'Did you {action_verb} it?', 0),"
                              "('d used', 'theft', 'RELEVANT', 'en', 'Did you {action_verb} {target_object} during {time_anchor}?', 1);"),
                 QString());
        QuestionSetRecord set;
        set.incident_id = m_incident;
        set.case_person_id = m_person;
        set.issue_id = m_issue;
        QVector<QuestionRecord> questions{plain("old")};
        // The issue has a time anchor, so "a only time" renders; clear it to make it empty.
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(m_incident, s).ok);
        s.issues[0].time_anchor_text = QStringLiteral(" ");
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        QCOMPARE(exec(path(), "UPDATE incident_issues SET time_anchor_text=''"), QString());
        const WorkflowResult r = m_service->generateDraftQuestionSet(set, questions);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("Draft questions generated from template."));
        QCOMPARE(r.warnings.first(), QStringLiteral("Draft source: template 'd used'."));
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions[0].question_text, QStringLiteral("Did you took the cash box during ?"));
        QCOMPARE(questions[0].source_type, QStringLiteral("question_template"));
        QCOMPARE(set.set_name, QStringLiteral("Cash box removal v1"));
        QCOMPARE(set.technique_name, QStringLiteral("single_issue"));
        QCOMPARE(set.exam_type, QStringLiteral("theft"));
        QCOMPARE(set.scope_statement, s.issues[0].issue_statement);
        QCOMPARE(countQuestionSets(path(), "question_sets_v2"), QStringLiteral("0"));

        // Kept header; no matching template: the fallback wording.
        QCOMPARE(exec(path(), "DELETE FROM question_templates;"), QString());
        QuestionSetRecord kept;
        kept.incident_id = m_incident;
        kept.case_person_id = m_person;
        kept.issue_id = m_issue;
        kept.version_no = 2;
        kept.set_name = QStringLiteral("Mine");
        const WorkflowResult fallback = m_service->generateDraftQuestionSet(kept, questions);
        QCOMPARE(fallback.message, QStringLiteral("Draft questions generated from fallback logic."));
        QCOMPARE(fallback.warnings.first(), QStringLiteral("Draft source: fallback logic used."));
        QCOMPARE(kept.version_no, 2);
        QCOMPARE(kept.set_name, QStringLiteral("Mine"));
        // The seeded verb "took" is drafted in its base form; the issue keeps "took".
        QCOMPARE(questions[0].question_text, QStringLiteral("Did you take the cash box at the office?"));
        QCOMPARE(scalar(path(), "SELECT action_verb FROM incident_issues WHERE issue_id=?1", {m_issue}),
                 QStringLiteral("took"));
        // A verb the forms do not know is drafted as stored.
        QCOMPARE(exec(path(), "UPDATE incident_issues SET action_verb='pocketed'"), QString());
        QVERIFY(m_service->generateDraftQuestionSet(kept, questions).ok);
        QCOMPARE(questions[0].question_text, QStringLiteral("Did you pocketed the cash box at the office?"));
        QCOMPARE(exec(path(), "UPDATE incident_issues SET action_verb='took'"), QString());

        QuestionSetRecord none;
        QCOMPARE(m_service->generateDraftQuestionSet(none, questions).message,
                 QStringLiteral("Save the incident before generating a question set."));
        none.incident_id = m_incident;
        QCOMPARE(m_service->generateDraftQuestionSet(none, questions).message,
                 QStringLiteral("Select an examinee candidate before generating draft questions."));
        none.case_person_id = m_person;
        QCOMPARE(m_service->generateDraftQuestionSet(none, questions).message,
                 QStringLiteral("Select an issue before generating draft questions."));
        none.issue_id = 999;
        QCOMPARE(m_service->generateDraftQuestionSet(none, questions).message,
                 QStringLiteral("Incident issue was not found."));
    }
};

QTEST_GUILESS_MAIN(tst_QuestionSets)
#include "tst_QuestionSets.moc"
