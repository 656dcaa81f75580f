/*
 * Checks that the frame rows of a native sidecar refer correctly to the capture rows recorded for
 * the same session. The capture device is read twice: auditCameraCaptureHost validates and hashes
 * it, then a second pass builds a table indexed by frame number, and both passes must agree on
 * bytes and hash. Each native row then goes in file order through NativeAudit, which enforces the
 * sequence header, body, close request, summary, end and looks up referenced frames in the table.
 * Contradictions throw a code, rows that merely cannot be linked are counted, and the counters
 * become the final document with its status and diagnostics.
 */
#include "camera/evidence/CameraCaptureReferenceAudit.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraCaptureHostAudit.h"
#include "camera/evidence/ReferenceLineReader.h"
#include "evidence/JsonDigest.h"
#include "evidence/StrictEvidenceJson.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

// 2^53 - 1, the largest value up to which a double represents each whole number without merging
// neighbours.
constexpr qint64 safeIntegerMaximum = 9007199254740991LL;
constexpr qint64 nativeRowBound = 500000;
constexpr qint64 denseRowBound = 500000;
// The native input may have 256 MiB with lines of 8 MiB, the capture input 64 MiB with lines of 1
// MiB. These capture limits apply to the second pass; the first one uses those of
// CameraHelperOutputs.
constexpr qint64 nativeSizeBound = 268435456;
constexpr qint32 nativeLineBound = 8388608;
constexpr qint64 denseSizeBound = 67108864;
constexpr qint32 denseLineBound = 1048576;

[[noreturn]] void failCameraCaptureReferenceAudit(const char *code)
{
    throw std::runtime_error(code);
}

// What a native frame must match in one capture row. The position in the vector is the row's
// frame_index, which holds because auditCameraCaptureHost requires that index to equal the row
// number.
struct DenseCaptureEntry
{
    qint64 captureSequence;
    qint64 captureTimestampMs;
    std::uint64_t readCompletionTicks;
};

bool isObject(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).isObject();
}

bool isBool(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).isBool();
}

bool isString(const QJsonObject &o, const char *key, const char *text)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() && v.toString() == QLatin1String(text);
}

// A key left out and a key set to null both mean "not given" for the optional recording members.
bool absentOrNull(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() || v.isNull();
}

// Claims that no native row may make. They may be absent, but where one is present it has to be
// exactly false; rejectPositiveQualifications applies the list to one object level at a time.
const QStringList &qualificationKeys()
{
    static const QStringList keys{
        "source_write_performed", "legacy_mutation_performed", "authenticated", "shared_clock_verified",
        "pts_verified", "exposure_time_verified", "device_time_verified", "speech_timing_verified",
        "professional_ready", "media_accepted", "activation_allowed", "activation_eligible",
        "live_delivery_eligible", "full_capture_coverage_verified", "encoded_video_decoded",
        "automated_deception_scoring", "clinical_database_imported"};
    return keys;
}

// Lets callers list keys in whatever order reads best. A name listed twice would make the
// comparison in exactKeys fail for every object.
QStringList sortedKeys(const QStringList &keys)
{
    QStringList sorted = keys;
    sorted.sort();
    return sorted;
}

// Refuses surplus keys as well as absent ones, so a new member in a row format has to be added to
// the matching list here.
bool exactKeys(const QJsonObject &object, const QStringList &keys)
{
    return object.keys() == sortedKeys(keys);  // QJsonObject::keys() is sorted
}

bool startsWithBom(const QByteArray &line)
{
    return line.startsWith("\xEF\xBB\xBF");
}

// State machine over the native rows. Rows must be fed in file order, and complete() is called
// after the last one. The clock, the close request and the table are held by reference, so they
// have to outlive the object and stay unchanged while it works.
class NativeAudit
{
public:
    NativeAudit(const QJsonObject &hostClock, const QJsonObject &closeRequest, std::uint64_t origin,
                std::uint64_t stop, const std::vector<DenseCaptureEntry> &dense)
        : m_clock(hostClock), m_close(closeRequest), m_origin(origin), m_stop(stop), m_dense(dense)
    {
    }

    void row(const QJsonObject &row);
    // Catches a stream that stops early. Order has been enforced row by row already; what remains
    // open is whether the closing rows came at all.
    void complete() const
    {
        if (!m_header || !m_closeSeen || !m_summarySeen || !m_end)
            failCameraCaptureReferenceAudit("native_camera_reference_incomplete_close");
    }

    // An accepted frame row adds one to exactly one of anchored, unreferenced, cached, degraded,
    // preContext and unsupported, so these six sum to frameRows. nonincreasing is separate and can
    // rise for a row in any of them.
    qint64 nativeRows = 0, frameRows = 0, anchored = 0, unreferenced = 0, cached = 0, degraded = 0, preContext = 0,
           unsupported = 0, nonincreasing = 0, pauses = 0, resumes = 0, states = 0, incidents = 0;
    QJsonObject summaryResult;

private:
    void header(const QJsonObject &row);
    void summary(const QJsonObject &row);
    void frame(const QJsonObject &row);
    void control(const QJsonObject &row, const QStringList &keys, bool state);

