/*
 * Turns one sealed native recording into evidence held in memory, answers queries on it and
 * exports it. load() checks identity, receipt, finalization, held files and markers in that order,
 * copies the bytes and lets the files go; the query methods then work on the copies alone. An
 * export has two steps: stageExport writes and reads back three files in a staging folder, and
 * publishExport loads the recording afresh, checks the staged files again and gives the folder its
 * final name. The test hook and the lease list are the state that changes later, each behind its
 * own mutex.
 */
#include "next/evidence/indexed/NativeRecordingEvidence.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/evidence/HostTimeline.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/PreparedMarkers.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"
#include "next/evidence/indexed/StagingFolder.h"
#include "next/store/Store.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

using KestrilonNext::Error;

namespace {

// Failures found in this code surface as KestrilonNext::Error. Those of the recording readback are
// std::runtime_error and pass through load() untranslated.
[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Used when the receipt requires no source clock; otherwise load() replaces it with the second
// text, which describes per-row provenance.
const char kLimitationsA[] =
    "Stored chart records may include legacy interpolation; original hardware counters/timestamps/validity cannot be "
    "recovered. Display markers are historical GUI-prefix positions, not measured physiological or speech boundaries. "
    "Host event times include pauses and are not a sample clock. Layout-supplied counts do not prove sensor presence. "
    "No seconds, calibrated units, missing-frame estimate, phase/deception score or professional release is inferred. "
    "This projection is not a complete session/media backup.";

const char kLimitationsB[] =
    "Per-record decoded/interpolated/unknown and simulated provenance is retained and hash-paired with chart bytes. "
    "QPC timestamps describe host receipt/admission, not authenticated wire frames, physical sample cadence or speech "
    "boundaries. GUI-prefix operator positions and legacy elapsed times remain separate. No device-clock calibration, "
    "sensor presence, professional phase/deception score or whole-session/media qualification is inferred.";

// Tells whether a record's layout carries a field. Packet type 0 supplies fields 0 to 6 and 11,
// but not 7 to 10 (pressure2, pressure3, res1, res2); type 1 supplies all twelve. The stored bytes
// exist either way, so statistics and plots must ask here first.
bool suppliedBy(int packetType, int field)
{
    return packetType != 0 || field < 7 || field == 11;
}

// Absent keys and values of another type give 'otherwise', so each caller picks a default that
// suits its own check.
double numberOr(const QJsonObject &object, const char *key, double otherwise)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? value.toDouble() : otherwise;
}

// Guards the process-wide hook below, which a test may set while another thread is loading.
std::mutex inspectionLock;
NativeRecordingEvidence::FinalizationInspection inspectionForTesting;

QJsonObject inspectFinalization(const QString &folder, const QJsonObject &receipt)
{
    // The hook is copied under the lock and called after its release, so a long inspection does
    // not block other threads and a hook may itself replace the hook.
    NativeRecordingEvidence::FinalizationInspection inspection;
    {
        std::lock_guard<std::mutex> lock(inspectionLock);
        inspection = inspectionForTesting;
    }
    return inspection ? inspection(folder, receipt) : inspectRecordingFinalization(folder, receipt);
}

// Reads exactly 'count' bytes from the start of the held chart, piece by piece.
QByteArray readChart(LockedEvidenceFile &chart, qint64 count)
{
    // The held chart is read by several steps, so the start position is set here and not assumed.
    if (!chart.seek(0))
        fail("Native chart readback was incomplete");
    QByteArray bytes(int(count), Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const qint64 piece = std::min<qint64>(NativeRecordingEvidence::chartPiece, count - done);
        qint64 got = 0;
        while (got < piece) {
            const qint64 n = chart.read(bytes.data() + done + got, piece - got);
            // Zero means the file ended early, which counts as a failure just like a read error; a
            // partly filled buffer is not returned.
            if (n <= 0)
                fail("Native chart readback was incomplete");
            got += n;
        }
        done += piece;
    }
    return bytes;
}

}

// The position in this list is the field number used throughout: field f sits at byte 2 * f of a
// record, so the twelve values fill bytes 0 to 23, followed by the key at 24 and the packet type
// at 25.
const QStringList &nativeFieldNames()
{
    static const QStringList names = {
        QStringLiteral("bvpAmp"),    QStringLiteral("gsrAmp"),    QStringLiteral("tempAmp"),
        QStringLiteral("respAmp"),   QStringLiteral("resp2Amp"),  QStringLiteral("bpHeg"),
        QStringLiteral("pressure"),  QStringLiteral("pressure2"), QStringLiteral("pressure3"),
        QStringLiteral("res1"),      QStringLiteral("res2"),      QStringLiteral("co2"),
    };
    return names;
}

