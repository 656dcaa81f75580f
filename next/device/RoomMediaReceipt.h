#pragma once

#include "next/device/RoomMediaTools.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace KestrilonNext {

// {"exam_id", "snapshot_digest", "session_id"} of a session binding; nothing else.
QJsonObject bindingCore(const QJsonObject &binding);
// The receipt's binding names this exam (non-empty "exam_id"), snapshot and session exactly.
bool bindingMatches(const QJsonObject &receiptBinding, const QJsonObject &expected);
void requireOrThrow(bool condition, const char *message);

// SHA-256 of a media file read through a held, link-free, identity-checked descriptor.
// "Media file missing, unsafe or exceeds 1 GiB" or "Cannot hash media".
QString sha256OfMediaFile(const QString &path);

// Proves a media folder against its "receipt.json" and answers the receipt. Keeps no state and
// touches nothing, so it may run on any thread. Throws KestrilonNext::Error.
QJsonObject verifyRoomMediaReceipt(const QString &folder, const QJsonObject &expectedBinding);

// Locks receipt.json, recording.mp4 and (with audio) audio-original.wav, verifies the folder
// twice around the locks and answers the lease; any refusal is "Media bytes changed;
// review/export blocked".
std::shared_ptr<RoomMediaOperationLease> openMediaReviewLease(const QString &folder,
                                                              const QJsonObject &expectedBinding);

}
