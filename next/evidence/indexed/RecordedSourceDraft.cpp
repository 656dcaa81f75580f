/*
 * Projects a chosen range of records and fields from in-memory recording evidence into one JSON
 * draft and wraps it as a NativeAnalysisSource. The work is done by build, which checks the
 * arguments, collects the binding and clock, then walks the records in order and tests for
 * cancellation on the way. With a source clock, each row must carry its own clock data and gets a
 * tick difference from the origin; without one, those entries are null. Failures leave as short
 * text codes, and no partial draft is returned.
 */
#include "next/evidence/indexed/RecordedSourceDraft.h"

#include "camera/ClockContracts.h"
#include "evidence/JsonDigest.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"

#include <QJsonArray>
#include <QSet>

#include <stdexcept>

namespace KestrilonNext {

namespace {

// A separate type lets buildRecordedSourceDraft recognise the codes raised here and pass them on
// unchanged.
class DraftError : public std::runtime_error
{
public:
    explicit DraftError(const char *code)
        : std::runtime_error(code)
    {
    }
};

const char kUnit[] = "native_unsigned_counts_calibration_unverified";

std::shared_ptr<const NativeAnalysisSource> build(const std::shared_ptr<const NativeRecordingEvidence> &evidence,
                                                  const QStringList &fieldIds, int first, int last,
                                                  const std::function<bool()> &isCancelled,
                                                  const std::function<std::shared_ptr<const NativeAnalysisSource>(QJsonObject)> &make)
{
    checkSourceDraftCancelled(isCancelled);
    if (!evidence)
        throw DraftError("native_source_draft_snapshot_required");
    const QJsonObject indexed = evidence->evidence();
    if (indexed.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("native-indexed-evidence-1")))
        throw DraftError("native_source_draft_snapshot_contract");
    // Counts whole units of 26 bytes: 2600 bytes give 100 records, with valid indexes 0 to 99.
    const qint64 records = evidence->chartBytes().size() / 26;
    // An empty chart has no valid index, so last >= records refuses it. The length is computed in
    // 64 bits because last - first + 1 could overflow an int; first 10 and last 19 select 10
    // records.
    if (first < 0 || last < first || last >= records || qint64(last) - first + 1 > SourceDraft::recordBound)
        throw DraftError("native_source_draft_range_bound");
    if (fieldIds.isEmpty() || fieldIds.size() > 12)
        throw DraftError("native_source_draft_field_bound");
    QJsonArray fields;
    QSet<QString> seen;
    for (const QString &id : fieldIds) {
        checkSourceDraftCancelled(isCancelled);
        // An unknown name and a repeated one share one code. The caller's order is kept, both here
        // and in the values of each row.
        if (!nativeFieldNames().contains(id) || seen.contains(id))
            throw DraftError("native_source_draft_field_invalid_or_duplicate");
        seen.insert(id);
        fields.append(QJsonObject{{QStringLiteral("field_id"), id}, {QStringLiteral("unit"), QLatin1String(kUnit)}});
    }

    const QJsonValue sourceClockValue = indexed.value(QStringLiteral("source_clock"));
    // A missing, mistyped or empty source_clock is no error: the draft then has only the record
    // index as its axis.
    const QJsonObject sourceClock = sourceClockValue.isObject() ? sourceClockValue.toObject() : QJsonObject();
    const bool clockAvailable = !sourceClock.isEmpty();
    const QJsonObject clock = sourceClock.value(QStringLiteral("clock")).toObject();
    quint64 origin = 0, frequency = 0;
    if (clockAvailable) {
        // The clock is checked as a whole before its ticks are read.
        requireNativeSourceClock(clock);
        origin = readDraftTicks(clock.value(QStringLiteral("origin_ticks")));
        frequency = readDraftTicks(clock.value(QStringLiteral("frequency")));
        // Each row below gets a tick difference of its own, so the clock is accepted only when the
        // evidence declares exact pairing with the chart records.
        if (sourceClock.value(QStringLiteral("exact_chart_pairing")) != QJsonValue(true))
            throw DraftError("native_source_draft_clock_pairing_required");
    }

    QJsonObject binding;
    for (const char *key : {"exam_id", "snapshot_id", "snapshot_digest", "session_id", "session_receipt_digest",
                            "event_journal_digest", "event_journal_digest_scope", "finalization_digest", "chart_sha256"}) {
        // A key absent from the evidence is left out of the binding, not written as null, so a
        // reader can tell the two apart.
        if (indexed.contains(QLatin1String(key)))
            binding.insert(QLatin1String(key), indexed.value(QLatin1String(key)));
    }
    // The digest covers the whole evidence object, so it also binds entries that are not copied
    // above.
    binding.insert(QStringLiteral("source_evidence_summary_digest"), jsonDigest(indexed));
    if (sourceClock.contains(QStringLiteral("source_clock_sha256")))
        binding.insert(QStringLiteral("source_clock_sha256"), sourceClock.value(QStringLiteral("source_clock_sha256")));