// Returns complete evidence or throws; no partly checked object gets out. Cheap identity checks
// come first and the bulk reads later, and the receipt and finalization are compared once more at
// the end while the recording files are still held.
std::shared_ptr<const NativeRecordingEvidence> NativeRecordingEvidence::load(KestrilonNext::Store &store,
                                                                             const QString &examId,
                                                                             const QString &receiptPath)
{
    // The finalization is inspected twice below, each time proving the room audio; over files
    // still held and unchanged the second takes the first proof's outcome.
    const ClosedRoomAudioProofReuse roomAudioProofs;
    // 1-2: the exact original receipt.
    const QString canonical = requireRegularEvidenceFile(receiptPath);
    const QString fileName = QFileInfo(canonical).fileName();
    // Refuses a leading zero and session 0. The length limit of ten digits matches INT_MAX,
    // 2147483647; a ten-digit number above it still converts to 64 bits and is refused by the
    // range check.
    static const QRegularExpression namePattern(QStringLiteral("^session-([1-9][0-9]*)\\.native-prepared$"));
    const QRegularExpressionMatch match = namePattern.match(fileName);
    bool numberOk = false;
    const qlonglong number = match.hasMatch() && match.captured(1).size() <= 10
                                 ? match.captured(1).toLongLong(&numberOk) : 0;
    if (!numberOk || number < 1 || number > INT_MAX)
        fail("Select the exact original session-N.native-prepared receipt");
    const qint32 sessionId = qint32(number);

    // 3-4: the receipt belongs to this database and exam.
    const QJsonObject firstRecord = readSessionSidecar(canonical);
    const QJsonObject transfer = firstRecord.value(QStringLiteral("transfer")).toObject();
    const QJsonObject binding = transfer.value(QStringLiteral("binding")).toObject();
    if (binding.value(QStringLiteral("exam_id")) != QJsonValue(examId))
        fail("Native recording belongs to another Next database/exam; no person is name-matched");
    // Both paths have to equal their own resolved form, so comparing the text is enough to tell
    // whether they name the same database file.
    const QString sourceDatabase = requireRegularEvidenceFile(transfer.value(QStringLiteral("source_database")).toString());
    if (sourceDatabase != requireRegularEvidenceFile(store.databasePath()))
        fail("Native recording belongs to another Next database/exam; no person is name-matched");

    // 5-7: the frozen snapshot is this exam's, with the same questions.
    const QJsonObject exam = store.loadRecord(QStringLiteral("exams"), examId);
    // The binding names the snapshot by id and digest, so the wording compared below comes from
    // the version the recording was made with and not from the current exam.
    const QJsonObject snapshot = store.readFrozenSnapshot(examId, binding.value(QStringLiteral("snapshot_id")).toString(),
                                                          binding.value(QStringLiteral("snapshot_digest")).toString());
    const QJsonObject frozenExam = snapshot.value(QStringLiteral("exam")).toObject();
    const QJsonValue personId = exam.value(QStringLiteral("person_id"));
    const QJsonValue caseId = exam.value(QStringLiteral("case_id"));
    // Person and case ids must agree in three places: the current exam, the frozen exam, and the
    // frozen person and case themselves.
    if (frozenExam.value(QStringLiteral("id")) != QJsonValue(examId)
        || frozenExam.value(QStringLiteral("person_id")) != personId
        || frozenExam.value(QStringLiteral("case_id")) != caseId
        || snapshot.value(QStringLiteral("person")).toObject().value(QStringLiteral("id")) != personId
        || snapshot.value(QStringLiteral("case")).toObject().value(QStringLiteral("id")) != caseId)
        fail("Frozen native evidence belongs to a different examinee/case; no identity relinking is allowed");
    // Reduces the snapshot's questions to the three members that the binding stores. The arrays
    // are compared whole, so a different order is refused as much as different wording.
    QJsonArray frozenQuestions;
    for (const QJsonValue &value : snapshot.value(QStringLiteral("questions")).toArray()) {
        const QJsonObject question = value.toObject();
        frozenQuestions.append(QJsonObject{{QStringLiteral("id"), question.value(QStringLiteral("id"))},
                                           {QStringLiteral("text"), question.value(QStringLiteral("text"))},
                                           {QStringLiteral("type"), question.value(QStringLiteral("type"))}});
    }
    if (QJsonValue(frozenQuestions) != binding.value(QStringLiteral("questions")))
        fail("Native question wording differs from the selected frozen snapshot");

    // 8-11: the verified receipt, its finalization, journal and markers.
    const QString legacyDatabase = requireRegularEvidenceFile(transfer.value(QStringLiteral("legacy_database")).toString());
    const QString folder = QFileInfo(canonical).path();
    const QJsonObject receipt = loadVerifiedPreparedReceipt(legacyDatabase, folder, sessionId);
    // The receipt was read twice, first raw and now verified; a difference means the file changed
    // in between.
    if (receipt != firstRecord)
        fail("Native receipt changed during inspection");
    // Without the required content digest there is nothing sealed to compare the chart with, so
    // such recordings are turned away instead of being treated as newer ones.
    if (receipt.value(QStringLiteral("recording_content_digest_required")) != QJsonValue(true))
        fail("Historical native recording has no required sealed content contract; no inferred upgrade");
    const QJsonObject finalization = inspectFinalization(folder, receipt);
    if (finalization.value(QStringLiteral("success")) != QJsonValue(true))
        fail("Native recording finalization failed; preserve all evidence for recovery");
    const QJsonObject journal = readPreparedEventJournal(canonical + QStringLiteral(".events"), receipt);
    const QJsonObject presentations = buildPreparedPresentations(receipt, journal);
    // The markers kept in the legacy database are set against the journal. The outcome is stored
    // in the evidence as it is; a disagreement is not judged here.
    const OriginalSessionMarkers markers = readOriginalSessionMarkers(legacyDatabase, receipt);
    const QJsonObject reconciliation =
        reconcilePreparedMarkers(receipt, journal, markers.questionMarkers, markers.answerMarkers);

    // 12-13: the held recording agrees with the sealed finalization.
    if (numberOr(finalization, "accepted_chart_records", 0) > double(recordBound)
        || numberOr(finalization, "accepted_camera_records", 0) > double(recordBound))
        fail("Native inspection record limit exceeded; preserve the originals for a bounded segment reader");
    PreparedRecordingHold hold = openPreparedRecording(folder, sessionId, recordingByteBound);
    const QJsonObject &readability = hold.readability;
    // Counts and digests just measured from the held files must equal the sealed ones. This is
    // what connects the bytes on disk with the finalization.
    if (readability.value(QStringLiteral("chart_records")) != finalization.value(QStringLiteral("accepted_chart_records"))
        || readability.value(QStringLiteral("legacy_camera_records")) != finalization.value(QStringLiteral("accepted_camera_records"))
        || readability.value(QStringLiteral("chart_sha256")) != finalization.value(QStringLiteral("chart_sha256"))
        || readability.value(QStringLiteral("camera_sha256")) != finalization.value(QStringLiteral("camera_sha256")))
        fail("Native stored bytes/counts do not match sealed finalization");

    // 14-17: the evidence's bytes.
    std::shared_ptr<NativeRecordingEvidence> evidence(new NativeRecordingEvidence);
    evidence->m_receiptPath = canonical;
    // Without this requirement m_sourceClockBytes stays empty, and recordObject and chartCsv take
    // that emptiness as the sign to leave the clock columns out.
    const bool sourceClockRequired = receipt.value(QStringLiteral("source_clock_required")) == QJsonValue(true);
    SourceClockReadback sourceClock;
    if (sourceClockRequired) {
        evidence->m_clock = receipt.value(QStringLiteral("source_clock")).toObject();
        // The receipt's digest goes in because the clock file's header carries it; a clock file
        // made for another receipt fails there.
        sourceClock = readSourceClockSidecar(folder, sessionId, evidence->m_clock, jsonDigest(receipt), finalization,
                                             *hold.chart.device, recordBound);
        evidence->m_sourceClockBytes = sourceClock.bytes;
    }
    const double chartByteCount = numberOr(finalization, "chart_bytes", 0);
    // The negated form also refuses NaN. A missing size has become 0 and fails the lower limit.
    if (!(chartByteCount >= 1 && chartByteCount <= double(chartByteBound)))
        fail("Native inspection limit is 500,000 chart records; preserve larger originals for a bounded segment reader");
    evidence->m_chartBytes = readChart(*hold.chart.device, qint64(chartByteCount));
    // Hashes the copy in memory, since the digest compared earlier came from a separate pass over
    // the file. Everything reported later is computed from this copy.
    if (Sha256Digest::hexOf(evidence->m_chartBytes) != finalization.value(QStringLiteral("chart_sha256")).toString())
        fail("Native chart readback digest mismatch");
    const QByteArray &chart = evidence->m_chartBytes;
    // The division leaves no remainder: the copy has the digest of the complete file, whose size
    // was already found to be a multiple of 26.
    const qint64 chartRecords = chart.size() / 26;

    // 18: operator markers never move back and never pass the preserved records.
    const QJsonArray events = journal.value(QStringLiteral("events")).toArray();
    double previousPosition = -1;
    for (const QJsonValue &value : events) {
        const double position = numberOr(value.toObject(), "display_position", -1);
        // Equal positions are allowed, and so is one that equals the record count, which marks the
        // end: with 100 records, 100 passes and 101 is refused.
        if (!(position >= previousPosition) || position > double(chartRecords))
            fail("Native operator marker moves backwards or exceeds preserved chart records; no clamping performed");
        previousPosition = position;
    }

    // 19: layout counts and per-field ranges over the supplying records.
    const uchar *bytes = reinterpret_cast<const uchar *>(chart.constData());
    qint64 layout0 = 0, layout1 = 0;
    QJsonArray fields;
    for (int field = 0; field < 12; ++field) {
        qint64 supplied = 0;
        // The starting values are reversed, so that the first supplied value replaces both.
        quint16 minimum = 65535, maximum = 0;
        for (qint64 i = 0; i < chartRecords; ++i) {
            const uchar *record = bytes + 26 * i;
            // Layouts are counted during the pass for field 0 alone; otherwise each record would
            // be counted twelve times.
            if (field == 0) {
                if (record[25] == 0)
                    ++layout0;
                else
                    ++layout1;
            }
            if (!suppliedBy(record[25], field))
                continue;
            ++supplied;
            const quint16 value = qFromLittleEndian<quint16>(record + 2 * field);
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
        }
        QJsonObject object{{QStringLiteral("field"), nativeFieldNames().at(field)},
                           {QStringLiteral("unit"), QStringLiteral("native_unsigned_counts_calibration_unverified")},
                           {QStringLiteral("layout_supplied_records"), double(supplied)},
                           {QStringLiteral("layout_unsupplied_records"), double(chartRecords - supplied)},
                           {QStringLiteral("sensor_presence_verified"), false}};
        // A field that no record supplied gets no range at all. The starting values 65535 and 0
        // would otherwise look like measurements.
        if (supplied > 0) {
            object.insert(QStringLiteral("minimum"), int(minimum));
            object.insert(QStringLiteral("maximum"), int(maximum));
        }
        fields.append(object);
    }

    // 20-21: the evidence object.
    QJsonObject e;
    // Some keys are inserted twice: the first value is the general case, and the blocks below
    // replace it when the receipt contract or the source clock allows a stronger statement. They
    // therefore have to stay after these lines.
    e.insert(QStringLiteral("contract"), QStringLiteral("native-indexed-evidence-1"));
    e.insert(QStringLiteral("exam_id"), examId);
    e.insert(QStringLiteral("snapshot_id"), binding.value(QStringLiteral("snapshot_id")));
    e.insert(QStringLiteral("snapshot_digest"), binding.value(QStringLiteral("snapshot_digest")));
    e.insert(QStringLiteral("session_id"), sessionId);
    // These digests cover the parsed JSON objects, not the files they were read from, whereas
    // chart_sha256 covers the raw chart bytes.
    e.insert(QStringLiteral("session_receipt_digest"), jsonDigest(receipt));
    e.insert(QStringLiteral("event_journal_digest"), jsonDigest(journal));
    e.insert(QStringLiteral("finalization_digest"), jsonDigest(finalization));
    e.insert(QStringLiteral("chart_sha256"), Sha256Digest::hexOf(chart));
    e.insert(QStringLiteral("chart_records"), double(chartRecords));
    e.insert(QStringLiteral("layout_0_records"), double(layout0));
    e.insert(QStringLiteral("layout_1_records"), double(layout1));
    e.insert(QStringLiteral("mixed_layout"), layout0 > 0 && layout1 > 0);
    e.insert(QStringLiteral("fields"), fields);
    e.insert(QStringLiteral("presentations"), presentations.value(QStringLiteral("presentations")));
    e.insert(QStringLiteral("events"), journal.value(QStringLiteral("events")));
    e.insert(QStringLiteral("journal_status"), journal.value(QStringLiteral("status")));
    e.insert(QStringLiteral("marker_reconciliation"), reconciliation);
    e.insert(QStringLiteral("recording_readability"), readability);
    e.insert(QStringLiteral("axis"), QStringLiteral("preserved_native_chart_record_index"));
    e.insert(QStringLiteral("original_frame_provenance"), false);
    e.insert(QStringLiteral("native_interpolation_status"), QStringLiteral("not_recoverable_from_stored_chart"));
    e.insert(QStringLiteral("time_mapping_verified"), false);
    e.insert(QStringLiteral("phase_analysis_enabled"), false);
    e.insert(QStringLiteral("professional_ready"), false);
    e.insert(QStringLiteral("room_audio_requirement"),
             receipt.value(QStringLiteral("room_audio_required")) == QJsonValue(true)
                 ? QStringLiteral("required_not_verified_by_this_chart_inspector")
                 : QStringLiteral("not_required_by_receipt"));
    e.insert(QStringLiteral("frozen_questions"), binding.value(QStringLiteral("questions")));
    e.insert(QStringLiteral("limitations"), QString::fromUtf8(kLimitationsA));
    e.insert(QStringLiteral("event_journal_digest_scope"),
             QStringLiteral("validated_parsed_projection_not_encrypted_file_or_torn_tail"));
    // Replaces the weaker room audio text set above; QJsonObject::insert overwrites an existing
    // key.
    if (receipt.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-prepared-session-6")))
        e.insert(QStringLiteral("room_audio_requirement"),
                 QStringLiteral("required_closed_bytes_and_host_observations_verified_not_sample_or_speech_time"));
    if (sourceClockRequired) {
        e.insert(QStringLiteral("source_clock"), sourceClock.readback);
        e.insert(QStringLiteral("native_interpolation_status"), QStringLiteral("recorded_explicitly_per_chart_row"));
        e.insert(QStringLiteral("limitations"), QString::fromUtf8(kLimitationsB));
        // The same gate that limited the row admissions also bounds the timeline onto which the
        // operator events are projected.
        const quint64 gate = readCanonicalTicks(finalization, QStringLiteral("source_gate_ticks"));
        const HostTimeline timeline(evidence->m_clock, evidence->m_sourceClockBytes, gate);
        e.insert(QStringLiteral("host_timeline"), timeline.project(events));
    }
    evidence->m_evidence = e;

    // 22: nothing moved while it was compared.
    if (loadVerifiedPreparedReceipt(legacyDatabase, folder, sessionId) != receipt
        || inspectFinalization(folder, receipt) != finalization)
        fail("Native identity/finalization changed during inspection");

    // 23: the files are let go here, the source clock before the recording.
    sourceClock = SourceClockReadback();
    hold = PreparedRecordingHold();
    return evidence;
}

// Applies to the whole process until it is changed again; an empty function brings the real
// inspection back.
void NativeRecordingEvidence::setFinalizationInspectionForTesting(FinalizationInspection inspection)
{
    std::lock_guard<std::mutex> lock(inspectionLock);
    inspectionForTesting = std::move(inspection);
}

// Guards the raw pointer arithmetic in storedValue, which has no bounds check of its own.
void NativeRecordingEvidence::requireRecordField(qint64 record, int field) const
{
    if (record < 0 || record >= recordCount() || field < 0 || field > 11)
        fail("Native record/field outside preserved evidence");
}

// Returns the stored number even when the layout did not supply the field, so callers pair it with
// fieldSupplied. Record 2, field 3 is read at byte 26 * 2 + 2 * 3 = 58.
quint16 NativeRecordingEvidence::storedValue(qint64 record, int field) const
{
    requireRecordField(record, field);
    return qFromLittleEndian<quint16>(m_chartBytes.constData() + 26 * record + 2 * field);
}

bool NativeRecordingEvidence::fieldSupplied(qint64 record, int field) const
{
    requireRecordField(record, field);
    return suppliedBy(quint8(m_chartBytes.at(int(26 * record + 25))), field);
}

// An invalid record number is refused by storedValue in the first turn of the loop, before the
// unchecked accesses that follow it.
QJsonObject NativeRecordingEvidence::recordObject(qint64 record) const
{
    QJsonObject object;
    object.insert(QStringLiteral("record_index"), double(record));
    for (int field = 0; field < 12; ++field) {
        object.insert(nativeFieldNames().at(field), int(storedValue(record, field)));
        object.insert(nativeFieldNames().at(field) + QStringLiteral("_layout_supplied"), fieldSupplied(record, field));
    }
    object.insert(QStringLiteral("key"), int(quint8(m_chartBytes.at(int(26 * record + 24)))));
    object.insert(QStringLiteral("packet_type"), int(quint8(m_chartBytes.at(int(26 * record + 25)))));
    // The clock row of a record starts one header later: record 0 is at byte 72, record 1 at 144.
    if (!m_sourceClockBytes.isEmpty())
        object.insert(QStringLiteral("source_clock"),
                      sourceClockRowObject(m_sourceClockBytes.mid(int(72 + 72 * record), 72), m_clock));
    return object;
}

// Reduces the records first to last to at most four points per unbroken stretch in a bucket:
// first, minimum, maximum and last. Short peaks thus survive at any zoom. A record that does not
// supply the field ends the current polyline, so gaps are not bridged. The result is empty if
// nothing in the range supplies the field.
QVector<QPolygonF> NativeRecordingEvidence::viewportPolylines(int field, int first, int last, int buckets) const
{
    // The unsigned casts fold two limits into one test: a field of -1 turns into a huge number,
    // and so does buckets - 1 when buckets is 0. Allowed are 1 to 100000 buckets.
    if (unsigned(field) > 11u || first < 0 || last < first || last >= recordCount() || unsigned(buckets - 1) > 99999u)
        fail("Invalid native indexed viewport");
    const uchar *bytes = reinterpret_cast<const uchar *>(m_chartBytes.constData());
    auto count = [&](qint64 i) { return qFromLittleEndian<quint16>(bytes + 26 * i + 2 * field); };
    const qint64 span = std::max<qint64>(1, qint64(last) - first + 1);

    QVector<QPolygonF> result;
    QPolygonF line;
    qint64 bucket = -1;
    qint64 firstIndex = -1, minimumIndex = -1, maximumIndex = -1, lastIndex = -1;
    // Writes the open bucket into the line. The four indices are sorted so that the line runs
    // forward, and repeated ones are dropped: for the values 5, 9, 2, 7, 7 at records 0 to 4, the
    // points are records 0, 1, 2 and 4. A firstIndex of -1 marks a bucket without data.
    auto flush = [&] {
        if (firstIndex < 0)
            return;
        qint64 indices[4] = {firstIndex, minimumIndex, maximumIndex, lastIndex};
        std::sort(indices, indices + 4);
        for (int j = 0; j < 4; ++j) {
            if (j > 0 && indices[j] == indices[j - 1])
                continue;
            line.append(QPointF(double(indices[j]), double(count(indices[j]))));
        }
        firstIndex = -1;
    };
    for (qint64 i = first; i <= last; ++i) {
        if (suppliedBy(bytes[26 * i + 25], field)) {
            // Computed in 64 bits, as index times buckets can exceed an int. With records 0 to 9
            // and 2 buckets, record 4 gives 4 * 2 / 10 = 0 and record 5 gives 1.
            const qint64 b = std::min<qint64>(buckets - 1, (i - first) * qint64(buckets) / span);
            if (b != bucket) {
                // The old bucket has to be written before the new number is stored, while its
                // indices are still intact.
                flush();
                bucket = b;
            }
            if (firstIndex < 0) {
                firstIndex = minimumIndex = maximumIndex = i;
            } else {
                // Strict comparisons keep the earliest record among equal extremes.
                if (count(i) < count(minimumIndex))
                    minimumIndex = i;
                if (count(i) > count(maximumIndex))
                    maximumIndex = i;
            }
            lastIndex = i;
        } else {
            // Closes the polyline in front of the gap. Resetting the bucket lets the next supplied
            // record start afresh, even if it falls into the same bucket.
            flush();
            if (!line.isEmpty())
                result.append(line);
            line = QPolygonF();
            bucket = -1;
        }
    }
    // The loop writes a bucket when something follows it, so the last one is still open here.
    flush();
    if (!line.isEmpty())
        result.append(line);
    return result;
}

// Skips every check that load() makes. The caller has to supply chart bytes in whole 26-byte
// records and a source clock that is either empty or one 72-byte header plus one 72-byte row per
// record.
std::shared_ptr<const NativeRecordingEvidence> NativeRecordingEvidence::assembleForTesting(
    const QByteArray &chart, const QByteArray &sourceClock, const QJsonObject &evidence, const QJsonObject &clock,
    const QString &receiptPath)
{
    std::shared_ptr<NativeRecordingEvidence> assembled(new NativeRecordingEvidence);
    assembled->m_receiptPath = receiptPath;
    assembled->m_chartBytes = chart;
    assembled->m_sourceClockBytes = sourceClock;
    assembled->m_evidence = evidence;
    assembled->m_clock = clock;
    return assembled;
}

// Ties the lifetime of some resource to this evidence: the pointer is released with the list, and
// nothing here removes one earlier. It is const so that holders of the shared const evidence can
// call it, and the mutex lets several threads do so.
void NativeRecordingEvidence::holdLease(std::shared_ptr<void> lease) const
{
    std::lock_guard<std::mutex> guard(m_leaseLock);
    m_leases.push_back(std::move(lease));
}

std::size_t NativeRecordingEvidence::leaseCount() const
{
    std::lock_guard<std::mutex> guard(m_leaseLock);
    return m_leases.size();
}

// ---- export ---------------------------------------------------------------------------------

namespace {

const char kCancelled[] = "Export cancelled; no completed folder published";
const QString kCsvName = QStringLiteral("native-chart-records.csv");
const QString kInspectionName = QStringLiteral("inspection.json");
const QString kManifestName = QStringLiteral("manifest.json");

// A null pointer means the export cannot be cancelled, which is how exportNow calls it.
void checkCancel(const std::atomic<bool> *cancel)
{
    if (cancel && cancel->load())
        fail(kCancelled);
}

}

NativeRecordingEvidence::ExportStage::~ExportStage() = default;

// Seventeen significant digits let a double be read back to the same value. Null and absent values
// become an empty cell, which keeps a missing counter apart from a counter of 0.
QString jsonCellText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
        return value.toString();
    default:
        return QString();
    }
}

