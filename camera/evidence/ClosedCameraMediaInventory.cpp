/*
 * Holds the files of one closed camera session, checks them against the session context and
 * describes them in one JSON record. The constructor does the work in a fixed order: context and
 * gate, folder listing, opening, capture audit, helper claims, digests, then a last look at folder
 * and files before the record is filled. An exception at any step means that no object exists. The
 * cancel callback is polled between the steps and passed on to the audit and the video hash.
 * Afterwards verifyHeld repeats the identity checks, and holdLeases wraps them around the handing
 * out of leases.
 */
#include "camera/evidence/ClosedCameraMediaInventory.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraCaptureHostAudit.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "evidence/JsonDigest.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QJsonArray>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void failClosedCameraMediaInventory(const char *code)
{
    throw LockedEvidenceFile::Error(code);
}

void pollInventory(const CameraCancelCallback &cancel)
{
    if (closedCameraCancelRequested(cancel))
        failClosedCameraMediaInventory("closed_camera_cancelled");
}

// Every name in the folder, judged through the folder's own descriptor so that a name is never
// followed: only regular files count, and a hidden name is never one of ours.
QStringList listRegularFiles(const QString &folder)
{
    QList<QByteArray> folders;
    QByteArray leaf;
    if (!NewFile::splitPath(folder, folders, leaf))
        failClosedCameraMediaInventory("closed_camera_directory_missing");
    folders << leaf;
    const HeldFile held = NewFile::holdFolder(folders);
    if (!held.isValid())
        failClosedCameraMediaInventory("closed_camera_directory_missing");
    // Opening "." relative to the held descriptor reaches the same folder without looking its path
    // up again. The new descriptor goes to the directory stream, so closedir leaves the one in
    // `held` alone.
    const int fd = ::openat(held.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        failClosedCameraMediaInventory("closed_camera_directory_missing");
    DIR *dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds, so on failure it has to be closed
    // here.
    if (!dir) {
        ::close(fd);
        failClosedCameraMediaInventory("closed_camera_directory_missing");
    }
    QStringList names;
    // A flag instead of a throw inside the loop: closedir must run before the error leaves.
    bool unsupported = false;
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // A link is judged as a link and so fails S_ISREG, even when it points to a regular file.
        // A name that can no longer be examined counts as unsupported too.
        if (name.startsWith('.') || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode)) {
            unsupported = true;
            break;
        }
        names << QString::fromUtf8(name);
    }
    ::closedir(dir);
    if (unsupported)
        failClosedCameraMediaInventory("closed_camera_inventory_unsupported_entry");
    return names;
}

// The size becomes a JSON number held as a double, which is exact for whole numbers up to 2^53.
QJsonObject inventoryEntry(const QString &name, qint64 bytes, const QString &sha256)
{
    return QJsonObject{{QStringLiteral("file"), name}, {QStringLiteral("bytes"), double(bytes)},
                       {QStringLiteral("sha256"), sha256}};
}

}

bool closedCameraCancelRequested(const CameraCancelCallback &cancel)
{
    if (!cancel)
        return false;
    try {
        return cancel();
    } catch (...) {
        failClosedCameraMediaInventory("closed_camera_cancel_callback_failed");
    }
}

