#pragma once

#include "evidence/LockedEvidenceFile.h"
#include "evidence/Sha256Hex.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What every room-audio close file shares: where it lies beside the prepared receipt, the checks
// a sessions root and a session pass before any of them is touched, the sealed sidecar form, its
// reading from a locked file, and the small value readers of the close. Failures throw
// KestrilonNext::Error carrying a snake_case code, unless another type is named.

// Answers true when the caller wants a long operation to stop; an empty check never cancels and a
// check that throws counts as true.
using AudioCloseCancel = std::function<bool()>;
using AudioCloseLeases = std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>>;

namespace AudioCloseFiles {
constexpr qint64 sidecarBound = 16777216;
constexpr qint64 wavBound = 1073741870;
constexpr qint64 pcmBound = 1073741824;
constexpr qint64 hostOffsetBound = 604800000;
constexpr qint64 readPiece = 65536;
}

// The root must be "/" or a strict evidence path (platform/StrictPath) of at most 32,699
// characters: absolute, no control character, no "//", no trailing '/', no empty, "." or ".."
// component; a backslash or ':' is a name character. Returns it unchanged; "audio_close_invalid_root".
QString validateAudioCloseRoot(const QString &root);

// <root>/session-<id>.native-prepared; "audio_close_invalid_session" for an id below 1.
QString audioCloseReceiptPath(const QString &root, qint64 sessionId);
QString audioCloseIntentPath(const QString &root, qint64 sessionId);
QString audioClosePendingPath(const QString &root, qint64 sessionId);
QString audioCloseOutcomePath(const QString &root, qint64 sessionId);
QString audioCloseResultPath(const QString &root, qint64 sessionId);

// The session's id after its room-audio requirements ("audio_close_invalid_session",
// "audio_close_source_clock_required", "audio_close_requirement_downgrade").
int requireAudioCloseSession(const QJsonObject &preparedSession);

QByteArray sealAudioCloseSidecar(const QJsonObject &record);
// "audio_close_protected_envelope_invalid"; the sealed envelope's own errors pass.
QJsonObject openAudioCloseSidecar(const QByteArray &bytes);
// Reads the whole locked file from position 0 and opens it, leaving the position at 0.
QJsonObject readProtectedAudioCloseSidecar(LockedEvidenceFile &file, const AudioCloseCancel &isCancelled);

bool isAudioCloseCancelled(const AudioCloseCancel &isCancelled);
// "audio_close_cancelled"
void throwIfAudioCloseCancelled(const AudioCloseCancel &isCancelled);

// "audio_close_invalid_count"
qint64 requireAudioCloseCount(const QJsonObject &object, const QString &key, qint64 maximum);
// "audio_close_invalid_generation"
std::uint64_t parseAudioCloseGeneration(const QJsonValue &value, bool requireNonZero);

// Member-wise equality: any member order, numbers by value, values of different types unequal.
bool audioCloseJsonEqual(const QJsonObject &a, const QJsonObject &b);
bool audioCloseJsonEqual(const QJsonValue &a, const QJsonValue &b);

// True when anything at all, a dangling link included, holds the name.
bool audioCloseNameTaken(const QString &path);