// Builds the whole table in memory: 3 + 2 * 12 = 27 columns, and 12 more with a source clock.
// Cells are numbers, 0 or 1, and fixed labels without commas, so no quoting is needed. Header and
// rows walk the same lists, which keeps them aligned.
QByteArray NativeRecordingEvidence::chartCsv(const std::atomic<bool> *cancel) const
{
    const bool withClock = !m_sourceClockBytes.isEmpty();
    QStringList header{QStringLiteral("record_index"), QStringLiteral("packet_type"), QStringLiteral("key")};
    for (const QString &field : nativeFieldNames())
        header << field + QStringLiteral("_stored") << field + QStringLiteral("_layout_supplied");
    if (withClock)
        header << sourceClockColumns();
    QByteArray csv = header.join(QLatin1Char(',')).toLatin1() + '\n';
    const qint64 n = recordCount();
    for (qint64 i = 0; i < n; ++i) {
        // Looks at the flag once per 1000 records, starting with the first.
        if (i % 1000 == 0)
            checkCancel(cancel);
        const uchar *record = reinterpret_cast<const uchar *>(m_chartBytes.constData()) + 26 * i;
        QByteArray line = QByteArray::number(i) + ',' + QByteArray::number(record[25]) + ','
                          + QByteArray::number(record[24]);
        for (int field = 0; field < 12; ++field) {
            // The stored value is written even if the layout did not supply it; the 0 in the next
            // column says so.
            line += ',' + QByteArray::number(qFromLittleEndian<quint16>(record + 2 * field)) + ','
                    + (suppliedBy(record[25], field) ? '1' : '0');
        }
        if (withClock) {
            const QJsonObject row = sourceClockRowObject(m_sourceClockBytes.mid(int(72 + 72 * i), 72), m_clock);
            for (const QString &column : sourceClockColumns())
                line += ',' + jsonCellText(row.value(column)).toUtf8();
        }
        csv += line + '\n';
    }
    return csv;
}

