/*
 * Checks a camera session's stored evidence against media results derived from it and reports one
 * JSON document or one failure code. Each inspection opens and digests the protected inputs,
 * compares the stored seal and a rebuilt reference document with those digests, runs one media
 * check, then digests the inputs again before publishing. inspectEncodedReadback does this inline,
 * while the MP4 inspections share ProtectedEvidence, bindProtectedEvidence and recheckOriginals. A
 * stage code is advanced ahead of each phase, and any exception ends in a catch that reports that
 * stage unless a cancellation was recorded. The inspections refuse to run on the application's
 * thread. The test hooks are process-wide and guarded by one mutex.
 */
#include "camera/media/NativeEncodedCameraInspection.h"

#include "camera/ClockContracts.h"
#include "camera/evidence/CameraArtifactSeal.h"
#include "camera/evidence/CameraSealInputs.h"
#include "camera/media/EncodedCameraPacketTimingReadback.h"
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

// Thrown both for a failed check and for a cancellation. The text is not reported: the catch
// blocks tell the two apart through the cancel state and take the failure code from the current
// stage.
struct InspectionFailure : std::runtime_error
{
    InspectionFailure() : std::runtime_error("inspection_failure") {}
};

// Carries no detail about which condition failed, so the stage must already name the right phase
// when this is called.
void requireNativeEncodedCameraInspection(bool condition)
{
    if (!condition)
        throw InspectionFailure();
}

// Guards both hooks below. It is held only while a hook is stored or copied, not while one runs.
QMutex hookMutex;
// Receives the name of the step about to start. Empty means no hook is installed.
std::function<void(const QString &)> stepHook;

// May change the reference document and the readback result before they are cross-checked.
std::function<void(QJsonObject &, EncodedCameraReadback::Result &)> readbackHook;

// Copies the hook under the lock and calls it after the lock is released. QMutex is not recursive,
// so a hook that installed or removed a hook while the lock was held would deadlock. An exception
// from the hook travels to the caller and ends the inspection at its current stage.
void runReadbackHook(QJsonObject &reference, EncodedCameraReadback::Result &readback)
{
    std::function<void(QJsonObject &, EncodedCameraReadback::Result &)> hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = readbackHook;
    }
    if (hook)
        hook(reference, readback);
}

// Uses the same copy-then-call order as runReadbackHook, for the same reason.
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

// Cancellation is sticky: once a poll has answered true, later polls return true even if the
// predicate goes back to false. A missing predicate counts as "not cancelled".
bool NativeEncodedCameraInspection::InspectionCancelState::poll()
{
    bool answer = false;
    if (m_predicate) {
        try {
            answer = m_predicate();
        } catch (...) {
            // A throwing predicate is treated as a cancellation, and the flag lets the final code
            // tell the two apart. The exception itself does not leave poll().
            m_callbackFailed = true;
            answer = true;
        }
    }
    m_cancelled = m_cancelled || answer;
    return m_cancelled;
}

// Replaces the hook for the whole process, and passing an empty function removes it. An inspection
// that has already copied the old hook still runs that copy.
void NativeEncodedCameraInspection::setStepHookForTesting(std::function<void(const QString &)> hook)
{
    QMutexLocker lock(&hookMutex);
    stepHook = std::move(hook);
}

// Only inspectEncodedReadback runs this hook; the MP4 inspections do not.
void NativeEncodedCameraInspection::setReadbackHookForTesting(
    std::function<void(QJsonObject &reference, Result &readback)> hook)
{
    QMutexLocker lock(&hookMutex);
    readbackHook = std::move(hook);
}

