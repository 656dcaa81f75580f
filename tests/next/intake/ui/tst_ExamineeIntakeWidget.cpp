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

template <typename T>
T *child(QWidget &page, const char *name)
{
    return page.findChild<T *>(QString::fromLatin1(name));
}

struct Bench
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;
    QLineEdit attribution;

    Bench()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        attribution.setText(QStringLiteral("Examiner A"));
    }
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

QString status(ExamineeIntakeWidget &page)
{
    return child<QLabel>(page, "intakeStatus")->text();
}

QTableWidget *table(ExamineeIntakeWidget &page)
{
    return child<QTableWidget>(page, "examineeIntakeFields");
}

// Sets one row's state and value; row 7 is the occupation.
void setFact(ExamineeIntakeWidget &page, int row, const QString &state, const QString &value)
{
    auto *combo = qobject_cast<QComboBox *>(table(page)->cellWidget(row, 1));
    combo->setCurrentIndex(combo->findData(state));
    table(page)->item(row, 2)->setText(value);
    table(page)->item(row, 3)->setText(QStringLiteral("Interview 3"));
    table(page)->item(row, 4)->setText(QStringLiteral("Addressing"));
}

void save(ExamineeIntakeWidget &page, bool confirmed = true)
{
    child<QCheckBox>(page, "intakeConfirmed")->setChecked(confirmed);
    child<QPushButton>(page, "saveExamineeIntake")->click();
}

void grabIfAsked(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1400, 950);
    page.show();
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

const char savedText[] = "Private version saved. Preparation for this examinee must be reviewed again. Core identity "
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

void tst_ExamineeIntakeWidget::startsDisabledWithDefaults()
{
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("examineeIntakeWorkspace"));
    QVERIFY(!page.isEnabled());
    QCOMPARE(table(page)->rowCount(), 12);
    for (int row = 0; row < 12; ++row)
        QCOMPARE(qobject_cast<QComboBox *>(table(page)->cellWidget(row, 1))->currentData().toString(),
                 QStringLiteral("not_asked"));
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QVERIFY(page.isEnabled());
    QCOMPARE(status(page), QStringLiteral("Load the Current version before revising an existing intake. Prior "
                                          "versions remain read-only; private fields are not exported into question "
                                          "templates."));
}

void tst_ExamineeIntakeWidget::firstSaveThenRevision()
{
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QSignalSpy changed(&page, &ExamineeIntakeWidget::intakeChanged);
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3, room B"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Haifa"));
    setFact(page, 1, QStringLiteral("declined"), QStringLiteral("   "));
    const qlonglong sources = bench.rows("sources");
    save(page);
    QCOMPARE(status(page), QString::fromLatin1(savedText));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.rows("sources"), sources + 1);
    QVERIFY(!child<QCheckBox>(page, "intakeConfirmed")->isChecked());
    QCOMPARE(child<QComboBox>(page, "intakeVersions")->count(), 1);
    QCOMPARE(bench.store->examineeIntakeState(bench.scene.caseId, bench.scene.personId)
                 .value(QStringLiteral("latest")).toObject().value(QStringLiteral("fields")).toObject()
                 .value(QStringLiteral("aliases")).toObject().value(QStringLiteral("value")),
             QJsonValue());
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT COUNT(*) FROM sources WHERE CAST(payload AS TEXT) LIKE '%Haifa%'")),
             QStringLiteral("0"));

    // Right after the first save, without loading: a revision needs its reason.
    save(page);
    QCOMPARE(status(page), QStringLiteral("Not Saved — Intake text is missing, invalid or too long"));
    child<QLineEdit>(page, "intakeRevisionReason")->setText(QStringLiteral("Occupation confirmed"));
    save(page);
    QCOMPARE(status(page), QString::fromLatin1(savedText));
    QCOMPARE(child<QComboBox>(page, "intakeVersions")->count(), 2);
    QCOMPARE(bench.rows("sources"), sources + 2);
}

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
    QTest::newRow("revising without loading") << "reported" << "Haifa" << true << true
                                              << "Intake changed; load the current version before saving. Existing "
                                                 "data was not overwritten";
}