// Writes, syncs and closes a file, then opens it again and compares it with the bytes in memory.
// Digest and size enter the stage only after that comparison, so publishExport has entries for
// files that were read back intact.
QString writeStagedFile(const std::atomic<bool> *cancel, NativeRecordingEvidence::ExportStage &stage,
                        const QString &name, const QByteArray &bytes)
{
    checkCancel(cancel);
    const QString path = stage.staging->path() + QLatin1Char('/') + name;
    {
        NewFile::Status status = NewFile::Status::Ok;
        NewFile file = NewFile::create(path, 0600, status);
        if (status != NewFile::Status::Ok || file.write(bytes) != NewFile::Status::Ok
            || file.sync() != NewFile::Status::Ok)
            fail("Native export failed; no completed folder published");
        file.close();
    }
    try {
        LockedEvidenceFile readback(path, std::max<qint64>(1, bytes.size()));
        // The device hands out at most one chunk a read: read until the file ends.
        QByteArray back(bytes.size() + 1, Qt::Uninitialized);
        // The buffer has one byte more than expected, so a file that came out longer fills it and
        // fails the comparison instead of matching on its first part.
        qint64 total = 0;
        for (;;) {
            const qint64 got = readback.read(back.data() + total, back.size() - total);
            if (got < 0)
                fail("Native export independent readback failed");
            if (got == 0)
                break;
            total += got;
            if (total == back.size())
                break;
        }
        back.truncate(int(total));
        if (back != bytes)
            fail("Native export independent readback failed");
    } catch (const LockedEvidenceFile::Error &) {
        fail("Native export independent readback failed");
    }
    checkCancel(cancel);
    const QString digest = Sha256Digest::hexOf(bytes);
    stage.fileDigests[name] = digest;
    stage.fileSizes[name] = bytes.size();
    return digest;
}

