/*
 * Holds the rules for the JSON records of a recorded source review and builds the snapshot and
 * review objects that must meet them. A snapshot is made by walking the source packets to the end
 * and matching their digest; a review then combines that snapshot with an examination binding and
 * the chosen frame windows. validateRecordedSourceReview checks the nested snapshot and binding
 * before the windows, since window checks rely on the packet count and the question list. Builders
 * and validators share the same constants and key lists, and every refusal is a thrown Error
 * carrying a code.
 */
#include "next/review/RecordedReviewRecords.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "next/device/RecordedPacketReader.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseRecordedReviewRecords(const char *code)
{
    throw Error(QString::fromLatin1(code));
}

const QStringList &bindingKeys()
{
    static const QStringList keys = {
        QStringLiteral("contract"),    QStringLiteral("source_database"), QStringLiteral("exam_id"),
        QStringLiteral("person_id"),   QStringLiteral("case_id"),         QStringLiteral("snapshot_id"),
        QStringLiteral("snapshot_digest"), QStringLiteral("questions"),   QStringLiteral("actor"),
    };
    return keys;
}

// Text limits count UTF-16 code units, while maximumReviewBytes counts the bytes of the whole
// compact JSON. The total needs its own limit because the single ones do not imply it: 1000
// questions of 16384 characters would already come to 16384000.
constexpr int maximumIdentifier = 256;
constexpr int maximumDatabasePath = 32768;
constexpr int maximumQuestionText = 16384;
constexpr int maximumQuestions = 1000;
constexpr int maximumReason = 4096;
constexpr int maximumNote = 4096;
constexpr qint64 maximumPackets = 1000000;
constexpr int maximumReviewBytes = 4194304;

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

const QStringList &snapshotKeys()
{
    static const QStringList keys = {
        QStringLiteral("contract"), QStringLiteral("kind"), QStringLiteral("sha256"),
        QStringLiteral("packet_count"), QStringLiteral("packet_bytes"), QStringLiteral("packet_type"),
        QStringLiteral("axis"), QStringLiteral("nominal_playback_hz"), QStringLiteral("sample_clock_verified"),
        QStringLiteral("sensor_presence_verified"), QStringLiteral("calibration_verified"),
        QStringLiteral("source_write_performed"),
    };
    return keys;
}

const QStringList &reviewKeys()
{
    static const QStringList keys = {
        QStringLiteral("contract"), QStringLiteral("id"), QStringLiteral("created_at_utc"),
        QStringLiteral("source"), QStringLiteral("binding"), QStringLiteral("windows"), QStringLiteral("reason"),
        QStringLiteral("parent_plan_digest"), QStringLiteral("event_provenance"), QStringLiteral("status"),
        QStringLiteral("actual_speech_events"), QStringLiteral("sample_clock_verified"),
        QStringLiteral("source_write_performed"), QStringLiteral("clinical_scoring_enabled"),
        QStringLiteral("professional_ready"),
    };
    return keys;
}

const QStringList &windowKeys()
{
    // The six frame keys plus two more, so a window must have exactly eight keys. Taking the frame
    // keys from the shared list keeps this check in step with the loop that reads the frames.
    static const QStringList keys = recordedReviewFrameKeys() + QStringList{QStringLiteral("question_id"),
                                                                              QStringLiteral("note")};
    return keys;
}

const QString reviewContract = QStringLiteral("recorded-source-review-1");
const QString reviewProvenance = QStringLiteral("reviewer_selected_frame_regions_not_recorded_speech");
const QString reviewStatus = QStringLiteral("partial_index_review_not_examination");

}

// Equal counts together with the presence of each listed key leave no room for an extra one, so
// unknown keys need no search of their own. This holds as long as the list has no duplicates: with
// {a, a}, an object {a, b} would pass.
void requireExactKeys(const QJsonObject &object, const QStringList &keys)
{
    if (object.size() != keys.size())
        refuseRecordedReviewRecords("recorded_review_unexpected_keys");
    for (const QString &key : keys) {
        if (!object.contains(key))
            refuseRecordedReviewRecords("recorded_review_missing_key");
    }
}

