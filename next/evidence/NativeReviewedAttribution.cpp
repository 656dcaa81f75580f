/*
 * Checks that a recording's JSON agrees with itself and, if so, builds a description of where its
 * presentations, questions and answers came from. Digests, row times, channel samples and window
 * bounds are recomputed or cross-compared, and the first disagreement throws Error; a recording
 * with no native claim gives an empty object instead. Control runs top to bottom through verify,
 * and later steps rely on earlier ones: the row loop fills per-record arrays that the channel and
 * presentation loops then index. Working data is local to each call, and the only lasting state is
 * a few constant name lists. The result shows consistency of the preserved JSON, not authenticity.
 */
#include "next/evidence/NativeReviewedAttribution.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/Sha256Hex.h"
#include "platform/Sha256Digest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace KestrilonNext {

namespace ReviewedAttribution {

// Shared by requireAttribution and the catch-all in verifyNativeReviewedAttribution, so the text
// alone doesn't tell which rule a recording broke.
const char inconsistentMessage[] = "Native reviewed attribution is inconsistent; retain the preserved source";

// Callers use this as a gate: code after a call may dereference an iterator, subtract or index on
// the strength of the condition, because a false one never returns.
void requireAttribution(bool condition)
{
    if (!condition)
        throw Error(QString::fromLatin1(inconsistentMessage));
}

// Equal size plus presence of each name proves the key set is exact, so an extra key fails as
// surely as a missing one. This holds only while the list has no repeats: for a list of a, a, an
// object with keys a and b would pass.
void requireAttributionKeySet(const QJsonObject &object, const QStringList &names)
{
    requireAttribution(object.size() == names.size());
    for (const QString &name : names)
        requireAttribution(object.contains(name));
}

// A missing flag reads as Undefined, which doesn't equal false, so each flag must be present as a
// real boolean. Absence, null, 0 and the string "false" are all refused.
void requireAttributionFalseFlags(const QJsonObject &object, const QStringList &names)
{
    for (const QString &name : names)
        requireAttribution(object.value(name) == QJsonValue(false));
}

// Both limits are inclusive. JSON numbers arrive as doubles, so 3.0 passes and 3.5 fails; the
// range test must come before the cast, because converting an out-of-range double to int is
// undefined behaviour.
int requireAttributionInteger(const QJsonValue &value, int minimum, int maximum)
{
    requireAttribution(value.isDouble());
    const double number = value.toDouble();
    requireAttribution(std::isfinite(number) && number >= minimum && number <= maximum && std::floor(number) == number);
    return int(number);
}

// Trimming serves only to refuse blank text. The length limit applies to the untrimmed string and
// counts UTF-16 units, not bytes.
void requireAttributionText(const QJsonValue &value, int maximumLength)
{
    requireAttribution(value.isString());
    const QString text = value.toString();
    requireAttribution(!text.trimmed().isEmpty() && text.size() <= maximumLength);
}

// Ticks travel as decimal strings because a JSON double can't hold every 64-bit integer. Printing
// the number back and comparing allows one spelling per value: "12" passes, while "012", "+12" and
// " 12" fail. Zero is refused too, so a tick delta, which may be "0", is compared as text in the
// row loop instead of being read here.
quint64 requireAttributionTicks(const QJsonValue &value)
{
    requireAttribution(value.isString());
    const QString text = value.toString();
    bool ok = false;
    const quint64 number = text.toULongLong(&ok, 10);
    requireAttribution(ok && number != 0 && QString::number(number) == text);
    return number;
}

}

bool isLowerHexDigest(const QJsonValue &value)
{
    return isSha256HexValue(value);
}

namespace {

using namespace ReviewedAttribution;

// 32 x 1024 x 1024 bytes, measured on the compact JSON text and not on whatever layout the
// recording was loaded from.
constexpr qint64 recordingByteBound = 33554432;
// Up to 2^53 every integer has an exact double, so a tick delta within this bound converts to
// double without rounding before it is divided into seconds.
constexpr quint64 tickPrecisionBound = quint64(1) << 53;

const char kUnit[] = "native_unsigned_counts_calibration_unverified";

// A missing or wrongly typed member becomes an empty object, which moves the failure to the next
// required-member check. A new use needs such a check after it, or the absence goes unnoticed.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isObject() ? value.toObject() : QJsonObject();
}

// As with objectOf, absence and wrong type both look empty, so callers follow up with a size or
// lookup check.
QJsonArray arrayOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isArray() ? value.toArray() : QJsonArray();
}

// JSON comparison is strict on type: 1 doesn't match "1" or true. An Undefined expected value
// would match a missing member, so pass only values already known to be present.
void requireEquals(const QJsonObject &object, const char *key, const QJsonValue &expected)
{
    requireAttribution(object.value(QLatin1String(key)) == expected);
}

void requireText(const QJsonObject &object, const char *key, const char *expected)
{
    requireEquals(object, key, QJsonValue(QLatin1String(expected)));
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    out.reserve(int(list.size()));
    for (const char *name : list)
        out.append(QLatin1String(name));
    return out;
}

