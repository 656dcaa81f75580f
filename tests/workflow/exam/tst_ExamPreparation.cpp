// The launch checklist's texts in Hebrew: a service message is translated only when it is that
// check's own fixed text for the current selection; messages carrying user data, or texts
// that do not fit the selection, are shown as the service wrote them. Also the examiner
// profile field labels.
#include "tests/next/InterfaceRowsTranslator.h"
#include "workflow/exam/ExamPreparation.h"
#include "workflow/exam/ExaminerProfileLabels.h"

#include <QCoreApplication>
#include <QSet>
#include <QtTest>

namespace {

// The current selection for the whole test. The three ids differ, so comparing one kind of id with
// another would not match by accident.
const int kExaminee = 11;
const int kIssue = 21;
const int kSet = 31;

// Builds the incident from keywords found in the row's situation text, so a row can combine
// several. The search is by substring: "inactive legal rule" also contains "legal rule", and "plan
// of another set" also contains "plan". A new keyword must not contain an existing one by
// accident.
IncidentWorkspaceSnapshot snapshot(const QString &situation)
{
    IncidentWorkspaceSnapshot s;
    s.incident.incident_id = 1;
    IncidentIssueRecord issue;
    issue.issue_id = kIssue;
    // The title is worded exactly like one of the service's fixed messages. It shows that user
    // data is not translated merely because it matches a known text.
    issue.issue_title = QStringLiteral("Select the incident's primary issue before launch.");
    issue.status_code = situation.contains("issue not primary") ? QStringLiteral("active") : QStringLiteral("primary");
    if (!situation.contains("no issue"))
        s.issues << issue;
    if (situation.contains("duplicate issue")) {
        // With duplicates the last one counts.
        issue.status_code = QStringLiteral("primary");
        s.issues << issue;
    }
    if (situation.contains("accepted consent")) {
        ConsentRecord consent;
        consent.case_person_id = kExaminee;
        consent.accepted_flag = true;
        s.consents << consent;
    }
    // Only the examinee is set, and the accepted flag keeps its default. The list is therefore not
    // empty, but it holds no accepted consent.
    if (situation.contains("refused consent")) {
        ConsentRecord consent;
        consent.case_person_id = kExaminee;
        s.consents << consent;
    }
    if (situation.contains("legal rule")) {
        JurisdictionRuleRecord rule;
        rule.requires_legal_review = true;
        // The outer condition also holds for "inactive legal rule", which then switches the flag
        // off. The rule is present but must not count.
        rule.active_flag = !situation.contains("inactive legal rule");
        s.jurisdictionRules << rule;
    }
    if (situation.contains("plan")) {
        ExamPlanRecord plan;
        plan.case_person_id = kExaminee;
        plan.issue_id = kIssue;
        // For the other set the id is 32 while examinee and issue still match, so a plan must
        // agree with the selection in all three to count.
        plan.question_set_id = situation.contains("plan of another set") ? kSet + 1 : kSet;
        s.examPlans << plan;
    }
    return s;
}

}

class tst_ExamPreparation : public QObject
{
    Q_OBJECT

    RowsTranslator m_hebrew{1};

private slots:
    void initTestCase()
    {
        // An empty table would make the expectations meaningless. Failing here stops the run
        // before the test functions start.
        QVERIFY(!m_hebrew.isEmpty());
        // Stays installed for all the tests below, unlike a translator set up around a single
        // call. It is a member, so it lives as long as they need it.
        QCoreApplication::installTranslator(&m_hebrew);
    }

