#pragma once

#include "platform/AudioInputSource.h"

#include <QByteArray>
#include <QList>

#include <mutex>
#include <vector>

// A sound input that needs no hardware: a sine of known frequency or silence, optionally
// going quiet for good after a number of frames (a microphone that stops delivering).
struct SyntheticSignal
{
    enum class Shape { Sine, Silence };

    Shape shape = Shape::Sine;
    double frequencyHz = 440.0;
    double amplitude = 0.5;          // of full scale
    std::int64_t stopAfterFrames = -1; // -1: never stops

    // The PCM of frames [firstFrame, firstFrame + frames) as the input delivers it.
    QByteArray render(const AudioInputFormat &format, std::int64_t firstFrame, std::int64_t frames) const;
};

class SyntheticAudioInputBackend : public AudioInputBackend
{
public:
    struct Device
    {
        QString name;
        SyntheticSignal signal;
        bool acceptsFormat = true;
    };

    // speed 0: frames arrive only through deliverFrames on the caller's thread;
    // otherwise a thread per started input delivers them at `speed` times real time.
    explicit SyntheticAudioInputBackend(QList<Device> devices, double speed = 0.0);
    ~SyntheticAudioInputBackend() override;

    QStringList inputDeviceNames() override;
    OpenResult openInput(int deviceIndex, const AudioInputFormat &format,
                         std::unique_ptr<AudioInputSource> *source) override;

    // Manual pacing: hands the next frames of every started input to its sink, in pieces of
    // at most chunkFrames. Returns how many frames were delivered in all.
    std::int64_t deliverFrames(std::int64_t frames, std::int64_t chunkFrames = 480);

    // Frames delivered so far by every input opened through this backend.
    std::int64_t framesDelivered() const;
    int startedInputs() const;

    class Source;

private:
    friend class Source;
    void attach(Source *source);
    void detach(Source *source);

    QList<Device> m_devices;
    double m_speed;
    mutable std::mutex m_mutex;
    std::vector<Source *> m_sources;
    std::int64_t m_retiredFrames = 0;
};
