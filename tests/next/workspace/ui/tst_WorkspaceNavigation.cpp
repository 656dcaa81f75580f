#include "WorkspaceTestSupport.h"
#include "tests/next/PlanTestSupport.h"
#include "tests/next/recovery/RecoveryTestSupport.h"
#include "tests/next/AnalysisTestSupport.h"
#include "tests/next/RecordingTestSupport.h"
#include "next/store/NativeOwnerRead.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/ui/SessionRecordingWidget.h"
#include "next/handoff/ui/OfficeWorklistWidget.h"
#include "next/recovery/SessionBundleOperations.h"
#include "next/recovery/ui/SessionBundleWidget.h"
#include "platform/HeldFile.h"

#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTabWidget>
#include <QTest>

#include <atomic>

using namespace WorkspaceTest;

namespace {

// Holds every read of a held file until released, so that a bundle operation keeps running.
class ReadGate : public HeldFile::Observer
{
public:
    QSemaphore open{0};
    std::atomic_bool holding{true};
    std::atomic_int waiting{0};
    void reading(const HeldFile::Identity &, qint64, qint64, int &) override
    {
        if (!holding.load())
            return;
        ++waiting;
        open.acquire();
        open.release();
    }
    void release()
    {
        holding.store(false);
        open.release();
    }
};

QJsonObject passed(const QString &step, const QString &detail)
{
    return QJsonObject{{"step", step}, {"status", "passed"}, {"detail", detail}};
}

QJsonObject blocked(const QString &step, const QString &detail)
{
    return QJsonObject{{"step", step}, {"status", "blocked"}, {"detail", detail}};
}

const QString nativeDetail = QStringLiteral("The standalone Hardware Lab is not the original-session handoff path.");
const QString analysisDetail = QStringLiteral("Wait for running analysis; checking never cancels or discards it.");
const QString attributionDetail =
    QStringLiteral("A typed name is attribution, not authentication or a signature.");
const QString officeDetail = QStringLiteral(
    "Save or explicitly clear pending Office fields; this check never saves or discards them.");
const QString examDetail =
    QStringLiteral("The selected saved examination was read under the current workspace access check.");
const QString readyDetail = QStringLiteral("Drafts and active/interrupted rehearsals are not current handoff offers.");

}

class tst_WorkspaceNavigation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { HeldFile::setObserverForTesting(nullptr); }
    void officeExamRefusals_data();
    void officeExamRefusals();
    void officeExamOpensTheOfficePage();
    void officePreparationForAnotherCaseSwitchesNothing();
    void officePreparationRefusals_data();
    void officePreparationRefusals();
    void closingWhileSessionBackupWorks();
    void recordedReviewBinding();
    void readinessOfAReadyExamInPreparationMode();
    void readinessEdgeCases_data();
    void readinessEdgeCases();
    void preparedOfferRefusals();
    void refusedRecoveryContextFailsTheRecordingAction();
    void guideCallbacksRefuse();
};

void tst_WorkspaceNavigation::officeExamRefusals_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("message");
    QTest::newRow("other case") << "mismatch" << "Examination context mismatch";
    QTest::newRow("case not listed") << "case" << "Case unavailable";
    QTest::newRow("exam not listed") << "exam" << "Examination unavailable";
    QTest::newRow("selectors disabled") << "locked" << "Stop active work before switching examinations";
    QTest::newRow("office text")
        << "office" << "Save or explicitly clear the current Office opinion/review text before switching examinations";
}

void tst_WorkspaceNavigation::officeExamRefusals()
{
    QFETCH(QString, which);
    QFETCH(QString, message);
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString otherCase = bench.store().createCase(StoreTest::caseRecord(QStringLiteral("Other")));
    bench.window->refreshSelectors();
    selectById(bench.window.get(), "caseSelector", scene.caseId);
    QString caseId = scene.caseId;
    QString examId = scene.examId;
    if (which == "mismatch")
        caseId = otherCase;
    if (which == "case") {
        auto *cases = child<QComboBox>(bench.window.get(), "caseSelector");
        const QSignalBlocker blocker(cases);
        cases->removeItem(cases->findData(scene.caseId));
    }
    if (which == "exam") {
        auto *exams = child<QComboBox>(bench.window.get(), "examSelector");
        const QSignalBlocker blocker(exams);
        exams->removeItem(exams->findData(scene.examId));
    }
    if (which == "locked")
        child<QComboBox>(bench.window.get(), "examSelector")->setEnabled(false);
    if (which == "office")
        child<QLineEdit>(bench.window->page(20), "officeExaminerName")->setText(QStringLiteral("x"));
    bench.window->tabs()->setCurrentIndex(2);
    const QString message2 = StoreTest::messageOf([&]() { bench.window->openOfficeExam(caseId, examId); });
    QCOMPARE(message2, message);
    if (which != "exam")
        QCOMPARE(bench.window->tabs()->currentIndex(), 2);
}

