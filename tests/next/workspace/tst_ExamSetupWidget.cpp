/*
 * Drives the exam setup page as a user would: fills its fields by object name, clicks its buttons,
 * and reads the result label, the created signal and the store. WorkspaceExamSetupWidget supplies
 * what the page is given by pointer, so a test declares it before the page and it outlives the
 * page. The tests cover creation, refusals that leave the form as it was, the rule that a used
 * form must be cleared, and clearing when the selected examinee changes. The translation tests
 * load the interface text table through pageRows() and install a translator built from it.
 */
#include "tests/next/StoreTestSupport.h"

#include "evidence/SealedJsonEnvelope.h"
#include "next/workspace/ui/ExamSetupWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

using namespace StoreTest;
using KestrilonNext::ExamSetupWidget;
using KestrilonNext::Store;

namespace {

// Serves the page's rows of the interface text table, as the program's translator will.
class RowsTranslatorExamSetupWidget : public QTranslator
{
public:
    // Keyed by the English text, so two rows with the same English would leave just the later
    // translation. A row lacking the language stores an empty text.
    RowsTranslatorExamSetupWidget(const QJsonArray &rows, const QString &language)
    {
        for (const QJsonValue &row : rows)
            m_texts.insert(row.toObject().value(QStringLiteral("en")).toString(),
                           row.toObject().value(language).toString());
    }
    // A null string tells Qt that this translator has no answer, and Qt then falls back to the
    // source text. That happens for other contexts and for English texts that are not in the
    // table.
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (qstrcmp(context, "KestrilonInterface") != 0)
            return QString();
        return m_texts.value(QString::fromUtf8(source));
    }
    // No translation file is loaded, so the base class would report empty and installTranslator()
    // would return false, which the tests check.
    bool isEmpty() const override { return m_texts.isEmpty(); }

private:
    QHash<QString, QString> m_texts;
};

// The program's interface text table, one object per row keyed by language code.
QJsonArray pageRows()
{
    // The table is read from the source tree through a path fixed at compile time, so the test
    // needs that tree when it runs.
    QFile file(QStringLiteral(KESTRILON_SOURCE_DIR "/next/interface-text.json"));
    // A file that can't be opened gives an empty array instead of an error, so tests that rely on
    // the rows check that they got some.
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    // A column gets its language from its position alone, so this order must match the column
    // order of the table.
    static const char *const codes[] = {"en", "he", "ar", "ru", "fr", "es"};
    QJsonArray rows;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonArray columns = value.toArray();
        QJsonObject row;
        // A short row yields an object with fewer keys, which everyTextHasItsTranslations() then
        // reports; columns past the sixth are ignored.
        for (int i = 0; i < 6 && i < columns.size(); ++i)
            row.insert(QString::fromLatin1(codes[i]), columns.at(i));
        rows.append(row);
    }
    return rows;
}

// The workspace side of the page: its selectors and attribution field, over one store.
struct WorkspaceExamSetupWidget
{
    // Declared before the store so that it is destroyed after it: the store's file path lies in
    // these folders.
    Folders folders;
    std::unique_ptr<Store> store;
    Scene scene;
    QString secondPerson;
    QComboBox examinees;
    QComboBox cases;
    QLineEdit attribution;

    WorkspaceExamSetupWidget()
    {
        store = openStore(folders.path(QStringLiteral("case.ksnext")));
        // The scene brings one exam with it. The exam counts below therefore start at 1, and a
        // first creation makes 2.
        scene = makeScene(*store);
        secondPerson = store->createPerson(person(QStringLiteral("Avi Cohen")));
        // The visible text goes into the page's context line, while the item data carries the id
        // that is saved with the exam.
        examinees.addItem(QStringLiteral("Dana Levi"), scene.personId);
        examinees.addItem(QStringLiteral("Avi Cohen"), secondPerson);
        cases.addItem(QStringLiteral("Warehouse shortfall"), scene.caseId);
        // The spaces around the name let the tests see that the page leaves this field exactly as
        // it was typed.
        attribution.setText(QStringLiteral("  Examiner A  "));
    }
};

