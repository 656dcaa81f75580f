/*
 * Drives QuestionReviewWidget through its named child controls and checks what it shows against
 * what the store holds. A test builds a bench with an open store, an exam and two questions, hands
 * the store and the reviewer field to a page, and calls setExam() to fill it. The review() helper
 * then works the page as a user would, by combo, note and button. Results are read back from the
 * status line, the history text, the reviewChanged signal and the row counts of the store. The
 * bench has to be declared before the page, because the page is given raw pointers into it.
 */
#include "tests/next/StoreTestSupport.h"
#include "tests/next/InterfaceRowsTranslator.h"

#include "next/workspace/ui/QuestionReviewWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>

using namespace StoreTest;
using KestrilonNext::QuestionReviewWidget;

namespace {

// Looks a control up by object name, so renaming one in the widget breaks these tests at run time
// and not at compile time. A missing control ends the whole test program through qFatal(), which
// is why callers can use the result without a null check.
template <typename T>
T *childQuestionReviewWidget(QWidget &page, const char *name)
{
    T *found = page.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// Gives a test its own case file, so the row counts of one test cannot disturb another. Members
// are destroyed in reverse order: the store goes before the folders that supplied its path, so
// keep folders declared first.
struct BenchQuestionReviewWidget
{
    Folders folders;
    QString path;
    std::unique_ptr<Store> store;
    Scene scene;
    QString first;
    QString second;
    QLineEdit reviewer;

    // Sets up one exam with two questions that differ in wording and category. The order of the
    // two calls matters, since the tests expect first at selector position 1 and second at
    // position 2.
    BenchQuestionReviewWidget()
    {
        path = folders.path(QStringLiteral("case.ksnext"));
        store = openStore(path);
        scene = makeScene(*store);
        first = store->addManualQuestion(scene.examId, manualQuestion());
        second = store->addManualQuestion(scene.examId, manualQuestion(QStringLiteral("Is today Monday?"),
                                                                       QStringLiteral("neutral")));
        reviewer.setText(QStringLiteral("Examiner A"));
    }
    // The table name is joined into the SQL because a table name cannot be a bound value. Pass
    // literal names only.
    qlonglong rows(const char *table) { return count(*store, QStringLiteral("SELECT COUNT(*) FROM ") + table); }
};

QString statusQuestionReviewWidget(QuestionReviewWidget &page)
{
    return childQuestionReviewWidget<QLabel>(page, "questionReviewStatus")->text();
}

// Selects by the stored code and not by the visible text, so it works the same when a translator
// is installed. A code the combo does not hold makes findData() return -1, which leaves nothing
// selected and currentData() reading as an empty string.
void choose(QuestionReviewWidget &page, const char *combo, const QString &code)
{
    auto *box = childQuestionReviewWidget<QComboBox>(page, combo);
    box->setCurrentIndex(box->findData(code));
}

// Kind has to be chosen first, because changing it empties the note and resets the decision. With
// the note typed before the kind, the save would go out without it. The click runs its directly
// connected handlers before it returns, so callers can check the outcome at once.
void review(QuestionReviewWidget &page, const QString &kind, const QString &decision, const QString &note)
{
    choose(page, "questionReviewKind", kind);
    choose(page, "questionReviewDecision", decision);
    childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->setPlainText(note);
    childQuestionReviewWidget<QPushButton>(page, "saveQuestionReview")->click();
}

// Does nothing unless the environment variable names a folder, so ordinary runs show no window and
// write no picture. A QVERIFY that fails here returns from this helper only; the calling test is
// marked as failed but carries on to its own clean-up.
void grabIfAskedQuestionReviewWidget(QWidget &page, const QString &name)
{
    const QByteArray folder = qgetenv("KESTRILON_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    page.resize(1200, 900);
    page.show();
    // Runs the event loop briefly so that the shown page can be laid out and painted before it is
    // grabbed.
    QTest::qWait(50);
    QVERIFY(page.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
}

// The full status of a question without reviews. Tests that record a decision compare only the
// beginning of the first line, since that is the part a decision changes.
const char pendingStatus[] = "Wording: pending | Comprehension: pending | Effective approval: no\nBoth latest separate "
                             "decisions must be confirmed for the same wording and dependencies.\nEach new review "
                             "clears preparation confirmations. Frozen/superseded questions cannot be changed.";

}

class tst_QuestionReviewWidget : public QObject
{
    Q_OBJECT

private slots:
    void examWithoutQuestionsIsDisabled();
    void listsAndShowsTheQuestion();
    void recordsBothDecisions();
    void refusals_data();
    void refusals();
    void sameExamKeepsTheNote();
    void selectsExactIdsOnly();
    void textsAreTranslated_data();
    void textsAreTranslated();
};

// Covers two ways to have nothing to review: a page that was never given an exam, and an exam that
// holds no questions. Both leave the page disabled, and the second also has to leave the selector
// empty and say what is needed.
void tst_QuestionReviewWidget::examWithoutQuestionsIsDisabled()
{
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    QCOMPARE(page.objectName(), QStringLiteral("questionReviewWorkspace"));
    QVERIFY(!page.isEnabled());
    const QString empty = bench.store->createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "E"}});
    page.setExam(empty);
    QVERIFY(!page.isEnabled());
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->count(), 0);
    QCOMPARE(statusQuestionReviewWidget(page), QStringLiteral("Select an exam and question."));
}

