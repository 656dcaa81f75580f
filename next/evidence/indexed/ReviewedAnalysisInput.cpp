/*
 * Turns a reviewer's window marks, a recorded source draft and the evidence behind it into one
 * JSON recording for descriptive analysis. The public builder wraps a long sequence of checks that
 * run in a fixed order: the review's header, digests, clock, source binding and draft shape are
 * settled first, then the draft is rebuilt from the evidence and compared. After that the rows get
 * times in seconds, the marks are resolved against those times, and the rows are regrouped into
 * one channel per field. Failures are thrown as short text codes, and a cancel callback is polled
 * along the way. No state survives a call apart from constant name lists.
 */
#include "next/evidence/indexed/ReviewedAnalysisInput.h"

#include "evidence/JsonDigest.h"
#include "next/evidence/NativeReviewedAttribution.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/evidence/indexed/RecordedSourceDraft.h"
#include "platform/Sha256Digest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

namespace KestrilonNext {

namespace {

// A type private to this file, so that the outer builder can tell the codes raised here from other
// exceptions. The former pass through unchanged and the latter are replaced by one general code.
class ReviewError : public std::runtime_error
{
public:
    explicit ReviewError(const char *code)
        : std::runtime_error(code)
    {
    }
};

// Counted in bytes of compact JSON, 32 MiB. It is applied twice: to the draft before hashing, and
// to the finished input.
constexpr qint64 byteBound = 33554432;
// A double holds each whole number up to 2^53 exactly, so a tick delta within this bound converts
// without rounding before the division into seconds.
constexpr quint64 tickPrecisionBound = quint64(1) << 53;
const char kReviewedAnalysisInputUnit[] = "native_unsigned_counts_calibration_unverified";
const char kJournalScope[] = "validated_parsed_projection_not_encrypted_file_or_torn_tail";

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out.append(QLatin1String(name));
    return out;
}

// A missing or non-object member gives an empty object instead of an error. Lookups in it then
// yield undefined, which the callers' own checks on contract, ticks or digest refuse with their
// specific codes.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// The order matters: entry m here, entry m of secondsMembers() and bounds[m] all describe the same
// boundary, and the chronology check relies on the entries running from earliest to latest.
const QStringList &markMembers()
{
    static const QStringList list = names({"baseline_start_record", "question_onset_record", "question_offset_record",
                                           "answer_onset_record", "answer_offset_record", "recovery_end_record"});
    return list;
}

// Output names for the boundary times, index for index with markMembers(). Reordering one list
// without the other would file times under the wrong boundary.
const QStringList &secondsMembers()
{
    static const QStringList list =
        names({"baseline_start", "question_onset", "question_offset", "answer_onset", "answer_offset", "recovery_end"});
    return list;
}

// One draft row after timing. Here valid covers only the row's provenance; whether a particular
// field was supplied is combined with it later, sample by sample.
struct Row
{
    double seconds = 0;
    bool valid = false;
    QString origin;
    QJsonArray values;
    int recordIndex = 0;
};

// Does the whole build in numbered steps, and later steps lean on earlier ones: the record count
// is bounded before it limits indices, and the row order is proved before marks index into the
// rows. Nothing is returned until the last check has passed, so a caller never receives a partial
// input.
QJsonObject buildFromReview(const std::shared_ptr<const NativeRecordingEvidence> &evidence,
                  const std::shared_ptr<const NativeAnalysisSource> &draftSource, const QJsonObject &review,
                  const std::function<bool()> &isCancelled)
{
    // 1. Start.
    checkReviewCancelled(isCancelled);
    // Both pointers are dereferenced just below, so null has to be refused first.
    if (!evidence || !draftSource)
        throw ReviewError("native_review_immutable_snapshots_required");
    const QJsonObject &draft = draftSource->object();
    const QJsonObject &indexed = evidence->evidence();

    // 2. The review header.
    requireReviewKeys(review, names({"contract", "source_draft_digest", "source_evidence_summary_digest", "reviewer",
                                     "reason", "acknowledge_host_admission_not_device_or_speech", "max_gap_seconds",
                                     "presentations"}));
    if (review.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-reviewed-window-marks-1")))
        throw ReviewError("native_review_contract");
    requireReviewText(review.value(QStringLiteral("reviewer")), 256);
    requireReviewText(review.value(QStringLiteral("reason")), 4096);
    // The comparison is with a JSON true, so an absent member, the string "true" or the number 1
    // does not count as an acknowledgement.
    if (review.value(QStringLiteral("acknowledge_host_admission_not_device_or_speech")) != QJsonValue(true))
        throw ReviewError("native_review_explicit_clock_acknowledgement_required");
    const QJsonValue gapValue = review.value(QStringLiteral("max_gap_seconds"));
    if (!gapValue.isDouble())
        throw ReviewError("native_review_explicit_gap_required");
    const double gap = gapValue.toDouble();
    // Accepts values above 0 up to and including 60 seconds. Zero is refused, because the reviewer
    // has to state a real tolerance.
    if (!std::isfinite(gap) || !(gap > 0) || gap > 60)
        throw ReviewError("native_review_gap_bound");
    const QJsonValue marksValue = review.value(QStringLiteral("presentations"));
    if (!marksValue.isArray())
        throw ReviewError("native_review_presentations_required");
    const QJsonArray marks = marksValue.toArray();
    // Between 1 and 512 marks; an empty list is an error, not an input without presentations.
    if (marks.isEmpty() || marks.size() > 512)
        throw ReviewError("native_review_presentation_bound");

    // 3. Contracts and digests.
    if (draft.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-recorded-source-draft-1"))
        || indexed.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-indexed-evidence-1")))
        throw ReviewError("native_review_snapshot_contract");
    // Serialized once, so the size test and the digest below work on the same bytes.
    const QByteArray draftCompact = QJsonDocument(draft).toJson(QJsonDocument::Compact);
    if (draftCompact.size() > byteBound)
        throw ReviewError("native_review_source_size_bound");
    // e, d and r are the digests of the evidence summary, the draft and the review. The first two
    // must match what the review names; d and r together later form the recording id.
    const QString e = jsonDigest(indexed);
    const QString d = Sha256Digest::hexOf(draftCompact);
    const QString r = jsonDigest(review);
    const QJsonValue namedDraft = review.value(QStringLiteral("source_draft_digest"));
    const QJsonValue namedEvidence = review.value(QStringLiteral("source_evidence_summary_digest"));
    // Ties the review to this very draft and evidence. Marks made against another record range
    // carry another draft digest and stop here, before their indices could be read against the
    // wrong rows.
    if (!isLowerHexDigest(namedDraft) || namedDraft.toString() != d || !isLowerHexDigest(namedEvidence)
        || namedEvidence.toString() != e)
        throw ReviewError("native_review_source_digest_mismatch");
    checkReviewCancelled(isCancelled);

    // 4. The clock pairing.
    const QJsonObject sourceClock = objectOf(indexed, "source_clock");
    // The evidence and the draft must hold an equal clock object. If both lacked one, the two
    // undefined values would compare equal, but the exact key check on the clock below would then
    // refuse the empty object.
    if (draft.value(QStringLiteral("source_clock_available")) != QJsonValue(true)
        || sourceClock.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-source-clock-readback-1"))
        || sourceClock.value(QStringLiteral("exact_chart_pairing")) != QJsonValue(true)
        || sourceClock.value(QStringLiteral("clock")) != draft.value(QStringLiteral("clock")))
        throw ReviewError("native_review_paired_source_clock_required");
    const QJsonObject clock = objectOf(draft, "clock");
    requireReviewKeys(clock, names({"contract", "clock", "origin_ticks", "frequency", "clock_id"}));
    const QJsonValue clockId = clock.value(QStringLiteral("clock_id"));
    // Parsing alone would accept other spellings of a UUID. Converting back and comparing admits
    // just the lower-case, hyphenated form without braces, and the null UUID is refused as well.
    const QUuid clockUuid(clockId.toString());
    if (clock.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-source-clock-1"))
        || clock.value(QStringLiteral("clock")) != QJsonValue(QStringLiteral("windows_qpc_host_receipt_not_device_time"))
        || !clockId.isString() || clockUuid.isNull() || clockUuid.toString(QUuid::WithoutBraces) != clockId.toString())
        throw ReviewError("native_review_clock_contract");
    // Zero is not allowed for these three. The frequency is the divisor when ticks become seconds,
    // while origin and gate are the lower and upper limits for the rows' admission ticks.
    const quint64 origin = requireReviewTicks(clock.value(QStringLiteral("origin_ticks")), false);
    const quint64 frequency = requireReviewTicks(clock.value(QStringLiteral("frequency")), false);
    const quint64 gate = requireReviewTicks(sourceClock.value(QStringLiteral("source_gate_ticks")), false);
    const QJsonObject binding = objectOf(draft, "binding");
    const QJsonValue clockSha = sourceClock.value(QStringLiteral("source_clock_sha256"));
    // The gate may equal the origin but not precede it. The digest's form is tested before the
    // comparison, so two absent values cannot pass as a match.
    if (gate < origin || !isLowerHexDigest(clockSha) || binding.value(QStringLiteral("source_clock_sha256")) != clockSha)
        throw ReviewError("native_review_clock_binding_mismatch");

    // 5. The source binding.
    const int sessionId = requireReviewInteger(indexed.value(QStringLiteral("session_id")), 1, 2147483647);
    // Three sources must agree on the number of records. Because the two JSON counts are limited
    // to 1 to 500000, agreement also bounds records itself, which keeps records - 1 non-negative
    // and within int for the range checks in step 6.
    const qint64 records = evidence->recordCount();
    const int clockRecords = requireReviewInteger(sourceClock.value(QStringLiteral("chart_records")), 1, 500000);
    const int indexedRecords = requireReviewInteger(indexed.value(QStringLiteral("chart_records")), 1, 500000);
    if (clockRecords != records || indexedRecords != records)
        throw ReviewError("native_review_chart_count_mismatch");
    // Each evidence value is validated before it is compared with the draft's binding; otherwise a
    // key absent from both sides would count as equal.
    for (const char *key : {"exam_id", "snapshot_id"}) {
        requireReviewText(indexed.value(QLatin1String(key)), 256);
        if (binding.value(QLatin1String(key)) != indexed.value(QLatin1String(key)))
            throw ReviewError("native_review_source_binding_mismatch");
    }
    for (const char *key : {"snapshot_digest", "session_receipt_digest", "event_journal_digest", "finalization_digest",
                            "chart_sha256"}) {
        const QJsonValue value = indexed.value(QLatin1String(key));
        if (!isLowerHexDigest(value) || binding.value(QLatin1String(key)) != value)
            throw ReviewError("native_review_source_binding_mismatch");
    }
    // The draft must name the digest computed here for the evidence, not merely some digest. The
    // journal scope has to agree on both sides and also equal the one fixed text this builder
    // accepts.
    if (binding.value(QStringLiteral("session_id")) != QJsonValue(double(sessionId))
        || binding.value(QStringLiteral("source_evidence_summary_digest")) != QJsonValue(e)
        || binding.value(QStringLiteral("event_journal_digest_scope"))
               != indexed.value(QStringLiteral("event_journal_digest_scope"))
        || indexed.value(QStringLiteral("event_journal_digest_scope")) != QJsonValue(QLatin1String(kJournalScope)))
        throw ReviewError("native_review_source_binding_mismatch");

    // 6. Range and shape of the draft.
    const int first = requireReviewInteger(draft.value(QStringLiteral("first_record")), 0, records - 1);
    // The lower limit is first itself, so a range of one record is allowed and a reversed range is
    // refused.
    const int last = requireReviewInteger(draft.value(QStringLiteral("last_record")), first, records - 1);
    const QJsonValue fieldsValue = draft.value(QStringLiteral("fields"));
    const QJsonValue rowsValue = draft.value(QStringLiteral("rows"));
    // Both ends are inclusive: records 100 to 199 give 199 - 100 + 1 = 100 rows.
    const qint64 rowCount = qint64(last) - first + 1;
    // The row limit is the same figure as SourceDraft::recordBound, so the two need to change
    // together.
    if (rowCount > 10000 || !fieldsValue.isArray() || !rowsValue.isArray())
        throw ReviewError("native_review_source_range_bound");
    const QJsonArray fields = fieldsValue.toArray();
    const QJsonArray rows = rowsValue.toArray();
    if (fields.isEmpty() || fields.size() > 12 || rows.size() != rowCount
        || draft.value(QStringLiteral("selected_record_count")) != QJsonValue(double(rows.size())))
        throw ReviewError("native_review_source_shape");
    const qint64 fieldCount = fields.size();
    const qint64 markCount = marks.size();
    // Bounds the combined work, not just each size alone. With 12 fields the last product is the
    // tight one: 42 marks give 504 and pass, 43 give 516 and fail. The factors are qint64, so the
    // products cannot overflow at the sizes checked above.
    if (fieldCount * rowCount > 2000000 || markCount * fieldCount * rowCount > 20000000 || fieldCount * markCount > 512)
        throw ReviewError("native_review_analysis_bound");

    // 7. The draft's fields.
    QStringList fieldIds;
    for (const QJsonValue &entry : fields) {
        checkReviewCancelled(isCancelled);
        if (!entry.isObject())
            throw ReviewError("native_review_field_required");
        const QJsonObject field = entry.toObject();
        requireReviewKeys(field, names({"field_id", "unit"}));
        if (field.value(QStringLiteral("unit")) != QJsonValue(QLatin1String(kReviewedAnalysisInputUnit)))
            throw ReviewError("native_review_raw_count_units_required");
        // Order is kept, since the position in this list is later used as the index into each
        // row's values. An id that is not a string turns into empty text here, and the rebuilt
        // draft then cannot equal the given one.
        fieldIds.append(field.value(QStringLiteral("field_id")).toString());
    }

    // 8. The draft must be exactly what the evidence gives for its own fields and range; the
    // re-derivation's own failures, its cancellation included, end here as the guard's code.
    const std::shared_ptr<const NativeAnalysisSource> derived =
        buildRecordedSourceDraft(evidence, fieldIds, first, last, isCancelled);
    // The digest check ties the review to the draft; this one ties the draft to the evidence. A
    // draft with one altered count fails here even if the review names its digest correctly.
    if (derived->object() != draft)
        throw ReviewError("native_review_source_projection_mismatch");
    checkReviewCancelled(isCancelled);

    // 9. The rows, timed from the frozen session origin.
    std::vector<Row> timed;
    timed.reserve(std::size_t(rowCount));
    quint64 previousTicks = 0;
    // Starts below zero so that a first row at exactly 0 seconds passes the reversal test.
    double previousSeconds = -1;
    for (int i = 0; i < rows.size(); ++i) {
        checkReviewCancelled(isCancelled);
        const QJsonObject row = rows.at(i).toObject();
        const int recordIndex = requireReviewInteger(row.value(QStringLiteral("record_index")), first, last);
        // Rows must be contiguous and in order. Step 11 depends on this when it finds a record at
        // position record - first.
        if (recordIndex != first + i)
            throw ReviewError("native_review_source_record_order");
        const QJsonObject rowClock = objectOf(row, "source_clock");
        const quint64 ticks = requireReviewTicks(rowClock.value(QStringLiteral("host_admission_ticks")), false);
        // Equal ticks in neighbouring rows are allowed, falling ones are not. The test against
        // origin must come before the subtraction below, because an unsigned difference would wrap
        // round to a huge number.
        if (ticks < origin || ticks < previousTicks || ticks > gate)
            throw ReviewError("native_review_admission_chronology");
        previousTicks = ticks;
        const quint64 delta = ticks - origin;
        // The row's stored delta is recomputed, not taken over. Zero is allowed for the delta
        // alone, as a record may be admitted at the very tick of the origin.
        if (requireReviewTicks(row.value(QStringLiteral("host_admission_delta_ticks")), true) != delta
            || requireReviewTicks(row.value(QStringLiteral("host_admission_frequency")), false) != frequency)
            throw ReviewError("native_review_derived_clock_mismatch");
        if (delta > tickPrecisionBound)
            throw ReviewError("native_review_tick_precision_bound");
        // With origin 1000, ticks 6000 and frequency 10000, delta is 5000 and the row lies at 0.5
        // seconds.
        const double seconds = double(delta) / double(frequency);
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 1000000000.0)
            throw ReviewError("native_review_seconds_bound");
        if (seconds < previousSeconds)
            throw ReviewError("native_review_sample_time_reversal");
        previousSeconds = seconds;
        const QJsonValue sourceOrigin = rowClock.value(QStringLiteral("source_origin"));
        const QString originText = sourceOrigin.toString();
        // An origin outside these three stops the build. The two that are not decoded_callback are
        // known but lead to invalid samples.
        if (!sourceOrigin.isString()
            || (originText != QLatin1String("decoded_callback") && originText != QLatin1String("legacy_interpolation")
                && originText != QLatin1String("unknown_legacy_callback")))
            throw ReviewError("native_review_unknown_provenance");
        const QJsonValue simulated = rowClock.value(QStringLiteral("simulated_source"));
        const QJsonValue beforeOrigin = rowClock.value(QStringLiteral("receipt_before_session_origin"));
        // Both flags must really be booleans: toBool() reads a missing member as false, which
        // would let a row without provenance count as valid.
        if (!simulated.isBool() || !beforeOrigin.isBool())
            throw ReviewError("native_review_provenance_flags_required");
        Row timedRow;
        timedRow.seconds = seconds;
        // All three conditions are needed. A row that fails one is still kept with its time and
        // values, so record positions stay intact and the samples are merely marked invalid.
        timedRow.valid =
            originText == QLatin1String("decoded_callback") && !simulated.toBool() && !beforeOrigin.toBool();
        timedRow.origin = originText;
        timedRow.values = row.value(QStringLiteral("values")).toArray();
        timedRow.recordIndex = recordIndex;
        timed.push_back(std::move(timedRow));
    }

    // 10. Frozen questions.
    const QJsonValue frozenValue = indexed.value(QStringLiteral("frozen_questions"));
    const QJsonValue actualValue = indexed.value(QStringLiteral("presentations"));
    if (!frozenValue.isArray() || !actualValue.isArray())
        throw ReviewError("native_review_native_presentations_required");
    // Keyed by question id for the lookups in step 11, holding just the id, text and type of each
    // question.
    std::map<QString, QJsonObject> frozen;
    for (const QJsonValue &entry : frozenValue.toArray()) {
        checkReviewCancelled(isCancelled);
        if (!entry.isObject())
            throw ReviewError("native_review_frozen_question_invalid");
        const QJsonObject question = entry.toObject();
        requireReviewText(question.value(QStringLiteral("id")), 256);
        requireReviewText(question.value(QStringLiteral("text")), 1048576);
        requireReviewText(question.value(QStringLiteral("type")), 256);
        const QString id = question.value(QStringLiteral("id")).toString();
        // With two questions under one id a mark could not be matched to a definite text, so a
        // repeat is refused even when the contents are the same.
        if (frozen.count(id))
            throw ReviewError("native_review_duplicate_frozen_question");
        frozen.emplace(id, QJsonObject{{QStringLiteral("id"), question.value(QStringLiteral("id"))},
                                       {QStringLiteral("text"), question.value(QStringLiteral("text"))},
                                       {QStringLiteral("type"), question.value(QStringLiteral("type"))}});
    }

    // 11. The marks.
    const QJsonArray actual = actualValue.toArray();
    const QString receiptDigest = indexed.value(QStringLiteral("session_receipt_digest")).toString();
    // Presentation numbers begin at 1, so zero lets the first mark through. The two onset and
    // offset values of -1 do the same for times, which start at 0.
    int previousNumber = 0;
    double previousOnset = -1;
    double previousAnswerOffset = -1;
    QSet<QString> usedQuestions;
    QJsonArray nativeFrozen;
    QJsonArray presentations;
    for (const QJsonValue &entry : marks) {
        checkReviewCancelled(isCancelled);
        if (!entry.isObject())
            throw ReviewError("native_review_window_required");
        const QJsonObject mark = entry.toObject();
        // A copy of the shared list, so adding the two extra keys does not alter the static one.
        QStringList markKeys = markMembers();
        markKeys.prepend(QStringLiteral("question_id"));
        markKeys.prepend(QStringLiteral("presentation"));
        requireReviewKeys(mark, markKeys);
        const int number = requireReviewInteger(mark.value(QStringLiteral("presentation")), 1, actual.size());
        // Numbers must rise strictly but may skip: marks for presentations 1, 3 and 4 are
        // accepted, a repeated 3 is not.
        if (number <= previousNumber)
            throw ReviewError("native_review_duplicate_or_reversed_presentation");
        previousNumber = number;
        // The presentation number is a one-based position in the evidence's list. The range check
        // above guarantees that the entry exists, and also refuses every number when the list is
        // empty.
        const QJsonValue actualEntry = actual.at(number - 1);
        if (!actualEntry.isObject())
            throw ReviewError("native_review_actual_presentation_missing");
        const QJsonObject operatorPresentation = actualEntry.toObject();
        const int actualNumber =
            requireReviewInteger(operatorPresentation.value(QStringLiteral("presentation")), 1, actual.size());
        const QJsonValue questionId = mark.value(QStringLiteral("question_id"));
        const QString question = questionId.toString();
        const auto frozenQuestion = frozen.find(question);
        // The entry's own number must equal its position, and the mark, the operator's entry and
        // the frozen question must agree on the id. The text is compared too, so a question shown
        // with different wording from the frozen one is refused.
        if (actualNumber != number || !questionId.isString() || question.isEmpty()
            || operatorPresentation.value(QStringLiteral("question_id")) != questionId || frozenQuestion == frozen.end()
            || operatorPresentation.value(QStringLiteral("text")) != frozenQuestion->second.value(QStringLiteral("text")))
            throw ReviewError("native_review_actual_presentation_mismatch");

        QJsonObject indices;
        double bounds[6];
        for (int m = 0; m < 6; ++m) {
            // A mark names an absolute record index within the selected range. If first is 100,
            // record 130 is found at timed[30].
            const int record = requireReviewInteger(mark.value(markMembers().at(m)), first, last);
            indices.insert(markMembers().at(m), record);
            bounds[m] = timed[std::size_t(record - first)].seconds;
        }
        // Times are compared, not indices, so two records with equal ticks cannot bound a window.
        // Only question offset and answer onset may coincide: 0, 5, 8, 8, 12, 15 passes. The next
        // question may then start at 12 with its baseline at 10, inside the earlier recovery,
        // since just its onset is held against the previous answer offset.
        if (!(bounds[0] >= 0 && bounds[0] < bounds[1] && bounds[1] < bounds[2] && bounds[2] <= bounds[3]
              && bounds[3] < bounds[4] && bounds[4] < bounds[5] && bounds[1] > previousOnset
              && bounds[1] >= previousAnswerOffset))
            throw ReviewError("native_review_window_chronology");
        previousOnset = bounds[1];
        previousAnswerOffset = bounds[4];

        QJsonObject presentation;
        presentation.insert(QStringLiteral("question_id"), question);
        // The session receipt digest plus the number stays distinct within the result, because the
        // numbers rise strictly. Asking the same question twice therefore gives two ids.
        presentation.insert(QStringLiteral("presentation_id"),
                            QStringLiteral("native-%1-p%2").arg(receiptDigest, QString::number(number)));
        presentation.insert(QStringLiteral("native_presentation"), number);
        presentation.insert(QStringLiteral("native_operator_presentation"), operatorPresentation);
        presentation.insert(QStringLiteral("timing_source"), QStringLiteral("reviewed_operator_marks"));
        presentation.insert(QStringLiteral("reviewed_record_indices"), indices);
        for (int m = 0; m < 6; ++m)
            presentation.insert(secondsMembers().at(m), bounds[m]);
        presentations.append(presentation);
        // A question used by several marks is listed once, in order of first use, and questions
        // without a mark are left out.
        if (!usedQuestions.contains(question)) {
            usedQuestions.insert(question);
            nativeFrozen.append(frozenQuestion->second);
        }
    }

    // 12. The channels.
    QJsonArray channels;
    // Turns the layout round, from rows holding one value per field to fields holding one sample
    // per row. Each channel thus has the full row count, with invalid samples included.
    for (int j = 0; j < fieldIds.size(); ++j) {
        checkReviewCancelled(isCancelled);
        QJsonArray samples;
        for (const Row &row : timed) {
            checkReviewCancelled(isCancelled);
            // The lengths must match before at(j) is used as an index. A row whose values were not
            // an array arrives here as an empty list and is refused.
            if (row.values.size() != fieldIds.size())
                throw ReviewError("native_review_row_fields_mismatch");
            const QJsonObject value = row.values.at(j).toObject();
            const QJsonValue supplied = value.value(QStringLiteral("layout_supplied"));
            if (value.value(QStringLiteral("field_id")) != QJsonValue(fieldIds.at(j)) || !supplied.isBool())
                throw ReviewError("native_review_row_field_mismatch");
            const QJsonValue stored = value.value(QStringLiteral("stored_value"));
            // Stored counts must fit an unsigned 16-bit value. The result is ignored, as the
            // original JSON value is what gets compared and passed on.
            requireReviewInteger(stored, 0, 65535);
            const QJsonValue projected = value.value(QStringLiteral("projected_value"));
            // A supplied value must project to itself and an unsupplied one to an explicit null. A
            // stored 512 gives 512 when supplied and null otherwise; a projected_value that is
            // absent altogether fails, since undefined is not null.
            if (supplied.toBool() ? projected != stored : !projected.isNull())
                throw ReviewError("native_review_projected_value_mismatch");
            // A sample is valid when the field was supplied in the layout and the row's provenance
            // is valid. Unsupplied samples keep their time and carry null, not zero.
            samples.append(QJsonObject{{QStringLiteral("t"), row.seconds},
                                       {QStringLiteral("v"), projected},
                                       {QStringLiteral("valid"), supplied.toBool() && row.valid},
                                       {QStringLiteral("source_record_index"), row.recordIndex},
                                       {QStringLiteral("source_origin"), row.origin}});
        }
        channels.append(QJsonObject{{QStringLiteral("name"), fieldIds.at(j)},
                                    {QStringLiteral("unit"), QLatin1String(kReviewedAnalysisInputUnit)},
                                    {QStringLiteral("max_gap_seconds"), gap},
                                    {QStringLiteral("time_source"), QStringLiteral("host_admission_monotonic")},
                                    {QStringLiteral("samples"), samples}});
    }

    // 13. Assembly.
    QJsonObject input;
    input.insert(QStringLiteral("format"), QStringLiteral("kestrilon-next-recording-1"));
    // Derived from the two digests alone, so equal draft and review give the same id, while a
    // change to the review, even to its reason text, gives a new one.
    input.insert(QStringLiteral("recording_id"),
                 QStringLiteral("native-reviewed-")
                     + jsonDigest(QJsonObject{{QStringLiteral("source_draft_digest"), d},
                                              {QStringLiteral("explicit_review_digest"), r}}));
    input.insert(QStringLiteral("source_kind"), QStringLiteral("recorded_declared"));
    input.insert(QStringLiteral("time_basis"), QStringLiteral("seconds_from_recording_start"));
    input.insert(QStringLiteral("sample_time_source"), QStringLiteral("host_admission_monotonic"));
    input.insert(QStringLiteral("channels"), channels);
    input.insert(QStringLiteral("presentations"), presentations);
    input.insert(QStringLiteral("native_review_contract"), QStringLiteral("native-reviewed-analysis-input-1"));
    // The binding, evidence summary, draft and review are embedded whole beside their digests, so
    // a consumer can recompute how the input came about from the input itself.
    input.insert(QStringLiteral("native_source_binding"), binding);
    input.insert(QStringLiteral("native_evidence_summary"), indexed);
    input.insert(QStringLiteral("native_source_draft"), draft);
    input.insert(QStringLiteral("native_source_draft_digest"), d);
    input.insert(QStringLiteral("native_explicit_review"), review);
    input.insert(QStringLiteral("native_review_digest"), r);
    input.insert(QStringLiteral("native_frozen_questions"), nativeFrozen);
    input.insert(QStringLiteral("timing_provenance"), QStringLiteral("reviewed_operator_marks"));
    input.insert(QStringLiteral("read_only"), true);
    input.insert(QStringLiteral("memory_snapshot_only"), true);
    input.insert(QStringLiteral("descriptive_analysis_input"), true);
    input.insert(QStringLiteral("time_origin_notice"),
                 QStringLiteral("Seconds are derived from exact host-admission tick deltas relative to the frozen "
                                "session clock origin, not the first selected row, device sampling, spoken events or "
                                "media timestamps."));
    input.insert(QStringLiteral("review_notice"),
                 QStringLiteral("All six window boundaries are explicit reviewer-selected source record indices. "
                                "Native presentation identity does not prove those windows coincide with original "
                                "operator controls or speech. Overlap of a later baseline with earlier recovery "
                                "remains visible to the descriptive engine."));
    input.insert(QStringLiteral("value_notice"),
                 QStringLiteral("Raw stored unsigned counts only; layout-unsupplied values remain null. Interpolated, "
                                "unknown, simulated and pre-origin-receipt rows remain explicitly invalid, without zero "
                                "filling or calibration. Declared gap tolerance is reviewer supplied, not a validated "
                                "professional protocol."));
    // Each flag is written out as false, so a consumer finds an explicit denial instead of a
    // missing member. No path in this builder sets one to true.
    for (const char *flag : {"current_files_revalidated", "source_write_performed", "analysis_performed",
                             "analysis_saved", "database_write_performed", "lifecycle_completed",
                             "sample_clock_verified", "device_clock_verified", "speech_timing_verified",
                             "sensor_presence_verified", "signal_quality_verified", "calibration_verified",
                             "shared_clock_verified", "shared_av_clock_verified", "sensor_authenticity_verified",
                             "media_accepted", "activation_allowed", "professional_ready", "clinical_scoring_enabled",
                             "deception_scoring_enabled"})
        input.insert(QLatin1String(flag), false);
    checkReviewCancelled(isCancelled);
    // Measured after the last insert. The draft is embedded next to the evidence, the review and
    // the channels, so a draft within the limit can still lead to a result above it.
    if (QJsonDocument(input).toJson(QJsonDocument::Compact).size() > byteBound)
        throw ReviewError("native_review_recording_size_bound");
    checkReviewCancelled(isCancelled);
    return input;
}

}

// An empty function means the build cannot be cancelled.
void checkReviewCancelled(const std::function<bool()> &isCancelled)
{
    if (!isCancelled)
        return;
    bool cancelled = false;
    try {
        cancelled = isCancelled();
    } catch (...) {
        throw ReviewError("native_review_cancel_callback_failed");
    }
    // Thrown outside the try block on purpose of the codes: inside it, the catch-all would turn a
    // normal cancellation into the callback failure code.
    if (cancelled)
        throw ReviewError("native_review_cancelled");
}

// Equal size plus the presence of each name means the key sets are identical, so unknown members
// are refused along with missing ones. This holds as long as names contains no duplicates.
void requireReviewKeys(const QJsonObject &object, const QStringList &names)
{
    bool exact = object.size() == names.size();
    for (const QString &name : names)
        exact = exact && object.contains(name);
    if (!exact)
        throw ReviewError("native_review_unexpected_or_missing_keys");
}

// JSON numbers arrive as doubles, so 3.0 is accepted as 3 while 3.5 and the string "3" are
// refused. Both limits are inclusive. The result is cast to int, so callers must pass limits that
// fit in one.
int requireReviewInteger(const QJsonValue &value, qint64 minimum, qint64 maximum)
{
    if (!value.isDouble())
        throw ReviewError("native_review_integer_required");
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < double(minimum) || number > double(maximum))
        throw ReviewError("native_review_integer_out_of_range");
    return int(number);
}