void requireBoundedText(const QJsonValue &value, int limit)
{
    if (!value.isString())
        refuseRecordedReviewRecords("recorded_review_text_bound");
    const QString text = value.toString();
    // Trimming serves the blank test alone. The limit applies to the text as given, so surrounding
    // spaces count towards it.
    if (text.trimmed().isEmpty() || text.size() > limit)
        refuseRecordedReviewRecords("recorded_review_text_bound");
}

// Checks the scalar fields first and then each question. The order of the questions array carries
// meaning, because review windows must follow it.
void validateRecordedReviewExamBinding(const QJsonObject &binding)
{
    requireExactKeys(binding, bindingKeys());
    if (binding.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("recorded-review-exam-binding-1"))
        || !isSha256HexValue(binding.value(QStringLiteral("snapshot_digest"))))
        refuseRecordedReviewRecords("recorded_review_frozen_binding");
    requireBoundedText(binding.value(QStringLiteral("source_database")), maximumDatabasePath);
    // The actor must be present and not blank here, even though requireRecordedReviewContext later
    // leaves it out of its comparison.
    for (const char *key : {"exam_id", "person_id", "case_id", "snapshot_id", "actor"})
        requireBoundedText(binding.value(QLatin1String(key)), maximumIdentifier);

    const QJsonValue questionsValue = binding.value(QStringLiteral("questions"));
    if (!questionsValue.isArray())
        refuseRecordedReviewRecords("recorded_review_questions_required");
    const QJsonArray questions = questionsValue.toArray();
    // At least one question is required, since a review needs at least one window and each window
    // must point to a question.
    if (questions.isEmpty() || questions.size() > maximumQuestions)
        refuseRecordedReviewRecords("recorded_review_question_bound");

    static const QStringList questionKeys = {QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("type")};
    static const QSet<QString> types = {QStringLiteral("relevant"), QStringLiteral("neutral"),
                                        QStringLiteral("comparison"), QStringLiteral("instruction")};
    QSet<QString> seen;
    for (const QJsonValue &entry : questions) {
        if (!entry.isObject())
            refuseRecordedReviewRecords("recorded_review_question_shape");
        const QJsonObject question = entry.toObject();
        requireExactKeys(question, questionKeys);
        requireBoundedText(question.value(QStringLiteral("id")), maximumIdentifier);
        requireBoundedText(question.value(QStringLiteral("text")), maximumQuestionText);
        const QJsonValue type = question.value(QStringLiteral("type"));
        // Types match exactly, including case, so "Relevant" is refused.
        if (!type.isString() || !types.contains(type.toString()))
            refuseRecordedReviewRecords("recorded_review_question_type");
        const QString id = question.value(QStringLiteral("id")).toString();
        // Windows refer to questions by id alone, so a repeated id would make that reference
        // ambiguous. Ids are compared as written, without trimming or case folding.
        if (seen.contains(id))
            refuseRecordedReviewRecords("recorded_review_duplicate_question");
        seen.insert(id);
    }
}

const QStringList &recordedReviewFrameKeys()
{
    static const QStringList keys = {
        QStringLiteral("baseline_start_frame"), QStringLiteral("question_start_frame"),
        QStringLiteral("question_end_frame"),   QStringLiteral("answer_start_frame"),
        QStringLiteral("answer_end_frame"),     QStringLiteral("recovery_end_frame"),
    };
    return keys;
}

int requireIndexInRange(const QJsonValue &value, qint64 minimum, qint64 maximum)
{
    if (!value.isDouble())
        refuseRecordedReviewRecords("recorded_review_index_bound");
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < double(minimum) || number > double(maximum))
        refuseRecordedReviewRecords("recorded_review_index_bound");
    return int(number);
}

void requireFalseClaim(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value, which is not a boolean, so absence is refused just
    // like true, null, 0 or the string "false".
    const QJsonValue value = object.value(key);
    if (!value.isBool() || value.toBool())
        refuseRecordedReviewRecords("recorded_review_forbidden_claim");
}