void tst_QuestionReviewWidget::listsAndShowsTheQuestion()
{
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    QVERIFY(page.isEnabled());
    auto *selector = childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector");
    QCOMPARE(selector->count(), 2);
    // An entry is the position, the category code and the first eight characters of the id. The
    // short id is there to tell entries apart by eye; selectQuestion() does not accept it.
    QCOMPARE(selector->itemText(0), QStringLiteral("1 — relevant [%1]").arg(bench.first.left(8)));
    QCOMPARE(selector->itemText(1), QStringLiteral("2 — neutral [%1]").arg(bench.second.left(8)));
    // The fixture question has no operational meaning, so that heading stays in place with an
    // empty line under it and is not dropped.
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "reviewExactWording")->toPlainText(),
             QStringLiteral("Exact Wording:\nDid you take the van?\n\nOperational meaning:\n\n\nBasis:\nReport 17, "
                            "approved template 4"));
    QCOMPARE(statusQuestionReviewWidget(page), QString::fromUtf8(pendingStatus));
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewHistory")->toPlainText(), QStringLiteral("No review recorded yet."));
}

// Follows one question from no review to effective approval. The first save must change a single
// kind, and only the second, for the other kind, may turn the approval to yes.
void tst_QuestionReviewWidget::recordsBothDecisions()
{
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    QSignalSpy changed(&page, &QuestionReviewWidget::reviewChanged);
    // Counted before the first save, so the checks below measure the rows added here and do not
    // depend on what the fixtures wrote.
    const qlonglong reviews = bench.rows("question_reviews");
    review(page, QStringLiteral("wording"), QStringLiteral("confirmed"), QStringLiteral("Neutral phrasing; one act"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(bench.rows("question_reviews"), reviews + 1);
    // A successful save empties the note and returns the decision to its first entry, so the next
    // review needs a fresh choice. A refused save does the opposite and keeps both, as refusals()
    // checks.
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->toPlainText(), QString());
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "questionReviewDecision")->currentIndex(), 0);
    // One confirmed kind is not enough: with comprehension still pending the approval has to stay
    // at no.
    QVERIFY2(statusQuestionReviewWidget(page).startsWith(QStringLiteral("Wording: confirmed | Comprehension: pending | Effective approval: no")),
             qPrintable(statusQuestionReviewWidget(page)));
    const QString history = childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewHistory")->toPlainText();
    QVERIFY2(history.startsWith(QStringLiteral("Kind: Wording\nDecision: confirmed\nReviewer: %1\n"
                                               "Note: Neutral phrasing; one act\nReviewed at: ")
                                    .arg(bench.reviewer.text())),
             qPrintable(history));
    // A brace would mean that raw JSON had leaked into the history in place of labelled lines.
    QVERIFY(!history.contains(QLatin1Char('{')));
    review(page, QStringLiteral("comprehension"), QStringLiteral("confirmed"), QStringLiteral("Terms agreed"));
    QVERIFY2(statusQuestionReviewWidget(page).startsWith(QStringLiteral("Wording: confirmed | Comprehension: confirmed | Effective approval: yes")),
             qPrintable(statusQuestionReviewWidget(page)));
    // Counts by file path and not through the bench's store, so both new rows must be visible to a
    // separate reader of the case file.
    QCOMPARE(sqlite(bench.path, QStringLiteral("SELECT count(*) FROM question_reviews")), QString::number(reviews + 2));
    // The note is sealed on disk.
    QProcess strings;
    // Lists the printable text found in the case file, to look for the note typed above. If the
    // tool cannot be started, waitForFinished() returns false and the test fails, so an empty
    // output from a missing tool does not pass as a result.
    strings.start(QStringLiteral("strings"), {bench.path});
    QVERIFY(strings.waitForFinished(-1));
    QVERIFY(!strings.readAllStandardOutput().contains("Neutral phrasing"));
}

