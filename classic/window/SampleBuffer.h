#pragma once

#include "acquisition/DevicePacket.h"

#include <QVector>

#include <array>

// The channel values taken from packets since the last tick, one vector per device channel
// slot. The owner guards it with its draw lock.
class SampleBuffer {
public:
    static constexpr int slotCount = 12;
    using Channels = std::array<QVector<float>, slotCount>;

    void appendKind4(const DevicePacket& payload);
    void appendKind5(const DevicePacket& payload);
    // Moves every pending sample into `destination`; false (nothing moved) while slot 0 is empty.
    bool drainInto(Channels& destination);
    void clear();
    int pendingSamples() const { return m_slots[0].size(); }
    const QVector<float>& slot(int index) const { return m_slots[std::size_t(index)]; }

private:
    Channels m_slots;
};