// Searches the whole widget tree by object name. A wrong name or type gives a null pointer, which
// helpers such as clickCreate() dereference at once, so renaming a widget in the page means
// changing the names here too.
template <typename T>
T *childExamSetupWidget(QWidget &page, const char *name)
{
    return page.findChild<T *>(QString::fromLatin1(name));
}

// Fills in a setup that the page accepts. The actor is not among these fields; it comes from the
// workspace's attribution field, so a test can break it separately.
void fillValid(ExamSetupWidget &page)
{
    childExamSetupWidget<QComboBox>(page, "setupPurpose")->setCurrentIndex(1);
    // The country code is padded on purpose: the saved setup is expected to hold "IL". Region and
    // accommodations stay empty because they are optional.
    const QMap<QString, QString> values{{"country_code", " IL "},
                                        {"region", ""},
                                        {"examinee_language", "en"},
                                        {"commission_reference", "REQ-1"},
                                        {"scope", "The van on 3 May"},
                                        {"consent_procedure_reference", "CP-2"},
                                        {"recording_procedure_reference", "RP-3"},
                                        {"accommodations", ""},
                                        {"intended_recipients", "Case officer"}};
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        page.findChild<QLineEdit *>(QStringLiteral("setup_") + it.key())->setText(it.value());
    childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->setChecked(true);
}

void clickCreate(ExamSetupWidget &page)
{
    // click() runs the connected slots before it returns, so the result label can be read on the
    // next line. On a disabled button it would do nothing.
    childExamSetupWidget<QPushButton>(page, "saveExamSetup")->click();
}

QString result(ExamSetupWidget &page)
{
    return childExamSetupWidget<QLabel>(page, "examSetupResult")->text();
}

// Collects the fixed texts of the page for comparison with the text table.
QStringList shownTexts(ExamSetupWidget &page)
{
    QStringList texts;
    for (QLabel *label : page.findChildren<QLabel *>()) {
        // These two labels hold sentences with names or ids filled in, which can't match a table
        // row word for word. Their templates are looked up separately.
        if (label->objectName() != QLatin1String("examSetupResult") && label->objectName() != QLatin1String("examSetupContext"))
            texts << label->text();
    }
    // QAbstractButton is the base of both push buttons and check boxes, so the confirmation text
    // is collected here too.
    for (QAbstractButton *button : page.findChildren<QAbstractButton *>())
        texts << button->text();
    // The entries of a combo box are model data, not child labels, so they have to be read one at
    // a time.
    QComboBox *purpose = childExamSetupWidget<QComboBox>(page, "setupPurpose");
    for (int i = 0; i < purpose->count(); ++i)
        texts << purpose->itemText(i);
    return texts;
}

}

class tst_ExamSetupWidget : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void layout();
    void createsAnExamWithTheDeclaredSetup();
    void usedFormMustBeClearedFirst();
    void refusalsKeepTheForm_data();
    void refusalsKeepTheForm();
    void storeRefusalIsShown();
    void unprotectedKeyIsNamedInTheUsersLanguage();
    void changedSelectionClearsTheForm();
    void everyTextHasItsTranslations();
    void hebrewPage();
};

