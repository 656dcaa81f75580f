#pragma once

#include "audio/WaveInputRing.h"

#include <deque>
#include <map>
#include <vector>

// A device under the ring's hooks that the test finishes buffer by buffer, and whose every
// call can be made to fail. It counts calls so tests can tell that nothing was called.
class FakeWaveDevice
{
public:
    FakeWaveDevice();

    WaveInputHooks hooks();

    // Marks the oldest queued buffer done with `bytes` of recorded data (filled with `fill`).
    bool finishNext(std::uint32_t bytes, char fill = 'p');
    // Marks the oldest queued buffer done with a count that may be invalid; no data written.
    bool finishNextWithCount(std::uint32_t count);
    int queued() const { return static_cast<int>(m_queue.size()); }
    // The counter both the ring and a controller under test read, so that readings never go back.
    std::int64_t nextCounter() { return m_nextCounter++; }

    std::map<std::string, int> calls;
    std::map<std::string, unsigned> results; // a non-zero answer for a call name
    int failAddAfter = -1;                    // add calls allowed before they start failing
    int failPrepareAt = -1;                   // 1-based prepare call that fails
    std::vector<std::int64_t> counterValues;  // successive counter readings; then counting up
    bool counterFails = false;
    bool counterThrows = false;
    bool resetReturnsBuffers = true;

private:
    WaveInput::Device *handleValue() const;
    std::deque<WaveInput::Header *> m_queue;
    std::int64_t m_nextCounter = 1000;
    int m_adds = 0;
    int m_prepares = 0;
};