// The closed set of channel ids a draft may use. Only membership matters here; the column order
// comes from the draft's own fields array. There are twelve names, the same number as the limit on
// fields in verify.
const QStringList &fieldNames()
{
    static const QStringList list = names({"bvpAmp", "gsrAmp", "tempAmp", "respAmp", "resp2Amp", "bpHeg", "pressure",
                                           "pressure2", "pressure3", "res1", "res2", "co2"});
    return list;
}

// Runs parallel to windowSecondsMembers: position m in both lists is the same boundary. verify
// also relies on the positions by number, with 1 as question onset and 4 as answer offset, so a
// reorder must be made in both lists and in the ordering checks.
const QStringList &windowRecordMembers()
{
    static const QStringList list = names({"baseline_start_record", "question_onset_record", "question_offset_record",
                                           "answer_onset_record", "answer_offset_record", "recovery_end_record"});
    return list;
}

const QStringList &windowSecondsMembers()
{
    static const QStringList list =
        names({"baseline_start", "question_onset", "question_offset", "answer_onset", "answer_offset", "recovery_end"});
    return list;
}

// The compact size of the whole recording, serialising the draft (which the digest needs anyway)
// and the rest once each: dropping one member of a compact object drops exactly its quoted key,
// its colon, its value and one comma.
qint64 compactSize(const QJsonObject &recording, const QByteArray &draftCompact)
{
    // Works on a copy, so the caller's recording keeps its draft.
    QJsonObject rest = recording;
    rest.remove(QStringLiteral("native_source_draft"));
    const qint64 restSize = QJsonDocument(rest).toJson(QJsonDocument::Compact).size();
    // sizeof counts the literal's terminating zero, hence the minus one, which leaves 22 bytes for
    // the quoted key and its colon.
    const qint64 keySize = qint64(sizeof("\"native_source_draft\":") - 1);
    // The comma exists only if another member remains. With the rest as {"a":1} (7 bytes) and an
    // empty draft (2 bytes) the sum is 7 + 22 + 2 + 1 = 32, the length of the full compact object.
    return restSize + keySize + draftCompact.size() + (rest.isEmpty() ? 0 : 1);
}

