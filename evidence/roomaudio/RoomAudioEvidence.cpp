/*
 * Proves that one prepared session's room-audio recording still matches the JSON records written
 * around it, and returns a short summary of it. The public entry runs an internal worker that
 * holds the files, reads the records, checks that each names the digest of the ones before it, and
 * then compares the claimed sizes and hashes with a readback of the audio. The session kind
 * selects the host-clock or the plain readback, and the result's contract decides whether
 * close-attempt files are required or forbidden. Held files are checked again at the end, and only
 * then can their leases reach the caller. Failures leave as one exception type with the lease list
 * emptied.
 */
#include "evidence/roomaudio/RoomAudioEvidence.h"

#include "audio/AudioCloseFiles.h"
#include "audio/AudioCloseOutcome.h"
#include "evidence/AudioObservationJournal.h"
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/PcmFinalState.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/RoomAudioSession.h"
#include "next/handoff/SessionSidecar.h"

#include <QRegularExpression>
#include <QUuid>

namespace {

// 16 MiB, applied to each JSON record: receipt, intent, result and the two close-attempt files.
constexpr qint64 sidecarBoundRoomAudioEvidence = 16777216;
// This is 46 bytes more than the 1073741824 accepted below for data_bytes, so a WAV file holding
// the largest allowed audio data can still be held.
constexpr qint64 wavBound = 1073741870;
constexpr qint64 journalBound = 268435456;
// Seven days in milliseconds: 7 * 24 * 3600 * 1000 = 604800000. It limits both the start and the
// stop request offset.
constexpr qint64 hostOffsetBound = 604800000;

// Throws the error type that verifyRoomAudioEvidence passes on unchanged, so the text given here
// is what the caller sees. Being noreturn, it lets each check below end in a bare call.
[[noreturn]] void failRoomAudioEvidence(const char *message)
{
    throw KestrilonNext::Error(QString::fromLatin1(message));
}

bool equal(const QJsonValue &a, const QJsonValue &b)
{
    return AudioObservationJournal::jsonEquals(a, b);
}

// Wrapping both objects sends whole records through the same comparison as single values, so there
// is one meaning of equality for both.
bool equal(const QJsonObject &a, const QJsonObject &b)
{
    return AudioObservationJournal::jsonEquals(QJsonValue(a), QJsonValue(b));
}

bool isTrueRoomAudioEvidence(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

// An absent key yields an undefined value, which is not equal to false. A record must therefore
// state the denial explicitly; leaving the key out fails the check just as true does.
bool isFalse(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(false);
}

bool isText(const QJsonObject &object, const char *key, const QString &text)
{
    return object.value(QLatin1String(key)) == QJsonValue(text);
}

// A UUID in its 36-character form, optionally in one pair of braces, that is not the nil UUID.
bool isUuidText(const QJsonValue &value)
{
    // The two alternatives make the braces pair up: a text with only the opening or only the
    // closing brace matches neither. The shape is settled here before QUuid parses it, so the
    // parse only has to rule out the nil value.
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"
        "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12})$"));
    if (!value.isString() || !pattern.match(value.toString()).hasMatch())
        return false;
    return !QUuid::fromString(value.toString()).isNull();
}

// Accepts only the one decimal spelling of a nonzero unsigned 64-bit number. Printing the parsed
// value back is what rejects variants: "7" gives 7 and "7" again, while "07" also parses to 7 but
// prints as "7" and fails. Text beyond the 64-bit range fails through ok.
bool isCanonicalNonZeroGeneration(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    bool ok = false;
    const qulonglong parsed = value.toString().toULongLong(&ok, 10);
    return ok && parsed != 0 && QString::number(parsed) == value.toString();
}

// Used in two places: as the contract of a result without a close attempt, and as the
// base_contract that a "native-room-audio-result-3" must name. Both depend on the session kind, so
// a host-clock session cannot present the plain contract.
QString historicalResultContract(bool hostClock)
{
    return hostClock ? QStringLiteral("native-room-audio-result-2") : QStringLiteral("native-room-audio-result-1");
}

bool exists(const QString &path)
{
    return audioCloseNameTaken(path);
}

