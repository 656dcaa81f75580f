#include "camera/media/NativeEncodedCameraInspection.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraSealInputs.h"
#include "camera/media/EncodedCameraReadback.h"
#include "evidence/JsonDigest.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/StrictEvidenceJson.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QMutex>
#include <QThread>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace KestrilonNext {

namespace {

struct InspectionFailure : std::runtime_error
{
    InspectionFailure() : std::runtime_error("inspection_failure") {}
};

void require(bool condition)
{
    if (!condition)
        throw InspectionFailure();
}

QMutex hookMutex;
std::function<void(const QString &)> stepHook;

void runHook(const char *step)
{
    std::function<void(const QString &)> hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = stepHook;
    }
    if (hook)
        hook(QString::fromLatin1(step));
}

} // namespace

bool NativeEncodedCameraInspection::InspectionCancelState::poll()
{
    bool answer = false;
    if (m_predicate) {
        try {
            answer = m_predicate();
        } catch (...) {
            m_callbackFailed = true;
            answer = true;
        }
    }
    m_cancelled = m_cancelled || answer;
    return m_cancelled;
}

void NativeEncodedCameraInspection::setStepHookForTesting(std::function<void(const QString &)> hook)
{
    QMutexLocker lock(&hookMutex);
    stepHook = std::move(hook);
}

