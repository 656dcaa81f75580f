/*
 * Drives the office worklist page through its own buttons, combo boxes and search field against a
 * real temporary store, then checks the rows, the status line and the navigation signals. Each
 * test opens its own database first and fills it as needed before building the page, because the
 * page loads its rows in the constructor. Later changes go straight into the store behind the
 * page's back and show up only after refresh() or a navigation click. Widgets are found by object
 * name, and texts are compared word for word, so renaming a widget or rewording a message breaks
 * these tests.
 */
#include "tests/next/OfficeUiTestSupport.h"
#include "tests/next/PlanTestSupport.h"

#include "next/handoff/ui/OfficeWorklistWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::OfficeWorklistWidget;

namespace {

QTreeWidget *rows(QWidget &page)
{
    return child<QTreeWidget>(page, "officeWorkRows");
}

// The same label carries both the counts and the refusal messages, so read it right after the
// action under test; the next action may replace the text.
QString statusOfficeWorklistWidget(QWidget &page)
{
    return child<QLabel>(page, "officeWorkStatus")->text();
}

// Reads the cells from top to bottom, so comparing with a whole list checks the row order as well
// as the texts. Hidden items would still be counted here, so the filter tests need the page to
// leave filtered rows out of the tree, not just hide them.
QStringList column(QWidget &page, int c)
{
    QStringList texts;
    for (int i = 0; i < rows(page)->topLevelItemCount(); ++i)
        texts << rows(page)->topLevelItem(i)->text(c);
    return texts;
}

void chooseOfficeWorklistWidget(QComboBox *combo, const QString &data)
{
    const int index = combo->findData(data);
    // findData gives -1 for an unknown value, and setting that index would clear the combo box.
    // QVERIFY returns from this helper only; the calling test is marked as failed but runs on.
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
}

struct Office
{
    Scene first;   // assigned to A, opinion, reviewed with changes requested
    Scene second;  // assigned to B, no opinion
    Scene third;   // unassigned draft, no title
    QString a;
    QString b;
};

// Builds one exam for each kind of next step. The page is expected to list them as third, second,
// first, the reverse of the creation order here, so moving these blocks changes the row numbers
// used by the tests.
Office makeOffice(Store &store)
{
    Office o;
    o.a = registerExaminer(store, "Avi Cohen", "ST-A");
    o.b = registerExaminer(store, "Bella Roth", "ST-B");
    o.first = makeScene(store);
    // Gives the first examinee a name of its own, which the search test looks for.
    store.execute("UPDATE persons SET payload=? WHERE id=?",
                  {store.protectPayload(person("Noa Shalev")), o.first.personId});
    assign(store, o.first.examId, o.a);
    writeOpinion(store, o.first.examId, o.a);
    // Read after the assignment and the opinion are written, so the digest handed to the review
    // covers both. The local variable hides the helper function of the same name until the end of
    // this function.
    const QJsonObject statusOfficeWorklistWidget = store.peerReviewStatus(o.first.examId);
    store.appendPeerReview(o.first.examId, o.b, "changes_requested", "Thin basis", "Reviewer R", true,
                           statusOfficeWorklistWidget.value("dependencies_digest").toString(), "");
    o.second = makeScene(store);
    assign(store, o.second.examId, o.b);
    // Built by hand with an empty exam record and no assign() call, which leaves the exam without
    // title or examiner. Only the three ids of this Scene are filled in.
    o.third.caseId = store.createCase(caseRecord("Archive theft"));
    o.third.personId = store.createPerson(person("Omer Tal"));
    store.linkParticipant(o.third.caseId, o.third.personId);
    o.third.examId = store.createExam(o.third.caseId, o.third.personId, QJsonObject{});
    return o;
}

}