// Each row spoils one input and leaves the others acceptable, so the expected message can come
// from that input alone.
void tst_QuestionReviewWidget::refusals_data()
{
    QTest::addColumn<QString>("decision");
    QTest::addColumn<QString>("reviewer");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("superseded");
    QTest::addColumn<QString>("message");
    const QString noteRule = QStringLiteral("Reviewer and meaningful note required (maximum 4096 characters)");
    QTest::newRow("no explicit decision") << "" << "Examiner A" << "Looked at it" << false << "Invalid review decision";
    // Spaces and line breaks do not count as content: two spaces as reviewer, or a note of a
    // space, a line break and a space, are refused like empty fields.
    QTest::newRow("blank reviewer") << "confirmed" << "  " << "Looked at it" << false << noteRule;
    QTest::newRow("blank note") << "confirmed" << "Examiner A" << " \n " << false << noteRule;
    // One character over the limit of 4096 named in the message. The note must be refused whole,
    // not cut to fit.
    QTest::newRow("note of 4,097 characters") << "confirmed" << "Examiner A" << QString(4097, QLatin1Char('n')) << false
                                              << noteRule;
    QTest::newRow("superseded question") << "confirmed" << "Examiner A" << "Looked at it" << true
                                         << "Historical question cannot be reviewed";
}

// Runs a save that has to fail and checks that it leaves no trace: no signal, no review row, no
// audit row, and the user's input still in the form.
void tst_QuestionReviewWidget::refusals()
{
    QFETCH(QString, decision);
    QFETCH(QString, reviewer);
    QFETCH(QString, note);
    QFETCH(bool, superseded);
    QFETCH(QString, message);
    BenchQuestionReviewWidget bench;
    bench.reviewer.setText(reviewer);
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    // Another page replaces the question after this one listed it (as a new draft run does).
    if (superseded)
        bench.store->execute(QStringLiteral("UPDATE questions SET superseded=1 WHERE id=?"), {bench.first});
    // Both counts are taken after the question is marked superseded, so anything that update may
    // add is not blamed on the refused save.
    const qlonglong reviews = bench.rows("question_reviews");
    const qlonglong audit = bench.rows("audit");
    QSignalSpy changed(&page, &QuestionReviewWidget::reviewChanged);
    review(page, QStringLiteral("wording"), decision, note);
    QCOMPARE(statusQuestionReviewWidget(page), QStringLiteral("Not Saved — ") + message);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(bench.rows("question_reviews"), reviews);
    QCOMPARE(bench.rows("audit"), audit);
    // Kept for correction.
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->toPlainText(), note);
    // For the row without a decision this compares two empty strings, which shows that the refusal
    // did not pick a decision by itself.
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "questionReviewDecision")->currentData().toString(), decision);
}

