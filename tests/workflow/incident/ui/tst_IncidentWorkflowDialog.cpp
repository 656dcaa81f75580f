/*
 * Drives the incident workflow dialog through its buttons, tables and fields, and compares the
 * outcome with the boxes it raised and the rows in the database. Each test gets a new database,
 * service and answering double. The usual path is to seed through the service, open the dialog,
 * load an incident, click, and then read both the recorded boxes and the stored rows. Answers must
 * be set on the double before the click, because nested editors and questions run inside it. The
 * last tests destroy the dialog or its page during such a nested call.
 */
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "SqliteTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "UiTestSupport.h"
#include "WorkspaceFixture.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"

#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IncidentWorkflowDialog.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

using namespace ServiceTestSupport;
using namespace WorkspaceFixture;

namespace {

// Both seeded accounts share this password, so one hash computed in initTestCase serves every
// test.
const QString kPassword = QStringLiteral("correct horse 7");
// The title is checked on the window and also forms the middle part of each recorded box, where
// badInput uses its length.
const QString kTitle = QStringLiteral("Incident Workflow");

// The recording double, also answering the lock reason input: "text|<title>|<label>" is
// written down; `textAnswer` is given unless `textCancelled`. `onText` runs inside the input.
class DialogAskUser : public RecordingAskUser
{
public:
    // Handed back exactly as set, outer blanks included, so trimming and refusing a blank answer
    // are left to the dialog and the service.
    QString textAnswer;
    bool textCancelled = false;
    // Runs after the input is written down and before the answer is returned. A callback that
    // destroys the dialog therefore still leaves one recorded entry.
    std::function<void()> onText;
    // Runs before the base class gives its answer, so the dialog can be gone by the time it
    // receives the Yes.
    std::function<void()> onConfirm;

    bool askTextOver(QWidget *, const QString &title, const QString &label, const QString &initialText,
                     bool multiLine, QString &text) override
    {
        // The entry is written first, so a cancelled input is recorded too. On cancel, `text`
        // stays as the caller passed it.
        asked << QStringLiteral("text|") + title + QLatin1Char('|') + label;
        lastInitial = initialText;
        lastMultiLine = multiLine;
        if (onText)
            onText();
        if (textCancelled)
            return false;
        text = textAnswer;
        return true;
    }
    bool confirmYesCancelOver(QWidget *parent, const QString &title, const QString &text) override
    {
        if (onConfirm)
            onConfirm();
        return RecordingAskUser::confirmYesCancelOver(parent, title, text);
    }
    // The starting text and the multi-line flag are not part of the recorded entry, so they are
    // kept here for lockReview to check.
    QString lastInitial;
    bool lastMultiLine = false;
};

// Accepts an editor after loading `record` into it, as if the user had typed it.
template <typename Dialog, typename Record, typename Loader>
std::function<int(QDialog &)> typeIntoIncidentWorkflowDialog(Record record, Loader load)
{
    // The record and the member pointer are captured by value, because the function runs later,
    // inside a click, when the caller's temporary record no longer exists.
    return [record, load](QDialog &dialog) {
        auto *editor = qobject_cast<Dialog *>(&dialog);
        // An editor of another type is rejected, 0 being QDialog::Rejected. The expected row is
        // then missing and the test fails at its next check instead of crashing here.
        if (!editor)
            return 0;
        (editor->*load)(record);
        // The cast to int gives both return statements the same type, which the lambda's deduced
        // return type requires.
        return int(QDialog::Accepted);
    };
}

// Marks the review shown in a pretest review editor "understood" and accepts it.
int answerUnderstood(QDialog &dialog)
{
    // Starts from the review the editor already shows and changes its status alone, so the ids
    // that tie it to its question are kept.
    auto *editor = qobject_cast<QuestionPretestReviewDialog *>(&dialog);
    if (!editor)
        return 0;
    QuestionPretestReviewRecord review = editor->review();
    review.review_status = QStringLiteral("understood");
    editor->setReview(review, QString());
    return int(QDialog::Accepted);
}

// Wraps a value in the Unicode marks left-to-right isolate (U+2066) and pop directional isolate
// (U+2069), which keep a number or name from being reordered within right-to-left text. The delete
// question is expected to carry them around the id and the name.
QString isolated(const QString &text)
{
    return QChar(0x2066) + text + QChar(0x2069);
}

} // namespace

// The dialog gets plain pointers to the service and the answering double, so both must outlive it.
// init and cleanup build and tear down in an order that keeps this true, and the helpers below
// assume that open() has run.
class IncidentWorkflowDialogTest : public QObject
{
    Q_OBJECT

    QString m_hash;
    // Owns the database file that the service, the direct SQL helpers and the dumps all work on,
    // so it is released last.
    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<DialogAskUser> m_ask;
    // A guarded pointer, because destroyedWhileAsking deletes the dialog behind the fixture's
    // back. It then turns null and the later delete does nothing.
    QPointer<IncidentWorkflowDialog> m_dialog;

    QString path() const { return m_db->path(); }
    // Reads the file by its path, past the service and the dialog, so it shows what was stored and
    // not what is held in memory. Columns come back joined by a bar.
    QString sql(const QString &statement) const { return sqliteCli(path(), statement); }
    QString lastAsked() const { return m_ask->asked.isEmpty() ? QString() : m_ask->asked.last(); }

