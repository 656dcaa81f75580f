#pragma once

#include "evidence/EvidenceOutputFile.h"
#include "evidence/LockedEvidenceFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

// The files of one camera close attempt beside the prepared receipt: the intent
// "session-N.native-camera-host-attempt" before anything is preserved, and the outcome
// "<intent>.outcome", committed from "<intent>.pending", when the attempt has ended. Each is a
// sealed session sidecar, created new, proved through the descriptor that wrote it, and never
// overwritten; a step that fails leaves what it wrote, and that blocks any repeat. Failures throw
// KestrilonNext::Error with a "camera_attempt_" code; the errors of the services used pass.

// Answers whether cancellation is requested; an empty one never cancels; it may throw.
using CameraAttemptCancelQuery = std::function<bool()>;

constexpr qint64 cameraAttemptFileBound = 16777216;

QString cameraAttemptPath(const QString &folder, qint64 sessionId);
QString cameraAttemptPendingPath(const QString &folder, qint64 sessionId);
QString cameraAttemptOutcomePath(const QString &folder, qint64 sessionId);
// Where the intent is written before it is published under its name.
QString cameraAttemptPartialPath(const QString &folder, qint64 sessionId);

// "camera_attempt_invalid_receipt", "camera_attempt_invalid_clock".
QJsonObject cameraAttemptHostClock(const QJsonObject &frozenReceipt);
// "camera_attempt_invalid_close_request", "camera_attempt_invalid_stop_ticks".
QJsonObject buildCameraAttemptIntent(const QJsonObject &frozenReceipt, const QJsonObject &closeRequest);
// Completed when `reason` is empty; "camera_attempt_reason_not_allowlisted".
QJsonObject buildCameraAttemptOutcome(const QJsonObject &intent, const QString &intentCiphertextSha256,
                                      const QString &reason, const QString &candidateDigest,
                                      const QString &candidateCiphertextSha256);
// "helper_timeout", "helper_failed", "cancelled", "candidate_preservation_failed".
bool isCameraAttemptFailureReason(const QString &reason);

QByteArray sealCameraAttemptSidecar(const QJsonObject &record);
// "camera_attempt_protected_envelope_invalid"; the envelope's own errors pass.
QJsonObject openCameraAttemptSidecar(const QByteArray &bytes);
// Reads the held file whole and rewinds it; "camera_attempt_protected_bytes_incomplete".
QJsonObject readCameraAttemptSidecar(LockedEvidenceFile &file);

// The prepared receipt held, with the host clock of the frozen receipt.
struct HeldFrozenReceipt
{
    std::unique_ptr<LockedEvidenceFile> file;
    QJsonObject clock;
    int sessionId = 0;
};
// "camera_attempt_frozen_receipt_changed" when the stored record is not the frozen one.
HeldFrozenReceipt holdFrozenReceipt(const QString &folder, const QJsonObject &frozenReceipt);
// "camera_attempt_intent_mismatch".
QJsonObject readCameraAttemptIntent(LockedEvidenceFile &intentFile, const QJsonObject &frozenReceipt);

// "camera_attempt_cancel_callback_failed", "camera_attempt_cancelled".
void checkCameraAttemptCancel(const CameraAttemptCancelQuery &query);

// A file this attempt created new and has not given up: the evidence output file with the
// attempt's codes ("camera_attempt_pending_or_busy_never_retried" when it cannot be created).
class CameraAttemptReservation : public EvidenceOutputFile
{
public:
    static const Codes codes;
    explicit CameraAttemptReservation(const QString &path) : EvidenceOutputFile(path, codes) {}
    void writeSealed(const QJsonObject &record);
};

QJsonObject beginCameraAttempt(const QString &folder, const QJsonObject &frozenReceipt,
                               const QJsonObject &closeRequest, const CameraAttemptCancelQuery &query);
QJsonObject failCameraAttempt(const QString &folder, const QJsonObject &frozenReceipt, const QString &reason);
// Once the host result has been written, cancellation is no longer honoured: the preservation is
// read back and committed whatever the query answers.
QJsonObject finishCameraAttempt(const QString &folder, const QJsonObject &frozenReceipt,
                                const CameraAttemptCancelQuery &query);
QJsonObject verifyCameraAttemptOutcome(const QString &folder, const QJsonObject &frozenReceipt,
                                       const CameraAttemptCancelQuery &query);
