/*
 * Drives the facts, issues and linked persons tabs through their own buttons and reads the outcome
 * from table cells, labels, change signals and record lists. A test loads records, sets the
 * scripted answer, selects a row, presses a button and checks. Answer and selection must be in
 * place before the click, because the whole exchange with the editor is over when click returns.
 * IntakeAskUser takes the place of the user: it logs prompts in asked as "kind|title|text" and
 * passes an editor to dialogAnswer, whose return value is the dialog's result. Record id 0 stands
 * for a row not yet saved.
 */
#include "IdentityFixture.h"
#include "IntakeAskUser.h"
#include "UiTestSupport.h"

#include "evidence/InterfaceLanguage.h"
#include "next/handoff/identity/PersonMasterStore.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/FactsTab.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/IssuesTab.h"
#include "workflow/incident/ui/LinkedPersonsTab.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

#include <memory>

namespace {

// Compared word for word with the prompt the tab shows, so new wording in the tab needs the same
// change here.
const QString kLinkedRefusal = QStringLiteral(
    "This participant has a preserved person link. Ordinary removal is refused; an audited "
    "correction is required.");
// Expected in two cases: for a participant without an id, and for a saved one while the tab holds
// unsaved changes.
const QString kSaveFirstIntakeTabs = QStringLiteral(
    "Select a saved case participant. Save case changes before linking a person.");

// Finds a button by its exact English text, so it works only while the interface is in English. If
// nothing matches, qFatal ends the run and names the text, since callers click the result without
// a null check.
QPushButton *button(QWidget *tab, const QString &text)
{
    for (QPushButton *b : tab->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    qFatal("no button %s", qPrintable(text));
    return nullptr;
}

QTableWidget *tableIntakeTabs(QWidget *tab)
{
    // The tab must contain a table, because first() may not be called on an empty list.
    return tab->findChildren<QTableWidget *>().first();
}

QString cell(QWidget *tab, int row, int column)
{
    const QTableWidgetItem *item = tableIntakeTabs(tab)->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

QString label(QWidget *tab, const char *name)
{
    return tab->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

// Builds a fact whose text follows from its id, so id 7 gives "Fact 7" and a test can tell which
// record it is looking at. Only an id above 0 belongs to incident 1; an unsaved fact has incident
// 0.
IncidentFactRecord factIntakeTabs(int id, const QString &type, bool relevant)
{
    IncidentFactRecord f;
    f.fact_id = id;
    f.incident_id = id > 0 ? 1 : 0;
    f.fact_type = type;
    f.fact_text = QStringLiteral("Fact %1").arg(id);
    f.is_question_relevant = relevant;
    return f;
}

// Without a title, id 5 gives "Issue 5". Source fields and issue code stay unset, and tests rely
// on that when they expect the source column to fall back to "Manual entry".
IncidentIssueRecord issueIntakeTabs(int id, const QString &status, const QString &title = QString())
{
    IncidentIssueRecord i;
    i.issue_id = id;
    i.issue_title = title.isEmpty() ? QStringLiteral("Issue %1").arg(id) : title;
    i.issue_type = QStringLiteral("specific_act");
    i.issue_statement = QStringLiteral("Did you take the cash box from the office safe?");
    i.action_verb = QStringLiteral("took");
    i.target_object = QStringLiteral("cash box");
    i.time_anchor_text = QStringLiteral("on 3 March");
    i.status_code = status;
    return i;
}

CasePersonRecord personIntakeTabs(int id, int incident, const QString &first, const QString &role)
{
    CasePersonRecord p;
    p.case_person_id = id;
    p.incident_id = incident;
    p.first_name = first;
    p.last_name = QStringLiteral("Example");
    p.person_role = role;
    return p;
}

// Reduces the list to its ids in row order, so one comparison covers both which facts are left and
// where they stand.
QVector<int> factIds(const FactsTab &tab)
{
    QVector<int> ids;
    for (const IncidentFactRecord &f : tab.facts())
        ids << f.fact_id;
    return ids;
}

// Accepts an editor after loading `record` into it, as if the user had typed it.
template <typename Dialog, typename Record, typename Loader>
std::function<int(QDialog &)> typeIntoIntakeTabs(Record record, Loader load)
{
    // Record and loader are captured by copy, because the function runs later, when the arguments
    // are gone. Callers name only the Dialog type; the other two are deduced.
    return [record, load](QDialog &dialog) {
        // Gives null if the tab opened another kind of dialog. The answer is then 0, a rejection,
        // and the test fails on its counts instead of crashing.
        auto *editor = qobject_cast<Dialog *>(&dialog);
        if (!editor)
            return 0;
        (editor->*load)(record);
        // The cast gives both return statements the type int, which a lambda without a declared
        // return type requires.
        return int(QDialog::Accepted);
    };
}

// Accepts without typing anything, so the resulting record is just what the tab itself put into
// the editor.
std::function<int(QDialog &)> acceptAsShown()
{
    return [](QDialog &) { return int(QDialog::Accepted); };
}

}

// The tests share no state: each one makes its own IntakeAskUser and tabs, and a new fixture where
// a tab needs the service, so they can run alone or in any order.
class tst_IntakeTabs : public QObject
{
    Q_OBJECT

private slots:
    // ---- Facts

    void factsTableShowsStoredTypes()
    {
        IntakeAskUser ask;
        FactsTab tab(nullptr, &ask);
        // One type without a label, one blank type and one labelled type. The last fact has id 0
        // and still gets a row.
        tab.setFacts({factIntakeTabs(3, "hearsay", true), factIntakeTabs(4, "", false), factIntakeTabs(0, "timeline", false)});
        QCOMPARE(tableIntakeTabs(&tab)->rowCount(), 3);
        QCOMPARE(tableIntakeTabs(&tab)->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(cell(&tab, 0, 0), QStringLiteral("3"));
        // A type without a label is shown as stored.
        QCOMPARE(cell(&tab, 0, 1), QStringLiteral("hearsay"));
        QCOMPARE(cell(&tab, 2, 1), QStringLiteral("Timeline"));
        QCOMPARE(cell(&tab, 0, 3), QStringLiteral("Yes"));
        // The blank type gives a cell with empty text, not a missing cell.
        QCOMPARE(cell(&tab, 1, 1), QString());
        QCOMPARE(cell(&tab, 1, 3), QStringLiteral("No"));
        // The id is also kept as a number in the first cell's user data, apart from the text
        // shown.
        QCOMPARE(tableIntakeTabs(&tab)->item(0, 0)->data(Qt::UserRole).toInt(), 3);
        // Cells are read-only, so a fact can be changed only through the editor.
        QVERIFY(!(tableIntakeTabs(&tab)->item(0, 2)->flags() & Qt::ItemIsEditable));
    }

    // The facts tableIntakeTabs and the factIntakeTabs editor name each stored type by its label, in English and in
    // Hebrew; the tableIntakeTabs follows the page's direction.
    void factTypesByTheirLabels_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en witness_claim") << "en" << "witness_claim" << "Witness claim";
        QTest::newRow("en evidence_note") << "en" << "evidence_note" << "Evidence note";
        QTest::newRow("en verified") << "en" << "verified" << "Verified";
        QTest::newRow("he witness_claim") << "he" << "witness_claim" << QString::fromUtf8("טענת עד");
        QTest::newRow("he disputed") << "he" << "disputed" << QString::fromUtf8("שנוי במחלוקת");
        QTest::newRow("he claim") << "he" << "claim" << QString::fromUtf8("טענה");
        // A type without a label has no Hebrew text either, so the stored code is expected in this
        // language as well.
        QTest::newRow("he unknown") << "he" << "hearsay" << "hearsay";
    }

    void factTypesByTheirLabels()
    {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, shown);
        // Must be a named variable: a temporary would end the language setting on this very line.
        // It comes before the tab and the dialog, which build their texts under it.
        const ScopedInterfaceLanguage shownLanguage(language);
        IntakeAskUser ask;
        FactsTab tab(nullptr, &ask);
        tab.setFacts({factIntakeTabs(3, code, true)});
        QCOMPARE(cell(&tab, 0, 1), shown);
        // Checked in every row, so the Hebrew ones also demand a left-to-right table.
        QCOMPARE(tableIntakeTabs(&tab)->layoutDirection(), Qt::LeftToRight);
        IncidentFactDialog dialog;
        // The type list has to stay the first combo box in the editor. value(0) gives null on an
        // empty list, which the next line reports as a failure.
        auto *types = dialog.findChildren<QComboBox *>().value(0);
        QVERIFY(types);
        // findData returns -1 for a code that is not offered. A new editor offers only types with
        // labels, so "hearsay" must be absent while the others show the same label as the table.
        const int index = types->findData(code);
        if (code == QLatin1String("hearsay"))
            QCOMPARE(index, -1);
        else
            QCOMPARE(types->itemText(index), shown);
    }

    void factsAddEditRemove()
    {
        IntakeAskUser ask;
        FactsTab tab(nullptr, &ask);
        // The spy is attached before the load, so the zero count below proves that loading is not
        // reported as a change.
        QSignalSpy changed(&tab, &FactsTab::factsChanged);
        tab.setFacts({factIntakeTabs(3, "claim", false), factIntakeTabs(4, "statement", false), factIntakeTabs(5, "claim", false)});
        QCOMPARE(changed.count(), 0);

        IncidentFactRecord typed = factIntakeTabs(0, "witness_claim", true);
        // The spaces at both ends are deliberate: the tab must keep the text as the editor returns
        // it, without trimming.
        typed.fact_text = QStringLiteral("  The door was open.  ");
        ask.dialogAnswer = typeIntoIntakeTabs<IncidentFactDialog>(typed, &IncidentFactDialog::setFact);
        button(&tab, "Add Fact")->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tab.facts().size(), 4);
        QCOMPARE(tab.facts().last().fact_text, typed.fact_text);

        // Cancelled: nothing changes, nothing is signalled.
        ask.dialogAnswer = [](QDialog &) { return int(QDialog::Rejected); };
        button(&tab, "Add Fact")->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tab.facts().size(), 4);

        // Edit keeps the id, replaces the rest.
        tableIntakeTabs(&tab)->setCurrentCell(1, 0);
        // The ids are now 3, 4, 5, 0, so row 1 is fact 4. The edit starts from the tab's own
        // record, and the id must still be 4 afterwards.
        IncidentFactRecord edited = tab.facts().at(1);
        edited.fact_text = QStringLiteral("Edited");
        ask.dialogAnswer = typeIntoIntakeTabs<IncidentFactDialog>(edited, &IncidentFactDialog::setFact);
        button(&tab, "Edit Fact")->click();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(tab.facts().at(1).fact_id, 4);
        QCOMPARE(cell(&tab, 1, 2), QStringLiteral("Edited"));

        // Removal: a saved factIntakeTabs leaves its id once; the next factIntakeTabs takes its index.
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        button(&tab, "Remove Fact")->click();
        QCOMPARE(changed.count(), 3);
        // Only ids that exist in storage are remembered for deletion. Row 0 was fact 3, so the
        // list becomes {3} and the rows 4, 5, 0.
        QCOMPARE(tab.removedFactIds(), QVector<int>{3});
        QCOMPARE(factIds(tab), (QVector<int>{4, 5, 0}));
        // Row 2 is now the added fact with id 0. Removing it drops the row but leaves the removed
        // ids at {3}, as there is nothing stored to delete.
        tableIntakeTabs(&tab)->setCurrentCell(2, 0);
        button(&tab, "Remove Fact")->click();
        QCOMPARE(tab.removedFactIds(), QVector<int>{3});
        QCOMPARE(factIds(tab), (QVector<int>{4, 5}));

        // A load with the tab's own list keeps it but forgets the removed ids.
        tab.setFacts(tab.facts());
        QCOMPARE(factIds(tab), (QVector<int>{4, 5}));
        QVERIFY(tab.removedFactIds().isEmpty());
        // One addition, one edit and two removals make four; neither the cancelled editor nor the
        // reload adds to it.
        QCOMPARE(changed.count(), 4);
    }