// Binds the seal, the reference document and a decoder readback to the same held inputs. Failures
// come back as a code rather than an exception, with an empty payload. When the readback itself
// reports an inconsistency, its own code is passed on in place of a stage code.
NativeEncodedCameraInspection::Result NativeEncodedCameraInspection::inspectEncodedReadback(
    const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
    const std::function<bool()> &isCancelled)
{
    Result result;
    QCoreApplication *app = QCoreApplication::instance();
    // Refuses the application's thread, and also a process without a QCoreApplication, before any
    // file is opened or the predicate is called.
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("native_encoded_camera_worker_required");
        return result;
    }
    InspectionCancelState state(isCancelled);
    // Handed to the hashing, seal, reference and readback calls so that long work can notice a
    // cancellation between the explicit polls here.
    const std::function<bool()> derived = state.derived();
    // Holds the code to report if the following work throws. It must be moved on before a new
    // phase starts, or a failure would be blamed on the phase before it.
    const char *stage = "native_encoded_camera_invalid_inputs";
    const auto poll = [&]() {
        if (state.poll())
            throw InspectionFailure();
    };
    try {
        poll();
        const QJsonValue sessionValue = receipt.value(QStringLiteral("session_id"));
        const double number = sessionValue.toDouble(0);
        // Accepts whole numbers from 1 to 2147483647. A missing or non-numeric value is refused by
        // isDouble(), and 7.5 is refused because its floor is 7. The upper limit is what makes the
        // later int(session) cast lossless.
        requireNativeEncodedCameraInspection(sessionValue.isDouble() && std::floor(number) == number && number >= 1 && number <= 2147483647.0);
        const qint64 session = qint64(number);
        const std::vector<ProtectedInput> inputs = cameraProtectedInputs(folder, session);

        stage = "native_encoded_camera_originals_unavailable";
        // Keeps every input open until the function returns. All files are opened before the first
        // is hashed, and the recheck near the end asks these same objects again.
        std::vector<std::unique_ptr<LockedEvidenceFile>> held;
        for (const ProtectedInput &input : inputs) {
            poll();
            held.push_back(std::make_unique<LockedEvidenceFile>(input.path, input.bound));
        }
        QJsonArray entries;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            poll();
            // Entry i describes inputs[i] and held[i]. The inventory check and the recheck below
            // both rely on this shared index.
            entries.append(protectedInputEntry(folder, inputs[i], held[i]->size(), held[i]->sha256Hex(derived)));
        }

        stage = "native_encoded_camera_candidate_invalid";
        const QJsonObject seal = readCameraHostResult(folder, receipt, derived);
        requireNativeEncodedCameraInspection(seal.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-camera-artifact-seal-1")));
        const QJsonValue contextValue = seal.value(QStringLiteral("camera_clock_context"));
        // The clock context must be valid for this very session, which stops a seal from another
        // session being accepted with this receipt.
        requireNativeEncodedCameraInspection(contextValue.isObject() && isValidCameraHostClock(contextValue.toObject(), int(session)));
        const QJsonObject context = contextValue.toObject();
        const std::uint64_t gate = readCanonicalTicks(seal, QStringLiteral("source_gate_ticks"));
        // The digest is computed from the context itself and then compared with the one stored in
        // the seal. From here on it links the seal, the reference document, the readback payload
        // and the audit to one context.
        const QString contextDigest = jsonDigest(context);
        requireNativeEncodedCameraInspection(seal.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));

        stage = "native_encoded_camera_native_reference_invalid";
        QJsonObject reference = buildCameraHostClock(folder, receipt, derived);
        // Comparing the whole inputs array, order included, ties the reference document to the
        // same sizes and digests that were just taken from the held files. The outcome flag must
        // be present and false; a missing key reads as undefined and fails.
        requireNativeEncodedCameraInspection(reference.value(QStringLiteral("contract"))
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
        EncodedCameraReadback::Result readback = EncodedCameraReadback::run(request, derived);
        // Runs before the readback is judged, so whatever a test hook changes still passes through
        // all the checks below.
        runReadbackHook(reference, readback);
        // Copied before any check can return or throw, so the caller learns of unfinished cleanup
        // on failure too. The catch block leaves this field alone.
        result.cleanupPending = readback.cleanupPending;
        if (!readback.consistent) {
            result.code = readback.code;
            return result;
        }
        // A consistent readback whose cleanup is still pending is refused, and reported under the
        // readback stage.
        requireNativeEncodedCameraInspection(!readback.cleanupPending);

        stage = "native_encoded_camera_cross_binding_failed";
        // toObject() gives an empty object for a missing or wrongly typed value, so absent parts
        // surface as failed comparisons further down rather than as an exception here.
        const QJsonObject media = seal.value(QStringLiteral("media")).toObject();
        const QJsonObject consistency = reference.value(QStringLiteral("reference_consistency")).toObject();
        const QJsonObject audit = consistency.value(QStringLiteral("reference_audit")).toObject();
        const QJsonObject payload = readback.payload;
        requireNativeEncodedCameraInspection(payload.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("camera-encoded-video-readback-1"))
                && payload.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));
        // The seal's media object must equal both the copy in the readback payload and the copy in
        // the reference document, field for field.
        requireNativeEncodedCameraInspection(payload.value(QStringLiteral("closed_media")) == QJsonValue(media)
                && consistency.value(QStringLiteral("closed_media")) == QJsonValue(media));
        requireNativeEncodedCameraInspection(consistency.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest)
                && audit.value(QStringLiteral("context_digest")) == QJsonValue(contextDigest));
        // The audit stores only a digest of the close request, so the seal's full request is
        // digested here to compare them.
        requireNativeEncodedCameraInspection(audit.value(QStringLiteral("close_request_digest"))
                == QJsonValue(jsonDigest(seal.value(QStringLiteral("close_request")).toObject())));
        const qint64 rows = readJsonSafeInteger(media.value(QStringLiteral("capture_audit")).toObject(),
                                                QStringLiteral("rows"), true);
        // Three independently reported counts must equal the sealed row count. With 300 rows, the
        // audit's dense rows, the expected submissions and the selected packets must each be 300.
        // This compares counts, not which packet belongs to which row.
        requireNativeEncodedCameraInspection(audit.value(QStringLiteral("dense_rows")) == QJsonValue(double(rows))
                && payload.value(QStringLiteral("expected_capture_submissions")) == QJsonValue(double(rows))
                && payload.value(QStringLiteral("selected_output_packet_count")) == QJsonValue(double(rows)));
        const QJsonArray inventory = media.value(QStringLiteral("inventory")).toArray();
        requireNativeEncodedCameraInspection(inventory.size() == 4);
        // The sealed inventory covers the last four of eight inputs: item 0 pairs with input 4 and
        // item 3 with input 7. Reordering the list from cameraProtectedInputs would break this
        // pairing, and the unchecked inputs index needs at least eight elements.
        for (int i = 0; i < 4; ++i) {
            requireNativeEncodedCameraInspection(inventory.at(i).isObject());
            const QJsonObject listed = inventory.at(i).toObject();
            const QJsonObject entry = entries.at(4 + i).toObject();
            requireNativeEncodedCameraInspection(listed.value(QStringLiteral("file")) == QJsonValue(QFileInfo(inputs[std::size_t(4 + i)].path).fileName())
                    && listed.value(QStringLiteral("bytes")) == entry.value(QStringLiteral("bytes"))
                    && listed.value(QStringLiteral("sha256")) == entry.value(QStringLiteral("sha256")));
        }
        // Each flag has to exist and be false. A payload that omits one is refused, as is one that
        // claims more than this inspection can support.
        for (const char *key : {"media_accepted", "activation_allowed", "professional_ready", "runtime_attempt_outcome_checked"})
            requireNativeEncodedCameraInspection(payload.value(QLatin1String(key)) == QJsonValue(false));

        stage = "native_encoded_camera_originals_changed";
        // Gives tests a point at which to disturb an input after all cross-checks and just before
        // the recheck.
        runHook("before_originals_recheck");
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            poll();
            held[i]->verifyIdentity();
            const QJsonObject entry = entries.at(int(i)).toObject();
            // Compares with the entries recorded at the start, so a changed size or digest fails
            // even though the seal and reference were accepted in between.
            requireNativeEncodedCameraInspection(entry.value(QStringLiteral("bytes")) == QJsonValue(double(held[i]->size()))
                    && entry.value(QStringLiteral("sha256")) == QJsonValue(held[i]->sha256Hex(derived)));
        }
        poll();
        // Hashing takes time, so the first file may have been replaced while the last was being
        // read. This second pass checks every identity again once all digests are done.
        for (const auto &file : held)
            file->verifyIdentity();

        // The gate is written as a string because JSON numbers here are doubles: a tick value of
        // 9007199254740993 would be rounded to 9007199254740992. The session number fits a double
        // exactly.
        QJsonObject document{
            {"contract", "native-camera-encoded-inspection-1"},
            {"scope", "held_protected_candidate1_native_reference_and_selected_owned_decode_output_count_consistency_only"},
            {"session_id", double(session)},
            {"context_digest", contextDigest},
            {"source_gate_ticks", QString::number(gate)},
            {"inputs", entries},
            {"native_reference_inspection", reference},
            {"encoded_readback", payload}};
        // These claims are inserted only after every check above has passed; on any failure the
        // document is dropped whole.
        for (const char *key : {"candidate_contract_unchanged", "candidate1_current_byte_consistency_checked",
                                "protected_expectation_inputs_held_during_inspection", "all_eight_source_hashes_rechecked",
                                "native_explicit_capture_reference_consistency_checked",
                                "selected_video_output_packet_count_consistent", "read_only"})
            document.insert(QLatin1String(key), true);
        // Spells out what was not established, so that a reader of the document cannot take a
        // consistent result for more than it covers. A key belongs in the list above only once
        // code here checks it.
        for (const char *key : {"runtime_attempt_outcome_checked", "native_source_clock_bytes_checked",
                                "handle_lifetime_transferred", "directory_namespace_immutable", "source_write_performed",
                                "encoded_video_decoded", "complete_decode_checked", "other_input_streams_inspected",
                                "authenticated", "original_container_pts_provenance_verified",
                                "encoded_frame_correspondence_verified", "shared_clock_verified",
                                "audio_video_synchronization_verified", "pts_verified", "exposure_time_verified",
                                "device_time_verified", "speech_timing_verified", "physical_coverage_verified",
                                "media_accepted", "activation_allowed", "professional_ready"})
            document.insert(QLatin1String(key), false);
        // A last poll and identity pass before publishing, so a cancellation or file swap during
        // assembly of the document still prevents a consistent result.
        poll();
        for (const auto &file : held)
            file->verifyIdentity();
        result.payload = document;
        result.consistent = true;
        result.code = QStringLiteral("native_encoded_camera_consistent");
    } catch (...) {
        // Catches everything, including errors from the file and JSON helpers, and reduces it to
        // one code. A recorded cancellation wins over the stage, because helpers interrupted by it
        // may fail with errors of their own.
        result.consistent = false;
        result.payload = QJsonObject();
        result.code = QString::fromLatin1(state.cancelled() ? (state.callbackFailed()
                                                                   ? "native_encoded_camera_cancel_callback_failed"
                                                                   : "native_encoded_camera_cancelled")
                                                            : stage);
    }
    return result;
}

