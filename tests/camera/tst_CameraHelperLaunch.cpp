/*
 * Pins what the application hands to the helper process: its command line, the JSON command lines,
 * the identifiers and the port. Argument lists are compared whole, so a changed order or an extra
 * flag fails as well as a wrong value.
 */
#include "camera/CameraHelperLaunch.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTest>

class tst_CameraHelperLaunch : public QObject
{
    Q_OBJECT
private slots:
    // Only the script is set, so the other values pin the defaults of CameraSettings: camera 0, 30
    // fps and analysis port 8765. The record root keeps its trailing slash.
    void defaultCommandLine()
    {
        CameraSettings s;
        s.helperScript = QStringLiteral("/opt/k/camera_helper/harrowfield_camera.py");
        QCOMPARE(CameraHelperLaunch::arguments(s, 41234, QStringLiteral("/data/sessions/")),
                 (QStringList{"-u", "/opt/k/camera_helper/harrowfield_camera.py", "--port", "41234", "--camera-index", "0",
                              "--fps-limit", "30", "--record-root", "/data/sessions/", "--analysis-port", "8765",
                              "--single-face"}));
    }

    void everyOptionOn()
    {
        CameraSettings s;
        s.helperScript = QStringLiteral("/h.py");
        s.cameraIndex = 2;
        s.fpsLimit = 60;
        // Port 0 is still passed on as "0"; the option is not left out.
        s.analysisPort = 0;
        s.debugOverlay = true;
        s.dashboard = true;
        s.enableTarnovelle = true;
        s.localPort = 8090;
        QCOMPARE(CameraHelperLaunch::arguments(s, 5, QStringLiteral("/r")),
                 (QStringList{"-u", "/h.py", "--port", "5", "--camera-index", "2", "--fps-limit", "60", "--record-root",
                              "/r", "--analysis-port", "0", "--single-face", "--debug-overlay", "--dashboard",
                              "--enable-tarnovelle", "--tarnovelle-url", "ws://127.0.0.1:8090/ws"}));
    }

    void commandsAreCompactSortedLines()
    {
        // The members are given in reverse order to show the sorting. The single newline ends the
        // command.
        QCOMPARE(CameraHelperLaunch::commandLine({{"paused", true}, {"action", "pause"}}),
                 QByteArray("{\"action\":\"pause\",\"paused\":true}\n"));
    }

    void identifiersAndSecrets()
    {
        const QRegularExpression token(QStringLiteral("^[0-9a-f]{64}$"));
        // The pattern demands a version 4 UUID in lower case without braces.
        const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString t = CameraHelperLaunch::newInstanceToken();
            QVERIFY2(token.match(t).hasMatch(), qPrintable(t));
            seen.insert(t);
            QVERIFY(uuid.match(CameraHelperLaunch::newInstanceId()).hasMatch());
        }
        // A set drops duplicates, so 100 entries mean that no token came twice.
        QCOMPARE(seen.size(), 100);
    }

    void reservesAFreeLoopbackPort()
    {
        const quint16 port = CameraHelperLaunch::reserveLoopbackPort();
        QVERIFY(port > 0);
        QTcpServer server;
        // Listening succeeds only if the reservation has already let go of the port.
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
    }
};

QTEST_GUILESS_MAIN(tst_CameraHelperLaunch)
#include "tst_CameraHelperLaunch.moc"