// Prepares an export without making it visible under its final name. Cancelling or failing throws
// and drops the stage; the caller of a successful call passes the result to publishExport.
std::shared_ptr<NativeRecordingEvidence::ExportStage> NativeRecordingEvidence::stageExport(
    const QString &exportParent, const std::atomic<bool> *cancel) const
{
    checkCancel(cancel);
    struct stat st;
    char *real = nullptr;
    // lstat() refuses a parent that is itself a link. Links higher up in the path are resolved by
    // realpath(), and the resolved path is used from here on.
    if (exportParent.isEmpty() || ::lstat(QFile::encodeName(exportParent).constData(), &st) != 0
        || !S_ISDIR(st.st_mode) || !(real = ::realpath(QFile::encodeName(exportParent).constData(), nullptr))) {
        fail("Choose an existing local export directory");
    }
    const QString canonical = QFile::decodeName(real);
    std::free(real);

    auto stage = std::make_shared<ExportStage>();
    stage->exportParent = canonical;
    // Binds the stage to this evidence; publishExport refuses a stage whose digest differs from
    // its own.
    stage->evidenceDigest = jsonDigest(m_evidence);
    stage->staging = StagingFolder::create(canonical, QStringLiteral(".native-evidence-"));
    if (!stage->staging)
        fail("Cannot stage native evidence export");

    const QByteArray csv = chartCsv(cancel);
    const QString csvDigest = writeStagedFile(cancel, *stage, kCsvName, csv);
    const QString inspectionDigest =
        writeStagedFile(cancel, *stage, kInspectionName, QJsonDocument(m_evidence).toJson(QJsonDocument::Indented));
    // Written last because it holds the digests of the other two files. It does not list itself;
    // its own digest is kept in the stage.
    QJsonObject manifest;
    manifest.insert(QStringLiteral("contract"), QStringLiteral("native-indexed-export-1"));
    manifest.insert(QStringLiteral("evidence_digest"), stage->evidenceDigest);
    manifest.insert(QStringLiteral("files"), QJsonObject{{kCsvName, csvDigest}, {kInspectionName, inspectionDigest}});
    manifest.insert(QStringLiteral("encrypted"), false);
    manifest.insert(QStringLiteral("authenticated_signature"), false);
    manifest.insert(QStringLiteral("professional_ready"), false);
    writeStagedFile(cancel, *stage, kManifestName, QJsonDocument(manifest).toJson(QJsonDocument::Indented));
    checkCancel(cancel);
    return stage;
}

