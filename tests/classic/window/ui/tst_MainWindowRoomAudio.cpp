/*
 * Drives the main window through audio setup, the camera controls and the halt on a failed
 * capture, with scripted dialogs in place of a person. The tests share one temporary folder, whose
 * sessions subfolder holds the camera settings file, so a camera test writes its mode there before
 * it builds a window. Locale, layout direction and environment variables belong to the whole
 * process, and a test that changes them for its own run puts them back at its end. The session
 * flags are set directly in the window's state, and the controls are then refreshed before they
 * are read. The last test moves the data folder, so it has to stay last.
 */
#include "classic/window/ui/MainWindow.h"
#include "tests/app/ui/UiTestSupport.h"

#include "RoomAudioSessionFixture.h"
#include "app/ApplicationUiTranslator.h"
#include "audio/RoomAudioController.h"
#include "camera/ui/CameraSupport.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/CameraControls.h"
#include "classic/window/ui/MainWindowForm.h"
#include "classic/window/ui/NativeAudioSetupDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QJsonDocument>
#include <QSettings>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Notes each text and declines each question, so code that asks before going on takes its refusal
// branch. The folder choice returns false and leaves its output argument untouched.
struct ScriptedAskMainWindowRoomAudio : AskUser {
    QStringList asked;
    void warn(const QString& text) override { asked << text; }
    void inform(const QString& text) override { asked << text; }
    bool confirm(const QString& text) override
    {
        asked << text;
        return false;
    }
    bool chooseFolder(const QString&, QString&) override { return false; }
};

// Runs the window's dialogs through a script instead of a person.
struct ScriptedRunnerMainWindowRoomAudio : DialogRunner {
    std::function<int(QDialog&)> script;
    QStringList ran;
    // The name is noted before the script runs, so the list is complete even when the script
    // destroys the window. With no script set the dialog counts as cancelled, which
    // setupRefusedDuringSession relies on.
    int exec(QDialog& dialog) override
    {
        ran << dialog.objectName();
        return script ? script(dialog) : int(QDialog::Rejected);
    }
    void show(QWidget&) override {}
};

// Every file below a folder with its modification time, to show that nothing was written.
QMap<QString, qint64> snapshot(const QString& folder)
{
    // The map is sorted by path, so two snapshots compare equal whatever order the folder is
    // walked in.
    QMap<QString, qint64> files;
    // Folders and hidden entries count too, so a new empty folder or a dot file also makes two
    // snapshots differ.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(it.filePath(), it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    return files;
}

// Keeps a mono 48 kHz setup of the listed microphone, as the examiner would.
int keepMonoSetup(QDialog& d, bool shots = false)
{
    // The cast is unchecked, so this script fits only a runner that is handed the audio setup
    // dialog; setupKeptInMemory confirms that by the recorded object name.
    auto& dialog = static_cast<NativeAudioSetupDialog&>(d);
    dialog.show();
    dialog.modeCombo()->setCurrentIndex(1);
    // Before a refresh the device list holds nothing but its placeholder, so index 1 below exists
    // only after this click.
    dialog.findChild<QPushButton*>("nativeAudioRefresh")->click();
    // Index 0 is the "Select a microphone" entry; the first listed device is index 1.
    dialog.deviceCombo()->setCurrentIndex(1);
    dialog.channelsCombo()->setCurrentIndex(0);
    dialog.rateCombo()->setCurrentIndex(1);
    // Ticked after the rate is chosen, because a changed rate clears this box and disables the
    // keep button again.
    dialog.authorizationBox()->setChecked(true);
    if (shots) {
        // Gives the event loop time to paint the dialog before it is grabbed.
        QTest::qWait(100);
        saveScreenGrab(&dialog, QStringLiteral("room-audio-setup-") + qApp->property("kestrilonUiLocale").toString());
    }
    // A click on a disabled button does nothing, so if one of the steps above did not take effect
    // the result stays Rejected and the caller's comparisons fail.
    dialog.keepButton()->click();
    return dialog.result();
}

}

