/*
 * Exercises the editor for lookup values: listing by category, inserting, updating, duplicating
 * and refusing. Before each test init() builds a new database with one administrator and one
 * examiner, logs the administrator in and creates a page whose warnings go to a recorder instead
 * of a dialog. The tests press buttons and fill fields found by their English texts, then compare
 * the table, the recorded warnings and the stored rows. For refusals, vocabularyState() gives a
 * text of all values and the audit count that must be the same before and after.
 */
#include "QueuePagesFixture.h"
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "UiTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/admin/ui/ControlledVocabularyPage.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using ServiceTestSupport::scalar;

namespace {

// Taken from the fixture that also adds the users, so the logins below follow if its password
// changes.
const QString kPasswordControlledVocabularyPage = QString::fromLatin1(QueuePagesFixture::password);

// The vocabulary table and the audit trail, row by row: "nothing changed" is this text unchanged.
QString vocabularyState(const QString &path)
{
    // The inner query orders by id so that equal contents give equal text. COALESCE matters
    // because joining a NULL description would make the whole row NULL, and group_concat leaves
    // NULLs out, hiding that row from the comparison. The part after # is the number of audit
    // rows, so a refused action that still writes an audit entry is noticed too.
    return scalar(path, "SELECT group_concat(x, '|') FROM (SELECT lookup_value_id||','||category_key||','||value_code||','"
                        "||display_label||','||active_flag||','||sort_order||','||COALESCE(description,'') AS x "
                        "FROM workflow_lookup_values ORDER BY lookup_value_id)")
        + QLatin1Char('#') + scalar(path, "SELECT COUNT(*) FROM audit_log");
}

}

class tst_ControlledVocabularyPage : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkflowTestDatabase> m_db;
    // The page is given raw pointers to this service and to the recorder, so both have to outlive
    // it. The members are declared in the order in which they depend on each other.
    std::unique_ptr<WorkflowService> m_service;
    std::unique_ptr<RecordingAskUser> m_ask;
    std::unique_ptr<ControlledVocabularyPage> m_page;

    // These finders take the first child of the type, without a name. A second combo box or table
    // placed earlier in the page would be picked up instead.
    QComboBox *filter() const { return m_page->findChild<QComboBox *>(); }
    QTableWidget *table() const { return m_page->findChild<QTableWidget *>(); }
    // Matches the visible text exactly, so it works only while the page is built in English.
    // Returns null when no button has that text.
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : m_page->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Walks the form rows of the first group box and returns the editor beside the label with this
    // text. Rows without a label are skipped. The result is null if no label matches or if the
    // widget in that row is not a line edit, as with the description.
    QLineEdit *field(const QString &label) const
    {
        auto *form = m_page->findChild<QGroupBox *>()->findChild<QFormLayout *>();
        for (int row = 0; row < form->rowCount(); ++row) {
            auto *labelItem = form->itemAt(row, QFormLayout::LabelRole);
            if (labelItem && qobject_cast<QLabel *>(labelItem->widget())
                && static_cast<QLabel *>(labelItem->widget())->text() == label)
                return qobject_cast<QLineEdit *>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        }
        return nullptr;
    }
    QCheckBox *active() const { return m_page->findChild<QCheckBox *>(); }
    QPlainTextEdit *description() const { return m_page->findChild<QPlainTextEdit *>(); }
    // Column 0 holds the code. Searches only the rows now listed and returns the first match, so
    // the category filter decides what can be found; -1 means not listed.
    int rowOfCode(const QString &code) const
    {
        for (int row = 0; row < table()->rowCount(); ++row)
            if (table()->item(row, 0)->text() == code)
                return row;
        return -1;
    }
    // Looks the category up by item data. If it is missing the test is marked failed and the
    // filter is left alone, but QVERIFY returns only from this helper, so the calling test runs
    // on.
    void selectCategory(const QString &category)
    {
        const int index = filter()->findData(category);
        QVERIFY(index >= 0);
        filter()->setCurrentIndex(index);
    }
    // The sort order is passed as text so that a test can type something that is not a number.
    void fill(const QString &category, const QString &code, const QString &label, const QString &sort = "0")
    {
        field("Category")->setText(category);
        field("Code")->setText(code);
        field("Display Label")->setText(label);
        field("Sort Order")->setText(sort);
    }
    QString count() const { return scalar(m_db->path(), "SELECT COUNT(*) FROM workflow_lookup_values"); }