namespace {

using CancelState = NativeEncodedCameraInspection::InspectionCancelState;

// Raises the same exception as a failed check; the enclosing catch reports a cancellation because
// poll() has recorded it in the state.
void throwIfSampleCancelled(CancelState &state)
{
    if (state.poll())
        throw InspectionFailure();
}

void requireSample(bool condition)
{
    requireNativeEncodedCameraInspection(condition);
}

void throwIfCorrespondenceCancelled(CancelState &state)
{
    if (state.poll())
        throw InspectionFailure();
}

void requireCorrespondence(bool condition)
{
    requireNativeEncodedCameraInspection(condition);
}

// What both MP4 inspections hold and have bound before their own work: the eight inputs, the
// stored seal and the reference document.
struct ProtectedEvidence
{
    // Between 1 and 2147483647 once bindProtectedEvidence has accepted the receipt.
    qint64 session = 0;
    // Shares its index with held and entries. Positions 4 to 7 are the files listed in the seal's
    // media inventory.
    std::vector<ProtectedInput> inputs;
    // Owns the open files. They are released when this struct goes out of scope, except as far as
    // leases taken from them keep them held.
    std::vector<std::unique_ptr<LockedEvidenceFile>> held;
    // Sizes and digests from the first reading, which recheckOriginals uses as its baseline. They
    // must not be refreshed in between, or a change would go unnoticed.
    QJsonArray entries;
    QJsonObject context;
    // Computed from context, then matched with the digest stored in the seal.
    QString contextDigest;
    std::uint64_t gate = 0;
    QJsonObject reference;
    // The seal's media object, set only after the reference document's own checks have passed.
    QJsonObject media;
};

// Opens, hashes and cross-checks the inputs, the seal and the reference document; `stage` follows
// with `prefix`.
void bindProtectedEvidence(const QString &prefix, QString &stage, const QString &folder, const QJsonObject &receipt,
                           CancelState &state, ProtectedEvidence &e)
{
    const std::function<bool()> derived = state.derived();
    const auto poll = [&]() {
        if (state.poll())
            throw InspectionFailure();
    };
    // The caller's stage variable is updated in place, so its catch block sees how far the binding
    // got when an exception leaves this function.
    stage = prefix + QLatin1String("invalid_inputs");
    poll();
    const QJsonValue sessionValue = receipt.value(QStringLiteral("session_id"));
    const double number = sessionValue.toDouble(0);
    requireNativeEncodedCameraInspection(sessionValue.isDouble() && std::floor(number) == number && number >= 1 && number <= 2147483647.0);
    e.session = qint64(number);
    e.inputs = cameraProtectedInputs(folder, e.session);

    stage = prefix + QLatin1String("originals_unavailable");
    // Opens all inputs before hashing the first, so every file is already held while the digests
    // are being taken.
    for (const ProtectedInput &input : e.inputs) {
        poll();
        e.held.push_back(std::make_unique<LockedEvidenceFile>(input.path, input.bound));
    }
    for (std::size_t i = 0; i < e.inputs.size(); ++i) {
        poll();
        e.entries.append(protectedInputEntry(folder, e.inputs[i], e.held[i]->size(), e.held[i]->sha256Hex(derived)));
    }

    stage = prefix + QLatin1String("candidate_invalid");
    const QJsonObject seal = readCameraHostResult(folder, receipt, derived);
    // Also demands an explicit authenticated value of false, which inspectEncodedReadback does not
    // check in the seal.
    requireNativeEncodedCameraInspection(seal.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-camera-artifact-seal-1"))
            && seal.value(QStringLiteral("authenticated")) == QJsonValue(false));
    const QJsonValue contextValue = seal.value(QStringLiteral("camera_clock_context"));
    requireNativeEncodedCameraInspection(contextValue.isObject() && isValidCameraHostClock(contextValue.toObject(), int(e.session)));
    e.context = contextValue.toObject();
    e.contextDigest = jsonDigest(e.context);
    // A stored digest that does not match the stored context means the seal disagrees with itself,
    // so nothing is compared with it beyond this point.
    requireNativeEncodedCameraInspection(seal.value(QStringLiteral("context_digest")) == QJsonValue(e.contextDigest));
    e.gate = readCanonicalTicks(seal, QStringLiteral("source_gate_ticks"));

    stage = prefix + QLatin1String("reference_invalid");
    e.reference = buildCameraHostClock(folder, receipt, derived);
    // The reference must have been built from the same inputs, in the same order and with the same
    // digests, as the entries recorded above.
    requireNativeEncodedCameraInspection(e.reference.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("native-camera-reference-inspection-1"))
            && e.reference.value(QStringLiteral("inputs")) == QJsonValue(e.entries)
            && e.reference.value(QStringLiteral("context_digest")) == QJsonValue(e.contextDigest)
            && e.reference.value(QStringLiteral("runtime_attempt_outcome_checked")) == QJsonValue(false));
    const QJsonValue mediaValue = seal.value(QStringLiteral("media"));
    requireNativeEncodedCameraInspection(mediaValue.isObject());
    e.media = mediaValue.toObject();
    const QJsonValue inventoryValue = e.media.value(QStringLiteral("inventory"));
    // The size is checked before the loop below and before callers take item 1 of the inventory
    // without checking it again.
    requireNativeEncodedCameraInspection(inventoryValue.isArray() && inventoryValue.toArray().size() == 4);
    requireNativeEncodedCameraInspection(e.reference.value(QStringLiteral("reference_consistency")).toObject().value(QStringLiteral("closed_media"))
            == QJsonValue(e.media));
    const QJsonArray inventory = inventoryValue.toArray();
    // Links the seal to the bytes actually held: the listed side comes from the seal, the entry
    // side from reading the files. Inventory item i pairs with input 4 + i, so item 1 is input 5.
    // File names are compared without their folder.
    for (int i = 0; i < 4; ++i) {
        requireNativeEncodedCameraInspection(inventory.at(i).isObject());
        const QJsonObject listed = inventory.at(i).toObject();
        const QJsonObject entry = e.entries.at(4 + i).toObject();
        requireNativeEncodedCameraInspection(listed.value(QStringLiteral("file")) == QJsonValue(QFileInfo(e.inputs[std::size_t(4 + i)].path).fileName())
                && listed.value(QStringLiteral("bytes")) == entry.value(QStringLiteral("bytes"))
                && listed.value(QStringLiteral("sha256")) == entry.value(QStringLiteral("sha256")));
    }
}

