/*
 * Prepares the environment variables, settings and folders that a camera test runs with, and reads
 * the logs back afterwards. The constructor points the variables into its temporary folder,
 * useFakeHelper() or useRealHelper() then picks the helper through a variable and the settings
 * file, and makeCamera() builds the camera support on the same folders. The variables belong to
 * the whole process, so the folder made last decides where they point.
 */
#include "CameraTestSupport.h"

#include "camera/ui/CameraSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>

CameraTestFolder::CameraTestFolder()
{
    QDir().mkpath(sessionsFolder());
    qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", (m_dir.path() + "/keys").toUtf8());
    qputenv("KESTRILON_FAKE_HELPER_LOG", logPath().toUtf8());
    // Clears what an earlier folder in this process may have set, so a new one starts with neither
    // a scenario nor synthetic frames.
    qunsetenv("KESTRILON_FAKE_HELPER_SCENARIO");
    qunsetenv("KESTRILON_CAMERA_SYNTHETIC");
    QFile ini(dataFolder() + QStringLiteral("Kestrilon.ini"));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Setting]\nlogs=0\nLocal_Port=8123\n");
}

void CameraTestFolder::writeSettings(const QString& python, int analysisPort, const QString& mode)
{
    // Replaces these four keys and keeps others already in the file. "Camera/Mode" is stored as
    // Mode in the [Camera] group.
    QSettings file(CameraSettings::settingsFilePath(sessionsFolder()), QSettings::IniFormat);
    file.setValue(QStringLiteral("Camera/Mode"), mode);
    file.setValue(QStringLiteral("Camera/PythonExecutable"), python);
    file.setValue(QStringLiteral("FaceHelper/RateContract"), QStringLiteral("local-camera-rate-1.0.0"));
    file.setValue(QStringLiteral("FaceHelper/AnalysisPort"), analysisPort);
    file.sync();
}

QString CameraTestFolder::fakeHelperPath()
{
    return QStringLiteral(KESTRILON_SOURCE_DIR "/tests/camera/fake_camera_helper.py");
}

void CameraTestFolder::useFakeHelper(const QJsonObject& scenario)
{
    const QString path = dataFolder() + QStringLiteral("scenario.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(scenario).toJson());
    // The scenario travels by path in the environment, while the script itself is entered as the
    // Python executable.
    qputenv("KESTRILON_FAKE_HELPER_SCENARIO", path.toUtf8());
    writeSettings(fakeHelperPath());
}

void CameraTestFolder::useRealHelper(int analysisPort)
{
    qputenv("KESTRILON_CAMERA_SYNTHETIC", "1");
    writeSettings(QStringLiteral("/usr/bin/python3"), analysisPort);
}

CameraSettings::Sources CameraTestFolder::sources() const
{
    CameraSettings::Sources s;
    s.kestrilonIni = dataFolder() + QStringLiteral("Kestrilon.ini");
    s.programFolder = QCoreApplication::applicationDirPath();
    s.packagedPython = QStringLiteral("/usr/bin/python3");
    return s;
}

std::unique_ptr<CameraSupport> CameraTestFolder::makeCamera() const
{
    return std::make_unique<CameraSupport>(sessionsFolder(), sources());
}

static QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList CameraTestFolder::fakeLog() const
{
    return readLines(logPath());
}

QStringList CameraTestFolder::diagnostics() const
{
    QStringList codes;
    // Keeps everything after the first space, so "stamp code detail" gives "code detail". A line
    // without a space gives an empty string.
    for (const QString& line : readLines(diagnosticsPath()))
        codes << line.section(QLatin1Char(' '), 1);
    return codes;
}

QJsonObject frameStep(const QJsonObject& members, const QStringList& remove, double ageMs)
{
    // Defaults leave their keys out: frameStep() is just {"frame":{}}. An age of 0 therefore
    // cannot be written explicitly.
    QJsonObject step{{QStringLiteral("frame"), members}};
    if (!remove.isEmpty())
        step.insert(QStringLiteral("remove"), QJsonArray::fromStringList(remove));
    if (ageMs != 0)
        step.insert(QStringLiteral("age_ms"), ageMs);
    return step;
}
