#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <memory>

namespace KestrilonNext {

// The value rules of the recorded source review records. Each refuses by throwing
// KestrilonNext::Error whose whole message is a "recorded_review_" code.

// "recorded_review_unexpected_keys" when the object's key count differs from the list's
// length; "recorded_review_missing_key" when the counts agree but a listed key is absent.
void requireExactKeys(const QJsonObject &object, const QStringList &keys);

// A JSON string, not blank once trimmed, at most `limit` UTF-16 code units as given;
// otherwise "recorded_review_text_bound".
void requireBoundedText(const QJsonValue &value, int limit);

// The "recorded-review-exam-binding-1" object the store hands to the review dialog.
void validateRecordedReviewExamBinding(const QJsonObject &binding);

// The six frame keys of a review window, in their order.
const QStringList &recordedReviewFrameKeys();

// A finite whole JSON number in [minimum, maximum]; otherwise "recorded_review_index_bound".
int requireIndexInRange(const QJsonValue &value, qint64 minimum, qint64 maximum);
// The key's value must be the boolean false; otherwise "recorded_review_forbidden_claim".
void requireFalseClaim(const QJsonObject &object, const QString &key);
QJsonObject withoutActor(const QJsonObject &object);

// "recorded-source-snapshot-1": the identity of the fixed recorded file under review.
void validateRecordedSourceSnapshot(const QJsonObject &snapshot);
// "recorded-source-review-1": the frame-index review itself.
void validateRecordedSourceReview(const QJsonObject &review);

// Reads the in-memory copy once, front to back, and returns its snapshot; the copy must hash to
// the 32 raw bytes of 'expectedSha256'. Runs on a worker; 'cancel' may be null.
QJsonObject buildRecordedSourceSnapshot(const std::shared_ptr<const QByteArray> &sourceBytes,
                                        const QByteArray &expectedSha256, const std::atomic<bool> *cancel);
// A new review (fresh id, current UTC time), validated before it is returned.
QJsonObject buildRecordedSourceReview(const QJsonObject &snapshot, const QJsonObject &binding,
                                      const QJsonArray &windows, const QString &reason,
                                      const QString &parentPlanDigest);
// The review was made over this snapshot and this frozen examination (any reviewer);
// otherwise "recorded_review_context_mismatch".
void requireRecordedReviewContext(const QJsonObject &review, const QJsonObject &snapshot,
                                  const QJsonObject &binding);

}
