/*
 * Tests the page that maps case issues to source entries and question blueprints, from opening an
 * exam to saving a further plan version. The bench stores two dossier entries and, unless told
 * otherwise, a plan whose one issue cites the first entry. Setting an exam fills the read-only
 * coverage and shared source views, while the editor tables stay empty until the plan is loaded.
 * Edits live in those tables until the confirmation box is ticked and the save button is clicked.
 * Tests then compare the status text with the stored versions and row counts, so a refusal has to
 * leave both the database and the editor as they were.
 */
#include "tests/next/PlanTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/intake/ui/IssueCoverageWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using namespace PlanTest;
using KestrilonNext::IssueCoverageWidget;

namespace {

// A missing child ends the run through qFatal with the name in the message, so callers can use the
// result without a null check.
template <typename T>
T *childIssueCoverageWidget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Finds a button by its exact label, so it works only while no translator changes that label.
// qFatal does not return, and the last return is therefore not reached.
QPushButton *buttonLabelledIssueCoverageWidget(QWidget &page, const char *label)
{
    for (QPushButton *button : page.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String(label))
            return button;
    }
    qFatal("no button %s", label);
    return nullptr;
}

// The two bench entries differ in their text alone. An unknown time precision goes together with
// an empty event time.
QJsonObject dossierEntryIssueCoverageWidget(const QString &sourceId, const QString &text)
{
    return QJsonObject{{"contract", "case-dossier-entry-1"}, {"kind", "allegation"}, {"status", "disputed"},
                       {"scope", "case_shared"}, {"source_id", sourceId}, {"text", text},
                       {"time_precision", "unknown"}, {"event_time", ""}, {"related_ids", QJsonArray()},
                       {"use_confirmed", true}};
}

// Members are destroyed from the bottom up, so the store is closed before folders goes. Pages are
// declared after the bench and thus die before the store they use.
struct BenchIssueCoverageWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    PlanScene scene;
    QString entry1;
    QString entry2;
    QLineEdit attribution;

    // The order follows the data: entries need the case and source made by makePlanScene, and the
    // plan cites entry1, so it is saved after them. Passing false leaves a case that has entries
    // and context but no plan.
    explicit BenchIssueCoverageWidget(bool withPlan = true)
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makePlanScene(*store);
        entry1 = store->saveCaseDossierEntry(scene.caseId, dossierEntryIssueCoverageWidget(scene.planSourceId, "Tablet missing"), examiner);
        // This entry is cited by no issue in the bench plan, which makes it the one unmapped item
        // in the coverage status.
        entry2 = store->saveCaseDossierEntry(scene.caseId, dossierEntryIssueCoverageWidget(scene.planSourceId, "Van seen"), examiner);
        saveContext(*store, scene);
        if (withPlan)
            savePlan(*store, scene, planWithIssues());
        attribution.setText(examiner);
    }
    // Adds issue "A" to the example plan and binds the relevant blueprints to it. JSON values are
    // read as copies, so the changed blueprints are gathered in a new array that then replaces the
    // old one.
    QJsonObject planWithIssues() const
    {
        QJsonObject plan = examplePlan(scene.planSourceId);
        QJsonArray blueprints;
        for (const QJsonValue &value : plan.value("blueprints").toArray()) {
            QJsonObject blueprint = value.toObject();
            // Other blueprint types get no key. Of the six blueprints four are relevant, shown as
            // rows 2 to 5 of the bindings table, and those are the rows the refusal test rebinds.
            if (blueprint.value("type").toString() == QLatin1String("relevant"))
                blueprint.insert("issue_key", "A");
            blueprints.append(blueprint);
        }
        plan.insert("blueprints", blueprints);
        // The rationale may stay empty because the issue is in scope. The test that excludes an
        // issue fills it in.
        plan.insert("issues", QJsonArray{QJsonObject{{"key", "A"}, {"title", "Removal of the tablet"},
                                                     {"scope_state", "in_scope"},
                                                     {"source_entry_ids", QJsonArray{entry1}}, {"rationale", ""}}});
        return plan;
    }
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
    // Takes the highest version in the whole table with no filter by case, so it fits a bench that
    // keeps its plans in one case.
    qlonglong latestVersion()
    {
        return count(*store, QStringLiteral("SELECT max(version) FROM case_plans"));
    }
};

