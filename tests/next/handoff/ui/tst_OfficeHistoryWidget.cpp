/*
 * Checks the history inspector by saving records through a Store, pointing the page at an exam and
 * reading back the tree, the two text panes and the status line. Control runs from setExam, which
 * fills the tree, to a change of current row, which fills the panes and the status. Widgets are
 * looked up by object name, so those names are part of what the tests hold fixed. The rendering
 * test needs no store: it calls the draft renderer directly and compares its whole output.
 */
#include "tests/next/OfficeUiTestSupport.h"

#include "next/handoff/ui/OfficeHistoryWidget.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>

using namespace StoreTest;
using namespace OfficeTest;
using KestrilonNext::OfficeHistoryWidget;

namespace {

QTreeWidget *records(QWidget &page)
{
    return child<QTreeWidget>(page, "officeInspectionRecords");
}

QString statusOfficeHistoryWidget(QWidget &page)
{
    return child<QLabel>(page, "officeInspectionStatus")->text();
}

// Matches on the record id kept under Qt::UserRole in column 1, not on visible text, which two
// records could share. Returns null when no row carries the id. The tests look the row up again at
// each use, so no item pointer is held across a setExam.
QTreeWidgetItem *rowOf(QWidget &page, const QString &recordId)
{
    for (int i = 0; i < records(page)->topLevelItemCount(); ++i)
        if (records(page)->topLevelItem(i)->data(1, Qt::UserRole).toString() == recordId)
            return records(page)->topLevelItem(i);
    return nullptr;
}

}

