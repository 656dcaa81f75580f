#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <functional>
#include <memory>

class NativeRecordingEvidence;

namespace KestrilonNext {

class NativeAnalysisSource;

// Joins a recorded source draft, the evidence it was drawn from and the examiner's explicit review
// ("native-reviewed-window-marks-1") into the recording document the descriptive analysis reads
// ("kestrilon-next-recording-1", recording_id "native-reviewed-…"), carrying every source whole so
// that it can be re-verified later without the files. Refuses anything it cannot verify: throws a
// std::runtime_error whose message is a "native_review_" code. Computes nothing about the signals.
QJsonObject buildReviewedAnalysisInput(const std::shared_ptr<const NativeRecordingEvidence> &evidence,
                                       const std::shared_ptr<const NativeAnalysisSource> &draft,
                                       const QJsonObject &review, const std::function<bool()> &isCancelled);

void checkReviewCancelled(const std::function<bool()> &isCancelled);

// The value rules of the review; each throws its "native_review_" code.
void requireReviewKeys(const QJsonObject &object, const QStringList &names);
int requireReviewInteger(const QJsonValue &value, qint64 minimum, qint64 maximum);
void requireReviewText(const QJsonValue &value, int maximumLength);
quint64 requireReviewTicks(const QJsonValue &value, bool zeroAllowed);

}

using KestrilonNext::buildReviewedAnalysisInput;
