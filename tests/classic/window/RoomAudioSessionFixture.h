#pragma once

#include "PreparedSessionFixture.h"
#include "platform/SyntheticAudioInput.h"

#include <QJsonArray>
#include <QJsonObject>

class RoomAudioController;

// A synthetic room microphone ("Room microphone", a 1 kHz sine) installed as the program's only
// audio input while it lives.
struct SyntheticRoomMicrophone {
    SyntheticAudioInputBackend backend;
    explicit SyntheticRoomMicrophone(bool acceptsFormat = true);
    ~SyntheticRoomMicrophone();
    // Frames in pieces the ring never overruns, each moved to the file by a worker tick.
    void record(RoomAudioController& controller, std::int64_t frames, int sampleRate = 48000);
};

namespace RoomAudioSessionFixture {

// The inventory the window lists for the installed inputs.
QJsonArray inventory();
// The kept mono 48 kHz setup naming the synthetic microphone.
QJsonObject monoSetup();
// A prepared session whose room audio was recorded (`frames` at 48 kHz, mono) and closed by the
// close job, as the window's callers do it; throws when any step fails.
void recordAndClose(const PreparedFixture::Session& session, std::int64_t frames);

}