// Every input is still the file first hashed: identity, size and a fresh digest, then identity again.
void recheckOriginals(const QString &prefix, QString &stage, CancelState &state, ProtectedEvidence &e)
{
    const std::function<bool()> derived = state.derived();
    stage = prefix + QLatin1String("originals_changed");
    // Runs after the media work and before the first digest is repeated, which lets a test alter
    // an input in exactly that gap.
    runHook("before_originals_recheck");
    for (std::size_t i = 0; i < e.inputs.size(); ++i) {
        if (state.poll())
            throw InspectionFailure();
        e.held[i]->verifyIdentity();
        const QJsonObject entry = e.entries.at(int(i)).toObject();
        requireNativeEncodedCameraInspection(entry.value(QStringLiteral("bytes")) == QJsonValue(double(e.held[i]->size()))
                && entry.value(QStringLiteral("sha256")) == QJsonValue(e.held[i]->sha256Hex(derived)));
    }
    // Catches a cancellation that arrived while the last file was being hashed.
    if (state.poll())
        throw InspectionFailure();
    // Repeats the identity check for all files, since those early in the list could have been
    // replaced while later ones were hashed.
    for (const auto &file : e.held)
        file->verifyIdentity();
}

// True only when each key is present and holds the boolean false. A missing key, null or 0 makes
// it return false, so a report cannot pass by leaving a flag out.
bool allFalse(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (object.value(QLatin1String(key)) != QJsonValue(false))
            return false;
    }
    return true;
}