    const QJsonObject &m_clock;
    const QJsonObject &m_close;
    std::uint64_t m_origin;
    std::uint64_t m_stop;
    const std::vector<DenseCaptureEntry> &m_dense;

    // These flags go from false to true and never back. m_acknowledged is set by the first frame
    // that carries the current clock context, and makes later frames subject to stricter rules.
    bool m_header = false, m_closeSeen = false, m_summarySeen = false, m_end = false, m_acknowledged = false;
    // Starts below the lowest allowed sequence, so a first frame numbered 0 is not counted as
    // nonincreasing.
    qint64 m_previousSequence = -1;
    // Capture sequences start at 1, so 0 lets any first anchor pass the strict order test.
    qint64 m_previousAnchored = 0;
    // 0 stands for "no observation yet"; it cannot be mistaken for a reading because
    // readReferenceTicks refuses zero.
    std::uint64_t m_lastObservation = 0;
};

// Dispatches by kind, with the order of the tests forming the protocol. Each state flag is set
// after its row has been checked, so a refused row never advances the state.
void NativeAudit::row(const QJsonObject &row)
{
    const QJsonValue kindValue = row.value(QStringLiteral("kind"));
    // A kind that is missing or no string becomes empty and matches no branch: it fails as a
    // missing header on the first row and as an unsupported kind in the body.
    const QString kind = kindValue.isString() ? kindValue.toString() : QString();
    // Runs before all state checks but looks at the top level only; frame() repeats it for the
    // nested recording and payload.
    rejectPositiveQualifications(row);

    if (m_end)
        failCameraCaptureReferenceAudit("native_camera_reference_rows_after_end");
    if (!m_header) {
        if (kind != QLatin1String("session"))
            failCameraCaptureReferenceAudit("native_camera_reference_header_required");
        header(row);
        // Stricter than the check above, as both keys must be present and false.
        // legacy_format_changed is not in the general list, so it is tested only here.
        requireFalseClaims(row, {"legacy_format_changed", "automated_deception_scoring"});
        m_header = true;
        return;
    }
    if (kind == QLatin1String("camera_close_request")) {
        // The stored request must equal the caller's as a whole object. A second request is
        // refused, even an identical one.
        if (m_closeSeen || m_summarySeen || !exactKeys(row, {"kind", "request"}) || !isObject(row, "request")
            || row.value(QStringLiteral("request")).toObject() != m_close)
            failCameraCaptureReferenceAudit("native_camera_reference_close_mismatch");
        m_closeSeen = true;
        return;
    }
    if (kind == QLatin1String("session_summary")) {
        // Exactly one summary may follow the close request; a summary without it is refused.
        if (!m_closeSeen || m_summarySeen || !exactKeys(row, {"kind", "summary"}) || !isObject(row, "summary"))
            failCameraCaptureReferenceAudit("native_camera_reference_summary_order");
        summary(row.value(QStringLiteral("summary")).toObject());
        m_summarySeen = true;
        return;
    }
    if (kind == QLatin1String("session_end")) {
        if (!m_closeSeen || !m_summarySeen || !exactKeys(row, {"kind", "relative_time_ms"}))
            failCameraCaptureReferenceAudit("native_camera_reference_incomplete_close");
        readReferenceInteger(row, QStringLiteral("relative_time_ms"), 0);
        m_end = true;
        return;
    }
    // Once the close request is seen, only the summary and the end row, handled above, are still
    // valid. A frame, pause or incident written later lands here.
    if (m_closeSeen || m_summarySeen)
        failCameraCaptureReferenceAudit("native_camera_reference_row_after_close_request");
    if (kind == QLatin1String("pause") || kind == QLatin1String("resume")) {
        control(row, {"kind", "relative_time_ms"}, false);
        // Both kinds share one check and differ only in the counter. They are not paired up, so
        // two pauses in a row are accepted.
        ++(kind == QLatin1String("pause") ? pauses : resumes);
        return;
    }
    if (kind == QLatin1String("camera_state")) {
        control(row, {"kind", "active", "recorded_sample_index", "relative_time_ms"}, true);
        ++states;
        return;
    }
    if (kind == QLatin1String("camera_incident")) {
        if (!exactKeys(row, {"kind", "message", "relative_time_ms"}) || !row.value(QStringLiteral("message")).isString())
            failCameraCaptureReferenceAudit("native_camera_reference_invalid_incident");
        // The message only has to be a string. Its text is not interpreted, which the diagnostics
        // state whenever incidents occur.
        readReferenceInteger(row, QStringLiteral("relative_time_ms"), 0);
        ++incidents;
        return;
    }
    // Other incidents are counted, but one about the clock ends the audit, because the tick
    // comparisons rest on that clock.
    if (kind == QLatin1String("camera_clock_incident"))
        failCameraCaptureReferenceAudit("native_camera_reference_clock_incident");
    // A second session header also ends here, since the header branch is used once only.
    if (kind != QLatin1String("frame"))
        failCameraCaptureReferenceAudit("native_camera_reference_unsupported_row_kind");
    frame(row);
}

