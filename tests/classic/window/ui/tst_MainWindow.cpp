#include "classic/window/ui/MainWindow.h"
#include "LiveWindowSupport.h"
#include "tests/app/ui/UiTestSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/LiveDataServer.h"
#include "acquisition/SaverEngine.h"
#include "acquisition/ui/KestrilonQwtScene.h"

#include <qwt_plot.h>
#include "app/ApplicationUiTranslator.h"
#include "app/InterfaceTextTable.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ui/CameraGraphPanel.h"
#include "camera/ui/CameraSupport.h"
#include "classic/window/ChartRules.h"
#include "classic/window/HeldKeys.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"
#include "evidence/InterfaceText.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// A file that is missing or cannot be opened reads as an empty array, so a following contains() or
// size check fails plainly instead of the helper stopping the test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers every question with `yes` and remembers what was asked.
struct ScriptedAskMainWindow : AskUser {
    // The answer given to both kinds of confirmation. It is No unless a test sets it before
    // triggering the question.
    bool yes = false;
    QStringList asked;
    // Filled by confirmTitled() only, because the plain confirm() is given no default. Entries
    // here therefore need not line up by index with `asked`.
    QList<Answer> defaults;
    void warn(const QString& text) override { asked << text; }
    void inform(const QString& text) override { asked << text; }
    bool confirm(const QString& text) override
    {
        asked << text;
        return yes;
    }
    // Acts like a cancelled chooser: the output path is left untouched and nothing is added to
    // `asked`.
    bool chooseFolder(const QString&, QString&) override { return false; }
    // Title and text are joined with a bar, so a question titled "T" with text "x" is remembered
    // as "T|x" and one string comparison covers both.
    bool confirmTitled(const QString& title, const QString& text, Answer defaultAnswer) override
    {
        asked << title + QLatin1Char('|') + text;
        defaults << defaultAnswer;
        return yes;
    }
};

// Runs the camera graph chooser without a person: ticks every choice off, then answers.
struct ScriptedRunnerMainWindow : DialogRunner {
    // Starts as a cancel, so a test has to opt in to having a dialog's changes accepted.
    int result = QDialog::Rejected;
    QStringList ran;
    // Returns at once without opening the dialog or starting its event loop. The ticks are removed
    // whichever answer is scripted, so a cancelled run also shows that edits made in the dialog
    // are thrown away by the caller.
    int exec(QDialog& dialog) override
    {
        ran << dialog.objectName();
        // The list is found by object name. A dialog without such a list is just recorded in `ran`
        // and answered.
        if (auto* list = dialog.findChild<QListWidget*>(QStringLiteral("cameraGraphChoices")))
            for (int i = 0; i < list->count(); ++i)
                list->item(i)->setCheckState(Qt::Unchecked);
        return result;
    }
    void show(QWidget&) override {}
};

// The engines the road lends the window, over a pseudo-terminal device.
struct Rig {
    // Declared first so that it is destroyed last: the simulated device is still there while the
    // engine reading from it shuts down.
    FrameGenerator generator;
    std::unique_ptr<DeviceEngine> engine;
    std::unique_ptr<SaverEngine> saver;
    std::unique_ptr<HrvEngine> hrv;
    std::unique_ptr<QMainWindow> window;
    // The same object as `window`, seen through its own type. It is borrowed, and dangles as soon
    // as `window` is reset.
    MainWindow* main = nullptr;

    // Builds from the device upwards. The stream is started before its path is taken, and the
    // three engines exist before the window that receives raw pointers to them. `ask` and
    // `dialogs` are borrowed too, so a test declares them before its Rig and they outlive it.
    explicit Rig(const QString& sessions, std::uint8_t kind = 5, AskUser* ask = nullptr,
                 DialogRunner* dialogs = nullptr)
    {
        FrameGenerator::Stream stream;
        stream.kind = kind;
        generator.startStream(stream);
        DeviceDescriptor d;
        d.comPort = generator.devicePath();
        engine = std::make_unique<DeviceEngine>(d, nullptr, quickDeviceTiming());
        saver = std::make_unique<SaverEngine>(sessions);
        hrv = std::make_unique<HrvEngine>(nullptr);
        ClassicWindowInputs inputs;
        inputs.deviceEngine = engine.get();
        inputs.saver = saver.get();
        inputs.hrvEngine = hrv.get();
        // No port is fixed here. A test that needs the real one asks the running server for it.
        inputs.localPort = 0;
        inputs.sessionsFolder = sessions;
        inputs.ask = ask;
        inputs.dialogs = dialogs;
        window = createClassicMainWindow(inputs);
        // Gives null if the created window is not a MainWindow. The first test checks for that;
        // the others use the pointer directly.
        main = qobject_cast<MainWindow*>(window.get());
    }
    // The window goes first because it holds raw pointers to the other three. The explicit resets
    // also end the device engine before the HRV engine and the recorder, whereas plain member
    // order would have destroyed it after both.
    ~Rig()
    {
        window.reset();
        engine.reset();
        hrv.reset();
        saver.reset();
    }
    // Length of the first channel's series in the window's intake. It counts what a tick has taken
    // over, not what the device has sent, and must not be called once the window has been reset.
    int samples() const { return main->liveIntake()->channelData[0].size(); }
};

}

// Each slot builds and destroys its own window, but the files under the temporary folder stay from
// one slot to the next. That is why the tests rewrite the main settings file at their start and
// remove camera settings they depend on or have written.
class tst_MainWindow : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // The trailing slash matters: file names are appended directly, as in sessions() + "91".
    QString sessions() const { return m_dir.path() + QStringLiteral("/sessions/"); }
    QString ini() const { return m_dir.path() + QStringLiteral("/Kestrilon.ini"); }
    // Replaces the whole file, so keys saved by an earlier window do not survive. The file closes
    // when `f` leaves scope, which puts the body on disk before the caller builds its Rig.
    void writeIni(const QByteArray& body)
    {
        QFile f(ini());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(body);
    }

