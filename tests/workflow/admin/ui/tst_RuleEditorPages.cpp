/*
 * Drives six rule and template editor pages as a user would, by pressing buttons, filling labelled
 * fields and selecting rows, and checks the outcome in the recorded message boxes and, by SQL, in
 * the database. A table of page descriptions lets the data-driven tests run the same steps on each
 * page, while the later tests cover behaviour peculiar to one page. For each test row a new
 * database, service and message recorder are set up; a test then opens a page, which logs a user
 * in, and usually reloads it before acting. Widgets are looked up by their English captions, so
 * these have to match the pages exactly.
 */
#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "app/InterfaceTextTable.h"
#include "evidence/InterfaceLanguage.h"
#include "workflow/admin/ui/IssueTemplatesPage.h"
#include "workflow/admin/ui/JurisdictionRulesPage.h"
#include "workflow/admin/ui/QuestionRulesPage.h"
#include "workflow/admin/ui/QuestionTemplatesPage.h"
#include "workflow/admin/ui/ReviewedChangeEscalationRulesPage.h"
#include "workflow/admin/ui/WorkflowPolicyRulesPage.h"
#include "workflow/service/WorkflowService.h"
#include "tests/SqliteShell.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

using ServiceTestSupport::exec;
using ServiceTestSupport::scalar;

namespace {

// The one login text for the accounts added in init() and for "ana" further down. addUser() is
// given no password, so the fixture's own constant has to be used here.
const QString kPasswordRuleEditorPages = QString::fromLatin1(QueuePagesFixture::password);

// One member of the editor family: how to build it, its table, its texts and a valid record.
struct Member
{
    // Plain SQL identifier. It is spliced into query text by count(), state() and dumpOf(), so it
    // can't be bound as a parameter or hold anything that needs quoting.
    QString table;
    // Primary key column. Its value is also what the pages keep under Qt::UserRole in the first
    // cell of a row, which is how a test ties a listed row to a stored one.
    QString idColumn;
    // Title the page gives its warning boxes; the recorder stores a warning as
    // "warn|title|message", so this is the middle part of the expected text.
    QString title;
    QString newText;
    QString duplicateText;
    QString saveText;
    QString action;       // the service's wording for the right it needs
    // Shows which check comes first: an untouched form lacks several values, yet exactly this one
    // message is expected.
    QString firstRefusal; // the untouched new form
    // Field label -> value that makes a valid new record.
    QList<QPair<QString, QString>> valid;
    // Returns a page without a parent widget; open() takes ownership of it. The service and the
    // recorder are passed as raw pointers and have to outlive the page.
    std::function<QWidget *(WorkflowService *, AskUser *)> make;
};

// Builds the table of pages anew on each call. The keys are the "kind" values used in the data
// rows, and QMap keeps them sorted, so the tests run from "escalations" to "rules" whatever the
// order below. An unknown key would give open() a default Member with an empty make function.
QMap<QString, Member> members()
{
    QMap<QString, Member> m;
    // The values are matched to the fields of Member by position, and the first seven are all
    // strings in a row, so a swapped pair compiles and shows up only as a failing test.
    m["rules"] = {"question_rules", "question_rule_id", "Question Rules", "New Rule", "Duplicate Rule", "Save Rule",
                  "question rule administration", "Rule name is required.",
                  {{"Rule Name", "No maybe"}, {"Pattern", "maybe"}, {"Message", "Avoid maybe."}},
                  [](WorkflowService *s, AskUser *a) { return new QuestionRulesPage(s, nullptr, a); }};
    m["policies"] = {"workflow_policy_rules", "workflow_policy_rule_id", "Workflow Policies", "New Policy",
                     "Duplicate Policy", "Save Policy", "workflow policy administration", "Policy code is required.",
                     {{"Policy Code", "night_exams"}, {"Policy Name", "Night exams"}},
                     [](WorkflowService *s, AskUser *a) { return new WorkflowPolicyRulesPage(s, nullptr, a); }};
    m["escalations"] = {"reviewed_change_escalation_rules", "reviewed_change_escalation_rule_id",
                        "Reviewed Change Escalations", "New Rule", "Duplicate Rule", "Save Rule",
                        "escalation rule administration", "Escalation rule code is required.",
                        {{"Rule Code", "many_major"}, {"Rule Name", "Many major changes"}},
                        [](WorkflowService *s, AskUser *a) { return new ReviewedChangeEscalationRulesPage(s, nullptr, a); }};
    // The issue type has to be an active controlled value, otherwise the service refuses the
    // record. A later test deactivates "theft" to show just that.
    m["issueTemplates"] = {"issue_templates", "issue_template_id", "Issue Templates", "New Template",
                           "Duplicate Template", "Save Template", "issue template administration",
                           "Template name is required.",
                           {{"Template Name", "Cash theft"}, {"Issue Type", "theft"}},
                           [](WorkflowService *s, AskUser *a) { return new IssueTemplatesPage(s, nullptr, a); }};
    // The braces are placeholders that have to be stored as typed; a later test reads this text
    // back from the database character for character.
    m["questionTemplates"] = {"question_templates", "question_template_id", "Question Templates", "New Template",
                              "Duplicate Template", "Save Template", "question template administration",
                              "Template name is required.",
                              {{"Template Name", "Direct"}, {"Issue Type", "theft"}, {"Template Text", "Did you {action_verb} {target_object}?"}},
                              [](WorkflowService *s, AskUser *a) { return new QuestionTemplatesPage(s, nullptr, a); }};
    m["jurisdictions"] = {"jurisdiction_rules", "rule_id", "Jurisdiction Rules", "New Rule", "Duplicate Rule",
                          "Save Rule", "jurisdiction rule administration", "Jurisdiction code is required.",
                          {{"Jurisdiction Code", "IL"}, {"Use Case Type", "employment"}, {"Rule Summary", "Consent in writing."}},
                          [](WorkflowService *s, AskUser *a) { return new JurisdictionRulesPage(s, nullptr, a); }};
    return m;
}


}

