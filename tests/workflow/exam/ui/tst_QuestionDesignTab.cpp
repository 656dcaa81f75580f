// The question design tab on a migrated database with the real service, driven through its
// buttons with a page stand-in that reloads the incident after each change: the approval
// exception stored with the save (read back with the sqlite3 shell), the policy that switches it
// off, the delete question, a draft generated into a saved set, a stored code outside the
// vocabulary, the refusals of bad input (the database unchanged), and callers that destroy the
// tab from a handler or from inside the question editor.
#include "ExamTabTest.h"
#include "ExamTestSupport.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkspaceFixture.h"
#include "workflow/exam/ExamTabLabels.h"
#include "workflow/exam/ui/QuestionDesignTab.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "../../repositories/WorkflowTestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using namespace ExamTestSupport;
using namespace WorkspaceFixture;

namespace {

// Each test works on a saved incident and a new tab, both made by init(). A button click runs the
// tab's handler to its end, including the questions it puts to m_ask, so the scripted answers must
// be set before the click. A stored change raises questionSetsChanged, which init() ties to
// reloadTab(), so what a test reads after a successful click is already the reloaded state.
// Outcomes are checked in three places: the log of m_ask, the tab's own getters and widgets, and
// the database through sql() and fingerprint().
const char kPasswordQuestionDesignTab[] = "correct horse 42";
// The refusal approvalException() expects, behind the prefix "warn|Question Design|", when the
// reason is cancelled or holds only blanks.
const char kReasonRequired[] = "Approval reason is required by current workflow policy.";

using TabAskQuestionDesignTab = TextAnswersAskUser;

// A question whose wording misses the issue's time anchor: saved, but with a warning.
QuestionRecord warnedQuestion()
{
    QuestionRecord q = question(QStringLiteral("Did you take the cash box from the office?"));
    // The wording above names no date either, so neither field nor text carries the anchor.
    // emptyStatesAndWarnings() relies on this giving exactly one warning.
    q.time_anchor_text.clear();
    return q;
}

} // namespace

// The tab holds plain pointers to the service and to m_ask, so it has to go before either of them
// is closed or replaced. init() and cleanup() both start by resetting m_tab for that reason.
class tst_QuestionDesignTab : public ExamTabTest
{
    Q_OBJECT

    std::unique_ptr<QuestionDesignTab> m_tab;
    // The tab is given this object's address, so init() assigns a fresh value to it and never
    // moves it elsewhere.
    TabAskQuestionDesignTab m_ask;
    // The three ids are read from the snapshot init() has just saved. saveSet() builds its sets
    // from them, and reloadTab() loads the incident by the first.
    int m_incident = 0;
    int m_person = 0;
    int m_issue = 0;

    // Every row of every table, as the sqlite3 shell dumps it.
    QString fingerprint() const { return sha256sumOfText(sqliteShellArgs(path(), {QStringLiteral(".dump")})); }
    // The digest is 64 hex characters whatever the size of the dump, so a failed comparison prints
    // two short strings and not two whole databases.
    static QString sha256sumOfText(const QString &text)
    {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
    }