    void selectionNeeded_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("buttonText");
        // The full log entry expected from the click, with its kind and title, so a warning in
        // place of a notice would fail too.
        QTest::addColumn<QString>("box");
        QTest::newRow("edit fact") << "facts" << "Edit Fact" << "inform|Facts|Please select a fact to edit.";
        QTest::newRow("remove fact") << "facts" << "Remove Fact"
                                     << "inform|Facts|Please select a fact to remove.";
        QTest::newRow("edit issue") << "issues" << "Edit Issue"
                                    << "inform|Issues|Please select an issue to edit.";
        QTest::newRow("remove issue") << "issues" << "Remove Issue"
                                      << "inform|Issues|Please select an issue to remove.";
        QTest::newRow("mark primary") << "issues" << "Mark Primary"
                                      << "inform|Issues|Please select an issue to mark as primary.";
        QTest::newRow("edit person") << "persons" << "Edit Person"
                                     << "inform|Linked Persons|Please select a linked person to edit.";
        QTest::newRow("remove person")
            << "persons" << "Remove Person"
            << "inform|Linked Persons|Please select a linked person to remove.";
    }

    // Without a current row each action only says so; nothing changes, nothing is signalled.
    void selectionNeeded()
    {
        QFETCH(QString, tab);
        QFETCH(QString, buttonText);
        QFETCH(QString, box);
        IdentityFixture f;
        QVERIFY(f.isValid());
        IntakeAskUser ask;
        // Declared after the fixture and ask, so the tab is destroyed first, while the service and
        // the prompt object it points to still exist.
        std::unique_ptr<QWidget> widget;
        if (tab == "facts") {
            auto *t = new FactsTab(nullptr, &ask);
            t->setFacts({factIntakeTabs(3, "claim", false)});
            widget.reset(t);
        } else if (tab == "issues") {
            auto *t = new IssuesTab(f.service(), nullptr, &ask);
            t->setWorkspace(IncidentRecord(), {}, {issueIntakeTabs(3, "draft")});
            widget.reset(t);
        } else {
            auto *t = new LinkedPersonsTab(f.service(), nullptr, &ask);
            t->setCasePersons({personIntakeTabs(3, 1, "Dana", "suspect")});
            widget.reset(t);
        }
        // Clears the current cell explicitly, so the test does not depend on whether loading
        // selects a row.
        tableIntakeTabs(widget.get())->setCurrentCell(-1, -1);
        button(widget.get(), buttonText)->click();
        // Compares the whole log, so a second prompt would fail as well. With the row count below
        // it shows that the action stopped at the notice.
        QCOMPARE(ask.asked, QStringList{box});
        QCOMPARE(tableIntakeTabs(widget.get())->rowCount(), 1);
    }

    // A handler may close the tab while its editor runs: nothing more happens, nothing crashes.
    void tabDestroyedWhileEditorRuns()
    {
        IntakeAskUser ask;
        // Held by a plain pointer because the answer below deletes it; an owning pointer would
        // delete it a second time.
        auto *tab = new FactsTab(nullptr, &ask);
        tab->setFacts({factIntakeTabs(3, "claim", false)});
        QSignalSpy changed(tab, &FactsTab::factsChanged);
        // Accepting after the delete is the hardest case: the tab's code would normally go on to
        // store the fact, but the object it would store it in is gone.
        ask.dialogAnswer = [tab](QDialog &) {
            delete tab;
            return int(QDialog::Accepted);
        };
        QPointer<FactsTab> alive(tab);
        // Calls the slot by name, so the run does not pass through a button that is deleted along
        // with the tab. The slot has to keep this name and stay invokable.
        QMetaObject::invokeMethod(tab, "onAddFact");
        // The guarded pointer turns null on deletion, which proves that the answer ran. The spy is
        // a separate object and can still be read.
        QVERIFY(alive.isNull());
        QCOMPARE(changed.count(), 0);
    }

    // The page reloads the tab while an edit is open: the edit belonged to the old list and is
    // dropped rather than written over another record.
    void reloadWhileEditorRuns()
    {
        IntakeAskUser ask;
        FactsTab tab(nullptr, &ask);
        QSignalSpy changed(&tab, &FactsTab::factsChanged);
        tab.setFacts({factIntakeTabs(3, "claim", false), factIntakeTabs(4, "claim", false)});
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        ask.dialogAnswer = [&tab](QDialog &dialog) {
            // The list shrinks from facts 3 and 4 to fact 7 alone. Row 0 exists in both, so a
            // range check on the remembered row would not notice the reload, and the typed text
            // would land on fact 7.
            tab.setFacts({factIntakeTabs(7, "timeline", false)});
            IncidentFactRecord typed = factIntakeTabs(3, "claim", false);
            typed.fact_text = QStringLiteral("typed into the old list");
            qobject_cast<IncidentFactDialog *>(&dialog)->setFact(typed);
            return int(QDialog::Accepted);
        };
        button(&tab, "Edit Fact")->click();
        QCOMPARE(factIds(tab), QVector<int>{7});
        // "Fact 7" is the text given at the reload, so the accepted edit has left no trace, and no
        // change is signalled for it.
        QCOMPARE(tab.facts().first().fact_text, QStringLiteral("Fact 7"));
        QCOMPARE(changed.count(), 0);
    }

    // ---- Issues

    void issuesReadinessFollowsTheScreen()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        IntakeAskUser ask;
        IssuesTab tab(f.service(), nullptr, &ask);
        // Read before anything is loaded: a new tab already has to describe an empty case.
        QCOMPARE(label(&tab, "issuesReadiness"),
                 QStringLiteral("Readiness: blocked. No issue is defined yet."));
        QCOMPARE(label(&tab, "issuesConsistency"),
                 QStringLiteral("Consistency QA: no issue-scope drift detected for the current "
                                "incident framing."));
        QVERIFY(label(&tab, "issuesGuidance").startsWith(QStringLiteral("Issue framing: Keep one issue")));

        QSignalSpy changed(&tab, &IssuesTab::issuesChanged);
        tab.setWorkspace(IncidentRecord(), {}, {issueIntakeTabs(5, "draft"), issueIntakeTabs(6, "active")});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(label(&tab, "issuesReadiness"),
                 QStringLiteral("Readiness: warning. Issues exist but no primary issue is marked."));
        // Type, verb and status codes are shown as labels, such as "specific_act" as "Specific
        // Act". The source is unset in these records and reads as "Manual entry".
        QCOMPARE(cell(&tab, 0, 2), QStringLiteral("Specific Act"));
        QCOMPARE(cell(&tab, 0, 3), QStringLiteral("Took"));
        QCOMPARE(cell(&tab, 0, 4), QStringLiteral("Draft"));
        QCOMPARE(cell(&tab, 0, 5), QStringLiteral("Manual entry"));
        // The status code stays in the cell's user data, since the text is only its label.
        QCOMPARE(tableIntakeTabs(&tab)->item(0, 4)->data(Qt::UserRole).toString(), QStringLiteral("draft"));

        tableIntakeTabs(&tab)->setCurrentCell(1, 0);
        // Row 1 is issue 6. Having one primary issue is enough to move readiness from warning to
        // ready; issue 5 is still a draft.
        button(&tab, "Mark Primary")->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(label(&tab, "issuesReadiness"),
                 QStringLiteral("Readiness: ready. Primary issue exists. Template-driven issue "
                                "framing is tracked in the source column."));
        QCOMPARE(cell(&tab, 1, 4), QStringLiteral("Primary"));

        // The primary issueIntakeTabs's statement drifts from its verb and object: the rules say so.
        IncidentIssueRecord drifting = tab.issues().at(1);
        // The new sentence contains neither the act of taking nor the cash box, while the verb and
        // the object stay as they were. That gives exactly two warnings, each on its own line
        // below the count.
        drifting.issue_statement = QStringLiteral("Something happened in the office that day.");
        ask.dialogAnswer = typeIntoIntakeTabs<IncidentIssueDialog>(drifting, &IncidentIssueDialog::setIssue);
        button(&tab, "Edit Issue")->click();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(label(&tab, "issuesConsistency"),
                 QStringLiteral("Consistency QA: 2 issue warning(s).\nThe primary issue statement "
                                "does not clearly repeat its action verb.\nThe primary issue "
                                "statement does not clearly mention the target object."));
        QVERIFY(label(&tab, "issuesGuidance").contains(QStringLiteral("Primary issue QA: ")));

        // Marking the other one primary turns this one back to draft.
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        // At most one issue is primary. Issue 6 began as "active", but on losing the mark it
        // becomes "draft" and does not go back to its earlier status.
        button(&tab, "Mark Primary")->click();
        QCOMPARE(tab.issues().at(0).status_code, QStringLiteral("primary"));
        QCOMPARE(tab.issues().at(1).status_code, QStringLiteral("draft"));

        // Unknown codes are shown as stored.
        IncidentIssueRecord odd = issueIntakeTabs(9, "legacy_status");
        odd.issue_type = QStringLiteral("legacy_type");
        // A blank verb has to give an empty cell, with no substitute text.
        odd.action_verb = QString();
        tab.setWorkspace(IncidentRecord(), {}, {odd});
        QCOMPARE(cell(&tab, 0, 2), QStringLiteral("legacy_type"));
        QCOMPARE(cell(&tab, 0, 3), QString());
        QCOMPARE(cell(&tab, 0, 4), QStringLiteral("legacy_status"));
    }

    void issuesRemovalAndManualSource()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        IntakeAskUser ask;
        IssuesTab tab(f.service(), nullptr, &ask);
        // One saved issue and one unsaved, so the two removals below can show the difference.
        tab.setWorkspace(IncidentRecord(), {}, {issueIntakeTabs(5, "primary"), issueIntakeTabs(0, "draft")});
        ask.dialogAnswer = acceptAsShown();
        button(&tab, "Add Issue")->click();
        QCOMPARE(tab.issues().size(), 3);
        // Nothing was typed, so "manual" comes from the tab itself. The source is stored on the
        // new issue here, not just shown as a fallback.
        QCOMPARE(tab.issues().last().source_type, QStringLiteral("manual"));
        QCOMPARE(cell(&tab, 2, 5), QStringLiteral("Manual entry"));
        // The unsaved issue goes first and leaves no id to delete; only the removal of issue 5
        // does.
        tableIntakeTabs(&tab)->setCurrentCell(1, 0);
        button(&tab, "Remove Issue")->click();
        QVERIFY(tab.removedIssueIds().isEmpty());
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        button(&tab, "Remove Issue")->click();
        QCOMPARE(tab.removedIssueIds(), QVector<int>{5});
        // The added issue is the only one left. The primary one is gone, so readiness falls back
        // to the warning.
        QCOMPARE(label(&tab, "issuesReadiness"),
                 QStringLiteral("Readiness: warning. Issues exist but no primary issue is marked."));
    }

    void fromTemplate()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        // The rows cover an inactive template, two active ones with the same name, and one that
        // sorts before them although it is inserted last. An empty result from exec means the
        // statement succeeded.
        QCOMPARE(f.exec("INSERT INTO issue_templates (template_name, issue_type, default_issue_title, "
                        "default_issue_statement, default_action_verb, default_target_object_label, "
                        "requires_time_anchor, requires_location_anchor, active_flag) VALUES "
                        "('Retired', 'theft', 'Old', 'Old statement', 'took', 'till', 0, 0, 0),"
                        "('Cash theft', 'theft', 'Cash', 'Did you steal the cash?', 'stole', 'cash', 1, 1, 1),"
                        "('Cash theft', 'theft', 'Second', 'Second statement', 'took', 'box', 0, 0, 1),"
                        "('Access', 'access', 'Door', 'Did you open the door?', 'accessed', 'door', 0, 0, 1)"),
                 QString());
        IntakeAskUser ask;
        IssuesTab tab(f.service(), nullptr, &ask);
        QSignalSpy changed(&tab, &IssuesTab::issuesChanged);

        // Cancelled choice: nothing.
        ask.itemCancelled = true;
        button(&tab, "Create from Template")->click();
        QCOMPARE(ask.askedOf("item"),
                 QStringList{"item|Create Issue from Template|Select template"});
        // Inactive templates are left out, the rest are in name order, and a repeated name is
        // offered twice and not merged.
        QCOMPARE(ask.offeredItems, (QStringList{"Access", "Cash theft", "Cash theft"}));
        QCOMPARE(ask.offeredCurrent, 0);
        QCOMPARE(changed.count(), 0);

        // Chosen and accepted unchanged: the first active template of that name fills it.
        ask.itemCancelled = false;
        // The choice comes back as text and "Cash theft" fits two templates. The title "Cash" and
        // the verb "stole" checked below belong to the one inserted first.
        ask.itemAnswer = QStringLiteral("Cash theft");
        IncidentIssueRecord shown;
        ask.dialogAnswer = [&shown](QDialog &dialog) {
            // Reads the editor before it is accepted, so it shows what the template filled in
            // without any typing.
            shown = qobject_cast<IncidentIssueDialog *>(&dialog)->issue();
            return int(QDialog::Accepted);
        };
        button(&tab, "Create from Template")->click();
        QCOMPARE(changed.count(), 1);
        // This template requires both anchors but has no text for them, so bracketed placeholders
        // show the user what has to be filled in.
        QCOMPARE(shown.time_anchor_text, QStringLiteral("[required time anchor]"));
        QCOMPARE(shown.location_anchor_text, QStringLiteral("[required location anchor]"));
        const IncidentIssueRecord added = tab.issues().last();
        QCOMPARE(added.issue_title, QStringLiteral("Cash"));
        QCOMPARE(added.action_verb, QStringLiteral("stole"));
        QCOMPARE(added.status_code, QStringLiteral("draft"));
        // The template gives no issue code, and the tab must not make one up.
        QCOMPARE(added.issue_code, QString());
        QCOMPARE(cell(&tab, 0, 5), QStringLiteral("Issue template (Cash theft)"));

        // Editor cancelled: nothing added.
        ask.dialogAnswer = [](QDialog &) { return int(QDialog::Rejected); };
        button(&tab, "Create from Template")->click();
        // Still the one issue from the accepted run: choosing a template adds nothing until the
        // editor is accepted as well.
        QCOMPARE(tab.issues().size(), 1);

        // No active template left.
        QCOMPARE(f.exec("UPDATE issue_templates SET active_flag = 0"), QString());
        // The log grows from click to click and is compared as a whole below, so the earlier
        // template prompts have to be cleared.
        ask.asked.clear();
        button(&tab, "Create from Template")->click();
        // With no active template the notice comes at once and no empty choice is offered.
        QCOMPARE(ask.asked, QStringList{"inform|Issues|No active issue templates are configured yet."});

        // The template list cannot be read: the service's message, nothing else.
        QCOMPARE(f.exec("DROP TABLE issue_templates"), QString());
        ask.asked.clear();
        button(&tab, "Create from Template")->click();
        // Just one message: a failed read must not also be reported as having no templates. Only
        // the start of the text is compared.
        QCOMPARE(ask.asked.size(), 1);
        QVERIFY2(ask.asked.first().startsWith(QStringLiteral("warn|Issues|Failed to")),
                 qPrintable(ask.asked.first()));
        QCOMPARE(tab.issues().size(), 1);
    }

    // ---- Linked persons

    void personsRolesAndPanelPrompt()
    {
        IdentityFixture f;
        QVERIFY(f.isValid());
        f.addUser("ada", {"admin"});
        // The panel reads the link from the person store, which needs a signed-in account that may
        // do so.
        QCOMPARE(f.signIn("ada"), QString());
        const int incident = f.addIncident("C-9");
        const int dana = f.addCasePerson(incident, "Dana", "Example");
        IntakeAskUser ask;
        LinkedPersonsTab tab(f.service(), nullptr, &ask);
        QCOMPARE(tableIntakeTabs(&tab)->objectName(), QStringLiteral("linkedCasePersonsTable"));
        // Only Dana has an id. The other two rows are unsaved, one with a role that has no label
        // and one with a blank role.
        tab.setCasePersons({personIntakeTabs(dana, incident, "Dana", "suspect"),
                            personIntakeTabs(0, incident, "New", "legacy_role"), personIntakeTabs(0, incident, "Empty", "")});
        QCOMPARE(cell(&tab, 0, 3), QStringLiteral("Suspect"));
        QCOMPARE(cell(&tab, 1, 3), QStringLiteral("legacy_role"));
        QCOMPARE(cell(&tab, 2, 3), QString());

        auto *summary = tab.findChild<QLabel *>(QStringLiteral("casePersonMasterSummary"));
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        // Dana is saved and the tab has just been loaded, so the link is really looked up and
        // found to be missing.
        QCOMPARE(summary->text(), QStringLiteral("No person master is linked to this participant. "
                                                 "Existing case details remain unchanged."));
        tableIntakeTabs(&tab)->setCurrentCell(1, 0);
        QCOMPARE(summary->text(), kSaveFirstIntakeTabs);

        // After any change, every row keeps the prompt until the next load.
        ask.dialogAnswer = typeIntoIntakeTabs<CasePersonDialog>(personIntakeTabs(0, 0, "Eli", "witness"),
                                                      &CasePersonDialog::setCasePerson);
        QSignalSpy changed(&tab, &LinkedPersonsTab::casePersonsChanged);
        button(&tab, "Add Person")->click();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tab.casePersons().last().first_name, QStringLiteral("Eli"));
        // The same row as before, still with a valid id. The unsaved addition of Eli is what
        // brings the prompt back.
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        QCOMPARE(summary->text(), kSaveFirstIntakeTabs);
        // Handing the tab its own list counts as a fresh load and ends the unsaved state, even
        // though Eli still has no id.
        tab.setCasePersons(tab.casePersons());
        tableIntakeTabs(&tab)->setCurrentCell(0, 0);
        QCOMPARE(summary->text(), QStringLiteral("No person master is linked to this participant. "
                                                 "Existing case details remain unchanged."));
    }

    void personRemoval_data()
    {
        // A login name that may carry "-deactivated"; empty means that nobody is signed in.
        QTest::addColumn<QString>("signIn");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("box");
        // The value -1 stands for Dana's id, which is not known until the test has built its
        // fixture.
        QTest::addColumn<QVector<int>>("removed");
        const QString generic = PersonMasterStore::failureText();
        QTest::newRow("saved, not linked") << "ada" << false << 0 << "" << QVector<int>{-1};
        // Row 1 has no id and so cannot have a stored link. Its removal must work without the
        // store, which would refuse here because nobody is signed in.
        QTest::newRow("never saved, no store needed, even signed out")
            << "" << false << 1 << "" << QVector<int>{};
        QTest::newRow("saved and linked") << "ada" << true << 0
                                          << "inform|Linked Persons|" + kLinkedRefusal << QVector<int>{};
        QTest::newRow("linked, examiner") << "eli" << true << 0
                                          << "inform|Linked Persons|" + kLinkedRefusal << QVector<int>{};
        // In this row and the two after it there is no link, yet removal is refused. If the store
        // cannot say whether a link exists, the tab must not assume that there is none.
        QTest::newRow("reviewer may not read links") << "rae" << false << 0
                                                     << "warn|Linked Persons|" + generic << QVector<int>{};
        QTest::newRow("nobody signed in") << "" << false << 0 << "warn|Linked Persons|" + generic
                                          << QVector<int>{};
        QTest::newRow("deactivated after sign-in") << "eli-deactivated" << false << 0
                                                   << "warn|Linked Persons|" + generic << QVector<int>{};
    }

    // Removing a saved participant asks the personIntakeTabs store first; a preserved link or a refused
    // read leaves everything as it was and writes nothing.
    void personRemoval()
    {
        QFETCH(QString, signIn);
        QFETCH(bool, linked);
        QFETCH(int, row);
        QFETCH(QString, box);
        QFETCH(QVector<int>, removed);
        IdentityFixture f;
        QVERIFY(f.isValid());
        f.addUser("ada", {"admin"});
        const int eli = f.addUser("eli", {"examiner"});
        f.addUser("rae", {"reviewer"});
        const int incident = f.addIncident("C-4");
        const int dana = f.addCasePerson(incident, "Dana", "Example");
        // The link is made as ada before the account under test signs in, because that account may
        // not be allowed to make it.
        if (linked) {
            QCOMPARE(f.signIn("ada"), QString());
            PersonMasterStore store(f.service());
            QString uuid;
            QString error;
            QVERIFY(store.savePerson(IdentityFixture::validFacts(), QString(), 0, uuid, error));
            QVERIFY(store.linkPersonToCase(uuid, 1, incident, dana, error));
        }
        // "eli-deactivated" gives "eli", a plain name stays as it is, and an empty value stays
        // empty.
        const QString login = signIn.section('-', 0, 0);
        if (login.isEmpty())
            (void)f.service()->signOut(); // signed out as a setup step; what follows is checked
        else
            QCOMPARE(f.signIn(login), QString());
        // The account is switched off in the database after its sign-in, so the session is already
        // open when the removal asks the store.
        if (signIn.endsWith("deactivated"))
            QCOMPARE(f.exec(QStringLiteral("UPDATE workflow_users SET active_flag = 0 WHERE "
                                           "workflow_user_id = %1").arg(eli)),
                     QString());

        IntakeAskUser ask;
        LinkedPersonsTab tab(f.service(), nullptr, &ask);
        tab.setCasePersons({personIntakeTabs(dana, incident, "Dana", "suspect"), personIntakeTabs(0, incident, "New", "witness")});
        QSignalSpy changed(&tab, &LinkedPersonsTab::casePersonsChanged);
        // Taken after all setup, so any difference later can come only from the selection and the
        // click.
        const QString before = f.dump();
        tableIntakeTabs(&tab)->setCurrentCell(row, 0);
        // Drops anything logged while loading or selecting, leaving only what the removal asks.
        ask.asked.clear();
        button(&tab, "Remove Person")->click();
        // Holds for allowed removals as well: the tab only notes the id for a later save and does
        // not touch the database itself.
        QCOMPARE(f.dump(), before);
        // An empty box means that the removal is expected to go through without a prompt.
        // Otherwise exactly one message appears and both rows stay.
        if (box.isEmpty()) {
            QVERIFY2(ask.asked.isEmpty(), qPrintable(ask.asked.join('\n')));
            QCOMPARE(changed.count(), 1);
            QCOMPARE(tab.casePersons().size(), 1);
            // Puts Dana's real id in place of -1. For the unsaved row the expected list is empty,
            // although the row itself is gone.
            QCOMPARE(tab.removedCasePersonIds(),
                     removed == QVector<int>{-1} ? QVector<int>{dana} : removed);
        } else {
            QCOMPARE(ask.asked, QStringList{box});
            QCOMPARE(changed.count(), 0);
            QCOMPARE(tab.casePersons().size(), 2);
            // A refused removal must not count as an unsaved change. If it did, the panel of a
            // linked participant would show the save-first prompt in place of its "Person "
            // summary.
            QVERIFY(tab.removedCasePersonIds().isEmpty());
            // Still clean: the panel may still link the selected participant.
            if (linked)
                QVERIFY(tab.findChild<QLabel *>(QStringLiteral("casePersonMasterSummary"))
                            ->text()
                            .startsWith(QStringLiteral("Person ")));
        }
    }
};

// Supplies a main function with a QApplication, which the widgets need. The moc include below is
// required because the test class is declared in a source file.
QTEST_MAIN(tst_IntakeTabs)
#include "tst_IntakeTabs.moc"