// Shared with the readback, which may keep its own reference. The leases last until the final
// reference is dropped, which can be after the inspection has returned.
struct Escrow
{
    std::vector<std::shared_ptr<LockedEvidenceFile::HeldLease>> leases;
};

} // namespace

// Audits the sample tables of the held video file and returns the samples along with the document.
// No decoder is involved, so there is no cleanup state to report.
NativeEncodedCameraInspection::SampleResult NativeEncodedCameraInspection::inspectMp4Samples(
    const QString &folder, const QJsonObject &receipt, const std::function<bool()> &isCancelled)
{
    SampleResult result;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("native_mp4_sample_worker_required");
        return result;
    }
    const QString prefix = QStringLiteral("native_mp4_sample_");
    InspectionCancelState state(isCancelled);
    const std::function<bool()> derived = state.derived();
    QString stage = prefix + QLatin1String("invalid_inputs");
    try {
        ProtectedEvidence e;
        bindProtectedEvidence(prefix, stage, folder, receipt, state, e);
        // Item 1 of the inventory is the video. By the 4 + i pairing it corresponds to held[5], so
        // these two indexes have to change together.
        const QJsonObject expected = e.media.value(QStringLiteral("inventory")).toArray().at(1).toObject();

        stage = prefix + QLatin1String("tables_unsupported_or_invalid");
        throwIfSampleCancelled(state);
        LockedEvidenceFile &video = *e.held[5];
        // The same object has already been read for its digest, so it is put back to the start
        // before the audit reads it. A failed seek is reported under the tables stage.
        if (!video.seek(0))
            throw LockedEvidenceFile::Error("evidence_rewind_failed");
        Mp4SampleTableAudit::Result audit = Mp4SampleTableAudit::audit(video, derived);
        const QJsonObject table = audit.report;

        stage = prefix + QLatin1String("cross_binding_failed");
        requireSample(table.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("mp4-sample-table-audit-1")));
        // Requires from 1 to 500000 samples and a nonzero timescale, without which sample times
        // could not be converted to seconds.
        requireSample(audit.mediaTimescale != 0 && !audit.samples.empty() && audit.samples.size() <= 500000);
        // The audit reports the digest and size of what it read. Matching them with the sealed
        // inventory ties the samples to the sealed video, not merely to whichever file was opened.
        requireSample(audit.sourceSha256 == expected.value(QStringLiteral("sha256")).toString()
                      && table.value(QStringLiteral("source_bytes")) == expected.value(QStringLiteral("bytes")));
        // The report's count must agree with the vector that is handed to the caller, and the
        // report must name the track selection rule this code expects.
        requireSample(table.value(QStringLiteral("sample_count")) == QJsonValue(double(audit.samples.size()))
                      && table.value(QStringLiteral("selection_policy"))
                             == QJsonValue(QStringLiteral("first_video_track_in_moov_trak_order")));
        requireSample(allFalse(table, {"authenticated", "capture_picture_correspondence_verified",
                                       "shared_clock_verified", "media_accepted", "replay_activation_allowed",
                                       "mux_activation_allowed", "professional_ready", "source_write_performed"}));
        // The row count is read for the document only. 300 samples against 298 rows gives
        // declared_sample_count_equals_capture_rows false, yet the inspection can still be
        // consistent. Failing to read the count at all is still an error.
        const qint64 rows = readJsonSafeInteger(e.media.value(QStringLiteral("capture_audit")).toObject(),
                                                QStringLiteral("rows"), true);

        // Must come after the audit, so that the new digests also cover the time during which the
        // audit was reading the video.
        recheckOriginals(prefix, stage, state, e);

        QJsonObject document{{"contract", "native-camera-mp4-sample-inspection-1"},
                             {"scope", "held_same_account_protected_expected_hash_bound_original_media_sample_tables_only"},
                             {"session_id", double(e.session)},
                             {"context_digest", e.contextDigest},
                             {"source_gate_ticks", QString::number(e.gate)},
                             {"inputs", e.entries},
                             {"native_reference_inspection", e.reference},
                             {"sample_table_audit", table},
                             {"declared_sample_count", double(audit.samples.size())},
                             {"declared_capture_rows", double(rows)},
                             {"declared_sample_count_equals_capture_rows", qint64(audit.samples.size()) == rows},
                             {"count_comparison_scope", "diagnostic_only_not_sample_to_capture_or_decoded_picture_correspondence"}};
        for (const char *key : {"same_account_protected_expected_hash_checked", "all_eight_source_hashes_rechecked",
                                "protected_expectation_inputs_held_during_inspection",
                                "original_media_sample_tables_checked", "candidate_contract_unchanged", "read_only"})
            document.insert(QLatin1String(key), true);
        for (const char *key : {"authenticated", "runtime_attempt_outcome_checked", "native_source_clock_bytes_checked",
                                "handle_lifetime_transferred", "directory_namespace_immutable", "source_write_performed",
                                "encoded_video_decoded", "complete_decode_checked", "other_input_streams_inspected",
                                "codec_configuration_validated", "movie_timeline_mapping_verified",
                                "encoded_frame_correspondence_verified", "capture_picture_correspondence_verified",
                                "shared_clock_verified", "audio_video_synchronization_verified", "pts_verified",
                                "exposure_time_verified", "device_time_verified", "speech_timing_verified",
                                "physical_coverage_verified", "media_accepted", "activation_allowed",
                                "replay_activation_allowed", "mux_activation_allowed", "professional_ready"})
            document.insert(QLatin1String(key), false);
        throwIfSampleCancelled(state);
        for (const auto &file : e.held)
            file->verifyIdentity();
        // Moved out only after the last check, and after the document has taken the sample count,
        // since the moved-from vector can no longer be relied on for its size.
        result.samples = std::move(audit.samples);
        result.mediaTimescale = audit.mediaTimescale;
        result.payload = document;
        result.consistent = true;
        result.code = QStringLiteral("native_mp4_sample_consistent");
    } catch (...) {
        // Resets every data field, so a caller that ignores the code still finds no samples and a
        // zero timescale.
        result.consistent = false;
        result.payload = QJsonObject();
        result.samples.clear();
        result.mediaTimescale = 0;
        result.code = state.cancelled() ? (state.callbackFailed() ? prefix + QLatin1String("cancel_callback_failed")
                                                                  : prefix + QLatin1String("cancelled"))
                                        : stage;
    }
    return result;
}

