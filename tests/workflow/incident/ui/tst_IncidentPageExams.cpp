// The incident page hosts the exam preparation and exams tabs in their places: the exams tab's
// requests open the exam in preparation or launch it there, a launch reloads the page, and a
// launch of an exam the database does not hold never starts another one.
#include "RecordingAskUser.h"
#include "ServiceTestSupport.h"
#include "WorkflowTestDatabase.h"
#include "WorkspaceFixture.h"

#include "classic/window/LiveExamWindow.h"
#include "workflow/exam/ui/ExamPreparationTab.h"
#include "workflow/exam/ui/ExamsTab.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

class ReasonAsk : public RecordingAskUser
{
public:
    bool askTextOver(QWidget *, const QString &title, const QString &, const QString &, bool, QString &text) override
    {
        asked << QStringLiteral("text|") + title;
        text = QStringLiteral("Supervisor agreed");
        return true;
    }
};

class LinkingWindow : public LiveExamWindow
{
public:
    WorkflowService *service = nullptr;
    QVector<int> started;
    bool startWorkflowExam(const LiveExamLaunch &launch, QString *) override
    {
        started << launch.exam_id;
        return service->linkLegacySession(launch.exam_id, 55, launch.exam_row_state).ok;
    }
    bool openLegacyReview(int, QString *) override { return false; }
};

}

class tst_IncidentPageExams : public QObject
{
    Q_OBJECT

private slots:
    void examPlacesAreWired()
    {
        QVERIFY2(WorkflowTestDatabase::setupError().isEmpty(), qPrintable(WorkflowTestDatabase::setupError()));
        WorkflowTestDatabase db;
        QVERIFY(WorkspaceFixture::addReviewer(db.path()));
        WorkflowService service(db.path());
        WorkspaceFixture::FullIncident full;
        QCOMPARE(WorkspaceFixture::seedFullIncidentAsReviewer(service, full), QString());

        ReasonAsk ask;
        LinkingWindow window;
        window.service = &service;
        IncidentWorkspacePage page(&service, &window, nullptr, &ask);
        auto *preparation = qobject_cast<ExamPreparationTab *>(page.tabs()->widget(9));
        auto *exams = qobject_cast<ExamsTab *>(page.tabs()->widget(10));
        QVERIFY(preparation && exams);
        QCOMPARE(page.tabs()->tabBar()->tabData(9).toString(), QStringLiteral("Exam Preparation"));
        QCOMPARE(page.tabs()->tabBar()->tabData(10).toString(), QStringLiteral("Exams"));
        page.reloadIncident(full.incidentId);
        auto *table = exams->findChild<QTableWidget *>(QStringLiteral("examsTable"));
        QCOMPARE(table->rowCount(), 1);

        // The exams tab asks, the page opens the exam in preparation.
        page.openExamInExams(full.examId);
        QCOMPARE(page.tabs()->currentIndex(), 10);
        QCOMPARE(exams->selectedExamId(), full.examId);
        exams->findChild<QPushButton *>(QStringLiteral("examsOpenPreparation"))->click();
        QCOMPARE(page.tabs()->currentIndex(), 9);
        QCOMPARE(preparation->currentExam().exam_id, full.examId);

        // An exam the database does not hold: refused, nothing launched, the shown exam kept.
        ask.asked.clear();
        QVERIFY(!page.openLiveExam(full.examId + 1000));
        QVERIFY(window.started.isEmpty());
        QCOMPARE(preparation->currentExam().exam_id, full.examId);
        QCOMPARE(ask.asked.size(), 1);

        // Launched from the exams tab: the window links its session and the page reloads.
        QSignalSpy saved(&page, &IncidentWorkspacePage::incidentSaved);
        page.tabs()->setCurrentIndex(10);
        exams->selectExam(full.examId);
        ask.asked.clear();
        exams->findChild<QPushButton *>(QStringLiteral("examsOpenLiveExam"))->click();
        QCOMPARE(window.started, QVector<int>{full.examId});
        QCOMPARE(page.tabs()->currentIndex(), 9);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(page.snapshot().exams.first().legacy_session_id, 55);
        QCOMPARE(table->item(0, 6)->text(), QStringLiteral("55"));

        // "Refresh" of the exams tab reloads the page.
        exams->findChild<QPushButton *>(QStringLiteral("examsRefresh"))->click();
        QCOMPARE(saved.count(), 2);
    }
};

QTEST_MAIN(tst_IncidentPageExams)
#include "tst_IncidentPageExams.moc"