    // Each row adds to exactly one of decoded, interpolated and unknown, so these three sum to the
    // number of rows. The other two are independent marks that can overlap with them.
    qint64 decoded = 0, interpolated = 0, unknown = 0, simulated = 0, preOrigin = 0;
    // Ticks are written as decimal text because a JSON double is exact only up to 2^53.
    const QString frequencyText = QString::number(frequency);
    QJsonArray rows;
    for (int r = first; r <= last; ++r) {
        checkSourceDraftCancelled(isCancelled);
        const QJsonObject record = evidence->recordObject(r);
        QJsonArray values;
        for (const QString &id : fieldIds) {
            const QJsonValue supplied = record.value(id + QStringLiteral("_layout_supplied"));
            const QJsonValue stored = record.value(id);
            // A missing flag or value stops the whole draft; it is not replaced by a default.
            if (!supplied.isBool() || !stored.isDouble())
                throw DraftError("native_source_draft_stored_field_invalid");
            // A stored 37 whose layout flag is false gives stored_value 37 and projected_value
            // null, so the number is kept but not offered as a reading.
            values.append(QJsonObject{{QStringLiteral("field_id"), id},
                                      {QStringLiteral("stored_value"), stored},
                                      {QStringLiteral("layout_supplied"), supplied},
                                      {QStringLiteral("projected_value"),
                                       supplied.toBool() ? stored : QJsonValue(QJsonValue::Null)}});
        }
        QJsonObject row{{QStringLiteral("record_index"), r},
                        {QStringLiteral("key"), record.value(QStringLiteral("key"))},
                        {QStringLiteral("packet_type"), record.value(QStringLiteral("packet_type"))},
                        {QStringLiteral("values"), values}};
        if (clockAvailable) {
            // This is a copy, so removing a key from it further down leaves the evidence
            // untouched.
            QJsonObject rowClock = record.value(QStringLiteral("source_clock")).toObject();
            if (rowClock.isEmpty())
                throw DraftError("native_source_draft_row_clock_required");
            const quint64 admission = readDraftTicks(rowClock.value(QStringLiteral("host_admission_ticks")));
            // Must precede the unsigned subtraction below, which would wrap to a huge number for
            // an admission before the origin.
            if (admission < origin)
                throw DraftError("native_source_draft_admission_preorigin");
            const QJsonValue sourceOrigin = rowClock.value(QStringLiteral("source_origin"));
            if (sourceOrigin == QJsonValue(QStringLiteral("decoded_callback")))
                ++decoded;
            else if (sourceOrigin == QJsonValue(QStringLiteral("legacy_interpolation")))
                ++interpolated;
            else if (sourceOrigin == QJsonValue(QStringLiteral("unknown_legacy_callback")))
                ++unknown;
            else
                throw DraftError("native_source_draft_origin_invalid");
            if (rowClock.value(QStringLiteral("simulated_source")) == QJsonValue(true))
                ++simulated;
            if (rowClock.value(QStringLiteral("receipt_before_session_origin")) == QJsonValue(true))
                ++preOrigin;
            // The derived seconds are dropped while the original ticks stay; the notice written
            // into the draft says so.
            rowClock.remove(QStringLiteral("host_receipt_seconds_from_origin"));
            row.insert(QStringLiteral("source_clock"), rowClock);
            // With an origin of 1000 and an admission at 1250 the row gets "250", to be read
            // together with the frequency beside it.
            row.insert(QStringLiteral("host_admission_delta_ticks"), QString::number(admission - origin));
            row.insert(QStringLiteral("host_admission_frequency"), frequencyText);
        } else {
            // Without a clock nothing is known of the origin, so each row counts as unknown and
            // the totals still match.
            ++unknown;
            row.insert(QStringLiteral("source_clock"), QJsonValue(QJsonValue::Null));
            row.insert(QStringLiteral("host_admission_delta_ticks"), QJsonValue(QJsonValue::Null));
            row.insert(QStringLiteral("host_admission_frequency"), QJsonValue(QJsonValue::Null));
        }
        rows.append(row);
    }