// Text of nothing but whitespace counts as empty. The length is taken from the untrimmed string in
// UTF-16 units, so surrounding spaces count towards the limit.
void requireReviewText(const QJsonValue &value, int maximumLength)
{
    if (!value.isString() || value.toString().trimmed().isEmpty() || value.toString().size() > maximumLength)
        throw ReviewError("native_review_text_required_or_too_long");
}

// Ticks travel as decimal strings because a JSON number read as a double cannot hold every 64-bit
// value.
quint64 requireReviewTicks(const QJsonValue &value, bool zeroAllowed)
{
    if (!value.isString())
        throw ReviewError("native_review_clock_integer_invalid");
    const QString text = value.toString();
    bool ok = false;
    const quint64 number = text.toULongLong(&ok, 10);
    // Converting back and comparing admits one spelling per number: "7" passes, while "007", "+7"
    // and " 7" are refused.
    if (!ok || (number == 0 && !zeroAllowed) || QString::number(number) != text)
        throw ReviewError("native_review_clock_integer_invalid");
    return number;
}

// The entry point, which settles what callers can see. Codes raised by the checks here keep their
// text, and everything else, such as an exception from rebuilding the draft or a failed
// allocation, leaves as a std::runtime_error with the single code native_review_build_failed.
QJsonObject buildReviewedAnalysisInput(const std::shared_ptr<const NativeRecordingEvidence> &evidence,
                                       const std::shared_ptr<const NativeAnalysisSource> &draft,
                                       const QJsonObject &review, const std::function<bool()> &isCancelled)
{
    try {
        return buildFromReview(evidence, draft, review, isCancelled);
    } catch (const ReviewError &) {
        throw;
    } catch (...) {
        throw std::runtime_error("native_review_build_failed");
    }
}

}
