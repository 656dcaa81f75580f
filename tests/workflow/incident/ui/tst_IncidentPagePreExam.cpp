// The incident page hosts the suitability, consent and exam plan tabs in its seventh to ninth
// places: it hands each the loaded incident and reloads after their saves, so each shows what
// the database now holds.
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "workflow/exam/ui/ConsentComplianceTab.h"
#include "workflow/exam/ui/ExamPlanTab.h"
#include "workflow/exam/ui/SuitabilityTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QtTest>

class tst_IncidentPagePreExam : public QObject
{
    Q_OBJECT

private slots:
    // One page and one database serve the whole test, so the save counts run on: 1 after the
    // postponement, 2 after the refusal, 3 after the generated plan. Moving a step changes what
    // the later ones must expect.
    void tabsAreHostedAndReloaded()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowTestDatabase db;
        QVERIFY(WorkspaceFixture::addReviewer(db.path()));
        WorkflowService service(db.path());
        WorkspaceFixture::FullIncident full;
        QCOMPARE(WorkspaceFixture::seedFullIncidentAsReviewer(service, full), QString());

        RecordingAskUser ask;
        IncidentWorkspacePage page(&service, nullptr, nullptr, &ask);
        // Tab indexes start at zero, so the seventh to ninth places are widgets 6 to 8. A tab of
        // another type gives a null pointer here, which the check below reports before anything is
        // read through it.
        auto *suitability = qobject_cast<SuitabilityTab *>(page.tabs()->widget(6));
        auto *consent = qobject_cast<ConsentComplianceTab *>(page.tabs()->widget(7));
        auto *plan = qobject_cast<ExamPlanTab *>(page.tabs()->widget(8));
        QVERIFY(suitability && consent && plan);
        // The names are read from the tab data, not from the visible tab text.
        QCOMPARE(page.tabs()->tabBar()->tabData(6).toString(), QStringLiteral("Suitability"));
        QCOMPARE(page.tabs()->tabBar()->tabData(7).toString(), QStringLiteral("Consent / Compliance"));
        QCOMPARE(page.tabs()->tabBar()->tabData(8).toString(), QStringLiteral("Exam Plan"));
        page.reloadIncident(full.incidentId);
        QCOMPARE(suitability->currentReview().case_person_id, full.examineeId);
        QVERIFY(suitability->currentReview().suitability_review_id > 0);
        QCOMPARE(consent->findChild<QTableWidget *>(QStringLiteral("consentTable"))->rowCount(), 1);
        QCOMPARE(plan->currentPlan().exam_plan_id, full.examPlanId);

        // The spy starts after the first load, so that load is not part of the counts below.
        QSignalSpy saved(&page, &IncidentWorkspacePage::incidentSaved);
        suitability->findChild<QPushButton *>(QStringLiteral("suitabilityMarkPostpone"))->click();
        QCOMPARE(ask.asked, QStringList());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(page.snapshot().suitabilityReviews.first().final_suitability_status, QStringLiteral("postpone"));
        QCOMPARE(suitability->currentReview().final_suitability_status, QStringLiteral("postpone"));

        // The table is looked up before the save and read again after it, so the reload has to
        // refill this same widget and not replace it.
        auto *table = consent->findChild<QTableWidget *>(QStringLiteral("consentTable"));
        table->selectRow(0);
        consent->findChild<QPushButton *>(QStringLiteral("consentRecordRefusal"))->click();
        QCOMPARE(ask.asked, QStringList());
        QCOMPARE(saved.count(), 2);
        // A refusal is stored as a record of its own beside the selected consent, so one consent
        // becomes two.
        QCOMPARE(page.snapshot().consents.size(), 2);
        QCOMPARE(table->rowCount(), 2);
        // After the reload the form holds a new consent again.
        QCOMPARE(consent->currentConsent().consent_id, 0);

        plan->findChild<QPushButton *>(QStringLiteral("examPlanGenerate"))->click();
        QCOMPARE(saved.count(), 3);
        QCOMPARE(page.snapshot().examPlans.size(), 2);
        // Generating adds a plan and leaves the seeded one stored. The new plan has the higher id,
        // and both the tab and the snapshot must now point to it.
        QVERIFY(plan->currentPlan().exam_plan_id > full.examPlanId);
        QCOMPARE(plan->currentPlan().exam_plan_id, page.snapshot().selectedExamPlanId);
    }
};

QTEST_MAIN(tst_IncidentPagePreExam)
#include "tst_IncidentPagePreExam.moc"