// Compares packets only. The null pointers select the untracked readback and report no decoder
// lifecycle.
NativeEncodedCameraInspection::CorrespondenceResult NativeEncodedCameraInspection::inspectPacketCorrespondence(
    const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
    const std::function<bool()> &isCancelled)
{
    return inspectPacketCorrespondenceImpl(folder, receipt, decoderExecutable, isCancelled, false, nullptr, nullptr,
                                           nullptr);
}

// Adds the comparison of configuration bytes to the packet comparison, again without lifecycle
// tracking.
NativeEncodedCameraInspection::CorrespondenceResult
NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondence(const QString &folder,
                                                                         const QJsonObject &receipt,
                                                                         const QString &decoderExecutable,
                                                                         const std::function<bool()> &isCancelled)
{
    return inspectPacketCorrespondenceImpl(folder, receipt, decoderExecutable, isCancelled, true, nullptr, nullptr,
                                           nullptr);
}

// Runs the same check as the untracked AVC variant but also hands out the decoder's lifecycle
// ticket, so a caller can follow a child process that outlives the call.
NativeEncodedCameraInspection::TrackedCorrespondenceResult
NativeEncodedCameraInspection::inspectAvcPacketConfigurationCorrespondenceTracked(
    const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
    const std::function<bool()> &isCancelled)
{
    TrackedCorrespondenceResult tracked;
    // Assigns only the base part of the result. The ticket and the two flags are written through
    // the pointers during the call, and assigning a whole tracked object would overwrite them.
    static_cast<CorrespondenceResult &>(tracked) =
        inspectPacketCorrespondenceImpl(folder, receipt, decoderExecutable, isCancelled, true, &tracked.ticket,
                                        &tracked.readbackRequested, &tracked.noDecoderRun);
    // If the inspection stopped before asking for a readback, for example on an invalid receipt or
    // the wrong thread, no decoder was started. Once a readback was requested, only the readback's
    // own answer counts.
    if (!tracked.readbackRequested)
        tracked.noDecoderRun = true;
    return tracked;
}