    // The dialog has no parent, so the fixture owns it, and opening again first deletes the
    // earlier one. The incident list is read during construction, so rows a test wants listed must
    // be seeded before this call.
    IncidentWorkflowDialog *open()
    {
        delete m_dialog.data();
        m_dialog = new IncidentWorkflowDialog(m_service.get(), nullptr, m_ask.get());
        return m_dialog;
    }
    // Finds a button by its English text, so it does not serve a dialog opened in another
    // language. A miss gives a warning and null, since the QVERIFY macros cannot be used in a
    // function that returns a value.
    QPushButton *button(const char *text) const
    {
        for (QPushButton *b : m_dialog->findChildren<QPushButton *>())
            if (b->text() == QLatin1String(text))
                return b;
        qWarning("no button %s", text);
        return nullptr;
    }
    void click(const char *text)
    {
        QPushButton *b = button(text);
        // By default a failed check leaves this helper and not the test that called it. The test
        // is marked as failed but runs on to its next statement.
        QVERIFY(b);
        b->click();
    }
    template <typename T>
    T *named(const char *name) const
    {
        return m_dialog->findChild<T *>(QString::fromLatin1(name));
    }
    // A table of the dialog by the text of one of its headers.
    QTableWidget *tableWithHeader(const QString &header, int column = 1) const
    {
        // The column count is tested first, so a table that is too narrow is passed over before
        // its header is read. Column 1 is the default; the facts table is found by its column 2.
        for (QTableWidget *t : m_dialog->findChildren<QTableWidget *>())
            if (t->columnCount() > column && t->horizontalHeaderItem(column)->text() == header)
                return t;
        return nullptr;
    }
    QTableWidget *setsTable() const { return named<QTableWidget>("legacySets"); }
    QTableWidget *questionsTable() const { return named<QTableWidget>("legacyQuestions"); }
    QTableWidget *pretestTable() const { return named<QTableWidget>("legacyPretest"); }
    QString cell(QTableWidget *table, int row, int column) const
    {
        const QTableWidgetItem *item = table->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    // The line edit of a form row by its label.
    template <typename T>
    T *field(const char *label) const
    {
        // A label is tied to its field through its buddy, so labels without one are skipped. A
        // field of another type than asked for gives null, for example a line edit requested for
        // the multi-line "Review notes".
        for (QLabel *l : m_dialog->findChildren<QLabel *>()) {
            if (l->text() == QLatin1String(label) && l->buddy())
                return qobject_cast<T *>(l->buddy());
        }
        return nullptr;
    }
    void selectRowWithId(QTableWidget *table, int id)
    {
        // Compares the id as text in column 0, so it works whatever the sort order is. Setting the
        // current cell also selects the whole row, as a click by the user would.
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->item(row, 0) && table->item(row, 0)->text() == QString::number(id)) {
                table->setCurrentCell(row, 0);
                return;
            }
        }
        // Leaves the selection as it was, and by default returns to the caller, which goes on with
        // that older selection although the test is already marked as failed.
        QFAIL(qPrintable(QStringLiteral("no row with id %1").arg(id)));
    }

    // A saved incident from the fixture: Ann (examinee candidate), Ben, one fact, one issue.
    int seedIncident(const QString &caseNumber = QStringLiteral("C-2026-001"))
    {
        // Saves through the service and not the dialog, so a test can start from stored data. The
        // id is read from the same snapshot after the save, and a refusal shows only as a warning
        // in the test output.
        IncidentWorkspaceSnapshot s = newSnapshot();
        s.incident.case_number = caseNumber;
        const WorkflowResult r = m_service->saveIncidentWorkspace(s, {}, {}, {});
        if (!r.ok)
            qWarning("%s", qPrintable(r.message));
        return s.incident.incident_id;
    }
    // A draft question set of the incident with the given questions; its id.
    int seedSet(int incidentId, const QString &name, const QStringList &texts,
                const QString &status = QStringLiteral("draft"))
    {
        // Loads the incident first, because the set must name the stored ids of its first person
        // and first issue. An incident that cannot be loaded gives 0, which callers can test for.
        IncidentWorkspaceSnapshot s;
        if (!m_service->loadIncidentWorkspace(incidentId, s).ok)
            return 0;
        QuestionSetRecord set = WorkspaceFixture::draftQuestionSet(incidentId, s.casePersons.first().case_person_id,
                                                                   s.issues.first().issue_id, name);
        set.operator_status = status;
        QVector<QuestionRecord> questions;
        for (const QString &text : texts)
            questions << question(text);
        // The save fills in the id of the set that is returned below. Sets seeded later get higher
        // ids, which is how the tests make one of them the newest.
        const WorkflowResult r = m_service->saveQuestionSet(set, questions, {});
        if (!r.ok)
            qWarning("%s", qPrintable(r.message));
        return set.question_set_id;
    }
    // Opens the dialog and loads the incident through the list and "Load".
    void openAndLoad(int incidentId)
    {
        // The incident must already be stored, since the list is filled on opening. After "Load"
        // the form shows the incident's newest question set, while no row of the sets table is
        // selected.
        open();
        selectRowWithId(named<QTableWidget>("legacyIncidents"), incidentId);
        click("Load");
    }

    static QStringList defaultTexts()
    {
        return {QStringLiteral("Did you take the cash box during the night of 3 May?"),
                QStringLiteral("Did you open the cash box during the night of 3 May?")};
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase makes Qt Test skip all the tests, so an unusable database
        // setup is reported once and not by each of them.
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        m_hash = WorkflowPasswordHash::hash(kPassword);
    }

    // Runs before each test and again for each data row, so no rows, answers or logins carry over.
    // Nobody is logged in at this point; tests that depend on a role log in themselves.
    void init()
    {
        m_service.reset();
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY(addUser(path(), "ex", "Eve Examiner", m_hash, "s", true, {"examiner"}));
        QVERIFY(addUser(path(), "rev", "Rick Reviewer", m_hash, "s", true, {"reviewer"}));
        m_service = std::make_unique<WorkflowService>(path());
        m_ask = std::make_unique<DialogAskUser>();
    }

    void cleanup()
    {
        // The order matters: the dialog goes first because it points to the service, then the
        // service because it works on the database, then the database itself. Qt Test calls this
        // after a failed test as well.
        delete m_dialog.data();
        m_service.reset();
        m_db.reset();
    }

    void startsOnANewIncident()
    {
        const int id = seedIncident();
        open();
        QCOMPARE(m_dialog->windowTitle(), kTitle);
        QCOMPARE(m_dialog->size(), QSize(1200, 860));
        // The list is filled, nothing is loaded, and no box was shown.
        QTableWidget *incidents = named<QTableWidget>("legacyIncidents");
        QCOMPARE(incidents->rowCount(), 1);
        // The stored incident is listed but the form stays empty, so filling the list and loading
        // an incident are two separate steps.
        QCOMPARE(cell(incidents, 0, 0), QString::number(id));
        QCOMPARE(cell(incidents, 0, 1), QStringLiteral("C-2026-001"));
        QCOMPARE(named<QLineEdit>("legacyCaseNumber")->text(), QString());
        QCOMPARE(named<QComboBox>("legacyCaseStatus")->currentData().toString(), QStringLiteral("draft"));
        // The visible text and the code differ here: "(None)" carries an empty code, so no choice
        // is not stored as a word.
        QCOMPARE(named<QComboBox>("legacyAction")->currentText(), QStringLiteral("(None)"));
        QCOMPARE(named<QComboBox>("legacyAction")->currentData().toString(), QString());
        QVERIFY(m_ask->asked.isEmpty());

        // Selecting a row loads nothing.
        incidents->setCurrentCell(0, 0);
        QCOMPARE(named<QLineEdit>("legacyCaseNumber")->text(), QString());

        // Fixed lists, in order, with their codes.
        auto codes = [](QComboBox *combo) {
            // Collects the codes behind the entries and not their labels, because the codes are
            // what gets stored. Comparing whole lists also fixes their order and catches an extra
            // entry.
            QStringList out;
            for (int i = 0; i < combo->count(); ++i)
                out << combo->itemData(i).toString();
            return out;
        };
        QCOMPARE(codes(named<QComboBox>("legacyExamType")),
                 (QStringList{"specific_issue", "knowledge_issue", "single_issue"}));
        QCOMPARE(codes(named<QComboBox>("legacyLanguage")), (QStringList{"en", "he", "ar", "ru", "fr", "es"}));
        QCOMPARE(named<QComboBox>("legacyLanguage")->itemText(1), QStringLiteral("Hebrew"));
        QCOMPARE(codes(named<QComboBox>("legacyOperator")), (QStringList{"draft", "reviewed", "approved"}));
        QCOMPARE(codes(named<QComboBox>("legacyQA")), (QStringList{"draft", "reviewed", "approved"}));

        // The five pages, and every table read-only, whole rows, left to right.
        QTabWidget *pages = m_dialog->findChild<QTabWidget *>();
        QStringList titles;
        for (int i = 0; i < pages->count(); ++i)
            titles << pages->tabText(i);
        QCOMPARE(titles, (QStringList{"Persons", "Facts", "Issue Definition", "Question Design", "Pretest Review"}));
        const auto tables = m_dialog->findChildren<QTableWidget *>();
        // The seven are the incidents, persons, facts, issues, question sets, questions and
        // pretest tables. A further table in the dialog needs a new number here, and the loop
        // below then applies the same rules to it.
        QCOMPARE(tables.size(), 7);
        for (QTableWidget *t : tables) {
            QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
            QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
            QCOMPARE(t->layoutDirection(), Qt::LeftToRight);
            QVERIFY(t->horizontalHeader()->stretchLastSection());
        }
    }

    // A failed list read is shown before the dialog and leaves the list empty.
    void failedListRead()
    {
        // Renaming the table makes the query fail while the file itself remains a readable
        // database. exec returns the error text, so an empty string means the rename worked.
        QCOMPARE(exec(path(), QStringLiteral("ALTER TABLE incidents RENAME TO incidents_gone;")), QString());
        open();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(lastAsked().startsWith(QStringLiteral("warn|Incident Workflow|")), qPrintable(lastAsked()));
        // The wording after the title is left open; it just must not be empty, so the user is told
        // something about the failure.
        QVERIFY(lastAsked().size() > QStringLiteral("warn|Incident Workflow|").size());
        QCOMPARE(named<QTableWidget>("legacyIncidents")->rowCount(), 0);
    }

    // New, fill, Save lists the incident; a second Save updates the same row.
    void newFillSave()
    {
        open();
        named<QLineEdit>("legacyCaseNumber")->setText(QStringLiteral("C-2026-050"));
        named<QLineEdit>("legacyIncidentTitle")->setText(QStringLiteral("Missing laptop"));
        auto *type = named<QComboBox>("legacyIncidentType");
        // findData gives -1 for a code that is not offered, and setting that index clears the
        // choice. The check that follows catches this before the save would run without a type.
        type->setCurrentIndex(type->findData(QStringLiteral("specific_issue")));
        QVERIFY(type->currentIndex() >= 0);
        field<QLineEdit>("Allegation summary")->setText(QStringLiteral("A laptop went missing from the lab."));
        // The answer has to be in place before the click, because "Add Person" opens the editor
        // and waits for its result within the same call.
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<CasePersonDialog>(person("Ann", "Archer", true), &CasePersonDialog::setCasePerson);
        click("Add Person");
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<IncidentIssueDialog>(issue(), &IncidentIssueDialog::setIssue);
        click("Add Issue");
        QCOMPARE(tableWithHeader("First Name")->rowCount(), 1);
        // The person and the issue are in the form, yet nothing is stored, so adding them must not
        // save the incident early.
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("0"));

        click("Save");
        QCOMPARE(lastAsked(), QStringLiteral("inform|Incident Workflow|Incident workflow record saved."));
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
        // The line ends in a bar because the last column is empty: COALESCE turns a missing verb
        // into an empty string.
        QCOMPARE(sql("SELECT case_number, incident_title, case_status, COALESCE(primary_action_verb,'') FROM incidents"),
                 QStringLiteral("C-2026-050|Missing laptop|draft|"));
        QTableWidget *incidents = named<QTableWidget>("legacyIncidents");
        QCOMPARE(incidents->rowCount(), 1);
        QCOMPARE(cell(incidents, 0, 1), QStringLiteral("C-2026-050"));
        // The form now carries the stored ids.
        QVERIFY(cell(tableWithHeader("First Name"), 0, 0).toInt() > 0);

        // With the ids taken back into the form, the second save finds its rows again. Without
        // them it would add a second incident and a second Ann, which the two counts below rule
        // out.
        named<QLineEdit>("legacyIncidentTitle")->setText(QStringLiteral("Missing laptop (lab 2)"));
        click("Save");
        QCOMPARE(sql("SELECT COUNT(*) FROM incidents"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QStringLiteral("1"));
        QCOMPARE(sql("SELECT incident_title FROM incidents"), QStringLiteral("Missing laptop (lab 2)"));
        QCOMPARE(cell(incidents, 0, 2), QStringLiteral("Missing laptop (lab 2)"));
    }

    // Person, fact and issue edits stay in memory until Save; only saved rows leave their ids.
    void intakeEditsWaitForSave()
    {
        const int id = seedIncident();
        openAndLoad(id);
        QTableWidget *persons = tableWithHeader("First Name");
        QCOMPARE(persons->rowCount(), 2);
        // Cy becomes row 2, after Ann in row 0 and Ben in row 1. Cy has no stored row, so removing
        // this person must leave nothing to delete in the database.
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<CasePersonDialog>(person("Cy", "Cole", false), &CasePersonDialog::setCasePerson);
        click("Add Person");
        QCOMPARE(persons->rowCount(), 3);
        // The new, unsaved person goes again without a trace; then the saved Ben goes.
        persons->setCurrentCell(2, 0);
        click("Remove Person");
        // The later row was removed first, so Ben is still in row 1. In the other order Cy would
        // have moved up to row 1 and the indexes would no longer fit.
        persons->setCurrentCell(1, 0);
        click("Remove Person");
        QCOMPARE(persons->rowCount(), 1);
        QTableWidget *facts = tableWithHeader("Fact", 2);
        facts->setCurrentCell(0, 0);
        click("Remove Fact");
        // Two persons and one fact are still stored although the form now holds one person and no
        // fact. The deletions wait for the save below.
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QStringLiteral("2"));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("1"));

        click("Save");
        QCOMPARE(lastAsked(), QStringLiteral("inform|Incident Workflow|Incident workflow record saved."));
        // Ann alone is expected: Ben was deleted by his stored id, and Cy was never written.
        QCOMPARE(sql("SELECT GROUP_CONCAT(first_name) FROM case_persons"), QStringLiteral("Ann"));
        QCOMPARE(sql("SELECT COUNT(*) FROM incident_facts"), QStringLiteral("0"));
        // The removed ids were spent: a further save removes nothing more.
        click("Save");
        QCOMPARE(sql("SELECT COUNT(*) FROM case_persons"), QStringLiteral("1"));
    }

    // Each row names a button and the exact hint it must give. A new button that works on a
    // selected row belongs here as well.
    void missingSelections_data()
    {
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("message");
        QTest::newRow("edit person") << "Edit Person" << "Please select a linked person to edit.";
        QTest::newRow("remove person") << "Remove Person" << "Please select a linked person to remove.";
        QTest::newRow("edit fact") << "Edit Fact" << "Please select a fact to edit.";
        QTest::newRow("remove fact") << "Remove Fact" << "Please select a fact to remove.";
        QTest::newRow("edit issue") << "Edit Issue" << "Please select an issue to edit.";
        QTest::newRow("remove issue") << "Remove Issue" << "Please select an issue to remove.";
        QTest::newRow("mark primary") << "Mark Primary" << "Please select an issue to mark as primary.";
        QTest::newRow("edit question") << "Edit Question" << "Please select a question to edit.";
        QTest::newRow("remove question") << "Remove Question" << "Please select a question to remove.";
        QTest::newRow("review question") << "Review Question" << "Please select a question review to edit.";
    }

    void missingSelections()
    {
        QFETCH(QString, buttonText);
        QFETCH(QString, message);
        // The new dialog has no incident loaded, so the tables these buttons work on offer no
        // selected row.
        open();
        click(buttonText.toLatin1().constData());
        // Comparing the whole list requires exactly one box, so no editor or confirmation may open
        // before or after the hint.
        QCOMPARE(m_ask->asked, QStringList{"inform|Incident Workflow|" + message});
    }

    void markPrimary()
    {
        const int id = seedIncident();
        openAndLoad(id);
        const QString stored = sql("SELECT GROUP_CONCAT(status_code) FROM incident_issues");
        QCOMPARE(stored, QStringLiteral("primary"));
        // The two new issues are accepted in turn, giving rows 0 to 2: the stored primary, "Box
        // opened" and "Box hidden". The third is there to show that an issue not involved in the
        // change keeps its status.
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<IncidentIssueDialog>(issue(QStringLiteral("Box opened")),
                                                            &IncidentIssueDialog::setIssue);
        click("Add Issue");
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<IncidentIssueDialog>(issue(QStringLiteral("Box hidden")),
                                                            &IncidentIssueDialog::setIssue);
        click("Add Issue");
        QTableWidget *issues = tableWithHeader("Title");
        QComboBox *choice = field<QComboBox>("Issue");
        QVERIFY(choice);
        // The issue choice of the question set follows the issue table row by row and marks the
        // primary by a suffix, so it shows a change of primary before anything is saved.
        QCOMPARE(choice->itemText(0), QStringLiteral("Cash box removal [primary]"));
        QCOMPARE(choice->itemText(1), QStringLiteral("Box opened"));
        // Row 1 is "Box opened". Marking it must also take the mark from row 0, as an incident is
        // to show one primary issue.
        issues->setCurrentCell(1, 0);
        click("Mark Primary");
        QCOMPARE(choice->itemText(0), QStringLiteral("Cash box removal"));
        QCOMPARE(choice->itemText(1), QStringLiteral("Box opened [primary]"));
        QCOMPARE(choice->itemText(2), QStringLiteral("Box hidden"));
        // Nothing reached the database yet.
        QCOMPARE(sql("SELECT GROUP_CONCAT(status_code) FROM incident_issues"), stored);
        click("Save");
        // The former primary goes back to draft; an active issue stays active.
        QCOMPARE(sql("SELECT GROUP_CONCAT(issue_title||':'||status_code, ',') FROM "
                     "(SELECT * FROM incident_issues ORDER BY issue_id)"),
                 QStringLiteral("Cash box removal:draft,Box opened:primary,Box hidden:active"));
    }

    // A stored code the lists do not offer is shown as such and saved back unchanged.
    void unknownStoredCodesKept()
    {
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        // The codes are written straight into the table, because the dialog's lists do not offer
        // them and could not be used to enter them.
        QCOMPARE(exec(path(), QStringLiteral("UPDATE question_sets_v2 SET exam_type='polygraph_x', language_code='de' "
                                             "WHERE question_set_id=%1;").arg(set)),
                 QString());
        openAndLoad(id);
        QCOMPARE(named<QComboBox>("legacyExamType")->currentText(),
                 QStringLiteral("Unrecognized stored code: polygraph_x (review required)"));
        // For the language the stored code behind the entry is checked, not its label. This code
        // is what the save below must write back.
        QCOMPARE(named<QComboBox>("legacyLanguage")->currentData().toString(), QStringLiteral("de"));
        click("Save Question Set");
        // Only the start of the message is compared, so further text after "Question set saved."
        // is allowed.
        QVERIFY2(lastAsked().startsWith(QStringLiteral("inform|Incident Workflow|Question set saved.")),
                 qPrintable(lastAsked()));
        QCOMPARE(sql(QStringLiteral("SELECT exam_type, language_code FROM question_sets_v2 "
                                    "WHERE question_set_id=%1").arg(set)),
                 QStringLiteral("polygraph_x|de"));
    }

    void questionSetTableCells()
    {
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        openAndLoad(id);
        QTableWidget *sets = setsTable();
        QCOMPARE(sets->rowCount(), 1);
        QCOMPARE(cell(sets, 0, 0), QString::number(set));
        QCOMPARE(cell(sets, 0, 1), QStringLiteral("Cash box v1"));
        // The set stores the ids of its issue and person; the table is to show the issue's title
        // and the person's name in their place.
        QCOMPARE(cell(sets, 0, 2), QStringLiteral("Cash box removal"));
        QCOMPARE(cell(sets, 0, 3), QStringLiteral("Ann Archer"));
        QCOMPARE(cell(sets, 0, 4), QStringLiteral("1"));
        QCOMPARE(cell(sets, 0, 5), QStringLiteral("Draft"));
        // The status is changed behind the dialog, and "Load" must read the sets again to show it.
        // The stored code is lower case, the cell shows its label.
        QCOMPARE(exec(path(), QStringLiteral("UPDATE question_sets_v2 SET operator_status='reviewed';")), QString());
        click("Load");
        QCOMPARE(cell(sets, 0, 5), QStringLiteral("Reviewed"));
        QCOMPARE(questionsTable()->rowCount(), 2);
        // The second question, in row 1, shows sequence number 2: rows count from 0, sequence
        // numbers from 1.
        QCOMPARE(cell(questionsTable(), 1, 0), QStringLiteral("2"));
        QCOMPARE(cell(questionsTable(), 1, 4), QStringLiteral("Yes"));
        QCOMPARE(field<QLineEdit>("Version")->text(), QStringLiteral("1"));
    }

    // The dialog carries the state it loaded: another session's save since then refuses the
    // dialog's save, the other value stays and the typed one is kept for a reload.
    void staleSaveIsRefused()
    {
        const int id = seedIncident();
        openAndLoad(id);
        // Writes past the service, as another session would, while the dialog still holds the
        // state from its own load.
        QCOMPARE(exec(path(), QStringLiteral("UPDATE incidents SET allegation_summary='Changed in another office', "
                                             "updated_at=CURRENT_TIMESTAMP;")), QString());
        named<QLineEdit>("legacyLocationName")->setText(QStringLiteral("Back office"));
        click("Save");
        QCOMPARE(lastAsked(), QStringLiteral("warn|Incident Workflow|Incident was changed by someone else. "
                                             "Reload before saving."));
        // The empty part after the bar shows that the refused save wrote nothing at all, not even
        // the field the other session had left alone.
        QCOMPARE(sql("SELECT allegation_summary||'|'||COALESCE(location_name,'') FROM incidents"),
                 QStringLiteral("Changed in another office|"));
        QCOMPARE(named<QLineEdit>("legacyLocationName")->text(), QStringLiteral("Back office"));
        QVERIFY(!m_dialog->hasSaved());
        // Loaded again, the save goes through over the other session's value.
        click("Load");
        // "Load" refills the form from the database, where the location is still empty, so the
        // value has to be typed again before the save.
        named<QLineEdit>("legacyLocationName")->setText(QStringLiteral("Back office"));
        click("Save");
        QCOMPARE(sql("SELECT allegation_summary||'|'||location_name FROM incidents"),
                 QStringLiteral("Changed in another office|Back office"));
        // hasSaved turns true with the first save that succeeds; the refused attempt above left it
        // false.
        QVERIFY(m_dialog->hasSaved());
    }

    // Saving a set that is not the incident's newest shows that set with its own questions.
    void saveOlderSetShowsIt()
    {
        const int id = seedIncident();
        // The sets differ in size, two questions against one, so the row counts below show whose
        // questions are on display and not just whose name.
        const int first = seedSet(id, QStringLiteral("Older set"), defaultTexts());
        const int second = seedSet(id, QStringLiteral("Newer set"), {defaultTexts().first()});
        QVERIFY(first > 0 && second > first);
        openAndLoad(id);
        QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Newer set"));
        QCOMPARE(questionsTable()->rowCount(), 1);

        // In this table a selection alone loads the set into the form, unlike in the incident
        // list, where "Load" is needed.
        selectRowWithId(setsTable(), first);
        QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Older set"));
        QCOMPARE(questionsTable()->rowCount(), 2);
        field<QLineEdit>("Technique")->setText(QStringLiteral("Zone comparison"));
        click("Save Question Set");
        QVERIFY2(lastAsked().startsWith(QStringLiteral("inform|Incident Workflow|Question set saved.")),
                 qPrintable(lastAsked()));
        // The save reloads the data, and the form must return to the set just saved and not jump
        // to the newest one. The same holds for its questions and their reviews.
        QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Older set"));
        QCOMPARE(field<QLineEdit>("Technique")->text(), QStringLiteral("Zone comparison"));
        QCOMPARE(questionsTable()->rowCount(), 2);
        QCOMPARE(pretestTable()->rowCount(), 2);
        QCOMPARE(sql(QStringLiteral("SELECT technique_name FROM question_sets_v2 WHERE question_set_id=%1").arg(first)),
                 QStringLiteral("Zone comparison"));

        // A plain Save returns to the newest set, whichever was shown.
        click("Save");
        QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Newer set"));
    }

    // Questions are edited in memory; a removed question's review row stays, numbered by its row.
    void questionsInMemory()
    {
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        openAndLoad(id);
        selectRowWithId(setsTable(), set);
        QCOMPARE(pretestTable()->rowCount(), 2);
        // The review table takes its text from the question, so row 1 shows the second question's
        // wording until that question is changed or removed.
        QCOMPARE(cell(pretestTable(), 1, 1), defaultTexts().at(1));
        QCOMPARE(cell(pretestTable(), 1, 2), QStringLiteral("Pending"));

        QuestionRecord added = question(QStringLiteral("Did you hide the cash box during the night of 3 May?"));
        // `added` is captured by reference, so the number the editor offers can be checked
        // afterwards. This works because the answer runs inside the click below, while the
        // variable still exists.
        m_ask->dialogAnswer = [&added](QDialog &dialog) {
            auto *editor = qobject_cast<QuestionV2Dialog *>(&dialog);
            if (!editor)
                return 0;
            // The editor was offered the next sequence number.
            added.sequence_no = editor->question().sequence_no;
            editor->setQuestion(added);
            return int(QDialog::Accepted);
        };
        click("Add Question");
        // Two questions are stored with the numbers 1 and 2, so the next one offered is 3.
        QCOMPARE(added.sequence_no, 3);
        QCOMPARE(questionsTable()->rowCount(), 3);

        questionsTable()->setCurrentCell(0, 0);
        click("Remove Question");
        QCOMPARE(questionsTable()->rowCount(), 2);
        // The questions are now the second and the added one, while the reviews still belong to
        // the two stored questions. Review row 0 has lost its question and shows an empty text,
        // row 1 still shows the second question, and the unsaved question has no review yet.
        QCOMPARE(pretestTable()->rowCount(), 2);
        QCOMPARE(cell(pretestTable(), 0, 0), QStringLiteral("1"));
        QCOMPARE(cell(pretestTable(), 0, 1), QString());
        QCOMPARE(cell(pretestTable(), 1, 1), defaultTexts().at(1));
        // The two rows still stored are the original questions: neither the addition nor the
        // removal has been written.
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1").arg(set)),
                 QStringLiteral("2"));

        click("Save Question Set");
        // After the save the set holds the second question followed by the added one. Sorting by
        // sequence number makes this a check of the order too.
        QCOMPARE(sql(QStringLiteral("SELECT GROUP_CONCAT(question_text, '|') FROM (SELECT question_text FROM questions_v2 "
                                    "WHERE question_set_id=%1 ORDER BY sequence_no)").arg(set)),
                 defaultTexts().at(1) + QStringLiteral("|Did you hide the cash box during the night of 3 May?"));
    }

    void generateDraftSavesNothing()
    {
        const int id = seedIncident();
        openAndLoad(id);
        click("New Question Set");
        // The incident is stored, so a new set may be started without a hint. The refusal for an
        // unsaved incident is covered in badInput.
        QVERIFY(m_ask->asked.isEmpty());
        click("Generate Draft");
        QVERIFY2(lastAsked().startsWith(QStringLiteral("inform|Incident Workflow|Draft questions generated.")),
                 qPrintable(lastAsked()));
        // The exact number and wording of the drafted questions are left open; one question and a
        // set name are enough to make the draft savable.
        QVERIFY(questionsTable()->rowCount() >= 1);
        QVERIFY(!field<QLineEdit>("Set name")->text().isEmpty());
        // The draft exists in the form alone until "Save Question Set" writes it, which the counts
        // 0 and then 1 show.
        QCOMPARE(sql("SELECT COUNT(*) FROM question_sets_v2"), QStringLiteral("0"));
        click("Save Question Set");
        QCOMPARE(sql("SELECT COUNT(*) FROM question_sets_v2"), QStringLiteral("1"));
        QCOMPARE(setsTable()->rowCount(), 1);
    }

    // Lock Review with a reason: the stored review reads locked with the trimmed reason.
    void lockReview()
    {
        QVERIFY(m_service->login("ex", kPassword).ok);
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        openAndLoad(id);
        selectRowWithId(setsTable(), set);
        m_ask->dialogAnswer = answerUnderstood;
        // Both questions must be answered, because a lock is refused while a review is pending.
        // The answers stay in memory until the lock stores them.
        for (int row = 0; row < 2; ++row) {
            pretestTable()->setCurrentCell(row, 0);
            click("Review Question");
        }
        QCOMPARE(cell(pretestTable(), 1, 2), QStringLiteral("Understood"));
        field<QPlainTextEdit>("Review notes")->setPlainText(QStringLiteral("Both understood."));
        // The outer blanks and the line break must be gone from the stored reason, while the words
        // between them stay unchanged.
        m_ask->textAnswer = QStringLiteral("  Final wording agreed \n");
        click("Lock Review");
        // The whole record is searched, because further boxes follow this input, the last being
        // the message that the review is locked.
        QVERIFY(m_ask->asked.contains(
            QStringLiteral("text|Lock Pretest Review|Enter the reason for locking this reviewed material:")));
        QVERIFY(m_ask->lastMultiLine);
        QCOMPARE(m_ask->lastInitial, QString());
        QCOMPARE(lastAsked(), QStringLiteral("inform|Incident Workflow|Pretest review locked."));
        // The notes were typed but not saved on their own, so the lock has to store them together
        // with the status and the reason.
        QCOMPARE(sql("SELECT review_status, lock_reason, notes FROM question_set_pretest_reviews_v2"),
                 QStringLiteral("locked|Final wording agreed|Both understood."));
        // The same holds for the two question reviews, which reach the database through the lock
        // and not through "Review Question".
        QCOMPARE(sql("SELECT GROUP_CONCAT(review_status) FROM question_pretest_reviews_v2"),
                 QStringLiteral("understood,understood"));
        // The form is refreshed from the lock's outcome, so the status and the time appear without
        // loading the incident again.
        QCOMPARE(field<QLineEdit>("Review status")->text(), QStringLiteral("Locked"));
        QVERIFY(!field<QLineEdit>("Locked at")->text().isEmpty());
    }

    void saveReview()
    {
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        openAndLoad(id);
        selectRowWithId(setsTable(), set);
        // No question has been reviewed, so this also shows that notes on a half-finished review
        // can be saved. The set's review then reads as in progress, whereas a lock at this point
        // would be refused.
        field<QPlainTextEdit>("Review notes")->setPlainText(QStringLiteral("Half way."));
        click("Save Review");
        QCOMPARE(lastAsked(), QStringLiteral("inform|Incident Workflow|Pretest review saved."));
        QCOMPARE(sql("SELECT review_status, notes FROM question_set_pretest_reviews_v2"),
                 QStringLiteral("in_progress|Half way."));
        QCOMPARE(field<QLineEdit>("Review status")->text(), QStringLiteral("In progress"));
    }

    // The set to delete is named first; Cancel deletes nothing, Yes deletes the selected set even
    // when the form shows a new one.
    void deleteAsksFirst()
    {
        const int id = seedIncident();
        const int first = seedSet(id, QStringLiteral("Older set"), defaultTexts());
        const int second = seedSet(id, QStringLiteral("Newer set"), defaultTexts());
        openAndLoad(id);
        selectRowWithId(setsTable(), first);
        // This empties the form but leaves the older set's row selected. The deletion goes by that
        // row, which is why the question below must name the older set.
        click("New Question Set");
        QCOMPARE(field<QLineEdit>("Set name")->text(), QString());

        const QString question = QStringLiteral("yes|Incident Workflow|Delete question set ") + isolated(QString::number(first))
            + QStringLiteral(" \"") + isolated(QStringLiteral("Older set"))
            + QStringLiteral("\" and its questions? This cannot be undone.");
        m_ask->yesAnswer = false;
        // The whole database is dumped before and after, so a change to any table would show, not
        // just a missing set.
        const QString before = cliDump(path());
        click("Delete Question Set");
        QCOMPARE(m_ask->asked, QStringList{question});
        QCOMPARE(cliDump(path()), before);

        m_ask->yesAnswer = true;
        click("Delete Question Set");
        // The question is asked again the second time: the earlier Cancel is not remembered, and
        // neither click deletes without asking.
        QCOMPARE(m_ask->asked, (QStringList{question, question}));
        QCOMPARE(sql("SELECT GROUP_CONCAT(question_set_id) FROM question_sets_v2"), QString::number(second));
        // The questions must go with their set, otherwise rows naming a set that no longer exists
        // would remain.
        QCOMPARE(sql(QStringLiteral("SELECT COUNT(*) FROM questions_v2 WHERE question_set_id=%1").arg(first)),
                 QStringLiteral("0"));
        QCOMPARE(setsTable()->rowCount(), 1);
        QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Newer set"));
    }

    // Refused input leaves the database exactly as it was and says why, titled "Incident Workflow".
    void badInput_data()
    {
        // The expected text is the kind of box, a bar and the message. A star in place of the
        // message accepts any wording as long as there is some.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        QTest::newRow("load without selection") << "no selection" << "inform|Please select an incident to load.";
        QTest::newRow("load of a deleted incident") << "deleted incident" << "warn|*";
        QTest::newRow("save the validators refuse") << "blank case number" << "warn|Case number is required.";
        QTest::newRow("new set on an unsaved incident")
            << "new set unsaved" << "inform|Save the incident before creating a question set.";
        QTest::newRow("save review without a set")
            << "save review no set" << "inform|Select or save a question set before saving pretest review.";
        QTest::newRow("lock review without a set")
            << "lock review no set" << "inform|Select or save a question set before locking pretest review.";
        QTest::newRow("blank lock reason") << "blank reason" << "inform|A lock reason is required.";
        QTest::newRow("cancelled lock reason") << "cancelled reason" << "inform|A lock reason is required.";
        QTest::newRow("lock while pending")
            << "lock pending" << "warn|All questions must be understood or clarified before locking pretest review.";
        QTest::newRow("delete without selection") << "delete no selection" << "inform|Please select a question set to delete.";
        QTest::newRow("delete a set an exam names")
            << "delete used set" << "warn|Question set is used by an exam record and cannot be deleted.";
        // The examiner logged in by badInput holds none of the three roles the message lists, so
        // choosing "approved" is refused on saving.
        QTest::newRow("approved by an examiner")
            << "approved by examiner"
            << "warn|Current workflow user is not allowed to perform question approval. Required role: Reviewer, "
               "Supervisor, Admin.";
        QTest::newRow("reviewed with wording warnings")
            << "reviewed with warnings" << "warn|Approval reason is required by current workflow policy.";
        QTest::newRow("draft without a set name") << "set without name" << "warn|Question set name is required.";
    }

    // Each scenario prepares the dialog and leaves its last click in `act`. The record is then
    // cleared and the database dumped, so what the preparation said or stored does not count
    // towards the result.
    void badInput()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        QVERIFY(m_service->login("ex", kPassword).ok);
        const int id = seedIncident();
        // Every scenario starts with this stored incident and its set of two questions, even those
        // that do not load it.
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        QVERIFY(set > 0);
        std::function<void()> act;
        if (scenario == QLatin1String("no selection")) {
            open();
            act = [this] { click("Load"); };
        } else if (scenario == QLatin1String("deleted incident")) {
            // A second incident under its own case number is used, so the first one and its
            // question set are not touched by the deletion.
            const int bare = seedIncident(QStringLiteral("C-2026-002"));
            open();
            selectRowWithId(named<QTableWidget>("legacyIncidents"), bare);
            // Another program removes the incident after the list was read.
            QCOMPARE(exec(path(), QStringLiteral("PRAGMA foreign_keys=OFF; DELETE FROM case_persons WHERE incident_id=%1; "
                                                 "DELETE FROM incident_facts WHERE incident_id=%1; "
                                                 "DELETE FROM incident_issues WHERE incident_id=%1; "
                                                 "DELETE FROM incidents WHERE incident_id=%1;").arg(bare)),
                     QString());
            act = [this] { click("Load"); };
        } else if (scenario == QLatin1String("blank case number")) {
            openAndLoad(id);
            named<QLineEdit>("legacyCaseNumber")->clear();
            act = [this] { click("Save"); };
        } else if (scenario == QLatin1String("new set unsaved")) {
            open();
            act = [this] { click("New Question Set"); };
        } else if (scenario == QLatin1String("save review no set")) {
            open();
            act = [this] { click("Save Review"); };
        } else if (scenario == QLatin1String("lock review no set")) {
            // Loading shows the incident's stored set, so a new set is started to leave the form
            // without one. Saving a review, above, is tried with no incident loaded at all.
            openAndLoad(id);
            click("New Question Set");
            act = [this] { click("Lock Review"); };
        } else if (scenario == QLatin1String("blank reason") || scenario == QLatin1String("cancelled reason")) {
            openAndLoad(id);
            selectRowWithId(setsTable(), set);
            // Both questions are settled first, so the lock is refused for its reason alone and
            // not because a review is pending.
            m_ask->dialogAnswer = answerUnderstood;
            for (int row = 0; row < 2; ++row) {
                pretestTable()->setCurrentCell(row, 0);
                click("Review Question");
            }
            m_ask->textAnswer = QStringLiteral(" \t\n ");
            // Both scenarios share the blank text. When cancelled it is not even handed over, yet
            // the user must get the same hint.
            m_ask->textCancelled = scenario == QLatin1String("cancelled reason");
            act = [this] { click("Lock Review"); };
        } else if (scenario == QLatin1String("lock pending")) {
            openAndLoad(id);
            selectRowWithId(setsTable(), set);
            // A proper reason is given, so the pending reviews are all that can stop the lock.
            m_ask->textAnswer = QStringLiteral("Final");
            act = [this] { click("Lock Review"); };
        } else if (scenario == QLatin1String("delete no selection")) {
            // After loading, the form shows the set but its table row is not selected. Deleting
            // needs the selected row and must not fall back on the set in the form.
            openAndLoad(id);
            act = [this] { click("Delete Question Set"); };
        } else if (scenario == QLatin1String("delete used set")) {
            // An exam row that names the set is inserted directly, which is enough to make the set
            // count as used.
            QCOMPARE(exec(path(), QStringLiteral("INSERT INTO kestrilon_exams (incident_id, question_set_id) VALUES (%1, %2);")
                                      .arg(id)
                                      .arg(set)),
                     QString());
            openAndLoad(id);
            selectRowWithId(setsTable(), set);
            // The user agrees to the deletion, so the refusal has to come after the question. The
            // record then holds two entries, and the last one is compared.
            m_ask->yesAnswer = true;
            act = [this] { click("Delete Question Set"); };
        } else if (scenario == QLatin1String("approved by examiner")) {
            openAndLoad(id);
            auto *status = named<QComboBox>("legacyOperator");
            status->setCurrentIndex(status->findData(QStringLiteral("approved")));
            act = [this] { click("Save Question Set"); };
        } else if (scenario == QLatin1String("reviewed with warnings")) {
            // Seeded second, this set is the newest and is the one shown after loading. Its
            // question asks about two acts at once, which draws the wording warning the scenario
            // needs.
            const int compound = seedSet(id, QStringLiteral("Compound"), {QStringLiteral("Did you take and hide the box?")});
            QVERIFY(compound > 0);
            openAndLoad(id);
            QCOMPARE(field<QLineEdit>("Set name")->text(), QStringLiteral("Compound"));
            auto *status = named<QComboBox>("legacyOperator");
            status->setCurrentIndex(status->findData(QStringLiteral("reviewed")));
            act = [this] { click("Save Question Set"); };
        } else if (scenario == QLatin1String("set without name")) {
            openAndLoad(id);
            field<QLineEdit>("Set name")->clear();
            act = [this] { click("Save Question Set"); };
        } else {
            QFAIL("unknown scenario");
        }
        QVERIFY(m_dialog);
        m_ask->asked.clear();
        const QString before = cliDump(path());
        // Two empty dumps would compare as equal and prove nothing, so a dump that failed is
        // caught here.
        QVERIFY(!before.isEmpty());
        act();
        QCOMPARE(cliDump(path()), before);
        // The text is split at its first bar: "warn|Case number is required." has it at position
        // 4, giving the kind "warn" and the rest as the message.
        const int bar = expected.indexOf(QLatin1Char('|'));
        const QString kind = expected.left(bar);
        const QString text = expected.mid(bar + 1);
        QVERIFY2(!m_ask->asked.isEmpty(), "nothing was said");
        const QString said = lastAsked();
        if (text == QLatin1String("*")) {
            QVERIFY2(said.startsWith(kind + QStringLiteral("|Incident Workflow|")), qPrintable(said));
            // The fixed part of a warning is 4 characters for "warn", 17 for the title and 2 bars,
            // 23 in all, so a message exists only if the entry is longer.
            QVERIFY2(said.size() > kind.size() + kTitle.size() + 2, qPrintable(said));
        } else {
            QCOMPARE(said, kind + QStringLiteral("|Incident Workflow|") + text);
        }
    }

    // The form is not refilled after a refused save: what was typed is still there.
    void refusedSaveKeepsForm()
    {
        open();
        // The title and the person are entered but the case number is left out, so the save is
        // refused while there is something in the form to lose.
        named<QLineEdit>("legacyIncidentTitle")->setText(QStringLiteral("Typed title"));
        m_ask->dialogAnswer = typeIntoIncidentWorkflowDialog<CasePersonDialog>(person("Ann", "Archer", true), &CasePersonDialog::setCasePerson);
        click("Add Person");
        click("Save");
        QCOMPARE(lastAsked(), QStringLiteral("warn|Incident Workflow|Case number is required."));
        QCOMPARE(named<QLineEdit>("legacyIncidentTitle")->text(), QStringLiteral("Typed title"));
        // The person was never stored, so this row could not be read back if the refusal had
        // emptied the form.
        QCOMPARE(tableWithHeader("First Name")->rowCount(), 1);
    }

    // The service's refusal reaches the person in the interface language.
    void refusalShownInTheInterfaceLanguage()
    {
        // Set before the dialog is opened, since the window must be built in Hebrew, and held
        // until the end of the function.
        const ScopedInterfaceLanguage hebrew(QStringLiteral("he"));
        open();
        named<QLineEdit>("legacyIncidentTitle")->setText(QStringLiteral("Typed title"));
        QPushButton *save = nullptr;
        // button() compares with the English text and would find nothing here, so the translated
        // text is searched for.
        for (QPushButton *b : m_dialog->findChildren<QPushButton *>())
            if (b->text() == trInterface("Save"))
                save = b;
        QVERIFY(save);
        // Makes sure that a translation was really in effect. If the lookup gave back the English
        // word, the search above would succeed without testing anything.
        QVERIFY(save->text() != QLatin1String("Save"));
        save->click();
        // The message is written out in Hebrew and not looked up, so a refusal left in English
        // fails even though the title is translated.
        QCOMPARE(lastAsked(), QStringLiteral("warn|") + trInterface("Incident Workflow")
                                  + QStringLiteral("|נדרש מספר תיק."));
    }

    // Careless callers: the dialog is destroyed from inside a nested editor, the lock reason
    // input or the delete question; it then does nothing more.
    void destroyedWhileAsking_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("person editor") << "editor";
        QTest::newRow("lock reason") << "reason";
        QTest::newRow("delete question") << "confirm";
    }

    void destroyedWhileAsking()
    {
        QFETCH(QString, where);
        const int id = seedIncident();
        const int set = seedSet(id, QStringLiteral("Cash box v1"), defaultTexts());
        openAndLoad(id);
        selectRowWithId(setsTable(), set);
        // Without settled reviews the lock would be refused before it asks for a reason, and the
        // callback placed in that input would not run.
        m_ask->dialogAnswer = answerUnderstood;
        for (int row = 0; row < 2; ++row) {
            pretestTable()->setCurrentCell(row, 0);
            click("Review Question");
        }
        const QString before = cliDump(path());
        IncidentWorkflowDialog *dialog = m_dialog;
        // The plain pointer is copied into the function, so it can be stored in the double and
        // called from inside the nested input.
        auto destroy = [dialog] { delete dialog; };
        m_ask->asked.clear();
        if (where == QLatin1String("editor")) {
            // The editor is reported as accepted although its owner is gone. The dialog must
            // notice this after the call returns and add no person.
            m_ask->dialogAnswer = [destroy](QDialog &) {
                destroy();
                return int(QDialog::Accepted);
            };
            QPushButton *add = button("Add Person");
            add->click();
        } else if (where == QLatin1String("reason")) {
            m_ask->textAnswer = QStringLiteral("Final");
            m_ask->onText = destroy;
            button("Lock Review")->click();
        } else {
            m_ask->yesAnswer = true;
            m_ask->onConfirm = destroy;
            button("Delete Question Set")->click();
        }
        QVERIFY(m_dialog.isNull());
        // The user's answer was positive in all three cases, so an unchanged database shows that
        // the pending lock or deletion was dropped.
        QCOMPARE(cliDump(path()), before);
        // The one entry is the editor or question itself. A second would mean that the destroyed
        // dialog went on to report a result.
        QCOMPARE(m_ask->asked.size(), 1);
    }

    // The page's button runs the dialog modally through the ask-user seam over the page, and
    // the page does not reload afterwards; destroying the page while it runs is survived.
    void pageOpensDialog()
    {
        const int id = seedIncident();
        // Created on the heap, because the second half of the test deletes the page from within
        // its own button click.
        IncidentWorkspacePage *page = new IncidentWorkspacePage(m_service.get(), nullptr, nullptr, m_ask.get());
        QPointer<IncidentWorkspacePage> pageAlive(page);
        page->reloadIncident(id);
        QPushButton *legacy = nullptr;
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->text() == QLatin1String("Open Legacy Workflow Dialog"))
                legacy = b;
        QVERIFY(legacy);
        QVERIFY(legacy->isEnabled());
        QString seenTitle;
        QWidget *seenParent = nullptr;
        // Starts at a count no table can have, so a dialog that was never opened cannot pass as
        // one with an empty list.
        int seenRows = -1;
        // Runs while the dialog is open and notes what can be seen of it only then. Another kind
        // of dialog is rejected and leaves the notes unset, which the comparisons below report.
        m_ask->dialogAnswer = [&](QDialog &dialog) {
            auto *workflow = qobject_cast<IncidentWorkflowDialog *>(&dialog);
            if (!workflow)
                return 0;
            seenTitle = workflow->windowTitle();
            seenParent = workflow->parentWidget();
            seenRows = workflow->findChild<QTableWidget *>(QStringLiteral("legacyIncidents"))->rowCount();
            // A change made in the dialog is not pulled into the page.
            exec(path(), QStringLiteral("UPDATE incidents SET incident_title='Changed behind' WHERE incident_id=%1;").arg(id));
            return int(QDialog::Accepted);
        };
        legacy->click();
        QCOMPARE(seenTitle, kTitle);
        QCOMPARE(seenParent, page);
        QCOMPARE(seenRows, 1);
        // This is the title from the seeded incident; "Changed behind" would appear here if the
        // page had loaded again.
        QCOMPARE(page->snapshot().incident.incident_title, QStringLiteral("Missing cash box"));
        // The closed dialog must not stay behind as a child of the page, or each click would leave
        // one more of them.
        QVERIFY(page->findChildren<IncidentWorkflowDialog *>().isEmpty());

        // Replaces the first answer, whose work is done, and deletes the page that the running
        // dialog was opened over. The button's handler then returns into a page that no longer
        // exists and must not touch it.
        m_ask->dialogAnswer = [page](QDialog &) {
            delete page;
            return int(QDialog::Accepted);
        };
        legacy->click();
        QVERIFY(pageAlive.isNull());
    }
};

// Creates the application object that widgets need before any of them is built, then runs the
// private slots in the order they are declared.
QTEST_MAIN(IncidentWorkflowDialogTest)
#include "tst_IncidentWorkflowDialog.moc"