class tst_OfficeWorklistWidget : public QObject
{
    Q_OBJECT

private slots:
    void emptyDatabase()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        OfficeWorklistWidget page(store.get());
        QCOMPARE(page.objectName(), QStringLiteral("officeWorklist"));
        QCOMPARE(rows(page)->topLevelItemCount(), 0);
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Shown: 0 of 0 | Unassigned: 0 | Inactive assignee: 0 | Needs opinion: 0 | "
                                              "Awaiting review: 0 | Changes requested: 0 | Stale review: 0. Counts apply to "
                                              "displayed rows; not professional completion."));
        // Columns are addressed by number in these tests, 0 to 7; column 7 holds the guidance that
        // navigation() compares with the label.
        QCOMPARE(rows(page)->columnCount(), 8);
        QCOMPARE(child<QComboBox>(page, "officeWorkStage")->count(), 12);
        QSignalSpy open(&page, &OfficeWorklistWidget::openExam);
        QSignalSpy preparation(&page, &OfficeWorklistWidget::openPreparation);
        child<QPushButton>(page, "officeWorkOpen")->click();
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Select an examination first."));
        // With no row selected neither button may emit. Sizes cannot be negative, so a sum of 0
        // means that both spies stayed empty.
        child<QPushButton>(page, "officeWorkOpenPreparation")->click();
        QCOMPARE(open.size() + preparation.size(), 0);
    }

    void schema2()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, "2");
        auto store = openEdition(db);
        // An exam is put in first, so that the empty list below comes from the schema refusal and
        // not from an empty database.
        makeScene(*store);
        OfficeWorklistWidget page(store.get());
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Office worklist requires schema 3, 4 or 5. Existing schema2 is not automatically migrated."));
        QCOMPARE(rows(page)->topLevelItemCount(), 0);
    }

    void rowsAndFilters()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Office o = makeOffice(*store);
        OfficeWorklistWidget page(store.get());
        // The third exam has no title, so its id stands in the title column.
        QCOMPARE(column(page, 2), (QStringList{o.third.examId, "Development exam", "Development exam"}));
        QCOMPARE(column(page, 3), (QStringList{"Unassigned", "Bella Roth", "Avi Cohen"}));
        QCOMPARE(column(page, 5), (QStringList{"Needs examiner assignment", "Needs human opinion draft", "Review requested changes"}));
        QCOMPARE(column(page, 4), (QStringList{"Draft", "Draft", "Draft"}));
        QCOMPARE(column(page, 6), (QStringList{"0", "0", "1"}));
        QCOMPARE(rows(page)->topLevelItem(0)->toolTip(2), o.third.examId);
        // Each of the three exams falls under one heading. The unassigned exam has no opinion
        // either, yet Needs opinion is 1, not 2: the missing examiner comes first.
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Shown: 3 of 3 | Unassigned: 1 | Inactive assignee: 0 | Needs opinion: 1 | "
                                              "Awaiting review: 0 | Changes requested: 1 | Stale review: 0. Counts apply to "
                                              "displayed rows; not professional completion."));

        auto *examiner = child<QComboBox>(page, "officeWorkExaminer");
        QCOMPARE(examiner->itemText(2), QStringLiteral("Avi Cohen [ST-A]"));
        chooseOfficeWorklistWidget(examiner, "unassigned");
        QCOMPARE(column(page, 3), QStringList{"Unassigned"});
        chooseOfficeWorklistWidget(examiner, o.b);
        QCOMPARE(column(page, 3), QStringList{"Bella Roth"});
        // The counts follow the filter while the total does not: with only B's row shown,
        // Unassigned drops from 1 to 0 but the text still says "of 3".
        QVERIFY(statusOfficeWorklistWidget(page).startsWith("Shown: 1 of 3 | Unassigned: 0 |"));
        // The filter survives a refresh and falls back when the examiner is gone from the list.
        child<QPushButton>(page, "officeWorkRefresh")->click();
        QCOMPARE(examiner->currentData().toString(), o.b);
        QCOMPARE(column(page, 3), QStringList{"Bella Roth"});
        // Makes B inactive while the filter is still set to B. The entry must stay in the list
        // with its mark, and the row's next step turns into the inactive profile notice, ahead of
        // the missing opinion.
        toggle(*store, o.b);
        page.refresh();
        QCOMPARE(examiner->itemText(examiner->findData(o.b)), QStringLiteral("Bella Roth [ST-B] (inactive)"));
        QCOMPARE(column(page, 5), QStringList{"Assigned profile inactive - inspect"});

        // The examiner filter is lifted first because it still points to B, while the row expected
        // next belongs to A.
        chooseOfficeWorklistWidget(examiner, QString());
        auto *stage = child<QComboBox>(page, "officeWorkStage");
        // B reviewed the first exam; B is inactive now, so that review is stale.
        chooseOfficeWorklistWidget(stage, "stale_review");
        QCOMPARE(column(page, 3), QStringList{"Avi Cohen"});
        chooseOfficeWorklistWidget(stage, QString());
        auto *search = child<QLineEdit>(page, "officeWorkSearch");
        // The search ignores case, also matches the start of an exam id, and treats a text of
        // blanks as no search, which brings back all three rows.
        search->setText("NOA");
        QCOMPARE(column(page, 1), QStringList{"Noa Shalev"});
        search->setText(o.third.examId.left(8));
        QCOMPARE(column(page, 2), QStringList{o.third.examId});
        search->setText("   ");
        QCOMPARE(rows(page)->topLevelItemCount(), 3);

        // A remembered examiner no longer listed falls back to all examiners.
        chooseOfficeWorklistWidget(examiner, o.b);
        // Foreign key checks are switched off so that the examiner can be deleted while exam data
        // still names it. The second exam must stay in the list even then.
        store->execute("PRAGMA foreign_keys=OFF");
        store->execute("DELETE FROM office_examiners WHERE examiner_id=?", {o.b});
        page.refresh();
        QCOMPARE(examiner->currentIndex(), 0);
        QCOMPARE(rows(page)->topLevelItemCount(), 3);
    }

    void navigation()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Office o = makeOffice(*store);
        OfficeWorklistWidget page(store.get());
        QSignalSpy open(&page, &OfficeWorklistWidget::openExam);
        QSignalSpy preparation(&page, &OfficeWorklistWidget::openPreparation);
        auto *guidance = child<QLabel>(page, "officePreparationGuidance");
        QCOMPARE(guidance->text(), QStringLiteral("Select an examination to read its next preparation action."));
        // Row 2 is the first exam, given the order third, second, first. Selecting it copies
        // column 7 into the guidance label; the check for a non-empty text is needed because two
        // empty strings would compare equal.
        rows(page)->setCurrentItem(rows(page)->topLevelItem(2));
        QCOMPARE(guidance->text(), rows(page)->topLevelItem(2)->text(7));
        QVERIFY(!guidance->text().isEmpty());
        child<QPushButton>(page, "officeWorkOpen")->click();
        QCOMPARE(open.size(), 1);
        // The signal carries the case id first and the exam id second.
        QCOMPARE(open.at(0).at(0).toString(), o.first.caseId);
        QCOMPARE(open.at(0).at(1).toString(), o.first.examId);
        child<QPushButton>(page, "officeWorkOpenPreparation")->click();
        QCOMPARE(preparation.size(), 1);
        QCOMPARE(preparation.at(0).at(1).toString(), o.first.examId);

        // The exam moved to another case after the refresh.
        store->execute("PRAGMA foreign_keys=OFF");
        store->execute("UPDATE exams SET case_id=? WHERE id=?", {o.second.caseId, o.first.examId});
        // The row still holds the old case, so the click has to check the store again. The spy
        // stays at 1 from the earlier click, and the list and guidance are cleared instead of
        // leaving outdated rows on screen.
        child<QPushButton>(page, "officeWorkOpenPreparation")->click();
        QCOMPARE(preparation.size(), 1);
        QCOMPARE(rows(page)->topLevelItemCount(), 0);
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Preparation navigation unavailable. Refresh and recheck access/context; no "
                                              "recording was started."));
        QCOMPARE(guidance->text(), QStringLiteral("Select an examination to read its next preparation action."));
    }

    void failedRefreshShowsNoPartialList()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        auto store = openStore(db);
        const Office o = makeOffice(*store);
        OfficeWorklistWidget page(store.get());
        QCOMPARE(rows(page)->topLevelItemCount(), 3);
        store->execute("PRAGMA foreign_keys=OFF");
        // Only one of the three exams loses its examinee, yet the page must show no rows at all,
        // since a list of the two intact ones could pass for complete.
        store->execute("DELETE FROM persons WHERE id=?", {o.first.personId});
        page.refresh();
        QCOMPARE(rows(page)->topLevelItemCount(), 0);
        QCOMPARE(statusOfficeWorklistWidget(page), QStringLiteral("Worklist unverified - Record not found"));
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
        // Set before the page is built, so that the page takes its texts and layout direction from
        // this language.
        Language switched(column, language);
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Office o = makeOffice(*store);
        // Adds a second exam for A, with a frozen question set, so filtering by A leaves two rows:
        // this one and the first exam.
        const Scene frozen = makeScene(*store);
        assign(*store, frozen.examId, o.a);
        PlanTest::freezeManual(*store, frozen, 1);
        OfficeWorklistWidget page(store.get());
        QCOMPARE(page.layoutDirection(), column == 1 ? Qt::RightToLeft : Qt::LeftToRight);
        chooseOfficeWorklistWidget(child<QComboBox>(page, "officeWorkExaminer"), o.a);
        QCOMPARE(rows(page)->topLevelItemCount(), 2);
        // The Hebrew run only asks that the cell differs from this English text, so the
        // translation can be reworded without touching the test.
        if (column == 1)
            QVERIFY(rows(page)->topLevelItem(0)->text(5) != QStringLiteral("Needs human opinion draft"));
        rows(page)->setCurrentItem(rows(page)->topLevelItem(0));
        grabIfAsked(page, QStringLiteral("office-worklist-%1.png").arg(language), QSize(1600, 700));
    }
};

QTEST_MAIN(tst_OfficeWorklistWidget)
#include "tst_OfficeWorklistWidget.moc"
