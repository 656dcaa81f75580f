#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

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

}
