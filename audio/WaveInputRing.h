#pragma once

#include "platform/WaveInput.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

// Every device call and every counter read of the ring goes through this table, so that tests
// can make any of them fail. Device calls answer 0 for success; the counter read non-zero.
struct WaveInputHooks
{
    std::function<unsigned(WaveInput::Handle *, int, const WaveInput::Format *, std::uintptr_t, std::uintptr_t, std::uint32_t)> open;
    std::function<unsigned(WaveInput::Handle, WaveInput::Header *, std::uint32_t)> prepareHeader;
    std::function<unsigned(WaveInput::Handle, WaveInput::Header *, std::uint32_t)> addBuffer;
    std::function<unsigned(WaveInput::Handle, WaveInput::Header *, std::uint32_t)> unprepareHeader;
    std::function<unsigned(WaveInput::Handle)> start;
    std::function<unsigned(WaveInput::Handle)> reset;
    std::function<unsigned(WaveInput::Handle)> close;
    std::function<int(std::int64_t *)> readCounter;

    // The platform device and the monotonic host clock.
    static WaveInputHooks defaults();
};

struct BufferObservation
{
    enum class Phase { NormalPoll = 0, PostResetDrain = 1 };
    enum class ClockStatus { NotObserved = 0, Observed = 1, Failed = 2, Nonpositive = 3, Regressed = 4, Exception = 5 };
    enum class CopyDisposition { NotCopied = 0, Empty = 1, Copied = 2 };
    enum class Requeue { NotAttempted = 0, Requeued = 1, Failed = 2, NotRequiredPostReset = 3 };

    std::uint64_t ordinal = 0;
    bool ordinalValid = false;
    int ringSlot = 0;
    std::uint32_t actualBytes = 0;
    std::uint32_t capacityBytes = 0;
    bool countValid = false;
    Phase phase = Phase::NormalPoll;
    ClockStatus clockStatus = ClockStatus::NotObserved;
    std::int64_t ticks = 0;
    CopyDisposition copyDisposition = CopyDisposition::NotCopied;
    Requeue requeue = Requeue::NotAttempted;
};

struct BufferObservationList
{
    std::array<BufferObservation, 10> items;
    int count = 0;
};

// One open input device recording into ten buffers of a third of a second each, polled
// without callbacks. Failures never throw: they stay in errorText().
class WaveInputRing
{
public:
    static constexpr int bufferCount = 10;

    WaveInputRing(int deviceIndex, int channels, int sampleRate, int bitsPerSample);
    WaveInputRing(int deviceIndex, int channels, int sampleRate, int bitsPerSample, WaveInputHooks hooks);
    ~WaveInputRing();
    WaveInputRing(const WaveInputRing &) = delete;
    WaveInputRing &operator=(const WaveInputRing &) = delete;

    bool start();
    bool reset();
    // On true the block holds exactly the bytes of one finished buffer.
    bool takeBuffers(QByteArray *block, BufferObservationList *observations);
    bool takeBuffer(QByteArray *block);
    bool release();

    const QString &errorText() const { return m_error; }
    WaveInput::Handle deviceHandle() const { return m_handle; }
    std::uint32_t bufferBytes() const { return m_bufferBytes; }
    bool isReady() const { return m_ready; }

private:
    struct Slot
    {
        std::unique_ptr<WaveInput::Header> header;
        std::unique_ptr<char[]> data;
        bool prepared = false;
    };

    void construct(int deviceIndex, int channels, int sampleRate, int bitsPerSample);
    bool collect(QByteArray *block, BufferObservationList *observations);
    void readClock(BufferObservation &observation);
    void setErrorIfEmpty(const char *text);

    WaveInputHooks m_hooks;
    std::uint64_t m_ordinal = 0;
    std::int64_t m_lastObserved = 0;
    bool m_ready = false;
    bool m_resetRequested = false;
    int m_nextIndex = 0;
    int m_drainBudget = 0;
    QString m_error;
    WaveInput::Format m_format;
    WaveInput::Handle m_handle = nullptr;
    std::uint32_t m_bufferBytes = 0;
    std::array<Slot, bufferCount> m_slots;
};

// The inputs present, keyed "product name [index]" with the device index as value.
void listWaveInputDevices(QMap<QString, int> *devices);
