/*
 * Lets callers record PCM in the waveIn style on top of an AudioInputSource. Callers lend headers
 * that point to their own memory; these wait in a queue while the source pushes bytes in, and each
 * is handed back by setting Done in its flags, which callers must poll because callbacks are
 * refused. A header has to be prepared before it is added, and must leave the queue, by filling up
 * or through reset, before it can be unprepared or the handle closed. One mutex per device guards
 * its queue, carried bytes and started state, while a separate one guards the set of open handles.
 */
#include "platform/WaveInput.h"

#include "platform/AudioInputSource.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace WaveInput {

// Queued headers are borrowed, so a caller must keep both header and data alive until InQueue is
// cleared.
class Device
{
public:
    Device(std::unique_ptr<AudioInputSource> source, const Format &format)
        : m_source(std::move(source)), m_blockAlign(format.blockAlign)
    {
    }

    unsigned prepare(Header *header)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!header->data || header->bufferLength == 0)
            return InvalidParameter;
        header->flags.fetch_or(Prepared, std::memory_order_acq_rel);
        return NoError;
    }

    unsigned unprepare(Header *header)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // While the header is queued, deliver may still write through its data pointer, so the
        // caller must not get the memory back yet.
        if (header->flags.load(std::memory_order_acquire) & InQueue)
            return StillRecording;
        header->flags.fetch_and(~std::uint32_t(Prepared), std::memory_order_acq_rel);
        return NoError;
    }

    unsigned add(Header *header)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint32_t f = header->flags.load(std::memory_order_acquire);
        if (!(f & Prepared))
            return Unprepared;
        if (f & InQueue)
            return StillRecording;
        // A reused buffer fills from its beginning again. Done goes and InQueue comes in one
        // store, so a polling caller never sees the header as both finished and queued.
        header->bytesRecorded.store(0, std::memory_order_relaxed);
        header->flags.store((f & ~std::uint32_t(Done)) | InQueue, std::memory_order_release);
        m_queue.push_back(header);
        return NoError;
    }

    unsigned start()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_started)
                return NoError;
            // Set before the source starts, since deliver drops whatever arrives while this is
            // false. The lock is released first because deliver takes it too, and a source
            // delivering from within its start would deadlock.
            m_started = true;
        }
        if (!m_source->start([this](const char *data, std::int64_t length) { deliver(data, length); })) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_started = false;
            return GeneralError;
        }
        return NoError;
    }

    unsigned reset()
    {
        // Not under the mutex: the source may be inside deliver() until stop() returns.
        m_source->stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = false;
        // Half a frame left from this recording would shift every sample of the next one. Partly
        // filled buffers go back as Done with the byte count they had reached.
        m_carry.clear();
        for (Header *h : m_queue)
            complete(h);
        m_queue.clear();
        return NoError;
    }

    bool hasQueuedBuffers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_queue.empty();
    }

    void shutDown() { m_source->stop(); }

private:
    // Called with the mutex held. The release store comes after the data and byte count are
    // written, so a caller that sees Done through an acquire load sees both. Prepared stays set,
    // so the buffer can be added again directly.
    static void complete(Header *h)
    {
        const std::uint32_t f = h->flags.load(std::memory_order_relaxed);
        h->flags.store((f & ~std::uint32_t(InQueue)) | Done, std::memory_order_release);
    }

    // Buffers only ever receive whole frames; a split frame waits in the carry.
    void deliver(const char *data, std::int64_t length)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started || length <= 0)
            return;
        // Declared outside the block because data may point into it until the copying ends. With
        // 4-byte frames, 3 carried bytes and 6 new ones make 9: 8 are delivered and 1 is carried
        // on.
        std::string joined;
        if (!m_carry.empty()) {
            joined = m_carry;
            joined.append(data, static_cast<size_t>(length));
            m_carry.clear();
            data = joined.data();
            length = static_cast<std::int64_t>(joined.size());
        }
        const std::int64_t whole = m_blockAlign > 0 ? length - length % m_blockAlign : length;
        if (whole < length)
            m_carry.assign(data + whole, static_cast<size_t>(length - whole));
        std::int64_t offset = 0;
        while (offset < whole && !m_queue.empty()) {
            Header *h = m_queue.front();
            const std::uint32_t recorded = h->bytesRecorded.load(std::memory_order_relaxed);
            const std::int64_t room = static_cast<std::int64_t>(h->bufferLength) - recorded;
            std::int64_t n = std::min(room, whole - offset);
            // With 4-byte frames and a 10-byte buffer, 8 bytes fit. The 2 bytes of room left then
            // round down to 0, and the buffer is completed with 8 recorded, though not until
            // another whole frame needs a place.
            if (m_blockAlign > 0)
                n -= n % m_blockAlign;
            if (n <= 0) {
                // A buffer that cannot take a whole frame more is as full as it gets.
                complete(h);
                m_queue.pop_front();
                continue;
            }
            std::memcpy(h->data + recorded, data + offset, static_cast<size_t>(n));
            h->bytesRecorded.store(recorded + static_cast<std::uint32_t>(n), std::memory_order_relaxed);
            offset += n;
            // An exactly full buffer is handed back at once instead of waiting for the next
            // delivery.
            if (recorded + n == h->bufferLength) {
                complete(h);
                m_queue.pop_front();
            }
        }
        // Bytes with no buffer queued are lost, as with waveIn when the reader falls behind.
    }

    std::unique_ptr<AudioInputSource> m_source;
    const int m_blockAlign;
    std::mutex m_mutex;
    std::deque<Header *> m_queue;
    std::string m_carry;
    bool m_started = false;
};

