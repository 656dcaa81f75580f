/*
 * Produces the files and the close ticket of a room-audio session by running the intent,
 * controller and close code over a synthetic input. preparedSession supplies the session, record()
 * writes its intent, captures frames and fills the ticket, and recordClosed() goes on to run the
 * close with that ticket. closeFileSuffixes and reseal then inspect or replace files on disk. The
 * session's contract string decides whether record() takes the host-clock path, and the test
 * backend is shared static state that record() sets and clears.
 */
#include "RoomAudioCloseFixture.h"

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/RoomAudioController.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"
#include "platform/SyntheticAudioInput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <stdexcept>

namespace RoomAudioCloseFixture {

QJsonObject preparedSession(int sessionId, int version)
{
    QJsonObject s{{"contract", QStringLiteral("native-prepared-session-%1").arg(version)},
                  {"session_id", sessionId},
                  {"session_time", 1700000000},
                  {"transfer", QJsonObject{{"contract", "native-prepared-transfer-1"}, {"transfer_id", "t-1"}}},
                  {"professional_ready", false},
                  {"timing", "legacy_display_position_and_operator_host_clock_not_verified_speech_or_device_clock"},
                  {"recording_finalization_required", true},
                  {"recording_content_digest_required", true},
                  {"room_audio_required", true}};
    if (version >= 5) {
        s.insert("source_clock_required", true);
        // The origin lies one tick before the current reading, so a reading taken right after this
        // still falls later than it. The clock_id is new on each call, so two calls with equal
        // arguments give different sessions; keep the returned object when paths and intent must
        // agree.
        s.insert("source_clock",
                 QJsonObject{{"contract", "native-source-clock-1"},
                             {"clock", "windows_qpc_host_receipt_not_device_time"},
                             {"origin_ticks", QString::number(MonotonicClock::ticks() - 1)},
                             {"frequency", "1000000000"},
                             {"clock_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    }
    if (version == 6)
        s.insert("room_audio_host_clock_required", true);
    return s;
}

// Device 0 and 16 bits repeat what record() passes to the controller, so a change here needs the
// same change there.
QJsonObject roomFormat(int channels, int sampleRate)
{
    return QJsonObject{{"device_id", 0},
                       {"device_label", "Room microphone [0]"},
                       {"channels", channels},
                       {"sample_rate", sampleRate},
                       {"bits_per_sample", 16}};
}

// Throws std::runtime_error when the capture does not open or does not succeed. For a host-clock
// session the returned ticket still holds a lease on the intent, which the caller has to drop when
// done.
Recording record(const QString &root, const QJsonObject &session, const Options &options)
{
    Recording r;
    r.root = root;
    r.session = session;
    r.receiptPath = preparedSessionFilePath(root, session);
    r.wavPath = roomAudioWavPath(root, session);
    r.journalPath = audioJournalPath(root, session);
    // Without writeReceipt the returned receiptPath is still filled in, but this function writes
    // no file there.
    if (options.writeReceipt)
        writeSessionSidecar(r.receiptPath, session);

    RoomAudioIntentAdmission admission = writeRoomAudioIntent(
        root, session, roomFormat(options.channels, options.sampleRate), options.hostRequestMs, true);
    r.intent = admission.intent;
    r.intentAdmissionSha256 = admission.admissionSha256;
    const bool hostClock = session.value("contract") == QJsonValue("native-prepared-session-6");

    NativeAudioCloseTicket &t = r.ticket;
    t.root = root;
    t.session = session;
    t.intent = r.intent;
    t.hostStopRequestMs = options.hostRequestMs + options.hostStopOffsetMs;
    if (hostClock) {
        t.originalIntentCiphertextSha256 = admission.admissionSha256;
        // The lease must be taken here, while the reservation exists, because both normal exits
        // below reset it.
        t.intentLease = admission.reservation->holdLease();
    }

    // Models a recording that never started: the ticket is finalized with an error and returned
    // without throwing, and no controller or backend is created.
    if (!options.capture) {
        t.pcm.finalized = true;
        t.pcm.error = QStringLiteral("audio_start_failed");
        admission.reservation.reset();
        return r;
    }

    SyntheticSignal sine;
    sine.frequencyHz = 1000.0;
    sine.amplitude = 0.3;
    SyntheticAudioInputBackend backend({{QStringLiteral("Room microphone"), sine, true}}, 0.0);
    // Must be in place before the controller opens its input. The inner block ends the
    // controller's life before the backend is removed, and the backend is a local that must not
    // stay installed after this function returns.
    AudioInput::setBackendForTesting(&backend);
    {
        RoomAudioController controller;
        std::uint64_t generation = 0;
        // The host-clock path also passes the observation binding and the journal path; the other
        // path opens the WAV file alone.
        const bool opened = hostClock
            ? controller.openOwned(0, r.wavPath, options.channels, options.sampleRate, 16, true,
                                   audioObservationBinding(session, r.intent), r.journalPath, &generation)
            : controller.open(0, r.wavPath, options.channels, options.sampleRate, 16, true, &generation);
        if (!opened) {
            AudioInput::setBackendForTesting(nullptr);
            throw std::runtime_error("the synthetic capture did not open");
        }
        // Two buffers at a time, each moved by a worker tick, so that the ring never runs full.
        const std::int64_t step = 2 * (options.sampleRate / 3);
        // At 48000 Hz a step is 2 * 16000 = 32000 frames, so 48000 frames go out as 32000 and then
        // 16000. The rate must be at least 3, since a smaller one makes the step 0 and the loop
        // would not advance.
        for (std::int64_t done = 0; done < options.frames;) {
            const std::int64_t n = std::min(step, options.frames - done);
            backend.deliverFrames(n);
            done += n;
            controller.runWorkerTickForTesting();
        }
        bool released = false;
        t.pcm = controller.stopOwned(generation, &released);
        t.generation = generation;
        t.inputReleased = released;
        // Read after stopOwned, so the summary describes the stopped generation, and inside the
        // block, while the controller still exists.
        if (hostClock)
            t.writerSummary = controller.statusFor(generation);
    }
    AudioInput::setBackendForTesting(nullptr);
    admission.reservation.reset();
    if (!t.pcm.success)
        throw std::runtime_error(("the synthetic capture failed: " + t.pcm.error).toStdString());
    return r;
}

Recording recordClosed(const QString &root, const QJsonObject &session, const Options &options)
{
    Recording r = record(root, session, options);
    // The attempt is begun before the close runs, on the same ticket. A status other than
    // completed throws, so a returned recording has been closed.
    beginAudioCloseAttempt(r.ticket, {});
    AudioCloseLeases leases;
    const QJsonObject outcome = runAudioClose(r.ticket, {}, &leases);
    if (outcome.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("completed_result_preservation")))
        throw std::runtime_error("the close did not complete");
    // Drops the lease that record() stored for a host-clock session, so the returned recording no
    // longer holds it; the local close leases end with this function.
    r.ticket.intentLease.reset();
    return r;
}

QStringList closeFileSuffixes(const Recording &recording)
{
    const QFileInfo receipt(recording.receiptPath);
    QStringList suffixes;
    const QStringList names = QDir(receipt.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        // The receipt matches itself and adds an empty suffix. With a receipt named r.json, a
        // neighbour r.json.x adds ".x", and names with another beginning are left out.
        if (name.startsWith(receipt.fileName()))
            suffixes << name.mid(receipt.fileName().size());
    }
    return suffixes;
}

void reseal(const QString &path, const QJsonObject &record)
{
    // The file must exist, or the removal fails. QVERIFY then marks the test as failed and returns
    // from this function alone: nothing is written, and the caller carries on.
    QVERIFY(QFile::remove(path));
    writeSessionSidecar(path, record);
}

}