QJsonObject withoutActor(const QJsonObject &object)
{
    QJsonObject copy = object;
    copy.remove(QStringLiteral("actor"));
    return copy;
}

// Besides the digest, the packet count and the packet type, the fields are fixed values, so two
// valid snapshots can differ in those three alone.
void validateRecordedSourceSnapshot(const QJsonObject &snapshot)
{
    requireExactKeys(snapshot, snapshotKeys());
    if (snapshot.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("recorded-source-snapshot-1"))
        || snapshot.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("recorded_binary_file"))
        || !isSha256HexValue(snapshot.value(QStringLiteral("sha256"))))
        refuseRecordedReviewRecords("recorded_review_source_identity");
    // The minimum of 1 guarantees that the last packet index, count minus one, is never negative
    // when windows are checked against it.
    requireIndexInRange(snapshot.value(QStringLiteral("packet_count")), 1, maximumPackets);
    if (snapshot.value(QStringLiteral("packet_bytes")) != QJsonValue(40)
        || snapshot.value(QStringLiteral("axis")) != QJsonValue(QStringLiteral("original_packet_index"))
        || snapshot.value(QStringLiteral("nominal_playback_hz")) != QJsonValue(60))
        refuseRecordedReviewRecords("recorded_review_source_axis");
    // The range admits 2 to 5 and the next test removes 3, leaving 2, 4 and 5. Type 3 gets a
    // layout code, while a value such as 6 gets the index code.
    const int type = requireIndexInRange(snapshot.value(QStringLiteral("packet_type")), 2, 5);
    if (type == 3)
        refuseRecordedReviewRecords("recorded_review_source_layout");
    for (const char *key : {"sample_clock_verified", "sensor_presence_verified", "calibration_verified",
                            "source_write_performed"})
        requireFalseClaim(snapshot, QLatin1String(key));
}

