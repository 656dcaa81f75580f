// The window's camera media preservation over a real prepared session on disk: the close job started
// from the camera support's close request, its outcome in the status bar, and the wait at the
// window's close, where leaving pending keeps the job running and the window open.
#include "CameraCloseFixture.h"

#include "tests/app/ui/UiTestSupport.h"

#include "app/ApplicationUiTranslator.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraCloseAttempt.h"
#include "camera/evidence/NativeCameraCloseJob.h"
#include "camera/ui/CameraSupport.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicWindowInputs.h"
#include "classic/window/ui/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace CameraCloseFixture;

namespace {

const QString kFailed = "Camera media preservation failed or remains incomplete. Keep all session files; no "
                        "automatic retry was performed.";
const QString kFinishing = "Camera media preservation is finishing in the background. Keep all session files; "
                           "synchronization is not yet verified.";
const QString kPreserved = "Camera media bytes preserved. Video/audio synchronization and professional "
                           "validation remain unverified.";

class ScriptedRunnerMainWindowCameraPreservation : public DialogRunner
{
public:
    std::function<int(QDialog&)> script;
    int calls = 0;
    int exec(QDialog& dialog) override
    {
        ++calls;
        return script ? script(dialog) : dialog.exec();
    }
    void show(QWidget& notice) override { notice.show(); }
};

// The window's questions outside its own dialogs. The sessions here carry a prepared receipt
// without a recording behind it, so closing finds nothing to finalize and asks whether to exit
// anyway: answered Yes.
class ExitingAsk : public AskUser
{
public:
    void warn(const QString&) override {}
    void inform(const QString&) override {}
    bool confirm(const QString&) override { return true; }
    bool confirmTitled(const QString&, const QString&, Answer) override { return true; }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

QPushButton* leaveButton(QDialog& dialog)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QLatin1String("Leave pending"))
            return b;
    }
    return nullptr;
}

}