void tst_WorkspaceNavigation::officeExamOpensTheOfficePage()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString second = bench.store().createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second"}});
    bench.window->refreshSelectors();
    auto *worklist = static_cast<KestrilonNext::OfficeWorklistWidget *>(bench.window->page(21));
    emit worklist->openExam(scene.caseId, second);
    QVERIFY2(bench.ask.asked.empty(), qPrintable(bench.ask.texts("warn").join("|")));
    QCOMPARE(bench.window->currentExamId(), second);
    QCOMPARE(bench.window->tabs()->currentIndex(), 20);
}

void tst_WorkspaceNavigation::officePreparationForAnotherCaseSwitchesNothing()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString otherCase = bench.store().createCase(StoreTest::caseRecord(QStringLiteral("Other")));
    bench.window->refreshSelectors();
    bench.window->tabs()->setCurrentIndex(1);
    auto *worklist = static_cast<KestrilonNext::OfficeWorklistWidget *>(bench.window->page(21));
    emit worklist->openPreparation(otherCase, scene.examId);
    QCOMPARE(bench.ask.texts("warn"), QStringList{"Examination context mismatch"});
    QCOMPARE(bench.window->tabs()->currentIndex(), 1);
    QCOMPARE(child<QComboBox>(bench.window.get(), "caseSelector")->currentData().toString(), scene.caseId);
    // Its own case: the next preparation page opens.
    emit worklist->openPreparation(scene.caseId, scene.examId);
    QCOMPARE(bench.ask.texts("warn").size(), 1);
    const QJsonObject state = bench.store().examWorkflowState(scene.examId);
    const int expected = state.value("status").toString() == "partial_unverified" ? 15 : state.value("next_tab").toInt();
    QCOMPARE(bench.window->tabs()->currentIndex(), expected);
}

void tst_WorkspaceNavigation::officePreparationRefusals_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("message");
    QTest::newRow("selectors disabled") << "locked" << "Stop active work before opening another preparation action";
    QTest::newRow("office text, another exam")
        << "office" << "Save or explicitly clear unsaved Office work before switching examinations";
    QTest::newRow("next page disabled") << "page" << "The next preparation page is locked; no page was unlocked";
}

// The worklist's preparation request is refused whole: no selection, no page changes.
void tst_WorkspaceNavigation::officePreparationRefusals()
{
    QFETCH(QString, which);
    QFETCH(QString, message);
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store());
    const QString second = bench.store().createExam(scene.caseId, scene.personId, QJsonObject{{"title", "Second"}});
    bench.window->refreshSelectors();
    selectById(bench.window.get(), "caseSelector", scene.caseId);
    selectById(bench.window.get(), "examSelector", scene.examId);
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    QString examId = scene.examId;
    if (which == "locked")
        child<QComboBox>(bench.window.get(), "examineeSelector")->setEnabled(false);
    if (which == "office") {
        child<QLineEdit>(bench.window->page(20), "officeExaminerName")->setText(QStringLiteral("x"));
        examId = second;
    }
    const QJsonObject state = bench.store().examWorkflowState(scene.examId);
    const int target = state.value("status").toString() == "partial_unverified" ? 15 : state.value("next_tab").toInt();
    const int start = target == 1 ? 2 : 1;
    if (which == "page")
        bench.window->tabs()->setTabEnabled(target, false);
    bench.window->tabs()->setCurrentIndex(start);
    auto *worklist = static_cast<KestrilonNext::OfficeWorklistWidget *>(bench.window->page(21));
    emit worklist->openPreparation(scene.caseId, examId);
    QCOMPARE(bench.ask.texts("warn"), QStringList{message});
    QCOMPARE(bench.window->tabs()->currentIndex(), start);
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    QCOMPARE(child<QComboBox>(bench.window.get(), "caseSelector")->currentData().toString(), scene.caseId);
}