// Qt Test uses one object for all tests and calls init() and cleanup() around each data row, so
// nothing kept in these members passes from one row to the next.
class tst_RuleEditorPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<RecordingAskUser> m_ask;
    std::unique_ptr<QWidget> m_page;
    // Description of the page opened last. fillValid() and the button lookups read it, so a test
    // that opens a second page automatically works with that page's captions and values.
    Member m_member;

    QString path() const { return m_db->path(); }
    // Every row of a table, as the sqlite3 shell would dump it, and the audit trail's size.
    QString state(const QString &table) const
    {
        // Snapshot to compare before and after a refused save, in the form "3/<dump>#12": the row
        // count, the full contents and the number of audit entries. With the audit count in it, a
        // refusal that left the table alone but still logged something would fail the comparison.
        // Logging in belongs before the first snapshot.
        return scalar(path(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)) + '/' + dumpOf(table) + '#' + scalar(path(), "SELECT COUNT(*) FROM audit_log");
    }
    QString dumpOf(const QString &table) const
    {
        // The dump holds each column of each row, so a changed value is noticed even when the row
        // count stays the same.
        return QString::fromUtf8(sqliteshell::run(path(), ".dump " + table).printed());
    }
    // The argument lands directly after FROM, which lets callers add a condition, as in
    // count("question_rules WHERE severity='block'").
    QString count(const QString &table) const { return scalar(path(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)); }

    // Logs in first and then builds the page, without loading any records: the list stays empty
    // until reload() is called, and the first test relies on that. Logging in replaces the
    // service's current user, so a test that had signed in as someone else carries on as "ada"
    // unless it passes another login.
    void open(const QString &kind, const QString &login = "ada")
    {
        m_member = members().value(kind);
        QVERIFY(m_service->login(login, kPasswordRuleEditorPages).ok);
        // The new page is built before reset() deletes the old one, so two pages exist for a
        // moment when a test opens several in turn.
        m_page.reset(m_member.make(m_service.get(), m_ask.get()));
    }
    // static_cast makes no check at run time, so whatever make returns has to derive from
    // RuleEditorFrame.
    void reload() { static_cast<RuleEditorFrame *>(m_page.get())->reload(); }
    // Takes the first table found among the page's children; this is enough as long as a page has
    // a single table.
    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    // Compares the whole caption and gives nullptr when no button has it. The tests click the
    // result directly, so the captions in Member have to follow any change to the pages.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Finds an input by the text a user sees beside it, searching all form layouts of the page and
    // returning nullptr when there is none. The first match wins, so labels need to be distinct
    // within a page.
    QWidget *field(const QString &label) const
    {
        for (QFormLayout *form : m_page->findChildren<QFormLayout *>()) {
            for (int row = 0; row < form->rowCount(); ++row) {
                QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
                QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
                // A form row can be without an item in the field position; skipping it keeps the
                // widget() calls below from going through a null pointer.
                if (!fieldItem)
                    continue;
                // A check box carries its caption itself, so it is matched by its own text, before
                // the label is looked at. "Active" is found this way.
                if (auto *box = qobject_cast<QCheckBox *>(fieldItem->widget()))
                    if (box->text() == label)
                        return box;
                // The static_cast is reached only once qobject_cast has shown the label item to
                // hold a QLabel, and a row without a label fails at the first operand.
                if (labelItem && qobject_cast<QLabel *>(labelItem->widget())
                    && static_cast<QLabel *>(labelItem->widget())->text() == label)
                    return fieldItem->widget();
            }
        }
        return nullptr;
    }
    // Reads a field in the same form that set() writes it: plain text for edits, the stored code
    // rather than the displayed wording for combos, and "1" or "0" for check boxes. A severity
    // shown as "Block" is therefore read as "block".
    QString text(const QString &label) const
    {
        QWidget *w = field(label);
        if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
        if (auto *p = qobject_cast<QPlainTextEdit *>(w)) return p->toPlainText();
        if (auto *c = qobject_cast<QComboBox *>(w)) return c->currentData().toString();
        if (auto *b = qobject_cast<QCheckBox *>(w)) return b->isChecked() ? "1" : "0";
        // A missing field gives a text that matches no expected value, so the failing comparison
        // prints the label that wasn't found.
        return "<no field " + label + ">";
    }
    // Combos take a code: its item is selected, or added raw when the combo lacks it.
    void set(const QString &label, const QString &value)
    {
        QWidget *w = field(label);
        QVERIFY2(w, qPrintable("no field " + label));
        if (auto *e = qobject_cast<QLineEdit *>(w)) e->setText(value);
        else if (auto *p = qobject_cast<QPlainTextEdit *>(w)) p->setPlainText(value);
        else if (auto *b = qobject_cast<QCheckBox *>(w)) b->setChecked(value == "1");
        else if (auto *c = qobject_cast<QComboBox *>(w)) {
            // findData() gives -1 for a code the combo doesn't offer. Setting "Issue Type" to
            // "piracy" then appends that item and selects it at count() - 1, which is how the
            // tests send the service a value a user couldn't pick. An empty value selects the item
            // whose data is empty, or appends a blank one.
            int index = c->findData(value);
            if (index < 0) {
                c->addItem(value, value);
                index = c->count() - 1;
            }
            c->setCurrentIndex(index);
        }
    }
    // Sets just the fields a valid new record needs and leaves the others at the form's defaults.
    // It overwrites what is there, so a test that wants one bad or special value sets it after
    // this call.
    void fillValid()
    {
        for (const auto &pair : m_member.valid)
            set(pair.first, pair.second);
    }
    // Searches from the top for an exact match with the displayed text and gives -1 when there is
    // none. Columns are addressed by position, so moving a column on a page means changing the
    // numbers passed here. Cells without an item are skipped.
    int rowWithText(int column, const QString &value) const
    {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, column) && table()->item(row, column)->text() == value)
                return row;
        return -1;
    }
    // Gives a test one data row per page. It is declared outside the private slots, because Qt
    // Test would otherwise run it as a test of its own.
    void addMemberData()
    {
        QTest::addColumn<QString>("kind");
        for (const QString &kind : members().keys())
            QTest::newRow(qPrintable(kind)) << kind;
    }

