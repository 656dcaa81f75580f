#pragma once

#include <QJsonObject>

// The helper's "record_start" command for a session: {"action", "session_id"} and, for a session
// with a camera clock context, "camera_clock_context". Throws std::runtime_error "Invalid camera
// host-clock command context" for a session id below 1 or a context that is neither empty nor a
// valid "native-camera-host-clock-1" object of that session.
QJsonObject buildRecordStartCommand(int sessionId, const QJsonObject& cameraClockContext);
