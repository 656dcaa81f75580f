/*
 * Drives the peer review page as a user would: fill in notes, decision, reviewer and
 * acknowledgement, press save, then read the status line, the history tree and the table behind
 * it. Records the page depends on are saved through the same Store, sometimes behind the page's
 * back, to see whether it notices. The operator's name comes from a QLineEdit outside the page,
 * handed over by pointer and declared before the page so that it outlives it. A save rests on what
 * the last setExam loaded, so a changed draft has to be loaded again before it can be reviewed.
 */
#include "tests/next/OfficeUiTestSupport.h"

#include "next/handoff/ui/OfficeReviewWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::OfficeReviewWidget;

namespace {

QString statusOfficeReviewWidget(QWidget &page)
{
    return child<QLabel>(page, "officePeerReviewStatus")->text();
}

// The list includes the "Choose reviewer" entry at index 0, so an exam with no possible reviewer
// would still give one text.
QStringList reviewerTexts(QWidget &page)
{
    QStringList texts;
    auto *combo = child<QComboBox>(page, "officeReviewer");
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

}

class tst_OfficeReviewWidget : public QObject
{
    Q_OBJECT

private slots:
    // The "3 without exam" row fixes the precedence: with both conditions unmet, the schema
    // message wins over the request to select an examination.
    void disabledWithoutExamOrSchema_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<bool>("withExam");
        QTest::addColumn<QString>("expected");
        const QString schemaText = "Peer review requires schema 4 or 5. Existing data is not upgraded automatically; use "
                                   "Database Recovery to create and verify an upgraded COPY of schema 3.";
        QTest::newRow("5 without exam") << "5" << false << "Select an examination first.";
        QTest::newRow("3 without exam") << "3" << false << schemaText;
        QTest::newRow("3 with exam") << "3" << true << schemaText;
    }
    void disabledWithoutExamOrSchema()
    {
        QFETCH(QString, schema);
        QFETCH(bool, withExam);
        QFETCH(QString, expected);
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, schema);
        auto store = openEdition(db);
        const Scene scene = makeScene(*store);
        QLineEdit attribution;
        OfficeReviewWidget page(store.get(), &attribution);
        QCOMPARE(page.objectName(), QStringLiteral("officePeerReview"));
        // In the rows without an exam setExam is not called at all, so they test the state the
        // constructor leaves behind.
        if (withExam)
            page.setExam(scene.examId);
        QCOMPARE(statusOfficeReviewWidget(page), expected);
        // The status label must stay enabled while the inputs are off, because it carries the
        // reason they are off.
        QVERIFY(child<QLabel>(page, "officePeerReviewStatus")->isEnabled());
        QVERIFY(!child<QPushButton>(page, "officeSavePeerReview")->isEnabled());
        QVERIFY(!child<QTextEdit>(page, "officeReviewNotes")->isEnabled());
    }

    void examWithoutOpinion()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        registerExaminer(*store, "Avi Cohen", "ST-A");
        registerExaminer(*store, "Bella Roth", "ST-B");
        QLineEdit attribution;
        OfficeReviewWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        // With no opinion the draft id is empty, which leaves two spaces after "Exact draft:". The
        // comparison is exact, so that spacing counts.
        QCOMPARE(statusOfficeReviewWidget(page), QStringLiteral("Draft review state: No opinion draft | Exact draft:  | Not a report release "
                                              "or authenticated QC approval."));
        QCOMPARE(child<QTextEdit>(page, "officeReviewDraftPreview")->toPlainText(),
                 QStringLiteral("Human opinion DRAFT\n\nBasis: \nLimitations: "));
        // Both profiles are offered here because there is no opinion yet and so no author to leave
        // out.
        QCOMPARE(reviewerTexts(page), (QStringList{"Choose reviewer", "Avi Cohen [ST-A]", "Bella Roth [ST-B]"}));
    }

    // Of three profiles, Avi wrote the opinion and Carmel has been toggled to inactive, which
    // leaves Bella as the one choice after the placeholder.
    void reviewersLeaveOutAuthorAndInactive()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        registerExaminer(*store, "Bella Roth", "ST-B");
        const QString c = registerExaminer(*store, "Carmel Dror", "ST-C");
        toggle(*store, c);
        assign(*store, scene.examId, a);
        writeOpinion(*store, scene.examId, a);
        QLineEdit attribution;
        OfficeReviewWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        QCOMPARE(reviewerTexts(page), (QStringList{"Choose reviewer", "Bella Roth [ST-B]"}));
    }

    void appendAndReload()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Scene scene = makeScene(*store);
        // A second exam, without an opinion, is needed only for the switch at the end of the test.
        const Scene other = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        assign(*store, scene.examId, a);
        const QString opinion = writeOpinion(*store, scene.examId, a);
        QLineEdit attribution;
        attribution.setText("Reviewer R");
        OfficeReviewWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        // These pointers are used through several setExam calls, so the page has to refill its
        // widgets and not build new ones.
        auto *notes = child<QTextEdit>(page, "officeReviewNotes");
        auto *confirmed = child<QCheckBox>(page, "officeReviewerConfirmed");
        auto *decision = child<QComboBox>(page, "officeReviewDecision");
        auto *reviewer = child<QComboBox>(page, "officeReviewer");

        // "Choose reviewer" with everything else valid.
        notes->setPlainText("Basis is thin");
        confirmed->setChecked(true);
        // Index 1 is the decision shown in the history as "Reviewed draft - no changes requested".
        decision->setCurrentIndex(1);
        // A refused save must leave both the form and the table as they were: notes and tick stay,
        // and the count is still 0.
        child<QPushButton>(page, "officeSavePeerReview")->click();
        QCOMPARE(statusOfficeReviewWidget(page), QStringLiteral("Not saved - Select an active reviewer profile"));
        QCOMPARE(notes->toPlainText(), QStringLiteral("Basis is thin"));
        QVERIFY(confirmed->isChecked());
        QCOMPARE(sqlite(db, "SELECT COUNT(*) FROM office_peer_reviews"), QStringLiteral("0"));

        // Reload of the same exam keeps the notes and the decision; the acknowledgement goes.
        page.setExam(scene.examId);
        QCOMPARE(notes->toPlainText(), QStringLiteral("Basis is thin"));
        QCOMPARE(decision->currentIndex(), 1);
        QVERIFY(!confirmed->isChecked());

        // The reviewer is found by profile id and not by position, so the order of the list does
        // not matter.
        reviewer->setCurrentIndex(reviewer->findData(b));
        confirmed->setChecked(true);
        // A successful save clears the notes and refreshes history and status by itself; no
        // setExam comes between the click and the checks.
        child<QPushButton>(page, "officeSavePeerReview")->click();
        QCOMPARE(notes->toPlainText(), QString());
        auto *history = child<QTreeWidget>(page, "officePeerReviewHistory");
        QCOMPARE(history->topLevelItemCount(), 1);
        QCOMPARE(history->topLevelItem(0)->text(0), QStringLiteral("Bella Roth"));
        QCOMPARE(history->topLevelItem(0)->text(1), QStringLiteral("Reviewed draft - no changes requested"));
        // The review notes are read from the tooltip of column 3.
        QCOMPARE(history->topLevelItem(0)->toolTip(3), QStringLiteral("Basis is thin"));
        QCOMPARE(statusOfficeReviewWidget(page), QStringLiteral("Draft review state: Reviewed draft - no changes requested | Exact draft: %1 | "
                                              "Not a report release or authenticated QC approval.")
                                   .arg(opinion));
        QCOMPARE(sqlite(db, "SELECT opinion_id FROM office_peer_reviews"), opinion);

        // A context that changed behind the page is refused until the page reloads.
        notes->setPlainText("Second look");
        confirmed->setChecked(true);
        reviewer->setCurrentIndex(reviewer->findData(b));
        // Saves a newer opinion that amends the first one, after the page has loaded its context.
        // The form is otherwise complete, so the refusal below comes from the changed draft and
        // not from a missing field.
        writeOpinion(*store, scene.examId, a, "Changed", opinion);
        child<QPushButton>(page, "officeSavePeerReview")->click();
        QCOMPARE(statusOfficeReviewWidget(page), QStringLiteral("Not saved - Review context changed; reload and inspect the current draft again"));

        // Switching exams clears the notes; the decision stays.
        page.setExam(other.examId);
        // Notes belong to one exam and must not follow the user to another, whereas the decision,
        // still at index 1, is carried over.
        QCOMPARE(notes->toPlainText(), QString());
        QCOMPARE(decision->currentIndex(), 1);
    }

    void screenshots_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << 0 << "en";
        QTest::newRow("he") << 1 << "he";
    }
    void screenshots()
    {
        QFETCH(int, column);
        QFETCH(QString, language);
        // Created before the page and kept for the whole test, so the page is built and checked in
        // the chosen language.
        Language switched(column, language);
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        assign(*store, scene.examId, a);
        writeOpinion(*store, scene.examId, a);
        // This local hides the helper function of the same name, so the helper cannot be called in
        // the rest of this test.
        const QJsonObject statusOfficeReviewWidget = store->peerReviewStatus(scene.examId);
        store->appendPeerReview(scene.examId, b, "changes_requested", "Basis is thin", "Reviewer R", true,
                                statusOfficeReviewWidget.value("dependencies_digest").toString(), statusOfficeReviewWidget.value("latest_review_id").toString());
        QLineEdit attribution;
        OfficeReviewWidget page(store.get(), &attribution);
        page.setExam(scene.examId);
        QCOMPARE(page.layoutDirection(), column == 1 ? Qt::RightToLeft : Qt::LeftToRight);
        // Only the absence of the English word is checked, so the Hebrew wording can change
        // without breaking the test. The match is case-sensitive.
        if (column == 1)
            QVERIFY(!child<QComboBox>(page, "officeReviewDecision")->itemText(0).contains("Changes"));
        // The language is part of the file name, so the second data row does not overwrite the
        // picture of the first.
        grabIfAsked(page, QStringLiteral("office-peer-review-%1.png").arg(language));
    }
};

QTEST_MAIN(tst_OfficeReviewWidget)
#include "tst_OfficeReviewWidget.moc"
