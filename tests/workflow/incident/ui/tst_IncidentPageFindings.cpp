// The incident page hosts the findings tab in its twelfth place: it hands the tab every loaded
// snapshot, routes a drill-down to it, reloads after its saves and turns its report request
// into the report place.
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/exam/ui/FindingsTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

class tst_IncidentPageFindings : public QObject
{
    Q_OBJECT

private slots:
    void findingsPlaceIsWired()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowTestDatabase db;
        QVERIFY(WorkspaceFixture::addReviewer(db.path()));
        WorkflowService service(db.path());
        WorkspaceFixture::FullIncident full;
        QCOMPARE(WorkspaceFixture::seedFullIncidentAsReviewer(service, full), QString());

        RecordingAskUser ask;
        IncidentWorkspacePage page(&service, nullptr, nullptr, &ask);
        auto *tab = qobject_cast<FindingsTab *>(page.tabs()->widget(11));
        QVERIFY(tab);
        QCOMPARE(page.tabs()->tabBar()->tabData(11).toString(), QStringLiteral("Findings"));
        page.reloadIncident(full.incidentId);
        QCOMPARE(tab->selectedExamId(), full.examId);
        QCOMPARE(tab->currentFinding().finding_id, full.findingId);

        page.tabs()->setCurrentIndex(0);
        page.openExamInFindings(full.examId);
        QCOMPARE(page.tabs()->currentIndex(), 11);
        QCOMPARE(tab->selectedExamId(), full.examId);

        // A save reloads the page, which hands the tab the new snapshot.
        QSignalSpy saved(&page, &IncidentWorkspacePage::incidentSaved);
        tab->findChild<QPlainTextEdit *>(QStringLiteral("findingsLimitations"))->setPlainText(QStringLiteral("Noted."));
        tab->findChild<QPushButton *>(QStringLiteral("saveDraftFindings"))->click();
        QCOMPARE(ask.asked, QStringList());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(page.snapshot().findings.size(), 1);
        QCOMPARE(page.snapshot().findings.first().limitation_summary, QStringLiteral("Noted."));

        tab->findChild<QPushButton *>(QStringLiteral("openReportPreview"))->click();
        QCOMPARE(page.tabs()->currentIndex(), 13);
    }
};

QTEST_MAIN(tst_IncidentPageFindings)
#include "tst_IncidentPageFindings.moc"