void NativeAudit::control(const QJsonObject &row, const QStringList &keys, bool state)
{
    if (!exactKeys(row, keys))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_control");
    // A camera_state row is accepted only when it reports the camera as inactive; active set to
    // true is refused as an invalid control.
    if (state) {
        const QJsonValue active = row.value(QStringLiteral("active"));
        if (!active.isBool() || active.toBool())
            failCameraCaptureReferenceAudit("native_camera_reference_invalid_control");
        readReferenceInteger(row, QStringLiteral("recorded_sample_index"), 0);
    }
    readReferenceInteger(row, QStringLiteral("relative_time_ms"), 0);
}

void NativeAudit::header(const QJsonObject &row)
{
    // Tested ahead of the key list so that a sidecar of another contract or provider is reported
    // as an unsupported variant and not as a malformed header.
    if (!isString(row, "contract", "kestrilon-camera-1.0.0") || !isString(row, "provider", "computer_camera")
        || row.value(QStringLiteral("recording_receipt_required")) != QJsonValue(true)
        || !isObject(row, "camera_clock_context"))
        failCameraCaptureReferenceAudit("native_camera_reference_unsupported_variant");
    if (!exactKeys(row, {"kind", "contract", "session_id", "provider", "camera_index", "camera_active",
                         "recording_receipt_required", "legacy_format_changed", "automated_deception_scoring",
                         "camera_clock_context", "host_clock_status"}))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_header");
    const qint64 session = readReferenceInteger(row, QStringLiteral("session_id"), 1);
    const qint64 index = readReferenceInteger(row, QStringLiteral("camera_index"), 0);
    // The session number is turned back into a JSON number for the comparison. Camera index 1024
    // is still accepted, and the declared context has to equal the audited clock in full.
    if (QJsonValue(double(session)) != m_clock.value(QStringLiteral("session_id")) || index > 1024
        || !isBool(row, "camera_active") || row.value(QStringLiteral("camera_clock_context")).toObject() != m_clock
        || !isString(row, "host_clock_status", "context_declared_not_capture_or_media_qualification"))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_header");
}

// Compares the closing summary with what the frames have shown. It runs after the close request,
// when no further frame can arrive, so m_acknowledged and m_lastObservation have their final
// values.
void NativeAudit::summary(const QJsonObject &summary)
{
    // Always throws, so the code after each call can rely on the condition tested before it.
    const auto invalid = []() { failCameraCaptureReferenceAudit("native_camera_reference_invalid_summary"); };
    if (!exactKeys(summary, {"contract", "sample_rate_hz", "metrics", "automated_deception_scoring",
                             "clinical_database_imported", "host_clock"})
        || !isString(summary, "contract", "kestrilon-camera-summary-1.0.0") || !isObject(summary, "metrics")
        || !isObject(summary, "host_clock"))
        invalid();
    const QJsonValue rate = summary.value(QStringLiteral("sample_rate_hz"));
    if (!rate.isDouble() || rate.toDouble() != 60.0)
        invalid();
    const QJsonObject clock = summary.value(QStringLiteral("host_clock")).toObject();
    if (!exactKeys(clock, {"context", "acknowledged", "failed", "last_sparse_observation_ticks",
                           "shared_clock_verified", "authenticated", "professional_ready"})
        || !isObject(clock, "context") || clock.value(QStringLiteral("context")).toObject() != m_clock
        || !isBool(clock, "acknowledged"))
        invalid();
    const bool acknowledged = clock.value(QStringLiteral("acknowledged")).toBool();
    // One direction only: when a frame has carried the context, the summary must say acknowledged,
    // but a summary may say so without such a frame.
    if (m_acknowledged && !acknowledged)
        invalid();
    requireFalseClaims(summary, {"automated_deception_scoring", "clinical_database_imported"});
    requireFalseClaims(clock, {"failed", "shared_clock_verified", "authenticated", "professional_ready"});
    const QJsonValue last = clock.value(QStringLiteral("last_sparse_observation_ticks"));
    // Null means that the summary knows no observation, which contradicts any frame that supplied
    // one.
    if (last.isNull()) {
        if (m_lastObservation != 0)
            failCameraCaptureReferenceAudit("native_camera_reference_summary_ticks_missing");
    } else {
        const std::uint64_t ticks = readReferenceTicks(last);
        // The summary may name a later observation than the last frame did, but not an earlier one
        // or one after the stop request. With a last frame at 800 and a stop at 900, ticks from
        // 800 to 900 pass and 799 is refused.
        if (ticks < m_origin || ticks < m_lastObservation || ticks > m_stop || !acknowledged)
            failCameraCaptureReferenceAudit("native_camera_reference_summary_ticks_mismatch");
    }
    summaryResult = QJsonObject{{QStringLiteral("acknowledged"), acknowledged},
                                {QStringLiteral("last_sparse_observation_available"), !last.isNull()},
                                {QStringLiteral("sparse_summary_not_full_persisted_inventory"), true}};
}

