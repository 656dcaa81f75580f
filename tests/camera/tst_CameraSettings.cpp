/*
 * Checks how the camera settings are read from two INI files, bounded, upgraded and saved. Each
 * test stores raw values with put(), or saves a CameraSettings object, and then reads them back
 * through CameraSettings::read(), sometimes opening the file again to see what was stored. The
 * tests share one temporary folder, which init() empties before each of them, so no stored key
 * reaches the next test. Reading is not free of side effects: it can write the rate contract and a
 * raised frame rate back to the file.
 */
#include "camera/CameraSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class tst_CameraSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString sessions() const { return dir.path() + QStringLiteral("/sessions/"); }
    // Supplies the places read() looks in outside the sessions folder: the main INI file, the
    // program folder that holds the helper script, and the interpreter to fall back on. The tests
    // can thus replace each one.
    CameraSettings::Sources sources(const QString& python = QStringLiteral("/usr/bin/python3")) const
    {
        return {dir.path() + QStringLiteral("/Kestrilon.ini"), QStringLiteral("/opt/kestrilon/bin"), python};
    }
    // The local QSettings object writes its changes when it is destroyed at the end of this
    // function, so a read() that follows finds them on disk.
    void put(const QString& key, const QVariant& value)
    {
        QSettings file(CameraSettings::settingsFilePath(sessions()), QSettings::IniFormat);
        file.setValue(key, value);
    }