private slots:
    void init()
    {
        // QtTest calls init() before every test function and every data row, so no test sees
        // values saved by another.
        m_db = std::make_unique<WorkflowTestDatabase>();
        QVERIFY2(m_db->isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        // addUser returns an error text; an empty one means the user was added.
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "ada", "Ada Admin", {"admin"}), QString());
        QCOMPARE(QueuePagesFixture::addUser(m_db->path(), "eve", "Eve Examiner", {"examiner"}), QString());
        m_service = std::make_unique<WorkflowService>(m_db->path());
        QVERIFY(m_service->login("ada", kPasswordControlledVocabularyPage).ok);
        m_ask = std::make_unique<RecordingAskUser>();
        // The recorder takes the place of message boxes, which would otherwise wait for someone to
        // close them. Warnings arrive in its list as warn|title|text.
        m_page = std::make_unique<ControlledVocabularyPage>(m_service.get(), nullptr, m_ask.get());
    }

    void cleanup()
    {
        // Reverse order of creation: the page goes first because it points to the recorder and the
        // service, and the service goes before the database it works on.
        m_page.reset();
        m_ask.reset();
        m_service.reset();
        m_db.reset();
    }

    void listsNothingUntilReloaded()
    {
        // Nothing is listed by the constructor; the page stays empty until reload() is called.
        QCOMPARE(table()->rowCount(), 0);
        QCOMPARE(filter()->count(), 0);
        QCOMPARE(table()->columnCount(), 4);
        QCOMPARE(table()->horizontalHeaderItem(3)->text(), QStringLiteral("Active"));
        QCOMPARE(table()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table()->layoutDirection(), Qt::LeftToRight);
        QVERIFY(active()->isChecked());
        field("Code")->setText("typed");
        // No row is selected, so there is nothing to duplicate: the typed code stays and no
        // warning appears.
        button("Duplicate")->click();
        QCOMPARE(field("Code")->text(), QStringLiteral("typed"));
        QVERIFY(m_ask->asked.isEmpty());
    }

    void reloadListsEveryValueByCategory()
    {
        m_page->reload();
        const int total = count().toInt();
        // Guards the next comparison, which an empty vocabulary would pass with 0 equal to 0.
        QVERIFY(total > 0);
        QCOMPARE(table()->rowCount(), total);
        QCOMPARE(filter()->itemText(0), QStringLiteral("All Categories"));
        // The empty item data marks the entry that applies no category filter; the real categories
        // carry their key as data.
        QCOMPARE(filter()->itemData(0).toString(), QString());
        const QString categories =
            scalar(m_db->path(), "SELECT group_concat(category_key, ',') FROM (SELECT DISTINCT category_key "
                                 "FROM workflow_lookup_values ORDER BY category_key)");
        QStringList shown;
        // Starts at 1 to skip the entry for all categories. Joining the rest in display order also
        // checks that the list is sorted and has no duplicates.
        for (int i = 1; i < filter()->count(); ++i) {
            QCOMPARE(filter()->itemText(i), filter()->itemData(i).toString());
            shown << filter()->itemData(i).toString();
        }
        QCOMPARE(shown.join(','), categories);

        selectCategory("issue_type");
        // The same ordering the table has to show: sort order first, then label, with the id
        // deciding between equal rows.
        const QString issueTypes = scalar(m_db->path(),
            "SELECT group_concat(value_code, ',') FROM (SELECT value_code FROM workflow_lookup_values "
            "WHERE category_key='issue_type' ORDER BY sort_order, display_label, lookup_value_id)");
        QStringList codes;
        for (int row = 0; row < table()->rowCount(); ++row)
            codes << table()->item(row, 0)->text();
        QCOMPARE(codes.join(','), issueTypes);

        // Row contents: label as stored, sort in decimal, Yes/No, id carried on the code.
        table()->selectRow(0);
        // The row id is kept as hidden data on the code cell. Fetching the label by that id proves
        // that the id belongs to the row shown.
        const QString id = table()->item(0, 0)->data(Qt::UserRole).toString();
        QCOMPARE(table()->item(0, 1)->text(),
                 scalar(m_db->path(), "SELECT display_label FROM workflow_lookup_values WHERE lookup_value_id=?", {id}));
        // Selecting a row is enough to fill the editor.
        QCOMPARE(field("Code")->text(), table()->item(0, 0)->text());
        QCOMPARE(field("Category")->text(), QStringLiteral("issue_type"));
    }

    void newValueSavedTwiceInsertsOnceThenUpdates()
    {
        m_page->reload();
        selectCategory("issue_type");
        button("New Value")->click();
        // A new value starts in the category chosen in the filter, with an empty code.
        QCOMPARE(field("Category")->text(), QStringLiteral("issue_type"));
        QCOMPARE(field("Code")->text(), QString());
        const int before = count().toInt();
        // All four entries have surrounding blanks, which the save removes: " arson " is stored as
        // arson and " 12 " as the number 12.
        fill("  issue_type ", " arson ", "  Arson  ", " 12 ");
        description()->setPlainText("  set fires  ");
        button("Save Value")->click();
        QCOMPARE(m_ask->asked, QStringList());
        QCOMPARE(count().toInt(), before + 1);
        QCOMPARE(scalar(m_db->path(), "SELECT category_key||'|'||value_code||'|'||display_label||'|'||sort_order||'|'||"
                                      "description||'|'||active_flag FROM workflow_lookup_values WHERE value_code='arson'"),
                 QStringLiteral("issue_type|arson|Arson|12|set fires|1"));
        QVERIFY(rowOfCode("arson") >= 0);
        // The save refreshes the list and leaves no row selected. The editor still remembers the
        // value it has just inserted, which is what the next save relies on.
        QCOMPARE(table()->selectedItems().size(), 0);

        field("Display Label")->setText("Arson (fire)");
        active()->setChecked(false);
        // Saves again without selecting a row. It has to update the value inserted above, so the
        // count stays at one more than before instead of rising to two more.
        button("Save Value")->click();
        QCOMPARE(count().toInt(), before + 1);
        QCOMPARE(scalar(m_db->path(), "SELECT display_label||'|'||active_flag FROM workflow_lookup_values WHERE value_code='arson'"),
                 QStringLiteral("Arson (fire)|0"));
        const int row = rowOfCode("arson");
        // An inactive value stays in the list, marked No, so it can still be selected and switched
        // on again.
        QCOMPARE(table()->item(row, 3)->text(), QStringLiteral("No"));
        table()->selectRow(row);
        QVERIFY(!active()->isChecked());
    }

    void duplicateCopiesAndATakenCodeIsRefused()
    {
        m_page->reload();
        selectCategory("issue_type");
        table()->selectRow(0);
        const QString code = table()->item(0, 0)->text();
        const QString label = table()->item(0, 1)->text();
        // The source saved inactive: its copy still starts active.
        ServiceTestSupport::exec(m_db->path(), QStringLiteral("UPDATE workflow_lookup_values SET active_flag=0 "
                                                              "WHERE category_key='issue_type' AND value_code='%1'").arg(code));
        // The flag was changed directly in the database, so the page learns of it only by
        // reloading. The row is then found by its code again, not by its old position.
        m_page->reload();
        table()->selectRow(rowOfCode(code));
        QVERIFY(!active()->isChecked());
        button("Duplicate")->click();
        QCOMPARE(field("Code")->text(), code + "_copy");
        QCOMPARE(field("Display Label")->text(), label + " Copy");
        QVERIFY(active()->isChecked());
        const int before = count().toInt();
        // The duplicate lives only in the editor until this save inserts it as a new row.
        button("Save Value")->click();
        QCOMPARE(count().toInt(), before + 1);
        QCOMPARE(scalar(m_db->path(), "SELECT active_flag FROM workflow_lookup_values WHERE value_code=?", {code + "_copy"}),
                 QStringLiteral("1"));

        // A second copy of the same value takes a code that exists: the database refuses it.
        table()->selectRow(rowOfCode(code));
        button("Duplicate")->click();
        // Taken before the refused save, and after the first copy was stored, so that copy is part
        // of the expected state.
        const QString state = vocabularyState(m_db->path());
        button("Save Value")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY2(m_ask->asked.first().startsWith("warn|Controlled Vocabulary|Failed to save controlled vocabulary value: "),
                 qPrintable(m_ask->asked.first()));
        // SQLite's own constraint message is passed on in the warning; this word shows that the
        // database refused the code, not a check on the form.
        QVERIFY2(m_ask->asked.first().contains("UNIQUE"), qPrintable(m_ask->asked.first()));
        QCOMPARE(vocabularyState(m_db->path()), state);
        QCOMPARE(field("Code")->text(), code + "_copy");

        // A copy of the copy appends a second suffix.
        table()->selectRow(rowOfCode(code + "_copy"));
        // The suffix is added to whatever code is selected, with no search for a free one: code x
        // gives x_copy, and x_copy gives x_copy_copy.
        button("Duplicate")->click();
        QCOMPARE(field("Code")->text(), code + "_copy_copy");
    }

    void badInputIsRefusedAndNothingChanges_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        // Each row leaves one of the three required fields blank and keeps the others valid. The
        // blanks include spaces and a tab, so the check has to look at the trimmed text.
        QTest::newRow("blank category") << "   " << "c1" << "L";
        QTest::newRow("blank code") << "issue_type" << " \t " << "L";
        QTest::newRow("blank label") << "issue_type" << "c1" << "  ";
    }
    void badInputIsRefusedAndNothingChanges()
    {
        QFETCH(QString, category);
        QFETCH(QString, code);
        QFETCH(QString, label);
        m_page->reload();
        // Clears the editor first, so the refused save is an attempt to insert and not an update
        // of a listed value.
        button("New Value")->click();
        fill(category, code, label);
        const QString state = vocabularyState(m_db->path());
        button("Save Value")->click();
        QCOMPARE(m_ask->asked.size(), 1);
        // Only the kind and title of the warning are compared, because the text after them may
        // differ between the three rows.
        QVERIFY2(m_ask->asked.first().startsWith("warn|Controlled Vocabulary|"), qPrintable(m_ask->asked.first()));
        QCOMPARE(vocabularyState(m_db->path()), state);
        // The typed values stay for correction.
        QCOMPARE(field("Code")->text(), code);
        QCOMPARE(field("Display Label")->text(), label);
    }

    void onlyAnAdministratorSaves()
    {
        m_page->reload();
        // Logs the examiner in on the service the page already uses. The page was loaded by the
        // administrator, so the refusal shows that rights are checked at the time of saving.
        QVERIFY(m_service->login("eve", kPasswordControlledVocabularyPage).ok);
        button("New Value")->click();
        fill("issue_type", "sabotage", "Sabotage");
        const QString state = vocabularyState(m_db->path());
        button("Save Value")->click();
        QCOMPARE(m_ask->asked,
                 QStringList{"warn|Controlled Vocabulary|Current workflow user is not allowed to perform controlled "
                             "vocabulary administration. Required role: Admin."});
        QCOMPARE(vocabularyState(m_db->path()), state);
        (void)m_service->signOut(); // signed out as a setup step; what follows is checked
        // Taken anew, because vocabularyState() counts audit rows and one written by signing out
        // must not be mistaken for a change made by the save.
        const QString signedOut = vocabularyState(m_db->path());
        button("Save Value")->click();
        // One warning from the examiner's attempt and a second from the attempt with nobody signed
        // in.
        QCOMPARE(m_ask->asked.size(), 2);
        QCOMPARE(vocabularyState(m_db->path()), signedOut);
    }

    void aSortOrderThatIsNoNumberIsStoredAsZero()
    {
        m_page->reload();
        button("New Value")->click();
        // The text twelve is no number, yet the value is accepted and its sort order becomes 0.
        fill("issue_type", "fraud_x", "Fraud X", "twelve");
        button("Save Value")->click();
        QCOMPARE(scalar(m_db->path(), "SELECT sort_order FROM workflow_lookup_values WHERE value_code='fraud_x'"),
                 QStringLiteral("0"));
    }

    void aCategoryThatDisappearsFallsBackToAll()
    {
        m_page->reload();
        button("New Value")->click();
        fill("lonely_category", "only", "Only");
        button("Save Value")->click();
        // The new category is already in the filter without a call to reload(), because the save
        // itself refreshes the list.
        selectCategory("lonely_category");
        QCOMPARE(table()->rowCount(), 1);
        table()->selectRow(0);
        // Moves the only value of the category elsewhere. After the save no row has the old
        // category, so the filter entry it was standing on is gone.
        field("Category")->setText("issue_type");
        button("Save Value")->click();
        // With its category gone the filter returns to entry 0, and the table lists every value
        // instead of staying empty.
        QCOMPARE(filter()->currentIndex(), 0);
        QCOMPARE(filter()->findData("lonely_category"), -1);
        QCOMPARE(table()->rowCount(), count().toInt());
    }

    void aFailedListingKeepsTheTableAndTheEditor()
    {
        m_page->reload();
        const int rows = table()->rowCount();
        // Renaming the table makes the next listing query fail while the page still shows the rows
        // it read before.
        QCOMPARE(ServiceTestSupport::exec(m_db->path(), "ALTER TABLE workflow_lookup_values RENAME TO gone"), QString());
        m_page->reload();
        QCOMPARE(m_ask->asked.size(), 1);
        QVERIFY(m_ask->asked.first().startsWith("warn|Controlled Vocabulary|"));
        QCOMPARE(table()->rowCount(), rows);
        field("Code")->setText("kept");
        // The old rows can still be selected, but with the table gone the selection must not
        // overwrite what was typed.
        table()->selectRow(1);
        QCOMPARE(field("Code")->text(), QStringLiteral("kept"));
    }

    void aStoredLabelIsShownAsTyped()
    {
        m_page->reload();
        selectCategory("suitability_factor_status");
        // Narrowed to one category first, so the code is looked up among that category's rows
        // only.
        const int row = rowOfCode("ok");
        QVERIFY(row >= 0);
        QCOMPARE(table()->item(row, 1)->text(),
                 scalar(m_db->path(), "SELECT display_label FROM workflow_lookup_values "
                                      "WHERE category_key='suitability_factor_status' AND value_code='ok'"));
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("en") << "en" << Qt::LeftToRight;
        QTest::newRow("he") << "he" << Qt::RightToLeft;
    }
    void screenshots()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        const ScopedInterfaceLanguage shownLanguage(language);
        // A page of its own, because init() built m_page before the language was switched. It
        // shares the service, already logged in, and the recorder.
        ControlledVocabularyPage page(m_service.get(), nullptr, m_ask.get());
        page.reload();
        QCOMPARE(page.layoutDirection(), direction);
        // The page follows the language, but the table keeps left to right even in Hebrew.
        QCOMPARE(page.findChild<QTableWidget *>()->layoutDirection(), Qt::LeftToRight);
        auto *pageTable = page.findChild<QTableWidget *>();
        // Fills the editor so that the picture shows a value being edited; the vocabulary needs at
        // least three rows for this.
        pageTable->selectRow(2);
        page.resize(1000, 700);
        page.show();
        // The picture is taken only after the window has appeared on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveScreenshot(&page, QStringLiteral("controlled-vocabulary-") + language);
    }
};

// Provides main() and a QApplication for the widgets. The moc output is included below since the
// class is defined in this source file.
QTEST_MAIN(tst_ControlledVocabularyPage)
#include "tst_ControlledVocabularyPage.moc"
