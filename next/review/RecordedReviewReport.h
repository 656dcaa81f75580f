#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace KestrilonNext {

// A computed "recorded-frame-review-report-1" document with the review it came from; never
// changed once built, so renderers on any thread may share it.
struct RecordedReviewReport
{
    QJsonObject reportDocument;
    QJsonObject sourceReview;
    QStringList chosenChannels;
};

const QStringList &supportedReportChannels();
const QStringList &reportRegionKeys();

void requireOrThrow(bool condition, const char *code);
void requireReportNotCancelled(const std::atomic<bool> *cancel);

// Reads the in-memory copy twice (snapshot, then frames) and summarises up to five channels in
// the four half-open regions of each reviewed window. Throws KestrilonNext::Error with a
// "recorded_report_" or "recorded_review_" code.
std::shared_ptr<const RecordedReviewReport>
buildRecordedReviewReport(const std::shared_ptr<const QByteArray> &copy, const QByteArray &expectedSha256,
                          const QJsonObject &review, const QJsonObject &binding, const QStringList &channels,
                          const std::atomic<bool> *cancel);

}