// Has three outcomes: an empty object when the recording makes no native claim, a filled
// attribution when each check holds, and an exception otherwise. An empty expectedExamId turns off
// the exam comparison; without a claim the argument is not looked at.
QJsonObject verify(const QJsonObject &recording, const QString &expectedExamId)
{
    // 1. Claim detection.
    static const QStringList nativeMembers =
        names({"native_review_contract", "native_source_binding", "native_source_draft", "native_source_draft_digest",
               "native_explicit_review", "native_review_digest", "native_frozen_questions", "native_evidence_summary"});
    const QJsonValue recordingId = recording.value(QStringLiteral("recording_id"));
    bool claim = recordingId.isString() && recordingId.toString().startsWith(QStringLiteral("native-reviewed-"));
    // One trace is enough to count as a claim. A recording that has lost seven of the eight
    // members, or kept only the id prefix, still has to pass the full verification and isn't taken
    // for an ordinary one.
    for (const QString &member : nativeMembers)
        claim = claim || recording.contains(member);
    // Callers can tell this result from success by emptiness, since a verified attribution is
    // never empty.
    if (!claim)
        return QJsonObject();

    // 2. Bounded envelope; the draft's compact text also gives its digest.
    const QJsonObject draft = objectOf(recording, "native_source_draft");
    const QByteArray draftCompact = QJsonDocument(draft).toJson(QJsonDocument::Compact);
    // Comes before the review and summary digests and the per-row work, so an oversized recording
    // is refused before those costs are paid.
    requireAttribution(compactSize(recording, draftCompact) <= recordingByteBound);

    // 3, 4.
    requireText(recording, "native_review_contract", "native-reviewed-analysis-input-1");
    requireText(recording, "format", "kestrilon-next-recording-1");
    requireText(recording, "source_kind", "recorded_declared");
    requireText(recording, "time_basis", "seconds_from_recording_start");
    requireText(recording, "sample_time_source", "host_admission_monotonic");
    requireText(recording, "timing_provenance", "reviewed_operator_marks");
    for (const char *flag : {"read_only", "memory_snapshot_only", "descriptive_analysis_input"})
        requireEquals(recording, flag, QJsonValue(true));
    // Each of these must be stated as false, so adding a name here also refuses existing
    // recordings that lack that flag.
    requireAttributionFalseFlags(
        recording, names({"current_files_revalidated", "source_write_performed", "analysis_performed", "analysis_saved",
                          "database_write_performed", "lifecycle_completed", "sample_clock_verified",
                          "device_clock_verified", "speech_timing_verified", "sensor_presence_verified",
                          "signal_quality_verified", "calibration_verified", "shared_clock_verified",
                          "shared_av_clock_verified", "sensor_authenticity_verified", "media_accepted",
                          "activation_allowed", "professional_ready", "clinical_scoring_enabled",
                          "deception_scoring_enabled"}));

    // 5-8. Blocks and their digests.
    const QJsonObject review = objectOf(recording, "native_explicit_review");
    const QJsonObject binding = objectOf(recording, "native_source_binding");
    // Binding and review must have exactly these keys. The draft and the evidence summary are only
    // checked for the members needed, so extra members there are tolerated but still change the
    // digests.
    requireAttributionKeySet(binding, names({"exam_id", "snapshot_id", "snapshot_digest", "session_id",
                                             "session_receipt_digest", "event_journal_digest",
                                             "event_journal_digest_scope", "finalization_digest", "chart_sha256",
                                             "source_evidence_summary_digest", "source_clock_sha256"}));
    requireAttributionKeySet(review, names({"contract", "source_draft_digest", "source_evidence_summary_digest",
                                            "reviewer", "reason", "acknowledge_host_admission_not_device_or_speech",
                                            "max_gap_seconds", "presentations"}));
    const QString d = Sha256Digest::hexOf(draftCompact);
    const QString r = jsonDigest(review);
    const QJsonValue storedDraftDigest = recording.value(QStringLiteral("native_source_draft_digest"));
    const QJsonValue storedReviewDigest = recording.value(QStringLiteral("native_review_digest"));
    requireAttribution(isLowerHexDigest(storedDraftDigest) && storedDraftDigest.toString() == d);
    requireAttribution(isLowerHexDigest(storedReviewDigest) && storedReviewDigest.toString() == r);
    // The digests form a chain: the summary's digest sits in the binding, the binding is repeated
    // inside the draft, the draft's digest d is named by the review, and d and the review's digest
    // r together give the recording id. A change at any link therefore shows up further along,
    // unless every later value is recomputed as well.
    const QString identity = jsonDigest(QJsonObject{{QStringLiteral("source_draft_digest"), d},
                                                    {QStringLiteral("explicit_review_digest"), r}});
    requireAttribution(recordingId == QJsonValue(QStringLiteral("native-reviewed-") + identity));

    // 9, 10. Source draft.
    requireText(draft, "contract", "native-recorded-source-draft-1");
    // d covers only the draft, so this equality is what brings the outer binding under the digest.
    requireAttribution(draft.value(QStringLiteral("binding")) == QJsonValue(binding));
    requireEquals(draft, "source_clock_available", QJsonValue(true));
    requireText(draft, "axis", "preserved_record_index_with_exact_host_admission_delta");
    requireAttributionFalseFlags(
        draft, names({"current_files_revalidated", "source_write_performed", "analysis_admission_allowed",
                      "phase_analysis_enabled", "sample_clock_verified", "device_clock_verified",
                      "speech_timing_verified", "sensor_presence_verified", "signal_quality_verified",
                      "calibration_verified", "shared_clock_verified", "media_accepted", "activation_allowed",
                      "professional_ready"}));

    // 11-13. Source binding.
    requireAttributionText(binding.value(QStringLiteral("exam_id")), 256);
    requireAttributionText(binding.value(QStringLiteral("snapshot_id")), 256);
    // The session_id test below has a minimum of 1, so zero is refused there, whereas an empty
    // expected exam id here simply means the caller has no exam to compare with.
    if (!expectedExamId.isEmpty())
        requireEquals(binding, "exam_id", QJsonValue(expectedExamId));
    requireAttributionInteger(binding.value(QStringLiteral("session_id")), 1, std::numeric_limits<int>::max());
    for (const char *digest : {"snapshot_digest", "session_receipt_digest", "event_journal_digest",
                               "finalization_digest", "chart_sha256", "source_evidence_summary_digest",
                               "source_clock_sha256"})
        requireAttribution(isLowerHexDigest(binding.value(QLatin1String(digest))));
    requireText(binding, "event_journal_digest_scope", "validated_parsed_projection_not_encrypted_file_or_torn_tail");

    // 14-16. Evidence summary.
    const QJsonObject summary = objectOf(recording, "native_evidence_summary");
    requireText(summary, "contract", "native-indexed-evidence-1");
    // Hashes the summary as found in the recording, so the members read from it later (questions,
    // presentations, clock readback) are the ones the binding refers to.
    requireEquals(binding, "source_evidence_summary_digest", QJsonValue(jsonDigest(summary)));
    // The binding's side of each pair has already passed a type check, so a member missing from
    // the summary can't slip through as Undefined equal to Undefined.
    for (const char *member : {"exam_id", "snapshot_id", "snapshot_digest", "session_id", "session_receipt_digest",
                               "event_journal_digest", "event_journal_digest_scope", "finalization_digest",
                               "chart_sha256"})
        requireAttribution(summary.value(QLatin1String(member)) == binding.value(QLatin1String(member)));
    requireAttributionFalseFlags(
        summary, names({"original_frame_provenance", "time_mapping_verified", "phase_analysis_enabled",
                        "professional_ready"}));

    // 17, 18. Explicit review.
    requireText(review, "contract", "native-reviewed-window-marks-1");
    requireEquals(review, "source_draft_digest", QJsonValue(d));
    requireAttribution(review.value(QStringLiteral("source_evidence_summary_digest"))
                       == binding.value(QStringLiteral("source_evidence_summary_digest")));
    requireEquals(review, "acknowledge_host_admission_not_device_or_speech", QJsonValue(true));
    requireAttributionText(review.value(QStringLiteral("reviewer")), 256);
    requireAttributionText(review.value(QStringLiteral("reason")), 4096);
    const QJsonValue gapValue = review.value(QStringLiteral("max_gap_seconds"));
    requireAttribution(gapValue.isDouble());
    const double gap = gapValue.toDouble();
    // Zero is excluded and 60 is included; fractions are allowed. Each channel must later repeat
    // this same number exactly.
    requireAttribution(std::isfinite(gap) && gap > 0 && gap <= 60);

    // 19, 20. Source clock.
    const QJsonObject clock = objectOf(draft, "clock");
    requireAttributionKeySet(clock, names({"contract", "clock", "origin_ticks", "frequency", "clock_id"}));
    requireText(clock, "contract", "native-source-clock-1");
    requireText(clock, "clock", "windows_qpc_host_receipt_not_device_time");
    const QJsonValue clockId = clock.value(QStringLiteral("clock_id"));
    requireAttribution(clockId.isString());
    const QUuid clockUuid(clockId.toString());
    // QUuid parses several spellings of one id, such as with braces or in upper case. Comparing
    // with its own unbraced output pins the text to a single form, which lets the operator marks
    // below be matched to this clock by plain string comparison. The null id is refused, and so is
    // text that doesn't parse, because it yields the null id.
    requireAttribution(!clockUuid.isNull() && clockUuid.toString(QUuid::WithoutBraces) == clockId.toString());
    const quint64 origin = requireAttributionTicks(clock.value(QStringLiteral("origin_ticks")));
    // requireAttributionTicks refuses zero, so dividing by this frequency in the row loop can't
    // divide by zero.
    const quint64 frequency = requireAttributionTicks(clock.value(QStringLiteral("frequency")));
    const QJsonObject readback = objectOf(summary, "source_clock");
    requireText(readback, "contract", "native-source-clock-readback-1");
    requireEquals(readback, "exact_chart_pairing", QJsonValue(true));
    requireAttribution(readback.value(QStringLiteral("clock")) == QJsonValue(clock));
    requireAttribution(readback.value(QStringLiteral("source_clock_sha256"))
                       == binding.value(QStringLiteral("source_clock_sha256")));
    const quint64 gate = requireAttributionTicks(readback.value(QStringLiteral("source_gate_ticks")));
    // The gate is the latest tick a row may carry and the origin the earliest; without this order
    // no row could satisfy both.
    requireAttribution(gate >= origin);

    // 21, 22. Selected records.
    const int chartRecords = requireAttributionInteger(summary.value(QStringLiteral("chart_records")), 1, 500000);
    requireEquals(readback, "chart_records", QJsonValue(double(chartRecords)));
    const int first = requireAttributionInteger(draft.value(QStringLiteral("first_record")), 0, 499999);
    const int last = requireAttributionInteger(draft.value(QStringLiteral("last_record")), first, 499999);
    // Record indices are zero-based while chart_records is a count, hence the strict comparison:
    // with 500 records the last usable index is 499.
    requireAttribution(last < chartRecords);
    const QJsonArray rows = arrayOf(draft, "rows");
    const QJsonArray fields = arrayOf(draft, "fields");
    const QJsonArray channels = arrayOf(recording, "channels");
    const int rowCount = last - first + 1;
    // Both ends are included, so records 100 to 104 make 5 rows. As last is at least first, there
    // is always one row or more. The limit of 10000 is applied before the per-row arrays are
    // allocated.
    requireAttribution(rowCount <= 10000 && rows.size() == rowCount);
    requireEquals(draft, "selected_record_count", QJsonValue(double(rowCount)));
    // The sizes must match because channel w is later checked against field w.
    requireAttribution(!fields.isEmpty() && fields.size() <= 12 && channels.size() == fields.size());

    // 23, 24. Rows: exact tick arithmetic, seconds computed once, provenance.
    const QString frequencyText = QString::number(frequency);
    const double frequencyDouble = double(frequency);
    // seconds, usable, origins and rowValues are parallel arrays indexed by record number minus
    // first. The row loop fills them once, so the later loops compare against the same doubles and
    // don't repeat the division or the JSON lookups.
    std::vector<double> seconds(std::size_t(rowCount), 0.0);
    std::vector<char> usable(std::size_t(rowCount), 0);
    QStringList origins;
    origins.reserve(rowCount);
    std::vector<QJsonArray> rowValues;
    rowValues.resize(std::size_t(rowCount));
    qint64 decoded = 0, interpolated = 0, unknown = 0, simulated = 0, preOrigin = 0;
    quint64 previous = 0;
    for (int i = 0; i < rowCount; ++i) {
        const QJsonValue rowValue = rows.at(i);
        const QJsonObject row = rowValue.isObject() ? rowValue.toObject() : QJsonObject();
        const QJsonObject rowClock = objectOf(row, "source_clock");
        // Rows must be consecutive: row i holds record first + i, with no gaps, repeats or
        // reordering. The index arithmetic in the later loops depends on this.
        requireEquals(row, "record_index", QJsonValue(double(first + i)));
        const quint64 admission = requireAttributionTicks(rowClock.value(QStringLiteral("host_admission_ticks")));
        // The origin test has to stand before the subtraction, since unsigned ticks below the
        // origin would wrap to a huge delta. Equal neighbouring ticks are allowed, so two records
        // can share one time.
        requireAttribution(admission >= origin && admission >= previous && admission <= gate
                           && admission - origin <= tickPrecisionBound);
        previous = admission;
        requireEquals(row, "host_admission_delta_ticks", QJsonValue(QString::number(admission - origin)));
        requireEquals(row, "host_admission_frequency", QJsonValue(frequencyText));
        // With origin 1000, admission 6000 and frequency 10000, the row must state a delta of
        // "5000" and t becomes 0.5 seconds.
        const double t = double(admission - origin) / frequencyDouble;
        requireAttribution(std::isfinite(t) && t <= 1000000000.0);
        seconds[std::size_t(i)] = t;
        const QJsonValue sourceOrigin = rowClock.value(QStringLiteral("source_origin"));
        requireAttribution(sourceOrigin.isString());
        const QString originText = sourceOrigin.toString();
        if (originText == QLatin1String("decoded_callback"))
            ++decoded;
        else if (originText == QLatin1String("legacy_interpolation"))
            ++interpolated;
        else if (originText == QLatin1String("unknown_legacy_callback"))
            ++unknown;
        else
            requireAttribution(false);
        const QJsonValue simulatedSource = rowClock.value(QStringLiteral("simulated_source"));
        const QJsonValue beforeOrigin = rowClock.value(QStringLiteral("receipt_before_session_origin"));
        requireAttribution(simulatedSource.isBool() && beforeOrigin.isBool());
        // Simulated and pre-origin rows are counted on top of their origin, so the first three
        // counters add up to rowCount while these two may overlap with them and with each other.
        if (simulatedSource.toBool())
            ++simulated;
        if (beforeOrigin.toBool())
            ++preOrigin;
        // Only a decoded, non-simulated row received after the session origin can give valid
        // samples. Other rows stay in the recording with their times and values, and only their
        // valid flag is affected.
        usable[std::size_t(i)] =
            originText == QLatin1String("decoded_callback") && !simulatedSource.toBool() && !beforeOrigin.toBool();
        origins.append(originText);
        rowValues[std::size_t(i)] = arrayOf(row, "values");
    }
    // Compared as a whole object, so all five counts must be present and no further member is
    // accepted.
    requireAttribution(draft.value(QStringLiteral("selected_provenance_counts"))
                       == QJsonValue(QJsonObject{{QStringLiteral("decoded_callback_records"), double(decoded)},
                                                 {QStringLiteral("legacy_interpolated_records"), double(interpolated)},
                                                 {QStringLiteral("unknown_callback_records"), double(unknown)},
                                                 {QStringLiteral("simulated_records"), double(simulated)},
                                                 {QStringLiteral("pre_origin_receipts"), double(preOrigin)}}));

    // 25. Channels: each must equal, as a whole object, the channel recomputed from the draft.
    // Compared member by member, which is the same equality without building the objects.
    const QJsonValue unitValue{QLatin1String(kUnit)};
    const QJsonValue timeSource(QStringLiteral("host_admission_monotonic"));
    const QJsonValue gapJson(gap);
    QSet<QString> seenFields;
    for (int w = 0; w < fields.size(); ++w) {
        const QJsonValue fieldValue = fields.at(w);
        const QJsonObject field = fieldValue.isObject() ? fieldValue.toObject() : QJsonObject();
        const QJsonValue fidValue = field.value(QStringLiteral("field_id"));
        requireAttribution(fidValue.isString());
        const QString fid = fidValue.toString();
        // A field may appear only once, otherwise two channels would carry the same name.
        requireAttribution(fieldNames().contains(fid) && !seenFields.contains(fid));
        seenFields.insert(fid);
        requireAttribution(field.value(QStringLiteral("unit")) == unitValue);

        const QJsonValue channelValue = channels.at(w);
        requireAttribution(channelValue.isObject());
        const QJsonObject channel = channelValue.toObject();
        // Four members are checked here and samples just below; together with the size of 5 this
        // leaves no room for an unexpected member.
        requireAttribution(channel.size() == 5 && channel.value(QStringLiteral("name")) == fidValue
                           && channel.value(QStringLiteral("unit")) == unitValue
                           && channel.value(QStringLiteral("max_gap_seconds")) == gapJson
                           && channel.value(QStringLiteral("time_source")) == timeSource);
        const QJsonValue samplesValue = channel.value(QStringLiteral("samples"));
        requireAttribution(samplesValue.isArray());
        const QJsonArray samples = samplesValue.toArray();
        requireAttribution(samples.size() == rowCount);
        // The draft stores values by row and the channels store them by field, so this walks
        // column w down the rows. Each row must hold the same field at position w, which is why
        // the entry's field_id is compared again for each row.
        for (int i = 0; i < rowCount; ++i) {
            const QJsonArray &values = rowValues[std::size_t(i)];
            requireAttribution(values.size() == fields.size());
            const QJsonValue entryValue = values.at(w);
            const QJsonObject entry = entryValue.isObject() ? entryValue.toObject() : QJsonObject();
            requireAttribution(entry.value(QStringLiteral("field_id")) == fidValue);
            const QJsonValue supplied = entry.value(QStringLiteral("layout_supplied"));
            requireAttribution(supplied.isBool());
            const QJsonValue stored = entry.value(QStringLiteral("stored_value"));
            // The stored value must fit 16 unsigned bits even when the layout didn't supply the
            // field.
            requireAttributionInteger(stored, 0, 65535);
            const QJsonValue projected = entry.value(QStringLiteral("projected_value"));
            // A supplied field projects its stored value unchanged; an unsupplied one must carry
            // an explicit null, since a missing member is Undefined and fails isNull. For a stored
            // 512 the sample shows 512 in the first case, and null with valid false in the second.
            requireAttribution(supplied.toBool() ? projected == stored : projected.isNull());

            const QJsonValue sampleValue = samples.at(i);
            requireAttribution(sampleValue.isObject());
            const QJsonObject sample = sampleValue.toObject();
            // The time is compared without tolerance, so whoever writes a recording must divide
            // the same delta by the same frequency as the row loop does.
            requireAttribution(sample.size() == 5
                               && sample.value(QStringLiteral("t")) == QJsonValue(seconds[std::size_t(i)])
                               && sample.value(QStringLiteral("v")) == projected
                               && sample.value(QStringLiteral("valid"))
                                      == QJsonValue(supplied.toBool() && usable[std::size_t(i)])
                               && sample.value(QStringLiteral("source_record_index")) == QJsonValue(double(first + i))
                               && sample.value(QStringLiteral("source_origin")) == QJsonValue(origins.at(i)));
        }
    }

    // 26, 27. Presentations and frozen questions.
    const QJsonArray recorded = arrayOf(recording, "presentations");
    const QJsonArray reviewed = arrayOf(review, "presentations");
    // Limits the presentation and channel combinations: with 12 fields, 42 presentations pass
    // (504) and 43 don't (516). The product is taken in 64 bits so that it can't overflow int.
    requireAttribution(!recorded.isEmpty() && reviewed.size() == recorded.size()
                       && qint64(recorded.size()) * fields.size() <= 512);
    const QJsonValue summaryQuestionsValue = summary.value(QStringLiteral("frozen_questions"));
    const QJsonValue summaryPresentationsValue = summary.value(QStringLiteral("presentations"));
    requireAttribution(summaryQuestionsValue.isArray() && summaryPresentationsValue.isArray());
    const QJsonArray summaryPresentations = summaryPresentationsValue.toArray();
    const auto questionObject = [](const QJsonValue &value) {
        const QJsonObject entry = value.isObject() ? value.toObject() : QJsonObject();
        requireAttributionText(entry.value(QStringLiteral("id")), 256);
        requireAttributionText(entry.value(QStringLiteral("text")), 1048576);
        requireAttributionText(entry.value(QStringLiteral("type")), 256);
        return entry;
    };
    std::map<QString, QJsonObject> summaryQuestions;
    for (const QJsonValue &value : summaryQuestionsValue.toArray()) {
        const QJsonObject entry = questionObject(value);
        const QString id = entry.value(QStringLiteral("id")).toString();
        // A repeated id would leave it open which wording belongs to a question, so it is refused
        // and not overwritten.
        requireAttribution(summaryQuestions.find(id) == summaryQuestions.end());
        // Keeps just id, text and type. The recording's own copy is compared with this reduced
        // object, so summary entries may hold further members but the recording's copies may not.
        summaryQuestions.emplace(id, QJsonObject{{QStringLiteral("id"), entry.value(QStringLiteral("id"))},
                                                 {QStringLiteral("text"), entry.value(QStringLiteral("text"))},
                                                 {QStringLiteral("type"), entry.value(QStringLiteral("type"))}});
    }
    std::map<QString, QJsonObject> nativeQuestions;
    for (const QJsonValue &value : arrayOf(recording, "native_frozen_questions")) {
        const QJsonObject entry = questionObject(value);
        const QString id = entry.value(QStringLiteral("id")).toString();
        const auto known = summaryQuestions.find(id);
        // The recording may carry a subset of the summary's questions, each once. The lookup
        // result is tested before it is dereferenced in the comparison.
        requireAttribution(nativeQuestions.find(id) == nativeQuestions.end() && known != summaryQuestions.end()
                           && entry == known->second);
        nativeQuestions.emplace(id, entry);
    }

    // 28. The reviewed presentations.
    const QString clockIdText = clockId.toString();
    const QString receiptDigest = binding.value(QStringLiteral("session_receipt_digest")).toString();
    int previousNumber = 0;
    // Times are never negative, so -1 lets the first presentation pass the comparisons with its
    // predecessor.
    double previousOnset = -1;
    double previousAnswerOffset = -1;
    QSet<QString> used;
    QJsonArray attributed;
    for (int p = 0; p < recorded.size(); ++p) {
        const QJsonValue xValue = recorded.at(p);
        const QJsonValue vValue = reviewed.at(p);
        const QJsonObject x = xValue.isObject() ? xValue.toObject() : QJsonObject();
        const QJsonObject v = vValue.isObject() ? vValue.toObject() : QJsonObject();
        const QJsonObject op = objectOf(x, "native_operator_presentation");
        const QJsonValue qValue = x.value(QStringLiteral("question_id"));
        const QString q = qValue.isString() ? qValue.toString() : QString();
        const auto frozen = nativeQuestions.find(q);
        requireAttribution(qValue.isString() && frozen != nativeQuestions.end());
        const QJsonObject &fq = frozen->second;
        requireAttributionKeySet(v, names({"presentation", "question_id", "baseline_start_record",
                                           "question_onset_record", "question_offset_record", "answer_onset_record",
                                           "answer_offset_record", "recovery_end_record"}));
        const int number = requireAttributionInteger(x.value(QStringLiteral("native_presentation")), 1, 500000);
        // Numbers must rise but may skip, as in 1, 3, 4, so a review can leave out presentations.
        requireAttribution(number > previousNumber);
        requireEquals(v, "presentation", QJsonValue(number));
        requireEquals(op, "presentation", QJsonValue(number));
        requireEquals(v, "question_id", qValue);
        requireEquals(op, "question_id", qValue);
        requireAttribution(op.value(QStringLiteral("text")) == fq.value(QStringLiteral("text")));
        previousNumber = number;
        used.insert(q);
        // Presentation numbers count from one, so number 3 is element 2 of the summary's list. The
        // operator record must equal that element in full.
        requireAttribution(summaryPresentations.size() >= number
                           && summaryPresentations.at(number - 1) == QJsonValue(op));
        requireEquals(x, "presentation_id",
                      QJsonValue(QStringLiteral("native-%1-p%2").arg(receiptDigest, QString::number(number))));
        requireText(x, "timing_source", "reviewed_operator_marks");

        const QJsonValue stateValue = op.value(QStringLiteral("state"));
        const QString state = stateValue.isString() ? stateValue.toString() : QString();
        QJsonValue recordedAnswer(QJsonValue::Null);
        if (state == QLatin1String("answer_selected")) {
            const QJsonValue answer = op.value(QStringLiteral("answer"));
            requireAttribution(answer == QJsonValue(QStringLiteral("yes")) || answer == QJsonValue(QStringLiteral("no")));
            requireAttribution(op.value(QStringLiteral("answer_selection")).isObject());
            // Yes becomes true and no becomes false; in the other two states the value stays null,
            // which keeps "no answer yet" apart from "no".
            recordedAnswer = QJsonValue(answer == QJsonValue(QStringLiteral("yes")));
        } else {
            requireAttribution(state == QLatin1String("question_control_held")
                               || state == QLatin1String("awaiting_answer_selection"));
            // An unanswered state must not carry leftovers of an answer, otherwise the state and
            // the data would contradict each other.
            requireAttribution(!op.contains(QStringLiteral("answer")) && !op.contains(QStringLiteral("answer_selection")));
        }
        requireAttribution(op.value(QStringLiteral("onset")).isObject());
        // While the question control is still held there need be no offset; in both other states
        // it is required.
        if (state != QLatin1String("question_control_held"))
            requireAttribution(op.value(QStringLiteral("offset")).isObject());
        requireAttributionInteger(op.value(QStringLiteral("question_index")), 0, 999);
        requireAttributionInteger(op.value(QStringLiteral("pause_events")), 0, std::numeric_limits<int>::max());
        // Required points were enforced above, so skipping an absent one here is harmless. One
        // that is present must be complete whatever the state, and must refer to the clock
        // verified earlier.
        for (const char *pointName : {"onset", "offset", "answer_selection"}) {
            if (!op.contains(QLatin1String(pointName)))
                continue;
            const QJsonObject point = objectOf(op, pointName);
            requireEquals(point, "source_clock_id", QJsonValue(clockIdText));
            requireAttributionTicks(point.value(QStringLiteral("host_counter_ticks")));
            for (const char *number : {"host_elapsed_ms", "display_position"}) {
                const QJsonValue n = point.value(QLatin1String(number));
                requireAttribution(n.isDouble() && std::isfinite(n.toDouble()) && n.toDouble() >= 0);
            }
        }

        QJsonObject indices;
        double bounds[6];
        for (int m = 0; m < 6; ++m) {
            // Restricting marks to the selected range makes record - first a valid index: with
            // first 100, record 103 reads seconds[3].
            const int record = requireAttributionInteger(v.value(windowRecordMembers().at(m)), first, last);
            indices.insert(windowRecordMembers().at(m), record);
            bounds[m] = seconds[std::size_t(record - first)];
            requireAttribution(x.value(windowSecondsMembers().at(m)) == QJsonValue(bounds[m]));
        }
        requireAttribution(x.value(QStringLiteral("reviewed_record_indices")) == QJsonValue(indices));
        // The answer may start at the very moment the question ends, but the other steps must move
        // forward in time, so two different records sharing one tick can still fail. A question
        // may begin during the previous recovery, though not before the previous answer ended:
        // after an answer ending at 20 s with recovery to 30 s, an onset at 22 s passes and one at
        // 19 s fails.
        requireAttribution(bounds[0] < bounds[1] && bounds[1] < bounds[2] && bounds[2] <= bounds[3]
                           && bounds[3] < bounds[4] && bounds[4] < bounds[5] && bounds[1] > previousOnset
                           && bounds[1] >= previousAnswerOffset);
        previousOnset = bounds[1];
        previousAnswerOffset = bounds[4];

        QJsonObject entry;
        entry.insert(QStringLiteral("presentation_id"), x.value(QStringLiteral("presentation_id")));
        entry.insert(QStringLiteral("native_presentation"), number);
        entry.insert(QStringLiteral("question_id"), q);
        entry.insert(QStringLiteral("question_text"), fq.value(QStringLiteral("text")));
        entry.insert(QStringLiteral("question_type"), fq.value(QStringLiteral("type")));
        entry.insert(QStringLiteral("operator_state"), state);
        entry.insert(QStringLiteral("recorded_operator_answer"), recordedAnswer);
        // Written as an explicit null with a status beside it, so a reader of the result sees that
        // the expected answer is unavailable and not merely omitted.
        entry.insert(QStringLiteral("expected_answer"), QJsonValue(QJsonValue::Null));
        entry.insert(QStringLiteral("expected_answer_status"),
                     QStringLiteral("not_preserved_in_native_presentation_projection"));
        entry.insert(QStringLiteral("reviewed_record_indices"), indices);
        attributed.append(entry);
    }

    // 29. No frozen question is carried without a presentation.
    requireAttribution(used.size() == int(nativeQuestions.size()));

    // 30.
    QJsonObject attribution;
    // Built only after the last check has passed, so no partly verified attribution can be
    // returned.
    attribution.insert(QStringLiteral("contract"), QStringLiteral("native-reviewed-recording-attribution-1"));
    attribution.insert(QStringLiteral("scope"),
                       QStringLiteral("preserved_json_self_consistency_not_authentication_or_current_file_readback"));
    attribution.insert(QStringLiteral("source_binding"), binding);
    attribution.insert(QStringLiteral("source_draft_digest"), d);
    attribution.insert(QStringLiteral("explicit_review_digest"), r);
    attribution.insert(QStringLiteral("reviewer"), review.value(QStringLiteral("reviewer")));
    attribution.insert(QStringLiteral("reason"), review.value(QStringLiteral("reason")));
    attribution.insert(QStringLiteral("presentations"), attributed);
    attribution.insert(QStringLiteral("axis_caption"),
                       QStringLiteral("Host-admission seconds from frozen session origin; not device sample time, "
                                      "speech boundaries or synchronized media."));
    attribution.insert(QStringLiteral("question_wording_scope"),
                       QStringLiteral("exact_native_source_frozen_snapshot_not_current_question_text"));
    attribution.insert(QStringLiteral("answer_notice"),
                       QStringLiteral("Recorded Yes/No is an operator selection, not speech recognition or verified "
                                      "spoken content. Expected answers are separate settings not preserved in this "
                                      "projection. Reviewed windows are explicit source record bounds, not measured "
                                      "answer duration."));
    attribution.insert(QStringLiteral("read_only"), true);
    // The limits are stated outright instead of being left to absence. authenticated is false
    // because the recording was compared only with itself.
    for (const char *flag : {"authenticated", "current_files_revalidated", "sample_clock_verified",
                             "device_clock_verified", "speech_timing_verified", "shared_clock_verified",
                             "media_accepted", "activation_allowed", "professional_ready", "clinical_scoring_enabled",
                             "deception_scoring_enabled"})
        attribution.insert(QLatin1String(flag), false);
    return attribution;
}

}

QJsonObject verifyNativeReviewedAttribution(const QJsonObject &recording, const QString &expectedExamId)
{
    try {
        return verify(recording, expectedExamId);
    } catch (const Error &) {
        // This handler must stay ahead of the catch-all, which would otherwise replace the
        // original Error and its message with a new one.
        throw;
    } catch (...) {
        // Exhausted memory or any other surprise is an unproven recording, never a pass.
        throw Error(QString::fromLatin1(inconsistentMessage));
    }
}

}
