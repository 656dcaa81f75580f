#include "classic/window/SampleBuffer.h"

namespace {

// Byte offsets of slots 0..6 in a kind-5 payload; slot 11 (CO2) sits at byte 29.
constexpr int kind5Offsets[7] = {0, 4, 8, 12, 17, 22, 24};
constexpr int kind5Co2Offset = 29;

}

void SampleBuffer::appendKind4(const DevicePacket& payload)
{
    for (int s = 0; s < slotCount; ++s)
        m_slots[std::size_t(s)].append(float(payload.u16At(2 * s)));
    followBvp(payload.u16At(0));
}

void SampleBuffer::appendKind5(const DevicePacket& payload)
{
    for (int s = 0; s < 7; ++s)
        m_slots[std::size_t(s)].append(float(payload.u16At(kind5Offsets[s])));
    m_slots[11].append(float(payload.u16At(kind5Co2Offset)));
    followBvp(payload.u16At(0));
}

bool SampleBuffer::drainInto(Channels& destination)
{
    if (m_slots[0].isEmpty())
        return false;
    for (int s = 0; s < slotCount; ++s) {
        destination[std::size_t(s)] += m_slots[std::size_t(s)];
        m_slots[std::size_t(s)].resize(0); // keeps the capacity for the next tick
    }
    return true;
}

void SampleBuffer::clear()
{
    for (auto& slot : m_slots)
        slot.clear();
}