// Works from shape to context to reference to payload. Rows from before the recording context
// leave early; the others must have a valid context and reference before the payload decides which
// counter they belong to.
void NativeAudit::frame(const QJsonObject &row)
{
    ++frameRows;
    requireReferenceCondition(isString(row, "contract", "kestrilon-camera-1.0.0")
                                  && isString(row, "provider", "computer_camera") && isBool(row, "camera_ok")
                                  && isBool(row, "measurement_valid") && isObject(row, "metrics")
                                  && isObject(row, "recording") && !row.contains(QStringLiteral("preview_jpeg"))
                                  && !row.contains(QStringLiteral("instance")),
                              "native_camera_reference_invalid_frame");
    const QJsonValue sequenceValue = row.value(QStringLiteral("sequence"));
    requireReferenceCondition(sequenceValue.isDouble() && std::isfinite(sequenceValue.toDouble())
                                  && std::floor(sequenceValue.toDouble()) == sequenceValue.toDouble()
                                  && sequenceValue.toDouble() >= 0 && sequenceValue.toDouble() < 1e12,
                              "native_camera_reference_publication_range");
    const qint64 sequence = qint64(sequenceValue.toDouble());
    // A repeated or falling publication number is counted, not refused. The comparison is with the
    // previous row, so 5, 3, 4 counts once.
    if (sequence <= m_previousSequence)
        ++nonincreasing;
    m_previousSequence = sequence;

    // These calls are made for their range checks; the values are not needed here.
    readReferenceInteger(row, QStringLiteral("relative_time_ms"), 0);
    readReferenceInteger(row, QStringLiteral("recorded_sample_index"), 0);
    readReferenceInteger(row, QStringLiteral("source_timestamp_ms"), 1);
    // The face count is part of the frame's shape: any value but 0, 1 or 2 refuses the frame itself.
    const QJsonValue faces = row.value(QStringLiteral("face_count"));
    requireReferenceCondition(faces.isDouble()
                                  && (faces.toDouble() == 0 || faces.toDouble() == 1 || faces.toDouble() == 2),
                              "native_camera_reference_invalid_frame");

    const QJsonObject recording = row.value(QStringLiteral("recording")).toObject();
    const QJsonValue payloadValue = row.value(QStringLiteral("harrowfield_payload"));
    // toObject() gives an empty object for anything that is no object, so payloadValue is kept as
    // well: an empty payload object can be a degraded row, while a missing payload is an
    // unsupported one.
    const QJsonObject payload = payloadValue.toObject();
    rejectPositiveQualifications(recording);
    if (payloadValue.isObject())
        rejectPositiveQualifications(payload);

    requireReferenceCondition(isBool(recording, "active") && isBool(recording, "paused"),
                              "native_camera_reference_invalid_recording");
    if (!absentOrNull(recording, "session_id"))
        readReferenceInteger(recording, QStringLiteral("session_id"), 0);

    const QJsonValue clockSession = m_clock.value(QStringLiteral("session_id"));
    const bool active = recording.value(QStringLiteral("active")) == QJsonValue(true);
    const bool sameSession = recording.contains(QStringLiteral("session_id"))
                             && recording.value(QStringLiteral("session_id")) == clockSession;
    // Until a frame has carried the context, rows of an inactive recording or another session are
    // expected and only counted. After that the same row fails the next check, because the context
    // may not be lost again before the close.
    if (!m_acknowledged && (!active || !sameSession)) {
        ++preContext;
        return;
    }
    const QJsonValue status = recording.value(QStringLiteral("host_clock_status"));
    // The context is compared in full, not just by session number, and the two status texts are
    // the only ones accepted.
    requireReferenceCondition(active && sameSession && isObject(recording, "camera_clock_context")
                                  && recording.value(QStringLiteral("camera_clock_context")).toObject() == m_clock
                                  && recording.value(QStringLiteral("capture_independent_of_analysis")) == QJsonValue(true)
                                  && (status == QJsonValue(QStringLiteral("awaiting_first_capture"))
                                      || status == QJsonValue(QStringLiteral("observed_unqualified"))),
                              "native_camera_reference_current_context_mismatch");
    requireFalseClaims(recording, {"shared_clock_verified", "authenticated", "professional_ready"});
    // Set as soon as the context is proven, before the reference is looked at, so a frame still
    // awaiting its first capture acknowledges too.
    m_acknowledged = true;

    const QJsonValue error = recording.value(QStringLiteral("error"));
    requireReferenceCondition(error.isString() && error.toString().isEmpty(), "native_camera_reference_recording_error");

    const bool indexGiven = !absentOrNull(recording, "frame_index");
    const bool clockGiven = !absentOrNull(recording, "capture_host_clock");
    // Frame index and observation are given together or not at all; either one alone could not be
    // checked against the other.
    requireReferenceCondition(indexGiven == clockGiven, "native_camera_reference_partial_reference");
    const bool referenced = indexGiven;
    qint64 frameIndex = -1;
    if (referenced) {
        requireReferenceCondition(recording.value(QStringLiteral("paused")) == QJsonValue(false),
                                  "native_camera_reference_paused_reference");
        const QJsonValue index = recording.value(QStringLiteral("frame_index"));
        // A value that is no number becomes -1 and fails the range test. With a table of three
        // entries the valid indexes are 0, 1 and 2. This has to precede the table accesses below.
        const double d = index.toDouble(-1);
        requireReferenceCondition(index.isDouble() && std::isfinite(d) && std::floor(d) == d && d >= 0
                                      && d < double(m_dense.size()),
                                  "native_camera_reference_index_out_of_inventory");
        frameIndex = qint64(d);
        const QJsonValue observation = recording.value(QStringLiteral("capture_host_clock"));
        // A row with an observation must have the status observed_unqualified;
        // awaiting_first_capture would contradict it. An unreferenced row may have either.
        requireReferenceCondition(observation.isObject()
                                      && isValidCameraCaptureHostQpc(observation.toObject(), m_clock)
                                      && status == QJsonValue(QStringLiteral("observed_unqualified")),
                                  "native_camera_reference_invalid_observation");
        const std::uint64_t ticks = readReferenceTicks(
            observation.toObject().value(QStringLiteral("capture_read_completion_ticks")));
        // The ticks must be those of the very table row the index names. Several frames may repeat
        // one observation, so 500, 500, 700 passes, but a return to 500 afterwards does not, nor
        // does a value after the stop request.
        requireReferenceCondition(ticks == m_dense[std::size_t(frameIndex)].readCompletionTicks
                                      && ticks >= m_lastObservation && ticks <= m_stop,
                                  "native_camera_reference_observation_mismatch");
        // Advanced before the payload is classified, so cached and unsupported rows with a
        // reference also raise the minimum that the summary has to reach.
        m_lastObservation = ticks;
    }

    if (!payloadValue.isObject()) {
        ++unsupported;
        return;
    }
    // Any one of these keys marks the payload as a capture. A half-filled one is then refused by
    // the checks below and cannot slip through as merely unsupported.
    const bool capturePayload = payload.contains(QStringLiteral("capture_sequence"))
                                || payload.contains(QStringLiteral("capture_timestamp_ms"))
                                || payload.contains(QStringLiteral("kestrilon_runtime_contract"));
    // Degraded means an empty object or one holding nothing but the observation copy.
    const bool degradedPayload = payload.isEmpty()
                                 || (payload.size() == 1 && payload.contains(QStringLiteral("capture_host_clock")));
    const QJsonValue payloadClock = payload.value(QStringLiteral("capture_host_clock"));
    const QJsonValue recordingClock = recording.value(QStringLiteral("capture_host_clock"));
    if (capturePayload) {
        requireReferenceCondition(isString(payload, "kestrilon_runtime_contract", "kestrilon-camera-runtime-2.0.0")
                                      && isObject(payload, "raw_face")
                                      && isString(row, "graph_units_contract", "kestrilon-camera-graph-2.0.0")
                                      && isString(row, "parity_contract", "harrowfield-camera-parity-1.0.0")
                                      && isString(row, "engine", "Harrowfield/AffectiveEngine"),
                                  "native_camera_reference_unsupported_payload");
        const QJsonValue backend = row.value(QStringLiteral("capture_backend"));
        // The camera index is looked at only for a known backend, but both failures share one
        // code. It must be a whole number from 0 to 1024, as in the header.
        bool backendOk = backend == QJsonValue(QStringLiteral("DirectShow"))
                         || backend == QJsonValue(QStringLiteral("platform_default"));
        if (backendOk) {
            const QJsonValue index = row.value(QStringLiteral("camera_index"));
            const double d = index.toDouble(-1);
            backendOk = index.isDouble() && std::floor(d) == d && d >= 0 && d <= 1024;
        }
        requireReferenceCondition(backendOk, "native_camera_reference_unsupported_capture_backend");
        const QJsonObject rawFace = payload.value(QStringLiteral("raw_face")).toObject();
        const qint64 captureSequence = readReferenceInteger(payload, QStringLiteral("capture_sequence"), 1);
        const qint64 captureTimestamp = readReferenceInteger(payload, QStringLiteral("capture_timestamp_ms"), 1);
        const qint64 timestamp = readReferenceInteger(payload, QStringLiteral("timestamp_ms"), 1);
        const qint64 rawTimestamp = readReferenceInteger(rawFace, QStringLiteral("timestamp_ms"), 1);
        const qint64 sourceTimestamp = readReferenceInteger(row, QStringLiteral("source_timestamp_ms"), 1);
        // The capture time is stored in four places, and the other three copies must equal
        // capture_timestamp_ms.
        requireReferenceCondition(timestamp == captureTimestamp && rawTimestamp == captureTimestamp
                                      && sourceTimestamp == captureTimestamp,
                                  "native_camera_reference_wall_copy_mismatch");
        // Without a reference in the recording, an observation in the payload would belong to
        // nothing, so it is refused. The row itself is valid and counted as unreferenced.
        if (!referenced) {
            requireReferenceCondition(payloadClock.isUndefined() || payloadClock.isNull(),
                                      "native_camera_reference_orphan_observation");
            ++unreferenced;
            return;
        }
        // Both copies of the observation must be equal as whole objects, not only in their ticks.
        requireReferenceCondition(payloadClock.isObject() && payloadClock == recordingClock,
                                  "native_camera_reference_observation_copy_mismatch");
        const DenseCaptureEntry &entry = m_dense[std::size_t(frameIndex)];
        // Ticks were matched earlier; with sequence and timestamp the row now agrees with the
        // table entry on all three stored values. For frame_index 2 that is the third capture row.
        requireReferenceCondition(entry.captureSequence == captureSequence && entry.captureTimestampMs == captureTimestamp,
                                  "native_camera_reference_capture_mismatch");
        // Anchors must rise strictly, so a capture cannot be anchored twice. That is why the
        // document can give the anchored count as the number of distinct captures too.
        requireReferenceCondition(captureSequence > m_previousAnchored, "native_camera_reference_anchor_order");
        m_previousAnchored = captureSequence;
        ++anchored;
        return;
    }
    // A payload without capture data is acceptable only when the row admits it, with camera_ok and
    // measurement_valid both false.
    if (degradedPayload) {
        requireReferenceCondition(row.value(QStringLiteral("camera_ok")) == QJsonValue(false)
                                      && row.value(QStringLiteral("measurement_valid")) == QJsonValue(false),
                                  "native_camera_reference_invalid_degraded_row");
        if (!referenced) {
            requireReferenceCondition(payloadClock.isUndefined() || payloadClock.isNull(),
                                      "native_camera_reference_orphan_observation");
            ++degraded;
        } else {
            // A degraded row with a reference repeats a known observation. It is counted as cached
            // and leaves m_previousAnchored alone, so it takes no part in the anchor order.
            requireReferenceCondition(payloadClock.isObject() && payloadClock == recordingClock,
                                      "native_camera_reference_observation_copy_mismatch");
            ++cached;
        }
        return;
    }
    // An object of unknown shape is not refused, but it keeps the status from being reported as
    // consistent.
    ++unsupported;
}

} // namespace