    QJsonObject draft;
    draft.insert(QStringLiteral("contract"), QStringLiteral("native-recorded-source-draft-1"));
    draft.insert(QStringLiteral("scope"), QStringLiteral("immutable_memory_snapshot_selected_stored_counts_not_analysis_admission"));
    draft.insert(QStringLiteral("binding"), binding);
    draft.insert(QStringLiteral("fields"), fields);
    draft.insert(QStringLiteral("first_record"), first);
    draft.insert(QStringLiteral("last_record"), last);
    draft.insert(QStringLiteral("selected_record_count"), rows.size());
    draft.insert(QStringLiteral("rows"), rows);
    draft.insert(QStringLiteral("axis"), clockAvailable ? QStringLiteral("preserved_record_index_with_exact_host_admission_delta")
                                                        : QStringLiteral("preserved_record_index_only"));
    draft.insert(QStringLiteral("source_clock_available"), clockAvailable);
    draft.insert(QStringLiteral("clock"), clockAvailable ? QJsonValue(clock) : QJsonValue(QJsonValue::Null));
    draft.insert(QStringLiteral("selected_provenance_counts"),
                 QJsonObject{{QStringLiteral("decoded_callback_records"), double(decoded)},
                             {QStringLiteral("legacy_interpolated_records"), double(interpolated)},
                             {QStringLiteral("unknown_callback_records"), double(unknown)},
                             {QStringLiteral("simulated_records"), double(simulated)},
                             {QStringLiteral("pre_origin_receipts"), double(preOrigin)}});
    draft.insert(QStringLiteral("clock_projection_notice"),
                 QStringLiteral("Original tick/provenance fields retained; only derived host_receipt_seconds_from_origin "
                                "omitted. Delta ticks/frequency are host admission observations, not sample cadence or "
                                "speech time."));
    draft.insert(QStringLiteral("value_notice"),
                 QStringLiteral("Stored values are retained even when layout-unsupplied; projected values are null for "
                                "those fields. Layout/provenance do not prove sensor presence or signal quality. No "
                                "physiological units are inferred."));
    draft.insert(QStringLiteral("read_only"), true);
    draft.insert(QStringLiteral("memory_snapshot_only"), true);
    // These flags are fixed, not computed: the draft records that none of these checks was made
    // here.
    for (const char *flag : {"current_files_revalidated", "source_write_performed", "analysis_admission_allowed",
                             "phase_analysis_enabled", "sample_clock_verified", "device_clock_verified",
                             "speech_timing_verified", "sensor_presence_verified", "signal_quality_verified",
                             "calibration_verified", "shared_clock_verified", "media_accepted", "activation_allowed",
                             "professional_ready"})
        draft.insert(QLatin1String(flag), false);
    // Last chance to cancel before the finished object is made.
    checkSourceDraftCancelled(isCancelled);
    return make(draft);
}

}

void checkSourceDraftCancelled(const std::function<bool()> &isCancelled)
{
    if (!isCancelled)
        return;
    bool cancelled = false;
    try {
        cancelled = isCancelled();
    } catch (...) {
        // A predicate that throws gets its own code, distinct from an ordinary cancellation. The
        // ordinary one is thrown after the try block, so this handler cannot catch it.
        throw DraftError("native_source_draft_cancel_callback_failed");
    }
    if (cancelled)
        throw DraftError("native_source_draft_cancelled");
}

quint64 readDraftTicks(const QJsonValue &value)
{
    if (!value.isString())
        throw DraftError("native_source_draft_clock_integer_invalid");
    const QString text = value.toString();
    bool ok = false;
    const quint64 number = text.toULongLong(&ok, 10);
    // The number must print back to the same text, so "1250" passes while "007" and "+5" do not.
    // Zero is refused too, and a value beyond 64 bits is reported through ok.
    if (!ok || number == 0 || QString::number(number) != text)
        throw DraftError("native_source_draft_clock_integer_invalid");
    return number;
}

std::shared_ptr<const NativeAnalysisSource> buildRecordedSourceDraft(
    const std::shared_ptr<const NativeRecordingEvidence> &evidence, const QStringList &fieldIds, int firstRecord,
    int lastRecord, const std::function<bool()> &isCancelled)
{
    try {
        // The draft is moved into the new object, which the shared pointer owns from then on.
        return build(evidence, fieldIds, firstRecord, lastRecord, isCancelled, [](QJsonObject object) {
            return std::shared_ptr<const NativeAnalysisSource>(new NativeAnalysisSource(std::move(object)));
        });
    } catch (const DraftError &) {
        throw;
    } catch (...) {
        // Whatever else was thrown, such as a failure from requireNativeSourceClock or from memory
        // allocation, gets this one code, and its own text is lost.
        throw std::runtime_error("native_source_draft_projection_failed");
    }
}

}