private slots:
    void init()
    {
        QDir(dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(sessions()));
    }

    void defaultsWithoutFiles()
    {
        const CameraSettings s = CameraSettings::read(sessions(), sources());
        QCOMPARE(s.cameraMode, int(CameraSettings::NoCamera));
        QCOMPARE(s.cameraIndex, 0);
        QCOMPARE(s.fpsLimit, 30);
        QVERIFY(s.singleFace);
        QVERIFY(!s.debugOverlay);
        QVERIFY(!s.dashboard);
        QVERIFY(s.videoRecording);
        QVERIFY(!s.enableTarnovelle);
        QCOMPARE(s.analysisPort, 8765);
        QCOMPARE(s.localPort, 8080);
        // No interpreter is stored here, so this is the fallback, and it is only taken if the file
        // exists on the machine that runs the test.
        QCOMPARE(s.pythonExecutable, QStringLiteral("/usr/bin/python3"));
        QCOMPARE(s.helperScript, QStringLiteral("/opt/kestrilon/bin/camera_helper/harrowfield_camera.py"));
        QCOMPARE(CameraSettings::settingsFilePath(sessions()), sessions() + QStringLiteral("Kestrilon-camera-preview.ini"));
    }

    void modes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::newRow("computer") << "computer_camera" << 2;
        QTest::newRow("realsense") << "realsense_3d" << 1;
        QTest::newRow("none") << "none" << 0;
        // Mode names are matched exactly; another case counts as unknown and turns the camera off.
        QTest::newRow("upper case") << "COMPUTER_CAMERA" << 0;
        QTest::newRow("unknown") << "webcam" << 0;
    }

    void modes()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        put(QStringLiteral("Camera/Mode"), text);
        QCOMPARE(CameraSettings::read(sessions(), sources()).cameraMode, mode);
        QCOMPARE(cameraModeKey(2), QStringLiteral("computer_camera"));
        QCOMPARE(cameraModeKey(1), QStringLiteral("realsense_3d"));
        // A number outside the known modes maps to "none" as well, so both directions fall back to
        // no camera.
        QCOMPARE(cameraModeKey(7), QStringLiteral("none"));
    }

    // With the contract mark the stored rate is only kept within 1 to 60. Without it the file
    // counts as older, and a low rate is raised: 12 becomes 30, while 45 stays.
    void boundsAndTheRateUpgrade_data()
    {
        QTest::addColumn<QVariant>("fps");
        QTest::addColumn<bool>("contract");
        QTest::addColumn<int>("expected");
        QTest::newRow("0 with contract") << QVariant(0) << true << 1;
        QTest::newRow("500 with contract") << QVariant(500) << true << 60;
        QTest::newRow("12 with contract") << QVariant(12) << true << 12;
        QTest::newRow("12 without contract") << QVariant(12) << false << 30;
        QTest::newRow("45 without contract") << QVariant(45) << false << 45;
    }

    void boundsAndTheRateUpgrade()
    {
        QFETCH(QVariant, fps);
        QFETCH(bool, contract);
        QFETCH(int, expected);
        put(QStringLiteral("FaceHelper/FpsLimit"), fps);
        if (contract)
            put(QStringLiteral("FaceHelper/RateContract"), QStringLiteral("local-camera-rate-1.0.0"));
        QCOMPARE(CameraSettings::read(sessions(), sources()).fpsLimit, expected);
        QSettings file(CameraSettings::settingsFilePath(sessions()), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("FaceHelper/RateContract")).toString(), QStringLiteral("local-camera-rate-1.0.0"));
        // Bounding affects the returned value only: a stored 500 is read as 60 but stays 500 in
        // the file. The upgrade is stored, so 12 without the mark becomes 30 on disk.
        QCOMPARE(file.value(QStringLiteral("FaceHelper/FpsLimit")).toInt(), contract ? fps.toInt() : expected);
    }

    void portsIndexAndFlags()
    {
        put(QStringLiteral("FaceHelper/AnalysisPort"), -5);
        put(QStringLiteral("Camera/Index"), -3);
        put(QStringLiteral("FaceHelper/Dashboard"), true);
        put(QStringLiteral("FaceHelper/VideoRecording"), false);
        put(QStringLiteral("FaceHelper/SingleFace"), false);
        put(QStringLiteral("FaceHelper/DebugOverlay"), true);
        QFile ini(dir.path() + QStringLiteral("/Kestrilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Setting]\nLocal_Port=99999\n");
        ini.close();
        CameraSettings s = CameraSettings::read(sessions(), sources());
        QCOMPARE(s.analysisPort, 0);
        QCOMPARE(s.cameraIndex, 0);
        QVERIFY(s.dashboard);
        QVERIFY(!s.videoRecording);
        // The stored false is ignored here and so is the true for the debug overlay below: read()
        // gives fixed values for both.
        QVERIFY(s.singleFace);
        QVERIFY(!s.debugOverlay);
        // The port from the main INI file is passed on as it stands, while the analysis port is
        // held within 0 to 65535.
        QCOMPARE(s.localPort, 99999);
        put(QStringLiteral("FaceHelper/AnalysisPort"), 70000);
        put(QStringLiteral("Camera/Index"), 40);
        s = CameraSettings::read(sessions(), sources());
        QCOMPARE(s.analysisPort, 65535);
        QCOMPARE(s.cameraIndex, 40);
    }

    void interpreter()
    {
        // An empty setting takes Debian's interpreter only when it exists.
        QCOMPARE(CameraSettings::read(sessions(), sources(QStringLiteral("/nonexistent/python3"))).pythonExecutable, QString());
        // A path that was set explicitly comes back unchanged, even if it is relative; the check
        // for existence applies to the fallback only.
        put(QStringLiteral("Camera/PythonExecutable"), QStringLiteral("relative/python"));
        QCOMPARE(CameraSettings::read(sessions(), sources()).pythonExecutable, QStringLiteral("relative/python"));
    }

    void savesTheEditedKeys()
    {
        CameraSettings s = CameraSettings::read(sessions(), sources());
        s.cameraMode = CameraSettings::ComputerCamera;
        s.cameraIndex = 3;
        s.fpsLimit = 15;
        // Zero is a value of its own and must survive the round trip without turning into the
        // default 8765.
        s.analysisPort = 0;
        s.pythonExecutable = QStringLiteral("/usr/bin/python3");
        QVERIFY(s.save(sessions()));
        const CameraSettings back = CameraSettings::read(sessions(), sources());
        QCOMPARE(back.cameraMode, int(CameraSettings::ComputerCamera));
        QCOMPARE(back.cameraIndex, 3);
        QCOMPARE(back.fpsLimit, 15);
        QCOMPARE(back.analysisPort, 0);
        QSettings file(CameraSettings::settingsFilePath(sessions()), QSettings::IniFormat);
        // Read as text to fix the stored spelling, true or false, and to show that save() also
        // writes keys that were not edited.
        QCOMPARE(file.value(QStringLiteral("FaceHelper/SingleFace")).toString(), QStringLiteral("true"));
        QCOMPARE(file.value(QStringLiteral("FaceHelper/EnableTarnovelle")).toString(), QStringLiteral("false"));
    }

    void aFileThatCannotBeWrittenFailsTheSave()
    {
        // A folder where the settings file should be: nothing can be written there.
        QVERIFY(QDir().mkpath(CameraSettings::settingsFilePath(sessions())));
        CameraSettings s;
        QVERIFY(!s.save(sessions()));
    }
};

// Settings need no window system, so this main creates only a QCoreApplication and the test runs
// without a display.
QTEST_GUILESS_MAIN(tst_CameraSettings)
#include "tst_CameraSettings.moc"