void tst_ExamSetupWidget::cleanup()
{
    // Runs after each test, also when a check has failed and returned early. Without it the Hebrew
    // locale set on the shared application object would carry over into later tests.
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

void tst_ExamSetupWidget::layout()
{
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QCOMPARE(page.objectName(), QStringLiteral("examSetupWorkspace"));
    QCOMPARE(page.layoutDirection(), Qt::LeftToRight);
    QComboBox *purpose = childExamSetupWidget<QComboBox>(page, "setupPurpose");
    QVERIFY(purpose);
    QStringList texts, data;
    for (int i = 0; i < purpose->count(); ++i) {
        texts << purpose->itemText(i);
        data << purpose->itemData(i).toString();
    }
    QCOMPARE(texts, QStringList({"Select purpose", "Specific event / case", "Employment screening",
                                 QString::fromUtf8("Other \u2014 explicit scope required")}));
    // The first entry has an empty code, so a form on which no purpose was chosen is refused by
    // the validator and doesn't fall back to a default.
    QCOMPARE(data, QStringList({"", "specific_event", "employment_screening", "other"}));

    auto *form = page.findChild<QFormLayout *>();
    QVERIFY(form);
    QCOMPARE(form->rowCount(), 10);
    // Indexed by form row together with the labels below. The first key is empty because row 0
    // holds the purpose list, not a text field.
    const QStringList keys = {"", "country_code", "region", "examinee_language", "commission_reference", "scope",
                              "consent_procedure_reference", "recording_procedure_reference", "accommodations",
                              "intended_recipients"};
    const QStringList labels = {"Purpose *", "Country code (operator-declared) *", "State / region", "Examinee language *",
                                "Commission / request reference *", "Inquiry scope and exclusions *",
                                "Consent procedure reference *", "Recording / retention procedure reference *",
                                "Accommodations / limitations (if applicable)", "Intended recipients / disclosure scope *"};
    for (int row = 0; row < 10; ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        QCOMPARE(label->text(), labels.at(row));
        QWidget *field = form->itemAt(row, QFormLayout::FieldRole)->widget();
        if (row == 0) {
            // QCOMPARE needs both sides to have the same type, hence the cast to the base class.
            QCOMPARE(field, static_cast<QWidget *>(purpose));
            continue;
        }
        auto *edit = qobject_cast<QLineEdit *>(field);
        QVERIFY(edit);
        QCOMPARE(edit->objectName(), QStringLiteral("setup_") + keys.at(row));
        // The same limit as in the validator, so the field can't take the 4001st character that
        // would be refused.
        QCOMPARE(edit->maxLength(), 4000);
    }
    // On this left-to-right page the check says little by itself; hebrewPage() repeats it where
    // the page runs the other way.
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_country_code")->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->text(),
             QStringLiteral("I reviewed these synthetic planning declarations; this is not consent or legal approval"));
    QCOMPARE(childExamSetupWidget<QPushButton>(page, "saveExamSetup")->text(), QStringLiteral("Create new development exam with this setup"));
    QCOMPARE(childExamSetupWidget<QPushButton>(page, "clearExamSetup")->text(), QStringLiteral("Clear form / start another setup"));
    QCOMPARE(childExamSetupWidget<QLabel>(page, "examSetupContext")->text(), QStringLiteral("New exam for: Dana Levi | Warehouse shortfall"));
    // With QLabel's automatic format, a message that looks like markup would be drawn as rich
    // text; plain text shows it literally.
    QCOMPARE(childExamSetupWidget<QLabel>(page, "examSetupResult")->textFormat(), Qt::PlainText);
    QVERIFY(childExamSetupWidget<QLabel>(page, "examSetupWarning")->text().startsWith(QStringLiteral("SYNTHETIC DEVELOPMENT ONLY.")));
}

void tst_ExamSetupWidget::createsAnExamWithTheDeclaredSetup()
{
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    // The spy has to exist before the click, because it records just the signals sent after it was
    // made.
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    clickCreate(page);
    QCOMPARE(created.count(), 1);
    const QString examId = created.first().first().toString();
    QCOMPARE(result(page), QStringLiteral("Immutable setup saved with exam %1. Corrections require a new exam; previous "
                                          "evidence is preserved.")
                               .arg(examId));
    const QJsonObject exam = w.store->loadRecord(QStringLiteral("exams"), examId);
    QCOMPARE(exam.value(QStringLiteral("mode")).toString(), QStringLiteral("development_rehearsal"));
    QCOMPARE(exam.value(QStringLiteral("title")).toString(), QStringLiteral("Development exam"));
    QCOMPARE(exam.value(QStringLiteral("case_id")).toString(), w.scene.caseId);
    QCOMPARE(exam.value(QStringLiteral("person_id")).toString(), w.scene.personId);
    QCOMPARE(exam.value(QStringLiteral("state")).toString(), QStringLiteral("draft"));
    // The setup is compared as a whole object, so an extra, missing or untrimmed field fails too.
    // The country code is set to the trimmed form of what fillValid() typed.
    QJsonObject expected = examSetup();
    expected.insert(QStringLiteral("country_code"), QStringLiteral("IL"));
    QCOMPARE(exam.value(QStringLiteral("setup")).toObject(), expected);
    // The declaration stays visible; only the confirmation is taken back.
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_scope")->text(), QStringLiteral("The van on 3 May"));
    QCOMPARE(childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentIndex(), 1);
    QVERIFY(!childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->isChecked());
    QCOMPARE(w.attribution.text(), QStringLiteral("  Examiner A  "));
}

