#pragma once

#include "camera/evidence/CameraSealInputs.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>

#include <cstdint>

// The camera helper's three plaintext claims of a closed recording turned into audit records:
// "camera-capture-host-audit-1" of the capture rows (one read, front to back, hashed while read)
// and "camera-closed-claims-consistency-1" of the metadata and recording receipt against it.
// Failures throw std::runtime_error whose message is the code; the strict JSON reader's errors
// pass unchanged.

// `rows` is a random-access, binary, read-only device at position 0 (in practice a held
// LockedEvidenceFile); it is left at its end. A gate of 0 means that no gate is known.
QJsonObject auditCameraCaptureHost(QIODevice &rows, const QJsonObject &context, std::uint64_t sourceGateTicks,
                                   const CameraCancelCallback &cancel);

QJsonObject checkClosedCameraClaims(const QJsonObject &audit, const QJsonObject &context,
                                    const QJsonObject &metadata, const QJsonObject &receipt);

// Parses the receipt bytes, then the metadata bytes, strictly, then checks them.
QJsonObject closedCameraClaimsFromBytes(const QJsonObject &audit, const QJsonObject &context,
                                        const QByteArray &metadata, const QByteArray &receipt);

// "camera_capture_cancelled" for true, "camera_capture_cancel_callback_failed" for a throw.
void throwIfCameraCaptureCancelled(const CameraCancelCallback &cancel);
