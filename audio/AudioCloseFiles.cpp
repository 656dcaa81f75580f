/*
 * Gives the steps of an audio close their shared file names, session checks, sidecar format and
 * cancel test. Each path grows from the receipt path, which checks session number and root first.
 * A sidecar record travels inside a sealed envelope and is read back piece by piece from a locked
 * file, with the cancel callback asked between pieces. Checks made here fail by throwing
 * KestrilonNext::Error with a fixed code, while a failed rewind throws LockedEvidenceFile::Error.
 */
#include "audio/AudioCloseFiles.h"

#include "evidence/AudioObservationJournal.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "evidence/Sha256Hex.h"
#include "platform/StrictPath.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <sys/stat.h>

namespace {

// Marked noreturn so that functions such as validateAudioCloseRoot can end in a failure without
// returning a value.
[[noreturn]] void fail(const char *code)
{
    throw KestrilonNext::Error(QString::fromLatin1(code));
}

bool isTrue(const QJsonObject &object, const char *key)
{
    // Strict on purpose of type: a missing key, the number 1 and the text "true" all count as not
    // true.
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

}

QString validateAudioCloseRoot(const QString &root)
{
    // The shared evidence path rule, shorter at most, with the root folder itself allowed.
    if (root == QLatin1String("/") || StrictPath::check(root, 2, 32699) == StrictPath::Problem::None)
        return root;
    fail("audio_close_invalid_root");
}

QString audioCloseReceiptPath(const QString &root, qint64 sessionId)
{
    if (sessionId <= 0)
        fail("audio_close_invalid_session");
    const QString folder = validateAudioCloseRoot(root);
    const QString name = QStringLiteral("session-%1.native-prepared").arg(sessionId);
    // For session 7, "/data" gives "/data/session-7.native-prepared" and "/" gives
    // "/session-7.native-prepared", without a doubled slash.
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString audioCloseIntentPath(const QString &root, qint64 sessionId)
{
    return audioCloseReceiptPath(root, sessionId) + QStringLiteral(".audio-close-intent");
}

QString audioClosePendingPath(const QString &root, qint64 sessionId)
{
    return audioCloseReceiptPath(root, sessionId) + QStringLiteral(".audio-close-pending");
}

QString audioCloseOutcomePath(const QString &root, qint64 sessionId)
{
    return audioCloseReceiptPath(root, sessionId) + QStringLiteral(".audio-close-outcome");
}

QString audioCloseResultPath(const QString &root, qint64 sessionId)
{
    return audioCloseReceiptPath(root, sessionId) + QStringLiteral(".audio-result");
}

int requireAudioCloseSession(const QJsonObject &preparedSession)
{
    const QJsonValue id = preparedSession.value(QStringLiteral("session_id"));
    const double number = id.toDouble(0.0);
    // Refuses a missing or text id as well as 0, 1.5 and 2147483648. The upper limit is the
    // largest 32-bit int, so the cast at the end is exact.
    if (!id.isDouble() || !std::isfinite(number) || std::floor(number) != number || number < 1.0
        || number > 2147483647.0)
        fail("audio_close_invalid_session");
    const QJsonValue contract = preparedSession.value(QStringLiteral("contract"));
    const bool four = contract == QJsonValue(QStringLiteral("native-prepared-session-4"));
    const bool five = contract == QJsonValue(QStringLiteral("native-prepared-session-5"));
    const bool six = contract == QJsonValue(QStringLiteral("native-prepared-session-6"));
    if (!four && !five && !six)
        fail("audio_close_invalid_session");
    if (!isTrue(preparedSession, "room_audio_required") || !isTrue(preparedSession, "recording_content_digest_required")
        || !isTrue(preparedSession, "recording_finalization_required")
        || preparedSession.value(QStringLiteral("professional_ready")) != QJsonValue(false))
        fail("audio_close_invalid_session");
    // Contract 4 may lack the source clock requirement; contracts 5 and 6 must state it as true.
    if (!four && !isTrue(preparedSession, "source_clock_required"))
        fail("audio_close_source_clock_required");
    // Contract 6 must require the host clock, while 4 and 5 must not contain the key at all, not
    // even as false. A session with that key under an older contract number is therefore refused
    // as a downgrade.
    const bool hostClock = six ? isTrue(preparedSession, "room_audio_host_clock_required")
                               : !preparedSession.contains(QStringLiteral("room_audio_host_clock_required"));
    if (!hostClock)
        fail("audio_close_requirement_downgrade");
    return int(number);
}

QByteArray sealAudioCloseSidecar(const QJsonObject &record)
{
    return SealedJsonEnvelope::seal(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                                {QStringLiteral("kind"), QStringLiteral("native-session-sidecar-1")},
                                                {QStringLiteral("record"), record}});
}

QJsonObject openAudioCloseSidecar(const QByteArray &bytes)
{
    const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
    // Exactly three fields, each checked by name, so an envelope with an additional field is
    // refused even if the rest is right.
    if (envelope.size() != 3 || envelope.value(QStringLiteral("contract")) != QJsonValue(SealedJsonEnvelope::contract)
        || envelope.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("native-session-sidecar-1"))
        || !envelope.value(QStringLiteral("record")).isObject())
        fail("audio_close_protected_envelope_invalid");
    return envelope.value(QStringLiteral("record")).toObject();
}