ClosedCameraMediaInventory::ClosedCameraMediaInventory(const QString &root, const QJsonObject &context,
                                                       std::uint64_t gate, const CameraCancelCallback &cancel)
{
    m_root = checkClosedCameraRoot(root);
    const QJsonValue sessionValue = context.value(QLatin1String("session_id"));
    // A session id that is absent, not a number or not whole becomes 0, and isValidCameraHostClock
    // gives the verdict on it.
    const int sessionId = sessionValue.isDouble() ? sessionValue.toInt() : 0;
    if (!isValidCameraHostClock(context, sessionId))
        failClosedCameraMediaInventory("closed_camera_invalid_context");
    if (gate != 0) {
        // A known gate must lie between the clock's origin and maximumCameraTicks, both included.
        // With an origin of 1000, a gate of 999 is refused and 1000 passes the lower limit.
        const std::uint64_t origin = cameraOriginTicks(context);
        if (gate < origin || gate > maximumCameraTicks)
            failClosedCameraMediaInventory("closed_camera_invalid_source_gate");
    }
    pollInventory(cancel);

    // For the root "/" the prefix is dropped, otherwise the path would begin with two slashes.
    m_folder = (m_root == QLatin1String("/") ? QString() : m_root) + QLatin1Char('/')
        + CameraHelperOutputs::mediaFolderName(sessionId);
    // The order of these names fixes what each position means below: 0 goes to the capture audit,
    // 1 is only hashed, 2 and 3 supply the claims. Reordering them would audit the wrong file.
    m_names = CameraHelperOutputs::fileNames(sessionId);
    // The listing is checked before anything is opened, so a folder with a wrong set of names is
    // refused at once.
    verifyDirectory();
    for (int i = 0; i < m_names.size(); ++i) {
        pollInventory(cancel);
        m_files.push_back(std::make_unique<LockedEvidenceFile>(m_folder + QLatin1Char('/') + m_names.at(i),
                                                               CameraHelperOutputs::boundAt(i)));
        if (m_files.back()->size() == 0)
            failClosedCameraMediaInventory("closed_camera_empty_artifact");
    }
    // The files were opened one after another; this confirms that folder and files still agree now
    // that all of them are held.
    verifyHeld();

    // Wraps the caller's callback so that an exception from it reaches the audit and the hash as
    // this class's own error code.
    const CameraCancelCallback adapter = [cancel]() { return closedCameraCancelRequested(cancel); };
    const QJsonObject audit = auditCameraCaptureHost(file(0), context, gate, adapter);
    pollInventory(cancel);

    // The two small files are read whole and kept: the claims are judged on the same bytes that
    // are hashed for the inventory below.
    QByteArray small[2];
    for (int i = 0; i < 2; ++i) {
        LockedEvidenceFile &held = file(2 + i);
        const qint64 size = held.size();
        if (!held.seek(0))
            failClosedCameraMediaInventory("closed_camera_claim_read_failed");
        small[i] = held.read(size);
        if (small[i].size() != size)
            failClosedCameraMediaInventory("closed_camera_claim_read_failed");
    }
    const QJsonObject claims = closedCameraClaimsFromBytes(audit, context, small[0], small[1]);

    const QString videoSha = file(1).sha256Hex(adapter);
    const QJsonArray inventory{
        inventoryEntry(m_names.at(0), file(0).size(), audit.value(QLatin1String("sha256")).toString()),
        inventoryEntry(m_names.at(1), file(1).size(), videoSha),
        inventoryEntry(m_names.at(2), file(2).size(), Sha256Digest::hexOf(small[0])),
        inventoryEntry(m_names.at(3), file(3).size(), Sha256Digest::hexOf(small[1]))};
    pollInventory(cancel);
    // Covers the time spent on auditing and hashing; the record is filled only after this passes.
    verifyHeld();

    m_record = QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("closed-camera-media-byte-consistency-1")},
        {QStringLiteral("context_digest"), jsonDigest(context)},
        {QStringLiteral("source_gate_known"), audit.value(QLatin1String("source_gate_known"))},
        {QStringLiteral("source_gate_ticks"), audit.value(QLatin1String("source_gate_ticks"))},
        {QStringLiteral("inventory"), inventory},
        {QStringLiteral("capture_audit"), audit},
        {QStringLiteral("closed_claims"), claims},
        {QStringLiteral("scope"), QStringLiteral("held_plaintext_bytes_inventory_and_helper_claim_consistency_only")},
        {QStringLiteral("read_only"), true}};
    // These keys are written as false rather than left out, so a reader of the record sees what it
    // does not vouch for.
    for (const char *key : {"source_write_performed", "directory_namespace_immutable", "protected_session_receipt_checked",
                            "native_camera_sidecar_checked", "encoded_video_decoded", "authenticated",
                            "shared_clock_verified", "pts_verified", "exposure_time_verified", "device_time_verified",
                            "speech_timing_verified", "professional_ready"})
        m_record.insert(QLatin1String(key), false);
}

void ClosedCameraMediaInventory::verifyDirectory() const
{
    // readdir gives no particular order, so sorted copies are compared and m_names keeps its
    // inventory order. Unequal lengths differ as well, which catches both an extra and a missing
    // name.
    QStringList present = listRegularFiles(m_folder);
    QStringList expected = m_names;
    std::sort(present.begin(), present.end());
    std::sort(expected.begin(), expected.end());
    if (present != expected)
        failClosedCameraMediaInventory("closed_camera_inventory_changed_or_unknown");
}

std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> ClosedCameraMediaInventory::holdLeases() const
{
    verifyHeld();
    std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
    for (const auto &held : m_files)
        leases.push_back(held->holdLease());
    // A change while the leases were being taken throws here, and the local list is released with
    // its leases.
    verifyHeld();
    return leases;
}

void ClosedCameraMediaInventory::verifyHeld() const
{
    verifyDirectory();
    for (const auto &held : m_files)
        held->verifyIdentity();
    // The second listing catches a name added or removed while the identities were being checked.
    verifyDirectory();
}
