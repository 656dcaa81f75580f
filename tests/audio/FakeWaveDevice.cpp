/*
 * Simulates a wave input device behind WaveInputHooks. Each hook counts its call, and most take
 * their answer from the results map. Buffers enter m_queue through addBuffer and leave it, oldest
 * first, when the test calls a finishNext method, or all together on reset. The hooks capture this
 * object, so it must outlive every copy of them.
 */
#include "FakeWaveDevice.h"

#include <cstring>
#include <stdexcept>

FakeWaveDevice::FakeWaveDevice() = default;

WaveInput::Device *FakeWaveDevice::handleValue() const
{
    // Never dereferenced: the ring only passes it back to these hooks.
    return reinterpret_cast<WaveInput::Device *>(const_cast<FakeWaveDevice *>(this));
}

bool FakeWaveDevice::finishNext(std::uint32_t bytes, char fill)
{
    if (m_queue.empty())
        return false;
    WaveInput::Header *h = m_queue.front();
    m_queue.pop_front();
    // Data and count are written before Done is set, so a reader that sees Done finds both in
    // place. bytes must fit the buffer, as nothing here checks it.
    std::memset(h->data, fill, bytes);
    h->bytesRecorded.store(bytes);
    h->flags.store((h->flags.load() & ~std::uint32_t(WaveInput::InQueue)) | WaveInput::Done);
    return true;
}

bool FakeWaveDevice::finishNextWithCount(std::uint32_t count)
{
    if (m_queue.empty())
        return false;
    WaveInput::Header *h = m_queue.front();
    m_queue.pop_front();
    // The data stays untouched, so a count larger than the buffer can be reported without writing
    // past its end.
    h->bytesRecorded.store(count);
    h->flags.store((h->flags.load() & ~std::uint32_t(WaveInput::InQueue)) | WaveInput::Done);
    return true;
}

WaveInputHooks FakeWaveDevice::hooks()
{
    WaveInputHooks h;
    // Counts the call before looking up its answer, so failed calls are counted too. A name absent
    // from results answers 0, which means success.
    auto result = [this](const char *name) {
        ++calls[name];
        auto it = results.find(name);
        return it == results.end() ? 0u : it->second;
    };
    h.open = [this, result](WaveInput::Handle *out, int, const WaveInput::Format *, std::uintptr_t, std::uintptr_t, std::uint32_t) {
        const unsigned r = result("open");
        *out = r == 0 ? handleValue() : nullptr;
        return r;
    };
    h.prepareHeader = [this, result](WaveInput::Handle, WaveInput::Header *hd, std::uint32_t size) {
        unsigned r = result("prepare");
        // The count rises before the comparison, so 2 fails the second call alone and -1 never
        // matches. A wrong header size answers 11 whatever was chosen here.
        if (++m_prepares == failPrepareAt)
            r = 1;
        if (r == 0 && size == WaveInput::headerSize)
            hd->flags.fetch_or(WaveInput::Prepared);
        return size == WaveInput::headerSize ? r : 11u;
    };
    h.addBuffer = [this, result](WaveInput::Handle, WaveInput::Header *hd, std::uint32_t) {
        unsigned r = result("add");
        // With failAddAfter at 3, calls see m_adds as 0, 1 and 2 and pass; the fourth and later
        // ones fail. Zero fails from the first call, and a negative value turns this off.
        if (failAddAfter >= 0 && m_adds >= failAddAfter)
            r = 1;
        ++m_adds;
        if (r == 0) {
            hd->flags.store((hd->flags.load() & ~std::uint32_t(WaveInput::Done)) | WaveInput::InQueue);
            m_queue.push_back(hd);
        }
        return r;
    };
    h.unprepareHeader = [result](WaveInput::Handle, WaveInput::Header *hd, std::uint32_t) {
        const unsigned r = result("unprepare");
        if (r == 0)
            hd->flags.fetch_and(~std::uint32_t(WaveInput::Prepared));
        return r;
    };
    h.start = [result](WaveInput::Handle) { return result("start"); };
    h.reset = [this, result](WaveInput::Handle) {
        const unsigned r = result("reset");
        if (r == 0 && resetReturnsBuffers) {
            for (WaveInput::Header *hd : m_queue)
                hd->flags.store((hd->flags.load() & ~std::uint32_t(WaveInput::InQueue)) | WaveInput::Done);
            m_queue.clear();
        }
        return r;
    };
    h.close = [result](WaveInput::Handle) { return result("close"); };
    h.readCounter = [this](std::int64_t *value) {
        ++calls["counter"];
        if (counterThrows)
            throw std::runtime_error("counter");
        if (counterFails)
            return 0;
        // Preset readings leave m_nextCounter alone: with {5, 7} on a new device, the readings are
        // 5, 7, 1000, 1001.
        if (!counterValues.empty()) {
            *value = counterValues.front();
            counterValues.erase(counterValues.begin());
        } else {
            *value = m_nextCounter++;
        }
        return 1;
    };
    return h;
}
