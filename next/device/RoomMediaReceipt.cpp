/*
 * Checks a recorded media folder against the receipt.json inside it: the JSON must parse, carry
 * the expected contract, state and binding, hold consistent stream, clock and stop fields, and
 * name the digests that the media files hash to now. The field checks come first, so a bad receipt
 * is refused before up to 1 GiB per file is hashed. openMediaReviewLease runs this check twice
 * around its file locks and hands both the locks and the receipt to the caller. No result is
 * cached; a further call reads and hashes everything again.
 */
#include "next/device/RoomMediaReceipt.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

#include <sys/stat.h>

namespace KestrilonNext {

namespace {

// Dropping a trailing slash matters to the lstat in verifyRoomMediaReceipt: given "dir/" it would
// look through a link instead of at it.
QString absoluteFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString inFolder(const QString &folder, const char *name)
{
    return absoluteFolder(folder) + QLatin1Char('/') + QLatin1String(name);
}

// The device hands out one chunk per read.
QByteArray readWhole(LockedEvidenceFile &file)
{
    QByteArray bytes;
    while (bytes.size() < file.size()) {
        const QByteArray chunk = file.read(file.size() - bytes.size());
        // An empty chunk ends the loop early, so the result can be shorter than file.size(); the
        // caller has to compare the two.
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    return bytes;
}

bool isWholeNumber(double value)
{
    // Infinity equals its own floor, so it has to be ruled out separately.
    return std::isfinite(value) && std::floor(value) == value;
}

}

QJsonObject bindingCore(const QJsonObject &binding)
{
    return QJsonObject{{QStringLiteral("exam_id"), binding.value(QStringLiteral("exam_id"))},
                       {QStringLiteral("snapshot_digest"), binding.value(QStringLiteral("snapshot_digest"))},
                       {QStringLiteral("session_id"), binding.value(QStringLiteral("session_id"))}};
}

bool bindingMatches(const QJsonObject &receiptBinding, const QJsonObject &expected)
{
    // Two absent JSON values compare equal, so without this a receipt with no exam would match an
    // expected binding with none.
    if (receiptBinding.value(QStringLiteral("exam_id")).toString().isEmpty())
        return false;
    for (const char *key : {"exam_id", "snapshot_digest", "session_id"}) {
        const QString name = QLatin1String(key);
        // JSON values are compared, not their text, so the type counts: the number 7 does not
        // match the string "7".
        if (receiptBinding.value(name) != expected.value(name))
            return false;
    }
    return true;
}

void requireOrThrow(bool condition, const char *message)
{
    if (!condition)
        throw Error(QString::fromUtf8(message));
}

QString sha256OfMediaFile(const QString &path)
{
    std::unique_ptr<LockedEvidenceFile> file;
    try {
        file = std::make_unique<LockedEvidenceFile>(path, roomMediaFileLimit);
    } catch (const LockedEvidenceFile::Error &) {
        throw Error(QStringLiteral("Media file missing, unsafe or exceeds 1 GiB"));
    }
    // An empty file has a valid SHA-256 as well, so it must be refused by its size.
    requireOrThrow(file->size() > 0 && file->size() <= roomMediaFileLimit, "Media file missing, unsafe or exceeds 1 GiB");
    try {
        return file->sha256Hex();
    } catch (const LockedEvidenceFile::Error &) {
        throw Error(QStringLiteral("Cannot hash media"));
    }
}

QJsonObject verifyRoomMediaReceipt(const QString &folder, const QJsonObject &expectedBinding)
{
    // No session, no folder: never the working folder.
    requireOrThrow(!folder.isEmpty(), "Media evidence unavailable/oversized");
    const QString base = absoluteFolder(folder);
    struct stat info;
    // Looks at the last path component alone. A missing folder passes here and is refused below,
    // when its receipt.json cannot be opened.
    requireOrThrow(!(::lstat(QFile::encodeName(base).constData(), &info) == 0 && S_ISLNK(info.st_mode)),
                   "Symlink media folders are not admitted");

    QByteArray bytes;
    try {
        // 1 MiB or more is refused: the bound admits one byte less.
        LockedEvidenceFile receiptFile(inFolder(base, "receipt.json"), roomMediaReceiptLimit - 1);
        bytes = readWhole(receiptFile);
        receiptFile.verifyIdentity();
        // Catches a read that ended early, before a shortened text reaches the JSON parser.
        if (bytes.size() != receiptFile.size())
            throw Error(QStringLiteral("Media evidence unavailable/oversized"));
    } catch (const LockedEvidenceFile::Error &) {
        throw Error(QStringLiteral("Media evidence unavailable/oversized"));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    requireOrThrow(parseError.error == QJsonParseError::NoError && document.isObject(), "Invalid media evidence");
    const QJsonObject receipt = document.object();

    requireOrThrow(receipt.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("next-room-media-1"))
                       && receipt.value(QStringLiteral("state")) == QJsonValue(QStringLiteral("verified"))
                       && bindingMatches(receipt.value(QStringLiteral("binding")).toObject(), expectedBinding),
                   "Media receipt incomplete or belongs to another frozen session");

    const QJsonValue hasVideo = receipt.value(QStringLiteral("has_video"));
    const QJsonValue hasAudio = receipt.value(QStringLiteral("has_audio"));
    requireOrThrow(receipt.value(QStringLiteral("file")) == QJsonValue(QStringLiteral("recording.mp4"))
                       && hasVideo.isBool() && hasAudio.isBool() && (hasVideo.toBool() || hasAudio.toBool()),
                   "Invalid media stream evidence");

    const QJsonValue duration = receipt.value(QStringLiteral("duration_ms"));
    const QJsonValue host = receipt.value(QStringLiteral("host_start_request_us"));
    requireOrThrow(duration.isDouble() && std::isfinite(duration.toDouble()) && duration.toDouble() > 0
                       && duration.toDouble() <= 185000 && host.isDouble() && isWholeNumber(host.toDouble())
                       && host.toDouble() >= 0 && host.toDouble() <= 180000000,
                   "Invalid media clock/duration evidence");

    // The pair is checked when a reason is present; a receipt without one passes. With
    // stop_requested true the reason must be "operator_stop_requested", with false the other text,
    // and a stop_requested that is absent or not a boolean is refused.
    if (receipt.contains(QStringLiteral("capture_end_reason"))) {
        const QJsonValue stop = receipt.value(QStringLiteral("stop_requested"));
        const QJsonValue reason = receipt.value(QStringLiteral("capture_end_reason"));
        requireOrThrow(stop.isBool()
                           && reason == QJsonValue(stop.toBool() ? QStringLiteral("operator_stop_requested")
                                                                 : QStringLiteral("unrequested_process_end_check_coverage")),
                       "Inconsistent media stop evidence");
    }

    requireOrThrow(sha256OfMediaFile(inFolder(base, "recording.mp4"))
                       == receipt.value(QStringLiteral("sha256")).toString(QStringLiteral("<none>")),
                   "Media bytes changed; review/export blocked");
    if (hasAudio.toBool()) {
        requireOrThrow(receipt.value(QStringLiteral("audio_file")) == QJsonValue(QStringLiteral("audio-original.wav")),
                       "Original PCM audio changed or unavailable");
        QString audioHash;
        try {
            audioHash = sha256OfMediaFile(inFolder(base, "audio-original.wav"));
        } catch (const Error &) {
            // Gives a missing, empty or oversized audio file the same message as a changed one, in
            // place of the general media file message.
            throw Error(QStringLiteral("Original PCM audio changed or unavailable"));
        }
        requireOrThrow(audioHash == receipt.value(QStringLiteral("audio_sha256")).toString(QStringLiteral("<none>")),
                       "Original PCM audio changed or unavailable");
    }
    return receipt;
}

std::shared_ptr<RoomMediaOperationLease> openMediaReviewLease(const QString &folder, const QJsonObject &expectedBinding)
{
    try {
        const QString base = absoluteFolder(folder);
        auto lease = std::make_shared<RoomMediaOperationLease>();
        // Receipt and recording are locked before the first check. Whether there is audio is known
        // only from the receipt, so that file is locked after it.
        lease->sourceFiles.push_back(std::make_shared<LockedEvidenceFile>(inFolder(base, "receipt.json"), roomMediaReceiptLimit));
        lease->sourceFiles.push_back(std::make_shared<LockedEvidenceFile>(inFolder(base, "recording.mp4"), roomMediaFileLimit));
        const QJsonObject first = verifyRoomMediaReceipt(base, expectedBinding);
        if (first.value(QStringLiteral("has_audio")).toBool())
            lease->sourceFiles.push_back(
                std::make_shared<LockedEvidenceFile>(inFolder(base, "audio-original.wav"), roomMediaFileLimit));
        // The first check hashed the audio before its lock existed; this one repeats the work with
        // all files held. Both must answer the same receipt, or something changed in between.
        const QJsonObject second = verifyRoomMediaReceipt(base, expectedBinding);
        requireOrThrow(first == second, "Media bytes changed; review/export blocked");
        for (const auto &source : lease->sourceFiles)
            source->verifyIdentity();
        // Filled in last, once everything has passed. The two tool locks stay null here: this
        // lease covers the sources.
        lease->folder = base;
        lease->binding = expectedBinding;
        lease->receipt = first;
        return lease;
    } catch (...) {
        // Folds each failure, whatever its type, into one message. The lease built so far is
        // released while the exception unwinds, and its locks with it.
        throw Error(QStringLiteral("Media bytes changed; review/export blocked"));
    }
}

}