void requireReferenceCondition(bool condition, const char *code)
{
    if (!condition)
        failCameraCaptureReferenceAudit(code);
}

// Returns whole numbers from `minimum` to 2^53 - 1. A missing key, a string, a fraction such as
// 12.5 and a value below the minimum all give the same code.
qint64 readReferenceInteger(const QJsonObject &object, const QString &key, qint64 minimum)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_integer");
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < double(minimum) || d > double(safeIntegerMaximum))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_integer");
    return qint64(d);
}

std::uint64_t readReferenceTicks(const QJsonValue &value)
{
    // Canonical decimal form: no sign, no leading zero, no plain 0. \z also refuses a trailing
    // line feed, which $ would let through. At most 19 digits always fit in 64 unsigned bits, so
    // the tighter limit is maximumCameraTicks below.
    static const QRegularExpression pattern(QStringLiteral("\\A[1-9][0-9]{0,18}\\z"));
    if (!value.isString() || !pattern.match(value.toString()).hasMatch())
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_ticks");
    bool ok = false;
    const quint64 ticks = value.toString().toULongLong(&ok);
    if (!ok || ticks > maximumCameraTicks)
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_ticks");
    return ticks;
}

// A missing key fails too, because an undefined value is not equal to false. Compare
// rejectPositiveQualifications, which lets absent keys pass.
void requireFalseClaims(const QJsonObject &object, const QStringList &keys)
{
    for (const QString &key : keys) {
        if (object.value(key) != QJsonValue(false))
            failCameraCaptureReferenceAudit("native_camera_reference_unsupported_qualification");
    }
}

