/*
 * Plays a synthetic microphone into the room-audio recording and closes it, so that tests get a
 * finished recording without hardware. The microphone has to be installed before the session
 * begins, and the setup has to name the same device. Frames are then delivered in pieces with a
 * worker tick after each, and the close job runs from the ticket taken at the end.
 */
#include "RoomAudioSessionFixture.h"

#include "audio/NativeAudioCloseJob.h"
#include "audio/RoomAudioController.h"
#include "audio/WaveInputRing.h"
#include "classic/window/NativeAudioSession.h"
#include "classic/window/RoomAudioSetup.h"

#include <QMap>
#include <QSignalSpy>

#include <stdexcept>

namespace {

SyntheticSignal sine()
{
    SyntheticSignal s;
    s.frequencyHz = 1000.0;
    s.amplitude = 0.3;
    return s;
}

}

SyntheticRoomMicrophone::SyntheticRoomMicrophone(bool acceptsFormat)
    : backend({{QStringLiteral("Room microphone"), sine(), acceptsFormat}}, 0.0)
{
    AudioInput::setBackendForTesting(&backend);
}

// Runs before the backend member is destroyed, so AudioInput is not left pointing at a dead
// object.
SyntheticRoomMicrophone::~SyntheticRoomMicrophone()
{
    AudioInput::setBackendForTesting(nullptr);
}

void SyntheticRoomMicrophone::record(RoomAudioController& controller, std::int64_t frames, int sampleRate)
{
    // At 48000 Hz a piece is 32000 frames, two thirds of a second; 100000 frames go as three full
    // pieces and one of 4000.
    const std::int64_t step = 2 * (sampleRate / 3);
    for (std::int64_t done = 0; done < frames;) {
        const std::int64_t n = std::min(step, frames - done);
        backend.deliverFrames(n);
        done += n;
        controller.runWorkerTickForTesting();
    }
}

namespace RoomAudioSessionFixture {

QJsonArray inventory()
{
    QMap<QString, int> devices;
    listWaveInputDevices(&devices);
    return microphoneInventoryFrom(devices);
}

QJsonObject monoSetup()
{
    return preparedAudioSetup(0, QStringLiteral("Room microphone"), 1, 48000);
}

void recordAndClose(const PreparedFixture::Session& s, std::int64_t frames)
{
    SyntheticRoomMicrophone mic;
    RoomAudioController controller;
    NativeAudioSession audio;
    audio.begin(s.classicDatabase, s.sessionsFolder, s.receipt, monoSetup(), true, 1500, controller, inventory());
    mic.record(controller, frames);
    // The close time is the start at 1500 plus the recorded milliseconds and a margin of 100:
    // 96000 frames give 3600.
    const NativeAudioCloseTicket ticket = audio.closeTicket(controller, 1500 + frames * 1000 / 48000 + 100);
    NativeAudioCloseJob job;
    // Connected before the start, so that the finishing signal cannot be missed.
    QSignalSpy done(&job, &NativeAudioCloseJob::finishedWithEvidence);
    if (!job.start(ticket) || !done.wait(60000))
        throw std::runtime_error("the room-audio close did not finish");
    const auto completion = done.first().first().value<NativeAudioCloseCompletionPtr>();
    if (completion->result.value(QStringLiteral("status")) != QJsonValue(QStringLiteral("completed_result_preservation")))
        throw std::runtime_error("the room-audio close did not complete");
    job.releaseCompletion(completion);
}

}
