/*
 * Checks how the audit tab turns an incident snapshot into table rows, and how its filter and
 * column widths follow later snapshots. Most tests build a small snapshot in memory, hand it to a
 * tab through setWorkspace(), choose a filter by its code and compare whole columns of text. The
 * last test loads an incident saved through the service, to check that real records end up under
 * the expected filters. Column widths are fitted only when the event loop runs, so the width tests
 * process events before measuring.
 */
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/incident/ui/AuditTab.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QtTest>

namespace {

// The id also drives the time and the note, which makes rows easy to tell apart: id 3 gives a time
// ending in "09:00:03" and the note "Note 3".
AuditLogRecord audit(int id, const QString &entity, int entityId)
{
    AuditLogRecord a;
    a.audit_id = id;
    a.entity_name = entity;
    a.entity_id = entityId;
    a.action_type = QStringLiteral("update");
    a.performed_by = QStringLiteral("examiner");
    a.performed_at = QStringLiteral("2026-12-14 09:00:%1").arg(id, 2, 10, QLatin1Char('0'));
    a.note = QStringLiteral("Note %1").arg(id);
    return a;
}

IncidentWorkspaceSnapshot snapshot()
{
    IncidentWorkspaceSnapshot s;
    // Listed from the highest id down, an order the tests expect to find unchanged in the table.
    s.auditEntries << audit(3, QStringLiteral("incident_issues"), 12) << audit(2, QStringLiteral("incidents"), 1)
                   << audit(1, QStringLiteral("exam_plans"), 4);
    WorkflowRuleHitRecord hit;
    hit.workflow_rule_hit_id = 5;
    // An inactive hit is what makes the By column read "resolved" in the test of the full list.
    hit.is_active = false;
    hit.triggered_at = QStringLiteral("2026-01-01 00:00:00");
    hit.severity = QStringLiteral("warning");
    hit.message_text = QStringLiteral("Consent is missing.");
    s.ruleHits << hit;
    return s;
}

QTableWidget *tableAuditTab(AuditTab &tab)
{
    return tab.findChild<QTableWidget *>(QStringLiteral("auditTable"));
}

QComboBox *filter(AuditTab &tab)
{
    return tab.findChild<QComboBox *>(QStringLiteral("auditFilter"));
}

// Reads the text of one column from top to bottom. Each row must have an item in that column, as
// the result is used without a null check.
QStringList column(AuditTab &tab, int c)
{
    QStringList list;
    for (int row = 0; row < tableAuditTab(tab)->rowCount(); ++row)
        list << tableAuditTab(tab)->item(row, c)->text();
    return list;
}

// Selects by the stored code, not by the visible label. An unknown code gives index -1 and so no
// selection, which later row checks would show only indirectly.
void choose(AuditTab &tab, const char *code)
{
    filter(tab)->setCurrentIndex(filter(tab)->findData(QString::fromLatin1(code)));
}

} // namespace

class AuditTabTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyBeforeTheFirstSnapshot_data()
    {
        QTest::addColumn<QString>("code");
        QTest::newRow("all") << "all";
        QTest::newRow("governance") << "governance";
        QTest::newRow("findings") << "findings";
    }
    void emptyBeforeTheFirstSnapshot()
    {
        QFETCH(QString, code);
        AuditTab tab;
        choose(tab, code.toLatin1().constData());
        // Confirms that the code exists in the filter; otherwise an empty table would prove
        // nothing about it.
        QCOMPARE(filter(tab)->currentData().toString(), code);
        QCOMPARE(tableAuditTab(tab)->rowCount(), 0);
    }

    void tableIsReadOnlyAndLeftToRight()
    {
        AuditTab tab;
        QCOMPARE(filter(tab)->currentData().toString(), QStringLiteral("all"));
        QCOMPARE(filter(tab)->count(), 9);
        QStringList headers;
        for (int c = 0; c < tableAuditTab(tab)->columnCount(); ++c)
            headers << tableAuditTab(tab)->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, QStringList({"Performed At", "By", "Entity", "Action", "Note"}));
        QCOMPARE(tableAuditTab(tab)->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(tableAuditTab(tab)->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(tableAuditTab(tab)->horizontalHeader()->stretchLastSection());
        QCOMPARE(tableAuditTab(tab)->layoutDirection(), Qt::LeftToRight);
        // Filled only now, because the check of the item flags needs rows to look at.
        tab.setWorkspace(snapshot());
        for (int row = 0; row < tableAuditTab(tab)->rowCount(); ++row)
            for (int c = 0; c < 5; ++c)
                QVERIFY(!(tableAuditTab(tab)->item(row, c)->flags() & Qt::ItemIsEditable));
    }

    void allListsGovernanceAfterEveryAuditRow()
    {
        AuditTab tab;
        tab.setWorkspace(snapshot());
        // The three audit rows keep the snapshot's order and the rule hit follows them, labelled
        // with its own id 5.
        QCOMPARE(column(tab, 2), QStringList({"incident_issues #12", "incidents #1", "exam_plans #4",
                                              "workflow_rule_hit #5"}));
        QCOMPARE(column(tab, 1), QStringList({"examiner", "examiner", "examiner", "resolved"}));
        QCOMPARE(column(tab, 0).last(), QStringLiteral("2026-01-01 00:00:00"));
    }

    // A new snapshot keeps the chosen filter; the tableAuditTab follows the newest snapshot.
    void filterSurvivesANewSnapshot()
    {
        AuditTab tab;
        tab.setWorkspace(snapshot());
        // Matches "incidents" but not "incident_issues", although both names begin with the same
        // word.
        choose(tab, "incident");
        QCOMPARE(column(tab, 2), QStringList({"incidents #1"}));
        IncidentWorkspaceSnapshot next = snapshot();
        // Placed at the front, so the expected notes are "Note 9" and then "Note 2"; the other two
        // audit rows stay filtered out.
        next.auditEntries.prepend(audit(9, QStringLiteral("incidents"), 1));
        tab.setWorkspace(next);
        QCOMPARE(filter(tab)->currentData().toString(), QStringLiteral("incident"));
        QCOMPARE(column(tab, 4), QStringList({"Note 9", "Note 2"}));
        choose(tab, "governance");
        QCOMPARE(column(tab, 2), QStringList({"workflow_rule_hit #5"}));
        // The governance filter is still chosen, so its one row has to disappear along with the
        // old snapshot.
        tab.setWorkspace(IncidentWorkspaceSnapshot());
        QCOMPARE(tableAuditTab(tab)->rowCount(), 0);
    }

    // Columns are fitted to what is shown once control returns to the event loop, also after
    // a fill and a filter change in the same turn.
    void columnsFitTheShownRows()
    {
        AuditTab tab;
        tab.resize(900, 400);
        tab.show();
        IncidentWorkspaceSnapshot s = snapshot();
        // Changes the first entry, which is row 0 in the table and therefore the cell measured
        // below.
        s.auditEntries.first().entity_name = QStringLiteral("question_sets_v2_with_a_much_longer_entity_name_than_usual");
        tab.setWorkspace(s);
        QApplication::processEvents();
        const QFontMetrics metrics = tableAuditTab(tab)->fontMetrics();
        // Measured from the cell's full text, including the " #12" that the tab adds to the name.
        const int longEntity = metrics.horizontalAdvance(tableAuditTab(tab)->item(0, 2)->text());
        QVERIFY2(tableAuditTab(tab)->columnWidth(2) >= longEntity,
                 qPrintable(QString("%1 < %2").arg(tableAuditTab(tab)->columnWidth(2)).arg(longEntity)));
        // Events are not processed between the fill and the filter change, so both fall in one
        // turn of the event loop and the fit must use the final rows.
        tab.setWorkspace(snapshot());
        choose(tab, "governance");
        QApplication::processEvents();
        QCOMPARE(column(tab, 2), QStringList({"workflow_rule_hit #5"}));
        // The column has to shrink again once the long name is gone, yet stay wide enough for the
        // remaining text, as the next check requires.
        QVERIFY(tableAuditTab(tab)->columnWidth(2) < longEntity);
        QVERIFY(tableAuditTab(tab)->columnWidth(2) >= metrics.horizontalAdvance(QStringLiteral("workflow_rule_hit #5")));
    }

    // A careless owner destroys the tab right after handing it a snapshot, before the event
    // loop runs its pending column fit.
    void destroyedBeforeItsColumnsAreFitted()
    {
        // Created with new because the test itself deletes it before any events are processed.
        auto *tab = new AuditTab;
        tab->setWorkspace(snapshot());
        // Tracks the table, a child of the tab, and turns null when deleting the tab takes the
        // table with it.
        QPointer<QTableWidget> shown = tableAuditTab(*tab);
        delete tab;
        QVERIFY(shown.isNull());
        // A fit still queued would now call into the freed tableAuditTab (a crash, or a sanitizer report).
        QApplication::processEvents();
    }

    // An incident saved through the service, with its override, exam, finding and
    // attachment: what the real loader gives lands under the right filters.
    void realIncidentUnderEachFilter()
    {
        WorkflowTestDatabase db;
        QVERIFY2(db.isValid(), qPrintable(WorkflowTestDatabase::setupError()));
        const QString password = QStringLiteral("correct horse 7");
        // Stores the hash of the same password that the login below presents in plain form.
        QVERIFY(ServiceTestSupport::addUser(db.path(), "rev", "Rick Reviewer", WorkflowPasswordHash::hash(password),
                                            "s", true, {"reviewer"}));
        WorkflowService service(db.path());
        QVERIFY(service.login(QStringLiteral("rev"), password).ok);
        WorkspaceFixture::FullIncident full;
        // Returns an error text that is empty on success, so a failed step of the seeding is
        // printed by the comparison. The ids it creates are left in the struct.
        QCOMPARE(WorkspaceFixture::seedFullIncident(service, full), QString());
        IncidentWorkspaceSnapshot s;
        QVERIFY(service.loadIncidentWorkspace(full.incidentId, s).ok);
        // Needed because the first override is read near the end, and first() on an empty list is
        // not allowed.
        QVERIFY(!s.overrides.isEmpty());

        AuditTab tab;
        tab.setWorkspace(s);
        const int all = tableAuditTab(tab)->rowCount();
        // Under "all", each record of these six lists takes exactly one row, so the table's size
        // is the sum of theirs.
        QCOMPARE(all, s.auditEntries.size() + s.overrides.size() + s.ruleHits.size() + s.sourceMetadata.size()
                          + s.eventReviews.size() + s.repeatGroupReviews.size());
        choose(tab, "attachments");
        // With no rows the loop below would pass without checking anything.
        QVERIFY(tableAuditTab(tab)->rowCount() >= 1);
        for (const QString &entity : column(tab, 2))
            QVERIFY2(entity.startsWith(QStringLiteral("incident_attachments #")), qPrintable(entity));
        QVERIFY(column(tab, 4).contains(QStringLiteral("Attachment reference added.")));
        choose(tab, "findings");
        QVERIFY(column(tab, 2).contains(QStringLiteral("findings #%1").arg(full.findingId)));
        choose(tab, "governance");
        // An override appears as "workflow_override #" plus its id, and the text checked next
        // shows that its reason lands in the Note column.
        QVERIFY(column(tab, 2).contains(QStringLiteral("workflow_override #%1").arg(s.overrides.first().workflow_override_id)));
        QVERIFY(column(tab, 4).contains(QStringLiteral("Late start agreed with counsel.")));
    }
};

// Runs each private slot with an application object in place; the widgets need one. The generated
// moc file is included because the class is defined in this source file.
QTEST_MAIN(AuditTabTest)
#include "tst_AuditTab.moc"