void rejectPositiveQualifications(const QJsonObject &object)
{
    for (const QString &key : qualificationKeys()) {
        // Presence is what triggers the test: null, 0 or a string is refused just like true.
        if (object.contains(key) && object.value(key) != QJsonValue(false))
            failCameraCaptureReferenceAudit("native_camera_reference_unsupported_qualification");
    }
}

// Paths from the root of a native row, passed to the strict parser with each line. One set serves
// all row kinds, so a given row lacks many of them; /request/session_id, for example, belongs to
// the close request alone.
const QSet<QString> &sidecarIntegerPointers()
{
    static const QSet<QString> pointers{
        "/sequence", "/relative_time_ms", "/recorded_sample_index", "/session_id", "/camera_index",
        "/source_timestamp_ms", "/face_count", "/recording/session_id", "/recording/frame_index",
        "/recording/camera_clock_context/session_id", "/recording/capture_host_clock/session_id",
        "/camera_clock_context/session_id", "/request/session_id", "/request/camera_clock_context/session_id",
        "/summary/sample_rate_hz", "/summary/host_clock/context/session_id", "/harrowfield_payload/capture_sequence",
        "/harrowfield_payload/capture_timestamp_ms", "/harrowfield_payload/timestamp_ms",
        "/harrowfield_payload/raw_face/timestamp_ms", "/harrowfield_payload/capture_host_clock/session_id"};
    return pointers;
}