    // As the page does after every change: reload the incident and hand the tab fresh lists.
    void reloadTab()
    {
        // The set shown afterwards is the one the service marks as selected in the snapshot, not
        // the one the tab showed before. The tests rely on that being the newest set. A failing
        // QVERIFY here leaves only this helper; the calling test runs on.
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(m_incident, s).ok);
        m_tab->setWorkspace(s.incident.incident_id, s.issues, s.casePersons, s.questionSets, s.selectedQuestionSetId);
    }

    // Stores a set past the tab, so no signal is raised and the tab knows nothing of it until
    // reloadTab(). The questions come by value because the service takes a vector it may change.
    int saveSet(const QString &name, QVector<QuestionRecord> questions, const QString &examType = "specific_issue")
    {
        QuestionSetRecord set = draftQuestionSet(m_incident, m_person, m_issue, name, examType);
        const WorkflowResult r = m_service->saveQuestionSet(set, questions, {});
        if (!r.ok)
            qWarning() << r.message;
        // The service writes the new id into the record it was given, which is why it is read
        // after the call. A refused save is only logged, so callers that depend on the id check
        // that it is above 0.
        return set.question_set_id;
    }

    // These four look widgets up by object name and give null for an unknown one. The tests use
    // the result at once, so renaming a widget in the tab crashes them here instead of failing a
    // check.
    QPushButton *button(const char *name) const { return m_tab->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) const { return m_tab->findChild<QComboBox *>(QString::fromLatin1(name)); }
    QLabel *label(const char *name) const { return m_tab->findChild<QLabel *>(QString::fromLatin1(name)); }
    QTableWidget *table(const char *name) const { return m_tab->findChild<QTableWidget *>(QString::fromLatin1(name)); }
    // Picks an entry by the stored code kept as its item data, not by its visible text, so the
    // tests do not depend on labels. findData() gives -1 for an unknown code, and the check then
    // names that code.
    void choose(const char *comboName, const QString &code)
    {
        QComboBox *c = combo(comboName);
        const int index = c->findData(code, Qt::UserRole);
        QVERIFY2(index >= 0, qPrintable(code));
        c->setCurrentIndex(index);
    }
    // The next question editor hands back `q` as if the user had typed it.
    void answerEditorWith(const QuestionRecord &q)
    {
        // The lambda keeps its own copy of the question and stays installed for every later editor
        // until a test replaces it. For a dialog that is not the question editor it returns 0, the
        // value of QDialog::Rejected.
        m_ask.dialogAnswer = [q](QDialog &dialog) {
            auto *editor = qobject_cast<QuestionV2Dialog *>(&dialog);
            if (!editor)
                return 0;
            // The sequence number the tab proposes stays.
            QuestionRecord typed = q;
            typed.sequence_no = editor->question().sequence_no;
            editor->setQuestion(typed);
            return int(QDialog::Accepted);
        };
    }
    // Finds the row by the set id stored as data in its first column, since row numbers shift
    // whenever a set is added or deleted. Selecting the row also makes the form show that set.
    void selectSetRow(int setId)
    {
        QTableWidget *sets = table("questionDesignSets");
        for (int row = 0; row < sets->rowCount(); ++row) {
            if (sets->item(row, 0)->data(Qt::UserRole).toInt() == setId) {
                sets->selectRow(row);
                return;
            }
        }
        QFAIL("set not listed");
    }