QString statusIssueCoverageWidget(IssueCoverageWidget &page)
{
    return childIssueCoverageWidget<QLabel>(page, "issueCoverageStatus")->text();
}

QTableWidget *issues(IssueCoverageWidget &page)
{
    return childIssueCoverageWidget<QTableWidget>(page, "issuePlanTable");
}

QTableWidget *bindings(IssueCoverageWidget &page)
{
    return childIssueCoverageWidget<QTableWidget>(page, "issueBlueprintBindings");
}

QTreeWidget *sharedSources(IssueCoverageWidget &page)
{
    return childIssueCoverageWidget<QTreeWidget>(page, "issueSharedSources");
}

void load(IssueCoverageWidget &page)
{
    childIssueCoverageWidget<QPushButton>(page, "loadIssuePlan")->click();
}

// Sets the box right before the click because attaching a source or completing a save clears it.
// Passing false also unticks a box left ticked earlier.
void saveIssueCoverageWidget(IssueCoverageWidget &page, bool confirmed = true)
{
    childIssueCoverageWidget<QCheckBox>(page, "issuePlanConfirmed")->setChecked(confirmed);
    childIssueCoverageWidget<QPushButton>(page, "saveIssuePlan")->click();
}

// Looks entries up by the id held in the first column's user data, so tests need not know the
// order of the rows. The result is null when the id is not listed.
QTreeWidgetItem *sharedItem(IssueCoverageWidget &page, const QString &id)
{
    for (int i = 0; i < sharedSources(page)->topLevelItemCount(); ++i) {
        if (sharedSources(page)->topLevelItem(i)->data(0, Qt::UserRole).toString() == id)
            return sharedSources(page)->topLevelItem(i);
    }
    return nullptr;
}

// Does nothing unless the environment names a target folder. The page must be shown and given time
// to paint before the grab, or the image could miss its final layout.
void grabIfAskedIssueCoverageWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 900);
    page.show();
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

// Kept in one place because two tests expect this exact text after a save. It is plain ASCII,
// which suits the fromLatin1 conversion at each use.
const char savedTextIssueCoverageWidget[] = "Saved New issue plan version. Compare, regenerate and review affected questions; no automatic "
                         "approval.";

}

class tst_IssueCoverageWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsDisabledAndRefreshesOnExam();
    void loadEditAndSaveANewVersion();
    void newerVersionElsewhereIsNotOverwritten();
    void refusals_data();
    void refusals();
    void attachNeedsBothSelections();
    void legacyCaseWithoutPlan();
    void otherExamDiscardsTheEditor();
    void textsAreTranslated_data();
    void textsAreTranslated();
};

