#pragma once

#include "camera/evidence/CameraSealInputs.h"
#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The four files of a closed camera media folder "camera-media-<id>", held for the object's life
// (read-only, identity re-checked before use), audited (capture rows and helper claims) and hashed
// into "closed-camera-media-byte-consistency-1". A constructed inventory has passed every check.
// Failures throw LockedEvidenceFile::Error with the code; the held files', the audits' and the
// strict JSON reader's errors pass unchanged.
class ClosedCameraMediaInventory
{
public:
    // A gate of 0 means that no gate is known.
    ClosedCameraMediaInventory(const QString &root, const QJsonObject &context, std::uint64_t sourceGateTicks,
                               const CameraCancelCallback &cancel);
    ClosedCameraMediaInventory(const ClosedCameraMediaInventory &) = delete;
    ClosedCameraMediaInventory &operator=(const ClosedCameraMediaInventory &) = delete;

    // The folder holds exactly the four names as regular files: "closed_camera_directory_missing",
    // "closed_camera_inventory_unsupported_entry" (a hidden name, a folder, link, FIFO, socket or
    // device), "closed_camera_inventory_changed_or_unknown" (names compared case-sensitively).
    void verifyDirectory() const;
    // verifyDirectory, the identity of each held file, verifyDirectory again.
    void verifyHeld() const;
    // One lease per held file, in inventory order, taken between two verifyHeld checks; no
    // partial list on failure.
    std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> holdLeases() const;

    QString root() const { return m_root; }
    QString folder() const { return m_folder; }
    QStringList names() const { return m_names; }
    LockedEvidenceFile &file(int position) const { return *m_files.at(std::size_t(position)); }
    QJsonObject record() const { return m_record; }

private:
    QString m_root;
    QString m_folder;
    QStringList m_names;
    std::vector<std::unique_ptr<LockedEvidenceFile>> m_files;
    QJsonObject m_record;
};

// Polls a cancel callback: false for an empty one; whatever it throws becomes
// LockedEvidenceFile::Error "closed_camera_cancel_callback_failed".
bool closedCameraCancelRequested(const CameraCancelCallback &cancel);
