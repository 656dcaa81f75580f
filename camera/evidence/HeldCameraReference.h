#pragma once

#include "camera/evidence/CameraSealInputs.h"
#include "camera/evidence/ClosedCameraMediaInventory.h"
#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>

// The camera sidecar and the dense capture rows of a session held read-only beside the closed
// media inventory, audited together (explicit references only) and bound byte for byte to what
// is held: "native-camera-held-reference-consistency-1". Own codes are LockedEvidenceFile::Error;
// the inventory's, the audit's and the files' errors pass unchanged.
class HeldCameraReference
{
public:
    HeldCameraReference(const QString &root, const QJsonObject &hostClock, const QJsonObject &closeRequest,
                        std::uint64_t sourceGateTicks, const CameraCancelCallback &cancel);
    ~HeldCameraReference();
    HeldCameraReference(const HeldCameraReference &) = delete;
    HeldCameraReference &operator=(const HeldCameraReference &) = delete;

    // The inventory's folder and files, the sidecar, the dense rows, the inventory again.
    void recheck() const;
    QJsonObject document() const { return m_document; }

private:
    QString m_root;
    std::unique_ptr<ClosedCameraMediaInventory> m_inventory;
    std::unique_ptr<LockedEvidenceFile> m_sidecar;
    std::unique_ptr<LockedEvidenceFile> m_dense;
    QJsonObject m_document;
};

// The sessions root rule of the seal; LockedEvidenceFile::Error "camera_reference_invalid_root".
QString requireCameraReferenceRoot(const QString &root);

constexpr qint64 cameraSidecarBound = 268435456;
constexpr qint64 cameraDenseRowsBound = 67108864;
