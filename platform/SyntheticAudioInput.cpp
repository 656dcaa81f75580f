/*
 * Stands in for audio capture hardware by generating PCM, either a sine or silence, and pushing it
 * to a sink. Each opened input registers with its backend and keeps its own frame position. At a
 * speed above zero a thread per input delivers frames against the clock; otherwise frames move
 * only when deliverFrames() is called. The backend's lock is taken before an input's lock, never
 * the other way round.
 */
#include "platform/SyntheticAudioInput.h"

#include <QtEndian>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

QByteArray SyntheticSignal::render(const AudioInputFormat &format, std::int64_t firstFrame, std::int64_t frames) const
{
    const int bytesPerSample = format.bitsPerSample / 8;
    QByteArray out;
    if (frames <= 0 || format.channels <= 0 || bytesPerSample <= 0 || format.sampleRate <= 0)
        return out;
    out.resize(static_cast<int>(frames * format.channels * bytesPerSample));
    char *p = out.data();
    const double twoPi = 6.283185307179586;
    for (std::int64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        // Any other shape leaves v at 0, which is silence.
        if (shape == Shape::Sine) {
            // Phase from the frame index modulo one second keeps the argument small and exact.
            const std::int64_t n = (firstFrame + i) % format.sampleRate;
            // A whole frequencyHz makes the wrap at each second seamless: at 440 Hz, 440 full
            // cycles end where frame 0 begins.
            v = amplitude * std::sin(twoPi * frequencyHz * static_cast<double>(n) / format.sampleRate);
        }
        for (int c = 0; c < format.channels; ++c) {
            switch (format.bitsPerSample) {
            // 8-bit samples are unsigned around 128: v = 0 gives 128, 1 gives 255 and -1 gives 1.
            case 8:
                *p++ = static_cast<char>(static_cast<quint8>(128 + std::lround(v * 127.0)));
                break;
            case 16:
                qToLittleEndian<qint16>(static_cast<qint16>(std::lround(v * 32767.0)), p);
                p += 2;
                break;
            case 24: {
                // The low three bytes of the two's complement value go out lowest first: v = -1
                // gives -8388607, written as 01 00 80.
                const qint32 s = static_cast<qint32>(std::lround(v * 8388607.0));
                p[0] = static_cast<char>(s & 0xff);
                p[1] = static_cast<char>((s >> 8) & 0xff);
                p[2] = static_cast<char>((s >> 16) & 0xff);
                p += 3;
                break;
            }
            default:
                qToLittleEndian<qint32>(static_cast<qint32>(std::llround(v * 2147483647.0)), p);
                p += 4;
                break;
            }
        }
    }
    return out;
}

// One opened input. It holds a plain pointer to its backend and uses it until its destructor ends,
// so the backend must outlive it. m_mutex is held while the sink runs, so a sink that calls back
// into its own input would deadlock.
class SyntheticAudioInputBackend::Source : public AudioInputSource
{
public:
    Source(SyntheticAudioInputBackend *backend, SyntheticSignal signal, AudioInputFormat format)
        : m_backend(backend), m_signal(signal), m_format(format)
    {
        m_backend->attach(this);
    }

    ~Source() override
    {
        // The thread must be joined before detach(), so that the frame count the backend takes
        // over is final.
        stop();
        m_backend->detach(this);
    }

    bool start(Sink sink) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_started)
            return false;
        m_sink = std::move(sink);
        m_started = true;
        // Without a positive speed no thread exists, and the input waits for deliver().
        if (m_backend->m_speed > 0.0)
            m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        // m_mutex is released before the join because run() needs it to leave its wait and see
        // m_stopping. Once the join returns, the thread makes no more sink calls.
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = false;
        m_sink = nullptr;
    }

    // Delivers up to `frames` frames; returns how many went to the sink.
    std::int64_t deliver(std::int64_t frames, std::int64_t chunkFrames)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return deliverLocked(frames, chunkFrames);
    }

    std::int64_t framesDelivered() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_position;
    }

    // An input that has reached its stopAfterFrames limit still counts as started.
    bool started() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started && !m_stopping;
    }