// Closing while the backup page works asks its job to stop and keeps the window open; once the
// job has stopped the window closes.
void tst_WorkspaceNavigation::closingWhileSessionBackupWorks()
{
    Bench bench;
    auto *backup = static_cast<KestrilonNext::SessionBundleWidget *>(bench.window->page(19));
    QDir().mkpath(bench.folders.path(QStringLiteral("bundle")));
    const BundleTest::Session session = BundleTest::makeSession(bench.folders.path(QStringLiteral("bundle/s.ksnsession")));
    const QString bundle = bench.folders.path(QStringLiteral("bundle/b.ksnbundle"));
    KestrilonNext::writeSessionBundle(session.journal, session.binding, bundle, KestrilonNext::BundleCancelFlag());
    QFile written(bundle);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray before = written.readAll();
    written.close();
    ReadGate gate;
    HeldFile::setObserverForTesting(&gate);
    backup->runOperation(KestrilonNext::SessionBundleOperation::Verify, bundle, QString());
    QTRY_VERIFY_WITH_TIMEOUT(gate.waiting.load() > 0, 120000);
    QVERIFY(backup->isBusy());
    QVERIFY(!bench.window->close());
    QCOMPARE(bench.ask.asked.size(), std::size_t(1));
    QCOMPARE(bench.ask.asked.front().kind, QStringLiteral("inform"));
    QCOMPARE(bench.ask.asked.front().title, QStringLiteral("Recovery operation"));
    QCOMPARE(bench.ask.asked.front().text,
             QStringLiteral("Cancellation requested. Wait for the current recovery operation to stop, then close "
                            "again. No live files are overwritten."));
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(!backup->isBusy(), 120000);
    HeldFile::setObserverForTesting(nullptr);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), before);
    QVERIFY(bench.window->close());
}

void tst_WorkspaceNavigation::recordedReviewBinding()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 0);
    PlanTest::freezeManual(bench.store(), scene, 2);
    bench.window->refreshSelectors();
    auto *attribution = child<QLineEdit>(bench.window.get(), "examinerAttribution");
    attribution->setText(QStringLiteral("Examiner A"));
    const QJsonObject binding = bench.window->examBindingForRecordedReview();
    QCOMPARE(binding.value("exam_id").toString(), scene.examId);
    QCOMPARE(binding.value("actor").toString(), QStringLiteral("Examiner A"));
    QCOMPARE(binding.value("questions").toArray().size(), 2);
    child<QComboBox>(bench.window.get(), "examSelector")->setEnabled(false);
    QCOMPARE(StoreTest::messageOf([&]() { bench.window->examBindingForRecordedReview(); }),
             QStringLiteral("recorded_review_workspace_locked"));
    child<QComboBox>(bench.window.get(), "examSelector")->setEnabled(true);
    // The access guard runs during the read: changing the attribution there is caught.
    Bench *b = &bench;
    b->window.reset();
    b->window = std::make_unique<Workspace>(
        b->path, nullptr, 0, false,
        [b]() {
            if (b->window)
                if (auto *field = b->window->findChild<QLineEdit *>("examinerAttribution"))
                    if (field->text() == QLatin1String("Examiner A"))
                        field->setText(QStringLiteral("Examiner B"));
        },
        KestrilonNext::StoreOfficePolicy(), 0, &b->ask);
    b->window->findChild<QLineEdit *>("examinerAttribution")->setText(QStringLiteral("Examiner A"));
    QCOMPARE(StoreTest::messageOf([&]() { b->window->examBindingForRecordedReview(); }),
             QStringLiteral("recorded_review_workspace_changed"));
}

void tst_WorkspaceNavigation::readinessOfAReadyExamInPreparationMode()
{
    Bench bench(1);
    const StoreTest::Scene scene = addScene(bench.store(), 0);
    PlanTest::freezeManual(bench.store(), scene, 3);
    bench.window->refreshSelectors();
    QCOMPARE(bench.window->currentExamId(), scene.examId);
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->setText(QStringLiteral("Examiner A"));
    const QString audit = bench.sql("SELECT count(*) FROM audit");
    const QJsonObject document = bench.window->handoffReadiness();
    QCOMPARE(document.value("contract").toString(), QStringLiteral("native-prepared-readiness-1"));
    QCOMPARE(document.value("can_prepare_offer").toBool(), true);
    QCOMPARE(document.value("status").toString(), QStringLiteral("offer_available_development_only"));
    QCOMPARE(document.value("question_count").toInt(), 3);
    QCOMPARE(document.value("professional_ready").toBool(true), false);
    QCOMPARE(document.value("read_only").toBool(), true);
    QCOMPARE(document.value("exam_state").toString(), QStringLiteral("ready"));
    const QJsonArray checks = document.value("checks").toArray();
    QCOMPARE(checks.size(), 7);
    for (const QJsonValue &row : checks)
        QCOMPARE(row.toObject().value("status").toString(), QStringLiteral("passed"));
    QCOMPARE(bench.sql("SELECT count(*) FROM audit"), audit);
    const QJsonObject offer = bench.window->preparedOffer();
    QCOMPARE(offer.value("contract").toString(), QStringLiteral("native-prepared-offer-1"));
}

