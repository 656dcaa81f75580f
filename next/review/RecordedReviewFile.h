#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>

namespace KestrilonNext {

// The sealed ".ksnreview" file: one "recorded-source-review-envelope-1" envelope holding one
// review. Failures throw KestrilonNext::Error with a "recorded_review_" code or the envelope's
// own message. Run on a worker; 'cancel' may be null.
constexpr qint64 maximumRecordedReviewFileBytes = 8388608;

// Writes a NEW file (see writeNewOutputFile); 'publicationCheck', when given, is asked after
// sealing and before anything is created whether the result may still be published.
void writeRecordedReviewFile(const QString &path, const QJsonObject &review, const std::atomic<bool> *cancel,
                             const std::function<bool()> &publicationCheck = {});
QJsonObject readRecordedReviewFile(const QString &path, const std::atomic<bool> *cancel);
// The sealed bytes of one file, checked as readRecordedReviewFile does after reading.
QJsonObject openRecordedReviewBytes(const QByteArray &bytes);
QJsonObject openMatchingRecordedReview(const QString &path, const QJsonObject &snapshot,
                                       const QJsonObject &binding, const std::atomic<bool> *cancel);

}
