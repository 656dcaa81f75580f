/*
 * Ties a session's sidecar and dense capture rows to its closed media inventory and records the
 * result as a JSON document. The constructor first builds the inventory, then opens the two files,
 * audits them together and hashes them. The digests and sizes must agree with what the inventory
 * and the audit reported, so that the separate passes are known to describe the same bytes. The
 * recheck method runs before the audit and again after the document is built, and callers can
 * repeat it while the object lives.
 */
#include "camera/evidence/HeldCameraReference.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraCaptureHostAudit.h"
#include "camera/evidence/CameraCaptureReferenceAudit.h"
#include "camera/evidence/CameraHelperOutputs.h"
#include "evidence/JsonDigest.h"

#include <QJsonArray>

#include <cmath>

namespace {

[[noreturn]] void failHeldCameraReference(const char *code)
{
    throw LockedEvidenceFile::Error(code);
}

} // namespace

QString requireCameraReferenceRoot(const QString &root)
{
    // Only a LockedEvidenceFile::Error is renamed to this class's code; any other exception passes
    // through unchanged.
    try {
        return checkClosedCameraRoot(root);
    } catch (const LockedEvidenceFile::Error &) {
        failHeldCameraReference("camera_reference_invalid_root");
    }
}

HeldCameraReference::HeldCameraReference(const QString &root, const QJsonObject &hostClock,
                                         const QJsonObject &closeRequest, std::uint64_t sourceGateTicks,
                                         const CameraCancelCallback &cancel)
    : m_root(requireCameraReferenceRoot(root))
{
    const QJsonValue sessionValue = hostClock.value(QStringLiteral("session_id"));
    const double number = sessionValue.isDouble() ? sessionValue.toDouble() : 0.0;
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. 2.5 fails the floor test and 2147483648 the upper limit; both give 0, the mark
    // for an invalid session.
    const int session = (std::floor(number) == number && number >= 1 && number <= 2147483647.0) ? int(number) : 0;
    if (session == 0 || !isValidCameraHostClock(hostClock, session))
        failHeldCameraReference("camera_reference_invalid_context");
    throwIfCameraCaptureCancelled(cancel);

    // The inventory comes first because it checks the media folder before the dense rows are
    // opened from it by name.
    m_inventory = std::make_unique<ClosedCameraMediaInventory>(m_root, hostClock, sourceGateTicks, cancel);
    // For session 7 this is "camera-v1-7.jsonl", placed directly in the root and not in the media
    // folder, whose listing admits no further name.
    const QString sidecarName = QStringLiteral("camera-v1-%1.jsonl").arg(session);
    const QString denseName = CameraHelperOutputs::mediaFolderName(session) + QLatin1Char('/')
                              + CameraHelperOutputs::rowsName(session);
    const QString base = m_root == QLatin1String("/") ? QString() : m_root;
    m_sidecar = std::make_unique<LockedEvidenceFile>(base + QLatin1Char('/') + sidecarName, cameraSidecarBound);
    m_dense = std::make_unique<LockedEvidenceFile>(base + QLatin1Char('/') + denseName, cameraDenseRowsBound);

    throwIfCameraCaptureCancelled(cancel);
    // All handles are open from here on; the check comes before the audit reads a byte through the
    // two new ones.
    recheck();

    const QJsonObject audit = auditCameraCaptureReferences(*m_sidecar, *m_dense, hostClock, closeRequest,
                                                           sourceGateTicks, cancel);
    // The audit was handed both files and may have moved their positions, so each goes back to its
    // start before the hashing.
    m_dense->rewind();
    m_sidecar->rewind();

    throwIfCameraCaptureCancelled(cancel);
    const QString denseDigest = m_dense->sha256Hex(cancel);
    const QJsonObject inventory = m_inventory->record();
    // The rows were hashed once during the inventory's audit and now through m_dense. Equal
    // digests show that both passes saw the same content; an absent value compares unequal and
    // fails as well.
    if (inventory.value(QStringLiteral("capture_audit")).toObject().value(QStringLiteral("sha256"))
        != QJsonValue(denseDigest))
        failHeldCameraReference("camera_reference_dense_identity_changed");
    const QString sidecarDigest = m_sidecar->sha256Hex(cancel);
    const QJsonObject captureInput = audit.value(QStringLiteral("capture_input")).toObject();
    const QJsonObject nativeInput = audit.value(QStringLiteral("native_input")).toObject();
    // The audit names the digest and size of each input it read. All four values must match the
    // held files, otherwise its findings would be recorded against other bytes.
    if (captureInput.value(QStringLiteral("sha256")) != QJsonValue(denseDigest)
        || captureInput.value(QStringLiteral("bytes")) != QJsonValue(double(m_dense->size()))
        || nativeInput.value(QStringLiteral("sha256")) != QJsonValue(sidecarDigest)
        || nativeInput.value(QStringLiteral("bytes")) != QJsonValue(double(m_sidecar->size())))
        failHeldCameraReference("camera_reference_audit_byte_binding_changed");

    // File names are stored relative to the root, the dense rows with their folder in front.
    m_document = QJsonObject{
        {"contract", "native-camera-held-reference-consistency-1"},
        {"context_digest", jsonDigest(hostClock)},
        {"inputs", QJsonArray{QJsonObject{{"file", sidecarName}, {"bytes", double(m_sidecar->size())},
                                          {"sha256", sidecarDigest}},
                              QJsonObject{{"file", denseName}, {"bytes", double(m_dense->size())},
                                          {"sha256", denseDigest}}}},
        {"reference_audit", audit},
        {"closed_media", inventory},
        {"scope", "held_named_plaintext_bytes_and_supplied_context_helper_claim_consistency_only"},
        {"held_inputs_checked_during_inspection", true},
        {"read_only", true}};
    // Set to false explicitly, so the document itself marks the limits of what was established.
    for (const char *key : {"handle_lifetime_transferred", "source_write_performed", "protected_session_receipt_checked",
                            "native_save_result_claim_checked", "native_source_clock_bytes_checked",
                            "runtime_attempt_outcome_checked", "directory_namespace_immutable", "encoded_video_decoded",
                            "authenticated", "shared_clock_verified", "pts_verified", "exposure_time_verified",
                            "device_time_verified", "speech_timing_verified", "media_accepted", "activation_allowed",
                            "professional_ready"})
        m_document.insert(QLatin1String(key), false);

    throwIfCameraCaptureCancelled(cancel);
    // If anything changed during the audit or the hashing, this throws and the finished document
    // goes no further.
    recheck();
}

HeldCameraReference::~HeldCameraReference()
{
    // The document, the dense rows, the sidecar, then the inventory with its files.
    m_document = QJsonObject();
    // The handles opened last go first, so the inventory still holds its files while these two are
    // released.
    m_dense.reset();
    m_sidecar.reset();
    m_inventory.reset();
}

// The inventory is checked on both sides, so a change in the media folder during the two checks
// between them is noticed too. The first failure throws.
void HeldCameraReference::recheck() const
{
    m_inventory->verifyHeld();
    m_sidecar->verifyIdentity();
    m_dense->verifyIdentity();
    m_inventory->verifyHeld();
}
