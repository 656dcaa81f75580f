/*
 * Runs the staged helper script as a real child process and follows its synthetic frames through
 * CameraSupport to the monitor dialog and the analysis endpoint. Each test makes its own folder
 * and camera, starts the camera, waits in the event loop for a visible result and stops it again.
 * The waits are long because the helper's start is slow; they end as soon as the condition holds.
 */
#include "CameraTestSupport.h"

#include "camera/FaceEmotionClient.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"
#include "platform/ChildProcess.h"
#include "app/ApplicationUiTranslator.h"

#include <QApplication>
#include <QTableWidget>
#include <QToolButton>

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

namespace {

// The helper's first start loads OpenCV, which takes seconds on a busy machine.
const int startTimeoutMs = 60000;

// Port 0 lets the system choose. The local server closes on return, which frees the port for the
// helper to bind.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}

// The real helper script under Debian's interpreter, on synthetic frames.
class tst_CameraHelperSynthetic : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this first and skips the other tests if it fails, so a missing script gives one
    // clear message instead of several timeouts.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QCoreApplication::applicationDirPath() + "/camera_helper/harrowfield_camera.py"),
                 "the build stages the helper beside the tests");
    }

    void syntheticFramesEndToEnd()
    {
        CameraTestFolder folder;
        const quint16 analysisPort = freePort();
        folder.useRealHelper(analysisPort);
        auto camera = folder.makeCamera();
        QList<QJsonObject> frames;
        // Connected before start(), so the count includes the first frame.
        connect(camera.get(), &CameraSupport::framePresented, this, [&](const QJsonObject& f) { frames << f; });
        QVERIFY(camera->start());
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 5, startTimeoutMs);

        const QJsonObject frame = frames.last();
        QCOMPARE(frame.value("contract").toString(), QStringLiteral("kestrilon-camera-1.0.0"));
        QCOMPARE(frame.value("synthetic").toBool(), true);
        QCOMPARE(frame.value("capture_backend").toString(), QStringLiteral("synthetic"));
        QVERIFY(!frame.contains("instance_token"));
        // The whole object is compared, so an extra channel would fail too. The roll of 32767.5 is
        // half of 65535.
        QCOMPARE(frame.value("harrowfield_graph_metrics").toObject(),
                 (QJsonObject{{"face_present", 65535}, {"tracking_quality", 65535}, {"roll", 32767.5}}));
        QVERIFY(camera->measurementValid());
        const QJsonObject health = frame.value("harrowfield_payload").toObject().value("health").toObject();
        // The rates vary from run to run, so only their presence as numbers is checked.
        QVERIFY(health.value("fps").isDouble());
        QVERIFY(health.value("capture_fps").isDouble());
        auto* preview = camera->monitorDialog()->findChild<QLabel*>(QStringLiteral("cameraVideoImage"));
        QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), 10000);
        // An upper bound on the frames presented so far, which a helper sending without pacing
        // would break.
        QVERIFY(frames.size() < 200);

        // The analysis endpoint serves what was measured.
        FaceEmotionClient client(QStringLiteral("ws://127.0.0.1:%1/").arg(analysisPort));
        QSignalSpy faces(&client, &FaceEmotionClient::faceFrameReady);
        client.start();
        QTRY_VERIFY_WITH_TIMEOUT(faces.count() >= 2, 20000);
        // The spy keeps signal arguments as QVariant, so FaceEmotionFrame must be known to Qt's
        // meta-type system.
        const FaceEmotionFrame face = faces.last().first().value<FaceEmotionFrame>();
        QVERIFY(face.facePresent);
        QCOMPARE(face.trackingQuality, 65535.0);
        client.stop();

        // Only the instance's path is served.
        const QUrl url = camera->helperSocket()->requestUrl();
        QWebSocket other;
        QSignalSpy otherConnected(&other, &QWebSocket::connected);
        QSignalSpy otherError(&other, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        other.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/someone-else").arg(url.port())));
        // Waiting for either outcome lets a wrongly accepted connection end the wait at once; the
        // next line then tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(otherError.count() > 0 || otherConnected.count() > 0, 10000);
        QCOMPARE(otherConnected.count(), 0);

        // The pointer is taken before stop() and read after it with no further wait, so stop()
        // must return only once the process has ended and must leave the object alive.
        ChildProcess* helper = camera->helperProcess();
        camera->stop();
        QCOMPARE(helper->state(), QProcess::NotRunning);
        // A normal exit with code 0 shows that the helper ended by itself and was not killed.
        QCOMPARE(helper->exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper->exitCode(), 0);
    }

    void liveMonitorInEnglishAndHebrew_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("status");
        QTest::newRow("en") << "en" << "Camera connected; valid face measurement (image-derived estimates)";
        QTest::newRow("he") << "he" << "המצלמה מחוברת; מדידת פנים תקפה (הערכות המבוססות על התמונה)";
    }

    void liveMonitorInEnglishAndHebrew()
    {
        QFETCH(QString, language);
        QFETCH(QString, status);
        // Translator and locale are set before the camera exists, so the dialog is built in the
        // language of the row.
        KestrilonNext::ApplicationUiTranslator translator(language);
        QCoreApplication::installTranslator(&translator);
        qApp->setProperty("kestrilonUiLocale", language);
        CameraTestFolder folder;
        folder.useRealHelper();
        auto camera = folder.makeCamera();
        QVERIFY(camera->start());
        CameraMonitorDialog* monitor = camera->monitorDialog();
        monitor->findChild<QToolButton*>(QStringLiteral("cameraMeasurementsToggle"))->setChecked(true);
        auto* preview = monitor->findChild<QLabel*>(QStringLiteral("cameraVideoImage"));
        QTRY_VERIFY_WITH_TIMEOUT(!preview->pixmap(Qt::ReturnByValue).isNull(), startTimeoutMs);
        // The label is found by its text, and the search is repeated until the status arrives.
        const auto statusShown = [&] {
            for (QLabel* label : monitor->findChildren<QLabel*>())
                if (label->text() == status)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(statusShown(), 10000);
        QCOMPARE(monitor->layoutDirection(), language == QLatin1String("he") ? Qt::RightToLeft : Qt::LeftToRight);
        // The table stays left to right even when the Hebrew dialog around it is mirrored.
        QCOMPARE(monitor->findChild<QTableWidget*>()->layoutDirection(), Qt::LeftToRight);
        // Screenshots are optional: without the variable nothing is written. The short wait lets
        // the window finish painting.
        const QByteArray shots = qgetenv("KESTRILON_CAMERA_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QTest::qWait(500);
            monitor->grab().save(QString::fromLocal8Bit(shots) + "/camera-monitor-" + language + ".png");
        }
        camera->stop();
        // Both settings are process-wide, so they are undone for the tests that follow. An invalid
        // QVariant removes the dynamic property.
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&translator);
    }

    void aTakenAnalysisPortIsReported()
    {
        CameraTestFolder folder;
        // This server holds the port for the whole test, so the helper cannot bind it.
        QTcpServer owner;
        QVERIFY(owner.listen(QHostAddress::LocalHost, 0));
        folder.useRealHelper(owner.serverPort());
        auto camera = folder.makeCamera();
        QSignalSpy status(camera.get(), &CameraSupport::statusChanged);
        QVERIFY(camera->start());
        const QString text = QStringLiteral("Camera works, but its analysis port is unavailable. Close the other owner "
                                            "or choose another camera analysis port.");
        QTRY_VERIFY_WITH_TIMEOUT(status.count() > 0, startTimeoutMs);
        // The first status must already be this one; a different message before it would fail the
        // test.
        QCOMPARE(status.first().first().toString(), text);
        // Losing the analysis port must not stop the camera itself.
        QVERIFY(camera->isActive());
        QTRY_VERIFY(folder.diagnostics().contains(QStringLiteral("camera_analysis_port_unavailable")));
        camera->stop();
    }
};

QTEST_MAIN(tst_CameraHelperSynthetic)
#include "tst_CameraHelperSynthetic.moc"