void tst_IssueCoverageWidget::startsDisabledAndRefreshesOnExam()
{
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("issueCoverageWorkspace"));
    QVERIFY(!page.isEnabled());
    // Clearing the exam on a page that has none is allowed and yields the hint text.
    page.setExam(QString());
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Select an exam; load the latest plan to edit its issue mapping."));
    page.setExam(bench.scene.examId);
    QVERIFY(page.isEnabled());
    // Both entries are listed although the plan has not been loaded, so this view depends on the
    // exam and not on the editor.
    QCOMPARE(sharedSources(page)->topLevelItemCount(), 2);
    QCOMPARE(sharedItem(page, bench.entry2)->text(2), QStringLiteral("Van seen"));
    QCOMPARE(sharedItem(page, bench.entry2)->text(0), QStringLiteral("allegation"));
    QCOMPARE(sharedItem(page, bench.entry2)->text(4), bench.entry2);
    auto *coverage = childIssueCoverageWidget<QTreeWidget>(page, "issueCoverageTree");
    QCOMPARE(coverage->topLevelItemCount(), 1);
    QCOMPARE(coverage->topLevelItem(0)->text(0), QStringLiteral("Removal of the tablet"));
    // The figures 1 and 4 fit the bench plan: issue A cites one entry, and four blueprints carry
    // its key.
    QCOMPARE(coverage->topLevelItem(0)->text(3), QStringLiteral("1"));
    QCOMPARE(coverage->topLevelItem(0)->text(4), QStringLiteral("4"));
    QVERIFY2(statusIssueCoverageWidget(page).startsWith(QStringLiteral("Coverage: generation_required | Draft: ")), qPrintable(statusIssueCoverageWidget(page)));
    // Two shared entries exist and the plan cites one of them, which leaves 2 - 1 = 1 unmapped.
    QVERIFY(statusIssueCoverageWidget(page).contains(QStringLiteral("| Unmapped shared context: 1 |")));
    // Details only once an item is selected.
    QCOMPARE(childIssueCoverageWidget<QPlainTextEdit>(page, "issueCoverageDetails")->toPlainText(), QString());
    coverage->setCurrentItem(coverage->topLevelItem(0));
    const QString details = childIssueCoverageWidget<QPlainTextEdit>(page, "issueCoverageDetails")->toPlainText();
    // The details begin with the title, then the text of column 2, a blank line and an indented
    // JSON object. Checking the brace and its first indented quote proves that formatted JSON
    // follows.
    QVERIFY2(details.startsWith(QStringLiteral("Removal of the tablet\n")
                                + coverage->topLevelItem(0)->text(2) + QStringLiteral("\n\n{\n    \"")),
             qPrintable(details));
}

// Walks through a full edit: load, attach a source, add an excluded issue, save, and save again on
// top of the result.
void tst_IssueCoverageWidget::loadEditAndSaveANewVersion()
{
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    QSignalSpy changed(&page, &IssueCoverageWidget::planChanged);
    load(page);
    QVERIFY2(statusIssueCoverageWidget(page).startsWith(QStringLiteral("Loaded plan ")), qPrintable(statusIssueCoverageWidget(page)));
    // One issue row and six binding rows mirror the stored plan, and column 3 holds the ids of the
    // cited entries.
    QCOMPARE(issues(page)->rowCount(), 1);
    QCOMPARE(issues(page)->item(0, 3)->text(), bench.entry1);
    QCOMPARE(bindings(page)->rowCount(), 6);
    QCOMPARE(bindings(page)->item(0, 1)->text(), QStringLiteral("identity_confirmation"));
    // The issue key in column 2 can be edited for a relevant blueprint such as row 2, but not for
    // the identity question in row 0. Column 0 is locked even where the key is open.
    QVERIFY(!(bindings(page)->item(0, 2)->flags() & Qt::ItemIsEditable));
    QVERIFY(bindings(page)->item(2, 2)->flags() & Qt::ItemIsEditable);
    QVERIFY(!(bindings(page)->item(2, 0)->flags() & Qt::ItemIsEditable));

    // Attaching twice keeps one occurrence and clears the confirmation.
    childIssueCoverageWidget<QCheckBox>(page, "issuePlanConfirmed")->setChecked(true);
    // Attaching works on the current issue row and the current shared source, so both have to be
    // selected before the click.
    issues(page)->setCurrentCell(0, 0);
    sharedSources(page)->setCurrentItem(sharedItem(page, bench.entry2));
    childIssueCoverageWidget<QPushButton>(page, "attachIssueSource")->click();
    childIssueCoverageWidget<QPushButton>(page, "attachIssueSource")->click();
    QCOMPARE(issues(page)->item(0, 3)->text(), bench.entry1 + QStringLiteral(", ") + bench.entry2);
    QVERIFY(!childIssueCoverageWidget<QCheckBox>(page, "issuePlanConfirmed")->isChecked());
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Shared source attached in the editor only. Review mappings and explicitly "
                                          "save a New version."));

    // The new issue becomes row 1, below the loaded one, and starts as in_scope. Its cells already
    // hold items, which is why the texts can be set directly.
    buttonLabelledIssueCoverageWidget(page, "Add issue")->click();
    QCOMPARE(issues(page)->item(1, 2)->text(), QStringLiteral("in_scope"));
    issues(page)->item(1, 0)->setText(QStringLiteral("X"));
    issues(page)->item(1, 1)->setText(QStringLiteral("Entry by another person"));
    issues(page)->item(1, 2)->setText(QStringLiteral("excluded"));
    // The excluded issue cites no source entry but gives a rationale, and the save below accepts
    // it in that form.
    issues(page)->item(1, 4)->setText(QStringLiteral("Not alleged"));
    const qlonglong version = bench.latestVersion();
    saveIssueCoverageWidget(page);
    QCOMPARE(statusIssueCoverageWidget(page), QString::fromLatin1(savedTextIssueCoverageWidget));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.latestVersion(), version + 1);
    // A completed save takes the tick away, so the next version needs a new confirmation.
    QVERIFY(!childIssueCoverageWidget<QCheckBox>(page, "issuePlanConfirmed")->isChecked());
    // Reads the plan back from the store and relies on the newest record coming last. The
    // comma-separated cell must come back as an array of two ids in the order shown.
    const QJsonArray stored =
        bench.store->listRecords(QStringLiteral("case_plans"), bench.scene.caseId).last().toObject().value("issues").toArray();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toObject().value("source_entry_ids").toArray(), (QJsonArray{bench.entry1, bench.entry2}));
    QCOMPARE(stored.at(1).toObject().value("scope_state").toString(), QStringLiteral("excluded"));
    // The saved version is the new base: a second saveIssueCoverageWidget needs no reload.
    saveIssueCoverageWidget(page);
    QCOMPARE(statusIssueCoverageWidget(page), QString::fromLatin1(savedTextIssueCoverageWidget));
    QCOMPARE(bench.latestVersion(), version + 2);
}