// Does the whole verification and lets any exception escape; the public function turns foreign
// ones into its own error and empties the lease list. The files held here are let go on return or
// throw, so a caller who wants them kept must pass leases.
QJsonObject verifyHeld(const QString &folder, const QJsonObject &record, const std::function<bool()> &cancel,
                       RoomAudioEvidenceLeases *leases)
{
    requireProtectedRoomAudioSession(record);
    checkAudioVerificationCancel(cancel);
    const bool hostClock = isNativePreparedSession6(record);

    const QString receiptPath = preparedSessionFilePath(folder, record);
    const QString intentPath = receiptPath + QStringLiteral(".audio-intent");
    const QString resultPath = receiptPath + QStringLiteral(".audio-result");

    // Each file sits behind its own pointer, so its address stays valid while the vector grows.
    // The order of the hold calls is the order in which leases are handed out, so moving a call
    // changes what callers receive.
    std::vector<std::unique_ptr<LockedEvidenceFile>> held;
    const auto hold = [&held](const QString &path, qint64 bound) -> LockedEvidenceFile & {
        held.push_back(std::make_unique<LockedEvidenceFile>(path, bound));
        return *held.back();
    };
    hold(receiptPath, sidecarBoundRoomAudioEvidence);
    hold(intentPath, sidecarBoundRoomAudioEvidence);
    hold(resultPath, sidecarBoundRoomAudioEvidence);
    hold(roomAudioWavPath(folder, record), wavBound);
    if (hostClock)
        hold(audioJournalPath(folder, record), journalBound);

    // Read only after the hold, so the compared content comes from the file being held. The
    // receipt on disk must equal the record the caller passed in, because every later binding is
    // computed from that record.
    if (!equal(readSessionSidecar(receiptPath), record))
        failRoomAudioEvidence("Prepared audio identity changed");
    const QJsonObject intent = readSessionSidecar(intentPath);
    const QJsonObject result = readSessionSidecar(resultPath);

    // Drops one trailing slash, so "/data/case/" becomes "/data/case", while a lone "/" stays as
    // it is. The close-attempt helpers and the host-clock verification get this form; the receipt
    // and WAV paths are built from the folder as given.
    QString normalised = folder;
    if (normalised.size() > 1 && normalised.endsWith(QLatin1Char('/')))
        normalised.chop(1);
    const qint64 sessionId = qint64(record.value(QStringLiteral("session_id")).toDouble());

    const bool closeAttempt = isText(result, "contract", QStringLiteral("native-room-audio-result-3"));
    if (closeAttempt) {
        // The contract alone does not tell which session kind the close was based on, so
        // base_contract has to match the kind found in the record.
        if (!isText(result, "base_contract", historicalResultContract(hostClock)) || !isTrueRoomAudioEvidence(result, "close_attempt_required"))
            failRoomAudioEvidence("Required audio close attempt missing or downgraded");
        // Held a second time on purpose: the lease list repeats these three before the two close
        // files. A host-clock session thus ends with ten entries (five, then five) and a plain one
        // with nine. The records are then read again and must equal the first reading before the
        // close outcome is judged.
        hold(receiptPath, sidecarBoundRoomAudioEvidence);
        hold(intentPath, sidecarBoundRoomAudioEvidence);
        hold(resultPath, sidecarBoundRoomAudioEvidence);
        hold(audioCloseIntentPath(normalised, sessionId), sidecarBoundRoomAudioEvidence);
        hold(audioCloseOutcomePath(normalised, sessionId), sidecarBoundRoomAudioEvidence);
        if (!equal(readSessionSidecar(receiptPath), record) || !equal(readSessionSidecar(intentPath), intent)
            || !equal(readSessionSidecar(resultPath), result))
            failRoomAudioEvidence("Room audio close evidence changed before independent readback");
        verifyAudioCloseOutcome(normalised, record, result, cancel);
    } else {
        // Presence alone counts here, whatever the value, even false or null. A result that does
        // not declare the close-attempt contract may not carry any of its fields.
        for (const char *key : {"base_contract", "close_attempt_required", "close_attempt_digest",
                                "close_attempt_ciphertext_sha256"}) {
            if (result.contains(QLatin1String(key)))
                failRoomAudioEvidence("Historical room audio cannot acquire close-attempt claims");
        }
        // Looks at the disk rather than the result. If a close was ever begun, its leftover files
        // show it, and a result of the older kind is then refused even when it is consistent in
        // itself.
        for (const char *suffix : {".audio-close-intent", ".audio-close-pending", ".audio-close-outcome"}) {
            if (exists(receiptPath + QLatin1String(suffix)))
                failRoomAudioEvidence("Room audio close-attempt evidence cannot fall back to historical result");
        }
    }

    const QString estimated = QStringLiteral("estimated_host_request_not_verified_speech_or_device_clock");
    // The intent is tied to this session by its ID and by the digest of the whole record, so an
    // intent from another session, or one made for a changed receipt, does not pass.
    const bool intentBound =
        isText(intent, "contract", hostClock ? QStringLiteral("native-room-audio-intent-2")
                                             : QStringLiteral("native-room-audio-intent-1"))
        && equal(intent.value(QStringLiteral("session_id")), record.value(QStringLiteral("session_id")))
        && isText(intent, "session_digest", jsonDigest(record)) && isTrueRoomAudioEvidence(intent, "fresh_authorization_declared")
        && isFalse(intent, "source_write_performed") && isFalse(intent, "professional_ready")
        && isUuidText(intent.value(QStringLiteral("intent_id")))
        && isText(intent, "timing", hostClock ? QStringLiteral("required_host_buffer_observations_not_sample_or_speech_time")
                                              : estimated);
    if (!intentBound)
        failRoomAudioEvidence("Invalid room audio intent binding");
    // Runs before channels and sample_rate are used, both for the readback and as the divisor of
    // the duration.
    validatePreparedRoomAudioFormat(intent);
    // The clock description must be the one in the receipt, and the journal name must follow the
    // session: session 12 requires "audio-12.native-host-clock.jsonl".
    if (hostClock
        && (!isTrueRoomAudioEvidence(intent, "room_audio_host_clock_required")
            || !equal(intent.value(QStringLiteral("source_clock")), record.value(QStringLiteral("source_clock")))
            || !isText(intent, "host_clock_file", QStringLiteral("audio-%1.native-host-clock.jsonl").arg(sessionId))
            || !isText(intent, "legacy_offsets_timing", estimated)))
        failRoomAudioEvidence("Required audio observation intent changed");

    const qint64 hostRequestMs = requireJsonWholeNumber(intent, QStringLiteral("host_request_ms"), hostOffsetBound);
    const qint64 hostStopRequestMs = requireJsonWholeNumber(result, QStringLiteral("host_stop_request_ms"), hostOffsetBound);
    // The start comes from the intent and the stop from the result. Equal values pass; only a stop
    // before the start is refused.
    if (hostStopRequestMs < hostRequestMs)
        failRoomAudioEvidence("Room audio host clock regressed");

    // For a close attempt the contract was already matched above, so only the other results are
    // compared with the historical name here. The result carries the digests of both the record
    // and the intent, which completes the chain from receipt to result.
    bool resultBound = closeAttempt || isText(result, "contract", historicalResultContract(hostClock));
    resultBound = resultBound && equal(result.value(QStringLiteral("session_id")), record.value(QStringLiteral("session_id")))
        && isText(result, "session_digest", jsonDigest(record)) && isText(result, "intent_digest", jsonDigest(intent))
        && isTrueRoomAudioEvidence(result, "finalized") && isTrueRoomAudioEvidence(result, "success") && isTrueRoomAudioEvidence(result, "input_released")
        && isTrueRoomAudioEvidence(result, "flushed") && isText(result, "error", QString()) && isFalse(result, "source_write_performed")
        && isFalse(result, "professional_ready") && isCanonicalNonZeroGeneration(result.value(QStringLiteral("generation")));
    if (!resultBound)
        failRoomAudioEvidence("Room audio finalization failed or evidence binding changed");
    const QString generation = result.value(QStringLiteral("generation")).toString();

    // Builds the state the audio file is expected to show. The result's finalized, success and
    // flushed claims were required to be true above; the counts and the hash are still only claims
    // until the readback below compares them with the file.
    PcmFinalState finalState;
    finalState.opened = finalState.finalized = finalState.success = finalState.flushed = true;
    finalState.data_bytes = std::uint64_t(requireJsonWholeNumber(result, QStringLiteral("data_bytes"), 1073741824));
    finalState.acknowledged_data_bytes =
        std::uint64_t(requireJsonWholeNumber(result, QStringLiteral("acknowledged_data_bytes"), 1073741824));
    finalState.frames = std::uint64_t(requireJsonWholeNumber(result, QStringLiteral("frames"), 1073741824));
    finalState.file_bytes = std::uint64_t(requireJsonWholeNumber(result, QStringLiteral("file_bytes"), wavBound));
    finalState.pcm_sha256 = result.value(QStringLiteral("pcm_sha256")).toString();

    QJsonObject hostObservations;
    if (hostClock) {
        const QJsonValue summaryValue = result.value(QStringLiteral("host_clock_writer_summary"));
        if (!isTrueRoomAudioEvidence(result, "room_audio_host_clock_required") || !summaryValue.isObject()
            || !isText(result, "timing", QStringLiteral("closed_pcm_bytes_and_host_observations_not_sample_or_room_coverage"))
            || !isFalse(result, "caller_acknowledgement_verified") || !isFalse(result, "power_loss_durability_verified"))
            failRoomAudioEvidence("Required audio observation outcome missing");
        // Each of these must be present and false. A result that claims any such timing or
        // authenticity is refused, as nothing here could confirm it.
        for (const char *claim : {"sample_time_verified", "speech_timing_verified", "shared_clock_verified",
                                  "device_time_verified", "physical_microphone_state_verified", "authenticated"}) {
            if (!isFalse(result, claim))
                failRoomAudioEvidence("Unsupported audio timing qualification");
        }
        const QJsonObject summary = summaryValue.toObject();
        if (!equal(result.value(QStringLiteral("retained_bytes")), summary.value(QStringLiteral("retained_bytes"))))
            failRoomAudioEvidence("Audio retention count changed");

        // These two extra holds last only for this branch and add no leases. The intent's stored
        // bytes are hashed and compared with the result's intent_ciphertext_sha256, which covers
        // the file as written, whereas intent_digest covers its parsed content.
        LockedEvidenceFile heldIntent(intentPath, sidecarBoundRoomAudioEvidence);
        LockedEvidenceFile heldResult(resultPath, sidecarBoundRoomAudioEvidence);
        if (!equal(readSessionSidecar(intentPath), intent) || !equal(readSessionSidecar(resultPath), result)
            || result.value(QStringLiteral("intent_ciphertext_sha256")) != QJsonValue(heldIntent.sha256Hex(cancel)))
            failRoomAudioEvidence("Protected audio evidence bytes changed");

        hostObservations = verifyClosedRoomAudio(normalised, record, intent, generation, summary,
                                                 expectedPcmFinalState(finalState, summary), cancel, nullptr);
        // The hashes obtained by the verification must equal the ones the result recorded, for the
        // audio data and for the whole WAV file separately.
        if (!equal(hostObservations.value(QStringLiteral("pcm_sha256")), result.value(QStringLiteral("pcm_sha256")))
            || !equal(hostObservations.value(QStringLiteral("wav_sha256")), result.value(QStringLiteral("wav_sha256"))))
            failRoomAudioEvidence("Audio file differs from protected host-observation result");
        heldIntent.verifyIdentity();
        heldResult.verifyIdentity();
    } else {
        // Without a host clock there is no journal to check, so the proof rests on reading the WAV
        // file against the intent's format, a fixed 16-bit sample size and the claimed counts. The
        // whole-file hash is then compared with the result's.
        const RoomAudioReadback readback =
            verifyRoomAudioReadback(roomAudioWavPath(folder, record), intent.value(QStringLiteral("channels")).toInt(),
                                    intent.value(QStringLiteral("sample_rate")).toInt(), 16, finalState, cancel);
        if (!readback.ok || result.value(QStringLiteral("wav_sha256")) != QJsonValue(readback.wav_sha256))
            failRoomAudioEvidence("Room audio file differs from verified finalization");
    }

    // Borrowed pointers, valid because held outlives this call. The list is built after the last
    // hold, so it covers the close files too.
    std::vector<LockedEvidenceFile *> heldFiles;
    for (const auto &file : held)
        heldFiles.push_back(file.get());
    reverifyHeldAudioEvidence(heldFiles, leases, cancel);

    const qint64 sampleRate = qint64(intent.value(QStringLiteral("sample_rate")).toDouble());
    // Computed in floating point to keep fractions of a millisecond: 480000 frames at 48000 per
    // second give 10000 ms, and 1 frame gives about 0.0208 ms.
    const double durationMs = double(finalState.frames) * 1000.0 / double(sampleRate);
    if (hostClock) {
        // The false flags are repeated in the summary so that a reader of it alone cannot take the
        // host observations for verified sample or speech time.
        return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("verified_closed_bytes_and_host_observations_not_room_coverage")},
            {QStringLiteral("frames"), result.value(QStringLiteral("frames"))},
            {QStringLiteral("sample_rate"), intent.value(QStringLiteral("sample_rate"))},
            {QStringLiteral("channels"), intent.value(QStringLiteral("channels"))},
            {QStringLiteral("duration_ms"), durationMs},
            {QStringLiteral("host_request_ms"), intent.value(QStringLiteral("host_request_ms"))},
            {QStringLiteral("host_stop_request_ms"), result.value(QStringLiteral("host_stop_request_ms"))},
            {QStringLiteral("timing"), QStringLiteral("host_buffer_observations_not_sample_time")},
            {QStringLiteral("host_observations"), hostObservations},
            {QStringLiteral("sample_time_verified"), false},
            {QStringLiteral("speech_timing_verified"), false},
            {QStringLiteral("shared_clock_verified"), false},
            {QStringLiteral("professional_ready"), false}};
    }
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("verified_file_not_room_coverage")},
                       {QStringLiteral("frames"), result.value(QStringLiteral("frames"))},
                       {QStringLiteral("sample_rate"), intent.value(QStringLiteral("sample_rate"))},
                       {QStringLiteral("channels"), intent.value(QStringLiteral("channels"))},
                       {QStringLiteral("duration_ms"), durationMs},
                       {QStringLiteral("host_request_ms"), intent.value(QStringLiteral("host_request_ms"))},
                       {QStringLiteral("host_stop_request_ms"), result.value(QStringLiteral("host_stop_request_ms"))},
                       {QStringLiteral("timing"), estimated},
                       {QStringLiteral("professional_ready"), false}};
}

}