QJsonObject readProtectedAudioCloseSidecar(LockedEvidenceFile &file, const AudioCloseCancel &isCancelled)
{
    const qint64 size = file.size();
    if (size < 1 || size > AudioCloseFiles::sidecarBound)
        fail("audio_close_protected_bytes_incomplete");
    if (!file.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
    QByteArray bytes;
    bytes.reserve(int(size));
    QByteArray piece(int(AudioCloseFiles::readPiece), Qt::Uninitialized);
    // The size taken at the start stays the measure for the whole read. The last piece is cut to
    // what remains, so bytes appended later are not read.
    while (bytes.size() < size) {
        throwIfAudioCloseCancelled(isCancelled);
        const qint64 wanted = std::min<qint64>(AudioCloseFiles::readPiece, size - bytes.size());
        const qint64 got = file.read(piece.data(), wanted);
        // A read refused by the identity checks reports the change itself.
        if (got < 0)
            file.verifyIdentity();
        // Zero bytes means the file ended before the expected size; without this test the loop
        // would not end.
        if (got <= 0 || got > wanted)
            fail("audio_close_protected_bytes_incomplete");
        bytes.append(piece.constData(), int(got));
    }
    if (bytes.size() != size)
        fail("audio_close_protected_bytes_incomplete");
    throwIfAudioCloseCancelled(isCancelled);
    const QJsonObject record = openAudioCloseSidecar(bytes);
    // Rewinds so that the next reader of the same locked file starts at its beginning.
    if (!file.seek(0))
        throw LockedEvidenceFile::Error("evidence_rewind_failed");
    throwIfAudioCloseCancelled(isCancelled);
    return record;
}

bool isAudioCloseCancelled(const AudioCloseCancel &isCancelled)
{
    // An empty callback means the work cannot be cancelled.
    if (!isCancelled)
        return false;
    try {
        return isCancelled();
    } catch (...) {
        // A callback that throws counts as a cancel: the work stops, and the exception itself goes
        // no further.
        return true;
    }
}

void throwIfAudioCloseCancelled(const AudioCloseCancel &isCancelled)
{
    if (isAudioCloseCancelled(isCancelled))
        fail("audio_close_cancelled");
}

qint64 requireAudioCloseCount(const QJsonObject &object, const QString &key, qint64 maximum)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        fail("audio_close_invalid_count");
    const double number = value.toDouble();
    // Zero and the maximum itself are accepted; -1, 2.5 and anything above the maximum are not.
    if (!std::isfinite(number) || number < 0.0 || number > double(maximum) || std::floor(number) != number)
        fail("audio_close_invalid_count");
    return static_cast<qint64>(number);
}

std::uint64_t parseAudioCloseGeneration(const QJsonValue &value, bool requireNonZero)
{
    // Generations are kept as text because a JSON number held as a double is exact only up to
    // 2^53, less than the 64-bit range.
    if (!value.isString())
        fail("audio_close_invalid_generation");
    const QString text = value.toString();
    bool ok = false;
    const qulonglong parsed = text.toULongLong(&ok, 10);
    // Printing the number back allows one spelling per value: "007" parses as 7 but prints as "7",
    // so it is refused. "0" passes unless a non-zero value is required.
    if (!ok || QString::number(parsed) != text || (requireNonZero && parsed == 0))
        fail("audio_close_invalid_generation");
    return parsed;
}

bool audioCloseJsonEqual(const QJsonObject &a, const QJsonObject &b)
{
    return AudioObservationJournal::jsonEquals(QJsonValue(a), QJsonValue(b));
}

bool audioCloseJsonEqual(const QJsonValue &a, const QJsonValue &b)
{
    return AudioObservationJournal::jsonEquals(a, b);
}

bool audioCloseNameTaken(const QString &path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link with a missing target still counts as a
    // taken name.
    if (::lstat(path.toUtf8().constData(), &st) == 0)
        return true;
    // Only ENOENT shows that the name is free. After another error, such as a denied folder,
    // absence is not proven and the name counts as taken.
    return errno != ENOENT;
}