// Covers two editors working on the same plan: a save based on an older version is refused, and a
// reload makes it possible again.
void tst_IssueCoverageWidget::newerVersionElsewhereIsNotOverwritten()
{
    BenchIssueCoverageWidget bench;
    // Versions 2 and 3, so the page loads 3.
    savePlan(*bench.store, bench.scene, bench.planWithIssues());
    // With version 1 from the bench, these two saves bring the table to version 3, which the page
    // then loads.
    savePlan(*bench.store, bench.scene, bench.planWithIssues());
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    load(page);
    QCOMPARE(bench.latestVersion(), 3);
    // Version 4 is written past the page, which still has 3 as its base. Saving now has to leave 4
    // as the latest version and add no audit row.
    savePlan(*bench.store, bench.scene, bench.planWithIssues());
    const qlonglong audit = bench.rows("audit");
    saveIssueCoverageWidget(page);
    QCOMPARE(statusIssueCoverageWidget(page),
             QStringLiteral("Not Saved — A newer plan exists. Reload before editing; nothing was overwritten"));
    QCOMPARE(bench.latestVersion(), 4);
    QCOMPARE(bench.rows("audit"), audit);
    // Loading takes 4 as the new base, so the same save goes through and creates version 5.
    load(page);
    saveIssueCoverageWidget(page);
    QCOMPARE(statusIssueCoverageWidget(page), QString::fromLatin1(savedTextIssueCoverageWidget));
    QCOMPARE(bench.latestVersion(), 5);
    // Asks the database file by its path as well, so the result does not rest on the open store
    // alone.
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT max(version) FROM case_plans")), QStringLiteral("5"));
}

