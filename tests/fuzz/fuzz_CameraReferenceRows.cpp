// The camera support's sidecar rows, audited against the helper's dense capture rows as the
// reference inspection reads them from the held files.
#include "FuzzSupport.h"

#include "CameraCloseSeeds.h"
#include "camera/evidence/CameraCaptureReferenceAudit.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

// Builds camera sidecar files as JSON lines, lets the fuzzer change them, and checks what
// auditCameraCaptureReferences reports about them. In the seeds, sidecar() puts frame() rows
// between a session row and the closing rows, and line() gives each row its newline. The entry
// point passes the fuzzed bytes as the sidecar and a fixed set of denseRows rows as the reference.
// An input ends either in a runtime_error, which counts as a refusal, or in a report whose hash,
// sizes and counts must agree with it. Seeds and audit share the same context and close request
// functions, which keeps them matched.
const int denseRows = 4;

QJsonObject closeRequest()
{
    return QJsonObject{{"contract", "native-camera-close-request-1"}, {"session_id", 7},
                       {"camera_clock_context", CameraCloseSeeds::context()}, {"stop_request_ticks", "100000"},
                       {"camera_clock_failed", false}};
}

// Compact JSON escapes newlines inside strings, so the appended one is the row's sole line break
// and newline counts equal row counts.
QByteArray line(const QJsonObject &row)
{
    return QJsonDocument(row).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject frame(int index, bool referenced)
{
    // The third argument runs from 1100 at index 0 to 1400 at index 3. sidecar() works out
    // last_sparse_observation_ticks with the same formula (1000 + 100 * 4 for four frames), so
    // change the two together.
    const QJsonObject dense = QJsonDocument::fromJson(CameraCloseSeeds::row(index, index + 1, 1000 + 100 * quint64(index + 1))).object();
    const QJsonObject context = CameraCloseSeeds::context();
    QJsonObject recording{{"active", true}, {"paused", false}, {"session_id", 7}, {"camera_clock_context", context},
                          {"capture_independent_of_analysis", true}, {"host_clock_status", "observed_unqualified"},
                          {"error", ""}, {"shared_clock_verified", false}, {"authenticated", false},
                          {"professional_ready", false}};
    QJsonObject payload{{"capture_sequence", index + 1}, {"capture_timestamp_ms", dense.value("capture_timestamp_ms")},
                        {"timestamp_ms", dense.value("capture_timestamp_ms")},
                        {"kestrilon_runtime_contract", "kestrilon-camera-runtime-2.0.0"},
                        {"raw_face", QJsonObject{{"timestamp_ms", dense.value("capture_timestamp_ms")}}}};
    // An unreferenced row keeps its capture sequence and timestamps but has neither a frame index
    // nor a host clock in the recording or the payload.
    if (referenced) {
        recording.insert("frame_index", index);
        recording.insert("capture_host_clock", dense.value("capture_host_clock"));
        payload.insert("capture_host_clock", dense.value("capture_host_clock"));
    }
    return QJsonObject{{"kind", "frame"}, {"contract", "kestrilon-camera-1.0.0"}, {"provider", "computer_camera"},
                       {"camera_ok", true}, {"measurement_valid", true}, {"metrics", QJsonObject{{"v", 0.5}}},
                       {"recording", recording}, {"sequence", index}, {"relative_time_ms", 100 * index},
                       {"recorded_sample_index", index}, {"source_timestamp_ms", dense.value("capture_timestamp_ms")},
                       {"face_count", 1}, {"harrowfield_payload", payload},
                       {"graph_units_contract", "kestrilon-camera-graph-2.0.0"},
                       {"parity_contract", "harrowfield-camera-parity-1.0.0"}, {"engine", "Harrowfield/AffectiveEngine"},
                       {"capture_backend", "platform_default"}, {"camera_index", 0}};
}

// Row order is session, frames, pause, close request, summary and, if asked for, end. Four frames
// with an end row therefore make nine lines.
QByteArray sidecar(int frames, bool referenced, bool ended = true)
{
    const QJsonObject context = CameraCloseSeeds::context();
    QByteArray bytes = line(QJsonObject{{"kind", "session"}, {"contract", "kestrilon-camera-1.0.0"}, {"session_id", 7},
                                        {"provider", "computer_camera"}, {"camera_index", 0}, {"camera_active", true},
                                        {"recording_receipt_required", true}, {"legacy_format_changed", false},
                                        {"automated_deception_scoring", false}, {"camera_clock_context", context},
                                        {"host_clock_status", "context_declared_not_capture_or_media_qualification"}});
    for (int i = 0; i < frames; ++i)
        bytes += line(frame(i, referenced));
    bytes += line(QJsonObject{{"kind", "pause"}, {"relative_time_ms", 1}});
    bytes += line(QJsonObject{{"kind", "camera_close_request"}, {"request", closeRequest()}});
    // The last observation needs frames that carry a host clock, while "acknowledged" needs just
    // frames. So sidecar(2, false) declares acknowledged true beside a null tick value.
    const bool observed = referenced && frames > 0;
    bytes += line(QJsonObject{
        {"kind", "session_summary"},
        {"summary", QJsonObject{{"contract", "kestrilon-camera-summary-1.0.0"}, {"sample_rate_hz", 60},
                                {"metrics", QJsonObject()}, {"automated_deception_scoring", false},
                                {"clinical_database_imported", false},
                                {"host_clock", QJsonObject{{"context", context}, {"acknowledged", frames > 0},
                                                           {"failed", false},
                                                           {"last_sparse_observation_ticks",
                                                            observed ? QJsonValue(QString::number(1000 + 100 * frames))
                                                                     : QJsonValue()},
                                                           {"shared_clock_verified", false}, {"authenticated", false},
                                                           {"professional_ready", false}}}}}});
    // Without this row the file stops at the summary but still ends in a newline, so the no-end
    // seed tests a missing row and not a torn line.
    if (ended)
        bytes += line(QJsonObject{{"kind", "session_end"}, {"relative_time_ms", 500}});
    return bytes;
}

} // namespace

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("anchored.jsonl"), sidecar(denseRows, true)},
            {QStringLiteral("unreferenced.jsonl"), sidecar(2, false)},
            {QStringLiteral("no-frames.jsonl"), sidecar(0, false)},
            {QStringLiteral("no-end.jsonl"), sidecar(denseRows, true, false)},
            {QStringLiteral("crlf.jsonl"), QByteArray(sidecar(1, true)).replace("\n", "\r\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // QBuffer works on the array it is given without copying it, so input must outlive native and
    // stay unchanged until the checks are done.
    QByteArray input = Fuzz::bytes(data, size);
    QBuffer native(&input);
    native.open(QIODevice::ReadOnly);
    QByteArray denseBytes = CameraCloseSeeds::rows(denseRows);
    QBuffer dense(&denseBytes);
    dense.open(QIODevice::ReadOnly);
    QJsonObject audit;
    // An exception that is not a runtime_error leaves this function uncaught and stops the fuzzer.
    try {
        audit = auditCameraCaptureReferences(native, dense, CameraCloseSeeds::context(), closeRequest(), 0,
                                             CameraCancelCallback());
    } catch (const std::runtime_error &) {
        return 0; // every refusal is a coded runtime_error (the strict reader's included)
    }
    // A report for a file without a final newline would mean a torn last row was accepted. Empty
    // input also fails here, so the audit has to refuse it.
    FUZZ_REQUIRE(input.endsWith('\n'));
    FUZZ_REQUIRE(audit.value("native_input").toObject().value("sha256").toString() == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(audit.value("native_input").toObject().value("bytes").toDouble() == double(input.size()));
    FUZZ_REQUIRE(audit.value("dense_rows").toDouble() == double(denseRows));
    FUZZ_REQUIRE(audit.value("anchored_rows").toDouble() <= double(denseRows));
    // Equal counts mean that no two sidecar rows are anchored to the same dense capture.
    FUZZ_REQUIRE(audit.value("distinct_anchored_captures") == audit.value("anchored_rows"));
    // The six classes must partition the frame rows: a row counted twice or left out breaks the
    // sum. A new class in the audit has to be added to this list.
    double classes = 0;
    for (const char *key : {"anchored_rows", "unreferenced_capture_rows", "cached_unanchored_rows",
                            "unanchored_degraded_rows", "pre_context_rows", "unsupported_payload_rows"})
        classes += audit.value(QLatin1String(key)).toDouble();
    FUZZ_REQUIRE(classes == audit.value("native_frame_rows").toDouble());
    FUZZ_REQUIRE(audit.value("native_rows").toDouble() <= double(input.count('\n')));
    // Comparing with a JSON false also fails when the key is missing, which toBool() would hide by
    // returning false.
    FUZZ_REQUIRE(audit.value("professional_ready") == QJsonValue(false));
    // The audit must have read the sidecar to its end, so the counts cannot come from a prefix of
    // it.
    FUZZ_REQUIRE(native.pos() == input.size());
    return 0;
}