// Expects a hostClock that has already passed isValidCameraHostClock, since the origin is read
// straight from its source_clock. A request that reports a failed camera clock is refused.
void requireCameraCloseRequest(const QJsonObject &closeRequest, const QJsonObject &hostClock,
                               std::uint64_t sourceGateTicks)
{
    if (!exactKeys(closeRequest, {"contract", "session_id", "camera_clock_context", "stop_request_ticks",
                                  "camera_clock_failed"})
        || !isString(closeRequest, "contract", "native-camera-close-request-1")
        || closeRequest.value(QStringLiteral("session_id")) != hostClock.value(QStringLiteral("session_id"))
        || !isObject(closeRequest, "camera_clock_context")
        || closeRequest.value(QStringLiteral("camera_clock_context")).toObject() != hostClock
        || closeRequest.value(QStringLiteral("camera_clock_failed")) != QJsonValue(false))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_close_request");
    const std::uint64_t stop = readReferenceTicks(closeRequest.value(QStringLiteral("stop_request_ticks")));
    const std::uint64_t origin = readCanonicalTicks(hostClock.value(QStringLiteral("source_clock")).toObject(),
                                                    QStringLiteral("origin_ticks"));
    // The stop may not precede the origin or a known gate. With origin 100 and gate 150, a stop at
    // 140 is refused; with gate 0, meaning unknown, the same stop passes.
    if (stop < origin || (sourceGateTicks != 0 && stop < sourceGateTicks))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_close_ticks");
}