private slots:
    // Qt Test runs this before the other slots, so the data and key folders point into the
    // temporary folder before any window or engine is created.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath(QStringLiteral("keys")).toUtf8());
        QVERIFY(QDir().mkpath(sessions()));
    }

    // The count is checked twice, once on the list and once on the set of object names. If two
    // actions shared a name the list would still hold 51, but the set would hold 50.
    void formHoldsEveryAction()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        QVERIFY(rig.main);
        QCOMPARE(rig.main->form()->actions.size(), 51);
        QSet<QString> names;
        for (QAction* a : rig.main->form()->actions)
            names.insert(a->objectName());
        QCOMPARE(names.size(), 51);
        // Our own drawings load under the form's resource names.
        QVERIFY(!MainWindowForm::formIcon(QStringLiteral(":/main/res/Start.png")).isNull());
        // A non-null icon is not enough: QIcon also reports non-null for a file name it cannot
        // load. Rendering a pixmap proves that the drawing is really there.
        QVERIFY(!MainWindowForm::formIcon(QStringLiteral(":/main/res/Start.png")).pixmap(24, 24).isNull());
        // The live tool bar, without a pending prepared start.
        QStringList texts;
        for (QAction* a : rig.main->form()->mainToolBar->actions())
            texts << a->iconText();
        QVERIFY(texts.contains(QStringLiteral("Start")));
        QVERIFY(!texts.contains(QStringLiteral("Clear Prepared")));
        // Rebuilding the tool bars leaves one chart icon in the line-width control.
        for (int i = 0; i < 3; ++i)
            rig.main->setSessionUiMode(i % 2 == 0, true);
        // The loop above ended in review mode (i = 2 passes true), so this is a fourth rebuild and
        // leaves the window in live mode.
        rig.main->setSessionUiMode(false, true);
        // Searches the whole window rather than one tool bar, so an icon left behind by an earlier
        // rebuild would raise the count above 1.
        QCOMPARE(rig.main->findChildren<QLabel*>(QStringLiteral("lineWidthGraphIcon")).size(), 1);
    }

    // The packet kind decides how many rows the device contributes to the channel table: 8 for
    // kind 5 and 12 for kind 4.
    void liveChartsFromADevice_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("deviceRows");
        QTest::newRow("kind 5") << 5 << 8;
        QTest::newRow("kind 4") << 4 << 12;
    }
    void liveChartsFromADevice()
    {
        QFETCH(int, kind);
        QFETCH(int, deviceRows);
        writeIni("[General]\nDeviceModel=Arvo-2\nLineThickness=2\n");
        Rig rig(sessions(), std::uint8_t(kind));
        rig.window->resize(1600, 900);
        rig.window->show();
        rig.main->form()->zoomSpinBox->setValue(0.5);
        // Waits for samples to pass through generator, engine and tick. The channel table is
        // checked straight afterwards, so it must be complete by the time this many samples have
        // been taken over.
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 240, 15000);
        QVERIFY(rig.main->channelTableReady());
        QCOMPARE(rig.main->deviceChannelCount(), deviceRows);
        // A further 20 toggles follow the device rows, so the table has 28 entries for kind 5 and
        // 32 for kind 4.
        QCOMPARE(rig.main->channelActions().size(), deviceRows + 20);
        QCOMPARE(rig.main->channelNames().first(), QStringLiteral("BVP"));
        // The pen width comes from LineThickness=2 in the settings written above.
        QCOMPARE(rig.main->channelPens().first().widthF(), 2.0);
        // The signals tool bar holds the device toggles once the table exists.
        QTRY_COMPARE(rig.main->form()->signalsButtons->actions().first(), rig.main->form()->actionBVP);
        // Serial and type may be any non-empty text without a closing bracket. The model is
        // matched exactly, because it comes from the settings file and not from the device.
        const QRegularExpression title(
            QStringLiteral("^Kestrilon: serial\\([^)]+\\), type\\([^)]+\\), model\\(Arvo-2\\)$"));
        QTRY_VERIFY2(title.match(rig.window->windowTitle()).hasMatch(), qPrintable(rig.window->windowTitle()));
        // Drawn: the lanes became plot items.
        QTRY_VERIFY(rig.main->mainScene()->pooledItemCount() > 0);
        // Waited for, since the status line may still show a start-up message at this moment.
        QTRY_COMPARE(rig.window->statusBar()->currentMessage(), QStringLiteral("Ready."));
        // Outside a session nothing is recorded and the clock stays at zero.
        QCOMPARE(rig.saver->sessionReport().accepted_chart_records, std::uint64_t(0));
        // Just the end of the text is compared, which leaves room for a caption in front of the
        // clock.
        QVERIFY(rig.main->form()->timerLabel->text().endsWith(QStringLiteral("00:00:00")));
        // The kind is part of the name, so the second data row does not overwrite the first
        // picture.
        saveScreenGrab(rig.window.get(), QStringLiteral("main-window-kind%1").arg(kind));
    }

    // Fetches the live data twice over HTTP and expects different bodies. A server that kept
    // sending its first snapshot would pass the emptiness checks but fail the last one.
    void liveDataServedByTheWindow()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        LiveDataServer* server = rig.main->liveDataServer();
        QVERIFY(server && server->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 10, 15000);
        // The port is read from the server because the Rig passed 0 as the local port.
        const QString url = QStringLiteral("http://127.0.0.1:%1/GetData.html").arg(server->port());
        // Waiting for curl blocks this thread without running its event loop, so the answer has to
        // come without the window's help. Curl's own 5 second limit ends the otherwise unlimited
        // wait, and a curl that cannot start gives an empty array, which is reported as "no
        // answer".
        auto get = [&url] {
            QProcess curl;
            curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"),
                                                QStringLiteral("5"), url});
            if (!curl.waitForFinished(-1))
                return QByteArray();
            return curl.readAllStandardOutput();
        };
        const QByteArray first = get();
        // Unlike the wait inside get(), this one runs the event loop, so ticks go on and new
        // samples can arrive between the two fetches.
        QTest::qWait(1000);
        const QByteArray second = get();
        QVERIFY2(!first.isEmpty(), "no answer");
        QVERIFY(!second.isEmpty());
        QVERIFY(first != second);
    }

    // Starts from an old settings file and checks that the window both uses and rewrites it. The
    // fractional width 2.5 becomes 3, and the value under DeviceMode moves to DeviceModel, with
    // the old key removed.
    void settingsMigratedAtStart()
    {
        writeIni("[General]\nLineThickness=2.5\nDeviceMode=Arvo-4\n");
        Rig rig(sessions());
        QCOMPARE(rig.main->form()->deviceModelComboBox->currentText(), QStringLiteral("Arvo-4"));
        QCOMPARE(rig.main->lineWidthCombo()->currentText(), QStringLiteral("3"));
        // Kept as the reference for the byte comparison further down, which shows that choosing
        // the current width again leaves the file alone.
        const QByteArray file = readFile(ini());
        QVERIFY2(file.contains("LineThickness=3\n"), file.constData());
        QVERIFY(file.contains("DeviceModel=Arvo-4\n"));
        QVERIFY(!file.contains("DeviceMode="));
        QVERIFY(rig.window->windowTitle().endsWith(QStringLiteral(", model(Arvo-4)")));
        // Choosing the same width writes nothing; another width is written and widens the pens.
        rig.main->lineWidthCombo()->setCurrentIndex(2);
        QCOMPARE(readFile(ini()), file);
        // Index 4 is width 5, just as index 2 was width 3: the list starts at 1, so the index is
        // one less than the width.
        rig.main->lineWidthCombo()->setCurrentIndex(4);
        QVERIFY(readFile(ini()).contains("LineThickness=5\n"));
        // The pens belong to the rows of the channel table, so the loop below would have nothing
        // to check before the table is ready.
        QTRY_VERIFY_WITH_TIMEOUT(rig.main->channelTableReady(), 15000);
        for (const QPen& pen : rig.main->channelPens())
            QCOMPARE(pen.widthF(), 5.0);
        // A model chosen in the selector is saved.
        rig.main->form()->deviceModelComboBox->setCurrentText(QStringLiteral("Arvo-7"));
        QVERIFY(readFile(ini()).contains("DeviceModel=Arvo-7\n"));
        QVERIFY(rig.window->windowTitle().endsWith(QStringLiteral(", model(Arvo-7)")));
    }

    // A recording goes on while the window is paused: rows keep reaching the recorder and the
    // tick keeps taking samples over; only the redraw holds.
    void pausedRecordingKeepsTakingSamples()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 10, 15000);
        // Opens the recorder directly, with 77 as the session number, and the state flags are then
        // set by hand. This skips the start dialogs, which are not the subject here.
        QVERIFY(rig.saver->openLegacySession(77));
        rig.main->state().sessionActive = true;
        rig.main->state().paused = true;
        // Taken after both flags are set, so growth from here on happens in the paused recording
        // state.
        const int before = rig.samples();
        QTest::qWait(600);
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() >= before + 20, 30000);
        // Checked apart from the sample count because the recorder and the charts are two separate
        // receivers: one could stall while the other goes on.
        QTRY_VERIFY_WITH_TIMEOUT(rig.saver->sessionReport().accepted_chart_records >= 20, 30000);
        // `paused` stays true, so this moves from "paused while recording" to "paused outside a
        // recording", the state in which packets are dropped.
        rig.main->state().sessionActive = false;
        // What arrived before the stop may still be taken over by the tick (a loaded machine
        // delays it); once that has drained, paused outside a recording drops every packet.
        int settled = rig.samples();
        // The condition has a side effect: each try waits 250 ms, compares with the previous count
        // and stores the new one. With counts 500, 520, 520 the first try fails and stores 520,
        // and the second succeeds. `settled` then holds the drained count for the final
        // comparison.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     QTest::qWait(250);
                                     const int now = rig.samples();
                                     const bool still = now == settled;
                                     settled = now;
                                     return still;
                                 }()),
                                 15000);
        // A longer wait than one settling step, so a slow trickle of packets would still show up
        // as a changed count.
        QTest::qWait(600);
        QCOMPARE(rig.samples(), settled);
        rig.saver->closeSession();
    }

    // Follows a key from the tracker to the mark the recorder writes. The tracker is first driven
    // directly and then through real key events, so a failure shows which half is broken.
    void heldKeyMarksTheRows()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 10, 15000);
        rig.main->state().sessionActive = true;
        // Two keys held: the lower code wins.
        rig.main->heldKeys()->press(Qt::Key_K);
        // B is 0x42 and K is 0x4B. B is pressed second and still wins, which rules out both "first
        // pressed" and "most recently added, whatever its code" only together with the rule stated
        // above.
        rig.main->heldKeys()->press(Qt::Key_B);
        QTRY_COMPARE(int(rig.saver->keyMark()), int(Qt::Key_B));
        // Lets go of both keys at once. Releasing just B would have left K as the mark.
        rig.main->heldKeys()->releaseAll();
        QTRY_COMPARE(int(rig.saver->keyMark()), 0);
        // A real key event reaches the tracker while the window (its chart) has the focus.
        QApplication::setActiveWindow(rig.window.get());
        // Focus set on a child takes effect once its window is active, so activation is waited for
        // before the chart is given the focus.
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        rig.main->form()->mainGraphics->setFocus();
        // Key_7 is 0x37, inside the accepted range. The tracker is read without a retry because
        // the simulated key event is delivered before keyPress() returns.
        QTest::keyPress(rig.window.get(), Qt::Key_7);
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), int(Qt::Key_7));
        QTest::keyRelease(rig.window.get(), Qt::Key_7);
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0);
        // Keys outside 0x30..0x5A are not marks.
        QTest::keyPress(rig.window.get(), Qt::Key_F1);
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0);
        QTest::keyRelease(rig.window.get(), Qt::Key_F1);
        // Ends the session state by hand, so the window is destroyed outside a session.
        rig.main->state().sessionActive = false;
    }

    // Characters typed into the zoom box or into a dialog mark no row, whatever key their release
    // reports; "A" held on the window marks the rows recorded while it is down and none after.
    void keyMarksComeOnlyFromTheWindow()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->resize(1400, 900);
        rig.window->show();
        QApplication::setActiveWindow(rig.window.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 10, 15000);
        // The number 91 is also the name of the chart file that is read back at the end.
        QVERIFY(rig.saver->openLegacySession(91));
        rig.main->state().sessionActive = true;
        // Sends the event straight to the target and returns after it has been handled. The event
        // is built by hand because the test needs a native scan code, and a release whose key
        // differs from its press, neither of which QTest's key helpers offer.
        const auto send = [](QWidget* target, QEvent::Type type, int key, quint32 scan, Qt::KeyboardModifiers mods,
                             const QString& text) {
            QKeyEvent event(type, key, mods, scan, 0, 0, text);
            QCoreApplication::sendEvent(target, &event);
        };
        // X11 key codes of a US keyboard; Shift is let go before the key, as a quick typist does.
        struct Shifted {
            // Press and release may carry different keys for one physical key. With Shift let go
            // first, "?" goes down as Key_Question (0x3F) and comes up as Key_Slash (0x2F).
            int key;
            const char* text;
            int releaseKey;
            const char* releaseText;
            // Identical for the press and the release, so it is what ties the two events to one
            // physical key.
            quint32 scan;
        };
        // The four pressed codes, 0x3F, 0x40, 0x3A and 0x3C, lie inside the range of valid marks.
        // If these presses were tracked and then released by key code alone, the marks would stay
        // held, since no release repeats its press code.
        const Shifted shifted[] = {{Qt::Key_Question, "?", Qt::Key_Slash, "/", 61},
                                   {Qt::Key_At, "@", Qt::Key_2, "2", 11},
                                   {Qt::Key_Colon, ":", Qt::Key_Semicolon, ";", 47},
                                   {Qt::Key_Less, "<", Qt::Key_Comma, ",", 59}};
        // The order is the point: Shift down, key down, Shift up, key up. Releasing Shift last
        // would make both events report the same key and would not exercise the mismatch.
        const auto typeShifted = [&](QWidget* target) {
            for (const Shifted& c : shifted) {
                send(target, QEvent::KeyPress, Qt::Key_Shift, 50, Qt::NoModifier, QString());
                send(target, QEvent::KeyPress, c.key, c.scan, Qt::ShiftModifier, QString::fromLatin1(c.text));
                send(target, QEvent::KeyRelease, Qt::Key_Shift, 50, Qt::ShiftModifier, QString());
                send(target, QEvent::KeyRelease, c.releaseKey, c.scan, Qt::NoModifier,
                     QString::fromLatin1(c.releaseText));
            }
        };
        QDoubleSpinBox* zoom = rig.main->form()->zoomSpinBox;
        zoom->setFocus();
        QTest::qWait(300);
        // Both the active window and the focus widget are waited for, because the window system
        // may hand over activation late and take the focus away again.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(rig.window.get()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(zoom), 30000);
        typeShifted(zoom);
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0);
        {
            // A child dialog is still a top-level window of its own. The block destroys it before
            // the main window is made active again.
            QDialog dialog(rig.window.get());
            auto* edit = new QLineEdit(&dialog);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            edit->setFocus();
            QTest::qWait(300);
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(&dialog), 30000);
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(edit), 30000);
            typeShifted(edit);
            // Proves that the presses really reached the edit. Without this, a tracker left at 0
            // could simply mean that nothing had been typed.
            QCOMPARE(edit->text(), QStringLiteral("?@:<"));
            QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0);
            dialog.hide();
        }
        // The platform hands the focus back after the dialog has gone; wait for that first.
        QTest::qWait(300);
        rig.window->activateWindow();
        QApplication::setActiveWindow(rig.window.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.window.get()));
        QGraphicsView* chart = rig.main->form()->mainGraphics;
        chart->setFocus();
        QTest::qWait(300);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget*>(rig.window.get()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(chart), 30000);
        // Rows recorded meanwhile carry no key.
        QCOMPARE(int(rig.saver->keyMark()), 0);

        send(chart, QEvent::KeyPress, Qt::Key_A, 38, Qt::NoModifier, QStringLiteral("a"));
        // 0x41 is Key_A. The recorder's mark is polled because it follows the tracker with a
        // delay.
        QTRY_COMPARE(int(rig.saver->keyMark()), 0x41);
        // Holds the key long enough for a run of marked rows; at least 10 are required when the
        // file is read.
        QTest::qWait(500);
        send(chart, QEvent::KeyRelease, Qt::Key_A, 38, Qt::NoModifier, QStringLiteral("a"));
        QTRY_COMPARE(int(rig.saver->keyMark()), 0);
        // Leaves time for unmarked rows between the "A" run and the next key.
        QTest::qWait(300);
        // Held again, then the window loses the focus: the key is let go.
        send(chart, QEvent::KeyPress, Qt::Key_B, 56, Qt::NoModifier, QStringLiteral("b"));
        // The recorder's mark is not waited for here, so "B" may be let go before any row carries
        // it. The check at the end therefore accepts a file with no "B" row.
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0x42);
        // Has no parent and simply takes the activation away. No release event is ever sent for
        // "B", so losing the focus is the one thing here that can clear it.
        QDialog other;
        other.show();
        other.activateWindow();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(int(rig.main->heldKeys()->lowestHeld()), 0);
        QTRY_COMPARE(int(rig.saver->keyMark()), 0);
        // Gives the recorder time to add unmarked rows after "B", which the last check counts on.
        QTest::qWait(300);
        rig.main->state().sessionActive = false;
        // The session is closed before the file is read, so the rows are complete on disk.
        rig.saver->closeSession();

        // The chart file: "A" on one run of rows, "B" only while held, no other key anywhere.
        const QByteArray chartFile = readFile(sessions() + QStringLiteral("91"));
        // A row takes 26 bytes, so this asks for more than 60 rows, or over 1560 bytes.
        QVERIFY(chartFile.size() > 60 * 26);
        // A remainder would mean a partly written row, and the byte offsets used below would no
        // longer be reliable.
        QCOMPARE(chartFile.size() % 26, 0);
        const int rows = chartFile.size() / 26;
        int firstA = -1, lastA = -1, aRows = 0, lastB = -1;
        for (int r = 0; r < rows; ++r) {
            // The key is byte 24 of each row; for row 2 that is offset 76. The cast keeps the
            // value between 0 and 255 where char is signed.
            const int key = quint8(chartFile[26 * r + 24]);
            QVERIFY2(key == 0 || key == 0x41 || key == 0x42, qPrintable(QStringLiteral("row %1 key %2").arg(r).arg(key)));
            if (key == 0x41) {
                if (firstA < 0)
                    firstA = r;
                lastA = r;
                ++aRows;
            } else if (key == 0x42) {
                lastB = r;
            }
        }
        QVERIFY2(aRows >= 10, qPrintable(QString::number(aRows)));
        // Shows that the "A" rows form a single run. From row 40 to row 59 the span is 20 and so
        // must be the count; a gap or a second run would make the span larger than the count.
        QCOMPARE(lastA - firstA + 1, aRows);
        // The rows recorded while typing in the zoom box and the dialog come first and must be
        // unmarked.
        QVERIFY(firstA > 10);
        // Either no row caught "B", or the marked rows stop well before the end, which shows that
        // the mark did not stay on after the focus was lost.
        QVERIFY(lastB < 0 || lastB < rows - 10);
    }

    // Triggers Exit from code, so the action's handler runs inside trigger(). The window must
    // still be visible when that returns, and closes once the event loop runs.
    void exitFromItsOwnHandlerClosesTheWindow()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->show();
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 10, 15000);
        rig.main->form()->actionExit->trigger();
        QVERIFY(rig.window->isVisible()); // the close is queued
        QTRY_VERIFY(!rig.window->isVisible());
        // The count is taken after the window has gone. An unchanged value 200 ms later shows that
        // ticking has stopped, although the object still exists.
        const int tick = rig.main->tickCount();
        QTest::qWait(200);
        QCOMPARE(rig.main->tickCount(), tick);
    }

    // QWidget::close() returns false when the close event is refused, so the return value and the
    // visibility are checked together. Clearing the flag lets the same window close, which shows
    // that the flag was what blocked it.
    void refusesToCloseWhileAFileJobRuns()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->show();
        rig.main->state().nativeFileWorkActive = true;
        QVERIFY(!rig.window->close());
        QVERIFY(rig.window->isVisible());
        rig.main->state().nativeFileWorkActive = false;
        QVERIFY(rig.window->close());
    }

    // Destroyed while packets and ticks keep coming: afterwards the engine has no listener and
    // the HRV engine no notifier, so nothing reaches freed memory.
    void destroyedWhilePacketsArrive()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        // Repeated because the danger lies in timing: each round destroys the window at a
        // different point between packets and ticks.
        for (int round = 0; round < 3; ++round) {
            Rig rig(sessions());
            rig.window->show();
            QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 5, 15000);
            QVERIFY(rig.engine->listener() != nullptr);
            // Destroys just the window. The generator and the engine keep running, and `rig.main`
            // must not be used from here on.
            rig.window.reset();
            QCOMPARE(rig.engine->listener(), static_cast<PackageNotify*>(nullptr));
            // Runs the event loop, so events still queued for the destroyed window would be
            // delivered now.
            QTest::qWait(100);
        }
    }

    // The lanes build only the points a thin pen shows of each pixel column; the scene must
    // draw exactly the pixels of the whole polyline from them, gaps included.
    void thinnedLaneDrawsTheSamePixels_data()
    {
        QTest::addColumn<int>("width");
        // `p` is the width of one sample in pixels, the inverse of the figure in the row names:
        // 0.1 means 10 samples a pixel.
        QTest::addColumn<double>("p");
        QTest::newRow("10 samples a pixel") << 1600 << 0.1;
        QTest::newRow("3 samples a pixel, odd width") << 997 << 1.0 / 3;
        QTest::newRow("1.5 samples a pixel") << 640 << 1 / 1.5;
    }
    // Builds the lane twice from one series, as the whole polyline and as the thinned one, draws
    // each in a real scene and compares the images. Equal images with fewer points is the contract
    // that thinning must keep.
    void thinnedLaneDrawsTheSamePixels()
    {
        QFETCH(int, width);
        QFETCH(double, p);
        QVector<float> series;
        for (int i = 0; i < 30000; ++i) {
            // Two waves of different speed plus a repeatable 0 to 999 jitter, so neighbouring
            // samples differ and each run sees the same data. The largest product, 29999 * 7919,
            // still fits a 32-bit int.
            float v = float(30000 + 8000 * std::sin(i / 9.0) + 3000 * std::sin(i / 1.7) + (i * 7919 % 1000));
            // Makes two kinds of gap: single missing samples at 1234, 5234 and so on, and a run of
            // six from 20001 to 20006.
            if (i % 4000 == 1234 || (i > 20000 && i < 20007))
                v = std::numeric_limits<float>::quiet_NaN();
            if (i % 500 == 3)
                v = 30000; // repeated values: ties between lows and highs
            series << v;
        }
        QGraphicsView view;
        view.setFixedSize(width, 200);
        KestrilonQwtScene scene(&view, true);
        view.setScene(&scene);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Cap and join are fixed because they decide which pixels the ends and corners of a line
        // cover, so they are part of what "the same pixels" means.
        const QPen pen(QBrush(Qt::darkGreen), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        // Clears the scene first, so each picture holds one line. Both pictures get the same image
        // format, since QImage treats images of different formats as unequal.
        auto shoot = [&](const QPolygonF& line) {
            scene.clear();
            scene.addPolyline(line, pen);
            scene.updatePlot();
            return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        // Slightly below 1: a viewport 1000 pixels wide gives 0.999. The width is taken from the
        // viewport, not from the view, whose frame may take some of it.
        const double columnScale = double(view.viewport()->width() - 1) / view.viewport()->width();
        // The last value depends on the width: 17800, 19006 and 19720 for the three rows, each a
        // little before the six-sample gap at 20001.
        for (int pinned : {-1, 0, 777, 21000 - 2 * width}) {
            const QPolygonF full = ChartRules::buildChannelPolyline(series, width, p, pinned, true, 20, 180);
            const QPolygonF thin =
                ChartRules::buildThinnedChannelPolyline(series, width, p, pinned, true, 20, 180, columnScale);
            QVERIFY(thin.size() <= full.size());
            // Bounds the work by the width and not by the number of samples: about four points a
            // pixel column. For 1600 pixels that is 6424 points at most, while 16000 samples fit
            // across at p = 0.1.
            QVERIFY(thin.size() <= 4 * (width + 1) + 20);
            QCOMPARE(shoot(thin), shoot(full));
        }
    }

    // Clearing the pending prepared start asks first, through the window's AskUser, with No
    // as the default; No keeps the selection, Yes drops it and the live tool bar loses the action.
    void clearPreparedSelectionAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("no keeps it") << false;
        QTest::newRow("yes clears it") << true;
    }
    // Runs the same path with both answers. Because the scripted question returns at once,
    // trigger() comes back with the answer already applied and the results need no waiting.
    void clearPreparedSelectionAsksFirst()
    {
        QFETCH(bool, yes);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        ScriptedAskMainWindow ask;
        ask.yes = yes;
        Rig rig(sessions(), 5, &ask);
        // Its content does not matter here. Being non-empty is enough to count as a pending
        // selection.
        const QJsonObject receipt{{QStringLiteral("transfer_id"), QStringLiteral("abc")}};
        rig.main->state().pendingPreparedSelection = receipt;
        // The state was changed behind the window's back, so the tool bar has to be rebuilt before
        // it offers the action.
        rig.main->setSessionUiMode(false, true);
        QToolBar* bar = rig.main->form()->mainToolBar;
        // Searches the bar afresh on each call. A pointer kept from before the trigger could be
        // stale, since answering Yes changes the bar's actions.
        auto clearAction = [bar]() -> QAction* {
            for (QAction* a : bar->actions())
                if (a->text() == QLatin1String("Clear Prepared"))
                    return a;
            return nullptr;
        };
        QVERIFY(clearAction());
        clearAction()->trigger();
        QCOMPARE(ask.asked, QStringList{QStringLiteral("Clear Prepared Selection|Keep the transfer receipt and "
                                                       "questions, but clear this pending start selection?")});
        QCOMPARE(ask.defaults, QList<AskUser::Answer>{AskUser::Answer::No});
        // The data value doubles as the expected result: with Yes the selection must be empty,
        // with No it must not.
        QCOMPARE(rig.main->state().pendingPreparedSelection.isEmpty(), yes);
        QCOMPARE(clearAction() == nullptr, yes);
    }

    // The camera graph chooser runs through the window's dialog runner: cancelled, the choices
    // stay as they were and nothing is saved; accepted, they are saved in the sessions folder.
    void cameraGraphChooserRunsThroughTheRunner_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancelled") << false;
        QTest::newRow("accepted") << true;
    }
    void cameraGraphChooserRunsThroughTheRunner()
    {
        QFETCH(bool, accept);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        // Hides the ini() method inside this test. This is the file of camera choices in the
        // sessions folder, not the main settings file.
        const QString ini = sessions() + QStringLiteral("camera-graph-channels.ini");
        // The folder is shared between data rows and tests, so an old file would load other
        // choices and spoil the check that a cancel saves nothing.
        QFile::remove(ini);
        ScriptedRunnerMainWindow runner;
        runner.result = accept ? QDialog::Accepted : QDialog::Rejected;
        Rig rig(sessions(), 5, nullptr, &runner);
        auto* panel = rig.main->findChild<CameraGraphPanel*>();
        QVERIFY(panel);
        QVERIFY(!panel->actions().isEmpty());
        int checkedBefore = 0;
        // Adds each bool as 0 or 1, which makes this the number of ticked choices.
        for (QAction* a : panel->actions())
            checkedBefore += a->isChecked();
        QVERIFY(checkedBefore > 0); // the defaults
        panel->chooseChannels();
        QCOMPARE(runner.ran, QStringList{QStringLiteral("cameraGraphSelection")});
        int checkedAfter = 0;
        for (QAction* a : panel->actions())
            checkedAfter += a->isChecked();
        // The runner unticks everything either way. Accepting therefore gives 0, while cancelling
        // must give back the earlier count, which was checked to be above 0 so that the two
        // results differ.
        QCOMPARE(checkedAfter, accept ? 0 : checkedBefore);
        QCOMPARE(QFile::exists(ini), accept);
        if (accept) {
            QSettings saved(ini, QSettings::IniFormat);
            QCOMPARE(saved.value(panel->actions().first()->text()).toBool(), false);
        }
    }

    // A zoom typed into the box is taken whole: no keystroke moves the slider or rewrites the
    // text being typed; Enter takes it, and the slider follows.
    void typedZoomIsTakenWhenComplete_data()
    {
        // The slider works in tenths and ends at 300, so 2.5 expects 25 while 50 expects 300. The
        // text and the resulting zoom are separate columns because the box may refuse a typed
        // digit.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("slider");
        QTest::newRow("2.5") << "2.5" << 2.5 << 25;
        QTest::newRow("7.5") << "7.5" << 7.5 << 75;
        QTest::newRow("2.57: one decimal only") << "2.57" << 2.5 << 25;
        QTest::newRow("12") << "12" << 12.0 << 120;
        QTest::newRow("0.1") << "0.1" << 0.1 << 1;
        // The box reaches further than the slider: the slider stops at its end and the typed
        // zoom stays.
        QTest::newRow("30: the slider's end") << "30" << 30.0 << 300;
        QTest::newRow("50: past the slider") << "50" << 50.0 << 300;
        QTest::newRow("99.5: near the box's end") << "99.5" << 99.5 << 300;
    }
    // Types one character at a time and lets ticks pass after each, because a tick that copied
    // slider and box into each other would overwrite half-typed text. Enter then commits the
    // value, and the arrow keys are checked as the contrasting case that acts without Enter.
    void typedZoomIsTakenWhenComplete()
    {
        QFETCH(QString, typed);
        QFETCH(double, zoom);
        QFETCH(int, slider);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        QDoubleSpinBox* box = rig.main->form()->zoomSpinBox;
        QSlider* bar = rig.main->form()->zoomScrollBar;
        // The starting zoom is 10. None of the data rows ends at 100 on the slider, so a real
        // commit always moves it.
        QCOMPARE(bar->value(), 100);
        const int firstTicks = rig.main->tickCount();
        // More than one further tick means that at least one whole tick has run since the count
        // was read, so start-up work is out of the way.
        QTRY_VERIFY(rig.main->tickCount() > firstTicks + 1);
        box->setFocus();
        box->selectAll();
        // Created after the window has settled, so it counts just the moves caused by typing.
        QSignalSpy moved(bar, &QSlider::valueChanged);
        for (const QChar c : typed) {
            QTest::keyClick(box, c.toLatin1());
            qWarning() << "typed" << box->findChild<QLineEdit*>()->text() << box->hasFocus() << QApplication::focusWidget();
            // The window's ticks run between keystrokes, as they do for a person typing.
            const int ticks = rig.main->tickCount();
            QTRY_VERIFY(rig.main->tickCount() > ticks + 1);
            qWarning() << "after" << box->findChild<QLineEdit*>()->text();
            QCOMPARE(moved.count(), 0);
        }
        // Expects the box's prefix and then the typed text cut after one decimal. For "2.57" the
        // point is at index 1, so left(3) gives "2.5"; "12" has no point and is kept whole.
        QCOMPARE(box->findChild<QLineEdit*>()->text(), box->prefix() + typed.left(typed.indexOf('.') < 0 ? typed.size() : typed.indexOf('.') + 2));
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(box->value(), zoom);
        QCOMPARE(bar->value(), slider);
        QCOMPARE(box->value(), zoom); // the slider's answer leaves the typed value as it is
        // Arrow keys still step at once.
        const double before = box->value();
        QTest::keyClick(box, Qt::Key_Up);
        QVERIFY(box->value() > before);
        // The slider shows tenths of the box's value, cut to a whole number and limited to its
        // end, so a zoom of 50 or more still reads 300.
        QCOMPARE(bar->value(), std::min(bar->maximum(), int(box->value() * 10)));
        // True for the rows 30, 50 and 99.5, where the slider stood at its end.
        if (int(before * 10) >= bar->maximum()) {
            // Dragging from the end back into the slider's range takes the slider's zoom again.
            bar->setValue(250);
            QCOMPARE(box->value(), 25.0);
        }
    }

    // The expected zoom is a tenth of the slider position. The arrow step grows with it, at slider
    // / 250: position 25 gives 0.1 and position 300 gives 1.2.
    void zoomSliderSetsTheBox_data()
    {
        QTest::addColumn<int>("slider");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("zoom");
        QTest::newRow("25") << 25 << 0.1 << 2.5;
        QTest::newRow("250") << 250 << 1.0 << 25.0;
        QTest::newRow("3") << 3 << 0.012 << 0.3;
        QTest::newRow("300, the end") << 300 << 1.2 << 30.0;
    }
    void zoomSliderSetsTheBox()
    {
        QFETCH(int, slider);
        QFETCH(double, step);
        QFETCH(double, zoom);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.main->form()->zoomScrollBar->setValue(slider);
        QCOMPARE(rig.main->form()->zoomSpinBox->singleStep(), step);
        QCOMPARE(rig.main->form()->zoomSpinBox->value(), zoom);
        // The change of the box must not come back and move the slider through rounding.
        QCOMPARE(rig.main->form()->zoomScrollBar->value(), slider);
    }

    // Checks two toggles that react differently: the question strip follows the checked state
    // itself, while the HRV graph follows the trigger.
    void askQuestionsAndHrvToggles()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        Rig rig(sessions());
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        MainWindowForm* f = rig.main->form();
        const QList<QWidget*> strip{f->questionsView, f->scrollQuestionsLeft, f->scrollQuestionsRight, f->askButton};
        f->actionAsk_questions->setChecked(true);
        for (QWidget* w : strip)
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        // The answer buttons are not part of the strip that the action shows.
        QVERIFY(!f->yesButton->isVisible());
        // Shown by hand so that the next step can prove that switching the questions off hides
        // them as well.
        f->yesButton->show();
        f->noButton->show();
        f->actionAsk_questions->setChecked(false);
        for (QWidget* w : strip + QList<QWidget*>{f->yesButton, f->noButton})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));

        // HRV: the graph follows the action's check, in both directions.
        QVERIFY(!f->hrvGraphics->isVisible());
        f->actionHRV->trigger();
        QVERIFY(f->actionHRV->isChecked());
        QVERIFY(f->hrvGraphics->isVisible());
        f->actionHRV->trigger();
        QVERIFY(!f->hrvGraphics->isVisible());
        // A check set without a trigger changes nothing until triggered.
        f->actionHRV->setChecked(true);
        QVERIFY(!f->hrvGraphics->isVisible());
    }

    // The computer-camera mode alone (no capture) brings the camera signals tool bar with its
    // channel chooser, registers the camera lanes under the examiner's words and keeps the
    // camera rows in step with the chart; another mode brings none of it.
    void cameraToolbarFollowsTheMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("computer");
        QTest::newRow("computer camera") << "computer_camera" << true;
        QTest::newRow("no camera") << "none" << false;
    }
    void cameraToolbarFollowsTheMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, computer);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        // An accepted chooser run in an earlier test leaves a file with the choices unticked.
        // Without it the window starts from its default choices.
        QFile::remove(sessions() + QStringLiteral("camera-graph-channels.ini"));
        {
            // The block matters: QSettings writes its changes at the latest when it is destroyed,
            // so the mode is on disk before the window reads it.
            QSettings camera(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
            camera.setValue(QStringLiteral("Camera/Mode"), mode);
        }
        Rig rig(sessions());
        rig.window->resize(1600, 900);
        rig.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
        // The camera rows are later expected to hold at least 240 entries, so the chart has to be
        // that long first.
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 240, 15000);
        QTRY_VERIFY(rig.main->channelTableReady());
        const int ticks = rig.main->tickCount();
        QTRY_VERIFY(rig.main->tickCount() > ticks + 1);
        QVERIFY(!rig.main->cameraSupport()->isActive());
        auto* bar = rig.main->findChild<QToolBar*>(QStringLiteral("computerCameraSignals"));
        QVERIFY(bar);
        QCOMPARE(bar->isVisible(), computer);
        auto* panel = rig.main->findChild<CameraGraphPanel*>();
        QVERIFY(panel);
        // Looks the panel's actions up in the window's channel table. indexOf() gives -1 for an
        // action that is not registered, which is what the mode without a camera expects.
        const int yaw = rig.main->channelActions().indexOf(panel->actions().at(5));
        const int eyes = rig.main->channelActions().indexOf(panel->actions().at(8));
        QCOMPARE(yaw >= 0, computer);
        QCOMPARE(eyes >= 0, computer);
        if (computer) {
            QCOMPARE(rig.main->channelNames().at(yaw), QStringLiteral("Yaw"));
            QCOMPARE(rig.main->channelNames().at(eyes), QStringLiteral("Eye openness"));
            // The camera rows follow the chart while the camera is off (gaps, no values).
            QTRY_VERIFY(rig.main->cameraSupport()->channelSamples(5).size() >= 240);
            // The row exists but holds no value, so the lane stays aligned with the device lanes
            // and shows a gap instead of a false zero.
            QVERIFY(std::isnan(rig.main->cameraSupport()->channelSamples(5).at(100)));
            QVERIFY(rig.main->form()->labelsView->width() >= 240);
        } else {
            QCOMPARE(rig.main->cameraSupport()->channelSamples(5).size(), 0);
        }
        // The folder is shared, so the mode is taken out again for the tests that follow.
        QSettings camera(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
        camera.remove(QStringLiteral("Camera/Mode"));
    }

    // The camera lanes' wide legend column never widens the window: the zoom row spans it, and
    // what is still too wide is taken from the zoom slider, down to the screen's free width.
    void theCameraLegendDoesNotWidenTheWindow()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        // The minimum width without camera lanes, measured on a first window that is gone before
        // the camera mode is written. It is measured, not fixed, because it depends on fonts and
        // style.
        int before = 0;
        {
            Rig rig(sessions());
            rig.window->show();
            QTRY_VERIFY(rig.main->channelTableReady());
            before = rig.window->minimumSizeHint().width();
        }
        {
            QSettings camera(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
            camera.setValue(QStringLiteral("Camera/Mode"), QStringLiteral("computer_camera"));
        }
        Rig rig(sessions());
        rig.window->show();
        QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 240, 15000);
        // Waits until the legend column has really grown. Comparing earlier could pass simply
        // because the camera lanes were not laid out yet.
        QTRY_VERIFY(rig.main->form()->labelsView->minimumWidth() >= 240);
        QTest::qWait(200);
        QVERIFY2(rig.window->minimumSizeHint().width() <= before,
                 qPrintable(QStringLiteral("%1 > %2").arg(rig.window->minimumSizeHint().width()).arg(before)));
        // The slider may give up width to make room, but not below its stated minimum.
        QVERIFY(rig.main->form()->zoomScrollBar->minimumWidth() >= MainWindow::zoomSliderSmallestWidth);
        QSettings camera(sessions() + QStringLiteral("Kestrilon-camera-preview.ini"), QSettings::IniFormat);
        camera.remove(QStringLiteral("Camera/Mode"));
    }

    // On a 1366x768 or a 1024x768 screen, in either direction of writing, the window is no wider
    // than the screen and every tool bar still lets the examiner reach Exit: on the bar itself, or
    // behind the bar's overflow arrow.
    void exitIsReachableOnASmallScreen_data()
    {
        QTest::addColumn<bool>("review");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("language");
        QTest::newRow("live") << false << 1366 << "en";
        QTest::newRow("review") << true << 1366 << "en";
        QTest::newRow("live, 1024") << false << 1024 << "en";
        QTest::newRow("review, 1024") << true << 1024 << "en";
        QTest::newRow("live, 1024, Hebrew") << false << 1024 << "he";
        QTest::newRow("review, 1024, Hebrew") << true << 1024 << "he";
    }

    // Sizes the window to the screen under test, switches mode and then checks three things in
    // turn: the layout fits the width, the labels that gave way still show their text, and Exit
    // can be reached.
    void exitIsReachableOnASmallScreen()
    {
        QFETCH(bool, review);
        QFETCH(int, width);
        QFETCH(QString, language);
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        ScopedInterfaceLanguage shown(language);
        // Restores the direction on each way out, including the early return of a failed check. It
        // is declared before the Rig, so the window is destroyed while its own direction still
        // applies.
        struct Direction {
            explicit Direction(Qt::LayoutDirection direction) { qApp->setLayoutDirection(direction); }
            ~Direction() { qApp->setLayoutDirection(Qt::LeftToRight); }
        } direction(language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        Rig rig(sessions());
        rig.window->setGeometry(0, 0, width, 749);
        rig.window->show();
        QTRY_VERIFY(rig.main->channelTableReady());
        rig.main->setSessionUiMode(review, true);
        QToolBar* bar = rig.main->form()->mainToolBar;
        QTRY_VERIFY(bar->isVisible());
        QTest::qWait(50);
        // What the window's own layout asks, before any fitting to the (offscreen) screen.
        QVERIFY2(rig.window->minimumSizeHint().width() <= width,
                 qPrintable(QStringLiteral("the window needs %1 px").arg(rig.window->minimumSizeHint().width())));
        QVERIFY2(rig.window->minimumWidth() <= width, qPrintable(QString::number(rig.window->minimumWidth())));
        // What gave way still shows its whole text, the widest amplitude reading included.
        QLabel* timer = rig.main->form()->timerLabel;
        QVERIFY2(timer->width() >= timer->fontMetrics().horizontalAdvance(timer->text()),
                 qPrintable(QStringLiteral("%1 in %2 px").arg(timer->text()).arg(timer->width())));
        QLabel* amplitude = rig.main->bvpAmplitudeLabel();
        QVERIFY(amplitude);
        // A five-digit reading with wide digits, measured in the language on show. The label need
        // not display it; its inner width must be able to hold it.
        const QString reading = interfaceText("Low BVP Amplitude: %1").arg(88888);
        QVERIFY2(amplitude->contentsRect().width() >= amplitude->fontMetrics().horizontalAdvance(reading),
                 qPrintable(QStringLiteral("%1 in %2 px").arg(reading).arg(amplitude->width())));
        QDoubleSpinBox* zoom = rig.main->form()->zoomSpinBox;
        QVERIFY(zoom->width() >= zoom->minimumSizeHint().width());
        // The offscreen screen may be smaller still: the window fits it, and Exit must stay reachable.
        QVERIFY(rig.window->width() <= width);
        // QRect::right() is the last pixel inside the rectangle, so "less than the width" means
        // that the bar ends within the window.
        QVERIFY2(bar->geometry().right() < rig.window->width(),
                 qPrintable(QStringLiteral("bar %1 wide").arg(bar->width())));
        // The button the bar made for this action. It exists even when the bar has no room and
        // hides it.
        QWidget* exitButton = bar->widgetForAction(rig.main->form()->actionExit);
        QVERIFY(exitButton);
        // The whole button must lie inside the bar; one cut off at the edge does not count as
        // reachable.
        const bool onBar = exitButton->isVisible() && bar->rect().contains(exitButton->geometry());
        // This is the object name Qt itself gives to a tool bar's overflow button. If it is not
        // found the pointer is null, and the condition below tests for that first.
        auto* overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        const bool behindOverflow = !exitButton->isVisible() && overflow && overflow->isVisible()
                                    && bar->rect().contains(overflow->geometry());
        if (behindOverflow) {
            // The arrow is drawn, not an empty strip at the bar's end: some of its pixels are dark.
            const QImage arrow = overflow->grab().toImage();
            int dark = 0;
            for (int y = 0; y < arrow.height(); ++y)
                for (int x = 0; x < arrow.width(); ++x)
                    dark += qGray(arrow.pixel(x, y)) < 128;
            QVERIFY2(dark >= 4, qPrintable(QStringLiteral("%1 dark pixels in a %2x%3 button")
                                               .arg(dark).arg(arrow.width()).arg(arrow.height())));
        }
        QVERIFY2(onBar || behindOverflow,
                 qPrintable(QStringLiteral("Exit at %1..%2 in a bar %3 wide")
                                .arg(exitButton->geometry().left())
                                .arg(exitButton->geometry().right())
                                .arg(bar->width())));
    }

    // A prepared start the hand-off refuses: the examiner's own boxes, in Hebrew, say why.
    void preparedStartRefusalInHebrew()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        // The locale, the translator and the direction are in place before the window is built, so
        // its texts are created in Hebrew.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(Qt::RightToLeft);
        // Kept outside the block so that they can be compared after the window is gone and the
        // language has been restored.
        QStringList titles, texts;
        {
            Rig rig(sessions()); // the window's own message boxes
            rig.window->resize(1600, 900);
            rig.window->show();
            QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 240, 15000);
            // A transfer receipt altered after it was prepared.
            const QJsonObject altered{{QStringLiteral("contract"), QStringLiteral("native-prepared-transfer-1")},
                                      {QStringLiteral("customer_id"), 3},
                                      {QStringLiteral("receipt_digest"), QStringLiteral("00")}};
            rig.main->state().pendingPreparedSelection = altered;
            // The start handler sits in modal boxes and does not return until they are answered.
            // The timer still fires inside their event loops and plays the part of the examiner.
            QTimer answer;
            answer.setInterval(50);
            connect(&answer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                // Skips a box that has already been noted. This also protects against re-entry:
                // the waits below run the event loop, so the timer fires again while the same box
                // is still open.
                if (!box || (!titles.isEmpty() && titles.last() == box->windowTitle()))
                    return;
                // Stored before any waiting, since the check above relies on it to recognise the
                // box.
                titles << box->windowTitle();
                texts << box->text();
                // The first box is a question and is answered Yes. The refusal has no Yes button,
                // so it falls through to the checks and is closed with Ok.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                    return;
                }
                QVERIFY(QTest::qWaitForWindowExposed(box));
                QCOMPARE(box->layoutDirection(), Qt::RightToLeft);
                QTest::qWait(300);
                saveScreenGrab(box, QStringLiteral("prepared-start-refusal-he"));
                box->button(QMessageBox::Ok)->click();
            });
            answer.start();
            // Returns after the boxes have been closed, so the outcome can be read at once.
            rig.main->form()->actionStart_New_Session->trigger();
            answer.stop();
            // A refused start must not use up the receipt: the pending selection is unchanged and
            // no session is running.
            QCOMPARE(rig.main->state().pendingPreparedSelection, altered);
            QVERIFY(!rig.main->state().sessionActive);
        }
        // Undone before the comparisons, so a failing one cannot leave Hebrew and right-to-left
        // layout to the next test.
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
        QCOMPARE(titles.size(), 2);
        QCOMPARE(titles.last(), QStringLiteral("המפגש המוכן לא הותחל"));
        QCOMPARE(texts.last(), QStringLiteral("קבלת ההעברה המוכנה אינה תקינה"));
    }

    // The camera measure toggles read in the interface language; the device toggles keep their
    // channel codes whatever the language.
    void cameraMeasureTogglesSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("he") << "he";
        QTest::newRow("ar") << "ar";
        QTest::newRow("ru") << "ru";
    }

    // Builds the form twice, first without a translator to collect the source texts and then with
    // one. Actions are matched by object name, which does not change with the language.
    void cameraMeasureTogglesSpeakTheLanguage()
    {
        QFETCH(QString, language);
        QMap<QString, QString> english;
        QMap<QString, QString> englishToolTips;
        {
            QMainWindow window;
            MainWindowForm form;
            form.setupUi(&window);
            for (QAction* a : form.cameraSignals->actions()) {
                if (a->isSeparator())
                    continue;
                english.insert(a->objectName(), a->text());
                englishToolTips.insert(a->objectName(), a->toolTip());
            }
        }
        QCOMPARE(english.size(), 20);
        QCOMPARE(english.value(QStringLiteral("actionBrow_raised_left")), QStringLiteral("Brow raised left"));

        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        QMainWindow window;
        MainWindowForm form;
        form.setupUi(&window);
        // The texts were set during setupUi(), so the translator is no longer needed. Removing it
        // here means that a failing check below cannot leave it installed.
        QCoreApplication::removeTranslator(&translator);
        int seen = 0;
        for (QAction* a : form.cameraSignals->actions()) {
            if (a->isSeparator())
                continue;
            ++seen;
            const QString source = english.value(a->objectName());
            // English has no translation to look up, so the source text itself is expected.
            const QString expected = language == QLatin1String("en") ? source : translatedInterfaceText(language, source);
            QVERIFY2(!expected.isEmpty(), qPrintable(source));
            // A result equal to the source is treated as a missing translation.
            if (language != QLatin1String("en"))
                QVERIFY2(expected != source, qPrintable(source));
            QCOMPARE(a->text(), expected);
            // Checked as well because a tool bar button shows the icon text, which can be set
            // separately from the action's text.
            QCOMPARE(a->iconText(), expected);
            const QString tip = englishToolTips.value(a->objectName());
            // A tool tip that merely repeats the action's text is left out, since Qt derives such
            // a tip from the text when none is set.
            if (language != QLatin1String("en") && tip != source)
                QCOMPARE(a->toolTip(), translatedInterfaceText(language, tip));
        }
        // Guards the loop itself: an empty or shortened tool bar would otherwise pass without
        // being compared.
        QCOMPARE(seen, english.size());
        QCOMPARE(form.actionBVP->text(), QStringLiteral("BVP"));
        QCOMPARE(form.actionGSR->text(), QStringLiteral("GSR"));
        QCOMPARE(form.actionRESP_2->text(), QStringLiteral("RESP 2"));
        QCOMPARE(form.actionCO2->text(), QStringLiteral("CO2"));
    }

    // Runs the live window with Hebrew texts and right-to-left layout. The chart view must keep
    // its left-to-right direction although the application's has changed, so time still runs the
    // same way.
    void hebrewInterface()
    {
        writeIni("[General]\nDeviceModel=Arvo-2\n");
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        KestrilonNext::ApplicationUiTranslator translator(QStringLiteral("he"));
        QCoreApplication::installTranslator(&translator);
        qApp->setLayoutDirection(Qt::RightToLeft);
        {
            Rig rig(sessions());
            rig.window->resize(1600, 900);
            rig.window->show();
            rig.main->form()->zoomSpinBox->setValue(0.5);
            QTRY_VERIFY_WITH_TIMEOUT(rig.samples() > 240, 15000);
            QTRY_VERIFY(rig.main->channelTableReady());
            // Texts are served in Hebrew, the charts still read left to right.
            QVERIFY(rig.main->form()->actionStart_New_Session->iconText() != QStringLiteral("Start"));
            QVERIFY(rig.main->form()->actionExit->iconText() != QStringLiteral("Exit"));
            QVERIFY(rig.main->form()->deviceModelLabel->text() != QStringLiteral("Device model:"));
            QCOMPARE(rig.main->form()->mainGraphics->layoutDirection(), Qt::LeftToRight);
            QTest::qWait(300);
            saveScreenGrab(rig.window.get(), QStringLiteral("main-window-he"));
        }
        // Restored after the block has destroyed the window, so the window never sees the language
        // change while it is open.
        qApp->setLayoutDirection(Qt::LeftToRight);
        QCoreApplication::removeTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("en"));
    }
};

// Creates the application object and runs the slots. The generated moc file is included below
// because the test class is declared in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
