/*
 * Turns plain state flags into what the camera and review-video actions show, without touching a
 * device or widget. cameraControlView() and reviewVideoView() first derive a few booleans, then
 * choose each text and colour from them by priority, so the order of the tests decides what wins.
 * The remaining functions recognise a device by name and replace unusable face measures.
 */
#include "classic/window/CameraControls.h"

#include "camera/CameraSettings.h"

#include <cmath>

CameraControlView cameraControlView(const CameraControlInputs& in)
{
    CameraControlView v;
    // Without camera support the stored mode is ignored and treated as none.
    const int mode = in.supportExists ? in.mode : 0;
    v.available = mode == 1 || mode == 2;
    if (mode == 2) {
        v.on = in.supportRunning;
        // Waiting needs a running helper and error a stopped one, so the two exclude each other.
        v.waiting = v.on && !in.freshMeasurement;
        v.error = !v.on && !in.lastError.isEmpty();
    } else {
        v.on = in.realSenseOn;
    }
    if (!v.available)
        v.state = QStringLiteral("none");
    else if (v.error)
        v.state = QStringLiteral("error");
    else if (v.waiting)
        v.state = QStringLiteral("waiting");
    else if (v.on)
        v.state = QStringLiteral("on");
    else
        v.state = QStringLiteral("off");
    // The available test matters here: with mode 0 a 3D session can still set v.on, and the colour
    // must then match the "none" state.
    v.colour = v.error ? QStringLiteral("#dc2626")
        : v.waiting    ? QStringLiteral("#b7791f")
        : (v.on && v.available) ? QStringLiteral("#15803d")
                       : QStringLiteral("#64748b");

    v.settingsEnabled = !in.sessionActive && !in.reviewMode;
    v.settingsToolTip = v.settingsEnabled
        ? "Select camera type, device, capture and video-recording parameters. This does not start capture."
        : "Camera settings are locked during a session or review. Stop first to change device or recording parameters.";
    v.captureVisible = !in.reviewMode;
    v.captureEnabled = !in.reviewMode && v.available;
    v.captureChecked = v.on;
    v.captureIconText = !v.available ? "No Camera" : v.on ? "Cam Off" : "Cam On";
    if (!v.available)
        v.captureToolTip = "No enabled camera selected. Open SETTING before starting a session.";
    else if (v.error)
        v.captureToolTip = "Camera error: %1. Click to retry capture.";
    else if (v.waiting)
        v.captureToolTip =
            "Camera is starting or waiting for fresh frames / a valid single-face measurement. Click to stop capture.";
    else if (v.on)
        v.captureToolTip = "Live camera is on. Click to stop capture and close its monitor.";
    else
        v.captureToolTip = "Camera is off. Click to start live capture and open its monitor.";
    v.modeKey = cameraModeKey(mode);
    return v;
}

ReviewVideoView reviewVideoView(const ReviewVideoInputs& in)
{
    ReviewVideoView v;
    v.videoAvailable = in.reviewMode && ((in.reviewVideoAllowed && in.playerExists) || in.recordedVideoVerified);
    v.cameraData = in.reviewMode && in.recordedCameraRows;
    v.enabled = v.videoAvailable || v.cameraData;
    // An allowed, existing player decides by its own visibility; otherwise the monitor's counts,
    // even for a verified recording. When nothing can be shown, open stays false.
    if (v.enabled)
        v.open = (in.reviewVideoAllowed && in.playerExists) ? in.playerVisible : in.monitorVisible;
    v.iconText = v.videoAvailable ? (v.open ? "Video Off" : "Video On") : v.cameraData ? "Cam Data" : "No Video";
    if (!v.enabled)
        v.toolTip = "No saved camera video or recorded camera measurements are available for this session.";
    else if (!v.videoAvailable)
        v.toolTip = "Recorded camera measurements are available, but no verified saved video. Click to open or close "
                    "the measurements monitor.";
    else if (v.open)
        v.toolTip = "Recorded video monitor is open. Click to close it; graph replay continues.";
    else
        v.toolTip = "Open the saved video, synchronized to this session's review cursor. No live camera is started.";
    // Open is tested before ready, so "ready" means a closed video and "data" closed measurements.
    v.state = !v.enabled ? QStringLiteral("unavailable")
        : v.open         ? QStringLiteral("open")
        : v.videoAvailable ? QStringLiteral("ready")
                           : QStringLiteral("data");
    v.iconKind = v.videoAvailable ? 2 : 0;
    v.colour = v.open ? QStringLiteral("#15803d") : QStringLiteral("#64748b");
    return v;
}

bool isRealSenseDeviceName(const QString& name)
{
    // "creative" alone is not enough, as other devices can carry that word.
    return name.contains(QLatin1String("realsense"), Qt::CaseInsensitive)
        || (name.contains(QLatin1String("creative"), Qt::CaseInsensitive)
            && name.contains(QLatin1String("senz3d"), Qt::CaseInsensitive));
}

float clampFaceMeasure(float value)
{
    // NaN needs its own test because it fails both comparisons. Values outside the range become 0,
    // not the nearest limit: 100000 stays, 100001 gives 0.
    return (std::isnan(value) || value < -100000.0f || value > 100000.0f) ? 0.0f : value;
}

void clampFaceMeasures(std::array<float, 20>& values)
{
    for (float& v : values)
        v = clampFaceMeasure(v);
}