// Trusts neither the time since staging nor the staged files: it reloads the recording, then
// checks the folder, its list of names and each file's type, size and digest before the rename.
// The isPublished test keeps a stage from being published twice.
QString NativeRecordingEvidence::publishExport(KestrilonNext::Store &store, const QString &examId,
                                               ExportStage &stage) const
{
    if (!stage.staging || stage.staging->isPublished() || stage.evidenceDigest != jsonDigest(m_evidence))
        fail("Invalid prepared export snapshot");
    // Runs the complete verification again from the files on disk. The source clock bytes need no
    // comparison of their own, because their digest is part of the evidence object when a clock is
    // required.
    const auto fresh = load(store, examId, m_receiptPath);
    if (fresh->m_evidence != m_evidence || fresh->m_chartBytes != m_chartBytes)
        fail("Native evidence changed; inspect it again before exporting");
    if (!stage.staging->stillHeld())
        fail("Staged export directory changed");
    QStringList listed;
    QStringList recorded;
    for (const auto &entry : stage.fileDigests)
        recorded << entry.first;
    std::sort(recorded.begin(), recorded.end());
    // Exactly the CSV, the inspection and the manifest may be present. The lists are compared in
    // order, so entries() has to deliver its names sorted as well.
    if (!stage.staging->entries(listed) || recorded.size() != 3 || listed != recorded
        || stage.fileSizes.size() != 3)
        fail("Staged export contains missing or unexpected artifacts");
    for (const QString &name : recorded) {
        const QString path = stage.staging->path() + QLatin1Char('/') + name;
        const qint64 size = stage.fileSizes.at(name);
        struct stat st;
        // A cheap check before hashing: lstat() exposes a link put in the file's place, and a
        // different size ends the matter at once.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size)
            fail("Staged export artifact changed or redirects");
        QString digest;
        try {
            LockedEvidenceFile file(path, std::max<qint64>(1, size));
            if (file.size() != size)
                fail("Staged export artifact unavailable");
            // Has its own handler so that a failure during hashing is reported as a checksum
            // change, while a failure to open is reported as an unavailable file.
            try {
                digest = file.sha256Hex();
            } catch (const LockedEvidenceFile::Error &) {
                fail("Staged export artifact checksum changed before publication");
            }
        } catch (const LockedEvidenceFile::Error &) {
            fail("Staged export artifact unavailable");
        }
        if (digest != stage.fileDigests.at(name))
            fail("Staged export artifact checksum changed before publication");
    }
    // A fresh UUID gives each export a folder name of its own, so repeated exports of one
    // recording do not collide.
    const QString finalName = QStringLiteral("native-indexed-evidence-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (stage.staging->publishAs(finalName) != 0)
        fail("Cannot publish new native evidence export");
    return stage.exportParent + QLatin1Char('/') + finalName;
}

// Does both steps in one call and without cancellation. The load here spares the writing when the
// evidence is already stale; publishExport loads once more, since the files may change while the
// stage is being written.
QString NativeRecordingEvidence::exportNow(KestrilonNext::Store &store, const QString &examId,
                                           const QString &exportParent) const
{
    const auto fresh = load(store, examId, m_receiptPath);
    if (fresh->m_evidence != m_evidence)
        fail("Native evidence changed; inspect again before export");
    const std::shared_ptr<ExportStage> stage = stageExport(exportParent, nullptr);
    return publishExport(store, examId, *stage);
}
