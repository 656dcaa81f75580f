/*
 * Loads and stores the camera settings kept in an INI file of the sessions folder. read() fills a
 * whole object from that file, from the program's own INI file and from fixed paths, bounding
 * numbers on the way, and may write an upgraded frame rate back. save() writes the editable part
 * of the object to the same file. The mode travels as a text key, which the two key functions
 * convert in both directions.
 */
#include "camera/CameraSettings.h"

#include "app/ApplicationDataFolder.h"
#include "app/IniSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const char* const rateContract = "local-camera-rate-1.0.0";

}

// The inverse of cameraModeFromKey(); a number outside the enum is stored as "none", just as an
// unknown text is read as no camera.
QString cameraModeKey(int mode)
{
    switch (mode) {
    case CameraSettings::RealSense3d:
        return QStringLiteral("realsense_3d");
    case CameraSettings::ComputerCamera:
        return QStringLiteral("computer_camera");
    default:
        return QStringLiteral("none");
    }
}

const char* cameraModeLabel(int mode)
{
    switch (mode) {
    case CameraSettings::RealSense3d:
        return "Intel RealSense 3D (legacy SDK)";
    case CameraSettings::ComputerCamera:
        return "Computer camera (built-in / USB)";
    default:
        return "No camera";
    }
}

int cameraModeFromKey(const QString& key)
{
    if (key == QLatin1String("realsense_3d"))
        return CameraSettings::RealSense3d;
    if (key == QLatin1String("computer_camera"))
        return CameraSettings::ComputerCamera;
    return CameraSettings::NoCamera;
}

QString CameraSettings::settingsFilePath(const QString& sessionsFolder)
{
    return QDir(sessionsFolder).filePath(QStringLiteral("Kestrilon-camera-preview.ini"));
}

QString CameraSettings::deviceFilePath(const QString& sessionsFolder)
{
    return QDir(sessionsFolder).filePath(QStringLiteral("Kestrilon-camera-device.ini"));
}

CameraSettings::Sources CameraSettings::programSources()
{
    Sources sources;
    // The two texts are joined without a separator, so the folder has to end with one.
    sources.kestrilonIni = applicationDataFolder() + QStringLiteral("Kestrilon.ini");
    sources.programFolder = QCoreApplication::applicationDirPath();
    // Debian's interpreter: OpenCV is installed for it, not for whatever comes first on PATH.
    sources.packagedPython = QStringLiteral("/usr/bin/python3");
    return sources;
}

CameraSettings CameraSettings::read(const QString& sessionsFolder, const Sources& sources)
{
    CameraSettings s;
    {
        // The inner block ends the life of this QSettings before the function returns, which
        // writes out the changes made below.
        QSettings file(settingsFilePath(sessionsFolder), QSettings::IniFormat);
        s.cameraMode = cameraModeFromKey(file.value(QStringLiteral("Camera/Mode"), QStringLiteral("none")).toString());
        s.cameraIndex = qMax(0, file.value(QStringLiteral("Camera/Index"), 0).toInt());
        // The default of 30 serves a missing key only. A stored 0, or text that is no number,
        // becomes 1, and 120 becomes 60.
        s.fpsLimit = qBound(1, file.value(QStringLiteral("FaceHelper/FpsLimit"), 30).toInt(), 60);
        // Without the current contract text a stored 15 is raised to 30, while 45 stays 45. The
        // contract is then written too, so a 15 chosen later is kept. save() does not write the
        // contract itself.
        if (file.value(QStringLiteral("FaceHelper/RateContract")).toString() != QLatin1String(rateContract)) {
            s.fpsLimit = qMax(s.fpsLimit, 30);
            file.setValue(QStringLiteral("FaceHelper/FpsLimit"), s.fpsLimit);
            file.setValue(QStringLiteral("FaceHelper/RateContract"), QString::fromLatin1(rateContract));
        }
        // These two are fixed here whatever the file says, although save() writes them.
        s.singleFace = true;
        s.debugOverlay = false;
        s.dashboard = file.value(QStringLiteral("FaceHelper/Dashboard"), false).toBool();
        s.videoRecording = file.value(QStringLiteral("FaceHelper/VideoRecording"), true).toBool();
        s.enableTarnovelle = file.value(QStringLiteral("FaceHelper/EnableTarnovelle"), false).toBool();
        // Out-of-range values move to the nearest bound: 70000 becomes 65535 and -1 becomes 0.
        s.analysisPort = qBound(0, file.value(QStringLiteral("FaceHelper/AnalysisPort"), 8765).toInt(), 65535);
        s.localPort = IniSettings(sources.kestrilonIni).readInt(QStringLiteral("Setting"), QStringLiteral("Local_Port"), 8080);
        s.pythonExecutable = file.value(QStringLiteral("Camera/PythonExecutable"), QString()).toString();
        // A stored path wins, even if nothing exists there. The packaged one is used only if it is
        // an existing file; a later save() of this object then stores it as the chosen path.
        if (s.pythonExecutable.isEmpty() && !sources.packagedPython.isEmpty()
            && QFileInfo(sources.packagedPython).isFile())
            s.pythonExecutable = sources.packagedPython;
    }
    s.helperScript = QDir(sources.programFolder).filePath(QStringLiteral("camera_helper/harrowfield_camera.py"));
    return s;
}

bool CameraSettings::save(const QString& sessionsFolder) const
{
    // Keys not set here stay in the file. localPort and helperScript are not written, since read()
    // takes them from elsewhere.
    QSettings file(settingsFilePath(sessionsFolder), QSettings::IniFormat);
    file.setValue(QStringLiteral("Camera/Mode"), cameraModeKey(cameraMode));
    file.setValue(QStringLiteral("Camera/Index"), cameraIndex);
    file.setValue(QStringLiteral("Camera/PythonExecutable"), pythonExecutable);
    file.setValue(QStringLiteral("FaceHelper/FpsLimit"), fpsLimit);
    file.setValue(QStringLiteral("FaceHelper/SingleFace"), singleFace);
    file.setValue(QStringLiteral("FaceHelper/DebugOverlay"), debugOverlay);
    file.setValue(QStringLiteral("FaceHelper/Dashboard"), dashboard);
    file.setValue(QStringLiteral("FaceHelper/VideoRecording"), videoRecording);
    file.setValue(QStringLiteral("FaceHelper/EnableTarnovelle"), enableTarnovelle);
    file.setValue(QStringLiteral("FaceHelper/AnalysisPort"), analysisPort);
    // Forces the write now, so that the status below covers it.
    file.sync();
    return file.status() == QSettings::NoError;
}

void CameraSettings::forgetCameraName(const QString& sessionsFolder)
{
    QSettings file(deviceFilePath(sessionsFolder), QSettings::IniFormat);
    file.remove(QStringLiteral("FaceHelper/CameraName"));
    file.sync();
}