// toInt gives 0 for anything that is not a whole number in int range, so 2.5 or the text "3" is
// treated like an absent ID.
QString preparedSessionFilePath(const QString &folder, const QJsonObject &preparedSession)
{
    return preparedReceiptPath(folder, preparedSession.value(QStringLiteral("session_id")).toInt(0));
}

void reverifyHeldAudioEvidence(const std::vector<LockedEvidenceFile *> &held, RoomAudioEvidenceLeases *leases,
                               const std::function<bool()> &cancel)
{
    // Leases gather in this local list first. If a later file has changed or the user cancels, the
    // exception drops them and the caller's list has not been touched.
    RoomAudioEvidenceLeases taken;
    for (LockedEvidenceFile *file : held) {
        file->verifyIdentity();
        if (leases)
            taken.push_back(file->holdLease());
    }
    checkAudioVerificationCancel(cancel);
    if (leases) {
        for (auto &lease : taken)
            leases->push_back(std::move(lease));
    }
}

QJsonObject verifyRoomAudioEvidence(const QString &folder, const QJsonObject &preparedSession,
                                    const std::function<bool()> &cancel, RoomAudioEvidenceLeases *leases)
{
    // Emptied before any work, so leases from an earlier call cannot be mistaken for this one's.
    if (leases)
        leases->clear();
    try {
        return verifyHeld(folder, preparedSession, cancel, leases);
    } catch (const KestrilonNext::Error &) {
        // Needed although the handover comes late: the summary is built after it, and a failure
        // there would otherwise leave leases in the caller's list without a verified result.
        if (leases)
            leases->clear();
        throw;
    } catch (...) {
        if (leases)
            leases->clear();
        throw KestrilonNext::Error(
            QStringLiteral("Room audio evidence is missing, failed or changed; retain all original files"));
    }
}
