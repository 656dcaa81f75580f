#pragma once

#include <array>

// Scales a raw channel value (the BVP of each packet) to a display value of 2 to 100. After
// 120 values it follows the recent range: the baseline walks one unit per call towards the
// recent minimum less 100, the scale 0.1 per call towards the recent spread / 100; the output
// moves by at most one step against the direction of the input.
class ChannelAutoRange {
public:
    static constexpr int ringSize = 180;
    static constexpr int warmUp = 120;
    static constexpr int minimumOutput = 2;
    static constexpr int maximumOutput = 100;

    ChannelAutoRange() = default;

    int update(int value);

    int baseline() const { return m_baseline; }
    float scale() const { return m_scale; }
    bool full() const { return m_full; }

private:
    std::array<int, ringSize> m_ring{};
    int m_index = 0;
    bool m_full = false;
    int m_baseline = 1400;
    float m_scale = 10.0f;
    int m_lastOutput = 0;
    int m_lastInput = 0;
};