// The order matters: the shape of the nested values is checked before they are converted, and the
// snapshot and binding are validated before the windows use them. The first broken rule decides
// the code that is thrown.
void validateRecordedSourceReview(const QJsonObject &review)
{
    requireExactKeys(review, reviewKeys());
    if (review.value(QStringLiteral("contract")) != QJsonValue(reviewContract)
        || review.value(QStringLiteral("event_provenance")) != QJsonValue(reviewProvenance)
        || review.value(QStringLiteral("status")) != QJsonValue(reviewStatus))
        refuseRecordedReviewRecords("recorded_review_contract");

    const QJsonValue idValue = review.value(QStringLiteral("id"));
    const QString id = idValue.toString();
    const QUuid uuid = QUuid::fromString(id);
    // QUuid also parses forms such as braced or upper-case text, so the parsed value is written
    // out again and must equal the input. That leaves one accepted spelling, lower-case with
    // hyphens and no braces, and the null UUID is refused.
    if (!idValue.isString() || uuid.isNull() || uuid.toString(QUuid::WithoutBraces) != id)
        refuseRecordedReviewRecords("recorded_review_id");

    const QJsonValue timeValue = review.value(QStringLiteral("created_at_utc"));
    const QString time = timeValue.toString();
    // The parser also accepts times with an offset such as +02:00 or with no zone at all;
    // requiring the final Z keeps the stored time in UTC.
    if (!timeValue.isString() || !time.endsWith(QLatin1Char('Z'))
        || !QDateTime::fromString(time, Qt::ISODateWithMs).isValid())
        refuseRecordedReviewRecords("recorded_review_document_time");

    requireBoundedText(review.value(QStringLiteral("reason")), maximumReason);

    const QJsonValue parent = review.value(QStringLiteral("parent_plan_digest"));
    // The key must exist and hold a string. An empty string is allowed; otherwise the value must
    // pass the SHA-256 check.
    if (!parent.isString() || (!parent.toString().isEmpty() && !isSha256HexValue(parent)))
        refuseRecordedReviewRecords("recorded_review_parent_digest");

    for (const char *key : {"actual_speech_events", "sample_clock_verified", "source_write_performed",
                            "clinical_scoring_enabled", "professional_ready"})
        requireFalseClaim(review, QLatin1String(key));

    // toObject() and toArray() give empty results for a value of another type, so a wrong type is
    // refused here under its own code.
    if (!review.value(QStringLiteral("source")).isObject() || !review.value(QStringLiteral("binding")).isObject()
        || !review.value(QStringLiteral("windows")).isArray())
        refuseRecordedReviewRecords("recorded_review_object_shape");
    const QJsonObject source = review.value(QStringLiteral("source")).toObject();
    const QJsonObject binding = review.value(QStringLiteral("binding")).toObject();
    validateRecordedSourceSnapshot(source);
    validateRecordedReviewExamBinding(binding);

    const QJsonArray questions = binding.value(QStringLiteral("questions")).toArray();
    const QJsonArray windows = review.value(QStringLiteral("windows")).toArray();
    // A review may cover just some of the questions, but at least one. The order rule below also
    // limits each question to one window.
    if (windows.isEmpty() || windows.size() > questions.size())
        refuseRecordedReviewRecords("recorded_review_window_count");

    // Packet indexes start at zero, so a source of 500 packets allows frames 0 to 499. The count
    // has already been checked as a whole number, so the conversion loses nothing.
    const qint64 lastPacket = source.value(QStringLiteral("packet_count")).toDouble() - 1;
    int lastPosition = -1;
    for (const QJsonValue &entry : windows) {
        if (!entry.isObject())
            refuseRecordedReviewRecords("recorded_review_window_shape");
        const QJsonObject window = entry.toObject();
        requireExactKeys(window, windowKeys());
        requireBoundedText(window.value(QStringLiteral("note")), maximumNote);
        const QJsonValue questionId = window.value(QStringLiteral("question_id"));
        // Stays -1 when no question has this id, which the next test also relies on to refuse
        // unknown ids.
        int position = -1;
        for (int i = 0; i < questions.size(); ++i) {
            if (questions.at(i).toObject().value(QStringLiteral("id")) == questionId)
                position = i;
        }
        // Positions must strictly rise. Windows for questions 0, 2 and 5 pass, with gaps allowed;
        // 0, 2, 2 repeats a question and 0, 2, 1 goes back, so both are refused. Because
        // lastPosition starts at -1, an unknown id fails even in the first window.
        if (position <= lastPosition)
            refuseRecordedReviewRecords("recorded_review_window_question_order");
        lastPosition = position;
        // Filled in the order of recordedReviewFrameKeys(): baseline start, question start,
        // question end, answer start, answer end, recovery end. Reordering that list would change
        // what the chronology test compares.
        int frame[6];
        for (int k = 0; k < 6; ++k)
            frame[k] = requireIndexInRange(window.value(recordedReviewFrameKeys().at(k)), 0, lastPacket);
        // Each step must move forward except from question end to answer start, which may share a
        // frame. So 10, 20, 30, 30, 40, 50 passes, while 10, 20, 20, 30, 40, 50 is refused because
        // the question has no length.
        if (!(frame[0] < frame[1] && frame[1] < frame[2] && frame[2] <= frame[3] && frame[3] < frame[4]
              && frame[4] < frame[5]))
            refuseRecordedReviewRecords("recorded_review_window_chronology");
    }

    // Measured on the compact UTF-8 form, so a character outside ASCII counts as more than one
    // byte.
    if (QJsonDocument(review).toJson(QJsonDocument::Compact).size() > maximumReviewBytes)
        refuseRecordedReviewRecords("recorded_review_document_bound");
}

