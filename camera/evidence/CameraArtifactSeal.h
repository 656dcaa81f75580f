#pragma once

#include "camera/evidence/CameraSealInputs.h"
#include "camera/evidence/ClosedCameraMediaInventory.h"
#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// The seal of a closed camera session, "native-camera-artifact-seal-1": the prepared receipt, the
// prepared save result and the camera sidecar held and hashed, the closed media folder inventoried,
// all re-checked against the frozen receipt and the close request. Holds its seven files from
// construction to destruction. Codes are thrown as KestrilonNext::Error; the inputs' checks, the
// inventory's, the held files' and the envelope's errors pass unchanged.
class CameraArtifactSeal
{
public:
    // `root` has passed checkCameraSealRoot.
    CameraArtifactSeal(const QString &root, const QJsonObject &frozenReceipt, const QJsonObject &closeRequest,
                       const CameraCancelCallback &cancel);
    CameraArtifactSeal(const CameraArtifactSeal &) = delete;
    CameraArtifactSeal &operator=(const CameraArtifactSeal &) = delete;

    // Identity of the three native files, then the inventory's verifyHeld.
    void verifyHeld() const;
    QJsonObject record() const { return m_record; }

private:
    std::unique_ptr<LockedEvidenceFile> m_receipt;
    std::unique_ptr<LockedEvidenceFile> m_saveResult;
    std::unique_ptr<LockedEvidenceFile> m_sidecar;
    std::unique_ptr<ClosedCameraMediaInventory> m_inventory;
    QJsonObject m_record;
};

constexpr qint64 cameraSealFileBound = 16777216;

// Writes the seal once as the sealed host result beside the prepared receipt: created new as
// "<name>.partial", written in pieces with a cancel poll before each, synced, read back through
// the same descriptor, published under its final name without replacing anything, then held and
// read back independently. Anything left by a failed step stays, and blocks every later write.
QJsonObject writeCameraHostResult(const QString &root, const QJsonObject &frozenReceipt,
                                  const QJsonObject &closeRequest, const CameraCancelCallback &cancel);
// The stored seal, recomputed from the files as they are now and equal to it.
QJsonObject readCameraHostResult(const QString &root, const QJsonObject &frozenReceipt,
                                 const CameraCancelCallback &cancel);
// "camera_seal_invalid_session" for an id below 1.
QString cameraHostResultPath(const QString &root, qint64 sessionId);
// Where the host result is written before it is published.
QString cameraHostResultPartialPath(const QString &root, qint64 sessionId);
// The record of a sealed session sidecar read whole from a held file; the file is rewound.
QJsonObject openCameraSealSidecar(LockedEvidenceFile &file);
// "camera_seal_cancelled", "camera_seal_cancel_callback_failed".
void throwIfCameraSealCancelled(const CameraCancelCallback &cancel);
