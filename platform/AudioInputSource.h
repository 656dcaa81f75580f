#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// The sound input behind the polled room-microphone device (platform/WaveInput.h).
// The shipped backend is Qt Multimedia; tests install a synthetic one.

struct AudioInputFormat
{
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;

    int blockAlign() const { return channels * bitsPerSample / 8; }
};

// One opened input stream. Bytes arrive on a thread of the source's choosing.
class AudioInputSource
{
public:
    using Sink = std::function<void(const char *data, std::int64_t length)>;

    virtual ~AudioInputSource();

    // Begins delivering interleaved little-endian PCM to the sink; false when it cannot start.
    virtual bool start(Sink sink) = 0;
    // Stops delivery; once it returns the sink is never called again.
    virtual void stop() = 0;
};

class AudioInputBackend
{
public:
    enum class OpenResult { Opened, NoSuchDevice, UnsupportedFormat, Failed };

    virtual ~AudioInputBackend();

    // Product names of the inputs; a device's index is its position in this list.
    virtual QStringList inputDeviceNames() = 0;
    virtual OpenResult openInput(int deviceIndex, const AudioInputFormat &format,
                                 std::unique_ptr<AudioInputSource> *source) = 0;
};

namespace AudioInput {

// The backend in use: the one installed for testing, else Qt Multimedia.
AudioInputBackend &backend();

// Tests install their own backend; nullptr restores Qt Multimedia. The caller keeps ownership
// and must not destroy the backend while a device opened through it is open.
void setBackendForTesting(AudioInputBackend *backend);

}
