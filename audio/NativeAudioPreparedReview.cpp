/*
 * Gathers what is needed to review a closed recording: its evidence, its size and digest, and
 * leases on the files involved. prepareAudioReview opens the receipt, result and WAV files,
 * verifies the evidence, binds the stored result to the WAV and then collects the leases.
 * Cancellation is checked at the start, after verification and just before returning, and it
 * surfaces as an exception, so no partial review is returned.
 */
#include "audio/NativeAudioPreparedReview.h"

#include "audio/AudioCloseFiles.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/RoomAudioSession.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <stdexcept>

namespace {

constexpr qint64 sidecarBound = 16777216;

bool isLowerSha256(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

bool fileBytesInBounds(std::uint64_t bytes)
{
    return bytes >= NativeAudioPreparedReview::minimumFileBytes
        && bytes <= NativeAudioPreparedReview::maximumFileBytes;
}

}

bool NativeAudioPreparedReview::isValid() const
{
    return wavLease && !leases.empty() && fileBytesInBounds(fileBytes) && isLowerSha256(wavSha256);
}

void throwIfAudioReviewCancelled(const AudioReviewCancel &isCancelled)
{
    if (audioCancelRequested(isCancelled))
        throw std::runtime_error("audio_review_cancelled");
}

QString requireAudioReviewBinding(const QJsonObject &result, std::uint64_t fileBytes, bool leasesHeld)
{
    const QJsonValue stored = result.value(QStringLiteral("file_bytes"));
    const QJsonValue digest = result.value(QStringLiteral("wav_sha256"));
    // A digest of another type becomes empty text, which the pattern refuses below, so it ends in
    // the same binding error.
    const QString wavSha256 = digest.isString() ? digest.toString() : QString();
    // Compared as doubles: every size in bounds is exact in one, so equality means the same count.
    if (!fileBytesInBounds(fileBytes) || !stored.isDouble() || stored.toDouble() != double(fileBytes)
        || !leasesHeld || !isLowerSha256(wavSha256))
        throw std::runtime_error("audio_review_binding_invalid");
    return wavSha256;
}

NativeAudioPreparedReview prepareAudioReview(const NativeAudioReviewSource &source,
                                             const AudioReviewCancel &isCancelled)
{
    throwIfAudioReviewCancelled(isCancelled);
    const qint64 sessionId = source.session.value(QStringLiteral("session_id")).toInt(0);
    const QString receiptPath = preparedReceiptPath(source.root, sessionId);
    const QString resultPath = receiptPath + QStringLiteral(".audio-result");

    // Both files are opened before readSessionSidecar reads them by path, and their identity is
    // checked again at the end.
    LockedEvidenceFile receipt(receiptPath, sidecarBound);
    LockedEvidenceFile resultFile(resultPath, sidecarBound);
    if (!audioCloseJsonEqual(readSessionSidecar(receiptPath), source.session))
        throw std::runtime_error("audio_review_receipt_changed");

    NativeAudioPreparedReview review;
    review.wavPath = roomAudioWavPath(source.root, source.session);
    LockedEvidenceFile wav(review.wavPath, qint64(NativeAudioPreparedReview::maximumFileBytes));
    const QJsonObject result = readSessionSidecar(resultPath);

    review.evidence = verifyRoomAudioEvidence(source.root, source.session, isCancelled, &review.leases);
    throwIfAudioReviewCancelled(isCancelled);

    review.fileBytes = std::uint64_t(wav.size());
    // Must run before the leases below are added: the emptiness test asks whether
    // verifyRoomAudioEvidence supplied any, and the function's own would hide that.
    review.wavSha256 = requireAudioReviewBinding(result, review.fileBytes, !review.leases.empty());

    review.wavLease = wav.holdLease();
    review.leases.push_back(review.wavLease);
    review.leases.push_back(receipt.holdLease());
    review.leases.push_back(resultFile.holdLease());

    // Identity is checked last so that it covers the whole span of reading and verification; a
    // failure here discards the review with its leases.
    receipt.verifyIdentity();
    resultFile.verifyIdentity();
    wav.verifyIdentity();
    throwIfAudioReviewCancelled(isCancelled);
    return review;
}