// Walks the whole copy before returning anything, because the digest can be compared only once the
// reader has reached the end. Cancellation is polled once per packet, so a long source can be
// abandoned midway.
QJsonObject buildRecordedSourceSnapshot(const std::shared_ptr<const QByteArray> &sourceBytes,
                                        const QByteArray &expectedSha256, const std::atomic<bool> *cancel)
{
    if (cancelled(cancel))
        refuseRecordedReviewRecords("recorded_review_cancelled");
    // Expects the raw digest; its 64-character hex text would be refused here.
    if (expectedSha256.size() != 32)
        refuseRecordedReviewRecords("recorded_review_source_digest_required");
    RecordedPacketReader reader;
    if (!reader.openSnapshot(sourceBytes))
        refuseRecordedReviewRecords("recorded_review_source_snapshot_required");
    qint32 packetType = 0;
    for (;;) {
        if (cancelled(cancel))
            refuseRecordedReviewRecords("recorded_review_cancelled");
        qint32 type = 0;
        bool end = false;
        if (!reader.skipNext(&type, &end))
            refuseRecordedReviewRecords("recorded_review_invalid_source");
        // Leaves before the assignment below, so packetType keeps the type of the last real packet
        // and not whatever the final call reported.
        if (end)
            break;
        packetType = type;
    }
    const qint64 count = reader.framesRead();
    const QByteArray digest = reader.digest();
    reader.close();
    // A source without packets is refused under the same code as a wrong digest, since a snapshot
    // must have at least one packet.
    if (count <= 0 || digest.isEmpty() || digest != expectedSha256)
        refuseRecordedReviewRecords("recorded_review_source_digest_mismatch");
    if (cancelled(cancel))
        refuseRecordedReviewRecords("recorded_review_cancelled");
    // These fields must match snapshotKeys() and the fixed values in
    // validateRecordedSourceSnapshot, so a change to one needs the same change in the other. The
    // upper limit on the count and the allowed types are applied by that validator, which
    // buildRecordedSourceReview reaches through the review validator.
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("recorded-source-snapshot-1")},
        {QStringLiteral("kind"), QStringLiteral("recorded_binary_file")},
        {QStringLiteral("sha256"), QString::fromLatin1(expectedSha256.toHex())},
        {QStringLiteral("packet_count"), double(count)},
        {QStringLiteral("packet_bytes"), 40},
        {QStringLiteral("packet_type"), packetType},
        {QStringLiteral("axis"), QStringLiteral("original_packet_index")},
        {QStringLiteral("nominal_playback_hz"), 60},
        {QStringLiteral("sample_clock_verified"), false},
        {QStringLiteral("sensor_presence_verified"), false},
        {QStringLiteral("calibration_verified"), false},
        {QStringLiteral("source_write_performed"), false},
    };
}

QJsonObject buildRecordedSourceReview(const QJsonObject &snapshot, const QJsonObject &binding,
                                      const QJsonArray &windows, const QString &reason,
                                      const QString &parentPlanDigest)
{
    // The id without braces and the time ending in Z are written in the forms the validator
    // demands. Snapshot, binding, windows, reason and parent digest go in as given; the validation
    // below is what checks them.
    const QJsonObject review{
        {QStringLiteral("contract"), reviewContract},
        {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("created_at_utc"),
         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))},
        {QStringLiteral("source"), snapshot},
        {QStringLiteral("binding"), binding},
        {QStringLiteral("windows"), windows},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("parent_plan_digest"), parentPlanDigest},
        {QStringLiteral("event_provenance"), reviewProvenance},
        {QStringLiteral("status"), reviewStatus},
        {QStringLiteral("actual_speech_events"), false},
        {QStringLiteral("sample_clock_verified"), false},
        {QStringLiteral("source_write_performed"), false},
        {QStringLiteral("clinical_scoring_enabled"), false},
        {QStringLiteral("professional_ready"), false},
    };
    validateRecordedSourceReview(review);
    return review;
}

// Validates both sides first, so a context mismatch means that well-formed records differ. The
// snapshots must be equal in full. The bindings must agree in everything but the actor, including
// the text, type and order of the questions, so an edited question breaks the match while another
// reviewer does not.
void requireRecordedReviewContext(const QJsonObject &review, const QJsonObject &snapshot,
                                  const QJsonObject &binding)
{
    validateRecordedSourceReview(review);
    validateRecordedSourceSnapshot(snapshot);
    validateRecordedReviewExamBinding(binding);
    if (review.value(QStringLiteral("source")).toObject() != snapshot
        || withoutActor(review.value(QStringLiteral("binding")).toObject()) != withoutActor(binding))
        refuseRecordedReviewRecords("recorded_review_context_mismatch");
}

}