void tst_ExamSetupWidget::usedFormMustBeClearedFirst()
{
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    clickCreate(page);
    // Creation took the confirmation back, so it is ticked again. The form is then valid once
    // more, and what remains to refuse it is that it was already used.
    childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->setChecked(true);
    clickCreate(page);
    QCOMPARE(result(page),
             QStringLiteral("This form already created an exam. Clear it explicitly before creating another."));
    QCOMPARE(created.count(), 1);
    // The scene's own exam plus the first creation; the refused second click added nothing.
    QCOMPARE(count(*w.store, QStringLiteral("SELECT COUNT(*) FROM exams")), 2LL);

    // Clearing empties the fields, the purpose, the result and the used state. The attribution
    // belongs to the workspace and must survive.
    childExamSetupWidget<QPushButton>(page, "clearExamSetup")->click();
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_scope")->text(), QString());
    QCOMPARE(childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentIndex(), 0);
    QCOMPARE(result(page), QString());
    QCOMPARE(w.attribution.text(), QStringLiteral("  Examiner A  "));
    fillValid(page);
    clickCreate(page);
    QCOMPARE(created.count(), 2);
    QCOMPARE(count(*w.store, QStringLiteral("SELECT COUNT(*) FROM exams")), 3LL);
}

void tst_ExamSetupWidget::refusalsKeepTheForm_data()
{
    // The text picks a branch in refusalsKeepTheForm(). A name without a branch there would leave
    // the form valid, and the exam would be created.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    QTest::newRow("unconfirmed") << "unconfirmed" << "Explicit development planning confirmation required";
    QTest::newRow("no purpose") << "no purpose" << "Select an explicit examination purpose";
    QTest::newRow("no actor") << "no actor" << "Required exam setup field missing: actor";
    QTest::newRow("lower-case country") << "lower-case country"
                                        << "Country declaration requires two uppercase letters; it is not legal clearance";
    QTest::newRow("no scope") << "no scope" << "Required exam setup field missing: scope";
}

// Breaks one thing in a valid form, clicks, and checks that the message fits, that no exam was
// added and that the form is still as the user left it.
void tst_ExamSetupWidget::refusalsKeepTheForm()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    if (change == "unconfirmed")
        childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->setChecked(false);
    else if (change == "no purpose")
        childExamSetupWidget<QComboBox>(page, "setupPurpose")->setCurrentIndex(0);
    else if (change == "no actor")
        w.attribution.setText(QStringLiteral("   "));
    else if (change == "lower-case country")
        childExamSetupWidget<QLineEdit>(page, "setup_country_code")->setText(QStringLiteral("il"));
    else if (change == "no scope")
        childExamSetupWidget<QLineEdit>(page, "setup_scope")->setText(QStringLiteral("   "));
    // Read after the change and before the click, since two rows alter these very values:
    // "unconfirmed" expects an unticked box afterwards, and "no purpose" expects index 0.
    const bool confirmed = childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->isChecked();
    const int purpose = childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentIndex();
    clickCreate(page);
    QCOMPARE(result(page), message);
    QCOMPARE(created.count(), 0);
    QCOMPARE(count(*w.store, QStringLiteral("SELECT COUNT(*) FROM exams")), 1LL);
    QCOMPARE(childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->isChecked(), confirmed);
    QCOMPARE(childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentIndex(), purpose);
    // No row touches this field, so its text shows that a refusal doesn't empty the form.
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_commission_reference")->text(), QStringLiteral("REQ-1"));
}

void tst_ExamSetupWidget::storeRefusalIsShown()
{
    WorkspaceExamSetupWidget w;
    // The form is as valid as in the creation test. The difference is the paused exam, so the
    // refusal comes from the store and the page has to pass its message on.
    forceState(*w.store, w.scene.examId, QStringLiteral("paused"));
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    clickCreate(page);
    QCOMPARE(result(page), QStringLiteral("Stop the active rehearsal before creating an exam"));
    QCOMPARE(created.count(), 0);
    // The confirmation is taken back after a success, not after a refusal, so the user can try
    // again without ticking it anew.
    QVERIFY(childExamSetupWidget<QCheckBox>(page, "setupConfirmed")->isChecked());
}