namespace {

std::mutex g_devicesMutex;
std::set<Device *> g_devices;

// Looks the pointer up by value, so a handle that was closed or never opened is rejected without
// being dereferenced.
bool isLive(Handle handle)
{
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    return handle && g_devices.count(handle) != 0;
}

bool validHeader(Header *header, std::uint32_t size)
{
    return header && size == headerSize;
}

}

unsigned open(Handle *handle, int deviceIndex, const Format *format,
              std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags)
{
    if (!handle)
        return InvalidParameter;
    *handle = nullptr;
    if (!format || callback != 0 || instance != 0 || flags != 0)
        return InvalidParameter;
    // The derived fields must agree with the basic ones: 2 channels of 16 bits at 48000 frames per
    // second need a blockAlign of 4 and 192000 bytes per second.
    if (format->formatTag != 1 || format->extraSize != 0 || format->channels == 0
        || format->bitsPerSample == 0 || format->bitsPerSample % 8 != 0
        || format->blockAlign != format->channels * format->bitsPerSample / 8
        || format->averageBytesPerSecond != format->samplesPerSecond * format->blockAlign)
        return BadFormat;
    AudioInputFormat f;
    f.channels = format->channels;
    f.sampleRate = static_cast<int>(format->samplesPerSecond);
    f.bitsPerSample = format->bitsPerSample;
    std::unique_ptr<AudioInputSource> source;
    switch (AudioInput::backend().openInput(deviceIndex, f, &source)) {
    case AudioInputBackend::OpenResult::Opened:
        break;
    case AudioInputBackend::OpenResult::NoSuchDevice:
        return BadDeviceId;
    case AudioInputBackend::OpenResult::UnsupportedFormat:
        return BadFormat;
    case AudioInputBackend::OpenResult::Failed:
        return GeneralError;
    }
    // Device calls its source without a null check, so a missing one is refused here even if the
    // backend reported success.
    if (!source)
        return GeneralError;
    auto device = new Device(std::move(source), *format);
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devices.insert(device);
    }
    *handle = device;
    return NoError;
}

unsigned prepareHeader(Handle handle, Header *header, std::uint32_t size)
{
    if (!isLive(handle))
        return InvalidHandle;
    if (!validHeader(header, size))
        return InvalidParameter;
    return handle->prepare(header);
}

unsigned addBuffer(Handle handle, Header *header, std::uint32_t size)
{
    if (!isLive(handle))
        return InvalidHandle;
    if (!validHeader(header, size))
        return InvalidParameter;
    return handle->add(header);
}

unsigned unprepareHeader(Handle handle, Header *header, std::uint32_t size)
{
    if (!isLive(handle))
        return InvalidHandle;
    if (!validHeader(header, size))
        return InvalidParameter;
    return handle->unprepare(header);
}

unsigned start(Handle handle)
{
    if (!isLive(handle))
        return InvalidHandle;
    return handle->start();
}

unsigned reset(Handle handle)
{
    if (!isLive(handle))
        return InvalidHandle;
    return handle->reset();
}

unsigned close(Handle handle)
{
    if (!isLive(handle))
        return InvalidHandle;
    // Buffers still queued belong to the caller, who has to call reset first to get them back;
    // until then the device stays open.
    if (handle->hasQueuedBuffers())
        return StillRecording;
    // The source's sink captures the Device pointer, so the source must be stopped before the
    // object is deleted.
    handle->shutDown();
    {
        std::lock_guard<std::mutex> lock(g_devicesMutex);
        g_devices.erase(handle);
    }
    delete handle;
    return NoError;
}

unsigned deviceCount()
{
    return static_cast<unsigned>(AudioInput::backend().inputDeviceNames().size());
}

// On a bad index, name is left untouched. The index is checked against the same list it is read
// from, as a second query could return fewer devices.
bool deviceName(unsigned deviceIndex, QString *name)
{
    const QStringList names = AudioInput::backend().inputDeviceNames();
    if (deviceIndex >= static_cast<unsigned>(names.size()))
        return false;
    *name = names.at(static_cast<int>(deviceIndex));
    return true;
}

}
