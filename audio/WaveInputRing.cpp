/*
 * Records from one input device through a ring of ten buffers that the caller polls. Construction
 * opens the device and queues the buffers, start() begins recording, and the take calls share
 * collect(), which copies finished buffers out in ring order and hands them back. reset() turns
 * polling into a drain that passes each slot at most once, and release() then frees the buffers
 * and closes the device. m_error ties the steps together: once set it ends normal polling, while
 * the drain still goes on. Audio not taken before release() is lost.
 */
#include "audio/WaveInputRing.h"

#include "platform/MonotonicClock.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Buffers of a device that could not be closed: it may still write into them, so they are kept
// for the rest of the process, reachable rather than dropped.
struct RetainedBuffers
{
    // Rings destroyed on different threads may add their buffers at the same time.
    std::mutex mutex;
    std::vector<std::unique_ptr<WaveInput::Header>> headers;
    std::vector<std::unique_ptr<char[]>> data;
};

// Allocated with new and not deleted, so no static destructor frees the buffers at process exit
// while a device could still write into them.
RetainedBuffers &retainedBuffers()
{
    static RetainedBuffers *kept = new RetainedBuffers;
    return *kept;
}

}

WaveInputHooks WaveInputHooks::defaults()
{
    WaveInputHooks h;
    h.open = WaveInput::open;
    h.prepareHeader = WaveInput::prepareHeader;
    h.addBuffer = WaveInput::addBuffer;
    h.unprepareHeader = WaveInput::unprepareHeader;
    h.start = WaveInput::start;
    h.reset = WaveInput::reset;
    h.close = WaveInput::close;
    h.readCounter = [](std::int64_t *value) {
        // The monotonic clock answers 0 only when it cannot be read.
        const std::uint64_t t = MonotonicClock::ticks();
        // A count above the signed maximum would turn negative in the cast, so it is answered as a
        // failed read.
        if (t == 0 || t > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return 0;
        *value = static_cast<std::int64_t>(t);
        return 1;
    };
    return h;
}

WaveInputRing::WaveInputRing(int deviceIndex, int channels, int sampleRate, int bitsPerSample)
    : m_hooks(WaveInputHooks::defaults())
{
    construct(deviceIndex, channels, sampleRate, bitsPerSample);
}

WaveInputRing::WaveInputRing(int deviceIndex, int channels, int sampleRate, int bitsPerSample, WaveInputHooks hooks)
    : m_hooks(std::move(hooks))
{
    construct(deviceIndex, channels, sampleRate, bitsPerSample);
}

// A failure part way leaves m_ready false and the error set; the handle and the slots filled so
// far stay for release() to clean up.
void WaveInputRing::construct(int deviceIndex, int channels, int sampleRate, int bitsPerSample)
{
    // Index -1 would be the system's default device: only an explicitly chosen microphone counts.
    if (deviceIndex == -1 || (channels != 1 && channels != 2) || sampleRate < 8000 || sampleRate > 192000
        || (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32)) {
        m_error = QStringLiteral("invalid_explicit_input_format");
        return;
    }
    m_format.formatTag = 1;
    m_format.channels = static_cast<std::uint16_t>(channels);
    m_format.samplesPerSecond = static_cast<std::uint32_t>(sampleRate);
    // Bytes of one frame over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at
    // 48000 frames a second 192000 bytes a second.
    m_format.blockAlign = static_cast<std::uint16_t>(channels * bitsPerSample / 8);
    m_format.averageBytesPerSecond = m_format.samplesPerSecond * m_format.blockAlign;
    m_format.bitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
    m_format.extraSize = 0;

    WaveInput::Handle handle = nullptr;
    if (m_hooks.open(&handle, deviceIndex, &m_format, 0, 0, 0) != 0) {
        m_handle = nullptr;
        m_error = QStringLiteral("input_open_failed");
        return;
    }
    m_handle = handle;
    // The division drops the remainder, but a buffer still holds whole frames: 8000 / 3 gives 2666
    // frames, which is 5332 bytes in 16-bit mono.
    const std::uint32_t framesPerBuffer = static_cast<std::uint32_t>(sampleRate / 3);
    m_bufferBytes = m_format.blockAlign * framesPerBuffer;
    for (Slot &slot : m_slots) {
        slot.data.reset(new char[m_bufferBytes]());
        slot.header = std::make_unique<WaveInput::Header>();
        slot.header->data = slot.data.get();
        slot.header->bufferLength = m_bufferBytes;
        if (m_hooks.prepareHeader(m_handle, slot.header.get(), WaveInput::headerSize) != 0) {
            m_error = QStringLiteral("input_prepare_failed");
            return;
        }
        // Set before queueing, so that release() also unprepares a header whose addBuffer call
        // failed.
        slot.prepared = true;
        if (m_hooks.addBuffer(m_handle, slot.header.get(), WaveInput::headerSize) != 0) {
            m_error = QStringLiteral("input_queue_failed");
            return;
        }
    }
    m_ready = true;
}

WaveInputRing::~WaveInputRing()
{
    release();
    if (m_handle) {
        // The device could not be closed and may still write into its buffers: they must outlive it.
        RetainedBuffers &kept = retainedBuffers();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        // Moving the pointers leaves the memory where it is, so the addresses the device holds
        // stay valid. Slots that release() already freed are empty and skipped.
        for (Slot &slot : m_slots) {
            if (slot.header)
                kept.headers.push_back(std::move(slot.header));
            if (slot.data)
                kept.data.push_back(std::move(slot.data));
        }
    }
}

// Keeps the first cause when clean-up steps fail after it.
void WaveInputRing::setErrorIfEmpty(const char *text)
{
    if (m_error.isEmpty())
        m_error = QString::fromLatin1(text);
}

bool WaveInputRing::start()
{
    if (!m_ready || !m_error.isEmpty() || m_resetRequested)
        return false;
    if (m_hooks.start(m_handle) != 0) {
        m_error = QStringLiteral("input_start_failed");
        return false;
    }
    return true;
}

// Only the first call reaches the device; later ones just report whether an error is set. False
// can therefore mean an earlier error although the device was reset.
bool WaveInputRing::reset()
{
    if (m_resetRequested)
        return m_error.isEmpty();
    m_resetRequested = true;
    // One pass over the ring: drained buffers are not queued again, so a second pass would meet
    // the same finished headers.
    m_drainBudget = bufferCount;
    if (m_handle && m_hooks.reset(m_handle) == 0)
        return m_error.isEmpty();
    setErrorIfEmpty("input_reset_failed");
    return false;
}

bool WaveInputRing::takeBuffers(QByteArray *block, BufferObservationList *observations)
{
    return collect(block, observations);
}

bool WaveInputRing::takeBuffer(QByteArray *block)
{
    return collect(block, nullptr);
}

void WaveInputRing::readClock(BufferObservation &o)
{
    std::int64_t value = 0;
    int answered = 0;
    try {
        answered = m_hooks.readCounter(&value);
    } catch (...) {
        o.clockStatus = BufferObservation::ClockStatus::Exception;
        m_error = QStringLiteral("input_observation_clock_exception");
        return;
    }
    if (answered == 0) {
        o.clockStatus = BufferObservation::ClockStatus::Failed;
        m_error = QStringLiteral("input_observation_clock_failed");
        return;
    }
    if (value <= 0) {
        o.clockStatus = BufferObservation::ClockStatus::Nonpositive;
        m_error = QStringLiteral("input_observation_clock_non_positive");
        return;
    }
    o.ticks = value;
    // Equal readings are accepted. After a regression the highest value stays the mark: following
    // 100, both 90 and a later 95 count as regressed.
    if (value >= m_lastObserved) {
        m_lastObserved = value;
        o.clockStatus = BufferObservation::ClockStatus::Observed;
    } else {
        o.clockStatus = BufferObservation::ClockStatus::Regressed;
        m_error = QStringLiteral("input_observation_clock_regressed");
    }
}

// Returns true with the audio of one buffer. False means that nothing was ready, that only empty
// buffers were found, that the drain is over or that an error occurred; errorText() tells an error
// apart. Observations may be filled in either case.
bool WaveInputRing::collect(QByteArray *block, BufferObservationList *observations)
{
    block->clear();
    if (observations)
        observations->count = 0;
    // After the reset every finished buffer is drained whatever went wrong before: the audio in
    // it was recorded and must reach the caller, written or counted.
    if (!m_ready || (!m_error.isEmpty() && !m_resetRequested))
        return false;
    int emptyTaken = 0;
    for (;;) {
        if (m_resetRequested && m_drainBudget == 0)
            return false;
        Slot &slot = m_slots[static_cast<size_t>(m_nextIndex)];
        WaveInput::Header *h = slot.header.get();
        // The acquire load keeps the reads of the byte count and the audio behind the sight of the
        // Done flag. Slots are taken strictly in order, so an unfinished one ends the call even if
        // a later one is done.
        if (!h || !(h->flags.load(std::memory_order_acquire) & WaveInput::Done)) {
            if (m_resetRequested) {
                // An earlier error stays the cause the caller sees.
                if (m_error.isEmpty())
                    m_error = QStringLiteral("input_buffers_not_returned");
                // Ends the drain for good; later calls return false at the budget check.
                m_drainBudget = 0;
            }
            return false;
        }
        const std::uint32_t recorded = h->bytesRecorded.load(std::memory_order_relaxed);
        // The count must fit the buffer and hold whole frames: with 4-byte frames 4000 passes,
        // while 4002 leaves 2 and is refused.
        const bool countValid = recorded <= m_bufferBytes && recorded % m_format.blockAlign == 0;
        if (!countValid && m_resetRequested && !m_error.isEmpty()) {
            // A count already refused holds nothing that can be trusted; the drain goes on past it.
            h->bytesRecorded.store(0, std::memory_order_relaxed);
            m_nextIndex = (m_nextIndex + 1) % bufferCount;
            --m_drainBudget;
            continue;
        }

        BufferObservation *o = nullptr;
        // The list's array has its own literal size of 10, so a larger bufferCount needs that
        // array enlarged too.
        if (observations && observations->count < bufferCount) {
            o = &observations->items[static_cast<size_t>(observations->count++)];
            *o = BufferObservation();
            o->ringSlot = m_nextIndex;
            o->actualBytes = recorded;
            o->capacityBytes = m_bufferBytes;
            o->countValid = countValid;
            o->phase = m_resetRequested ? BufferObservation::Phase::PostResetDrain : BufferObservation::Phase::NormalPoll;
            // Numbering starts at 1 and stops at the maximum instead of wrapping, so no ordinal is
            // given twice. Only observed buffers are numbered.
            if (m_ordinal != std::numeric_limits<std::uint64_t>::max()) {
                ++m_ordinal;
                o->ordinal = m_ordinal;
                o->ordinalValid = true;
            }
        }
        // The index stays on this slot; once a reset was requested, the next call finds the error
        // set and steps past it.
        if (!countValid) {
            m_error = QStringLiteral("invalid_recorded_byte_count");
            return false;
        }
        // A clock or ordinal error does not discard the audio: it is still copied and returned,
        // but in normal polling the buffer is not queued again.
        if (o) {
            if (o->ordinalValid)
                readClock(*o);
            else
                m_error = QStringLiteral("input_observation_ordinal_exhausted");
        }
        // The copy must be made before addBuffer, after which the device may overwrite the buffer.
        QByteArray copied;
        if (recorded > 0)
            copied = QByteArray(h->data, static_cast<int>(recorded));
        // Taken once: a buffer left out of the queue after an error is not drained a second time.
        h->bytesRecorded.store(0, std::memory_order_relaxed);
        if (o)
            o->copyDisposition = recorded > 0 ? BufferObservation::CopyDisposition::Copied
                                              : BufferObservation::CopyDisposition::Empty;
        const int slotIndex = m_nextIndex;
        m_nextIndex = (m_nextIndex + 1) % bufferCount;
        if (m_resetRequested) {
            --m_drainBudget;
            if (o)
                o->requeue = BufferObservation::Requeue::NotRequiredPostReset;
        } else if (m_error.isEmpty()) {
            h->bytesRecorded.store(0, std::memory_order_relaxed);
            if (m_hooks.addBuffer(m_handle, m_slots[static_cast<size_t>(slotIndex)].header.get(), WaveInput::headerSize) != 0) {
                if (o)
                    o->requeue = BufferObservation::Requeue::Failed;
                m_error = QStringLiteral("input_requeue_failed");
                // Audio already copied still reaches the caller, so true can come with an error
                // set; in normal polling the next call then returns false.
                if (!copied.isEmpty()) {
                    *block = copied;
                    return true;
                }
                return false;
            }
            if (o)
                o->requeue = BufferObservation::Requeue::Requeued;
        }
        if (!copied.isEmpty()) {
            *block = copied;
            return true;
        }
        // Limits one call to ten empty buffers, since requeued ones could finish again and keep
        // the loop running.
        ++emptyTaken;
        if ((m_error.isEmpty() || m_resetRequested) && emptyTaken < bufferCount)
            continue;
        return false;
    }
}

// The order is reset, unprepare, close. After a failed close the handle stays set, and another
// call tries the unprepare and close again without a second reset. The result is false for any
// recorded error, even if the device was closed.
bool WaveInputRing::release()
{
    m_ready = false;
    if (!m_handle)
        return m_error.isEmpty();
    if (!m_resetRequested) {
        m_resetRequested = true;
        m_drainBudget = bufferCount;
        if (m_hooks.reset(m_handle) != 0)
            setErrorIfEmpty("input_reset_failed");
    }
    for (Slot &slot : m_slots) {
        if (!slot.header)
            continue;
        if (slot.prepared) {
            // Memory is freed only once the device has given the header up; otherwise the slot
            // keeps it.
            if (m_hooks.unprepareHeader(m_handle, slot.header.get(), WaveInput::headerSize) == 0) {
                slot.prepared = false;
                slot.header.reset();
                slot.data.reset();
            } else {
                setErrorIfEmpty("input_unprepare_failed");
            }
        } else {
            // A header whose preparation failed was never queued, so it can be freed at once.
            slot.header.reset();
            slot.data.reset();
        }
    }
    // A handle left set tells the destructor to retain the remaining buffers.
    if (m_hooks.close(m_handle) != 0)
        setErrorIfEmpty("input_close_failed");
    else
        m_handle = nullptr;
    return m_error.isEmpty();
}

void listWaveInputDevices(QMap<QString, int> *devices)
{
    devices->clear();
    const unsigned count = WaveInput::deviceCount();
    for (unsigned i = 0; i < count; ++i) {
        QString name;
        if (!WaveInput::deviceName(i, &name))
            continue;
        // The index keeps devices of the same name apart, as in "Mic [0]" and "Mic [2]". The map
        // sorts by text, so "Mic [10]" comes before "Mic [2]"; the value, not the position, is the
        // device index.
        devices->insert(name + QStringLiteral(" [") + QString::number(i) + QLatin1Char(']'), static_cast<int>(i));
    }
}