class tst_MainWindowCameraPreservation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_next = 1;
    ExitingAsk m_ask;

    Session fresh(const Options& options = Options(), int sessionId = 7)
    {
        const QString root = m_dir.filePath(QStringLiteral("s%1").arg(m_next++));
        QDir().mkpath(root);
        return write(root, sessionId, options);
    }

    std::unique_ptr<MainWindow> window(const Session& s, DialogRunner* dialogs)
    {
        ClassicWindowInputs inputs;
        inputs.localPort = 0;
        inputs.sessionsFolder = s.root + QLatin1Char('/');
        inputs.dialogs = dialogs;
        inputs.ask = &m_ask;
        auto w = std::make_unique<MainWindow>(inputs);
        w->state().preparedReceipt = s.receipt;
        return w;
    }

    static QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }

    // Whether the status bar showed `text` at some point: the window's tick may show its
    // connection line over it before the test looks.
    static bool shown(const QSignalSpy& messages, const QString& text)
    {
        for (const QList<QVariant>& m : messages) {
            if (m.at(0).toString() == text)
                return true;
        }
        return false;
    }

    // The attempt's sealed outcome as the camera evidence reads it back.
    static QString outcomeStatus(const Session& s)
    {
        return verifyCameraAttemptOutcome(s.root, s.receipt, CameraAttemptCancelQuery()).value("status").toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        useTemporaryDataFolders(m_dir.path());
    }

    // The close request decides whether a job starts; every path reports in the status bar.
    void start_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("outcome");  // the final status text
        QTest::newRow("matching request") << "" << true << kPreserved;
        QTest::newRow("helper reported a clock failure") << "clock_failed" << true << kFailed;
        QTest::newRow("digest of another session") << "other_digest" << false << kFailed;
        QTest::newRow("no digest") << "no_digest" << false << kFailed;
        QTest::newRow("digest not text") << "numeric_digest" << false << kFailed;
        QTest::newRow("no clock context") << "no_context" << false << kFailed;
    }

    void start()
    {
        QFETCH(QString, edit);
        QFETCH(bool, started);
        QFETCH(QString, outcome);
        const Session s = fresh();
        ScriptedRunnerMainWindowCameraPreservation runner;
        auto w = window(s, &runner);
        QJsonObject request = s.closeRequest;
        QJsonObject context = request.value("camera_clock_context").toObject();
        if (edit == "clock_failed")
            request.insert("camera_clock_failed", true);
        else if (edit == "other_digest")
            context.insert("session_digest", QString(64, QLatin1Char('0')));
        else if (edit == "no_digest")
            context.remove("session_digest");
        else if (edit == "numeric_digest")
            context.insert("session_digest", 7);
        if (edit != "clock_failed")
            request.insert("camera_clock_context", context);
        if (edit == "no_context")
            request.remove("camera_clock_context");

        QSignalSpy finished(w->cameraCloseJob(), &NativeCameraCloseJob::finished);
        QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
        emit w->cameraSupport()->sessionClosed(request);
        QCOMPARE(w->cameraCloseJob()->isRunning(), started);
        if (!started) {
            QCOMPARE(status(*w), kFailed);
            QVERIFY(!QFile::exists(cameraAttemptPath(s.root, 7)));
            QTest::qWait(100);
            QCOMPARE(finished.count(), 0);
            return;
        }
        QCOMPARE(status(*w), kFinishing);
        QVERIFY(finished.wait(30000));
        QVERIFY(shown(messages, outcome));
        QVERIFY(QFile::exists(cameraAttemptOutcomePath(s.root, 7)));
        QCOMPARE(QFile::exists(cameraHostResultPath(s.root, 7)), outcome == kPreserved);
        QCOMPARE(outcomeStatus(s), finished.at(0).at(0).toJsonObject().value("status").toString());
        // Closing after the job ended waits for nothing.
        QVERIFY(w->close());
        QCOMPARE(runner.calls, 0);
    }

    // Without a running prepared session the close request is not the window's to preserve.
    void ignoredWithoutPreparedSession()
    {
        const Session s = fresh();
        ScriptedRunnerMainWindowCameraPreservation runner;
        auto w = window(s, &runner);
        w->state().preparedReceipt = QJsonObject();
        w->statusBar()->showMessage("before");
        emit w->cameraSupport()->sessionClosed(s.closeRequest);
        QVERIFY(!w->cameraCloseJob()->isRunning());
        QCOMPARE(status(*w), QString("before"));
        QVERIFY(!QFile::exists(cameraAttemptPath(s.root, 7)));
    }

    // The camera helper has not yet written its recording receipt, so the job waits. Leave pending
    // hides the dialog only: the job goes on, the window refuses to close and keeps drawing; a
    // second close waits again, and this time the job ends first and the window closes.
    void leavePendingKeepsTheJobAndTheWindow()
    {
        const Session s = fresh(Options{6, 5, true, false});
        ScriptedRunnerMainWindowCameraPreservation runner;
        auto w = window(s, &runner);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        emit w->cameraSupport()->sessionClosed(s.closeRequest);
        NativeCameraCloseJob* job = w->cameraCloseJob();
        QVERIFY(job->isRunning());

        QString label;
        bool leaveFound = false;
        runner.script = [&](QDialog& dialog) {
            auto* progress = qobject_cast<QProgressDialog*>(&dialog);
            if (progress) {
                label = progress->labelText();
                dialog.show();
                saveScreenshot(&dialog, QStringLiteral("camera-preservation-wait-en"));
            }
            QPushButton* leave = leaveButton(dialog);
            leaveFound = leave != nullptr;
            if (leave)
                leave->click();
            return dialog.result();
        };
        QVERIFY(!w->close());
        QCOMPARE(runner.calls, 1);
        QCOMPARE(label, kFinishing);
        QVERIFY(leaveFound);
        QVERIFY(w->isVisible());
        QVERIFY(job->isRunning());
        QVERIFY(w->findChildren<QProgressDialog*>().isEmpty());
        const int ticks = w->tickCount();
        QTRY_VERIFY_WITH_TIMEOUT(w->tickCount() > ticks, 30000);
        QVERIFY(!QFile::exists(cameraAttemptOutcomePath(s.root, 7)));

        // The later close waits again; the helper's receipt arrives and the job finishes by itself.
        QSignalSpy finished(job, &NativeCameraCloseJob::finished);
        QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
        bool acceptedByJob = false;
        runner.script = [&](QDialog& dialog) {
            writeFile(mediaPaths(s).at(3), QJsonDocument(recordingReceipt(s.context, 5)).toJson());
            const int result = dialog.exec();
            acceptedByJob = result == QDialog::Accepted;
            return result;
        };
        QVERIFY(w->close());
        QCOMPARE(runner.calls, 2);
        QVERIFY(acceptedByJob);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toJsonObject().value("status").toString(),
                 QString("completed_candidate_preservation"));
        QVERIFY(shown(messages, kPreserved));
        QVERIFY(QFile::exists(cameraHostResultPath(s.root, 7)));
        QVERIFY(QFile::exists(cameraAttemptOutcomePath(s.root, 7)));
        QCOMPARE(outcomeStatus(s), QString("completed_candidate_preservation"));
        QVERIFY(!w->isVisible());
    }

    // The wait speaks the interface language: its label and its button come from the table.
    void waitInHebrew()
    {
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(Qt::RightToLeft);
        const Session s = fresh(Options{6, 5, true, false});
        ScriptedRunnerMainWindowCameraPreservation runner;
        QString label;
        QString button;
        runner.script = [&](QDialog& dialog) {
            auto* progress = qobject_cast<QProgressDialog*>(&dialog);
            label = progress ? progress->labelText() : QString();
            const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
            button = buttons.size() == 1 ? buttons.first()->text() : QString();
            dialog.show();
            saveScreenshot(&dialog, QStringLiteral("camera-preservation-wait-he"));
            if (!buttons.isEmpty())
                buttons.first()->click();
            return dialog.result();
        };
        auto w = window(s, &runner);
        emit w->cameraSupport()->sessionClosed(s.closeRequest);
        const bool closed = w->close();
        QCoreApplication::removeTranslator(&translator);
        qApp->setLayoutDirection(Qt::LeftToRight);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        QVERIFY(!closed);
        QCOMPARE(label, QString::fromUtf8("שימור מדיית המצלמה מסתיים ברקע. יש לשמור את כל קובצי הפגישה; הסנכרון עדיין לא אומת."));
        QCOMPARE(button, QString::fromUtf8("השארה בהמתנה"));
        QSignalSpy finished(w->cameraCloseJob(), &NativeCameraCloseJob::finished);
        QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
        writeFile(mediaPaths(s).at(3), QJsonDocument(recordingReceipt(s.context, 5)).toJson());
        QVERIFY(finished.wait(30000));
        QVERIFY(shown(messages, kPreserved));
        QVERIFY(w->close());
    }

    // The window taken down while its close waits (the program ending under it): the wait ends
    // without touching the window, and the job, a child of the window, ends its attempt as it goes.
    void windowDestroyedDuringTheWait()
    {
        const Session s = fresh(Options{6, 5, true, false});
        ScriptedRunnerMainWindowCameraPreservation runner;
        auto w = window(s, &runner);
        MainWindow* raw = w.get();
        emit w->cameraSupport()->sessionClosed(s.closeRequest);
        QVERIFY(w->cameraCloseJob()->isRunning());
        runner.script = [&](QDialog&) {
            w.reset();
            return 0;
        };
        raw->close(); // Qt answers true for a window deleted during its close
        QVERIFY(!w);
        QCOMPARE(runner.calls, 1);
        // Nothing was preserved: the attempt's outcome says it did not complete.
        QVERIFY(QFile::exists(cameraAttemptOutcomePath(s.root, 7)));
        QVERIFY(!QFile::exists(cameraHostResultPath(s.root, 7)));
        QCOMPARE(outcomeStatus(s), QString("failed_candidate_preservation"));
    }

    // Left pending and never helped: the job ends at its own time-out, reports, and the window
    // may close without waiting.
    void leftPendingJobEndsByItself()
    {
        const Session s = fresh(Options{6, 5, true, false});
        ScriptedRunnerMainWindowCameraPreservation runner;
        runner.script = [](QDialog& dialog) {
            if (QPushButton* leave = leaveButton(dialog))
                leave->click();
            return dialog.result();
        };
        auto w = window(s, &runner);
        // The job's own bound, shortened: the window always passes 45 s.
        QVERIFY(w->cameraCloseJob()->start(QDir::cleanPath(s.root), s.receipt, s.closeRequest, 300));
        QVERIFY(!w->close());
        QSignalSpy finished(w->cameraCloseJob(), &NativeCameraCloseJob::finished);
        QSignalSpy messages(w->statusBar(), &QStatusBar::messageChanged);
        QVERIFY(finished.wait(30000));
        QVERIFY(shown(messages, kFailed));
        QCOMPARE(outcomeStatus(s), finished.at(0).at(0).toJsonObject().value("status").toString());
        QVERIFY(w->close());
        QCOMPARE(runner.calls, 1);
    }
};

QTEST_MAIN(tst_MainWindowCameraPreservation)
#include "tst_MainWindowCameraPreservation.moc"
