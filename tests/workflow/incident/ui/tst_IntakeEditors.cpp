/*
 * Loads records into the five intake editors and reads them back without showing a dialog, to
 * prove that opening and accepting an editor does not alter stored data. The one deliberate change
 * is a question's sequence number, which is brought into range. The person and issue editors get
 * their lists through a workflow service, while the fact, question and review editors are built
 * without one. The tests share one service, so the test that edits the vocabulary works on a
 * database of its own. Other tests read fresh editors for their defaults, or build all five under
 * a chosen language.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"

#include "app/ApplicationUiTranslator.h"
#include "workflow/incident/ui/CasePersonDialog.h"
#include "workflow/incident/ui/IncidentFactDialog.h"
#include "workflow/incident/ui/IncidentIssueDialog.h"
#include "workflow/incident/ui/QuestionPretestReviewDialog.h"
#include "workflow/incident/ui/QuestionV2Dialog.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QtTest>

#include <memory>

namespace {

// Collects the visible texts in item order, not the codes stored as item data.
QStringList comboTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// The editors' lists in row order.
QList<QComboBox *> combos(QWidget *dialog)
{
    // The search is recursive and goes by type alone, so a combo box added to an editor can shift
    // the positions that tests read with at(0), at(1) and first(), and changes the totals they
    // compare.
    return dialog->findChildren<QComboBox *>();
}

// Searches the item data of every row, not the selected row, so a hit proves that the code is
// offered somewhere in the dialog. The match is exact, including letter case. A null result means
// no list holds the code, which is why the caller wraps the call in QVERIFY.
QComboBox *comboShowing(QWidget *dialog, const QString &code)
{
    for (QComboBox *combo : combos(dialog)) {
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemData(i).toString() == code)
                return combo;
        }
    }
    return nullptr;
}

}

class tst_IntakeEditors : public QObject
{
    Q_OBJECT

    WorkflowTestDatabase db;
    // Declared after db, so it is destroyed first and never outlives the database object whose
    // path it was given.
    std::unique_ptr<WorkflowService> service;

private slots:
    // Qt Test runs this once before the tests. If the check fails, the function returns before the
    // service exists and Qt Test runs none of the test functions, so they never meet a null shared
    // service.
    void initTestCase()
    {
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        service = std::make_unique<WorkflowService>(db.path());
    }

    // Runs after every test function and data row, also after one that failed and returned early.
    // An invalid QVariant removes the dynamic property, so the language chosen by the mirroring
    // test does not reach the next test.
    void cleanup() { qApp->setProperty("kestrilonUiLocale", QVariant()); }

    // A new person carries ids 0 and the first active value of each of the four lists.
    void newPersonTakesFirstActiveValues()
    {
        CasePersonDialog dialog(service.get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Case Person"));
        // The dialog has not been shown yet, so this is the size set while it was built.
        QCOMPARE(dialog.size(), QSize(720, 620));
        QCOMPARE(dialog.minimumSize(), QSize(640, 500));
        const CasePersonRecord person = dialog.casePerson();
        QCOMPARE(person.case_person_id, 0);
        QCOMPARE(person.incident_id, 0);
        QVERIFY(person.created_at.isEmpty() && person.updated_at.isEmpty());
        QVERIFY(!person.is_examinee_candidate);
        QCOMPARE(person.person_role, QStringLiteral("examinee"));
        QCOMPARE(person.suitability_status, QStringLiteral("unknown"));
        QCOMPARE(person.exam_priority, QStringLiteral("routine"));
        QCOMPARE(person.exam_status, QStringLiteral("not_planned"));
    }

    // No record is loaded here, so the three codes come from the lists themselves, and the two
    // source fields stay empty because there is nothing to carry over.
    void newIssueTakesFirstActiveValues()
    {
        IncidentIssueDialog dialog(service.get());
        const IncidentIssueRecord issue = dialog.issue();
        QCOMPARE(issue.issue_type, QStringLiteral("specific_act"));
        QCOMPARE(issue.action_verb, QStringLiteral("took"));
        QCOMPARE(issue.status_code, QStringLiteral("draft"));
        QVERIFY(issue.source_type.isEmpty() && issue.source_detail.isEmpty());
    }

    // A stored vocabulary code never changes by opening and accepting the editor.
    void storedPersonCodesComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("suitability");
        QTest::addColumn<QString>("roleText");
        QTest::addColumn<QString>("suitabilityText");
        QTest::newRow("listed") << "witness" << "suitable" << "Witness" << "Suitable";
        // There are two fallback texts: an unknown code is quoted inside its message, while an
        // empty code gets a message of its own. Both are display text only, and the record read
        // back must still hold legacy_x and the empty string.
        QTest::newRow("retired role, empty status")
            << "legacy_x" << "" << "Unrecognized stored code: legacy_x (review required)"
            << "No stored code - select explicitly";
        // Codes are matched by exact case, so "Witness" counts as unrecognized although "witness"
        // is listed.
        QTest::newRow("other letter case") << "Witness" << "unknown"
                                           << "Unrecognized stored code: Witness (review required)"
                                           << "Unknown";
    }

    void storedPersonCodesComeBackUnchanged()
    {
        QFETCH(QString, role);
        QFETCH(QString, suitability);
        QFETCH(QString, roleText);
        QFETCH(QString, suitabilityText);
        CasePersonRecord stored;
        // The ids and the two timestamps differ from the 0 and empty values of a fresh dialog, so
        // they come back only if the dialog keeps them from setCasePerson to casePerson.
        stored.case_person_id = 8;
        stored.incident_id = 3;
        // The outer spaces are intentional: trimming in the editor would make the comparison below
        // fail.
        stored.first_name = QStringLiteral("  Dana ");
        stored.last_name = QStringLiteral("Example  ");
        stored.person_role = role;
        stored.suitability_status = suitability;
        // Neither code is the default of a new person (routine, not_planned), so an editor that
        // fell back to its first item would be caught.
        stored.exam_priority = QStringLiteral("urgent");
        stored.exam_status = QStringLiteral("planned");
        // The markup and the line break must survive as typed, which fails if the field interprets
        // the notes as rich text or flattens them to one line.
        stored.access_notes = QStringLiteral("<b>not bold</b>\nsecond line");
        stored.is_examinee_candidate = true;
        stored.created_at = QStringLiteral("2026-01-02 03:04:05");
        stored.updated_at = QStringLiteral("2026-01-03 03:04:05");
        CasePersonDialog dialog(service.get());
        dialog.setCasePerson(stored);
        const QList<QComboBox *> lists = combos(&dialog);
        // The positions used next depend on this count: the role list comes first and the
        // suitability list second.
        QCOMPARE(lists.size(), 4);
        QCOMPARE(lists.at(0)->currentText(), roleText);
        QCOMPARE(lists.at(1)->currentText(), suitabilityText);
        const CasePersonRecord back = dialog.casePerson();
        QCOMPARE(back.person_role, role);
        QCOMPARE(back.suitability_status, suitability);
        QCOMPARE(back.exam_priority, stored.exam_priority);
        QCOMPARE(back.exam_status, stored.exam_status);
        QCOMPARE(back.first_name, stored.first_name);
        QCOMPARE(back.last_name, stored.last_name);
        QCOMPARE(back.access_notes, stored.access_notes);
        QCOMPARE(back.case_person_id, 8);
        QCOMPARE(back.incident_id, 3);
        QCOMPARE(back.created_at, stored.created_at);
        QCOMPARE(back.updated_at, stored.updated_at);
        QVERIFY(back.is_examinee_candidate);
    }

    // An administrator switched a whole category off: the list is empty, a new record gets an
    // empty code, a stored one is still shown and kept.
    void categoryWithoutActiveValues()
    {
        // A separate database, because switching the category off in the shared one would leave
        // the other tests without action verbs.
        WorkflowTestDatabase own;
        QVERIFY(own.isValid());
        // The comparison takes an empty string from exec as success; other text fails the test and
        // is printed. The service and both dialogs are created after this update, so they start
        // from the changed table.
        QCOMPARE(ServiceTestSupport::exec(own.path(), "UPDATE workflow_lookup_values SET active_flag = 0 "
                                                      "WHERE category_key = 'action_verb'"),
                 QString());
        WorkflowService ownService(own.path());
        IncidentIssueDialog fresh(&ownService);
        QCOMPARE(fresh.issue().action_verb, QString());
        IncidentIssueRecord stored;
        stored.action_verb = QStringLiteral("took");
        stored.source_type = QStringLiteral("issue_template");
        stored.source_detail = QStringLiteral("Theft");
        IncidentIssueDialog editing(&ownService);
        editing.setIssue(stored);
        // "took" is inactive here, so its presence in a list shows that loading the record brought
        // it in. The fresh dialog above got an empty code from the same vocabulary.
        QVERIFY(comboShowing(&editing, "took"));
        const IncidentIssueRecord back = editing.issue();
        QCOMPARE(back.action_verb, QStringLiteral("took"));
        QCOMPARE(back.source_type, QStringLiteral("issue_template"));
        QCOMPARE(back.source_detail, QStringLiteral("Theft"));
    }

    // Without a service (or a database) the vocabulary lists stay empty and nothing fails.
    void noServiceStillOpens()
    {
        CasePersonDialog dialog(nullptr);
        QCOMPARE(dialog.casePerson().person_role, QString());
        CasePersonRecord stored;
        stored.person_role = QStringLiteral("suspect");
        // The list has no entry to match, yet the loaded role must come back instead of the empty
        // code that the same dialog returned a moment ago.
        dialog.setCasePerson(stored);
        QCOMPARE(dialog.casePerson().person_role, QStringLiteral("suspect"));
    }

    void factStoredCodesComeBackUnchanged_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("confidence");
        QTest::addColumn<QString>("typeText");
        QTest::addColumn<int>("typeItems");
        QTest::addColumn<int>("confidenceItems");
        // The counts tell whether an item was added: 7 types and 4 confidence levels are fixed, so
        // the unlisted type "hearsay" gives 8 and the unlisted level "certain" gives 5. An empty
        // confidence is one of the fixed items and leaves 4, while an empty type is not and makes
        // 8. Unlike in the person editor, an unlisted code is shown bare, with no message around
        // it.
        QTest::newRow("listed codes") << "timeline" << "high" << "Timeline" << 7 << 4;
        QTest::newRow("empty confidence selects the empty item") << "claim" << "" << "Claim" << 7 << 4;
        QTest::newRow("retired type") << "hearsay" << "medium" << "hearsay" << 8 << 4;
        QTest::newRow("type in other letter case") << "Verified" << "low" << "Verified" << 8 << 4;
        QTest::newRow("empty type") << "" << "low" << "" << 8 << 4;
        QTest::newRow("unknown confidence") << "verified" << "certain" << "Verified" << 7 << 5;
    }

    // A stored code the fixed lists lack is added as its own item and handed back unchanged;
    // OK never turns it into "verified" or another listed code.
    void factStoredCodesComeBackUnchanged()
    {
        QFETCH(QString, type);
        QFETCH(QString, confidence);
        QFETCH(QString, typeText);
        QFETCH(int, typeItems);
        QFETCH(int, confidenceItems);
        IncidentFactRecord stored;
        stored.fact_id = 5;
        stored.incident_id = 2;
        stored.fact_type = type;
        stored.confidence_level = confidence;
        stored.fact_text = QStringLiteral(" The till was short. ");
        stored.source_reference = QStringLiteral("REF-1");
        // True is the opposite of a fresh dialog's value, so a flag that was not loaded would show
        // up.
        stored.is_question_relevant = true;
        IncidentFactDialog dialog;
        dialog.setFact(stored);
        const QList<QComboBox *> lists = combos(&dialog);
        QCOMPARE(lists.size(), 2);
        QCOMPARE(lists.at(0)->count(), typeItems);
        QCOMPARE(lists.at(1)->count(), confidenceItems);
        QCOMPARE(lists.at(0)->currentText(), typeText);
        const IncidentFactRecord back = dialog.fact();
        QCOMPARE(back.fact_type, type);
        QCOMPARE(back.confidence_level, confidence);
        QCOMPARE(back.fact_text, stored.fact_text);
        QCOMPARE(back.fact_id, 5);
        QCOMPARE(back.incident_id, 2);
        QVERIFY(back.is_question_relevant);
        // Loading the same record again adds no second item.
        dialog.setFact(stored);
        // For the "hearsay" row the count stays at 8 and does not grow to 9.
        QCOMPARE(lists.at(0)->count(), typeItems);
    }

    void freshFactDefaults()
    {
        IncidentFactDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Incident Fact"));
        const IncidentFactRecord fact = dialog.fact();
        // Nothing was loaded, so each list stands on its first item: "verified" for the type and
        // the empty entry for the confidence. A new fact therefore has no confidence level until
        // the user picks one.
        QCOMPARE(fact.fact_type, QStringLiteral("verified"));
        QCOMPARE(fact.confidence_level, QString());
        QVERIFY(!fact.is_question_relevant);
        QCOMPARE(comboTexts(combos(&dialog).at(1)),
                 (QStringList{"", "low", "medium", "high"}));
    }

    void questionSequenceAndType_data()
    {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("shownSequence");
        QTest::addColumn<int>("typeItems");
        QTest::newRow("ordinary") << 4 << "comparison" << 4 << 6;
        // The sequence number is held between 1 and 999, so 0 and -3 both become 1 and 1500
        // becomes 999. Types follow the same rule as in the fact editor: 6 are fixed, and an
        // unlisted one such as "Relevant" or "control" makes 7.
        QTest::newRow("zero shows one") << 0 << "relevant" << 1 << 6;
        QTest::newRow("negative shows one") << -3 << "neutral" << 1 << 6;
        QTest::newRow("above the range shows 999") << 1500 << "other" << 999 << 6;
        QTest::newRow("type in other letter case kept") << 2 << "Relevant" << 2 << 7;
        QTest::newRow("retired type kept") << 2 << "control" << 2 << 7;
    }

    void questionSequenceAndType()
    {
        QFETCH(int, sequence);
        QFETCH(QString, type);
        QFETCH(int, shownSequence);
        QFETCH(int, typeItems);
        QuestionRecord stored;
        stored.question_id = 12;
        stored.question_set_id = 4;
        stored.sequence_no = sequence;
        stored.question_type = type;
        stored.question_text = QStringLiteral("Did you take the cash box?");
        // Fresh questions are scored, so false proves that the flag was taken from the record.
        stored.is_scored = false;
        stored.created_at = QStringLiteral("2026-05-05 05:05:05");
        stored.source_type = QStringLiteral("template");
        QuestionV2Dialog dialog;
        dialog.setQuestion(stored);
        QCOMPARE(dialog.findChild<QSpinBox *>()->value(), shownSequence);
        QCOMPARE(combos(&dialog).first()->count(), typeItems);
        const QuestionRecord back = dialog.question();
        // The expected value is the one shown, not the one stored: a question loaded with 0 is
        // handed back with 1. This is the one field in these tests that accepting an editor may
        // change.
        QCOMPARE(back.sequence_no, shownSequence);
        QCOMPARE(back.question_type, type);
        QCOMPARE(back.question_text, stored.question_text);
        QVERIFY(!back.is_scored);
        QVERIFY(back.is_active);
        QCOMPARE(back.question_id, 12);
        QCOMPARE(back.question_set_id, 4);
        QCOMPARE(back.created_at, stored.created_at);
        QCOMPARE(back.source_type, stored.source_type);
    }

    void freshQuestionDefaults()
    {
        QuestionV2Dialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Question"));
        const QuestionRecord q = dialog.question();
        // The number starts at the lower end of the allowed range, and the editor does not look
        // for the next free one, since it is given no question set.
        QCOMPARE(q.sequence_no, 1);
        QCOMPARE(q.question_type, QStringLiteral("relevant"));
        QVERIFY(q.question_text.isEmpty() && q.short_label.isEmpty());
        QVERIFY(q.is_scored && q.is_active);
        QCOMPARE(q.question_id, 0);
    }

    void reviewStatusAndTitle_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("items");
        // Longer than the title allows: of these 200 characters the window title keeps the first
        // 80 after its prefix.
        const QString longText = QString(200, QLatin1Char('q'));
        QTest::newRow("listed, long question")
            << "clarified" << longText << "Pretest Review - " + longText.left(80) << 4;
        QTest::newRow("retired status kept") << "waived" << "Short?" << "Pretest Review - Short?" << 5;
        // An empty status is not among the 4 fixed ones, so it is added as a fifth item instead of
        // turning into "pending". An empty question leaves just the prefix, including its trailing
        // space.
        QTest::newRow("empty status kept") << "" << "" << "Pretest Review - " << 5;
        QTest::newRow("other case kept") << "Pending" << "Q" << "Pretest Review - Q" << 5;
    }

    void reviewStatusAndTitle()
    {
        QFETCH(QString, status);
        QFETCH(QString, question);
        QFETCH(QString, title);
        QFETCH(int, items);
        QuestionPretestReviewRecord stored;
        stored.question_review_id = 3;
        stored.question_set_id = 4;
        stored.question_id = 5;
        stored.review_status = status;
        stored.reviewed_by = QStringLiteral("Rae");
        stored.clarification_reason = QStringLiteral("reason");
        stored.wording_changed_flag = true;
        stored.wording_change_note = QStringLiteral("note");
        stored.review_exception_reason = QStringLiteral("exception");
        stored.original_question_text = QStringLiteral("original");
        stored.reviewed_at = QStringLiteral("2026-02-02 02:02:02");
        stored.created_at = QStringLiteral("2026-02-01 02:02:02");
        // The surrounding spaces check that the notes are not trimmed on the way in or out.
        stored.operator_notes = QStringLiteral(" spaced ");
        QuestionPretestReviewDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Question Pretest Review"));
        // The question is passed beside the record, and the title is built from it. Until this
        // call the dialog has the general title checked above.
        dialog.setReview(stored, question);
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(combos(&dialog).first()->count(), items);
        const QuestionPretestReviewRecord back = dialog.review();
        QCOMPARE(back.review_status, status);
        QCOMPARE(back.operator_notes, stored.operator_notes);
        QCOMPARE(back.reviewed_by, stored.reviewed_by);
        QCOMPARE(back.clarification_reason, stored.clarification_reason);
        QVERIFY(back.wording_changed_flag);
        QCOMPARE(back.wording_change_note, stored.wording_change_note);
        QCOMPARE(back.review_exception_reason, stored.review_exception_reason);
        // Still "original", so the question text passed to setReview for the title does not
        // overwrite the wording kept in the record.
        QCOMPARE(back.original_question_text, stored.original_question_text);
        QCOMPARE(back.reviewed_at, stored.reviewed_at);
        QCOMPARE(back.created_at, stored.created_at);
        QCOMPARE(back.question_review_id, 3);
        QCOMPARE(back.question_id, 5);
    }

    void freshReviewIsPending()
    {
        QuestionPretestReviewDialog dialog;
        // The listed code is lower case, which is why the "Pending" row above is expected to add a
        // fifth item.
        QCOMPARE(dialog.review().review_status, QStringLiteral("pending"));
    }

    // Mirrored in Hebrew; the identifiers, dates and codes typed into the marked fields stay
    // left to right.
    void mirroredWithLeftToRightFields_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
    }

    void mirroredWithLeftToRightFields()
    {
        QFETCH(QString, language);
        // The translator and the locale property are both in place before the first dialog is
        // built, because texts and directions are checked on the dialogs as constructed, with no
        // later switch of language.
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        // Every language but "en" is expected to be mirrored, so a new row for another left to
        // right language needs a change here too.
        const Qt::LayoutDirection direction = language == "en" ? Qt::LeftToRight : Qt::RightToLeft;

        CasePersonDialog person(service.get());
        IncidentFactDialog fact;
        IncidentIssueDialog issue(service.get());
        QuestionV2Dialog question;
        QuestionPretestReviewDialog review;
        for (QDialog *dialog : std::initializer_list<QDialog *>{&person, &fact, &issue, &question, &review})
            QCOMPARE(dialog->layoutDirection(), direction);
        const QList<QLineEdit *> personFields = person.findChildren<QLineEdit *>();
        // Counts the fields instead of naming them. In Hebrew and Arabic exactly 4 line edits may
        // keep their direction, so marking one more field, or forgetting one, fails the
        // comparison. In English the count must equal the number of line edits found.
        int leftToRight = 0;
        for (QLineEdit *field : personFields)
            leftToRight += field->layoutDirection() == Qt::LeftToRight ? 1 : 0;
        // date of birth, government id, phone, email (and, in English, all the rest)
        QCOMPARE(leftToRight, language == "en" ? personFields.size() : 4);
        QCOMPARE(question.findChild<QSpinBox *>()->layoutDirection(), Qt::LeftToRight);
        // Translated wording is checked for Hebrew only; the Arabic row covers the directions
        // alone.
        if (language == "he") {
            QCOMPARE(person.windowTitle(), QStringLiteral("אדם בתיק"));
            QCOMPARE(combos(&fact).first()->currentText(), QStringLiteral("מאומת"));
            // The data under a translated item is still the code.
            QCOMPARE(fact.fact().fact_type, QStringLiteral("verified"));
        }
        // Taken out while the translator still exists, as it is a local object; the locale
        // property is left for cleanup to clear.
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(tst_IntakeEditors)
#include "tst_IntakeEditors.moc"