// The change column is a keyword that refusals() turns into one edit or store change. Saving
// without a loaded plan and saving without the tick share one message, since either one blocks the
// save.
void tst_IssueCoverageWidget::refusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("save before load") << "no load" << "Load the saved plan and explicitly confirm the mappings first";
    QTest::newRow("unticked") << "unticked" << "Load the saved plan and explicitly confirm the mappings first";
    QTest::newRow("ready exam") << "ready" << "Frozen exams are read-only; create a new exam for plan changes";
    // Zero rows fall below the lower limit of 1 named in the message.
    QTest::newRow("empty issue table") << "no issues" << "Issue plan requires 1-50 explicit issues";
    // The edit joins the two entry ids with ", ,", which gives three parts with a blank one in the
    // middle. A blank part is refused, not skipped.
    QTest::newRow("blank id between commas") << "ids" << "Issue source IDs must be distinct bounded strings";
    // One relevant row, row 3, is overwritten with two spaces, so a binding of blanks counts as no
    // binding.
    QTest::newRow("cleared relevant binding")
        << "binding" << "Every relevant blueprint needs an issue binding when issue planning is enabled";
    QTest::newRow("saved issue removed")
        << "remove" << "Retain existing issue keys; exclude an issue explicitly with a rationale instead of deleting "
                       "its scope history";
    QTest::newRow("no examiner") << "actor" << "Actor and explicit planning/disclosure confirmation required";
}

// Prepares the fault named by the data row, tries to save and expects the database, the signal
// count and the number of issue rows to stay unchanged.
void tst_IssueCoverageWidget::refusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    if (change != QLatin1String("no load"))
        load(page);
    // The state changes in the store after the plan was loaded, so the editor is filled and the
    // refusal has to come from the state at saving time.
    if (change == QLatin1String("ready"))
        forceState(*bench.store, bench.scene.examId, QStringLiteral("ready"));
    else if (change == QLatin1String("no issues") || change == QLatin1String("remove")) {
        // Removal acts on the current row, so it is selected first. The bench plan has a single
        // issue, and the table is empty afterwards.
        issues(page)->setCurrentCell(0, 0);
        buttonLabelledIssueCoverageWidget(page, "Remove selected Unsaved issue (saved issues need exclusion)")->click();
        QCOMPARE(issues(page)->rowCount(), 0);
        // The "remove" case goes on to build a complete replacement issue B with a title, a source
        // and bindings. What remains to refuse is that the saved key A has disappeared.
        if (change == QLatin1String("remove")) {
            buttonLabelledIssueCoverageWidget(page, "Add issue")->click();
            issues(page)->item(0, 0)->setText(QStringLiteral("B"));
            issues(page)->item(0, 1)->setText(QStringLiteral("Another issue"));
            issues(page)->item(0, 3)->setText(bench.entry1);
            // Rows 2 to 5 are the relevant blueprints. Leaving one on A would point to an issue no
            // longer in the table and could cause a different refusal.
            for (int row = 2; row < 6; ++row)
                bindings(page)->item(row, 2)->setText(QStringLiteral("B"));
        }
    } else if (change == QLatin1String("ids"))
        issues(page)->item(0, 3)->setText(bench.entry1 + QStringLiteral(", ,") + bench.entry2);
    else if (change == QLatin1String("binding"))
        bindings(page)->item(3, 2)->setText(QStringLiteral("  "));
    else if (change == QLatin1String("actor"))
        bench.attribution.setText(QString());
    // Counts are taken after the preparation, so rows written by it are part of the baseline.
    const qlonglong plans = bench.rows("case_plans");
    const qlonglong audit = bench.rows("audit");
    const int issueRows = issues(page)->rowCount();
    QSignalSpy changed(&page, &IssueCoverageWidget::planChanged);
    // The box is ticked for the other data rows, which keeps a missing confirmation from hiding
    // the fault under test.
    saveIssueCoverageWidget(page, change != QLatin1String("unticked"));
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("case_plans"), plans);
    QCOMPARE(bench.rows("audit"), audit);
    // The editor is kept as it was.
    QCOMPARE(issues(page)->rowCount(), issueRows);
}

// The first click has neither selection, the second has an issue but no shared source. Both give
// the same message, and the source cell keeps its single id.
void tst_IssueCoverageWidget::attachNeedsBothSelections()
{
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    childIssueCoverageWidget<QPushButton>(page, "attachIssueSource")->click();
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Select a loaded editor issue and a current shared source first"));
    load(page);
    issues(page)->setCurrentCell(0, 0);
    childIssueCoverageWidget<QPushButton>(page, "attachIssueSource")->click();
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Select a loaded editor issue and a current shared source first"));
    QCOMPARE(issues(page)->item(0, 3)->text(), bench.entry1);
}