class tst_OfficeHistoryWidget : public QObject
{
    Q_OBJECT

private slots:
    // Four records are saved here, an assignment, opinions v1 and v2 and one review of v2, and
    // that is where the expected count of 4 rows comes from.
    void rowsAndInspection()
    {
        Folders folders;
        auto store = openStore(folders.path("case.ksnext"));
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        const QString b = registerExaminer(*store, "Bella Roth", "ST-B");
        const QString assignment = assign(*store, scene.examId, a);
        const QString v1 = writeOpinion(*store, scene.examId, a);
        // Only the limitations differ from v1, which is why the status line further down must name
        // that one field as changed.
        QJsonObject amendment = opinionRequest(a, "No significant findings", v1);
        amendment.insert("limitations", "Only the second chart");
        const QString v2 = store->appendOfficeOpinion(scene.examId, assignment, amendment, "Examiner E", v1);
        // Read after v2 is saved, so the digest given to appendPeerReview describes the state that
        // includes v2.
        const QJsonObject reviewStatus = store->peerReviewStatus(scene.examId);
        const QString review = store->appendPeerReview(scene.examId, b, "changes_requested", "Basis is thin", "Reviewer R", true,
                                                       reviewStatus.value("dependencies_digest").toString(), "");

        OfficeHistoryWidget page(store.get());
        QCOMPARE(page.objectName(), QStringLiteral("officeHistoryInspector"));
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("Select an examination first."));
        page.setExam(scene.examId);
        QCOMPARE(records(page)->topLevelItemCount(), 4);
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("4 saved records. Select a row to inspect; no editor is loaded or changed."));
        // Oldest first by the full UTC text.
        QStringList times;
        for (int i = 0; i < 4; ++i)
            times << records(page)->topLevelItem(i)->text(0);
        // Comparing the list with a sorted copy of itself checks the order without knowing any
        // clock value; rows with equal times pass as well.
        QStringList sorted = times;
        sorted.sort();
        QCOMPARE(times, sorted);
        QCOMPARE(rowOf(page, assignment)->text(1), QStringLiteral("Assignment"));
        QCOMPARE(rowOf(page, v2)->text(1), QStringLiteral("Opinion draft v2"));
        QCOMPARE(rowOf(page, review)->text(2), QStringLiteral("Bella Roth"));

        // One selection fills both panes: v2 in the detail pane and v1, the version it amends, in
        // the other.
        records(page)->setCurrentItem(rowOf(page, v2));
        const QString detail = child<QPlainTextEdit>(page, "officeInspectionDetail")->toPlainText();
        QVERIFY(detail.startsWith("Human opinion DRAFT - not released\nVersion: 2\nExaminer snapshot: Avi Cohen\n"));
        QVERIFY(detail.endsWith("\n\nAttribution: Operator-declared or legacy evidence; not promoted to authenticated authorship."));
        QVERIFY(child<QPlainTextEdit>(page, "officeInspectionPrevious")->toPlainText().startsWith(
            "Previous saved version (not necessarily an amendment)\n\nHuman opinion DRAFT - not released\nVersion: 1\n"));
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("Read-only | Relation: amends_exact_previous | Changed text fields: limitations. A "
                                              "separate opinion is not an amendment; a historical review is not current approval."));

        // An assignment has no earlier version, so the second pane must be emptied rather than
        // keep v1 from the row selected before.
        records(page)->setCurrentItem(rowOf(page, assignment));
        QCOMPARE(child<QPlainTextEdit>(page, "officeInspectionPrevious")->toPlainText(), QString());
        QVERIFY(child<QPlainTextEdit>(page, "officeInspectionDetail")->toPlainText().startsWith("Assignment snapshot\nExaminer: Avi Cohen\n"));
        QVERIFY(statusOfficeHistoryWidget(page).contains("Changed text fields: none / not applicable."));

        // For a review the second pane shows the opinion that was reviewed, here v2, under a
        // heading different from the one used for a previous version.
        records(page)->setCurrentItem(rowOf(page, review));
        QVERIFY(child<QPlainTextEdit>(page, "officeInspectionPrevious")->toPlainText().startsWith(
            "Exact opinion reviewed (not the latest draft)\n\nHuman opinion DRAFT - not released\nVersion: 2\n"));
        QVERIFY(statusOfficeHistoryWidget(page).contains("Relation: reviews_exact_opinion"));

        // The reviewed draft is changed behind the page: inspection is blocked, panes are empty.
        QJsonObject draft = store->loadRecord("office_opinions", v2);
        draft.remove("id");
        draft.insert("summary", "Rewritten");
        // Writing to the table directly goes round the append methods: the review still points at
        // v2, but v2 no longer has the content that was reviewed.
        store->execute("UPDATE office_opinions SET payload=? WHERE id=?", {store->protectPayload(draft), v2});
        // The review row is already current, and Qt signals no change when the same item is set
        // again. Clearing the current item first makes the next line a real change that runs the
        // inspection again.
        records(page)->setCurrentItem(nullptr);
        records(page)->setCurrentItem(rowOf(page, review));
        QCOMPARE(child<QPlainTextEdit>(page, "officeInspectionDetail")->toPlainText(), QString());
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("History inspection blocked. Access or record lineage could not be verified; no "
                                              "records or pending editors were changed."));

        page.setExam(QString());
        QCOMPARE(records(page)->topLevelItemCount(), 0);
    }

    void schemaAndAccess()
    {
        Folders folders;
        const QString db = folders.path("case.ksnext");
        createEdition(db, "3");
        // The store's callback captures this flag by reference, so flipping it withdraws or
        // restores access on a store that is already open. It is declared before the store and
        // therefore outlives it.
        bool refuse = false;
        auto store = std::make_unique<KestrilonNext::Store>([&refuse] {
            if (refuse)
                throw KestrilonNext::Error("Signed out");
        });
        store->open(db, false);
        const Scene scene = makeScene(*store);
        const QString a = registerExaminer(*store, "Avi Cohen", "ST-A");
        assign(*store, scene.examId, a);
        OfficeHistoryWidget page(store.get());
        page.setExam(scene.examId);
        QCOMPARE(records(page)->topLevelItemCount(), 1);
        // The row listed a moment ago must disappear when access is refused; stale rows under an
        // error message would fail the count of 0.
        refuse = true;
        page.setExam(scene.examId);
        QCOMPARE(records(page)->topLevelItemCount(), 0);
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("History unavailable. Recheck access and examination context; no records were changed."));
        // Access is restored first, so the message checked next can come only from the schema
        // version and not from the refusal.
        refuse = false;
        // The version is changed while store and page stay open. The same page then reports it, so
        // setExam has to look at the version on each load.
        sqlite(db, "UPDATE metadata SET value='2' WHERE key='schema_version'");
        page.setExam(scene.examId);
        QCOMPARE(statusOfficeHistoryWidget(page), QStringLiteral("Office history requires schema 3 or later; no migration is performed."));
    }

    void renderedDraft()
    {
        QCOMPARE(KestrilonNext::renderOpinionDraftText(QJsonObject()), QStringLiteral("No previous opinion in this examination."));
        // Each field has its own short value, so two swapped fields would show up in the
        // comparison. The numeric version 3 must come out as plain "3", and the text ends at "Li"
        // with no newline after it.
        const QJsonObject draft{{"version", 3}, {"examiner_name", "Avi"}, {"staff_reference", "S"}, {"created_at", "T"},
                                {"operator", "O"}, {"summary", "Su"}, {"basis", "Ba"}, {"limitations", "Li"}};
        QCOMPARE(KestrilonNext::renderOpinionDraftText(draft),
                 QStringLiteral("Human opinion DRAFT - not released\nVersion: 3\nExaminer snapshot: Avi\nStaff reference: S\n"
                                "Recorded UTC: T\nOperator attribution: O\n\nSummary\nSu\n\nEvidence basis / observations\nBa\n\n"
                                "Limitations / missing evidence\nLi"));
    }
};

QTEST_MAIN(tst_OfficeHistoryWidget)
#include "tst_OfficeHistoryWidget.moc"
