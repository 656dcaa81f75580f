#pragma once

#include "camera/CameraSettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class CameraSupport;

// A data folder of its own with a sessions folder and camera settings, and the scripted fake
// helper (or Debian's interpreter with the real helper) as the camera helper.
class CameraTestFolder
{
public:
    CameraTestFolder();

    bool isValid() const { return m_dir.isValid(); }
    QString dataFolder() const { return m_dir.path() + QLatin1Char('/'); }
    QString sessionsFolder() const { return dataFolder() + QStringLiteral("sessions/"); }
    QString logPath() const { return dataFolder() + QStringLiteral("fake-helper.log"); }
    QString diagnosticsPath() const { return sessionsFolder() + QStringLiteral("camera-diagnostics.log"); }

    // Writes Kestrilon-camera-preview.ini with the computer camera and the given interpreter.
    void writeSettings(const QString& python, int analysisPort = 0, const QString& mode = QStringLiteral("computer_camera"));
    // The fake helper as interpreter, playing `scenario`.
    void useFakeHelper(const QJsonObject& scenario);
    // Debian's interpreter with the staged real helper, on synthetic frames.
    void useRealHelper(int analysisPort = 0);

    CameraSettings::Sources sources() const;
    std::unique_ptr<CameraSupport> makeCamera() const;

    // The fake helper's event lines; the diagnostics codes (time stamps dropped).
    QStringList fakeLog() const;
    QStringList diagnostics() const;

    static QString fakeHelperPath();

private:
    QTemporaryDir m_dir;
};

// A frame step of a fake scenario.
QJsonObject frameStep(const QJsonObject& members = QJsonObject(), const QStringList& remove = QStringList(),
                      double ageMs = 0);
