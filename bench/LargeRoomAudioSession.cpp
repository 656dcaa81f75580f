/*
 * Makes a room audio recording of a chosen size for benchmarks, without a microphone, and supplies
 * the argument parsing, timing and printing around it. A session description is built once and
 * passed to the sidecar, the intent and the file paths, then a synthetic sine is pushed through
 * the real controller. The result is a ticket holding what closing the recording needs. setUp
 * points the process's key and data folders at a temporary folder, so it belongs before any work
 * that uses them. Failures are thrown as runtime_error.
 */
#include "LargeRoomAudioSession.h"

#include "audio/RoomAudioController.h"
#include "audio/RoomAudioIntent.h"
#include "evidence/RoomAudioReadback.h"
#include "evidence/roomaudio/RoomAudioEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "platform/MonotonicClock.h"
#include "platform/SyntheticAudioInput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace LargeRoomAudioSession {

BenchArguments setUp(const QStringList &args)
{
    BenchArguments parsed;
    parsed.base = QDir::tempPath();
    for (int i = 0; i < args.size(); ++i) {
        // A flag consumes the argument after it; any other argument becomes the base folder, the
        // last one winning. Unreadable numbers become 0 and are raised to 1.
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            parsed.rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--mib") && i + 1 < args.size())
            parsed.mib = std::max<qint64>(1, args[++i].toLongLong());
        else
            parsed.base = args[i];
    }
    // The result owns this folder and QTemporaryDir deletes it on destruction, so the caller must
    // keep the result for as long as the keys are needed.
    parsed.keys = std::make_unique<QTemporaryDir>(parsed.base + QStringLiteral("/kestrilon-bench-keys-XXXXXX"));
    if (!parsed.keys->isValid())
        throw std::runtime_error("cannot create a temporary folder in the benchmark folder");
    qputenv("KESTRILON_KEY_DIR", parsed.keys->path().toUtf8());
    qputenv("KESTRILON_DATA_DIR", parsed.keys->filePath(QStringLiteral("data")).toUtf8());
    return parsed;
}

// The time includes starting the program, and the wait has no limit. A crash or a nonzero exit
// code throws, so a failed run cannot pass for a fast one.
double timedRun(const QString &program, const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed");
    return t.nsecsElapsed() / 1e9;
}

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Flushed per line so that progress shows at once even when the output goes to a pipe.
    std::fflush(stdout);
}

// Needs at least one value, since the index is not checked; an even count gives the upper middle
// value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each call draws a new clock_id and origin, so two calls with the same id describe different
// sessions. Ticks are written as text because a JSON number held as a double is exact only up to
// 2^53.
QJsonObject preparedSession(int id)
{
    return QJsonObject{
        {"contract", "native-prepared-session-6"},
        {"session_id", id},
        {"session_time", 1700000000},
        {"transfer", QJsonObject{{"contract", "native-prepared-transfer-1"}}},
        {"professional_ready", false},
        {"timing", "legacy_display_position_and_operator_host_clock_not_verified_speech_or_device_clock"},
        {"recording_finalization_required", true},
        {"recording_content_digest_required", true},
        {"room_audio_required", true},
        {"source_clock_required", true},
        {"room_audio_host_clock_required", true},
        {"source_clock", QJsonObject{{"contract", "native-source-clock-1"},
                                     {"clock", "windows_qpc_host_receipt_not_device_time"},
                                     {"origin_ticks", QString::number(MonotonicClock::ticks() - 1)},
                                     {"frequency", "1000000000"},
                                     {"clock_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}}}};
}

NativeAudioCloseTicket recordLargeSession(const QString &root, int id, qint64 dataBytes)
{
    const QJsonObject session = preparedSession(id);
    writeSessionSidecar(preparedSessionFilePath(root, session), session);
    const QJsonObject format{{"device_id", 0}, {"device_label", "Room microphone [0]"}, {"channels", channels},
                             {"sample_rate", sampleRate}, {"bits_per_sample", 16}};
    RoomAudioIntentAdmission admission = writeRoomAudioIntent(root, session, format, 1000, true);

    NativeAudioCloseTicket t;
    t.root = root;
    t.session = session;
    t.intent = admission.intent;
    t.originalIntentCiphertextSha256 = admission.admissionSha256;
    // The admission is local to this function, so the lease is handed to the ticket, which
    // outlives it.
    t.intentLease = admission.reservation->holdLease();
    // A fixed figure, not derived from the amount of audio delivered.
    t.hostStopRequestMs = 600000;

    SyntheticSignal sine;
    sine.frequencyHz = 1000.0;
    sine.amplitude = 0.3;
    SyntheticAudioInputBackend backend({{QStringLiteral("Room microphone"), sine, true}}, 0.0);
    // Installs a pointer to a local object, so it has to be withdrawn before this function
    // returns. The inner block destroys the controller first, while the backend is still
    // installed.
    AudioInput::setBackendForTesting(&backend);
    {
        RoomAudioController controller;
        std::uint64_t generation = 0;
        if (!controller.openOwned(0, roomAudioWavPath(root, session), channels, sampleRate, 16, true,
                                  audioObservationBinding(session, t.intent), audioJournalPath(root, session),
                                  &generation))
            throw std::runtime_error("capture did not open");
        // A frame is one 16-bit sample per channel, and the division drops a partial frame: with
        // two channels, 10 bytes give 2 frames.
        const std::int64_t frames = dataBytes / (channels * 2);
        // About two thirds of a second of audio: 32,000 frames at a rate of 48,000. The last step
        // delivers only what is left.
        const std::int64_t step = 2 * (sampleRate / 3);
        for (std::int64_t done = 0; done < frames;) {
            const std::int64_t n = std::min(step, frames - done);
            backend.deliverFrames(n, 16000);
            done += n;
            // The worker is driven by hand after each delivery, so each portion gets its turn
            // before the next arrives, and the loop itself does not wait for real time.
            controller.runWorkerTickForTesting();
        }
        bool released = false;
        t.pcm = controller.stopOwned(generation, &released);
        t.generation = generation;
        t.inputReleased = released;
        // Asked for after the stop, while the controller that knows this generation still exists.
        t.writerSummary = controller.statusFor(generation);
    }
    AudioInput::setBackendForTesting(nullptr);
    // Checked only after the backend is withdrawn, so this throw leaves no pointer to a destroyed
    // object behind.
    if (!t.pcm.success)
        throw std::runtime_error("capture failed: " + t.pcm.error.toStdString());
    return t;
}

}