void tst_ExamSetupWidget::unprotectedKeyIsNamedInTheUsersLanguage()
{
    const QJsonArray rows = pageRows();
    RowsTranslatorExamSetupWidget hebrew(rows, QStringLiteral("he"));
    QString expected;
    // Finds the Hebrew text through the English message that the envelope code itself supplies. If
    // that wording changes without its table row, expected stays empty and the check below fails.
    for (const QJsonValue &value : rows) {
        if (value.toObject().value(QStringLiteral("en")).toString() == SealedJsonEnvelope::unprotectedKeyMessage())
            expected = value.toObject().value(QStringLiteral("he")).toString();
    }
    QVERIFY(!expected.isEmpty());
    WorkspaceExamSetupWidget w;
    // The user's key became readable by others: the page says what to mend, not a bare failure.
    const QString key = w.folders.path(QStringLiteral("keys/user-seal.key"));
    // Done after the workspace has opened its store, so the key becomes readable by group and
    // others between opening and saving.
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QCoreApplication::installTranslator(&hebrew));
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    clickCreate(page);
    // The message is already in the label as plain text, so the translator can be removed before
    // the comparisons.
    QCoreApplication::removeTranslator(&hebrew);
    QCOMPARE(result(page), expected);
    QCOMPARE(created.count(), 0);
}

void tst_ExamSetupWidget::changedSelectionClearsTheForm()
{
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    QSignalSpy created(&page, &ExamSetupWidget::created);
    fillValid(page);
    clickCreate(page);
    QCOMPARE(created.count(), 1);

    // Same pair: nothing is cleared, the form stays used.
    page.refreshContext();
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_scope")->text(), QStringLiteral("The van on 3 May"));

    // Changing the selector doesn't update the page by itself here; refreshContext() compares the
    // selected pair with the one the form was filled for.
    w.examinees.setCurrentIndex(1);
    page.refreshContext();
    QCOMPARE(childExamSetupWidget<QLabel>(page, "examSetupContext")->text(), QStringLiteral("New exam for: Avi Cohen | Warehouse shortfall"));
    QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_scope")->text(), QString());
    QCOMPARE(childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentIndex(), 0);
    QCOMPARE(result(page), QString());

    // A selection changed behind the page: the creation refreshes first, clears, and the
    // cleared form is refused.
    fillValid(page);
    // No refresh follows this change, so the click itself has to notice it. Otherwise the setup
    // declared for Avi Cohen would be saved for Dana Levi.
    w.examinees.setCurrentIndex(0);
    clickCreate(page);
    // The cleared form also lacks a purpose and its required texts; the confirmation is what gets
    // reported first.
    QCOMPARE(result(page), QStringLiteral("Explicit development planning confirmation required"));
    QCOMPARE(created.count(), 1);

    // The used state went with the clearing: the second examinee gets an exam of their own
    // (the setup links them to the case).
    w.examinees.setCurrentIndex(1);
    // Refresh before filling. The other way round, the click would find a changed pair and clear
    // what had just been typed.
    page.refreshContext();
    fillValid(page);
    clickCreate(page);
    QCOMPARE(created.count(), 2);
    QCOMPARE(w.store->loadRecord(QStringLiteral("exams"), created.last().first().toString())
                 .value(QStringLiteral("person_id")).toString(),
             w.secondPerson);
}

