#pragma once

#include <QString>

#include <array>

// What the window's camera actions show, derived from one set of state flags. The texts are the
// English sources; the window passes them through the interface translation.

struct CameraControlInputs {
    bool supportExists = true;
    int mode = 0;                 // 0 none, 1 3D camera, 2 computer camera
    bool supportRunning = false;  // the computer camera's helper runs
    bool realSenseOn = false;     // a 3D camera session exists
    bool freshMeasurement = false;
    QString lastError;            // the camera support's last error (English source)
    bool sessionActive = false;
    bool reviewMode = false;
};

struct CameraControlView {
    bool available = false;
    bool on = false;
    bool waiting = false;
    bool error = false;
    QString state;                // "none", "error", "waiting", "on" or "off"
    QString colour;
    bool settingsEnabled = false;
    const char* settingsToolTip = nullptr;
    bool captureVisible = false;
    bool captureEnabled = false;
    bool captureChecked = false;
    const char* captureIconText = nullptr;
    const char* captureToolTip = nullptr; // "%1" takes the translated last error in the error state
    QString modeKey;              // appended on a line of its own
};

CameraControlView cameraControlView(const CameraControlInputs& in);

struct ReviewVideoInputs {
    bool reviewMode = false;
    bool reviewVideoAllowed = false;
    bool playerExists = false;
    bool playerVisible = false;
    bool recordedVideoVerified = false;
    bool recordedCameraRows = false;
    bool monitorVisible = false;
};

struct ReviewVideoView {
    bool videoAvailable = false;
    bool cameraData = false;
    bool enabled = false;
    bool open = false;
    const char* iconText = nullptr;
    const char* toolTip = nullptr;
    QString state;                // "unavailable", "open", "ready" or "data"
    int iconKind = 0;             // 2 the camera, 0 the chart
    QString colour;
};

ReviewVideoView reviewVideoView(const ReviewVideoInputs& in);

// A 3D face-tracking device: the name holds "realsense", or both "creative" and "senz3d" (any case).
bool isRealSenseDeviceName(const QString& name);

// A face measure as the charts take it: NaN or outside [-100000, 100000] becomes 0.
float clampFaceMeasure(float value);
void clampFaceMeasures(std::array<float, 20>& values);