private:
    std::int64_t deliverLocked(std::int64_t frames, std::int64_t chunkFrames)
    {
        if (!m_started || m_stopping || !m_sink)
            return 0;
        // A negative stopAfterFrames means no limit. With a limit of 1000 and m_position at 900, a
        // request for 480 frames yields 100, and later requests yield 0.
        if (m_signal.stopAfterFrames >= 0)
            frames = std::min(frames, std::max<std::int64_t>(0, m_signal.stopAfterFrames - m_position));
        std::int64_t done = 0;
        while (done < frames) {
            // The last chunk may be short: 250 frames in chunks of 100 go out as 100, 100 and 50.
            // chunkFrames must be at least 1 or the loop would never advance; both callers' paths
            // ensure that.
            const std::int64_t n = std::min(chunkFrames, frames - done);
            const QByteArray pcm = m_signal.render(m_format, m_position, n);
            m_sink(pcm.constData(), pcm.size());
            m_position += n;
            done += n;
        }
        return done;
    }

    void run()
    {
        using Clock = std::chrono::steady_clock;
        const auto begin = Clock::now();
        const double framesPerSecond = m_format.sampleRate * m_backend->m_speed;
        const std::int64_t chunk = std::max<std::int64_t>(1, m_format.sampleRate / 100);
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
            // Frames due are counted from the start, not from the last wake-up, so a late wake-up
            // is made up instead of adding drift. At 48000 Hz and speed 1, waking after 25 ms with
            // nothing delivered yet makes 1200 frames due, sent as 480, 480 and 240.
            const std::int64_t due = static_cast<std::int64_t>(elapsed * framesPerSecond);
            if (due > m_position)
                deliverLocked(due - m_position, chunk);
            // The wait releases m_mutex, which lets stop(), deliver() and the counters in between
            // rounds.
            m_wake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    SyntheticAudioInputBackend *m_backend;
    SyntheticSignal m_signal;
    AudioInputFormat m_format;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Sink m_sink;
    bool m_started = false;
    bool m_stopping = false;
    // Frames handed to the sink so far; also the first frame of the next render, which keeps the
    // tone continuous across chunks.
    std::int64_t m_position = 0;
    std::thread m_thread;
};

SyntheticAudioInputBackend::SyntheticAudioInputBackend(QList<Device> devices, double speed)
    : m_devices(std::move(devices)), m_speed(speed)
{
}

SyntheticAudioInputBackend::~SyntheticAudioInputBackend() = default;

QStringList SyntheticAudioInputBackend::inputDeviceNames()
{
    QStringList names;
    for (const Device &d : m_devices)
        names.append(d.name);
    return names;
}

AudioInputBackend::OpenResult SyntheticAudioInputBackend::openInput(int deviceIndex, const AudioInputFormat &format,
                                                                    std::unique_ptr<AudioInputSource> *source)
{
    // Any earlier input is destroyed first, so a failed open leaves the pointer empty. Its
    // destructor locks m_mutex through detach(), so this must not run with that lock held.
    source->reset();
    if (deviceIndex < 0 || deviceIndex >= m_devices.size())
        return OpenResult::NoSuchDevice;
    const Device &device = m_devices.at(deviceIndex);
    if (!device.acceptsFormat)
        return OpenResult::UnsupportedFormat;
    *source = std::make_unique<Source>(this, device.signal, format);
    return OpenResult::Opened;
}

std::int64_t SyntheticAudioInputBackend::deliverFrames(std::int64_t frames, std::int64_t chunkFrames)
{
    // Held throughout so that no input is destroyed while it delivers.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The result sums over inputs: two started inputs without a limit, asked for 100 frames, give
    // 200.
    std::int64_t total = 0;
    for (Source *s : m_sources)
        total += s->deliver(frames, std::max<std::int64_t>(1, chunkFrames));
    return total;
}

std::int64_t SyntheticAudioInputBackend::framesDelivered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Starts from the frames of destroyed inputs, so the total doesn't drop when one goes away.
    std::int64_t total = m_retiredFrames;
    for (const Source *s : m_sources)
        total += s->framesDelivered();
    return total;
}

int SyntheticAudioInputBackend::startedInputs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Source *s : m_sources)
        n += s->started() ? 1 : 0;
    return n;
}

void SyntheticAudioInputBackend::attach(Source *source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.push_back(source);
}

void SyntheticAudioInputBackend::detach(Source *source)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Adding the count and removing the input under one lock keeps framesDelivered() from missing
    // these frames or counting them twice.
    m_retiredFrames += source->framesDelivered();
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}