    // The situation describes the incident, and the next three columns form the service's check
    // result. The last says whether Hebrew is expected or the message as written.
    void messageText_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("translated");
        QTest::newRow("question, fixed") << "" << "question_readiness" << "warning"
                                         << "Question set is reviewed but not yet approved." << true;
        // The message is a known text, but of the pretest check. Being known is not enough: it
        // must belong to the check named by the code.
        QTest::newRow("question, a text of another check") << "" << "question_readiness" << "ready"
                                                           << "Pretest review is completed." << false;
        QTest::newRow("pretest, fixed") << "" << "pretest_readiness" << "blocked"
                                        << "Complete pretest review for the selected question set." << true;
        QTest::newRow("suitability, fixed") << "" << "suitability_readiness" << "warning"
                                            << "Suitability review marked suitable with caution." << true;
        QTest::newRow("exam record, fixed") << "" << "exam_record" << "warning"
                                            << "Exam record will be created or updated at launch." << true;
        QTest::newRow("issue not primary") << "issue not primary" << "issue_readiness" << "blocked"
                                           << "The selected issue is not marked as primary." << true;
        QTest::newRow("issue primary: the title is user data")
            << "" << "issue_readiness" << "ready" << "Select the incident's primary issue before launch." << false;
        // The list holds an active issue followed by a primary one with the same id. The last one
        // counts, so the "not primary" message contradicts the incident and stays as written.
        QTest::newRow("issue duplicates, last primary") << "issue not primary, duplicate issue" << "issue_readiness"
                                                        << "blocked" << "The selected issue is not marked as primary."
                                                        << false;
        QTest::newRow("no issue") << "no issue" << "issue_readiness" << "blocked"
                                  << "Select the incident's primary issue before launch." << true;
        QTest::newRow("no issue, rule-hit text") << "no issue" << "issue_readiness" << "blocked"
                                                 << "Pretest review is completed." << false;
        QTest::newRow("no accepted consent") << "refused consent" << "consent_readiness" << "blocked"
                                             << "No accepted consent found for the selected examinee." << true;
        QTest::newRow("accepted consent, no legal rule")
            << "accepted consent, inactive legal rule" << "consent_readiness" << "ready"
            << "Accepted consent is recorded and no legal-review rule is active." << true;
        // Same message as in the row above, but now an active rule asks for legal review. The text
        // claims there is none, so it does not fit and is not translated.
        QTest::newRow("accepted consent, legal rule active")
            << "accepted consent, legal rule" << "consent_readiness" << "ready"
            << "Accepted consent is recorded and no legal-review rule is active." << false;
        QTest::newRow("accepted consent, wrong text") << "accepted consent" << "consent_readiness" << "blocked"
                                                      << "No accepted consent found for the selected examinee." << false;
        QTest::newRow("no plan for the selection") << "plan of another set" << "exam_plan_readiness" << "blocked"
                                                   << "Generate and confirm an exam plan before workflow launch."
                                                   << true;
        // A plan exists for the selection, so asking to generate one is not the fixed text for
        // this case and is shown unchanged.
        QTest::newRow("plan, not ready: shown as written")
            << "plan" << "exam_plan_readiness" << "warning"
            << "Generate and confirm an exam plan before workflow launch." << false;
        QTest::newRow("plan ready") << "plan" << "exam_plan_readiness" << "ready"
                                    << "Machine-led exam plan is confirmed and ready." << true;
        QTest::newRow("readiness unavailable") << "" << "readiness_unavailable" << "blocked"
                                               << "Exam record will be created or updated at launch." << false;
    }

    void messageText()
    {
        QFETCH(QString, situation);
        QFETCH(QString, code);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(bool, translated);
        // Guards the rows that expect English: a Hebrew text exists for each message, so an
        // untranslated result comes from a decision and not from a missing entry.
        QVERIFY(m_hebrew.has(message));
        const ExamSelection selection{kExaminee, kIssue, kSet};
        // The "x" stands in the label's place and plays no part in the expected text. Code, state
        // and message are what the rows vary.
        const QString shown = readinessMessageText(snapshot(situation), selection, {code, "x", state, message});
        QCOMPARE(shown, translated ? m_hebrew.value(message) : message);
    }

    // A label is translated only when it is exactly the one belonging to its check code. "Exam
    // plan" is thus kept for the exam record check and for an unknown code, and so is "Exam Plan"
    // with a capital P.
    void checkLabel_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("translated");
        QTest::newRow("own label") << "consent_readiness" << "Consent / compliance" << true;
        QTest::newRow("unavailable") << "readiness_unavailable" << "Workflow readiness" << true;
        QTest::newRow("another check's label") << "exam_record" << "Exam plan" << false;
        QTest::newRow("unknown code") << "device_readiness" << "Exam plan" << false;
        QTest::newRow("case differs") << "exam_plan_readiness" << "Exam Plan" << false;
    }

    void checkLabel()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QFETCH(bool, translated);
        QCOMPARE(readinessCheckLabel(code, label), translated ? m_hebrew.value(label) : label);
    }

    void examinerProfileLabels()
    {
        // Called with the Hebrew translator already installed by initTestCase(), so the list
        // arrives translated.
        const QStringList labels = examinerProfileFieldLabel();
        QCOMPARE(labels.size(), 11); // one per examiner profile field key
        QCOMPARE(labels.first(), m_hebrew.value("Professional name"));
        QCOMPARE(labels.at(2), m_hebrew.value("Organization Name"));
        QCOMPARE(labels.last(), m_hebrew.value("Declared validity date (YYYY-MM-DD)"));
        // A set drops repeats, so equal sizes mean that no two fields share a label.
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());
        // U+05D0 is the first Hebrew letter, and Latin letters lie far below it, so a label left
        // in English fails here. The empty check comes first because at(0) needs at least one
        // character.
        for (const QString &label : labels)
            QVERIFY2(!label.isEmpty() && label.at(0).unicode() >= 0x05d0, qPrintable(label));
    }
};

QTEST_MAIN(tst_ExamPreparation)
#include "tst_ExamPreparation.moc"
