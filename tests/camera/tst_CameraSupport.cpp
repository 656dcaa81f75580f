/*
 * Drives CameraSupport from outside through Qt Test, mostly with a scripted fake helper process
 * that stands in for the Python one. A scenario of JSON steps goes into a temporary test folder,
 * the camera made from that folder launches the helper and talks to it over a loopback WebSocket,
 * and the tests then compare presented frames, signals, dialog texts, diagnostics and the fake
 * helper's own log. Waiting runs through QTRY macros, which keep the event loop turning so that
 * process and socket events arrive. Tests of the dialogs and charts call the camera directly and
 * start no helper. Static hooks for size limits and port choice are shared by the whole process,
 * so they are put back after use.
 */
#include "CameraTestSupport.h"

#include "camera/CameraHelperLaunch.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSettingsDialog.h"
#include "camera/ui/CameraSupport.h"
#include "platform/ChildProcess.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebSocket>

#include <cmath>
#include <csignal>

namespace {

// An upper bound in milliseconds, not a delay: the QTRY macros return as soon as their condition
// holds, so a generous value costs time only when a test fails.
const int helperTimeoutMsCameraSupport = 30000;

// Builds the object the fake helper is scripted with: the steps to play and what to do afterwards.
// By default it keeps serving, so the process and link stay up until the test ends them; "exit"
// makes the helper end by itself.
QJsonObject scenario(const QJsonArray& steps, const QString& after = QStringLiteral("serve"))
{
    return {{QStringLiteral("steps"), steps}, {QStringLiteral("after"), after}};
}

// A plain valid frame known only by its sequence number. Tests put markers around the step under
// test to see what got through and in which order.
QJsonObject marker(int sequence)
{
    return frameStep({{QStringLiteral("sequence"), sequence}});
}

// Finds the status label by shape rather than by object name: the first label with text, no word
// wrap and a grandparent widget that is not the last label in the list. A change to the dialog's
// nesting or label order can therefore make this return another text, or an empty string if
// nothing matches.
QString monitorStatus(CameraSupport& camera)
{
    // The first label of the measurements area is the status label.
    const auto labels = camera.monitorDialog()->findChildren<QLabel*>();
    for (QLabel* label : labels)
        if (!label->text().isEmpty() && label->wordWrap() == false && label->parentWidget()
            && label->parentWidget()->parentWidget() && label != labels.last())
            return label->text();
    return QString();
}

// The measurements label is recognised as the first one with word wrap, so another wrapping label
// placed ahead of it in the dialog would be returned instead.
QString measurementsText(CameraSupport& camera)
{
    for (QLabel* label : camera.monitorDialog()->findChildren<QLabel*>())
        if (label->wordWrap())
            return label->text();
    return QString();
}

// Sequences of every frame the camera presented, in order.
struct Presented
{
    // Numbers of the non-empty frames only, so this list can be shorter than the list of frames.
    QList<qint64> sequences;
    // Keeps empty frames too. The camera presents an empty object when its data is no longer
    // current, and the stale-data test looks for that as the last entry.
    QList<QJsonObject> frames;
    // Call this before start(), otherwise frames presented earlier are missed.
    void attach(CameraSupport* camera)
    {
        // JSON numbers are doubles, so the sequence is read as a double and then narrowed to an
        // integer for comparison.
        QObject::connect(camera, &CameraSupport::framePresented, camera, [this](const QJsonObject& frame) {
            frames << frame;
            if (!frame.isEmpty())
                sequences << qint64(frame.value(QStringLiteral("sequence")).toDouble());
        });
    }
};

// The size bounds are checked at a small scale: megabytes crossing a busy machine take longer than
// the link's staleness and frame-age bounds, which would make the outcome depend on speed.
constexpr int testFrameCodeUnitsCameraSupport = 65536;
// A UTF-16 code unit needs at most three bytes in UTF-8, so 65536 code units fit in 196608 bytes.
// With this ratio the byte limit of the socket cannot cut off a text that the code unit limit
// would still accept.
constexpr quint64 testIncomingBytesCameraSupport = 3 * quint64(testFrameCodeUnitsCameraSupport);

// Holds the small limits for one scope. Declare it before the camera: the socket takes its limits
// when the camera is made, and reverse destruction order then restores the limits only after the
// camera is gone. Restoring in the destructor also covers a failed QVERIFY, which returns from the
// test early.
struct SmallIncomingLimitsCameraSupport
{
    SmallIncomingLimitsCameraSupport() { CameraSupport::setIncomingLimitsForTesting(testFrameCodeUnitsCameraSupport, testIncomingBytesCameraSupport); }
    // Zero for both values brings the built-in limits back rather than setting a limit of zero.
    ~SmallIncomingLimitsCameraSupport() { CameraSupport::setIncomingLimitsForTesting(0, 0); }
};

// Replaces the port reserver in the readiness test. Port 0 is how a reserver says that it found
// none, and start() must then give up.
quint16 noPort()
{
    return 0;
}

// Encodes a single-colour picture of exactly the given size, so the preview test can pick
// dimensions right at the accepted limit and one pixel beyond it.
QString jpegBase64(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return QString::fromLatin1(bytes.toBase64());
}

}

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name. Tests share no camera: each makes its own folder first and its camera
// after it, so the camera is destroyed while the folder object still exists.
class tst_CameraSupport : public QObject
{
    Q_OBJECT
private slots:
    // Making a camera may read settings but must have no visible effect: no process, no
    // connection, no dialog and no diagnostics file. The fake helper is fully set up here, so a
    // launch from the constructor would be possible and would show.
    void constructionStartsNothing()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({}));
        auto camera = folder.makeCamera();
        QCOMPARE(camera->helperProcess()->state(), QProcess::NotRunning);
        QCOMPARE(camera->helperSocket()->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(!camera->monitorDialog());
        QVERIFY(!camera->isActive());
        QCOMPARE(camera->settings().localPort, 8123);
        QCOMPARE(camera->settings().pythonExecutable, CameraTestFolder::fakeHelperPath());
        QVERIFY(!QFile::exists(folder.diagnosticsPath()));
    }

    // With another camera mode chosen, start() declines silently. This differs from a readiness
    // failure, which emits a status and creates the monitor dialog.
    void startNeedsTheComputerCamera()
    {
        CameraTestFolder folder;
        folder.writeSettings(CameraTestFolder::fakeHelperPath(), 0, QStringLiteral("realsense_3d"));
        auto camera = folder.makeCamera();
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(!camera->start());
        QCOMPARE(status.count(), 0);
        QVERIFY(!camera->monitorDialog());
    }

    // Each row breaks one precondition and leaves the others met. The interpreter must be an
    // absolute path to an existing file, and the script must be staged; these share one message,
    // while a missing port has its own.
    void readinessFailuresAreReportedOnce_data()
    {
        QTest::addColumn<QString>("python");
        QTest::addColumn<bool>("scriptStaged");
        QTest::addColumn<bool>("portAvailable");
        QTest::addColumn<QString>("message");
        const QString notReady = QStringLiteral(
            "Computer camera is not ready: select an installed Python executable and stage the helper.");
        QTest::newRow("relative interpreter") << "fake_camera_helper.py" << true << true << notReady;
        QTest::newRow("missing interpreter") << "/nonexistent/python3" << true << true << notReady;
        QTest::newRow("interpreter is a folder") << "/usr/bin" << true << true << notReady;
        QTest::newRow("missing script") << CameraTestFolder::fakeHelperPath() << false << true << notReady;
        QTest::newRow("no loopback port") << CameraTestFolder::fakeHelperPath() << true << false
                                          << "Could not allocate an isolated loopback camera endpoint.";
    }

    // A refused start must leave one status, one diagnostic and a monitor dialog to show it in,
    // but no process, no log and no activeChanged signal.
    void readinessFailuresAreReportedOnce()
    {
        QFETCH(QString, python);
        QFETCH(bool, scriptStaged);
        QFETCH(bool, portAvailable);
        QFETCH(QString, message);
        CameraTestFolder folder;
        folder.writeSettings(python);
        // The relative name exists relative to the working folder and is still refused.
        QDir::setCurrent(QStringLiteral(KESTRILON_SOURCE_DIR "/tests/camera"));
        CameraSettings::Sources sources = folder.sources();
        // Pointing the program folder at the data folder makes the lookup of the helper script
        // fail without touching the real script.
        if (!scriptStaged)
            sources.programFolder = folder.dataFolder();
        // A null pointer selects the normal reserver. The hook is static, so it is cleared right
        // after start() and before the first QVERIFY, which could return early and leave it set
        // for later tests.
        CameraHelperLaunch::setPortReserverForTesting(portAvailable ? nullptr : &noPort);
        CameraSupport camera(folder.sessionsFolder(), sources);
        QSignalSpy status(&camera, &CameraSupport::statusChanged);
        QSignalSpy active(&camera, &CameraSupport::activeChanged);
        const bool started = camera.start();
        CameraHelperLaunch::setPortReserverForTesting(nullptr);
        QVERIFY(!started);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), message);
        QCOMPARE(camera.statusText(), message);
        QCOMPARE(active.count(), 0);
        QVERIFY(!camera.isActive());
        QCOMPARE(camera.helperProcess()->state(), QProcess::NotRunning);
        QCOMPARE(folder.diagnostics(), QStringList{QStringLiteral("helper_failure")});
        QVERIFY(camera.monitorDialog());
        QVERIFY(!QFile::exists(folder.logPath()));
        // Lets the event loop run a little longer, so that a second report arriving late would be
        // counted.
        QTest::qWait(200);
        QCOMPARE(status.count(), 1);
    }

    // Follows one complete run: launch, connection, three frames, a repeated start and an orderly
    // stop.
    void framesOfTheFakeHelperAreShownAndStopEndsIt()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1), marker(2), marker(3)}));
        auto camera = folder.makeCamera();
        Presented presented;
        presented.attach(camera.get());
        QSignalSpy active(camera.get(), &CameraSupport::activeChanged);
        QVERIFY(camera->start());
        // Compared without waiting, so activeChanged has to be emitted inside start() itself.
        QCOMPARE(active.count(), 1);
        QVERIFY(camera->monitorDialog()->isVisible());
        QCOMPARE(camera->monitorDialog()->windowTitle(), QStringLiteral("Live camera — closing stops capture"));
        QTRY_COMPARE_WITH_TIMEOUT(presented.sequences, (QList<qint64>{1, 2, 3}), helperTimeoutMsCameraSupport);

        QVERIFY(camera->measurementValid());
        QCOMPARE(camera->lastSequence(), qint64(3));
        const QJsonObject last = camera->lastFrame();
        // The helper proves itself with the token in its messages. The camera takes it out before
        // it stores or presents a frame, so that receivers of framePresented do not get the
        // secret.
        QVERIFY(!last.contains(QStringLiteral("instance_token")));
        QVERIFY(!presented.frames.last().contains(QStringLiteral("instance_token")));
        QCOMPARE(last.value(QStringLiteral("kind")).toString(), QStringLiteral("frame"));
        QCOMPARE(last.value(QStringLiteral("harrowfield_graph_metrics")).toObject(),
                 (QJsonObject{{QStringLiteral("face_present"), 65535}, {QStringLiteral("tracking_quality"), 49151.25}}));
        QCOMPARE(monitorStatus(*camera), QStringLiteral("Camera connected; valid face measurement (image-derived estimates)"));

        // The secret reached the helper through its environment only.
        const QStringList log = folder.fakeLog();
        QVERIFY(log.contains(QStringLiteral("token set")));
        // Compares the whole command line, so a changed, added or reordered option fails here. The
        // port is taken from the socket's address, which also proves that helper and socket were
        // given the same one.
        const QString args = log.filter(QStringLiteral("args ")).value(0);
        QCOMPARE(args, QStringLiteral("args -u %1 --port %2 --camera-index 0 --fps-limit 30 --record-root %3 "
                                      "--analysis-port 0 --single-face")
                           .arg(folder.sources().programFolder + QStringLiteral("/camera_helper/harrowfield_camera.py"))
                           .arg(camera->helperSocket()->requestUrl().port())
                           .arg(folder.sessionsFolder()));
        QVERIFY(!args.contains(camera->instanceToken()));
        // The token is 64 lower-case hex digits, which is 32 bytes. The address compared next
        // carries the instance id, not the token.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(camera->instanceToken()).hasMatch());
        QCOMPARE(camera->helperSocket()->requestUrl().toString(),
                 QStringLiteral("ws://127.0.0.1:%1/%2").arg(camera->helperSocket()->requestUrl().port()).arg(camera->instanceId()));

        // A second start only shows the monitor.
        const qint64 pid = camera->helperProcess()->processId();
        // While the camera is active, start() succeeds without launching anything: the process id
        // stays the same and activeChanged is not emitted again.
        QVERIFY(camera->start());
        QCOMPARE(camera->helperProcess()->processId(), pid);
        QCOMPARE(active.count(), 1);

        // Created only now, so it counts just the statuses caused by stop(). A requested stop must
        // not look like a helper failure, even after the short wait for late events.
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        camera->stop();
        QCOMPARE(camera->helperProcess()->state(), QProcess::NotRunning);
        QCOMPARE(camera->helperProcess()->exitCode(), 0);
        // The helper was asked to stop through its standard input and left with exit code 0, so it
        // was not killed.
        QVERIFY(folder.fakeLog().contains(QStringLiteral("stdin stop")));
        QCOMPARE(active.count(), 2);
        QCOMPARE(active.last().first().toBool(), false);
        QTest::qWait(100);
        QCOMPARE(status.count(), 0);
        QVERIFY(camera->statusText().isEmpty());
    }

    // Each row changes one thing in an otherwise valid frame and says whether it should be
    // presented. Rows in pairs fix a limit from both sides: two faces pass and three do not, and
    // an age of 2500 ms passes in either direction while 3500 ms does not.
    void badInputTable_data()
    {
        QTest::addColumn<QJsonObject>("step");
        QTest::addColumn<bool>("accepted");
        // Gives the step sequence 50 unless the row sets its own, because the test expects {1, 50,
        // 100} for an accepted step. A negative age puts the timestamp in the future.
        const auto bad = [](QJsonObject members, const QStringList& remove = {}, double age = 0) {
            if (!members.contains(QStringLiteral("sequence")))
                members.insert(QStringLiteral("sequence"), 50);
            return frameStep(members, remove, age);
        };
        const QJsonObject none;
        QTest::newRow("a valid frame") << bad(none) << true;
        QTest::newRow("token of another run") << bad({{"instance_token", QString(64, QLatin1Char('0'))}}) << false;
        QTest::newRow("token missing") << bad(none, {"instance_token"}) << false;
        QTest::newRow("token not text") << bad({{"instance_token", 7}}) << false;
        QTest::newRow("other instance") << bad({{"instance", "00000000-0000-4000-8000-000000000000"}}) << false;
        QTest::newRow("other contract") << bad({{"contract", "kestrilon-camera-0.9.0"}}) << false;
        QTest::newRow("other provider") << bad({{"provider", "realsense_3d"}}) << false;
        QTest::newRow("fractional sequence") << bad({{"sequence", 50.5}}) << false;
        QTest::newRow("negative sequence") << bad({{"sequence", -2}}) << false;
        QTest::newRow("sequence of 1e12") << bad({{"sequence", 1e12}}) << false;
        QTest::newRow("sequence as text") << bad({{"sequence", "50"}}) << false;
        // Marker 1 was already presented by the time this step arrives, so the same number again
        // is refused although the frame is otherwise valid.
        QTest::newRow("repeated sequence") << bad({{"sequence", 1}}) << false;
        QTest::newRow("three faces") << bad({{"face_count", 3}}) << false;
        QTest::newRow("two faces") << bad({{"face_count", 2}}) << true;
        QTest::newRow("no camera") << bad({{"camera_ok", false}, {"face_count", 0}}) << true;
        QTest::newRow("timestamp missing") << bad(none, {"source_timestamp_ms"}) << false;
        QTest::newRow("timestamp zero") << bad({{"source_timestamp_ms", 0}}) << false;
        QTest::newRow("validity as text") << bad({{"measurement_valid", "true"}}) << false;
        QTest::newRow("camera state missing") << bad(none, {"camera_ok"}) << false;
        QTest::newRow("metrics not an object") << bad({{"metrics", QJsonArray()}}) << false;
        QTest::newRow("2.5 s old") << bad(none, {}, 2500) << true;
        QTest::newRow("2.5 s ahead") << bad(none, {}, -2500) << true;
        QTest::newRow("3.5 s old") << bad(none, {}, 3500) << false;
        QTest::newRow("3.5 s ahead") << bad(none, {}, -3500) << false;
        // Raw steps bypass the frame builder, which could only produce well-formed objects.
        QTest::newRow("not JSON") << QJsonObject{{"raw", "{\"sequence\":50"}} << false;
        QTest::newRow("JSON array") << QJsonObject{{"raw", "[1,2]"}} << false;
        QJsonObject atLimit = bad(none);
        // Padded to exactly 65536 code units and accepted; the next row has 65537 and is refused.
        // Both stay far below the 196608 byte limit of the socket, so it is the frame check that
        // decides and the link stays open.
        atLimit.insert(QStringLiteral("pad_to"), testFrameCodeUnitsCameraSupport);
        QTest::newRow("code units at the limit") << atLimit << true;
        QJsonObject overLimit = bad(none);
        overLimit.insert(QStringLiteral("pad_to"), testFrameCodeUnitsCameraSupport + 1);
        QTest::newRow("a code unit over the limit") << overLimit << false;
    }

    // Sends marker 1, the step, then marker 100. Messages keep their order on one connection, so
    // once 100 is presented the step has been judged and no fixed wait is needed. Marker 100 also
    // proves that a refused frame neither ends the run nor holds up later ones.
    void badInputTable()
    {
        QFETCH(QJsonObject, step);
        QFETCH(bool, accepted);
        const SmallIncomingLimitsCameraSupport limits;
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1), step, marker(100)}));
        auto camera = folder.makeCamera();
        Presented presented;
        presented.attach(camera.get());
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(presented.sequences.contains(100), helperTimeoutMsCameraSupport);
        const QList<qint64> expected = accepted ? QList<qint64>{1, 50, 100} : QList<qint64>{1, 100};
        QCOMPARE(presented.sequences, expected);
        QVERIFY(camera->isActive());
        camera->stop();
    }

    // Unlike a frame that merely fails the checks, a message above the socket's byte limit costs
    // the connection. The run itself stays active, and the camera connects again to the same
    // running helper setup.
    void oversizedMessageClosesTheLinkAndTheWatchdogReconnects()
    {
        const SmallIncomingLimitsCameraSupport limits;
        CameraTestFolder folder;
        QJsonObject huge = marker(2);
        // 196608 + 1 bytes, the smallest message that exceeds the byte limit.
        huge.insert(QStringLiteral("pad_to"), int(testIncomingBytesCameraSupport) + 1);
        folder.useFakeHelper(scenario({marker(1), huge, marker(3)}));
        auto camera = folder.makeCamera();
        Presented presented;
        presented.attach(camera.get());
        QVERIFY(camera->start());
        // 1009 is the WebSocket close code for a message that is too big. The second argument
        // prints the fake helper's log if the wait fails.
        QTRY_VERIFY2_WITH_TIMEOUT(folder.fakeLog().contains(QStringLiteral("closed 1009")),
                                  qPrintable(folder.fakeLog().join(QLatin1Char('|'))), 2 * helperTimeoutMsCameraSupport);
        QTRY_VERIFY_WITH_TIMEOUT(folder.fakeLog().count(QStringLiteral("connected")) >= 2, helperTimeoutMsCameraSupport);
        // Marker 3 was queued behind the oversized message, so it is lost with the connection and
        // only marker 1 was presented.
        QCOMPARE(presented.sequences, QList<qint64>{1});
        QVERIFY(camera->isActive());
        camera->stop();
    }

    // The inner scope shows that the small limits reach the socket of a new camera. The camera
    // made after that scope shows that the guard gave the real limits back: 3 * 8388608 = 25165824
    // bytes.
    void theRealBoundsApplyUnlessATestSetsItsOwn()
    {
        QCOMPARE(CameraSupport::maxFrameCodeUnits(), 8388608);
        QCOMPARE(CameraSupport::maxIncomingMessageBytes(), quint64(3 * 8388608));
        {
            const SmallIncomingLimitsCameraSupport limits;
            CameraTestFolder folder;
            folder.useFakeHelper(scenario({}));
            auto camera = folder.makeCamera();
            QCOMPARE(camera->helperSocket()->maxAllowedIncomingMessageSize(), testIncomingBytesCameraSupport);
            QCOMPARE(camera->helperSocket()->maxAllowedIncomingFrameSize(), testIncomingBytesCameraSupport);
        }
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({}));
        auto camera = folder.makeCamera();
        QCOMPARE(camera->helperSocket()->maxAllowedIncomingMessageSize(), quint64(25165824));
        QCOMPARE(camera->helperSocket()->maxAllowedIncomingFrameSize(), quint64(25165824));
    }

    // A helper that dies from a signal is reported with the "could not start" text even though it
    // had already delivered a frame. Waiting for that frame first makes sure the kill hits a
    // connected helper.
    void helperKilledBySignalIsReportedOnceAsNotStarted()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1)}));
        auto camera = folder.makeCamera();
        Presented presented;
        presented.attach(camera.get());
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QSignalSpy active(camera.get(), &CameraSupport::activeChanged);
        QVERIFY(camera->start());
        QTRY_COMPARE_WITH_TIMEOUT(presented.sequences.size(), 1, helperTimeoutMsCameraSupport);
        ::kill(pid_t(camera->helperProcess()->processId()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, 10000);
        QCOMPARE(status.first().first().toString(),
                 QStringLiteral("Computer camera helper could not start. Check the Python runtime and dependencies."));
        // The end of the process and the loss of the socket are separate events; the wait shows
        // that together they still give one status.
        QTest::qWait(300);
        QCOMPARE(status.count(), 1);
        QVERIFY(!camera->isActive());
        QCOMPARE(active.last().first().toBool(), false);
        QVERIFY(folder.diagnostics().contains(QStringLiteral("helper_failure")));
    }

    // Here the helper plays its steps and exits by itself, which gives the "stopped" text instead
    // of the one for a killed process.
    void helperEndingOnItsOwnIsReportedOnceAsStopped()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1)}, QStringLiteral("exit")));
        auto camera = folder.makeCamera();
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->start());
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, helperTimeoutMsCameraSupport);
        QCOMPARE(status.first().first().toString(),
                 QStringLiteral("Computer camera helper stopped. Camera data is unavailable; sensor recording continues."));
        QCOMPARE(camera->statusText(), status.first().first().toString());
        QTest::qWait(300);
        QCOMPARE(status.count(), 1);
        QVERIFY(!camera->isActive());
    }

    // Shutdown is final and may be repeated: the second call does nothing harmful, no status is
    // emitted, and start() returns false from then on. By contrast, the other tests use stop() to
    // end just the current run.
    void stopByTheProgramReportsNothing()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1)}));
        auto camera = folder.makeCamera();
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(folder.fakeLog().contains(QStringLiteral("done")), helperTimeoutMsCameraSupport);
        camera->shutdown();
        camera->shutdown();
        QCOMPARE(camera->helperProcess()->state(), QProcess::NotRunning);
        QTest::qWait(200);
        QCOMPARE(status.count(), 0);
        QVERIFY(!camera->start());
    }

    // The helper stays connected but sends nothing after marker 1. Two reactions follow in turn:
    // first the measurement is withdrawn, then the silent link is dropped and opened again while
    // the run stays active.
    void staleDataAndASilentLinkAreNoticed()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1)}));
        auto camera = folder.makeCamera();
        Presented presented;
        presented.attach(camera.get());
        QVERIFY(camera->start());
        QTRY_COMPARE_WITH_TIMEOUT(presented.sequences.size(), 1, helperTimeoutMsCameraSupport);
        QVERIFY(camera->measurementValid());
        // True once the last presented frame is empty, which is how the camera tells its receivers
        // that the data went stale. The sequence list does not grow with it, since it skips empty
        // frames.
        QTRY_VERIFY_WITH_TIMEOUT(!presented.frames.last().isEmpty() == false, 30000);
        QVERIFY(!camera->measurementValid());
        QCOMPARE(monitorStatus(*camera), QStringLiteral("Camera data stale; no current measurement."));
        QCOMPARE(measurementsText(*camera), QStringLiteral("Camera data unavailable (stale)."));
        QTRY_VERIFY_WITH_TIMEOUT(folder.diagnostics().contains(QStringLiteral("websocket_stale_reconnect")), 30000);
        // The fake helper logs each connection, so a second entry proves a real reconnect and not
        // just the diagnostic about it.
        QTRY_VERIFY_WITH_TIMEOUT(folder.fakeLog().count(QStringLiteral("connected")) >= 2, 30000);
        QVERIFY(camera->isActive());
        camera->stop();
    }

    // Known exception names found on the helper's standard error become diagnostics in the order
    // they appear. The "Traceback" line yields no entry ahead of them.
    void knownPythonFailuresOnStandardErrorAreLogged()
    {
        CameraTestFolder folder;
        QJsonObject s = scenario({marker(1)});
        s.insert(QStringLiteral("stderr"), QStringLiteral("Traceback\nPermissionError: x\nRuntimeError: y\n"));
        folder.useFakeHelper(s);
        auto camera = folder.makeCamera();
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(folder.diagnostics().size() >= 2, helperTimeoutMsCameraSupport);
        // Compares just the first two entries, so later diagnostics of the same run do not matter.
        QCOMPARE(folder.diagnostics().mid(0, 2),
                 (QStringList{QStringLiteral("helper_PermissionError"), QStringLiteral("helper_RuntimeError")}));
        camera->stop();
    }

    void closingTheLiveMonitorStopsTheCamera()
    {
        CameraTestFolder folder;
        folder.useFakeHelper(scenario({marker(1)}));
        auto camera = folder.makeCamera();
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(folder.fakeLog().contains(QStringLiteral("done")), helperTimeoutMsCameraSupport);
        camera->monitorDialog()->close();
        // Closing only schedules the stop: the camera is still active when close() returns and
        // ends once the event loop runs. Code that closes the dialog must not expect the helper to
        // be gone immediately.
        QVERIFY(camera->isActive());
        QTRY_VERIFY(!camera->isActive());
        QCOMPARE(camera->helperProcess()->state(), QProcess::NotRunning);
        QVERIFY(folder.fakeLog().contains(QStringLiteral("stdin stop")));
    }

    // Opening grows the window to at least 496 x 620 and never shrinks it; closing keeps the width
    // and sets the height to 320. So 400 x 300 becomes 496 x 620 and then 496 x 320, while 800 x
    // 700 stays as it is and then becomes 800 x 320.
    void measurementsToggleSizesTheMonitor_data()
    {
        QTest::addColumn<QSize>("before");
        QTest::addColumn<QSize>("open");
        QTest::addColumn<QSize>("closed");
        QTest::newRow("small") << QSize(400, 300) << QSize(496, 620) << QSize(496, 320);
        QTest::newRow("large") << QSize(800, 700) << QSize(800, 700) << QSize(800, 320);
    }

    void measurementsToggleSizesTheMonitor()
    {
        QFETCH(QSize, before);
        QFETCH(QSize, open);
        QFETCH(QSize, closed);
        CameraTestFolder folder;
        auto camera = folder.makeCamera();
        camera->ensureMonitorDialog();
        CameraMonitorDialog* monitor = camera->monitorDialog();
        QCOMPARE(monitor->size(), QSize(496, 320));
        // Without this the dialog's own minimum could override the small starting size of the
        // first row.
        monitor->setMinimumSize(0, 0);
        monitor->resize(before);
        auto* toggle = monitor->findChild<QToolButton*>(QStringLiteral("cameraMeasurementsToggle"));
        QVERIFY(toggle);
        toggle->setChecked(true);
        QCOMPARE(monitor->size(), open);
        QCOMPARE(toggle->arrowType(), Qt::DownArrow);
        toggle->setChecked(false);
        QCOMPARE(monitor->size(), closed);
        QCOMPARE(toggle->arrowType(), Qt::RightArrow);
    }

    // The live monitor undoes being minimized by itself. The restore comes later through the event
    // loop, hence the wait for the window to be exposed first and the retry after the state
    // change.
    void minimizedMonitorComesBack()
    {
        CameraTestFolder folder;
        auto camera = folder.makeCamera();
        camera->showMonitorDialog(true);
        CameraMonitorDialog* monitor = camera->monitorDialog();
        QVERIFY(QTest::qWaitForWindowExposed(monitor));
        monitor->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!(monitor->windowState() & Qt::WindowMinimized));
        QVERIFY(monitor->isVisible());
    }

    // Feeds a partly filled frame to the dialog and checks every line of the text. Missing values
    // must read "unavailable" instead of zero or blank.
    void frameMeasurementsText()
    {
        CameraTestFolder folder;
        auto camera = folder.makeCamera();
        // The name contains %1 and %2 on purpose: if it were inserted by chained arg() calls,
        // later values would replace those marks. The numbers test rounding: 29.97 shows as 30.0
        // with one decimal, and 1.005 shows as 1.00 because the nearest double lies slightly below
        // it.
        camera->showFrameMeasurements({{"face_count", 1}, {"camera_name", "cam %2 %1"},
                                       {"recording", QJsonObject{{"actual_capture_fps", 29.97}}},
                                       {"harrowfield_graph_metrics", QJsonObject{{"roll", 32767.5}}},
                                       {"metrics", QJsonObject{{"yaw", 1.005}, {"roll", 2}}}});
        QCOMPARE(measurementsText(*camera),
                 QStringLiteral("Computer camera: cam %2 %1 | Backend: unavailable\n"
                                "Target: 30 FPS | Actual analysis: 0.0 FPS | Capture: 0.0 FPS\n"
                                "Actual recorded video: 30.0 FPS (not just the MP4 header)\n"
                                "Faces: 1 | Tracking quality: unavailable\nYaw: 1.00 | Pitch: unavailable | Roll: 2.00\n"
                                "Eye openness: unavailable | Smile estimate: unavailable\n"
                                "No camera-derived HR, depth or truth/deception result."));
        auto* table = camera->monitorDialog()->findChild<QTableWidget*>();
        QCOMPARE(table->rowCount(), 23);
        // In row 7 the second column comes from "metrics" and the third from
        // "harrowfield_graph_metrics", so the two values of roll must not be mixed up.
        QCOMPARE(table->item(7, 0)->text(), QStringLiteral("roll"));
        QCOMPARE(table->item(7, 1)->text(), QStringLiteral("2.00"));
        QCOMPARE(table->item(7, 2)->text(), QStringLiteral("32767.50"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("unavailable"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("unavailable"));

        // The first frame had a name and a capture rate. Without them the text falls back, so
        // nothing is carried over from the frame before.
        camera->showFrameMeasurements({{"face_count", 1}});
        QVERIFY(measurementsText(*camera).contains(QStringLiteral("Computer camera: not selected | Backend: unavailable\n")));
        QVERIFY(measurementsText(*camera).contains(QStringLiteral("Actual recorded video: unavailable FPS")));
    }

    // The limit is 4096 pixels for width and height separately, so 4097 is refused on either side
    // even though the other side is only 8.
    void previewDecodesWithinItsDeclaredSizeOnly()
    {
        CameraTestFolder folder;
        auto camera = folder.makeCamera();
        camera->ensureMonitorDialog();
        auto* preview = camera->monitorDialog()->findChild<QLabel*>(QStringLiteral("cameraVideoImage"));
        QVERIFY(preview);
        camera->showFrameMeasurements({{"preview_jpeg", jpegBase64(4097, 8)}});
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
        camera->showFrameMeasurements({{"preview_jpeg", jpegBase64(8, 4097)}});
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
        camera->showFrameMeasurements({{"preview_jpeg", jpegBase64(4096, 64)}});
        QVERIFY(!preview->pixmap(Qt::ReturnByValue).isNull());
        // The picture is scaled to fit with its proportions kept: 4096 to 960 is a factor of
        // 0.234375, and 64 * 0.234375 = 15.
        QCOMPARE(preview->pixmap(Qt::ReturnByValue).size(), QSize(960, 15));
        // Undecodable data keeps what was shown; an empty frame clears it.
        camera->showFrameMeasurements({{"preview_jpeg", "bm90IGEgcGljdHVyZQ=="}});
        QCOMPARE(preview->pixmap(Qt::ReturnByValue).size(), QSize(960, 15));
        camera->showFrameMeasurements(QJsonObject());
        QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());
    }

    // Compares the settings file byte by byte, so even a rewrite with the same values in another
    // layout would fail.
    void settingsDialogCancelChangesNothing()
    {
        CameraTestFolder folder;
        folder.writeSettings(CameraTestFolder::fakeHelperPath());
        auto camera = folder.makeCamera();
        const QByteArray before = [&] { QFile f(camera->settingsFilePath()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        // showSettingsDialog() blocks in the dialog's own event loop. The zero timer is queued
        // beforehand and fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Differs from the stored index 0, so a cancel that still saved or applied the value
            // would show.
            dialog->findChild<QSpinBox*>()->setValue(5);
            dialog->reject();
        });
        QVERIFY(!camera->showSettingsDialog(nullptr));
        QCOMPARE(camera->settings().cameraIndex, 0);
        QFile f(camera->settingsFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Accepting writes the dialog's values to both the running settings and the file, and removes
    // the remembered camera name, which belonged to the earlier selection. Other keys in the
    // device file must survive.
    void settingsDialogAcceptSavesAndForgetsTheCameraName()
    {
        CameraTestFolder folder;
        {
            // The block ends the life of both QSettings objects, which writes their values out
            // before the camera reads the files.
            QSettings file(CameraSettings::settingsFilePath(folder.sessionsFolder()), QSettings::IniFormat);
            file.setValue(QStringLiteral("Camera/Index"), 40);
            QSettings device(CameraSettings::deviceFilePath(folder.sessionsFolder()), QSettings::IniFormat);
            device.setValue(QStringLiteral("FaceHelper/CameraName"), QStringLiteral("Front camera"));
            device.setValue(QStringLiteral("FaceHelper/Other"), 1);
        }
        auto camera = folder.makeCamera();
        QCOMPARE(camera->settings().cameraIndex, 40);
        QTimer::singleShot(0, [] {
            auto* dialog = dynamic_cast<CameraSettingsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            // Loading keeps the stored 40, but the index box stops at 31 and shows that. Accepting
            // therefore stores 31 although nobody edited the field.
            QCOMPARE(dialog->indexBox()->value(), 31);
            dialog->modeSelector()->setCurrentIndex(2);
            // The blanks around the path check that it is trimmed before it is saved.
            dialog->pythonEdit()->setText(QStringLiteral("  /opt/python/bin/python3  "));
            // Zero is a valid choice here and is shown as "Disabled" rather than as a number.
            dialog->analysisPortBox()->setValue(0);
            QCOMPARE(dialog->analysisPortBox()->text(), QStringLiteral("Disabled"));
            dialog->accept();
        });
        QVERIFY(camera->showSettingsDialog(nullptr));
        QCOMPARE(camera->settings().cameraIndex, 31);
        QCOMPARE(camera->settings().cameraMode, int(CameraSettings::ComputerCamera));
        QCOMPARE(camera->settings().pythonExecutable, QStringLiteral("/opt/python/bin/python3"));
        QSettings file(camera->settingsFilePath(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Camera/Mode")).toString(), QStringLiteral("computer_camera"));
        QCOMPARE(file.value(QStringLiteral("Camera/Index")).toInt(), 31);
        QCOMPARE(file.value(QStringLiteral("FaceHelper/AnalysisPort")).toInt(), 0);
        QCOMPARE(file.value(QStringLiteral("FaceHelper/SingleFace")).toBool(), true);
        QCOMPARE(file.value(QStringLiteral("FaceHelper/DebugOverlay")).toBool(), false);
        // Opened afresh to look at the stored state; the unrelated key proves that only the camera
        // name was removed.
        QSettings device(CameraSettings::deviceFilePath(folder.sessionsFolder()), QSettings::IniFormat);
        QVERIFY(!device.contains(QStringLiteral("FaceHelper/CameraName")));
        QVERIFY(device.contains(QStringLiteral("FaceHelper/Other")));
    }

    // The series are padded to a requested length. Growing from 10 to 12 extends them and makes 11
    // the live index, but asking for fewer than there are, here 3, means the chart began again.
    void chartRestartEmptiesTheLiveSeries()
    {
        CameraTestFolder folder;
        auto camera = folder.makeCamera();
        camera->padGraphSamples(10);
        // Writes at index 5, inside the ten padded samples, so the length stays 10.
        camera->writeGraphSamples({{"harrowfield_graph_metrics", QJsonObject{{"yaw", 7}}}}, 5);
        QCOMPARE(camera->channelSamples(5).size(), 10);
        camera->padGraphSamples(12);
        QCOMPARE(camera->channelSamples(5).size(), 12);
        QCOMPARE(camera->liveChartIndex(), qint64(11));
        camera->padGraphSamples(3);
        QCOMPARE(camera->channelSamples(5).size(), 3);
        // After the restart no sample counts as written, so the last index is back at -1 and the
        // three new entries are NaN, which marks a gap and not a measured zero.
        QCOMPARE(camera->lastGraphIndex(), qint64(-1));
        QVERIFY(std::isnan(camera->channelSamples(5).at(2)));
    }
};

// Supplies main() with an application object, which the dialogs need. The moc file is included
// below it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_CameraSupport)
#include "tst_CameraSupport.moc"
