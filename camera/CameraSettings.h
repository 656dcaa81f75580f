#pragma once

#include <QString>

// The computer camera's settings: the preview settings file "Kestrilon-camera-preview.ini" in
// the sessions folder, the live-data port of Kestrilon.ini and the fixed helper script.
struct CameraSettings
{
    enum Mode { NoCamera = 0, RealSense3d = 1, ComputerCamera = 2 };

    int cameraMode = NoCamera;
    int cameraIndex = 0;
    int fpsLimit = 30;
    bool singleFace = true;
    bool debugOverlay = false;
    bool dashboard = false;
    bool videoRecording = true;
    bool enableTarnovelle = false;
    int localPort = 8080;
    int analysisPort = 8765;
    QString pythonExecutable;
    QString helperScript;

    // Where the values come from besides the preview settings file.
    struct Sources
    {
        QString kestrilonIni;      // the data folder's Kestrilon.ini
        QString programFolder;     // holds camera_helper/harrowfield_camera.py
        QString packagedPython;    // taken when "Camera/PythonExecutable" is empty and it exists
    };
    // The program's own: Kestrilon.ini of the data folder, the program's folder, /usr/bin/python3.
    static Sources programSources();

    // Reads with defaults and bounds; an older rate setting is raised to 30 and the file
    // upgraded ("FaceHelper/RateContract").
    static CameraSettings read(const QString& sessionsFolder, const Sources& sources);

    // Writes the keys the settings dialog edits; false when the file could not be written.
    bool save(const QString& sessionsFolder) const;

    // Removes "FaceHelper/CameraName" from "Kestrilon-camera-device.ini".
    static void forgetCameraName(const QString& sessionsFolder);

    static QString settingsFilePath(const QString& sessionsFolder);
    static QString deviceFilePath(const QString& sessionsFolder);
};

// "none", "realsense_3d" or "computer_camera".
QString cameraModeKey(int mode);
// The mode's English name as a person reads it (translated where it is shown).
const char* cameraModeLabel(int mode);
// The mode of a settings text; anything unknown is no camera.
int cameraModeFromKey(const QString& key);