class tst_MainWindowRoomAudio : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // The path ends in a slash because file names are appended to it directly.
    QString sessions() const { return m_dir.path() + QStringLiteral("/sessions/"); }

    // The caller owns the window, but the runner is passed as a bare pointer. Each test declares
    // its runner before the window, so the runner is destroyed after it.
    std::unique_ptr<MainWindow> window(DialogRunner* dialogs)
    {
        ClassicWindowInputs inputs;
        inputs.localPort = 0;
        inputs.sessionsFolder = sessions();
        inputs.dialogs = dialogs;
        return std::unique_ptr<MainWindow>(new MainWindow(inputs));
    }
    // Has to run before the window is built, in the same folder that the window gets as its
    // sessions folder. Only the mode key is replaced; other keys in the file stay as earlier tests
    // left them, and sync puts the change on disk at once.
    void cameraMode(const char* key)
    {
        QSettings s(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
        s.setValue(QStringLiteral("Camera/Mode"), QString::fromLatin1(key));
        s.sync();
    }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the test functions, so none of them
        // runs without a usable folder.
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        // The key folder lies inside the data folder, so the snapshots in setupKeptInMemory would
        // also show a key file written there.
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QVERIFY(QDir().mkpath(sessions()));
    }

    // The setup keeps its record in memory only and says so; nothing new lies in the data folder.
    void setupKeptInMemory_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
    }
    // Runs the whole path from the menu's handler through the scripted dialog to the kept setup,
    // once for each language, and compares the data folder before and after.
    void setupKeptInMemory()
    {
        QFETCH(QString, language);
        // The property also ends up in the name of the dialog's screen image, so each language
        // gets its own picture.
        qApp->setProperty("kestrilonUiLocale", language);
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(language == "en" ? Qt::LeftToRight : Qt::RightToLeft);
        SyntheticRoomMicrophone mic;
        ScriptedRunnerMainWindowRoomAudio runner;
        runner.script = [](QDialog& d) { return keepMonoSetup(d, true); };
        auto w = window(&runner);
        w->show();
        // Taken after the window is built and shown, so files made by its start belong to the
        // baseline and only the setup itself is measured.
        const QMap<QString, qint64> before = snapshot(m_dir.path());
        w->openAudioSetup();
        QCOMPARE(runner.ran, QStringList{"nativeAudioSetupDialog"});
        QCOMPARE(w->audioSetup(), RoomAudioSessionFixture::monoSetup());
        if (language == "en")
            QCOMPARE(w->statusBar()->currentMessage(),
                     QStringLiteral("Audio setup kept in memory only. Microphone recording is NOT armed or started."));
        QCOMPARE(snapshot(m_dir.path()), before);
        QVERIFY(w->roomAudio().hasNoRecording());
        QVERIFY(mic.backend.startedInputs() == 0);
        // A missing translation would fall back to the English source text, so it is enough to
        // check that the message differs from it and is not empty.
        if (language != "en") {
            QVERIFY(w->statusBar()->currentMessage() != QStringLiteral(
                        "Audio setup kept in memory only. Microphone recording is NOT armed or started."));
            QVERIFY(!w->statusBar()->currentMessage().isEmpty());
        }
        w->resize(1600, 900);
        QTest::qWait(100);
        saveScreenGrab(w.get(), QStringLiteral("room-audio-window-") + language);
        // The window goes first, so it does not have to react to the direction and translator
        // changes that follow. Later tests compare English texts and need these process-wide
        // settings back.
        w.reset();
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }

    // While a capture holds the microphone the window offers no audio setup.
    void setupActionOffWhileACaptureHoldsTheMicrophone()
    {
        SyntheticRoomMicrophone mic;
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        // The mode is applied again after each change of the controller and before the action is
        // read, so the test shows what a fresh evaluation yields, not that the action follows by
        // itself.
        w->setSessionUiMode(false, true);
        QVERIFY(w->nativeAudioSetupAction()->isEnabled());
        std::uint64_t generation = 0;
        const QString wav = m_dir.path() + QStringLiteral("/held.native.wav");
        QVERIFY(w->roomAudio().open(0, wav, 1, 48000, 16, true, &generation));
        // Confirms that the microphone is really held before the action is checked.
        QVERIFY(!w->roomAudio().isIdleFor(0));
        w->setSessionUiMode(false, true);
        QVERIFY(!w->nativeAudioSetupAction()->isEnabled());
        w->roomAudio().stopRecording();
        QVERIFY(w->roomAudio().isIdleFor(0));
        w->setSessionUiMode(false, true);
        QVERIFY(w->nativeAudioSetupAction()->isEnabled());
        // The window with its audio controller is gone before the file is removed, and the removal
        // keeps the recording out of the folder that later tests share.
        w.reset();
        QFile::remove(wav);
    }

    // Checks the dialog without a main window: which choices enable the keep button, which change
    // disables it again, and that "off" can be kept at the end.
    void setupDialogRules()
    {
        SyntheticRoomMicrophone mic;
        NativeAudioSetupDialog dialog([] { return RoomAudioSessionFixture::inventory(); });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Room audio setup - not recording"));
        // The single entry is the placeholder, as no refresh has taken place yet.
        QCOMPARE(dialog.deviceCombo()->count(), 1);
        QVERIFY(!dialog.deviceCombo()->isEnabled());
        // "Off" needs neither microphone nor authorization.
        QVERIFY(dialog.keepButton()->isEnabled());
        dialog.modeCombo()->setCurrentIndex(1);
        QVERIFY(!dialog.keepButton()->isEnabled());
        dialog.refreshMicrophones();
        QCOMPARE(dialog.statusLabel()->text(),
                 QStringLiteral("List refreshed. Select explicitly; no microphone is open or armed."));
        dialog.deviceCombo()->setCurrentIndex(1);
        dialog.authorizationBox()->setChecked(true);
        QVERIFY(dialog.keepButton()->isEnabled());
        // A changed rate withdraws the confirmation.
        dialog.rateCombo()->setCurrentIndex(1);
        QVERIFY(!dialog.authorizationBox()->isChecked());
        QVERIFY(!dialog.keepButton()->isEnabled());
        dialog.modeCombo()->setCurrentIndex(0);
        // The authorization box was just cleared by the rate change, yet the setup is accepted
        // because the mode is back at "off".
        dialog.keepSetup();
        QCOMPARE(dialog.keptSetup().value("mode").toString(), QStringLiteral("off"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Each row gives the microphone list at refresh, the list at the moment of keeping, and the
    // status expected in the end. The first two rows never reach the keep step, so their second
    // list is empty.
    void setupRefusesChangedInventories_data()
    {
        QTest::addColumn<QJsonArray>("atRefresh");
        QTest::addColumn<QJsonArray>("atKeep");
        QTest::addColumn<QString>("status");
        const QJsonArray one{QJsonObject{{"id", 3}, {"label", "Desk"}}};
        QTest::newRow("repeated id") << QJsonArray{QJsonObject{{"id", 3}, {"label", "A"}}, QJsonObject{{"id", 3}, {"label", "B"}}}
                                     << QJsonArray()
                                     << "Microphone list could not be verified. No device was selected or opened.";
        QTest::newRow("empty") << QJsonArray() << QJsonArray() << "No microphones listed. Nothing was opened.";
        // The id stays 3 while the label turns from "Desk" to "Desk 2", so a recheck that compared
        // ids alone would wrongly accept it.
        QTest::newRow("relabelled") << one << QJsonArray{QJsonObject{{"id", 3}, {"label", "Desk 2"}}}
                                    << "Selected microphone changed or is ambiguous. Refresh and select again.";
        // A negative id fails the recheck as a whole, which has its own text, different from that
        // of a changed microphone.
        QTest::newRow("invalid at keep") << one << QJsonArray{QJsonObject{{"id", -1}, {"label", "Desk"}}}
                                         << "Device recheck failed. Refresh and select again.";
    }
    void setupRefusesChangedInventories()
    {
        QFETCH(QJsonArray, atRefresh);
        QFETCH(QJsonArray, atKeep);
        QFETCH(QString, status);
        QJsonArray current = atRefresh;
        // The list is captured by reference, so the assignment further down changes what the
        // dialog sees at its recheck.
        NativeAudioSetupDialog dialog([&] { return current; });
        dialog.modeCombo()->setCurrentIndex(1);
        dialog.refreshMicrophones();
        // A list refused at refresh leaves only the placeholder, a count of 1. A list with "Desk"
        // gives a count of 2, and only then is there something to select and keep.
        if (dialog.deviceCombo()->count() > 1) {
            dialog.deviceCombo()->setCurrentIndex(1);
            dialog.authorizationBox()->setChecked(true);
            current = atKeep;
            dialog.keepSetup();
            QVERIFY(dialog.keptSetup().isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(dialog.statusLabel()->text(), status);
        // After each refusal the list is back to its placeholder, so the examiner has to refresh
        // and select again.
        QCOMPARE(dialog.deviceCombo()->count(), 1);
        QCOMPARE(dialog.deviceCombo()->itemText(0), QStringLiteral("Select a microphone"));
    }

    void setupRefusedDuringSession()
    {
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        // A setup is in place beforehand, so both the refusal and the cancelled dialog can be
        // shown to leave it unchanged.
        w->setAudioSetup(RoomAudioSessionFixture::monoSetup());
        w->state().sessionActive = true;
        w->openAudioSetup();
        QVERIFY(runner.ran.isEmpty());
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Stop the session and close other workspaces before audio setup. No microphone was opened."));
        QCOMPARE(w->audioSetup(), RoomAudioSessionFixture::monoSetup());
        w->state().sessionActive = false;
        // A cancelled dialog keeps the earlier setup.
        w->openAudioSetup();
        QCOMPARE(runner.ran.size(), 1);
        QCOMPARE(w->audioSetup(), RoomAudioSessionFixture::monoSetup());
    }

    // The window destroyed while its setup dialog runs: nothing touches it afterwards.
    void windowDestroyedDuringSetup()
    {
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        // The script deletes the window itself, so the smart pointer must give it up or it would
        // be deleted twice.
        MainWindow* raw = w.release();
        runner.script = [raw](QDialog&) {
            delete raw;
            // Accepted is the harder case: after a cancelled dialog there would be no new setup to
            // take over into the window.
            return int(QDialog::Accepted);
        };
        // The pointer dangles once this returns, so only the runner is read afterwards.
        raw->openAudioSetup();
        QCOMPARE(runner.ran.size(), 1);
    }

    void cameraNone()
    {
        cameraMode("none");
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        w->updateCameraControls();
        // The same action object is read after each refresh below.
        QAction* capture = w->cameraCaptureAction();
        QVERIFY(!capture->isEnabled());
        QCOMPARE(capture->iconText(), QStringLiteral("No Camera"));
        QCOMPARE(capture->toolTip(),
                 QStringLiteral("No enabled camera selected. Open SETTING before starting a session.\nnone"));
        QCOMPARE(capture->property("cameraState").toString(), QStringLiteral("none"));
        // Called directly, because triggering a disabled action does nothing and the message would
        // never appear.
        w->toggleCameraCapture();
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("No camera selected. Use Camera settings to select a camera."));
        w->state().sessionActive = true;
        w->openCameraSettings();
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Finish the current exam or close review before changing camera mode."));
        // The flags are plain state, so the controls are refreshed by hand before they are read.
        w->updateCameraControls();
        QVERIFY(!w->cameraSettingsAction()->isEnabled());
        w->state().sessionActive = false;
        w->state().reviewMode = true;
        w->updateCameraControls();
        QVERIFY(!capture->isVisible());
        QVERIFY(!w->cameraSettingsAction()->isEnabled());
        w->state().reviewMode = false;
    }

    // Without the SDK no 3D camera session exists: the capture action creates no dialog or thread.
    void camera3dWithoutSdk()
    {
        cameraMode("realsense_3d");
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        w->updateCameraControls();
        QAction* capture = w->cameraCaptureAction();
        QVERIFY(capture->isEnabled());
        QCOMPARE(capture->iconText(), QStringLiteral("Cam On"));
        QCOMPARE(capture->property("cameraState").toString(), QStringLiteral("off"));
        QVERIFY(capture->toolTip().endsWith("\nrealsense_3d"));
        capture->trigger();
        QVERIFY(!w->realSenseOn());
        QVERIFY(w->cameraDialog() == nullptr);
        // A click on a checkable action flips its check mark first, so a refused start has to take
        // the mark back.
        QVERIFY(!capture->isChecked());
        // Calls the handler as a click that switches the camera on would, without going through
        // the action.
        w->on_actionCamera_triggered(true);
        QVERIFY(w->cameraDialog() == nullptr);
        w->stopRealSenseCamera(); // harmless when off
        QVERIFY(!w->realSenseOn());
    }

    // The computer camera's error state: the support's failure text, a retry on click.
    void computerCameraStates()
    {
        cameraMode("computer_camera");
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        w->resize(1600, 900);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::qWait(200);
        w->updateCameraControls();
        QAction* capture = w->cameraCaptureAction();
        QCOMPARE(capture->property("cameraState").toString(), QStringLiteral("off"));
        QCOMPARE(capture->iconText(), QStringLiteral("Cam On"));
        saveScreenGrab(w.get(), QStringLiteral("camera-off"));
        // The failure is reported by hand, so the error state needs no camera or helper. The
        // checks follow at once, so status bar and action must change within this call.
        w->cameraSupport()->reportFailure(QStringLiteral("Camera helper stopped"));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Camera helper stopped"));
        QCOMPARE(capture->property("cameraState").toString(), QStringLiteral("error"));
        QCOMPARE(capture->toolTip(),
                 QStringLiteral("Camera error: Camera helper stopped. Click to retry capture.\ncomputer_camera"));
        QTest::qWait(200);
        saveScreenGrab(w.get(), QStringLiteral("camera-error"));
        w->cameraSupport()->showMonitorDialog(false);
    }

    // A mode chosen in the camera settings is named in the status bar in the examiner's words,
    // not by its settings key.
    void chosenModeIsNamedInWords()
    {
        cameraMode("none");
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        bool chosen = false;
        // openCameraSettings does not return until its dialog closes, so the answer comes from a
        // timer that fires inside the dialog's event loop.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* mode = modal ? modal->findChild<QComboBox*>(QStringLiteral("cameraModeSelector")) : nullptr;
            // Ticks before the dialog appears find no selector and pass; ticks after the choice
            // must not answer twice.
            if (!mode || chosen)
                return;
            chosen = true;
            // The entry is found by its settings key, so neither its position nor its translated
            // text matters.
            mode->setCurrentIndex(mode->findData(QStringLiteral("computer_camera")));
            static_cast<QDialog*>(modal)->accept();
        });
        answer.start();
        w->openCameraSettings();
        answer.stop();
        // Without this check, a dialog that never appeared would only show up as a wrong status
        // text.
        QVERIFY(chosen);
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Camera mode: Computer camera (built-in / USB). Activate the camera explicitly before "
                                "starting an exam."));
        // Resets the mode in the shared settings file, where the dialog's choice would otherwise
        // remain.
        cameraMode("none");
    }

    // The computer camera on its scripted helper: fresh valid frames read "on", frames without a
    // valid single-face measurement "waiting"; a click stops it.
    void computerCameraLive_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("colour");
        QTest::newRow("on") << true << "on" << "#15803d";
        QTest::newRow("waiting") << false << "waiting" << "#b7791f";
    }
    void computerCameraLive()
    {
        QFETCH(bool, valid);
        QFETCH(QString, state);
        QFETCH(QString, colour);
        QJsonArray steps;
        // 300 frames with a pause of 100 ms after each last about 30 seconds, longer than the 20
        // seconds the test waits for the state.
        for (int i = 0; i < 300; ++i) {
            steps.append(QJsonObject{{"frame", QJsonObject{{"measurement_valid", valid}}}});
            steps.append(QJsonObject{{"sleep_ms", 100}});
        }
        const QString scenarioPath = m_dir.filePath(QStringLiteral("scenario.json"));
        {
            // The inner block closes the file, so the scenario is completely written before the
            // helper can read it.
            QFile f(scenarioPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(QJsonObject{{"steps", steps}, {"after", "serve"}}).toJson());
        }
        qputenv("KESTRILON_FAKE_HELPER_SCENARIO", QFile::encodeName(scenarioPath));
        {
            QSettings ini(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Camera/Mode"), QStringLiteral("computer_camera"));
            // The scripted helper takes the place of the Python interpreter in the settings.
            ini.setValue(QStringLiteral("Camera/PythonExecutable"),
                         QStringLiteral(KESTRILON_SOURCE_DIR "/tests/camera/fake_camera_helper.py"));
            ini.setValue(QStringLiteral("FaceHelper/RateContract"), QStringLiteral("local-camera-rate-1.0.0"));
            ini.sync();
        }
        ScriptedRunnerMainWindowRoomAudio runner;
        auto w = window(&runner);
        w->resize(1600, 900);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QAction* capture = w->cameraCaptureAction();
        capture->trigger();
        // The state depends on frames that arrive over time, so it is polled for up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(capture->property("cameraState").toString(), state, 20000);
        // The text is the same in both rows: it follows the running capture, not whether the
        // measurement is valid.
        QCOMPARE(capture->iconText(), QStringLiteral("Cam Off"));
        QVERIFY(capture->isChecked());
        // A rebuilt tool bar says what the camera does at once, not at the next tick.
        w->setSessionUiMode(false, true);
        QCOMPARE(capture->iconText(), QStringLiteral("Cam Off"));
        QCOMPARE(capture->property("cameraState").toString(), state);
        QCOMPARE(w->hasFreshFaceMeasurement(), valid);
        // The colour is checked on the view function itself with fixed inputs, where only the
        // fifth value varies: true gives #15803d, false gives #b7791f.
        QCOMPARE(cameraControlView({true, 2, true, false, valid, QString(), false, false}).colour, colour);
        QTest::qWait(300);
        saveScreenGrab(w.get(), QStringLiteral("camera-") + state);
        // The second click stops the capture, and the state must read "off" without any wait.
        capture->trigger();
        QCOMPARE(capture->property("cameraState").toString(), QStringLiteral("off"));
        QVERIFY(!capture->isChecked());
        QVERIFY(!w->cameraSupport()->isActive());
        w.reset();
        qunsetenv("KESTRILON_FAKE_HELPER_SCENARIO");
        QSettings ini(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
        // Keeps the scripted helper out of windows that later tests build on the same settings
        // file.
        ini.remove(QStringLiteral("Camera/PythonExecutable"));
    }

    // A capture that stops while the session records halts the session with the room-audio text.
    // Last: the prepared-session folders take over the data folder.
    void tickHaltsOnFailedCapture()
    {
        PreparedFixture::TransferredExam exam;
        exam.make(2);
        exam.useFolders();
        const PreparedFixture::Session s = exam.reserved(PreparedFixture::allRequirements());
        SyntheticRoomMicrophone mic;
        ScriptedRunnerMainWindowRoomAudio runner;
        ScriptedAskMainWindowRoomAudio ask;
        // The inputs are filled here instead of by window(), since this window works on the
        // prepared session's folder and also needs the scripted answers.
        ClassicWindowInputs inputs;
        inputs.localPort = 0;
        inputs.sessionsFolder = s.sessionsFolder + "/";
        inputs.dialogs = &runner;
        inputs.ask = &ask;
        auto w = std::make_unique<MainWindow>(inputs);
        w->state().sessionActive = true;
        w->checkRoomAudioHealth(); // no room audio: nothing to check
        QVERIFY(!w->state().evidenceHalted);

        // The accessor returns a reference to the window's own pointer, so this places the session
        // where checkRoomAudioHealth looks for it.
        w->nativeAudioSession() = std::make_shared<NativeAudioSession>();
        w->nativeAudioSession()->begin(s.classicDatabase, s.sessionsFolder, s.receipt,
                                       RoomAudioSessionFixture::monoSetup(), true, 10, w->roomAudio(),
                                       RoomAudioSessionFixture::inventory());
        mic.record(w->roomAudio(), 9600);
        // A check on the running capture must not halt anything; this ties the later halt to the
        // stopped input and not to the start of the session.
        w->checkRoomAudioHealth();
        QVERIFY(!w->state().evidenceHalted);
        // The input goes away under the session (the controller finalizes it).
        w->roomAudio().stopRecording();
        // Called directly, so the test does not depend on the window's timer.
        w->checkRoomAudioHealth();
        QVERIFY(w->state().evidenceHalted);
        QCOMPARE(w->statusBar()->currentMessage(),
                 QStringLiteral("Room audio input failed. Recording will stop; retain all partial files and this "
                                "process for recovery."));
        w->state().sessionActive = false;
        // The window, with its audio session and controller, is destroyed before the folders it
        // works in are released.
        w.reset();
        exam.release();
    }
};

// Qt Test runs the test functions in the order they are declared, which is what keeps
// tickHaltsOnFailedCapture last.
QTEST_MAIN(tst_MainWindowRoomAudio)
#include "tst_MainWindowRoomAudio.moc"
