/*
 * Drives the examinee intake page as a user would, filling fields, ticking the confirmation and
 * pressing the buttons, and then compares its status text with what the store holds. Each test
 * builds a bench first and a page on top of it, then names a case and examinee, since the page
 * stays disabled until it has them. Saving follows a version chain: the page remembers which
 * version its edits are based on, and a save on any base but the current one must be refused
 * without writing. Successful saves are checked by row counts, refusals also by the typed text
 * staying in place.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/intake/ExamineeIntake.h"
#include "next/intake/ui/ExamineeIntakeWidget.h"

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
#include <QTableWidget>
#include <QTranslator>

using namespace StoreTest;
using KestrilonNext::ExamineeIntakeWidget;

namespace {

// The widget is found by class and object name together; a wrong T gives a null pointer just as a
// wrong name does.
template <typename T>
T *childExamineeIntakeWidget(QWidget &page, const char *name)
{
    return page.findChild<T *>(QString::fromLatin1(name));
}

// Everything a page needs to work on. The page receives plain pointers to the store and the
// attribution field, so the bench must be declared before the page and so outlive it.
struct BenchExamineeIntakeWidget
{
    // Members are destroyed in reverse order, so the store is closed before the folders object
    // that holds its file goes away.
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;
    QLineEdit attribution;

    // The order matters: the store needs the path, and the scene is written into the opened store.
    BenchExamineeIntakeWidget()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        attribution.setText(QStringLiteral("Examiner A"));
    }
    // The table name is joined into the SQL because a name cannot be bound as a parameter; pass
    // literals only.
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

QString statusExamineeIntakeWidget(ExamineeIntakeWidget &page)
{
    return childExamineeIntakeWidget<QLabel>(page, "intakeStatus")->text();
}

QTableWidget *table(ExamineeIntakeWidget &page)
{
    return childExamineeIntakeWidget<QTableWidget>(page, "examineeIntakeFields");
}

// Sets one row's state and value; row 7 is the occupation.
void setFact(ExamineeIntakeWidget &page, int row, const QString &state, const QString &value)
{
    auto *combo = qobject_cast<QComboBox *>(table(page)->cellWidget(row, 1));
    // Looks up the state by its stored code and not by the visible text, so it works in Hebrew
    // too. An unknown code gives -1, which leaves the combo without a selection.
    combo->setCurrentIndex(combo->findData(state));
    table(page)->item(row, 2)->setText(value);
    table(page)->item(row, 3)->setText(QStringLiteral("Interview 3"));
    table(page)->item(row, 4)->setText(QStringLiteral("Addressing"));
}

// The box is set on every call because a successful save unticks it; without that, a second save
// would be refused for lack of confirmation.
void saveExamineeIntakeWidget(ExamineeIntakeWidget &page, bool confirmed = true)
{
    childExamineeIntakeWidget<QCheckBox>(page, "intakeConfirmed")->setChecked(confirmed);
    childExamineeIntakeWidget<QPushButton>(page, "saveExamineeIntake")->click();
}

// Does nothing unless the environment variable names a folder, so ordinary runs neither show the
// page nor write files.
void grabIfAskedExamineeIntakeWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 950);
    page.show();
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

// The full status after a successful save, shared by several tests; it is the same for a first
// version and for a revision.
const char savedTextExamineeIntakeWidget[] = "Private version saved. Preparation for this examinee must be reviewed again. Core identity "
                         "and question bindings were Not automatically changed.";

}

class tst_ExamineeIntakeWidget : public QObject
{
    Q_OBJECT

private slots:
    void startsDisabledWithDefaults();
    void firstSaveThenRevision();
    void refusals_data();
    void refusals();
    void loadWithoutIntakeStartsVersionOne();
    void samePairKeepsTheEditor();
    void versionsShowOnlyWhenAsked();
    void textsAreTranslated_data();
    void textsAreTranslated();
};

// Before a case and examinee are set the page is disabled, yet its twelve rows already exist and
// each stands at not_asked.
void tst_ExamineeIntakeWidget::startsDisabledWithDefaults()
{
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("examineeIntakeWorkspace"));
    QVERIFY(!page.isEnabled());
    QCOMPARE(table(page)->rowCount(), 12);
    for (int row = 0; row < 12; ++row)
        QCOMPARE(qobject_cast<QComboBox *>(table(page)->cellWidget(row, 1))->currentData().toString(),
                 QStringLiteral("not_asked"));
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QVERIFY(page.isEnabled());
    QCOMPARE(statusExamineeIntakeWidget(page), QStringLiteral("Load the Current version before revising an existing intake. Prior "
                                          "versions remain read-only; private fields are not exported into question "
                                          "templates."));
}

// Saves version one and then a revision from the same page without pressing load, which works only
// if a save also moves the page's base to the version just written.
void tst_ExamineeIntakeWidget::firstSaveThenRevision()
{
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QSignalSpy changed(&page, &ExamineeIntakeWidget::intakeChanged);
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3, room B"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Haifa"));
    // Blank text with a declined state counts as no value. The refusals test shows the contrast:
    // the same state with "Haifa" is turned down.
    setFact(page, 1, QStringLiteral("declined"), QStringLiteral("   "));
    const qlonglong sources = bench.rows("sources");
    saveExamineeIntakeWidget(page);
    QCOMPARE(statusExamineeIntakeWidget(page), QString::fromLatin1(savedTextExamineeIntakeWidget));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.rows("sources"), sources + 1);
    // Confirmation applies to one save only, so the box must be clear again afterwards.
    QVERIFY(!childExamineeIntakeWidget<QCheckBox>(page, "intakeConfirmed")->isChecked());
    QCOMPARE(childExamineeIntakeWidget<QComboBox>(page, "intakeVersions")->count(), 1);
    // The key has to be present and hold null. A missing key would read as undefined, which does
    // not equal the null QJsonValue() expected here, so the three blanks must have been stored as
    // null.
    QCOMPARE(bench.store->examineeIntakeState(bench.scene.caseId, bench.scene.personId)
                 .value(QStringLiteral("latest")).toObject().value(QStringLiteral("fields")).toObject()
                 .value(QStringLiteral("aliases")).toObject().value(QStringLiteral("value")),
             QJsonValue());
    // Reads the database file directly, past the store, to check that the typed occupation cannot
    // be found as plain text in any payload.
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT COUNT(*) FROM sources WHERE CAST(payload AS TEXT) LIKE '%Haifa%'")),
             QStringLiteral("0"));

    // Right after the first saveExamineeIntakeWidget, without loading: a revision needs its reason.
    saveExamineeIntakeWidget(page);
    // The fields are unchanged and the box is ticked, so the empty revision reason is the only
    // thing left to refuse.
    QCOMPARE(statusExamineeIntakeWidget(page), QStringLiteral("Not Saved — Intake text is missing, invalid or too long"));
    childExamineeIntakeWidget<QLineEdit>(page, "intakeRevisionReason")->setText(QStringLiteral("Occupation confirmed"));
    saveExamineeIntakeWidget(page);
    QCOMPARE(statusExamineeIntakeWidget(page), QString::fromLatin1(savedTextExamineeIntakeWidget));
    QCOMPARE(childExamineeIntakeWidget<QComboBox>(page, "intakeVersions")->count(), 2);
    // Three presses but two new rows: the refused one in between wrote nothing.
    QCOMPARE(bench.rows("sources"), sources + 2);
}

// Each row breaks one rule and keeps the others. The message is the part after "Not Saved — ",
// which the test puts in front.
void tst_ExamineeIntakeWidget::refusals_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("earlierVersion");
    QTest::addColumn<QString>("message");
    QTest::newRow("declined with a visible value") << "declined" << "Haifa" << true << false
                                                   << "Clear the value when marking a fact unknown/not asked/declined/"
                                                      "not applicable; no hidden retained value";
    QTest::newRow("unticked") << "reported" << "Haifa" << false << false
                              << "Explicit synthetic private-intake confirmation required";
    // The field values here would be accepted for a first version; the refusal comes only from the
    // version already in the store.
    QTest::newRow("revising without loading") << "reported" << "Haifa" << true << true
                                              << "Intake changed; load the current version before saving. Existing "
                                                 "data was not overwritten";
}

// A refused save must leave no trace: no signal, no new source or audit row, and the typed value
// still in the table so that the user can correct it.
void tst_ExamineeIntakeWidget::refusals()
{
    QFETCH(QString, state);
    QFETCH(QString, value);
    QFETCH(bool, confirmed);
    QFETCH(bool, earlierVersion);
    QFETCH(QString, message);
    BenchExamineeIntakeWidget bench;
    // Saved straight through the store before the page exists and never loaded by it, so the page
    // still believes it is writing version one.
    if (earlierVersion)
        bench.store->saveExamineeIntake(bench.scene.caseId, bench.scene.personId,
                                        QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "Interview 1"},
                                                    {"revision_reason", ""},
                                                    {"fields", KestrilonNext::defaultIntakeFields()},
                                                    {"use_confirmed", true}},
                                        QStringLiteral("A"), QString());
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    setFact(page, 7, state, value);
    // Counted after the optional earlier version is saved, so the comparison below measures only
    // the page's own attempt.
    const qlonglong sources = bench.rows("sources");
    const qlonglong audit = bench.rows("audit");
    QSignalSpy changed(&page, &ExamineeIntakeWidget::intakeChanged);
    saveExamineeIntakeWidget(page, confirmed);
    QCOMPARE(statusExamineeIntakeWidget(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("sources"), sources);
    QCOMPARE(bench.rows("audit"), audit);
    QCOMPARE(table(page)->item(7, 2)->text(), value);
}

// Follows two pages over one history. Loading with nothing saved clears the editor for version
// one, a second page then revises that version, and the first page's next save must fail because
// its base is no longer the current version.
void tst_ExamineeIntakeWidget::loadWithoutIntakeStartsVersionOne()
{
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Driver"));
    childExamineeIntakeWidget<QPushButton>(page, "loadExamineeIntake")->click();
    // Load replaces unsaved edits even when there is nothing to load, so "Driver" is gone.
    QCOMPARE(table(page)->item(7, 2)->text(), QString());
    QCOMPARE(childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->text(), QString());
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    saveExamineeIntakeWidget(page);
    QCOMPARE(statusExamineeIntakeWidget(page), QString::fromLatin1(savedTextExamineeIntakeWidget));
    // A second page, loaded, revises the version the first one saved.
    ExamineeIntakeWidget other(bench.store.get(), &bench.attribution);
    // This page did not write version one, so it has to load it to get a base; without the load
    // its save would be refused, as in the refusals test.
    other.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childExamineeIntakeWidget<QPushButton>(other, "loadExamineeIntake")->click();
    QCOMPARE(childExamineeIntakeWidget<QLineEdit>(other, "intakeReference")->text(), QStringLiteral("Interview 3"));
    childExamineeIntakeWidget<QLineEdit>(other, "intakeRevisionReason")->setText(QStringLiteral("Corrected"));
    saveExamineeIntakeWidget(other);
    QCOMPARE(statusExamineeIntakeWidget(other), QString::fromLatin1(savedTextExamineeIntakeWidget));
    // The first page's base is now stale: refused, nothing overwritten.
    childExamineeIntakeWidget<QLineEdit>(page, "intakeRevisionReason")->setText(QStringLiteral("Late edit"));
    // A reason is given and the box is ticked, which leaves the outdated base as the only cause of
    // refusal.
    saveExamineeIntakeWidget(page);
    QCOMPARE(statusExamineeIntakeWidget(page), QStringLiteral("Not Saved — Intake changed; load the current version before saving. "
                                          "Existing data was not overwritten"));
}

// Setting the pair that is already shown must not wipe unsaved text, while changing only the
// examinee must, so that one person's facts are never shown for another.
void tst_ExamineeIntakeWidget::samePairKeepsTheEditor()
{
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Driver"));
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QCOMPARE(table(page)->item(7, 2)->text(), QStringLiteral("Driver"));
    QCOMPARE(childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->text(), QStringLiteral("Interview 3"));
    const QString other = bench.store->createPerson(person(QStringLiteral("Avi Cohen")));
    bench.store->linkParticipant(bench.scene.caseId, other);
    // The case stays the same, so a comparison by case alone would miss this change.
    page.setCaseAndExaminee(bench.scene.caseId, other);
    QCOMPARE(table(page)->item(7, 2)->text(), QString());
    QCOMPARE(childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->text(), QString());
}

// After a save the version appears in the list, but its private content stays out of the detail
// box until the view button is pressed.
void tst_ExamineeIntakeWidget::versionsShowOnlyWhenAsked()
{
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    saveExamineeIntakeWidget(page);
    QCOMPARE(childExamineeIntakeWidget<QPlainTextEdit>(page, "intakeVersionDetail")->toPlainText(), QString());
    childExamineeIntakeWidget<QPushButton>(page, "viewExamineeIntakeVersion")->click();
    QVERIFY(childExamineeIntakeWidget<QPlainTextEdit>(page, "intakeVersionDetail")->toPlainText().contains(QStringLiteral("Interview 3")));
    QVERIFY(childExamineeIntakeWidget<QComboBox>(page, "intakeVersions")->itemText(0).startsWith(QStringLiteral("v1 — ")));
}

// The column tells RowsTranslator which texts to use; the language becomes the locale property and
// the picture's file name.
void tst_ExamineeIntakeWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_ExamineeIntakeWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    // Field and state codes are checked as one joined list, so a code added to either without a
    // table row fails here and is named in the message.
    for (const QString &code : KestrilonNext::intakeFieldCodes() + KestrilonNext::intakeInformationStates())
        QVERIFY2(translator.has(code), qPrintable(code));
    BenchExamineeIntakeWidget bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    childExamineeIntakeWidget<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3, room B"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Haifa"));
    // Declined with an empty value is an allowed pair, so this save can go through and leave a
    // version for the view button to show.
    setFact(page, 4, QStringLiteral("declined"), QString());
    saveExamineeIntakeWidget(page);
    childExamineeIntakeWidget<QPushButton>(page, "viewExamineeIntakeVersion")->click();
    // Hebrew must turn the whole page right to left, and English must leave it left to right.
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    grabIfAskedExamineeIntakeWidget(page, QStringLiteral("examinee-intake-%1.png").arg(language));
    // Both settings belong to the application and not to the page, so they are undone here before
    // the next data row or test runs.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_ExamineeIntakeWidget)
#include "tst_ExamineeIntakeWidget.moc"