void tst_ExamineeIntakeWidget::refusals()
{
    QFETCH(QString, state);
    QFETCH(QString, value);
    QFETCH(bool, confirmed);
    QFETCH(bool, earlierVersion);
    QFETCH(QString, message);
    Bench bench;
    if (earlierVersion)
        bench.store->saveExamineeIntake(bench.scene.caseId, bench.scene.personId,
                                        QJsonObject{{"contract", "examinee-intake-1"}, {"reference", "Interview 1"},
                                                    {"revision_reason", ""},
                                                    {"fields", KestrilonNext::defaultIntakeFields()},
                                                    {"use_confirmed", true}},
                                        QStringLiteral("A"), QString());
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    setFact(page, 7, state, value);
    const qlonglong sources = bench.rows("sources");
    const qlonglong audit = bench.rows("audit");
    QSignalSpy changed(&page, &ExamineeIntakeWidget::intakeChanged);
    save(page, confirmed);
    QCOMPARE(status(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("sources"), sources);
    QCOMPARE(bench.rows("audit"), audit);
    QCOMPARE(table(page)->item(7, 2)->text(), value);
}

void tst_ExamineeIntakeWidget::loadWithoutIntakeStartsVersionOne()
{
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Driver"));
    child<QPushButton>(page, "loadExamineeIntake")->click();
    QCOMPARE(table(page)->item(7, 2)->text(), QString());
    QCOMPARE(child<QLineEdit>(page, "intakeReference")->text(), QString());
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    save(page);
    QCOMPARE(status(page), QString::fromLatin1(savedText));
    // A second page, loaded, revises the version the first one saved.
    ExamineeIntakeWidget other(bench.store.get(), &bench.attribution);
    other.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    child<QPushButton>(other, "loadExamineeIntake")->click();
    QCOMPARE(child<QLineEdit>(other, "intakeReference")->text(), QStringLiteral("Interview 3"));
    child<QLineEdit>(other, "intakeRevisionReason")->setText(QStringLiteral("Corrected"));
    save(other);
    QCOMPARE(status(other), QString::fromLatin1(savedText));
    // The first page's base is now stale: refused, nothing overwritten.
    child<QLineEdit>(page, "intakeRevisionReason")->setText(QStringLiteral("Late edit"));
    save(page);
    QCOMPARE(status(page), QStringLiteral("Not Saved — Intake changed; load the current version before saving. "
                                          "Existing data was not overwritten"));
}

void tst_ExamineeIntakeWidget::samePairKeepsTheEditor()
{
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Driver"));
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    QCOMPARE(table(page)->item(7, 2)->text(), QStringLiteral("Driver"));
    QCOMPARE(child<QLineEdit>(page, "intakeReference")->text(), QStringLiteral("Interview 3"));
    const QString other = bench.store->createPerson(person(QStringLiteral("Avi Cohen")));
    bench.store->linkParticipant(bench.scene.caseId, other);
    page.setCaseAndExaminee(bench.scene.caseId, other);
    QCOMPARE(table(page)->item(7, 2)->text(), QString());
    QCOMPARE(child<QLineEdit>(page, "intakeReference")->text(), QString());
}

void tst_ExamineeIntakeWidget::versionsShowOnlyWhenAsked()
{
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3"));
    save(page);
    QCOMPARE(child<QPlainTextEdit>(page, "intakeVersionDetail")->toPlainText(), QString());
    child<QPushButton>(page, "viewExamineeIntakeVersion")->click();
    QVERIFY(child<QPlainTextEdit>(page, "intakeVersionDetail")->toPlainText().contains(QStringLiteral("Interview 3")));
    QVERIFY(child<QComboBox>(page, "intakeVersions")->itemText(0).startsWith(QStringLiteral("v1 — ")));
}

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
    for (const QString &code : KestrilonNext::intakeFieldCodes() + KestrilonNext::intakeInformationStates())
        QVERIFY2(translator.has(code), qPrintable(code));
    Bench bench;
    ExamineeIntakeWidget page(bench.store.get(), &bench.attribution);
    page.setCaseAndExaminee(bench.scene.caseId, bench.scene.personId);
    child<QLineEdit>(page, "intakeReference")->setText(QStringLiteral("Interview 3, room B"));
    setFact(page, 7, QStringLiteral("reported"), QStringLiteral("Haifa"));
    setFact(page, 4, QStringLiteral("declined"), QString());
    save(page);
    child<QPushButton>(page, "viewExamineeIntakeVersion")->click();
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    grabIfAsked(page, QStringLiteral("examinee-intake-%1.png").arg(language));
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

QTEST_MAIN(tst_ExamineeIntakeWidget)
#include "tst_ExamineeIntakeWidget.moc"
