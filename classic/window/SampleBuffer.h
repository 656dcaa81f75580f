#pragma once

#include "acquisition/ChannelAutoRange.h"
#include "acquisition/DevicePacket.h"

#include <QVector>

#include <array>

// The channel values taken from packets since the last tick, one vector per device channel
// slot, and the BVP display value that follows every packet. The owner guards it with its draw
// lock.
class SampleBuffer {
public:
    static constexpr int slotCount = 12;
    using Channels = std::array<QVector<float>, slotCount>;

    void appendKind4(const DevicePacket& payload);
    void appendKind5(const DevicePacket& payload);
    // Moves every pending sample into `destination`; false (nothing moved) while slot 0 is empty.
    bool drainInto(Channels& destination);
    // Empties the slots; the BVP auto-range keeps what it learnt, across sessions too.
    void clear();
    int pendingSamples() const { return m_slots[0].size(); }
    const QVector<float>& slot(int index) const { return m_slots[std::size_t(index)]; }
    // BVP of the latest packet scaled to 2..100; 0 before the first packet.
    int bvpDisplayValue() const { return m_bvpDisplay; }

private:
    void followBvp(std::uint16_t bvp) { m_bvpDisplay = m_bvpRange.update(bvp); }

    Channels m_slots;
    ChannelAutoRange m_bvpRange;
    int m_bvpDisplay = 0;
};