NativeEncodedCameraInspection::Result NativeEncodedCameraInspection::inspectEncodedReadback(
    const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
    const std::function<bool()> &isCancelled)
{
    Result result;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("native_encoded_camera_worker_required");
        return result;
    }
    InspectionCancelState state(isCancelled);
    const std::function<bool()> derived = state.derived();
    const char *stage = "native_encoded_camera_invalid_inputs";
    const auto poll = [&]() {
        if (state.poll())
            throw InspectionFailure();
    };
    try {
        poll();
        const QJsonValue sessionValue = receipt.value(QStringLiteral("session_id"));
        const double number = sessionValue.toDouble(0);
        require(sessionValue.isDouble() && std::floor(number) == number && number >= 1 && number <= 2147483647.0);
        const qint64 session = qint64(number);
        const std::vector<ProtectedInput> inputs = cameraProtectedInputs(folder, session);

        stage = "native_encoded_camera_originals_unavailable";
        std::vector<std::unique_ptr<LockedEvidenceFile>> held;
        for (const ProtectedInput &input : inputs) {
            poll();
            held.push_back(std::make_unique<LockedEvidenceFile>(input.path, input.bound));
        }
        QJsonArray entries;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            poll();
            entries.append(protectedInputEntry(folder, inputs[i], held[i]->size(), held[i]->sha256Hex(derived)));
        }

        stage = "native_encoded_camera_candidate_invalid";
        const QJsonObject seal = readCameraHostResult(folder, receipt, derived);
        require(seal.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-camera-artifact-seal-1")));
        const QJsonValue contextValue = seal.value(QStringLiteral("camera_clock_context"));
        require(contextValue.isObject() && isValidCameraHostClock(contextValue.toObject(), int(session)));
        const QJsonObject context = contextValue.toObject();
        const std::uint64_t gate = readCanonicalTicks(seal, QStringLiteral("source_gate_ticks"));
        const QString contextDigest = jsonDigest(context);
        require(seal.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));

        stage = "native_encoded_camera_native_reference_invalid";
        const QJsonObject reference = buildCameraHostClock(folder, receipt, derived);
        require(reference.value(QStringLiteral("contract"))
                    == QJsonValue(QStringLiteral("native-camera-reference-inspection-1"))
                && reference.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest)
                && reference.value(QStringLiteral("inputs")) == QJsonValue(entries)
                && reference.value(QStringLiteral("runtime_attempt_outcome_checked")) == QJsonValue(false));
        poll();

        stage = "native_encoded_camera_owned_readback_failed";
        EncodedCameraReadback::Request request;
        request.folder = folder;
        request.cameraClockContext = context;
        request.sourceGateTicks = gate;
        request.decoderExecutable = decoderExecutable;
        const EncodedCameraReadback::Result readback = EncodedCameraReadback::run(request, derived);
        result.cleanupPending = readback.cleanupPending;
        if (!readback.consistent) {
            result.code = readback.code;
            return result;
        }
        require(!readback.cleanupPending);

        stage = "native_encoded_camera_cross_binding_failed";
        const QJsonObject media = seal.value(QStringLiteral("media")).toObject();
        const QJsonObject consistency = reference.value(QStringLiteral("reference_consistency")).toObject();
        const QJsonObject audit = consistency.value(QStringLiteral("reference_audit")).toObject();
        const QJsonObject payload = readback.payload;
        require(payload.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("camera-encoded-video-readback-1"))
                && payload.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));
        require(payload.value(QStringLiteral("closed_media")) == QJsonValue(media)
                && consistency.value(QStringLiteral("closed_media")) == QJsonValue(media));
        require(consistency.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest)
                && audit.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));
        require(audit.value(QStringLiteral("close_request_digest"))
                == QJsonValue(jsonDigest(seal.value(QStringLiteral("close_request")).toObject())));
        const qint64 rows = readJsonSafeInteger(media.value(QStringLiteral("capture_audit")).toObject(),
                                                QStringLiteral("rows"), true);
        require(audit.value(QStringLiteral("dense_rows")) == QJsonValue(double(rows))
                && payload.value(QStringLiteral("expected_capture_submissions")) == QJsonValue(double(rows))
                && payload.value(QStringLiteral("selected_output_packet_count")) == QJsonValue(double(rows)));
        const QJsonArray inventory = media.value(QStringLiteral("inventory")).toArray();
        require(inventory.size() == 4);
        for (int i = 0; i < 4; ++i) {
            require(inventory.at(i).isObject());
            const QJsonObject listed = inventory.at(i).toObject();
            const QJsonObject entry = entries.at(4 + i).toObject();
            require(listed.value(QStringLiteral("file")) == QJsonValue(QFileInfo(inputs[std::size_t(4 + i)].path).fileName())
                    && listed.value(QStringLiteral("bytes")) == entry.value(QStringLiteral("bytes"))
                    && listed.value(QStringLiteral("sha256")) == entry.value(QStringLiteral("sha256")));
        }
        for (const char *key : {"media_accepted", "activation_allowed", "professional_ready", "runtime_attempt_outcome_checked"})
            require(payload.value(QLatin1String(key)) == QJsonValue(false));

        stage = "native_encoded_camera_originals_changed";
        runHook("before_originals_recheck");
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            poll();
            held[i]->verifyIdentity();
            const QJsonObject entry = entries.at(int(i)).toObject();
            require(entry.value(QStringLiteral("bytes")) == QJsonValue(double(held[i]->size()))
                    && entry.value(QStringLiteral("sha256")) == QJsonValue(held[i]->sha256Hex(derived)));
        }
        poll();
        for (const auto &file : held)
            file->verifyIdentity();

        QJsonObject document{
            {"contract", "native-camera-encoded-inspection-1"},
            {"scope", "held_protected_candidate1_native_reference_and_selected_owned_decode_output_count_consistency_only"},
            {"session_id", double(session)},
            {"context_digest", contextDigest},
            {"source_gate_ticks", QString::number(gate)},
            {"inputs", entries},
            {"native_reference_inspection", reference},
            {"encoded_readback", payload}};
        for (const char *key : {"candidate_contract_unchanged", "candidate1_current_byte_consistency_checked",
                                "protected_expectation_inputs_held_during_inspection", "all_eight_source_hashes_rechecked",
                                "native_explicit_capture_reference_consistency_checked",
                                "selected_video_output_packet_count_consistent", "read_only"})
            document.insert(QLatin1String(key), true);
        for (const char *key : {"runtime_attempt_outcome_checked", "native_source_clock_bytes_checked",
                                "handle_lifetime_transferred", "directory_namespace_immutable", "source_write_performed",
                                "encoded_video_decoded", "complete_decode_checked", "other_input_streams_inspected",
                                "authenticated", "original_container_pts_provenance_verified",
                                "encoded_frame_correspondence_verified", "shared_clock_verified",
                                "audio_video_synchronization_verified", "pts_verified", "exposure_time_verified",
                                "device_time_verified", "speech_timing_verified", "physical_coverage_verified",
                                "media_accepted", "activation_allowed", "professional_ready"})
            document.insert(QLatin1String(key), false);
        poll();
        for (const auto &file : held)
            file->verifyIdentity();
        result.payload = document;
        result.consistent = true;
        result.code = QStringLiteral("native_encoded_camera_consistent");
    } catch (...) {
        result.consistent = false;
        result.payload = QJsonObject();
        result.code = QString::fromLatin1(state.cancelled() ? (state.callbackFailed()
                                                                   ? "native_encoded_camera_cancel_callback_failed"
                                                                   : "native_encoded_camera_cancelled")
                                                            : stage);
    }
    return result;
}

}