private slots:
    // Runs before each data row. The database comes first, as the users are written to it and the
    // service opens it by path. Only "ada" holds the admin role; the other three have one lesser
    // role each and serve the refusal test.
    void init()
    {
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        // addUser() returns its error text, so comparing with an empty string checks for success
        // and prints the reason on failure.
        QCOMPARE(QueuePagesFixture::addUser(path(), "ada", "Ada Admin", {"admin", "reviewer"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "eve", "Eve Examiner", {"examiner"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "rex", "Rex Reviewer", {"reviewer"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(path(), "sue", "Sue Supervisor", {"supervisor"}), QString());
        m_service = std::make_unique<WorkflowService>(path());
        m_ask = std::make_unique<RecordingAskUser>();
    }

    // Tears down in the reverse order of use: the page holds raw pointers to the recorder and the
    // service, and the service works on the database file, so each has to go before what it
    // depends on. Doing it here also keeps the objects of one data row from overlapping with the
    // next init().
    void cleanup()
    {
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void beforeReloadNothingIsListedAndTheUntouchedFormIsRefused_data() { addMemberData(); }
    // Checks the state of a page straight after construction, so reload() is left out on purpose.
    void beforeReloadNothingIsListedAndTheUntouchedFormIsRefused()
    {
        QFETCH(QString, kind);
        open(kind);
        QCOMPARE(table()->rowCount(), 0);
        // The table reads left to right even where the page around it doesn't, and its cells can't
        // be edited in place: changes go through the form.
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(qobject_cast<QCheckBox *>(field("Active"))->isChecked());
        // With no record selected there is nothing to copy, and the click has to pass without a
        // message box.
        button(m_member.duplicateText)->click();
        QVERIFY(m_ask->asked.isEmpty());
        const QString before = state(m_member.table);
        button(m_member.saveText)->click();
        // Comparing the whole list, not just its last entry, also proves that a single box was
        // shown.
        QCOMPARE(m_ask->asked, QStringList{"warn|" + m_member.title + "|" + m_member.firstRefusal});
        QCOMPARE(state(m_member.table), before);
    }

    void newFilledSavedTwiceInsertsOnceThenUpdates_data() { addMemberData(); }
    // Follows one record through insert, update, selection and copy, to show that the form
    // remembers which row it is editing.
    void newFilledSavedTwiceInsertsOnceThenUpdates()
    {
        QFETCH(QString, kind);
        open(kind);
        reload();
        const int before = count(m_member.table).toInt();
        // The filters start out letting everything through, so the list is as long as the table,
        // records seeded with the database included.
        QCOMPARE(table()->rowCount(), before);
        button(m_member.newText)->click();
        fillValid();
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked, QStringList());
        QCOMPARE(count(m_member.table).toInt(), before + 1);
        QCOMPARE(table()->rowCount(), before + 1);
        // The record just inserted has the highest id. It is fetched from the database because the
        // form gives no sight of the id it has taken on.
        const QString newId = scalar(path(), QStringLiteral("SELECT MAX(%1) FROM %2").arg(m_member.idColumn, m_member.table));
        // The same form saved again updates the row it inserted.
        set("Active", "0");
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked, QStringList());
        QCOMPARE(count(m_member.table).toInt(), before + 1);
        QCOMPARE(scalar(path(), QStringLiteral("SELECT active_flag FROM %1 WHERE %2=?").arg(m_member.table, m_member.idColumn), {newId}),
                 QStringLiteral("0"));
        // Listed with "No"; selected, the form shows it inactive; a copy starts active.
        int row = -1;
        // The row is looked up by the id in its first cell, since its position depends on how the
        // page sorts the list.
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->item(r, 0)->data(Qt::UserRole).toString() == newId)
                row = r;
        QVERIFY(row >= 0);
        bool listedNo = false;
        // The column is found by its header because the pages place "Active" differently. Row and
        // header have to agree in the same column, so a "No" elsewhere doesn't count.
        for (int c = 0; c < table()->columnCount(); ++c)
            listedNo = listedNo || (table()->horizontalHeaderItem(c)->text() == "Active" && table()->item(row, c)->text() == "No");
        QVERIFY(listedNo);
        table()->selectRow(row);
        QCOMPARE(text("Active"), QStringLiteral("0"));
        button(m_member.duplicateText)->click();
        QCOMPARE(text("Active"), QStringLiteral("1"));
    }

    // Three logins for each of the six pages, eighteen rows in all, named like "rules eve".
    void everyRoleButAdministratorIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("login");
        for (const QString &kind : members().keys())
            for (const QString login : {"eve", "rex", "sue"})
                QTest::newRow(qPrintable(kind + ' ' + login)) << kind << login;
    }
    void everyRoleButAdministratorIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, login);
        open(kind, login);
        reload();
        // Drops whatever loading the list may have reported for this user, so that the comparison
        // below sees only the answer to Save.
        m_ask->asked.clear();
        button(m_member.newText)->click();
        fillValid();
        const QString before = state(m_member.table);
        button(m_member.saveText)->click();
        // For the question rules the expected entry reads "warn|Question Rules|Current workflow
        // user is not allowed to perform question rule administration. Required role: Admin."
        QCOMPARE(m_ask->asked, QStringList{"warn|" + m_member.title + "|Current workflow user is not allowed to perform "
                                           + m_member.action + ". Required role: Admin."});
        QCOMPARE(state(m_member.table), before);
    }

    // Each row spoils one field of an otherwise valid form, so the message can be due to that
    // field alone. A message ending in ": " is a prefix, which the database's own error text
    // follows; the tests below recognise such rows by this ending, so a complete message must not
    // end that way.
    void badInputIsRefusedWithTheServiceText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("rule name blank") << "rules" << "Rule Name" << "   " << "Rule name is required.";
        QTest::newRow("rule pattern blank") << "rules" << "Pattern" << " " << "Pattern text is required.";
        QTest::newRow("rule message blank") << "rules" << "Message" << "  \n " << "Rule message is required.";
        QTest::newRow("rule type empty") << "rules" << "Rule Type" << "" << "Rule type is required.";
        QTest::newRow("rule severity empty") << "rules" << "Severity" << "" << "Rule severity is required.";
        // The expected prefix shows that an overlong name isn't caught by the required-value
        // checks but fails when the row is saved.
        QTest::newRow("rule name 201") << "rules" << "Rule Name" << QString(201, 'n') << "Failed to save question rule: ";
        QTest::newRow("policy code blank") << "policies" << "Policy Code" << " " << "Policy code is required.";
        QTest::newRow("policy name blank") << "policies" << "Policy Name" << "" << "Policy name is required.";
        QTest::newRow("policy scope empty") << "policies" << "Scope" << "" << "Policy scope is required.";
        // This code belongs to a policy that is already in the new database, so inserting it again
        // fails on saving.
        QTest::newRow("policy taken code") << "policies" << "Policy Code" << "pretest_unlock_requires_reason"
                                           << "Failed to save workflow policy: ";
        QTest::newRow("escalation code blank") << "escalations" << "Rule Code" << " " << "Escalation rule code is required.";
        QTest::newRow("escalation name blank") << "escalations" << "Rule Name" << " " << "Escalation rule name is required.";
        QTest::newRow("escalation metric empty") << "escalations" << "Metric" << "" << "Escalation metric is required.";
        // Text that isn't a number, zero and an empty field all lead to the same message, so the
        // service needs no separate wording for unreadable numbers.
        QTest::newRow("threshold three") << "escalations" << "Threshold Count" << "three" << "Escalation threshold must be greater than zero.";
        QTest::newRow("threshold 0") << "escalations" << "Threshold Count" << "0" << "Escalation threshold must be greater than zero.";
        QTest::newRow("threshold empty") << "escalations" << "Threshold Count" << "" << "Escalation threshold must be greater than zero.";
        QTest::newRow("window empty") << "escalations" << "Window Days" << " " << "Escalation window days must be greater than zero.";
        QTest::newRow("issue template no type") << "issueTemplates" << "Issue Type" << "" << "Issue type is required.";
        // No such issue type is among the controlled values. set() adds it to the combo as a raw
        // item, so the refusal comes from the service and not from the list of choices.
        QTest::newRow("issue template unknown type") << "issueTemplates" << "Issue Type" << "piracy" << "Issue template type must use a controlled value.";
        QTest::newRow("issue template unknown verb") << "issueTemplates" << "Default Action Verb" << "yodelled" << "Default action verb must use a controlled value.";
        QTest::newRow("question template name") << "questionTemplates" << "Template Name" << " " << "Template name is required.";
        QTest::newRow("question template issue") << "questionTemplates" << "Issue Type" << "" << "Issue type is required.";
        QTest::newRow("question template qtype") << "questionTemplates" << "Question Type" << "" << "Question type is required.";
        QTest::newRow("question template language") << "questionTemplates" << "Language" << "" << "Language code is required.";
        QTest::newRow("question template text") << "questionTemplates" << "Template Text" << " " << "Template text is required.";
        QTest::newRow("question template unknown issue") << "questionTemplates" << "Issue Type" << "piracy" << "Question template issue type must use a controlled value.";
        QTest::newRow("question template unknown qtype") << "questionTemplates" << "Question Type" << "riddle" << "Question template question type must use a controlled value.";
        QTest::newRow("jurisdiction code") << "jurisdictions" << "Jurisdiction Code" << " " << "Jurisdiction code is required.";
        QTest::newRow("jurisdiction use case") << "jurisdictions" << "Use Case Type" << "" << "Use case type is required.";
        QTest::newRow("jurisdiction summary") << "jurisdictions" << "Rule Summary" << " " << "Rule summary is required.";
        QTest::newRow("jurisdiction code 21") << "jurisdictions" << "Jurisdiction Code" << QString(21, 'J') << "Failed to save jurisdiction rule: ";
    }
    void badInputIsRefusedWithTheServiceText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QString, message);
        open(kind);
        reload();
        button(m_member.newText)->click();
        fillValid();
        set(label, value);
        const QString before = state(m_member.table);
        // The number of listed rows is kept as well as the stored state, because a refused save
        // has to leave the visible list as it was.
        const QString shown = QString::number(table()->rowCount());
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked.size(), 1);
        // Only the beginning is compared, since the database's wording isn't fixed here. For a
        // prefix message the next check asks that something does follow it.
        QVERIFY2(m_ask->asked.first().startsWith("warn|" + m_member.title + "|" + message), qPrintable(m_ask->asked.first()));
        if (message.endsWith(": "))
            QVERIFY2(m_ask->asked.first().size() > ("warn|" + m_member.title + "|" + message).size(), "the database's text follows");
        QCOMPARE(state(m_member.table), before);
        QCOMPARE(QString::number(table()->rowCount()), shown);
        // The form keeps what was typed.
        if (!qobject_cast<QComboBox *>(field(label)))
            QCOMPARE(text(label), value);
    }

    // In Hebrew the service's refusal reaches the box in Hebrew, not in English under a Hebrew title.
    void refusalShownInTheInterfaceLanguage_data()
    {
        // The service's own refusals; a database failure carries the database's text after its prefix.
        badInputIsRefusedWithTheServiceText_data();
    }
    void refusalShownInTheInterfaceLanguage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, label);
        QFETCH(QString, value);
        QFETCH(QString, message);
        // Such a message is put together with database text and can't be looked up as a whole in
        // the translation table.
        if (message.endsWith(QLatin1String(": ")))
            QSKIP("the database's text follows the prefix");
        open(kind);
        reload();
        button(m_member.newText)->click();
        fillValid();
        set(label, value);
        // Without this check a missing translation could let the test pass on the English text.
        const QString hebrew = translatedInterfaceText(QStringLiteral("he"), message);
        QVERIFY(!hebrew.isEmpty() && hebrew != message);
        {
            // The language changes only for the click and goes back at the end of the block. The
            // page was built and filled in before it, because field() and button() look for the
            // English captions, and those remain on the widgets already made.
            const ScopedInterfaceLanguage shownLanguage(QStringLiteral("he"));
            button(m_member.saveText)->click();
        }
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().endsWith(QLatin1Char('|') + hebrew), qPrintable(m_ask->asked.first()));
    }

    // An empty codeLabel means the page has no code field to check. The empty suffixes for
    // jurisdictions say that a copy keeps its code and use case unchanged, where a policy coded
    // "night_exams" becomes "night_exams_copy".
    void duplicatesCarryTheirSuffixes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("codeLabel");
        QTest::addColumn<QString>("codeSuffix");
        QTest::addColumn<QString>("nameLabel");
        QTest::addColumn<QString>("nameSuffix");
        QTest::newRow("rules") << "rules" << "" << "" << "Rule Name" << " Copy";
        QTest::newRow("policies") << "policies" << "Policy Code" << "_copy" << "Policy Name" << " Copy";
        QTest::newRow("escalations") << "escalations" << "Rule Code" << "_copy" << "Rule Name" << " Copy";
        QTest::newRow("issueTemplates") << "issueTemplates" << "" << "" << "Template Name" << " Copy";
        QTest::newRow("questionTemplates") << "questionTemplates" << "" << "" << "Template Name" << " Copy";
        QTest::newRow("jurisdictions") << "jurisdictions" << "Jurisdiction Code" << "" << "Use Case Type" << "";
    }
    void duplicatesCarryTheirSuffixes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, codeLabel);
        QFETCH(QString, codeSuffix);
        QFETCH(QString, nameLabel);
        QFETCH(QString, nameSuffix);
        open(kind);
        reload();
        button(m_member.newText)->click();
        fillValid();
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked, QStringList());
        // Saving a valid record first ensures there is a row to select. Which record ends up on
        // top doesn't matter, as the expected texts are derived from the form's own values.
        table()->selectRow(0);
        const QString name = text(nameLabel);
        const QString code = codeLabel.isEmpty() ? QString() : text(codeLabel);
        const int before = count(m_member.table).toInt();
        button(m_member.duplicateText)->click();
        QCOMPARE(text(nameLabel), name + nameSuffix);
        if (!codeLabel.isEmpty())
            QCOMPARE(text(codeLabel), code + codeSuffix);
        // Saving the copy has to insert a row and not overwrite the source, so the form must have
        // let go of the original's id.
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked, QStringList());
        QCOMPARE(count(m_member.table).toInt(), before + 1);
    }

    // The first copy takes the code with "_copy" added. Copying the same original again gives the
    // same code, which the unique constraint on the table rejects.
    void aSecondCopyOfAPolicyIsRefusedAndKeepsTheForm()
    {
        open("policies");
        reload();
        // Column 4 of the policy list shows the code.
        const int row = rowWithText(4, "pretest_unlock_requires_reason");
        QVERIFY(row >= 0);
        table()->selectRow(row);
        button("Duplicate Policy")->click();
        button("Save Policy")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // The original has to be selected again: after the save the form holds the copy, and
        // duplicating that would give another code and no conflict.
        table()->selectRow(rowWithText(4, "pretest_unlock_requires_reason"));
        button("Duplicate Policy")->click();
        const QString before = state("workflow_policy_rules");
        button("Save Policy")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY(m_ask->asked.first().startsWith("warn|Workflow Policies|Failed to save workflow policy: "));
        // The constraint's name comes from SQLite's own error text, which shows that the refusal
        // was made by the database and not by an earlier check.
        QVERIFY(m_ask->asked.first().contains("UNIQUE"));
        QCOMPARE(state("workflow_policy_rules"), before);
        QCOMPARE(text("Policy Code"), QStringLiteral("pretest_unlock_requires_reason_copy"));
    }

    // The codes are written by SQL because the test needs values the pages don't offer. "column"
    // is the position in the list where the raw code appears.
    void anUnrecognisedStoredCodeIsShownAndSavedBackUnchanged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("code");
        QTest::newRow("policy scope") << "policies"
            << "UPDATE workflow_policy_rules SET policy_scope='legacy' WHERE policy_code='pretest_unlock_requires_reason'"
            << 1 << "Scope" << "legacy";
        QTest::newRow("rule type") << "rules"
            << "INSERT INTO question_rules (rule_name, rule_type, severity, pattern_text, message_text, active_flag) "
               "VALUES ('Old', 'legacy_kind', 'warning', 'p', 'm', 1)"
            << 1 << "Rule Type" << "legacy_kind";
        QTest::newRow("escalation metric") << "escalations"
            << "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, window_days, "
               "enforcement_level, active_flag) VALUES ('old', 'Old', 'legacy_metric', 2, 7, 'warn', 1)"
            << 1 << "Metric" << "legacy_metric";
    }
    void anUnrecognisedStoredCodeIsShownAndSavedBackUnchanged()
    {
        QFETCH(QString, kind);
        QFETCH(QString, sql);
        QFETCH(int, column);
        QFETCH(QString, label);
        QFETCH(QString, code);
        QCOMPARE(exec(path(), sql), QString());
        open(kind);
        reload();
        const int row = rowWithText(column, code);
        QVERIFY2(row >= 0, "listed raw");
        table()->selectRow(row);
        auto *combo = qobject_cast<QComboBox *>(field(label));
        // The visible text warns about the code while the item's data keeps it unaltered. Saving
        // uses the data, so opening and saving an old record doesn't replace its code with a
        // default.
        QCOMPARE(combo->currentText(), QStringLiteral("Unrecognized stored code: %1 (review required)").arg(code));
        QCOMPARE(combo->currentData().toString(), code);
        const QString id = table()->item(row, 0)->data(Qt::UserRole).toString();
        button(m_member.saveText)->click();
        QCOMPARE(m_ask->asked, QStringList());
        // The same code under the same id after saving means the row was updated in place with its
        // code intact.
        QCOMPARE(table()->item(rowWithText(column, code), 0)->data(Qt::UserRole).toString(), id);
    }

    // Relies on the new form's defaults for type and severity and enters a pattern with spaces
    // around it: "  perhaps  " is stored as "perhaps".
    void questionRuleDefaultsTrimmingAndFilters()
    {
        open("rules");
        reload();
        QCOMPARE(text("Rule Type"), QStringLiteral("warning_word"));
        QCOMPARE(text("Severity"), QStringLiteral("warning"));
        set("Rule Name", "Hedges");
        set("Pattern", "  perhaps  ");
        set("Message", "Avoid hedges.");
        button("Save Rule")->click();
        QCOMPARE(scalar(path(), "SELECT rule_type||'|'||severity||'|'||pattern_text FROM question_rules WHERE rule_name='Hedges'"),
                 QStringLiteral("warning_word|warning|perhaps"));
        // The filter combos are found by object name, so these names are part of what the pages
        // have to keep.
        auto *severity = m_page->findChild<QComboBox *>("severityFilterCombo");
        severity->setCurrentIndex(severity->findData("block"));
        // The list is compared with a count made under the same condition in SQL, which holds
        // however many rules the database starts with.
        QCOMPARE(table()->rowCount(), count("question_rules WHERE severity='block'").toInt());
        for (int row = 0; row < table()->rowCount(); ++row)
            QCOMPARE(table()->item(row, 2)->text(), QStringLiteral("Block"));
        // Index 0 stands for no filter, so the full list has to return.
        severity->setCurrentIndex(0);
        QCOMPARE(table()->rowCount(), count("question_rules").toInt());
    }

    void escalationDefaultsAndNumbers()
    {
        // A threshold of 0 is refused when saved through the page, so the row is inserted by SQL
        // to see how the form copes with it.
        QCOMPARE(exec(path(), "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, "
                              "window_days, enforcement_level, active_flag) VALUES ('zero', 'Zero', 'major_change_count', 0, 7, 'block', 1)"),
                 QString());
        open("escalations");
        reload();
        QCOMPARE(text("Threshold Count"), QStringLiteral("1"));
        QCOMPARE(text("Window Days"), QStringLiteral("30"));
        const int row = rowWithText(0, "Zero");
        QCOMPARE(table()->item(row, 3)->text(), QStringLiteral("7 days"));
        table()->selectRow(row);
        // The form raises the stored 0 to 1, the smallest value the service accepts, so the record
        // can be saved without further input. The save below writes that 1 to the table.
        QCOMPARE(text("Threshold Count"), QStringLiteral("1"));
        button("Save Rule")->click();
        QCOMPARE(scalar(path(), "SELECT threshold_count FROM reviewed_change_escalation_rules WHERE rule_code='zero'"),
                 QStringLiteral("1"));
        button("New Rule")->click();
        set("Rule Code", "new_one");
        set("Rule Name", "New one");
        set("Threshold Count", "3 ");
        set("Quality Category", "");
        button("Save Rule")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // In SQLite, joining with NULL gives NULL, so this also proves that the empty quality
        // category is stored as an empty string. It shows as the two bars side by side in
        // "major_change_count|3|30||warn|1", and the 3 shows that "3 " was accepted with its
        // trailing space.
        QCOMPARE(scalar(path(), "SELECT metric_key||'|'||threshold_count||'|'||window_days||'|'||quality_category_filter||'|'||"
                                "enforcement_level||'|'||active_flag FROM reviewed_change_escalation_rules WHERE rule_code='new_one'"),
                 QStringLiteral("major_change_count|3|30||warn|1"));
        auto *level = m_page->findChild<QComboBox *>("enforcementFilterCombo");
        level->setCurrentIndex(level->findData("block"));
        QCOMPARE(table()->rowCount(), count("reviewed_change_escalation_rules WHERE enforcement_level='block'").toInt());
    }

    void issueTemplateVocabularyAndPreview()
    {
        open("issueTemplates");
        reload();
        // "(None)" stores an empty verb; the preview changes only when a record is loaded.
        button("New Template")->click();
        fillValid();
        set("Default Action Verb", "");
        // The preview is taken as the last multi-line edit on the page; the check after it catches
        // a layout change that would put an editable field there.
        auto *preview = m_page->findChildren<QPlainTextEdit *>().last();
        QVERIFY(preview->isReadOnly());
        const QString shown = preview->toPlainText();
        QVERIFY2(shown.contains("Time Anchor: optional\n"), qPrintable(shown));
        set("Requires Time Anchor", "1");
        // Ticking the box leaves the preview alone. It changes further down, once the saved record
        // has been selected.
        QCOMPARE(preview->toPlainText(), shown);
        button("Save Template")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // Nothing before the bar is the empty verb, and 1 is the ticked time anchor. A NULL verb
        // would make the whole result NULL and fail the comparison.
        QCOMPARE(scalar(path(), "SELECT default_action_verb||'|'||requires_time_anchor FROM issue_templates WHERE template_name='Cash theft'"),
                 QStringLiteral("|1"));
        table()->selectRow(rowWithText(0, "Cash theft"));
        QVERIFY(preview->toPlainText().contains("Time Anchor: required\n"));
        QCOMPARE(table()->item(rowWithText(0, "Cash theft"), 3)->text(), QStringLiteral("Required"));

        // A type deactivated since: the marker item, and saving it unchanged is refused.
        QCOMPARE(exec(path(), "UPDATE workflow_lookup_values SET active_flag=0 WHERE category_key='issue_type' AND value_code='theft'"),
                 QString());
        // The page has to load its vocabulary again before it can notice that "theft" is no longer
        // active.
        reload();
        table()->selectRow(rowWithText(0, "Cash theft"));
        QCOMPARE(qobject_cast<QComboBox *>(field("Issue Type"))->currentText(),
                 QStringLiteral("Unrecognized stored code: theft (review required)"));
        const QString before = state("issue_templates");
        // Nothing was edited, yet the save is refused: the service checks the type against the
        // values active now, not against what the record already holds. An old policy scope, by
        // contrast, may be saved back.
        button("Save Template")->click();
        QCOMPARE(m_ask->asked, QStringList{"warn|Issue Templates|Issue template type must use a controlled value."});
        QCOMPARE(state("issue_templates"), before);
    }

    void questionTemplateLanguagesAndFilterAfterSave()
    {
        // A language code unknown to the page, present only in this stored row, is expected to
        // turn up in the language filter under the marker text.
        QCOMPARE(exec(path(), "INSERT INTO question_templates (template_name, issue_type, question_type, language_code, template_text, active_flag) "
                              "VALUES ('German', 'theft', 'relevant', 'de', 'Haben Sie?', 1)"),
                 QString());
        open("questionTemplates");
        reload();
        QCOMPARE(text("Language"), QStringLiteral("en"));
        QCOMPARE(text("Question Type"), QStringLiteral("relevant"));
        auto *languages = m_page->findChild<QComboBox *>("templateLanguageFilter");
        const int german = languages->findData("de");
        // Index 0 is the unfiltered entry and -1 would mean not found, so the code has to sit
        // further down.
        QVERIFY(german > 0);
        QCOMPARE(languages->itemText(german), QStringLiteral("Unrecognized stored code: de (review required)"));
        languages->setCurrentIndex(german);
        QCOMPARE(table()->rowCount(), count("question_templates WHERE language_code='de'").toInt());
        languages->setCurrentIndex(0);

        auto *issues = m_page->findChild<QComboBox *>("templateIssueTypeFilter");
        issues->setCurrentIndex(issues->findData("theft"));
        button("New Template")->click();
        fillValid();
        button("Save Template")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // Saving refreshes the list but has to leave the chosen filter in place.
        QCOMPARE(issues->currentData().toString(), QStringLiteral("theft"));
        QCOMPARE(scalar(path(), "SELECT template_text FROM question_templates WHERE template_name='Direct'"),
                 QStringLiteral("Did you {action_verb} {target_object}?"));
        QCOMPARE(exec(path(), "UPDATE workflow_lookup_values SET active_flag=0 WHERE category_key='issue_type' AND value_code='theft'"),
                 QString());
        reload();
        // Once "theft" is deactivated the filter no longer offers it and falls back to the
        // unfiltered entry, although the saved template still has that type.
        QCOMPARE(issues->currentIndex(), 0);
    }

    // Unlike policies, jurisdiction rules may share a code, so a copy can be saved without any
    // change.
    void jurisdictionCopiesAreExact()
    {
        open("jurisdictions");
        reload();
        button("New Rule")->click();
        fillValid();
        set("Jurisdiction Code", "  FR  ");
        set("Restriction Level", "");
        button("Save Rule")->click();
        QCOMPARE(m_ask->asked, QStringList());
        table()->selectRow(rowWithText(0, "FR"));
        button("Duplicate Rule")->click();
        button("Save Rule")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // "1/2" means two rows with one distinct summary between them. Finding them under 'FR'
        // also shows that the spaces typed around the code were removed.
        QCOMPARE(scalar(path(), "SELECT COUNT(DISTINCT rule_summary)||'/'||COUNT(*) FROM jurisdiction_rules WHERE jurisdiction_code='FR'"),
                 QStringLiteral("1/2"));
    }

    // What an administrator saves here reaches the service's checks and generators.
    void savedRulesReachTheirConsumers()
    {
        // "ana" has both working roles but isn't an administrator; the incident is seeded and the
        // question set saved under her login. open() switches to "ada" in between.
        QCOMPARE(QueuePagesFixture::addUser(path(), "ana", "Ana Analyst", {"reviewer", "examiner"}), QString());
        QVERIFY(m_service->login("ana", kPasswordRuleEditorPages).ok);
        WorkspaceFixture::FullIncident incident;
        QCOMPARE(WorkspaceFixture::seedFullIncident(*m_service, incident), QString());

        open("rules");
        reload();
        button("New Rule")->click();
        set("Rule Name", "Definite");
        set("Rule Type", "banned_word");
        set("Severity", "block");
        set("Pattern", "definitely");
        set("Message", "Do not say definitely.");
        button("Save Rule")->click();
        QCOMPARE(m_ask->asked, QStringList());
        QVector<QStringList> warnings;
        // validateQuestions() is called on the same service object the page saves through, so it
        // has to pick up the new rule without a restart.
        const WorkflowResult validated =
            m_service->validateQuestions(incident.issueId, {WorkspaceFixture::question("Did you definitely take the box?")}, warnings);
        // A blocking rule stops the question with its message.
        QVERIFY(!validated.ok);
        QCOMPARE(validated.message, QStringLiteral("Do not say definitely."));
        // Lowered to a warning, the same rule comes back as the question's warning.
        table()->selectRow(rowWithText(0, "Definite"));
        set("Severity", "warning");
        button("Save Rule")->click();
        QCOMPARE(m_ask->asked, QStringList());
        const WorkflowResult warned =
            m_service->validateQuestions(incident.issueId, {WorkspaceFixture::question("Did you definitely take the box?")}, warnings);
        QVERIFY2(warned.ok, qPrintable(warned.message));
        // One question was passed in, and one list of warnings comes back for it.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().join('|').contains("Do not say definitely."), qPrintable(warnings.first().join('|')));

        open("questionTemplates");
        reload();
        // With the other templates gone, the one saved next is the only template the draft could
        // come from.
        QCOMPARE(exec(path(), "DELETE FROM question_templates"), QString());
        const QString issueType = scalar(path(), "SELECT issue_type FROM incident_issues WHERE issue_id=?", {incident.issueId});
        button("New Template")->click();
        fillValid();
        set("Issue Type", issueType);
        button("Save Template")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // This record serves twice: for generating the draft here and, with its status changed,
        // for saving the set at the end.
        QuestionSetRecord draft;
        draft.incident_id = incident.incidentId;
        draft.case_person_id = incident.examineeId;
        draft.issue_id = incident.issueId;
        QVector<QuestionRecord> questions;
        const WorkflowResult drafted = m_service->generateDraftQuestionSet(draft, questions);
        QVERIFY2(drafted.ok, qPrintable(drafted.message));
        QCOMPARE(drafted.warnings.first(), QStringLiteral("Draft source: template 'Direct'."));

        // The seeded approval policy switched off: a reviewed set with warnings needs no reason.
        open("policies");
        reload();
        table()->selectRow(rowWithText(4, "question_warning_approval_requires_reason"));
        set("Enforcement", "off");
        button("Save Policy")->click();
        QCOMPARE(m_ask->asked, QStringList());
        // open() left "ada" signed in to edit the policy; the question set is saved by "ana".
        QVERIFY(m_service->login("ana", kPasswordRuleEditorPages).ok);
        draft.qa_status = QStringLiteral("reviewed");
        // The "Definite" rule is still active as a warning, so this question does bring one up.
        // That matters, because a set without warnings would need no reason in the first place.
        QVector<QuestionRecord> worded{WorkspaceFixture::question("Did you definitely take the box?")};
        const WorkflowResult saved = m_service->saveQuestionSet(draft, worded, {});
        QVERIFY2(saved.ok, qPrintable(saved.message));
        // The save went through without an override being recorded, which shows the policy was
        // really off and not satisfied in some other way.
        QCOMPARE(scalar(path(), "SELECT COUNT(*) FROM workflow_overrides WHERE entity_name='question_sets_v2'"), QStringLiteral("0"));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
    }
    void screenshots()
    {
        QFETCH(QString, language);
        // Set before the pages are built, so that their captions and direction follow the
        // language, and kept until the end of the data row. With Hebrew captions on screen the
        // test avoids button() and field() and finds its rows by stored text.
        const ScopedInterfaceLanguage shownLanguage(language);
        // Adds records with unrecognised codes by SQL, so that the pictures of five of the pages
        // include the marker text; the jurisdiction row is an ordinary one.
        QCOMPARE(exec(path(), "UPDATE workflow_policy_rules SET policy_scope='legacy' WHERE policy_code='pretest_unlock_requires_reason';"
                              "INSERT INTO question_rules (rule_name, rule_type, severity, pattern_text, message_text, active_flag) "
                              "VALUES ('Old', 'legacy_kind', 'warning', 'p', 'm', 1);"
                              "INSERT INTO reviewed_change_escalation_rules (rule_code, rule_name, metric_key, threshold_count, window_days, "
                              "enforcement_level, active_flag) VALUES ('old', 'Old', 'legacy_metric', 2, 7, 'warn', 1);"
                              "INSERT INTO issue_templates (template_name, issue_type, default_action_verb, active_flag) VALUES ('Old type', 'piracy', 'took', 1);"
                              "INSERT INTO question_templates (template_name, issue_type, question_type, language_code, template_text, active_flag) "
                              "VALUES ('German', 'theft', 'riddle', 'de', 'Haben Sie?', 1);"
                              "INSERT INTO jurisdiction_rules (jurisdiction_code, use_case_type, restriction_level, rule_summary, requires_legal_review, active_flag) "
                              "VALUES ('IL', 'employment', 'strict', 'Written consent.', 1, 1)"),
                 QString());
        const QList<QPair<QString, QString>> shots = {{"rules", "Old"}, {"policies", "pretest_unlock_requires_reason"},
                                                       {"escalations", "Old"}, {"issueTemplates", "Old type"},
                                                       {"questionTemplates", "German"}, {"jurisdictions", "IL"}};
        for (const auto &shot : shots) {
            open(shot.first);
            QCOMPARE(m_page->layoutDirection(), language == "he" ? Qt::RightToLeft : Qt::LeftToRight);
            reload();
            // The text to find sits in a different column from page to page, so the columns are
            // tried from the left until one has it.
            int row = -1;
            for (int c = 0; c < table()->columnCount() && row < 0; ++c)
                row = rowWithText(c, shot.second);
            QVERIFY2(row >= 0, qPrintable(shot.first));
            table()->selectRow(row);
            m_page->resize(1200, 800);
            m_page->show();
            // The window has to be on screen before it is captured, otherwise the picture might be
            // taken before the first paint.
            QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
            saveScreenshot(m_page.get(), "rule-editor-" + shot.first + "-" + language);
        }
        // The last page is destroyed while the chosen language is still in force; cleanup() would
        // do it only after the language guard has ended.
        m_page.reset();
    }
};

// Supplies main() and the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_RuleEditorPages)
#include "tst_RuleEditorPages.moc"