// Common body of the correspondence inspections. A non-null ticket selects the tracked AVC
// readback whatever avc1 says, so avc1 must then be true for the contract checks below to match.
// The flag pointers are used only together with a ticket and may be null.
NativeEncodedCameraInspection::CorrespondenceResult NativeEncodedCameraInspection::inspectPacketCorrespondenceImpl(
    const QString &folder, const QJsonObject &receipt, const QString &decoderExecutable,
    const std::function<bool()> &isCancelled, bool avc1,
    std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> *ticket, bool *readbackRequested, bool *noDecoderRun)
{
    CorrespondenceResult result;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        result.code = QStringLiteral("native_mp4_correspondence_worker_required");
        return result;
    }
    const QString prefix = QStringLiteral("native_mp4_correspondence_");
    InspectionCancelState state(isCancelled);
    const std::function<bool()> derived = state.derived();
    QString stage = prefix + QLatin1String("invalid_inputs");
    try {
        ProtectedEvidence e;
        bindProtectedEvidence(prefix, stage, folder, receipt, state, e);
        // The escrow keeps the eight files held while a decoder child may outlive this call.
        auto escrow = std::make_shared<Escrow>();
        // One lease for each of the eight inputs; reserving up front avoids regrowing the vector
        // while leases are being added.
        escrow->leases.reserve(8);
        for (const auto &file : e.held) {
            throwIfCorrespondenceCancelled(state);
            escrow->leases.push_back(file->holdLease());
        }

        stage = prefix + QLatin1String("owned_readback_failed");
        EncodedCameraPacketTimingReadback::Request request;
        request.folder = folder;
        request.cameraClockContext = e.context;
        request.sourceGateTicks = e.gate;
        request.decoderExecutable = decoderExecutable;
        EncodedCameraPacketTimingReadback::Result readback;
        if (ticket) {
            if (readbackRequested)
                *readbackRequested = true;
            EncodedCameraPacketTimingReadback::TrackedResult tracked =
                EncodedCameraPacketTimingReadback::readAvcPacketConfigurationTracked(request, escrow, derived);
            // The flag and the ticket are taken out before the result is judged, so the caller
            // receives them for an inconsistent readback as well.
            if (noDecoderRun)
                *noDecoderRun = tracked.noDecoderRun;
            *ticket = std::move(tracked.ticket);
            // Keeps only the plain Result part, which is why the ticket had to be moved out first.
            // All three branches then share the checks below.
            readback = std::move(tracked);
        } else if (avc1) {
            readback = EncodedCameraPacketTimingReadback::readAvcPacketConfiguration(request, escrow, derived);
        } else {
            readback = EncodedCameraPacketTimingReadback::readPacketCorrespondence(request, escrow, derived);
        }
        // Drops this function's reference. If the readback kept one for a child still running, the
        // leases live on with it; otherwise they end here, while the files in held stay open for
        // the recheck.
        escrow.reset();
        // Recorded before the early return and before any check that can throw, because no failure
        // path resets it.
        result.cleanupPending = readback.cleanupPending;
        // Passes the readback's own code on. At this point the result holds nothing but that code
        // and the cleanup flag, so there is nothing to clear.
        if (!readback.consistent) {
            result.code = readback.code;
            return result;
        }
        requireCorrespondence(!readback.cleanupPending);

        stage = prefix + QLatin1String("cross_binding_failed");
        const QJsonObject p = readback.payload;
        // The expected contract depends on the variant, so a packet-only payload cannot stand in
        // for one that also compared the configuration.
        requireCorrespondence(p.value(QStringLiteral("contract"))
                              == QJsonValue(avc1 ? QStringLiteral("camera-owned-mp4-avc1-packet-configuration-correspondence-1")
                                                 : QStringLiteral("camera-owned-mp4-packet-correspondence-1")));
        requireCorrespondence(p.value(QStringLiteral("closed_media")) == QJsonValue(e.media)
                              && p.value(QStringLiteral("context_digest")) == QJsonValue(e.contextDigest));
        // These must be explicitly true. Together with the exit code of 0 they rule out a
        // comparison made on output from a process that was cut short.
        for (const char *key : {"ordered_compressed_bytes_equal", "owned_streamcopy_process_completed",
                                "owned_child_signaled", "owned_outputs_complete"})
            requireCorrespondence(p.value(QLatin1String(key)) == QJsonValue(true));
        requireCorrespondence(p.value(QStringLiteral("owned_process_exit_code")) == QJsonValue(0));
        const QJsonObject storedVideo = e.media.value(QStringLiteral("inventory")).toArray().at(1).toObject();
        // Ties the samples to the sealed video through its digest, as the sample inspection does.
        requireCorrespondence(readback.sourceSha256 == storedVideo.value(QStringLiteral("sha256")).toString());
        // Samples and packets correspond by position, so unequal lengths would leave some without
        // a partner. Empty lists are refused because two empty sequences would compare equal
        // without showing anything.
        requireCorrespondence(!readback.samples.empty() && readback.samples.size() == readback.packets.size()
                              && readback.mediaTimescale != 0);
        // The payload must itself disclaim these points, among them timestamp comparison and
        // unique identity: equal bytes in equal order say nothing about either.
        requireCorrespondence(allFalse(p, {"authenticated", "unique_identity_verified", "timestamp_comparison_performed",
                                           "encoded_video_decoded", "complete_decode_checked",
                                           "capture_ordinal_correspondence_verified", "shared_clock_verified",
                                           "audio_video_synchronization_verified", "pts_verified", "media_accepted",
                                           "activation_allowed", "professional_ready", "source_write_performed"}));
        if (avc1) {
            // Equal configuration bytes are required, while claims that their meaning was
            // validated are refused.
            requireCorrespondence(p.value(QStringLiteral("configuration_bytes_correspond")) == QJsonValue(true)
                                  && allFalse(p, {"codec_configuration_validated", "parameter_set_semantics_validated"}));
            // The nested report is checked separately, so the outer summary flags cannot
            // contradict the comparison they summarise. A missing report becomes an empty object
            // and fails on its contract.
            const QJsonObject composite = p.value(QStringLiteral("packet_and_configuration_correspondence")).toObject();
            requireCorrespondence(
                composite.value(QStringLiteral("contract"))
                    == QJsonValue(QStringLiteral("supplied-mp4-avc1-packet-and-configuration-correspondence-1"))
                && composite.value(QStringLiteral("ordered_compressed_bytes_equal")) == QJsonValue(true)
                && composite.value(QStringLiteral("configuration_bytes_correspond")) == QJsonValue(true));
            requireCorrespondence(allFalse(composite, {"codec_configuration_validated", "parameter_set_semantics_validated",
                                                       "decoded", "authenticated", "activation_allowed",
                                                       "replay_activation_allowed", "mux_activation_allowed",
                                                       "professional_ready", "source_write_performed"}));
        }

        // Runs once the readback is over, so the repeated digests cover the whole time the
        // external process could have been at work.
        recheckOriginals(prefix, stage, state, e);

        QJsonObject document{{"contract", "native-camera-owned-mp4-packet-correspondence-1"},
                             {"scope", "held_same_account_protected_candidate_and_exact_owned_compressed_byte_sequence_only"},
                             {"session_id", double(e.session)},
                             {"context_digest", e.contextDigest},
                             {"source_gate_ticks", QString::number(e.gate)},
                             {"inputs", e.entries},
                             {"native_reference_inspection", e.reference},
                             {"owned_packet_correspondence", p}};
        for (const char *key : {"same_account_protected_expected_hash_checked", "all_eight_source_hashes_rechecked",
                                "protected_expectation_inputs_held_during_inspection",
                                "pending_child_keeps_eight_source_leases", "ordered_compressed_bytes_equal",
                                "owned_streamcopy_process_completed", "candidate_contract_unchanged", "read_only"})
            document.insert(QLatin1String(key), true);
        for (const char *key : {"authenticated", "runtime_attempt_outcome_checked", "native_source_clock_bytes_checked",
                                "handle_lifetime_transferred", "directory_namespace_immutable", "source_write_performed",
                                "encoded_video_decoded", "complete_decode_checked", "other_input_streams_inspected",
                                "codec_configuration_validated", "unique_identity_verified",
                                "timestamp_comparison_performed", "movie_timeline_mapping_verified",
                                "encoded_frame_correspondence_verified", "capture_picture_correspondence_verified",
                                "shared_clock_verified", "audio_video_synchronization_verified", "pts_verified",
                                "exposure_time_verified", "device_time_verified", "speech_timing_verified",
                                "physical_coverage_verified", "media_accepted", "activation_allowed",
                                "replay_activation_allowed", "mux_activation_allowed", "professional_ready"})
            document.insert(QLatin1String(key), false);
        // QJsonObject::insert replaces the value of an existing key, so the contract and scope set
        // above are overwritten for the AVC variant, and two flags specific to it are added.
        if (avc1) {
            document.insert(QStringLiteral("contract"),
                            QStringLiteral("native-camera-owned-mp4-avc1-packet-configuration-correspondence-1"));
            document.insert(QStringLiteral("scope"),
                            QStringLiteral("held_same_account_protected_candidate_and_same_owned_stdout_compressed_sequence_and_avcc_body_bytes_only"));
            document.insert(QStringLiteral("configuration_bytes_correspond"), true);
            document.insert(QStringLiteral("parameter_set_semantics_validated"), false);
        }
        // Moved before the final poll and identity pass. A late failure therefore leaves these
        // fields filled, and the clearing block after the catch has to empty them.
        result.samples = std::move(readback.samples);
        result.packets = std::move(readback.packets);
        result.mediaTimescale = readback.mediaTimescale;
        throwIfCorrespondenceCancelled(state);
        for (const auto &file : e.held)
            file->verifyIdentity();
        result.payload = document;
        result.consistent = true;
        result.code = QString::fromLatin1(avc1 ? "native_avc_packet_configuration_consistent"
                                               : "native_mp4_correspondence_consistent");
    } catch (...) {
        // Same precedence as in the other inspections: callback failure, then cancellation, then
        // the stage reached.
        result.code = state.cancelled() ? (state.callbackFailed() ? prefix + QLatin1String("cancel_callback_failed")
                                                                  : prefix + QLatin1String("cancelled"))
                                        : stage;
        result.consistent = false;
    }
    // Leaves an inconsistent result with only its code and cleanup flag, so samples and packets
    // from a failed run do not reach the caller.
    if (!result.consistent) {
        result.payload = QJsonObject();
        result.samples.clear();
        result.packets.clear();
        result.mediaTimescale = 0;
    }
    return result;
}

}
