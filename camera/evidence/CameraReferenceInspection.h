#pragma once

#include "camera/evidence/CameraSealInputs.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

// One of the eight files a camera inspection holds for its whole run.
struct ProtectedInput
{
    QString path;   // absolute
    QString role;
    qint64 bound = 0;
};

// The eight protected inputs of session `sessionId` under `root`, in their fixed order:
// prepared receipt, save result, sealed host result, sidecar, then the four media files.
std::vector<ProtectedInput> cameraProtectedInputs(const QString &root, qint64 sessionId);
// {"file" (relative to root, '/' separators), "role", "bytes", "sha256"}.
QJsonObject protectedInputEntry(const QString &root, const ProtectedInput &input, qint64 bytes, const QString &sha256);

// Re-inspects a closed prepared session read-only: holds its eight camera inputs, re-reads the
// sealed host result, rebuilds the held reference consistency and returns
// "native-camera-reference-inspection-1". Own codes are KestrilonNext::Error; cancellation is
// std::runtime_error "camera_capture_cancelled" / "camera_capture_cancel_callback_failed"; every
// other failure is the called operation's own exception, unchanged. Writes nothing.
QJsonObject buildCameraHostClock(const QString &root, const QJsonObject &receipt, const CameraCancelCallback &cancel);
