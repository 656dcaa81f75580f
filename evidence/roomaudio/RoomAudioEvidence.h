#pragma once

#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Proof, for one prepared session, that its room-audio evidence (receipt, intent, result, the
// close-attempt files when the result went through a close, WAV file and, for
// "native-prepared-session-6", the host-clock journal) is complete, unchanged and consistent. It
// reads and never writes. Built with the room-audio close, whose outcome proof it calls.

using RoomAudioEvidenceLeases = std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>>;

// preparedReceiptPath of the folder and the record's "session_id" read as an integer (0 when
// absent): "Positive original session ID required" when it is not positive.
QString preparedSessionFilePath(const QString &folder, const QJsonObject &preparedSession);

// The summary of the verified recording. Throws KestrilonNext::Error only: those of the steps pass
// with their own message, every other failure becomes "Room audio evidence is missing, failed or
// changed; retain all original files". When `leases` is given it is emptied first and, on success
// only, receives one lease per held file: receipt, intent, result, WAV, journal (host clock), then
// for a close-attempt result the receipt, intent and result again, the close intent and the outcome.
QJsonObject verifyRoomAudioEvidence(const QString &folder, const QJsonObject &preparedSession,
                                    const std::function<bool()> &cancel, RoomAudioEvidenceLeases *leases);

// Re-checks every held file in order, takes their leases when a list is wanted, checks
// cancellation, and only then hands the leases over.
void reverifyHeldAudioEvidence(const std::vector<LockedEvidenceFile *> &held, RoomAudioEvidenceLeases *leases,
                               const std::function<bool()> &cancel);