void tst_ExamSetupWidget::everyTextHasItsTranslations()
{
    const QJsonArray rows = pageRows();
    QVERIFY(!rows.isEmpty());
    QSet<QString> english;
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. It also fails
        // for a row with a column too few.
        QCOMPARE(row.keys(), QStringList({"ar", "en", "es", "fr", "he", "ru"}));
        for (const char *code : {"he", "ar", "ru", "fr", "es"}) {
            const QString language = QString::fromLatin1(code);
            const QString text = row.value(language).toString();
            QVERIFY2(!text.trimmed().isEmpty(),
                     qPrintable(row.value(QStringLiteral("en")).toString() + QStringLiteral(" / ") + language));
            // A translation must hold the same number of placeholders as the English. "New exam
            // for: %1 | %2" has one of each, so a translation without %2 would lose the case
            // title.
            for (const QString &mark : {QStringLiteral("%1"), QStringLiteral("%2")})
                QCOMPARE(text.count(mark), row.value(QStringLiteral("en")).toString().count(mark));
        }
        english.insert(row.value(QStringLiteral("en")).toString());
    }
    WorkspaceExamSetupWidget w;
    ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
    for (const QString &text : shownTexts(page))
        QVERIFY2(english.contains(text), qPrintable(text));
    // shownTexts() leaves out the two labels with filled-in values, so their templates are checked
    // here by hand.
    QVERIFY(english.contains(QStringLiteral("New exam for: %1 | %2")));
    QVERIFY(english.contains(
        QStringLiteral("Immutable setup saved with exam %1. Corrections require a new exam; previous evidence is preserved.")));
}

void tst_ExamSetupWidget::hebrewPage()
{
    const QJsonArray rows = pageRows();
    RowsTranslatorExamSetupWidget hebrew(rows, QStringLiteral("he"));
    // The translator and the locale property are both set before the page is built, because its
    // texts and its direction are checked right after construction.
    QVERIFY(QCoreApplication::installTranslator(&hebrew));
    qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
    QHash<QString, QString> toHebrew;
    for (const QJsonValue &value : rows)
        toHebrew.insert(value.toObject().value(QStringLiteral("en")).toString(),
                        value.toObject().value(QStringLiteral("he")).toString());
    {
        WorkspaceExamSetupWidget w;
        ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
        QCOMPARE(page.layoutDirection(), Qt::RightToLeft);
        QCOMPARE(childExamSetupWidget<QLineEdit>(page, "setup_country_code")->layoutDirection(), Qt::LeftToRight);
        // Iterating a QHash this way yields its values, so the set holds the Hebrew texts and not
        // the English keys.
        const QSet<QString> translated(toHebrew.constBegin(), toHebrew.constEnd());
        for (const QString &text : shownTexts(page))
            QVERIFY2(translated.contains(text), qPrintable(text));
        // A copy from the table, since replace() below changes the string in place.
        QString context = toHebrew.value(QStringLiteral("New exam for: %1 | %2"));
        QCOMPARE(childExamSetupWidget<QLabel>(page, "examSetupContext")->text(),
                 context
                     .replace(QStringLiteral("%1"), QStringLiteral("Dana Levi"))
                     .replace(QStringLiteral("%2"), QStringLiteral("Warehouse shortfall")));
        clickCreate(page);
        QCOMPARE(result(page), toHebrew.value(QStringLiteral("Explicit development planning confirmation required")));
        fillValid(page);
        // Cleared after filling, so the actor is the one thing missing and the message with an
        // inserted field name is put to the test.
        w.attribution.clear();
        clickCreate(page);
        QCOMPARE(result(page), toHebrew.value(QStringLiteral("Required exam setup field missing: actor")));
        // The stored codes are never translated.
        QCOMPARE(childExamSetupWidget<QComboBox>(page, "setupPurpose")->currentData().toString(), QStringLiteral("specific_event"));

        // Pictures are taken when this variable names a folder. The folder has to exist, or save()
        // fails and the test with it.
        const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            page.resize(760, 640);
            QVERIFY(page.grab().save(QFile::decodeName(shots) + QStringLiteral("/exam-setup-he.png")));
        }
    }
    // The block above has ended, so the Hebrew page and its workspace are already destroyed when
    // the translator goes.
    QCoreApplication::removeTranslator(&hebrew);
    const QByteArray shots = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        // The English picture needs the locale reset here, as cleanup() runs after the whole
        // function.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        WorkspaceExamSetupWidget w;
        ExamSetupWidget page(w.store.get(), &w.examinees, &w.cases, &w.attribution);
        fillValid(page);
        clickCreate(page);
        page.resize(760, 640);
        QVERIFY(page.grab().save(QFile::decodeName(shots) + QStringLiteral("/exam-setup-en.png")));
    }
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(tst_ExamSetupWidget)

#include "tst_ExamSetupWidget.moc"