QJsonObject auditCameraCaptureReferences(QIODevice &native, QIODevice &capture, const QJsonObject &hostClock,
                                         const QJsonObject &closeRequest, std::uint64_t sourceGateTicks,
                                         const CameraCancelCallback &cancel)
{
    throwIfReferenceCancelled(cancel);
    // One device for both roles cannot work: reading and rewinding the capture would move the
    // position of the native reader.
    if (&native == &capture)
        failCameraCaptureReferenceAudit("native_camera_reference_devices_must_differ");
    const QJsonValue sessionValue = hostClock.value(QStringLiteral("session_id"));
    const double sessionNumber = sessionValue.toDouble(0);
    // The number is proven whole and within int range before the cast, because converting a double
    // outside that range to int is undefined behaviour. The order of the || terms matters for
    // this.
    if (!sessionValue.isDouble() || std::floor(sessionNumber) != sessionNumber || sessionNumber < 1
        || sessionNumber > 2147483647.0 || !isValidCameraHostClock(hostClock, int(sessionNumber)))
        failCameraCaptureReferenceAudit("native_camera_reference_invalid_context");
    requireCameraCloseRequest(closeRequest, hostClock, sourceGateTicks);
    const std::uint64_t stop = readReferenceTicks(closeRequest.value(QStringLiteral("stop_request_ticks")));
    const std::uint64_t origin = readCanonicalTicks(hostClock.value(QStringLiteral("source_clock")).toObject(),
                                                    QStringLiteral("origin_ticks"));

    ReferenceLineReader nativeReader(native, nativeSizeBound, nativeLineBound, cancel);

    // First pass over the capture: validates every row and leaves the device at its end.
    const QJsonObject captureAudit = auditCameraCaptureHost(capture, hostClock, sourceGateTicks, cancel);
    const qint64 rows = readJsonSafeInteger(captureAudit, QStringLiteral("rows"), true);
    if (rows > denseRowBound)
        failCameraCaptureReferenceAudit("native_camera_reference_index_bound");
    std::vector<DenseCaptureEntry> dense;
    dense.reserve(std::size_t(rows));

    // The second pass has to start at the first byte again, or the table positions would no longer
    // match the frame indexes.
    if (!capture.seek(0) || capture.pos() != 0)
        failCameraCaptureReferenceAudit("native_camera_reference_dense_rewind_failed");
    QJsonObject captureInput;
    {
        ReferenceLineReader denseReader(capture, denseSizeBound, denseLineBound, cancel);
        QByteArray line;
        while (denseReader.readLine(line)) {
            // Stops before the table grows beyond the audited count, so an input that gained rows
            // is noticed without being read in full.
            if (qint64(dense.size()) >= rows)
                failCameraCaptureReferenceAudit("native_camera_reference_dense_changed");
            if (startsWithBom(line))
                failCameraCaptureReferenceAudit("native_camera_reference_bom");
            const QJsonObject row = parseStrictDenseRow(line);
            DenseCaptureEntry entry;
            entry.captureSequence = readJsonSafeInteger(row, QStringLiteral("capture_sequence"), true);
            entry.captureTimestampMs = readJsonSafeInteger(row, QStringLiteral("capture_timestamp_ms"), false);
            entry.readCompletionTicks = readReferenceTicks(row.value(QStringLiteral("capture_host_clock"))
                                                               .toObject()
                                                               .value(QStringLiteral("capture_read_completion_ticks")));
            dense.push_back(entry);
        }
        captureInput = denseReader.finish();
    }
    // Row count, byte count and hash must equal those of the first pass. Only then do the checks
    // made there, including index equals row number, also hold for the table.
    if (qint64(dense.size()) != rows || captureInput.value(QStringLiteral("bytes")) != captureAudit.value(QStringLiteral("bytes"))
        || captureInput.value(QStringLiteral("sha256")) != captureAudit.value(QStringLiteral("sha256")))
        failCameraCaptureReferenceAudit("native_camera_reference_dense_changed");

    // The table is complete here and is not changed afterwards, as the audit keeps a reference to
    // it.
    NativeAudit audit(hostClock, closeRequest, origin, stop, dense);
    QByteArray line;
    while (true) {
        throwIfReferenceCancelled(cancel);
        if (!nativeReader.readLine(line))
            break;
        // Counts before judging: row 500000 is processed and row 500001 refused.
        if (++audit.nativeRows > nativeRowBound)
            failCameraCaptureReferenceAudit("native_camera_reference_row_bound");
        if (startsWithBom(line))
            failCameraCaptureReferenceAudit("native_camera_reference_bom");
        audit.row(parseStrictRowObject(line, sidecarIntegerPointers(), nativeLineBound));
    }
    const QJsonObject nativeInput = nativeReader.finish();
    audit.complete();
    // Looks at the capture device again after the native rows, since it could have changed during
    // that long read.
    if (capture.size() != captureInput.value(QStringLiteral("bytes")).toDouble() || capture.pos() != capture.size())
        failCameraCaptureReferenceAudit("native_camera_reference_dense_changed");
    throwIfReferenceCancelled(cancel);

    // The first match wins: without anchors the status says so, even if unsupported rows exist as
    // well; those still appear among the diagnostics.
    const char *status = audit.anchored == 0 ? "limited_no_anchored_references"
                         : audit.unsupported != 0 ? "limited_unsupported_payload_rows"
                                                  : "consistent_explicit_references";
    QJsonArray diagnostics;
    // The listed order is the output order, and entries with a count of zero are left out. A run
    // with no anchors and four unreferenced rows yields the first two codes.
    const std::pair<const char *, qint64> codes[] = {
        {"no_anchored_references", audit.anchored == 0 ? 1 : 0},
        {"capture_identity_without_stored_reference", audit.unreferenced},
        {"cached_status_not_new_analysis", audit.cached},
        {"degraded_payload_without_capture_identity", audit.degraded},
        {"pre_context_not_linked", audit.preContext},
        {"opaque_unsupported_payload_not_linked", audit.unsupported},
        {"native_incident_text_not_interpreted", audit.incidents},
        {"publication_counter_nonincreasing_generation_unverified", audit.nonincreasing}};
    for (const auto &code : codes) {
        if (code.second > 0)
            diagnostics.append(QString::fromLatin1(code.first));
    }

    // native_close_complete is a constant because complete() has thrown otherwise. The tallies are
    // stored as doubles, which is exact here since the row bounds keep them small.
    QJsonObject document{
        {"contract", "native-camera-capture-reference-audit-1"},
        {"status", QString::fromLatin1(status)},
        {"context_digest", jsonDigest(hostClock)},
        {"native_input", nativeInput},
        {"capture_input", captureInput},
        {"capture_audit", captureAudit},
        {"native_rows", double(audit.nativeRows)},
        {"native_frame_rows", double(audit.frameRows)},
        {"dense_rows", double(rows)},
        {"anchored_rows", double(audit.anchored)},
        {"distinct_anchored_captures", double(audit.anchored)},
        {"unreferenced_capture_rows", double(audit.unreferenced)},
        {"cached_unanchored_rows", double(audit.cached)},
        {"unanchored_degraded_rows", double(audit.degraded)},
        {"pre_context_rows", double(audit.preContext)},
        {"unsupported_payload_rows", double(audit.unsupported)},
        {"publication_sequence_nonincreasing_rows", double(audit.nonincreasing)},
        {"publication_generation_verified", false},
        {"pause_rows", double(audit.pauses)},
        {"resume_rows", double(audit.resumes)},
        {"camera_state_rows", double(audit.states)},
        {"incident_rows", double(audit.incidents)},
        {"diagnostic_codes", diagnostics},
        {"close_request_digest", jsonDigest(closeRequest)},
        {"native_close_complete", true},
        {"summary", audit.summaryResult},
        {"scope", "supplied_bytes_and_explicit_capture_reference_consistency_only"},
        {"opaque_metric_subtrees_checked", false},
        {"read_only", true}};
    // States explicitly what this audit does not establish, so that a reader finds false and not a
    // missing key.
    for (const char *key : {"source_write_performed", "held_file_identity_checked", "directory_namespace_immutable",
                            "protected_session_receipt_checked", "native_source_clock_bytes_checked",
                            "encoded_video_decoded", "full_capture_coverage_verified", "media_accepted",
                            "authenticated", "shared_clock_verified", "pts_verified", "exposure_time_verified",
                            "device_time_verified", "speech_timing_verified", "professional_ready"})
        document.insert(QLatin1String(key), false);
    return document;
}
