/*
 * Stores one review record as a sealed envelope file and reads it back. Writing validates the
 * record, seals it and hands the bytes to writeNewOutputFile, whose callback reopens the pending
 * file through the ordinary read path and compares it with what was asked for. Reading loads a
 * bounded regular file, opens the envelope, checks its keys and kind, and validates the record
 * inside. The cancel flag is polled between these steps, so a cancelled call ends by throwing.
 */
#include "next/review/RecordedReviewFile.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/review/NewOutputFile.h"
#include "next/review/RecordedReviewRecords.h"

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseRecordedReviewFile(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

void requireNotCancelled(const std::atomic<bool> *cancel)
{
    if (cancel && cancel->load())
        refuseRecordedReviewFile("recorded_review_cancelled");
}

const QString envelopeKind = QStringLiteral("recorded-source-review-envelope-1");

}

QJsonObject openRecordedReviewBytes(const QByteArray &bytes)
{
    const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
    requireExactKeys(envelope, {QStringLiteral("contract"), QStringLiteral("kind"), QStringLiteral("record")});
    // The record's type is tested here because toObject() turns a non-object into an empty object,
    // which would then be refused for its keys instead of its kind.
    if (envelope.value(QStringLiteral("kind")) != QJsonValue(envelopeKind)
        || !envelope.value(QStringLiteral("record")).isObject())
        refuseRecordedReviewFile("recorded_review_archive_kind");
    const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
    validateRecordedSourceReview(record);
    return record;
}

void writeRecordedReviewFile(const QString &path, const QJsonObject &review, const std::atomic<bool> *cancel,
                             const std::function<bool()> &publicationCheck)
{
    requireNotCancelled(cancel);
    validateRecordedSourceReview(review);
    const QByteArray sealed = SealedJsonEnvelope::seal(QJsonObject{
        {QStringLiteral("contract"), SealedJsonEnvelope::contract},
        {QStringLiteral("kind"), envelopeKind},
        {QStringLiteral("record"), review},
    });
    requireNotCancelled(cancel);
    if (publicationCheck && !publicationCheck())
        refuseRecordedReviewFile("recorded_review_publication_context_denied");
    // The publication check may run for a while, so a cancel raised during it is caught before the
    // output file is begun.
    requireNotCancelled(cancel);
    static const NewOutputCodes codes{"recorded_review_new_destination_required",
                                      "recorded_review_write_failed_partial_retained",
                                      "recorded_review_reopen_mismatch", "recorded_review_reopen_mismatch",
                                      "recorded_review_cancelled"};
    writeNewOutputFile(path, sealed, cancel, codes, [&](const QString &pendingPath) {
        QJsonObject record;
        try {
            // Passes no cancel flag: a cancellation thrown in here would be caught below and
            // reported as a reopen mismatch.
            record = readRecordedReviewFile(pendingPath, nullptr);
        } catch (const Error &) {
            refuseRecordedReviewFile("recorded_review_reopen_mismatch");
        }
        // Compares by value, so the order of keys in the reopened JSON does not matter.
        if (record != review)
            refuseRecordedReviewFile("recorded_review_reopen_mismatch");
    });
}

QJsonObject readRecordedReviewFile(const QString &path, const std::atomic<bool> *cancel)
{
    requireNotCancelled(cancel);
    QByteArray bytes;
    // The refusing cases need no break because the refusal never returns; after the switch, bytes
    // holds a complete file.
    switch (readWholeRegularFile(path, 1, maximumRecordedReviewFileBytes, &bytes)) {
    case WholeFileRead::NotRegular:
        refuseRecordedReviewFile("recorded_review_regular_file_required");
    case WholeFileRead::OutOfBound:
        refuseRecordedReviewFile("recorded_review_archive_bound");
    case WholeFileRead::ReadFailed:
        refuseRecordedReviewFile("recorded_review_archive_read");
    case WholeFileRead::Ok:
        break;
    }
    requireNotCancelled(cancel);
    const QJsonObject record = openRecordedReviewBytes(bytes);
    requireNotCancelled(cancel);
    return record;
}

QJsonObject openMatchingRecordedReview(const QString &path, const QJsonObject &snapshot,
                                       const QJsonObject &binding, const std::atomic<bool> *cancel)
{
    const QJsonObject review = readRecordedReviewFile(path, cancel);
    requireRecordedReviewContext(review, snapshot, binding);
    requireNotCancelled(cancel);
    return review;
}

}
