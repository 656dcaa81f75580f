/*
 * Drives the dossier page as an operator would, by setting its named child widgets and clicking
 * its buttons, and then checks the status line, the entry tree and the row counts in a real store.
 * BenchCaseDossierWidget builds the case, its sources and the examiner's name, and has to exist
 * before the page and outlive it. Most tests follow one path: set the case and examinee, fill in a
 * claim, save, and then select the new row to revise it. Saving adds a row and a refusal adds
 * none, so counts taken before and after show whether anything was written.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/intake/ui/CaseDossierWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QTreeWidget>

using namespace StoreTest;
using KestrilonNext::CaseDossierWidget;

namespace {

// Searches the whole widget tree by type and object name, so a child of another class counts as
// missing. qFatal() ends the run at once, which is why callers use the pointer without a null
// check. The page keeps ownership.
template <typename T>
T *childCaseDossierWidget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Members are destroyed in reverse order, so the store closes before the folder that holds its
// file goes away. The page gets bare pointers to the store and to the attribution field, so tests
// declare the bench first and the page after it.
struct BenchCaseDossierWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;
    QString privateSourceId;
    QLineEdit attribution;

    BenchCaseDossierWidget()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        // A second source tied to the scene's person by subject_id, which makes it private to that
        // examinee. It has to follow makeScene() because it needs the person and case ids.
        QJsonObject record = source(QStringLiteral("Interview notes"));
        record.insert(QStringLiteral("subject_id"), scene.personId);
        record.insert(QStringLiteral("information_status"), QStringLiteral("reported_synthetic"));
        privateSourceId = store->addSource(scene.caseId, record);
        // The name a save is attributed to. The page reads it from this field outside its own
        // form, and a blank one makes the save fail.
        attribution.setText(QStringLiteral("Examiner A"));
    }
    // The table name is joined into the SQL text, so pass fixed names only.
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

QString statusCaseDossierWidget(CaseDossierWidget &page)
{
    return childCaseDossierWidget<QLabel>(page, "dossierStatusLine")->text();
}

QTreeWidget *entriesCaseDossierWidget(CaseDossierWidget &page)
{
    return childCaseDossierWidget<QTreeWidget>(page, "dossierEntries");
}

// Finds the item by its stored code and not by the text on screen, so it also works when the page
// is translated. A failed check marks the test as failed but leaves only this helper; the calling
// test goes on.
void choose(CaseDossierWidget &page, const char *combo, const QString &code)
{
    auto *box = childCaseDossierWidget<QComboBox>(page, combo);
    const int index = box->findData(code);
    QVERIFY2(index >= 0, qPrintable(code));
    box->setCurrentIndex(index);
}

// A valid new shared claim on the case's first source.
void fillClaim(CaseDossierWidget &page, const BenchCaseDossierWidget &bench, const QString &claim)
{
    // Neither choice should be left at its default where it matters: a successful save puts the
    // kind back to "event", and "allegation" makes that reset visible.
    choose(page, "dossierKind", QStringLiteral("allegation"));
    choose(page, "dossierPrecision", QStringLiteral("approximate"));
    // The source list depends on the scope, so this id must be on offer under the scope now set.
    choose(page, "dossierSource", bench.scene.sourceId);
    childCaseDossierWidget<QLineEdit>(page, "dossierEventTime")->setText(QStringLiteral("3 May, about 21:40"));
    childCaseDossierWidget<QLineEdit>(page, "dossierLocation")->setText(QStringLiteral("Warehouse yard"));
    childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->setPlainText(claim);
    childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
}

// click() runs the save before it returns, so the status line can be read straight afterwards. A
// disabled button would ignore the click.
void saveCaseDossierWidget(CaseDossierWidget &page)
{
    childCaseDossierWidget<QPushButton>(page, "saveDossierEntry")->click();
}

// Gives the ids behind the source box in display order. The first is an empty id that stands for
// no source chosen.
QStringList sourceChoices(CaseDossierWidget &page)
{
    QStringList ids;
    auto *box = childCaseDossierWidget<QComboBox>(page, "dossierSource");
    for (int i = 0; i < box->count(); ++i)
        ids << box->itemData(i).toString();
    return ids;
}

// Does nothing unless the environment variable names a folder, so normal runs write no pictures.
// The folder must already exist, since saving a picture does not create it.
void grabIfAskedCaseDossierWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 900);
    page.show();
    // Gives the event loop time to lay out and paint the page before the picture is taken.
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

// Plain Latin-1 text, so the same constant can be typed into the form, compared with the row and
// detail texts, and partly searched for in the database file.
const char claimText[] = "Van seen at 21:40 by neighbour";

}

class tst_CaseDossierWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsDisabledAndShowsContext();
    void savesOneSourcedClaim();
    void revisionKeepsTheOriginal();
    void refusals_data();
    void refusals();
    void historicalRowIsNotRevised();
    void scopeDecidesTheSources();
    void scopeChangeEndsARevision();
    void textsAreTranslated_data();
    void textsAreTranslated();
};

// The case id alone decides whether the page is usable. With an empty examinee it is enabled and
// says that only shared context is shown; with an empty case it is disabled again.
void tst_CaseDossierWidget::startsDisabledAndShowsContext()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("caseDossierWorkspace"));
    QVERIFY(!page.isEnabled());
    page.setCaseAndExaminee(bench.scene.caseId, QString());
    QVERIFY(page.isEnabled());
    QVERIFY(page.findChildren<QLabel *>().size() >= 3);
    bool contextShown = false;
    // Any label may carry the context line, so the matches are gathered over all labels and the
    // test does not depend on a label's name or position.
    for (QLabel *label : page.findChildren<QLabel *>())
        contextShown |= label->text()
                        == QStringLiteral("Case %1 | Selected examinee none — shared context only").arg(bench.scene.caseId);
    QVERIFY(contextShown);
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Shared and selected-examinee entries, including immutable history. "
                                          "Insertion order; unknown time is not inferred. Select a row for full "
                                          "provenance."));
    page.setCaseAndExaminee(QString(), QString());
    QVERIFY(!page.isEnabled());
}

void tst_CaseDossierWidget::savesOneSourcedClaim()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    // Watches from before the form is filled until after the save, so the single signal expected
    // below also means that filling in the form sends none.
    QSignalSpy changed(&page, &CaseDossierWidget::dossierChanged);
    // Taken before the save so that the check is on the increase and does not depend on what
    // makeScene() wrote.
    const qlonglong assertions = bench.rows("assertions");
    fillClaim(page, bench, QString::fromLatin1(claimText));
    saveCaseDossierWidget(page);
    QVERIFY2(statusCaseDossierWidget(page).startsWith(QStringLiteral("Saved entry ")), qPrintable(statusCaseDossierWidget(page)));
    QVERIFY(statusCaseDossierWidget(page).endsWith(QStringLiteral(". Affected drafts require renewed review; frozen snapshots "
                                                  "remain unchanged.")));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.rows("assertions"), assertions + 1);
    // The form is back to a new claim.
    QCOMPARE(childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->toPlainText(), QString());
    QVERIFY(!childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->isChecked());
    // Back at the default, although the saved claim was an allegation.
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierKind")->currentData().toString(), QStringLiteral("event"));
    QCOMPARE(entriesCaseDossierWidget(page)->topLevelItemCount(), 1);
    QTreeWidgetItem *row = entriesCaseDossierWidget(page)->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("current"));
    QCOMPARE(row->text(1), QStringLiteral("allegation"));
    QCOMPARE(row->text(3), QStringLiteral("3 May, about 21:40"));
    // The last column joins the title of the chosen source and the claim, so the row also shows
    // which source was stored.
    QCOMPARE(row->text(4), QStringLiteral("Report 17 — ") + QString::fromLatin1(claimText));
    // The claim is sealed on disk.
    QProcess strings;
    // The strings tool prints readable runs of bytes from a file, so a claim stored as plain text
    // would appear in its output. The tool has to be installed, or the wait below returns false.
    // The store is still open at this point, and only the main database file is read.
    strings.start(QStringLiteral("strings"), {bench.path});
    QVERIFY(strings.waitForFinished(-1));
    QVERIFY(!strings.readAllStandardOutput().contains("Van seen"));

    // Making the row current is what fills the detail pane; nothing else is clicked.
    entriesCaseDossierWidget(page)->setCurrentItem(row);
    const QString detail = childCaseDossierWidget<QPlainTextEdit>(page, "dossierDetail")->toPlainText();
    // Pins the wording and order of the readable part, up to the time and precision. The text
    // after it is checked only for the stored JSON.
    QVERIFY(detail.startsWith(QStringLiteral("Claim (operator-declared, not a finding)\n") + claimText
                              + QStringLiteral("\n\nSOURCE\nReport 17\n\nSTATUS / Scope\nreported / case_shared\n\n"
                                               "EVENT Time / Precision\n3 May, about 21:40 / approximate\n\n")));
    // The line break and four blanks after the brace are what indented JSON looks like, so a
    // compact dump would fail here.
    QVERIFY(detail.contains(QStringLiteral("FULL Stored Provenance\n{\n    \"")));
}

void tst_CaseDossierWidget::revisionKeepsTheOriginal()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    fillClaim(page, bench, QString::fromLatin1(claimText));
    saveCaseDossierWidget(page);
    // Revise works on the current row, so the row has to be selected before the click.
    entriesCaseDossierWidget(page)->setCurrentItem(entriesCaseDossierWidget(page)->topLevelItem(0));
    childCaseDossierWidget<QPushButton>(page, "reviseDossierEntry")->click();
    // Each row keeps its entry as a JSON object under UserRole in the first column. The id is read
    // while the tree has a single row, so item 0 is certain to be the original.
    const QString originalId =
        entriesCaseDossierWidget(page)->topLevelItem(0)->data(0, Qt::UserRole).toJsonObject().value(QStringLiteral("id")).toString();
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Revising %1. Enter a reason and confirm scope. Original remains immutable.")
                               .arg(originalId));
    // The form holds the entry; confirmation and reason are left to the operator.
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierKind")->currentData().toString(), QStringLiteral("allegation"));
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierSource")->currentData().toString(), bench.scene.sourceId);
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierPrecision")->currentData().toString(), QStringLiteral("approximate"));
    QCOMPARE(childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->toPlainText(), QString::fromLatin1(claimText));
    QVERIFY(!childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->isChecked());

    // Counted after the first save, so the difference below belongs to the revision alone.
    const qlonglong assertions = bench.rows("assertions");
    childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->setPlainText(QStringLiteral("Van seen at 21:50 by neighbour"));
    childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
    // First attempt, with the confirmation ticked and the text changed but no reason given. The
    // refusal must leave the edited text in place, so that adding the reason is enough for the
    // second attempt to succeed.
    saveCaseDossierWidget(page);
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Not Saved — Revision reason required; the original entry will be retained"));
    QCOMPARE(childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->toPlainText(), QStringLiteral("Van seen at 21:50 by neighbour"));
    childCaseDossierWidget<QLineEdit>(page, "dossierReason")->setText(QStringLiteral("Neighbour corrected the time"));
    saveCaseDossierWidget(page);
    QVERIFY2(statusCaseDossierWidget(page).startsWith(QStringLiteral("Saved entry ")), qPrintable(statusCaseDossierWidget(page)));
    // A revision is a further row and not an update: one more assertion, and the tree goes from
    // one entry to two.
    QCOMPARE(bench.rows("assertions"), assertions + 1);
    QCOMPARE(entriesCaseDossierWidget(page)->topLevelItemCount(), 2);
    QStringList revisions{entriesCaseDossierWidget(page)->topLevelItem(0)->text(0), entriesCaseDossierWidget(page)->topLevelItem(1)->text(0)};
    // Sorted because the test does not fix which of the two rows comes first; it asks only that
    // one is current and the other historical.
    revisions.sort();
    QCOMPARE(revisions, (QStringList{"current", "historical"}));
}

// Each row spoils one thing in a claim that is otherwise valid. The message is the part that
// follows "Not Saved — " in the status line. Where the value is empty, the field name alone tells
// refusals() what to do.
void tst_CaseDossierWidget::refusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("withExaminee");
    QTest::addColumn<QString>("message");
    QTest::newRow("first source item") << "source" << "" << true << "One sourced claim is required";
    // The blanks between the commas become an empty id, which is refused. With "a,,b" the empty
    // piece would be dropped while parsing and this error would not arise.
    QTest::newRow("related with a blank id") << "related" << "a, ,b" << true << "Related entries must be distinct IDs";
    // Without an examinee the private entry gets an empty subject, and that combination is refused
    // at the save.
    QTest::newRow("private without an examinee")
        << "scope" << "participant_private" << false
        << "Shared entries must not carry a private subject; private entries require one";
    QTest::newRow("unticked") << "confirmed" << "" << true
                              << "Explicit synthetic use and disclosure confirmation required";
    // Made of plain letters, so the length is the only thing wrong with it.
    QTest::newRow("claim of 8,001 characters") << "text" << QString(8001, QLatin1Char('x')) << true
                                               << "Dossier values require bounded plain text";
    QTest::newRow("no examiner") << "actor" << "" << true << "Attributed operator required (maximum 512 characters)";
}

// Starts from a valid claim, applies the one change named by the row, and saves. The refusal must
// show its message, send no signal, write nothing and leave the form alone.
void tst_CaseDossierWidget::refusals()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, withExaminee);
    QFETCH(QString, message);
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, withExaminee ? bench.scene.personId : QString());
    fillClaim(page, bench, QString::fromLatin1(claimText));
    if (field == QLatin1String("source"))
        childCaseDossierWidget<QComboBox>(page, "dossierSource")->setCurrentIndex(0);
    else if (field == QLatin1String("related"))
        childCaseDossierWidget<QLineEdit>(page, "dossierRelated")->setText(value);
    else if (field == QLatin1String("scope")) {
        // A scope change rebuilds the source list and can drop the choice, so the source is picked
        // and the box ticked again. Otherwise a missing source or confirmation could cause the
        // refusal in place of the missing examinee.
        choose(page, "dossierScope", value);
        choose(page, "dossierSource", bench.scene.sourceId);
        childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
    } else if (field == QLatin1String("confirmed"))
        childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(false);
    else if (field == QLatin1String("text"))
        childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->setPlainText(value);
    else if (field == QLatin1String("actor"))
        bench.attribution.setText(QStringLiteral("   "));
    // Counted after the form is changed and just before the save, so any difference comes from the
    // save. The audit table is included because a refused save must not leave a record there
    // either.
    const qlonglong assertions = bench.rows("assertions");
    const qlonglong sources = bench.rows("sources");
    const qlonglong audit = bench.rows("audit");
    // Read back from the form and not taken from claimText, because the row with the long text
    // replaces it. The tick is read for the same reason, as one row clears it.
    const QString typed = childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->toPlainText();
    const bool ticked = childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->isChecked();
    QSignalSpy changed(&page, &CaseDossierWidget::dossierChanged);
    saveCaseDossierWidget(page);
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("assertions"), assertions);
    QCOMPARE(bench.rows("sources"), sources);
    QCOMPARE(bench.rows("audit"), audit);
    // The form is kept as typed.
    QCOMPARE(childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->toPlainText(), typed);
    QCOMPARE(childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->isChecked(), ticked);
}

// Covers the two cases in which Revise must refuse: no row selected, and a row that a later
// revision has replaced.
void tst_CaseDossierWidget::historicalRowIsNotRevised()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childCaseDossierWidget<QPushButton>(page, "reviseDossierEntry")->click();
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Select an entry first"));
    fillClaim(page, bench, QString::fromLatin1(claimText));
    saveCaseDossierWidget(page);
    // Saves a revision of the only entry, which turns the original into the historical row needed
    // below.
    entriesCaseDossierWidget(page)->setCurrentItem(entriesCaseDossierWidget(page)->topLevelItem(0));
    childCaseDossierWidget<QPushButton>(page, "reviseDossierEntry")->click();
    childCaseDossierWidget<QLineEdit>(page, "dossierReason")->setText(QStringLiteral("Corrected"));
    childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
    saveCaseDossierWidget(page);
    // Found by its state text, because the order of the two rows is not assumed.
    QTreeWidgetItem *historical = nullptr;
    for (int i = 0; i < entriesCaseDossierWidget(page)->topLevelItemCount(); ++i) {
        if (entriesCaseDossierWidget(page)->topLevelItem(i)->text(0) == QLatin1String("historical"))
            historical = entriesCaseDossierWidget(page)->topLevelItem(i);
    }
    QVERIFY(historical);
    // A marker that no stored entry contains. Loading the historical entry into the form would
    // replace it with "Warehouse yard", so its survival shows that the form was not filled.
    childCaseDossierWidget<QLineEdit>(page, "dossierLocation")->setText(QStringLiteral("typed, not yet saved"));
    entriesCaseDossierWidget(page)->setCurrentItem(historical);
    childCaseDossierWidget<QPushButton>(page, "reviseDossierEntry")->click();
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Historical entry is read-only; select the current revision"));
    // Refused before the form is touched.
    QCOMPARE(childCaseDossierWidget<QLineEdit>(page, "dossierLocation")->text(), QStringLiteral("typed, not yet saved"));
}

void tst_CaseDossierWidget::scopeDecidesTheSources()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    // Under the scope the page starts with, the examinee's private source is not offered even
    // though that examinee is selected.
    QCOMPARE(sourceChoices(page), (QStringList{QString(), bench.scene.sourceId}));
    // The label adds the first eight characters of the id to the title, which helps to tell apart
    // sources with the same title.
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierSource")->itemText(1),
             QStringLiteral("Report 17 [") + bench.scene.sourceId.left(8) + QStringLiteral("]"));
    choose(page, "dossierScope", QStringLiteral("participant_private"));
    // The private scope adds the examinee's own source after the shared one; shared sources stay
    // available to private entries.
    QCOMPARE(sourceChoices(page), (QStringList{QString(), bench.scene.sourceId, bench.privateSourceId}));
    choose(page, "dossierSource", bench.privateSourceId);
    // The chosen source is not on offer for shared entries. The box has to fall back to the empty
    // item, so that the operator picks a source again and does not get another one unnoticed.
    choose(page, "dossierScope", QStringLiteral("case_shared"));
    QCOMPARE(sourceChoices(page), (QStringList{QString(), bench.scene.sourceId}));
    QCOMPARE(childCaseDossierWidget<QComboBox>(page, "dossierSource")->currentIndex(), 0);
    // Without an examinee no private source is offered.
    page.setCaseAndExaminee(bench.scene.caseId, QString());
    // The private scope alone is not enough: the bench still holds the private source, but with no
    // examinee selected there is nobody it could belong to.
    choose(page, "dossierScope", QStringLiteral("participant_private"));
    QCOMPARE(sourceChoices(page), (QStringList{QString(), bench.scene.sourceId}));
}

// A revision is bound to the entry it started from, so changing the scope drops that link. The
// rest of the test shows that the next save really creates a separate entry.
void tst_CaseDossierWidget::scopeChangeEndsARevision()
{
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    fillClaim(page, bench, QString::fromLatin1(claimText));
    saveCaseDossierWidget(page);
    entriesCaseDossierWidget(page)->setCurrentItem(entriesCaseDossierWidget(page)->topLevelItem(0));
    childCaseDossierWidget<QPushButton>(page, "reviseDossierEntry")->click();
    // Filled in so that the check after the scope change can see it being cleared.
    childCaseDossierWidget<QLineEdit>(page, "dossierReason")->setText(QStringLiteral("Corrected"));
    choose(page, "dossierScope", QStringLiteral("participant_private"));
    QCOMPARE(statusCaseDossierWidget(page), QStringLiteral("Scope changed: revision target cleared; original is preserved."));
    QCOMPARE(childCaseDossierWidget<QLineEdit>(page, "dossierReason")->text(), QString());
    // Going back to the original scope does not bring the revision target back. The source is
    // chosen again because the list was rebuilt.
    choose(page, "dossierScope", QStringLiteral("case_shared"));
    choose(page, "dossierSource", bench.scene.sourceId);
    childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->setPlainText(QStringLiteral("A second van seen at 22:10"));
    childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
    // No reason is given. Had the target still been set, this save would be refused with the
    // message that a revision reason is required.
    saveCaseDossierWidget(page);
    QVERIFY2(statusCaseDossierWidget(page).startsWith(QStringLiteral("Saved entry ")), qPrintable(statusCaseDossierWidget(page)));
    // A new claim, not a revision: both rows are current.
    QCOMPARE(entriesCaseDossierWidget(page)->topLevelItemCount(), 2);
    QCOMPARE(entriesCaseDossierWidget(page)->topLevelItem(0)->text(0), QStringLiteral("current"));
    QCOMPARE(entriesCaseDossierWidget(page)->topLevelItem(1)->text(0), QStringLiteral("current"));
}

// The number picks the column of the translation table that the translator serves, and the
// language code goes to the page through an application property. The two must name the same
// language.
void tst_CaseDossierWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_CaseDossierWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    // Installed, along with the locale property, before the page is built, so that texts set
    // during construction are translated too. It is declared before the page and therefore
    // outlives it.
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchCaseDossierWidget bench;
    CaseDossierWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    fillClaim(page, bench, QString::fromLatin1(claimText));
    saveCaseDossierWidget(page);
    // A second entry of another kind, so that the tree and the picture show more than one row. The
    // first save reset the form, which is why source, text and tick are set again.
    choose(page, "dossierKind", QStringLiteral("exculpatory"));
    choose(page, "dossierSource", bench.scene.sourceId);
    childCaseDossierWidget<QPlainTextEdit>(page, "dossierText")->setPlainText(QStringLiteral("Examinee says he was at home"));
    childCaseDossierWidget<QCheckBox>(page, "dossierConfirmed")->setChecked(true);
    saveCaseDossierWidget(page);
    entriesCaseDossierWidget(page)->setCurrentItem(entriesCaseDossierWidget(page)->topLevelItem(0));
    // The direction follows the locale property; Hebrew has to turn the whole page from right to
    // left.
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    // Every fixed text and code has a row.
    QStringList shown;
    // Looks up the stored codes and not the displayed texts, so the check is the same in both
    // languages. The source box is left out because its items carry record ids, which have no
    // translation.
    for (QComboBox *box : page.findChildren<QComboBox *>()) {
        for (int i = 0; i < box->count(); ++i) {
            if (box->objectName() != QLatin1String("dossierSource"))
                QVERIFY2(translator.has(box->itemData(i).toString()), qPrintable(box->itemData(i).toString()));
        }
    }
    for (QPushButton *button : page.findChildren<QPushButton *>())
        shown << button->text();
    // In English the button texts are themselves the lookup keys, so each can be checked against
    // the table. In Hebrew they are already translated and cannot be looked up, so the test checks
    // that one known English text is gone.
    if (language == QLatin1String("en")) {
        for (const QString &text : shown)
            QVERIFY2(translator.has(text), qPrintable(text));
    } else {
        QVERIFY(!shown.contains(QStringLiteral("Save New sourced entry / revision")));
    }
    grabIfAskedCaseDossierWidget(page, QStringLiteral("case-dossier-%1.png").arg(language));
    // Translator and property apply to the whole application, so both are taken back before the
    // next data row or test runs.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// Creates a full QApplication, which widgets need before they can be constructed.
QTEST_MAIN(tst_CaseDossierWidget)
#include "tst_CaseDossierWidget.moc"