// A case without a plan still lists its two shared entries. Opening the exam and pressing load
// report the missing plan in different words, and the editor stays empty.
void tst_IssueCoverageWidget::legacyCaseWithoutPlan()
{
    BenchIssueCoverageWidget bench(false);
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Unverified — Save a case question plan first"));
    QCOMPARE(sharedSources(page)->topLevelItemCount(), 2);
    load(page);
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Save a case plan first"));
    QCOMPARE(issues(page)->rowCount(), 0);
}

// The editor belongs to the exam it was loaded for: setting the same exam again keeps unsaved
// rows, while another exam empties both tables.
void tst_IssueCoverageWidget::otherExamDiscardsTheEditor()
{
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    load(page);
    buttonLabelledIssueCoverageWidget(page, "Add issue")->click();
    page.setExam(bench.scene.examId);
    // One loaded issue plus the unsaved one make 2, so the repeated setExam did not reload the
    // table.
    QCOMPARE(issues(page)->rowCount(), 2);
    // The second exam shares case and person with the first, so the exam id alone is what makes
    // the page drop the editor.
    const QString other = bench.store->createExam(bench.scene.caseId, bench.scene.personId,
                                                  QJsonObject{{"title", "Second exam"}});
    page.setExam(other);
    QCOMPARE(issues(page)->rowCount(), 0);
    QCOMPARE(bindings(page)->rowCount(), 0);
    // The helper ticks the box, so the refusal comes from having no loaded plan after the switch.
    saveIssueCoverageWidget(page);
    QCOMPARE(statusIssueCoverageWidget(page), QStringLiteral("Not Saved — Load the saved plan and explicitly confirm the mappings first"));
    page.setExam(QString());
    QVERIFY(!page.isEnabled());
}

// The column number selects the translator's text set and must match the language beside it: 0 for
// English, 1 for Hebrew.
void tst_IssueCoverageWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_IssueCoverageWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    // Installed before the page exists, together with the locale property, so that labels made in
    // the constructor are covered.
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchIssueCoverageWidget bench;
    IssueCoverageWidget page(bench.store.get(), &bench.attribution);
    page.setExam(bench.scene.examId);
    load(page);
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    // In the English row the visible labels can be looked up in the translator directly. In the
    // Hebrew row the check is that the save button no longer shows its English label.
    if (language == QLatin1String("en")) {
        for (QPushButton *button : page.findChildren<QPushButton *>())
            QVERIFY2(translator.has(button->text()), qPrintable(button->text()));
        auto *coverage = childIssueCoverageWidget<QTreeWidget>(page, "issueCoverageTree");
        QVERIFY(translator.has(coverage->topLevelItem(0)->text(2)));
        QVERIFY(translator.has(coverage->topLevelItem(0)->text(1)));
    } else {
        QVERIFY(childIssueCoverageWidget<QPushButton>(page, "saveIssuePlan")->text() != QLatin1String("Save New plan version with these "
                                                                                   "issue mappings"));
    }
    auto *tabs = page.findChild<QTabWidget *>();
    // A grab shows the current tab alone, so each of the two is brought to the front and saved
    // under its own number.
    for (int tab : {0, 1}) {
        tabs->setCurrentIndex(tab);
        grabIfAskedIssueCoverageWidget(page, QStringLiteral("issue-coverage-%1-tab%2.png").arg(language).arg(tab));
    }
    // Undoes the application-wide settings: the translator is a local object about to be
    // destroyed, and an invalid QVariant removes the locale property before the next data row.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// The moc output is included below because the test class with Q_OBJECT lives in this source file
// and has no header.
QTEST_MAIN(tst_IssueCoverageWidget)
#include "tst_IssueCoverageWidget.moc"