void tst_WorkspaceNavigation::readinessEdgeCases_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("attribution");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("withExam");
    QTest::addColumn<QJsonArray>("checks");
    const QJsonObject row7a = blocked("Current frozen preparation and question reviews",
                                      "Not verified while earlier handoff requirements remain blocked.");
    QTest::newRow("development workspace")
        << 0 << "Examiner A" << "ready" << true
        << QJsonArray{blocked("Native preparation workspace", nativeDetail),
                      passed("No background analysis", analysisDetail), passed("Examiner attribution", attributionDetail),
                      passed("Office pending text", officeDetail), passed("Selected examination", examDetail),
                      passed("Frozen READY examination", readyDetail), row7a};
    QTest::newRow("attribution of spaces")
        << 1 << "   " << "ready" << true
        << QJsonArray{passed("Native preparation workspace", nativeDetail),
                      passed("No background analysis", analysisDetail), blocked("Examiner attribution", attributionDetail),
                      passed("Office pending text", officeDetail), passed("Selected examination", examDetail),
                      passed("Frozen READY examination", readyDetail), row7a};
    QTest::newRow("in rehearsal")
        << 1 << "Examiner A" << "rehearsal" << true
        << QJsonArray{passed("Native preparation workspace", nativeDetail),
                      passed("No background analysis", analysisDetail), passed("Examiner attribution", attributionDetail),
                      passed("Office pending text", officeDetail), passed("Selected examination", examDetail),
                      blocked("Frozen READY examination", readyDetail), row7a};
    QTest::newRow("no examination")
        << 1 << "Examiner A" << "" << false
        << QJsonArray{passed("Native preparation workspace", nativeDetail),
                      passed("No background analysis", analysisDetail), passed("Examiner attribution", attributionDetail),
                      passed("Office pending text", officeDetail)};
}

void tst_WorkspaceNavigation::readinessEdgeCases()
{
    QFETCH(int, mode);
    QFETCH(QString, attribution);
    QFETCH(QString, state);
    QFETCH(bool, withExam);
    QFETCH(QJsonArray, checks);
    Bench bench(mode);
    if (withExam) {
        const StoreTest::Scene scene = addScene(bench.store(), 0);
        PlanTest::freezeManual(bench.store(), scene, 2);
        if (state != "ready")
            StoreTest::forceState(bench.store(), scene.examId, state);
    }
    bench.window->refreshSelectors();
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->setText(attribution);
    const QJsonObject document = bench.window->handoffReadiness();
    QJsonArray rows = document.value("checks").toArray();
    QCOMPARE(document.value("status").toString(), QStringLiteral("blocked"));
    QCOMPARE(document.value("can_prepare_offer").toBool(true), false);
    QCOMPARE(document.contains("question_count"), false);
    if (!withExam) {
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(4).toObject().value("step").toString(), QStringLiteral("Current saved handoff evidence"));
        QCOMPARE(rows.at(4).toObject().value("status").toString(), QStringLiteral("blocked"));
        rows.removeLast();
        QVERIFY(!document.contains("exam_state"));
    } else {
        QCOMPARE(document.value("exam_state").toString(), state);
    }
    QCOMPARE(rows, checks);
}

void tst_WorkspaceNavigation::preparedOfferRefusals()
{
    Bench development;
    QCOMPARE(StoreTest::messageOf([&]() { development.window->preparedOffer(); }),
             QStringLiteral("Stop background work before preparing an original-session handoff"));
    Bench preparation(1);
    child<QLineEdit>(preparation.window->page(17), "officeExaminerName")->setText(QStringLiteral("x"));
    QCOMPARE(StoreTest::messageOf([&]() { preparation.window->preparedOffer(); }),
             QStringLiteral("Save or explicitly clear unsaved Office work before preparing an original-session handoff"));
}