// Setting the exam that is already open must act as a refresh and not lose work, while a change of
// kind or of exam must clear the form.
void tst_QuestionReviewWidget::sameExamKeepsTheNote()
{
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    // The second question is picked on purpose: a refresh that fell back to the first entry would
    // go unnoticed if the first were already selected.
    childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->setCurrentIndex(1);
    choose(page, "questionReviewDecision", QStringLiteral("deferred"));
    childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->setPlainText(QStringLiteral("typed"));
    page.setExam(bench.scene.examId);
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->currentData().toString(), bench.second);
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->toPlainText(), QStringLiteral("typed"));
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "questionReviewDecision")->currentData().toString(), QStringLiteral("deferred"));
    // A change of kind never carries a note over.
    choose(page, "questionReviewKind", QStringLiteral("comprehension"));
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->toPlainText(), QString());
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "questionReviewDecision")->currentIndex(), 0);
    childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->setPlainText(QStringLiteral("typed again"));
    const QString other = bench.store->createExam(bench.scene.caseId, bench.scene.personId, QJsonObject{{"title", "E"}});
    // The other exam needs a question of its own. Without one the selector would be empty, with
    // index -1, and the check for index 0 below would fail.
    bench.store->addManualQuestion(other, manualQuestion());
    page.setExam(other);
    QCOMPARE(childQuestionReviewWidget<QPlainTextEdit>(page, "questionReviewNote")->toPlainText(), QString());
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->currentIndex(), 0);
}

void tst_QuestionReviewWidget::selectsExactIdsOnly()
{
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    // Neither an id in another letter case nor the eight characters shown in the list may match.
    // Both attempts leave the first question selected, so a near match cannot lead to a review of
    // the wrong question.
    page.selectQuestion(bench.second.toUpper());
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->currentData().toString(), bench.first);
    page.selectQuestion(bench.second.left(8));
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->currentData().toString(), bench.first);
    page.selectQuestion(bench.second);
    QCOMPARE(childQuestionReviewWidget<QComboBox>(page, "reviewQuestionSelector")->currentData().toString(), bench.second);
    // The wording pane has to follow the selection; otherwise a reviewer would judge one text and
    // record the decision for another.
    QVERIFY(childQuestionReviewWidget<QPlainTextEdit>(page, "reviewExactWording")->toPlainText().contains(QStringLiteral("Is today Monday?")));
}

// The column picks the text column of the translator, and the language goes into the application
// property. The two have to name the same language in each row.
void tst_QuestionReviewWidget::textsAreTranslated_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << 0 << "en";
    QTest::newRow("Hebrew") << 1 << "he";
}

void tst_QuestionReviewWidget::textsAreTranslated()
{
    QFETCH(int, column);
    QFETCH(QString, language);
    RowsTranslator translator(column);
    // The translator and the locale property are both set before the page is created, so texts and
    // layout direction read during construction are already in the chosen language.
    QCoreApplication::installTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", language);
    BenchQuestionReviewWidget bench;
    QuestionReviewWidget page(bench.store.get(), &bench.reviewer);
    page.setExam(bench.scene.examId);
    review(page, QStringLiteral("wording"), QStringLiteral("confirmed"), QStringLiteral("Neutral phrasing; one act"));
    QCOMPARE(page.layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
    // Only the English run can look up the shown texts directly, because the translator is keyed
    // by the English source. In Hebrew the combos already hold translated text.
    if (language == QLatin1String("en")) {
        for (const char *name : {"questionReviewKind", "questionReviewDecision"}) {
            auto *box = childQuestionReviewWidget<QComboBox>(page, name);
            for (int i = 0; i < box->count(); ++i)
                QVERIFY2(translator.has(box->itemText(i)), qPrintable(box->itemText(i)));
        }
        // These codes reach the user inside the status line and the selector entries, not as
        // control texts, so the loop over the combos alone does not cover them all.
        for (const char *code : {"pending", "confirmed", "rejected", "deferred", "yes", "no", "relevant", "neutral"})
            QVERIFY2(translator.has(QString::fromLatin1(code)), code);
        QVERIFY(translator.has(childQuestionReviewWidget<QPushButton>(page, "saveQuestionReview")->text()));
    }
    grabIfAskedQuestionReviewWidget(page, QStringLiteral("question-review-%1.png").arg(language));
    // Translator and property belong to the whole application. They are reset here so that later
    // tests see the source texts and the default locale again.
    QCoreApplication::removeTranslator(&translator);
    qApp->setProperty("kestrilonUiLocale", QVariant());
}

// The widgets need a QApplication, which this macro creates.
QTEST_MAIN(tst_QuestionReviewWidget)
#include "tst_QuestionReviewWidget.moc"