private slots:
    // When this check fails, Qt Test runs none of the test functions, so a broken template
    // database is reported once and not by every test.
    void initTestCase()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
    }

    void init()
    {
        // The old tab goes first, because the next lines replace the ask object and the database
        // it points to.
        m_tab.reset();
        // Drops the log, the queued texts and the dialog script of the test or data row before,
        // which would otherwise answer this one.
        m_ask = TabAskQuestionDesignTab();
        openSignedIn(kPasswordQuestionDesignTab, true);
        // A failed check inside openSignedIn() returns only from that helper. Without this test,
        // init() would go on to use a service that may not be there.
        if (QTest::currentTestFailed())
            return;
        IncidentWorkspaceSnapshot s = newSnapshot();
        QVERIFY(m_service->saveIncidentWorkspace(s, {}, {}, {}).ok);
        // The ids can be read here because the save has filled them into the same snapshot.
        m_incident = s.incident.incident_id;
        m_person = s.casePersons.first().case_person_id;
        m_issue = s.issues.first().issue_id;
        m_tab = std::make_unique<QuestionDesignTab>(m_service.get(), nullptr, &m_ask);
        // This is the first handler connected, and Qt calls handlers in the order of connection,
        // so spies and handlers added by a test run after the reload. The connection ends with the
        // tab that sends the signal, so a tab made later by a test has none.
        connect(m_tab.get(), &QuestionDesignTab::questionSetsChanged, this, [this]() { reloadTab(); });
    }

    void cleanup()
    {
        // The tab is destroyed while the service it uses is still open; only then is the database
        // closed.
        m_tab.reset();
        closeDatabase();
    }

    void approvalException_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("policy"); // statements run on workflow_policy_rules first
        QTest::addColumn<QString>("reason"); // null: the reason question is cancelled
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("overrideType"); // empty: no override row
        QTest::addColumn<bool>("saved");

        // A null string means that no policy statement is run, so these rows test the rule as the
        // migration left it.
        const QString seeded;
        // The blanks around the reason are there on purpose: the stored text must be "cleared with
        // QA" without them.
        QTest::newRow("reviewed, seeded block") << "reviewed" << seeded << "  cleared with QA  " << true
                                                << "question_review_warning" << true;
        QTest::newRow("approved, seeded block") << "approved" << seeded << "signed off by QA lead" << true
                                                << "question_approval_warning" << true;
        // A policy at the level "warn" still asks for the reason and still stores the exception
        // row.
        QTest::newRow("reviewed, policy warn")
            << "reviewed" << "UPDATE workflow_policy_rules SET enforcement_level='warn'" << "noted" << true
            << "question_review_warning" << true;
        // With the policy off the save goes through without a question and without an exception
        // row, although the warning is still there.
        QTest::newRow("reviewed, policy off")
            << "reviewed" << "UPDATE workflow_policy_rules SET enforcement_level='off'" << QString() << false
            << QString() << true;
        // The row says "off" but is itself inactive, so its level does not count and the reason is
        // still asked for.
        QTest::newRow("reviewed, inactive off row")
            << "reviewed"
            << "UPDATE workflow_policy_rules SET enforcement_level='off', active_flag=0"
            << "still asked" << true << "question_review_warning" << true;
        QTest::newRow("draft asks nothing") << "draft" << seeded << QString() << false << QString() << true;
        QTest::newRow("reason cancelled") << "reviewed" << seeded << QString() << true << QString() << false;
        // Unlike the null of the row before, this reason is really entered, but nothing is left of
        // it after trimming. It must be refused in the same way.
        QTest::newRow("reason of blanks") << "reviewed" << seeded << " \n\t " << true << QString() << false;
    }

    void approvalException()
    {
        QFETCH(QString, status);
        QFETCH(QString, policy);
        QFETCH(QString, reason);
        QFETCH(bool, asked);
        QFETCH(QString, overrideType);
        QFETCH(bool, saved);
        // The row supplies only UPDATE and SET; the condition added here limits the change to one
        // rule. sql() gives an empty result for a statement that went through without output.
        if (!policy.isEmpty())
            QCOMPARE(sql(policy + " WHERE policy_code='question_warning_approval_requires_reason';"), QString());

        reloadTab();
        m_tab->findChild<QLineEdit *>("questionDesignName")->setText("Cash box v1");
        choose("questionDesignOperator", status);
        answerEditorWith(warnedQuestion());
        button("addQuestion")->click();
        QCOMPARE(m_tab->questions().size(), 1);
        // The service is asked for the warnings on its own, one list for each question, so the
        // stored notes can be compared later. If the list were empty, there would be nothing to
        // approve and the rows would prove nothing, hence the second check.
        QVector<QStringList> expected;
        QVERIFY(m_service->validateQuestions(m_issue, m_tab->questions(), expected).ok);
        QVERIFY(!expected.first().isEmpty());

        // Clears what adding the question may have logged, so that the checks below see only the
        // save.
        m_ask.asked.clear();
        // A null reason queues no text, and the ask object then answers as a cancelled question. A
        // string of blanks is queued like any other.
        if (!reason.isNull())
            m_ask.texts << reason;
        // Taken after the policy change and after the question was added. The new question lives
        // only in the form, so a refused save has to leave exactly this state.
        const QString before = fingerprint();
        QSignalSpy changed(m_tab.get(), &QuestionDesignTab::questionSetsChanged);
        button("saveQuestionSet")->click();

        // The log joins kind, title and text with bars; the ending "multi" marks a question with a
        // text field of several lines.
        const QString question = QStringLiteral(
            "text|Approval Exception Reason|This question set is being saved as reviewed/approved while warnings "
            "still exist.\nPlease record the approval reason:|multi");
        QCOMPARE(m_ask.asked.contains(question), asked);
        QCOMPARE(changed.count(), saved ? 1 : 0);
        // After a refusal the tab still shows an unsaved set, so its id stays 0.
        if (!saved) {
            QCOMPARE(m_ask.asked.last(), QStringLiteral("warn|Question Design|") + kReasonRequired);
            QCOMPARE(fingerprint(), before);
            QCOMPARE(m_tab->currentSet().question_set_id, 0);
            return;
        }
        QVERIFY2(m_ask.asked.last().startsWith("inform|Question Design|Question set saved.\n\nWarnings:\n"),
                 qPrintable(m_ask.asked.last()));
        const QString rows = sql("SELECT override_type, override_reason, notes FROM workflow_overrides "
                                 "WHERE entity_name='question_sets_v2'");
        if (overrideType.isEmpty()) {
            QCOMPARE(rows, QString());
        } else {
            // For the first data row this is "question_review_warning|cleared with QA|" followed
            // by the warnings. The single bars come from the shell between columns; the bars with
            // blanks around them join the warnings in the notes.
            QCOMPARE(rows, overrideType + "|" + reason.trimmed() + "|" + expected.first().join(" | "));
            // The database of this test holds just the one set, so the highest id is the set that
            // was saved now.
            QCOMPARE(sql("SELECT entity_id FROM workflow_overrides WHERE entity_name='question_sets_v2'"),
                     sql("SELECT MAX(question_set_id) FROM question_sets_v2"));
            // The reload shows the set just saved with its exception.
            const QString governance = label("questionDesignGovernance")->text();
            QVERIFY2(governance.startsWith("Governance: " + reason.trimmed() + " by Rick Reviewer on "),
                     qPrintable(governance));
        }
        QCOMPARE(sql("SELECT operator_status FROM question_sets_v2"), status);
    }

    void badInput_data()
    {
        // The value 0 is passed on as it is and stands for an incident that has not been saved
        // yet.
        QTest::addColumn<int>("incidentId"); // -1: the saved incident
        QTest::addColumn<bool>("withIssue");
        QTest::addColumn<bool>("withCandidate");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("message");
        QTest::newRow("save without issue") << -1 << false << true << "saveQuestionSet"
                                            << "Select an issue before validating questions.";
        QTest::newRow("draft without incident") << 0 << true << true << "generateDraftQuestions"
                                                << "Save the incident before generating a question set.";
        QTest::newRow("draft without examinee") << -1 << true << false << "generateDraftQuestions"
                                                << "Select an examinee candidate before generating draft questions.";
        QTest::newRow("draft without issue") << -1 << false << true << "generateDraftQuestions"
                                             << "Select an issue before generating draft questions.";
        QTest::newRow("delete without selection") << -1 << true << true << "deleteQuestionSet"
                                                  << "Please select a question set to delete.";
        QTest::newRow("edit without selection") << -1 << true << true << "editQuestion"
                                                << "Please select a question to edit.";
        QTest::newRow("remove without selection") << -1 << true << true << "removeQuestion"
                                                  << "Please select a question to remove.";
    }

    void badInput()
    {
        QFETCH(int, incidentId);
        QFETCH(bool, withIssue);
        QFETCH(bool, withCandidate);
        QFETCH(QString, action);
        QFETCH(QString, message);
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(m_incident, s).ok);
        // Only the lists handed to the tab are changed, here and below. The database keeps its
        // issue and its candidate, so the refusal has to come from what the tab was given.
        if (!withIssue)
            s.issues.clear();
        if (!withCandidate) {
            for (CasePersonRecord &p : s.casePersons)
                p.is_examinee_candidate = false;
        }
        // The last argument is 0, so no stored set is selected and the form starts empty.
        m_tab->setWorkspace(incidentId < 0 ? m_incident : incidentId, s.issues, s.casePersons, s.questionSets, 0);
        m_tab->findChild<QLineEdit *>("questionDesignName")->setText("Cash box v1");
        // This wording carries the time anchor, so no warning about it can get in the way of the
        // message under test.
        answerEditorWith(question(QStringLiteral("Did you take the cash box during the night of 3 May?")));
        button("addQuestion")->click();
        QCOMPARE(m_tab->questions().size(), 1);
        m_ask.asked.clear();

        const QString before = fingerprint();
        QSignalSpy changed(m_tab.get(), &QuestionDesignTab::questionSetsChanged);
        button(action.toLatin1().constData())->click();
        // Missing selections are shown as information, the other refusals as warnings, and the
        // wording of the message tells which is expected. "Please select a question to edit."
        // gives "inform|Question Design|Please select a question to edit."
        const bool information = message.startsWith("Please select");
        // The whole log is compared, not just its last entry, so a second message or a question
        // after the refusal also fails.
        QCOMPARE(m_ask.asked, QStringList{QStringLiteral("%1|Question Design|%2")
                                              .arg(information ? "inform" : "warn", message)});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(fingerprint(), before);
        // The form keeps what the user entered.
        QCOMPARE(m_tab->questions().size(), 1);
        QCOMPARE(m_tab->findChild<QLineEdit *>("questionDesignName")->text(), QStringLiteral("Cash box v1"));
    }

    void deleteAsksNamingTheSelectedSet_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("namedByExam");
        QTest::newRow("cancelled") << false << false;
        QTest::newRow("confirmed") << true << false;
        QTest::newRow("named by an exam") << true << true;
    }

    void deleteAsksNamingTheSelectedSet()
    {
        QFETCH(bool, yes);
        QFETCH(bool, namedByExam);
        const QVector<QuestionRecord> one{question(QStringLiteral("Did you take the cash box during the night of 3 May?"))};
        const int older = saveSet("Older set", one);
        const int newer = saveSet("Newer set", one);
        // The ids must rise in the order of saving, as the checks below tell the two sets apart by
        // them.
        QVERIFY(older > 0 && newer > older);
        // The exam refers to the older set, the one the test then tries to delete.
        if (namedByExam) {
            ExamRecord exam;
            exam.incident_id = m_incident;
            exam.case_person_id = m_person;
            exam.issue_id = m_issue;
            exam.question_set_id = older;
            exam.exam_status = QStringLiteral("draft");
            exam.exam_mode = QStringLiteral("workflow_guided");
            const WorkflowResult r = m_service->saveExamRecord(exam);
            QVERIFY2(r.ok, qPrintable(r.message));
        }
        reloadTab();
        // The form shows the newest set; the table's selection names the older one.
        QCOMPARE(m_tab->currentSet().question_set_id, newer);
        selectSetRow(older);
        QCOMPARE(m_tab->currentSet().question_set_id, older);
        m_ask.asked.clear();
        m_ask.yesAnswer = yes;
        const QString before = fingerprint();
        QSignalSpy changed(m_tab.get(), &QuestionDesignTab::questionSetsChanged);
        button("deleteQuestionSet")->click();

        QCOMPARE(m_ask.asked.first(), QStringLiteral("yes|Question Design|") + deleteQuestionSetQuestion(older, "Older set"));
        // U+2066 and U+2069 open and close a left-to-right isolate. They keep the id and the name
        // in one piece when the sentence around them runs from right to left.
        QVERIFY(m_ask.asked.first().contains(QStringLiteral("\u2066%1\u2069").arg(older)));
        QVERIFY(m_ask.asked.first().contains(QStringLiteral("\u2066Older set\u2069")));
        // Two ways to keep the set: answering no ends after the question itself, so the log has
        // one entry. For the set named by an exam the user says yes, and the refusal follows as a
        // second message.
        if (!yes || namedByExam) {
            if (namedByExam)
                QCOMPARE(m_ask.asked.last(), QStringLiteral("warn|Question Design|Question set is used by an exam "
                                                            "record and cannot be deleted."));
            else
                QCOMPARE(m_ask.asked.size(), 1);
            QCOMPARE(changed.count(), 0);
            QCOMPARE(fingerprint(), before);
            return;
        }
        QCOMPARE(changed.count(), 1);
        // group_concat() lists every id left in the table, so this proves both that the older set
        // is gone and that the newer one stayed.
        QCOMPARE(sql("SELECT group_concat(question_set_id) FROM question_sets_v2"), QString::number(newer));
        QCOMPARE(sql(QString("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1").arg(older)), QString("0"));
        QCOMPARE(table("questionDesignSets")->rowCount(), 1);
        QCOMPARE(m_tab->currentSet().question_set_id, newer);
    }

    // A row chosen in the list before a reload does not name another set in the new list.
    void reloadForgetsTheChosenRow()
    {
        const QVector<QuestionRecord> one{question("Did you take the cash box during the night of 3 May?")};
        const int older = saveSet("Older set", one);
        saveSet("Newer set", one);
        reloadTab();
        selectSetRow(older);
        // With the newest set on top, the older one is row 1 of two. After the third save, row 1
        // of three would be "Newer set", so a row number kept over the reload would offer to
        // delete a set nobody chose.
        QCOMPARE(table("questionDesignSets")->currentRow(), 1);
        button("newQuestionSet")->click();
        m_tab->findChild<QLineEdit *>("questionDesignName")->setText("Newest set");
        answerEditorWith(one.first());
        button("addQuestion")->click();
        button("saveQuestionSet")->click();
        QCOMPARE(table("questionDesignSets")->rowCount(), 3);
        m_ask.asked.clear();
        button("deleteQuestionSet")->click();
        // No row counts as selected after the reload, even though the form shows a set. The delete
        // button goes by the table alone.
        QCOMPARE(m_ask.asked, QStringList{"inform|Question Design|Please select a question set to delete."});
        QCOMPARE(sql("SELECT COUNT(*) FROM question_sets_v2"), QString("3"));
    }

    void draftIntoSavedSetReplacesItsQuestions()
    {
        const int setId = saveSet("Cash box v1",
                                  {question("Did you take the cash box during the night of 3 May?"),
                                   question("Did you open the cash box during the night of 3 May?"),
                                   question("Did you hide the cash box during the night of 3 May?")});
        QVERIFY(setId > 0);
        // The ids are noted before the draft is generated, because the save at the end deletes
        // these rows.
        const QString stored = sql(QString("SELECT group_concat(question_id) FROM questions_v2 WHERE question_set_id=%1 "
                                           "ORDER BY sequence_no").arg(setId));
        reloadTab();
        QCOMPARE(m_tab->questions().size(), 3);

        // Generating changes only the form: the set keeps its id, and the three stored questions
        // are put on the list of removals, which the next save carries out.
        button("generateDraftQuestions")->click();
        QVERIFY2(m_ask.asked.last().startsWith("inform|Question Design|Draft questions generated."),
                 qPrintable(m_ask.asked.last()));
        QCOMPARE(m_tab->currentSet().question_set_id, setId);
        QStringList removed;
        for (int id : m_tab->removedQuestionIds())
            removed << QString::number(id);
        QCOMPARE(removed.join(','), stored);
        const int drafted = m_tab->questions().size();
        QVERIFY(drafted >= 1);

        button("saveQuestionSet")->click();
        QVERIFY2(m_ask.asked.last().startsWith("inform|Question Design|Question set saved."),
                 qPrintable(m_ask.asked.last()));
        // Only the drafted questions remain, numbered from 1 without a gap or a collision.
        QCOMPARE(sql(QString("SELECT COUNT(*), MIN(sequence_no), MAX(sequence_no), COUNT(DISTINCT sequence_no) "
                             "FROM questions_v2 WHERE question_set_id=%1").arg(setId)),
                 QString("%1|1|%1|%1").arg(drafted));
        for (const QString &id : removed)
            QCOMPARE(sql("SELECT COUNT(*) FROM questions_v2 WHERE question_id=" + id), QString("0"));
        // The save raised the signal and reloadTab() loaded the set anew, so no removal is pending
        // that a second save could repeat.
        QVERIFY(m_tab->removedQuestionIds().isEmpty());
    }

    void removingQuestions()
    {
        const int setId = saveSet("Cash box v1", {question("Did you take the cash box during the night of 3 May?"),
                                                  question("Did you open the cash box during the night of 3 May?")});
        reloadTab();
        const int firstId = m_tab->questions().first().question_id;
        answerEditorWith(question("Did you hide the cash box during the night of 3 May?"));
        button("addQuestion")->click();
        // Two questions are stored, so the tab proposes 3 for the new one. answerEditorWith()
        // leaves that number as it was.
        QCOMPARE(m_tab->questions().last().sequence_no, 3);

        QTableWidget *questions = table("questionDesignQuestions");
        questions->selectRow(2); // never saved
        button("removeQuestion")->click();
        // The removed question had no stored row, so there is nothing for the save to delete and
        // no id is noted.
        QVERIFY(m_tab->removedQuestionIds().isEmpty());
        questions->selectRow(0);
        button("removeQuestion")->click();
        QCOMPARE(m_tab->removedQuestionIds(), QVector<int>{firstId});
        // The one left keeps its number until the save renumbers.
        QCOMPARE(m_tab->questions().first().sequence_no, 2);

        button("saveQuestionSet")->click();
        // Each row is written as number, colon and text. The question that was number 2 comes back
        // as 1, and the one removed before it was saved does not appear.
        QCOMPARE(sql(QString("SELECT group_concat(sequence_no || ':' || question_text, '/') FROM questions_v2 "
                             "WHERE question_set_id=%1").arg(setId)),
                 QString("1:Did you open the cash box during the night of 3 May?"));
    }

    void storedCodeOutsideTheVocabularyIsKept()
    {
        const int plainId = saveSet("Plain set", {question("Did you take the cash box during the night of 3 May?")});
        const int setId = saveSet("Theft set", {question("Did you take the cash box during the night of 3 May?")},
                                  "theft");
        // The language is written straight into the table, as data from another source might be,
        // so the tab meets a code its list does not hold.
        QCOMPARE(sql("UPDATE question_sets_v2 SET language_code='xx' WHERE question_set_id=" + QString::number(setId)),
                 QString());
        reloadTab();
        QCOMPARE(m_tab->currentSet().question_set_id, setId);
        QCOMPARE(combo("questionDesignExamType")->currentText(),
                 QStringLiteral("Unrecognized stored code: theft (review required)"));
        QCOMPARE(combo("questionDesignLanguage")->currentText(),
                 QStringLiteral("Unrecognized stored code: xx (review required)"));

        // Saved without touching either box: the stored codes must be written back as they were,
        // not the marker text and not the first entry of the list.
        button("saveQuestionSet")->click();
        QVERIFY2(m_ask.asked.last().startsWith("inform|Question Design|Question set saved."),
                 qPrintable(m_ask.asked.last()));
        QCOMPARE(sql("SELECT exam_type, language_code FROM question_sets_v2 WHERE question_set_id="
                     + QString::number(setId)),
                 QString("theft|xx"));

        // Another set does not offer the first one's markers as choices.
        selectSetRow(plainId);
        // A marker left over from the other set would show up here as a fourth exam type and below
        // as a seventh language.
        QCOMPARE(combo("questionDesignExamType")->count(), 3);
        QCOMPARE(combo("questionDesignExamType")->currentData().toString(), QStringLiteral("specific_issue"));
        QCOMPARE(combo("questionDesignLanguage")->count(), 6);
        QCOMPARE(combo("questionDesignLanguage")->currentData().toString(), QStringLiteral("en"));
    }

    void emptyStatesAndWarnings()
    {
        // No issue, no candidate and a saved set without questions: three lines, in this order.
        const int setId = saveSet("Empty", {question("Did you take the cash box during the night of 3 May?")});
        // The set is saved with one question, which is then deleted by hand, so that a stored set
        // with no questions exists.
        QCOMPARE(sql("DELETE FROM questions_v2 WHERE question_set_id=" + QString::number(setId)), QString());
        IncidentWorkspaceSnapshot s;
        QVERIFY(m_service->loadIncidentWorkspace(m_incident, s).ok);
        for (CasePersonRecord &p : s.casePersons)
            p.is_examinee_candidate = false;
        m_tab->setWorkspace(m_incident, {}, s.casePersons, s.questionSets, setId);
        const QStringList lines = label("questionDesignGuidance")->text().split('\n');
        // More guidance may follow the three lines, so only the lower bound is checked.
        QVERIFY(lines.size() >= 3);
        QVERIFY(lines.at(0).startsWith("Empty state: no issue is available yet."));
        QVERIFY(lines.at(1).startsWith("Empty state: no examinee candidate is marked."));
        QVERIFY(lines.at(2).startsWith("Empty state: this question set has no draft questions yet."));

        // The warnings column counts each question's warnings; selecting shows them.
        reloadTab();
        answerEditorWith(warnedQuestion());
        button("addQuestion")->click();
        QTableWidget *questions = table("questionDesignQuestions");
        // Column 6 holds the number of warnings as text; the question made by warnedQuestion() has
        // just the one.
        QCOMPARE(questions->item(0, 6)->text(), QStringLiteral("1"));
        questions->selectRow(0);
        QCOMPARE(m_tab->findChild<QPlainTextEdit *>("questionDesignWarnings")->toPlainText(),
                 QStringLiteral("Question is missing the issue time anchor."));
    }

    // Another program deletes the shown set before the save: the save is refused and the set
    // does not come back.
    void setDeletedBehindTheTab()
    {
        const int setId = saveSet("Cash box v1", {question("Did you take the cash box during the night of 3 May?")});
        reloadTab();
        QCOMPARE(m_tab->currentSet().question_set_id, setId);
        // The rows of the set itself go last, after the questions that name it. The tab is not
        // told and still holds the id of a set that no longer exists.
        QCOMPARE(sql(QString("DELETE FROM question_pretest_reviews_v2; DELETE FROM question_set_pretest_reviews_v2; "
                             "DELETE FROM workflow_rule_hits; DELETE FROM workflow_source_metadata; "
                             "DELETE FROM questions_v2; DELETE FROM question_sets_v2;")),
                 QString());
        m_ask.asked.clear();
        // Taken after the deletion, so a save that quietly put the set back as new would change
        // it.
        const QString before = fingerprint();
        QSignalSpy changed(m_tab.get(), &QuestionDesignTab::questionSetsChanged);
        button("saveQuestionSet")->click();
        QCOMPARE(m_ask.asked, QStringList{"warn|Question Design|Question set was not found."});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(fingerprint(), before);
    }

    void destroyedFromItsOwnSignalOrEditor()
    {
        saveSet("Cash box v1", {question("Did you take the cash box during the night of 3 May?")});
        reloadTab();
        // A page that drops the tab when it hears of the save.
        QPointer<QuestionDesignTab> tab(m_tab.get());
        // This runs after the reload connected in init(), and it destroys the tab while the tab is
        // still raising its signal. The code that follows the signal in the tab must not use any
        // member.
        connect(m_tab.get(), &QuestionDesignTab::questionSetsChanged, this, [this]() { m_tab.reset(); });
        button("saveQuestionSet")->click();
        QVERIFY(!tab);
        // The success message would come after the signal, so its absence shows that the handler
        // stopped once the tab was gone.
        QVERIFY(!m_ask.asked.join('\n').contains("Question set saved."));

        // A tab destroyed while its question editor runs.
        m_tab = std::make_unique<QuestionDesignTab>(m_service.get(), nullptr, &m_ask);
        reloadTab();
        const int before = m_ask.asked.size();
        // The editor answers "accepted" although the tab that opened it is gone, so the handler
        // must find that out before it uses the answer.
        m_ask.dialogAnswer = [this](QDialog &) {
            m_tab.reset();
            return int(QDialog::Accepted);
        };
        QPushButton *add = button("addQuestion");
        add->click();
        QVERIFY(!m_tab);
        // The single new entry is the editor itself. Nothing more was asked or reported after the
        // tab had died.
        QCOMPARE(m_ask.asked.size(), before + 1);
    }
};

// The macro supplies main() with a QApplication, which widgets need. The generated file is
// included below because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(tst_QuestionDesignTab)
#include "tst_QuestionDesignTab.moc"