// The backup page refuses a new session context while it works: the recording page's action
// fails with that message instead of the refusal unwinding through the signal.
void tst_WorkspaceNavigation::refusedRecoveryContextFailsTheRecordingAction()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 0);
    PlanTest::freezeManual(bench.store(), scene, 2);
    bench.window->refreshSelectors();
    child<QLineEdit>(bench.window.get(), "examinerAttribution")->setText(QStringLiteral("Examiner One"));
    auto *recording = static_cast<KestrilonNext::SessionRecordingWidget *>(bench.window->page(18));
    auto *backup = static_cast<KestrilonNext::SessionBundleWidget *>(bench.window->page(19));
    QDir().mkpath(bench.folders.path(QStringLiteral("sessions")));
    recording->prepareSession(bench.folders.path(QStringLiteral("sessions/one.ksnsession")));
    QVERIFY2(recording->statusText() != QLatin1String("Wait for session recovery operation"),
             qPrintable(recording->statusText()));

    QDir().mkpath(bench.folders.path(QStringLiteral("bundle")));
    const BundleTest::Session session = BundleTest::makeSession(bench.folders.path(QStringLiteral("bundle/s.ksnsession")));
    const QString bundle = bench.folders.path(QStringLiteral("bundle/b.ksnbundle"));
    KestrilonNext::writeSessionBundle(session.journal, session.binding, bundle, KestrilonNext::BundleCancelFlag());
    ReadGate gate;
    HeldFile::setObserverForTesting(&gate);
    backup->runOperation(KestrilonNext::SessionBundleOperation::Verify, bundle, QString());
    QTRY_VERIFY(gate.waiting.load() > 0);
    QVERIFY(backup->isBusy());
    // Only the backup page stays reachable while it works.
    QVERIFY(!bench.window->tabs()->isTabEnabled(18));
    QVERIFY(bench.window->tabs()->isTabEnabled(19));
    recording->prepareSession(bench.folders.path(QStringLiteral("sessions/two.ksnsession")));
    QCOMPARE(recording->statusText(), QStringLiteral("Wait for session recovery operation"));
    gate.release();
    QTRY_VERIFY(!backup->isBusy());
    HeldFile::setObserverForTesting(nullptr);
    QTRY_VERIFY(bench.window->tabs()->isTabEnabled(18));
}

// The guide may only open an enabled tab that its saved projection names, and never while an
// import runs; refusals change no tab.
void tst_WorkspaceNavigation::guideCallbacksRefuse()
{
    Bench bench;
    const StoreTest::Scene scene = addScene(bench.store(), 2);
    bench.window->refreshSelectors();
    QTabWidget *tabs = bench.window->tabs();
    tabs->setCurrentIndex(1);
    QVERIFY(!bench.window->openGuideTab(-1));
    QVERIFY(!bench.window->openGuideTab(tabs->count()));
    tabs->setTabEnabled(12, false);
    QVERIFY(!bench.window->openGuideTab(12));
    tabs->setTabEnabled(12, true);
    // The projection of a draft exam names another tab than the summary page.
    QVERIFY(!bench.window->openGuideTab(9));
    QVERIFY(!bench.window->openGuideTarget(QStringLiteral("office_opinion")));
    QVERIFY(!bench.window->openGuideTarget(QStringLiteral("elsewhere")));
    QCOMPARE(tabs->currentIndex(), 1);
    // The tab the projection names opens.
    const int target = KestrilonNext::NativeOwnerRead::readVerifiedAnalysis(bench.store(), scene.examId, QString())
                           .value("target_tab").toInt(-1);
    QVERIFY(target >= 0);
    QVERIFY(bench.window->openGuideTab(target));
    QCOMPARE(tabs->currentIndex(), target);
    // While an import runs nothing opens.
    tabs->setCurrentIndex(4);
    const QString path = bench.folders.path(QStringLiteral("r.json"));
    RecordingTest::writeJson(path, RecordingTest::regularRecording(AnalysisTest::questionIds(bench.store(), scene.examId)));
    bench.window->importPathGuarded(path);
    QVERIFY(bench.window->analysisRunning());
    QVERIFY(!bench.window->openGuideTab(4));
    QCOMPARE(tabs->currentIndex(), 4);
    QTRY_VERIFY(!bench.window->analysisRunning());
}

QTEST_MAIN(tst_WorkspaceNavigation)
#include "tst_WorkspaceNavigation.moc"
