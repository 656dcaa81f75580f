#pragma once

#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The one form in which a closed room-audio recording may be played or exported: its evidence
// proved again and every proved file held by a lease for as long as the review lives. Preparing a
// review reads and never writes.

// What the caller names: the folder of the session's files and the receipt record it knows.
struct NativeAudioReviewSource
{
    QString root;
    QJsonObject session;
};

using AudioReviewCancel = std::function<bool()>;
using AudioReviewLeases = std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>>;

// Built once by prepareAudioReview and then shared read-only.
struct NativeAudioPreparedReview
{
    static constexpr std::uint64_t minimumFileBytes = 45;
    static constexpr std::uint64_t maximumFileBytes = 1073741870;

    QJsonObject evidence;
    QString wavPath;
    QString wavSha256;
    std::uint64_t fileBytes = 0;
    std::shared_ptr<LockedEvidenceFile::HeldLease> wavLease;
    // The evidence proof's leases, then the WAV file's, the receipt's and the result's.
    AudioReviewLeases leases;

    bool isValid() const;
};

// Throws std::runtime_error "audio_review_cancelled" when the check answers true or throws.
void throwIfAudioReviewCancelled(const AudioReviewCancel &isCancelled);

// The binding of the session's ".audio-result" to the WAV file as held: the size within bounds and
// equal to the result's numeric "file_bytes", leases present, and a lower-case SHA-256 in
// "wav_sha256". Returns that digest; std::runtime_error "audio_review_binding_invalid" otherwise.
QString requireAudioReviewBinding(const QJsonObject &result, std::uint64_t fileBytes, bool leasesHeld);

// Throws std::runtime_error ("audio_review_cancelled", "audio_review_receipt_changed",
// "audio_review_binding_invalid"), LockedEvidenceFile::Error and KestrilonNext::Error; on failure
// nothing stays held.
NativeAudioPreparedReview prepareAudioReview(const NativeAudioReviewSource &source,
                                             const AudioReviewCancel &isCancelled);
