#include "acquisition/ChannelAutoRange.h"

#include <algorithm>
#include <cmath>

namespace {

// Far beyond the output range, so saturating here changes no result.
constexpr float kSaturation = 1.0e9f;

}

int ChannelAutoRange::update(int value)
{
    m_ring[static_cast<std::size_t>(m_index)] = value;
    ++m_index;
    if (m_index == ringSize) {
        m_full = true;
        m_index = 0;
    }

    if (m_full || m_index >= warmUp) {
        // The newest slot of a full ring, and the value just stored otherwise, stay out.
        const int last = m_full ? ringSize - 2 : m_index - 2;
        int lo = m_ring[0];
        int hi = m_ring[0];
        for (int i = 1; i <= last; ++i) {
            lo = std::min(lo, m_ring[static_cast<std::size_t>(i)]);
            hi = std::max(hi, m_ring[static_cast<std::size_t>(i)]);
        }
        const long long target = static_cast<long long>(lo) - 100;
        if (target > m_baseline)
            ++m_baseline;
        else if (target < m_baseline)
            --m_baseline;
        const float want = static_cast<float>((static_cast<double>(hi) - m_baseline + 100) / 100.0);
        if (want > m_scale)
            m_scale = static_cast<float>(static_cast<double>(m_scale) + 0.1);
        else if (want < m_scale)
            m_scale = static_cast<float>(static_cast<double>(m_scale) - 0.1);
    }

    // The scale can walk through zero on small inputs; the quotient is then huge or not a
    // number, and converting that to int is undefined. Saturate first: the clamp below
    // gives the same result for every value the conversion could have represented.
    float scaled = static_cast<float>(value) / m_scale - static_cast<float>(m_baseline) / m_scale;
    int out;
    if (std::isnan(scaled))
        out = m_lastOutput;
    else
        out = static_cast<int>(std::clamp(scaled, -kSaturation, kSaturation));

    int result;
    if (value < m_lastInput)
        result = out <= m_lastOutput ? out : m_lastOutput - 1;
    else if (value > m_lastInput)
        result = out >= m_lastOutput ? out : m_lastOutput + 1;
    else
        result = m_lastOutput;

    result = std::clamp(result, minimumOutput, maximumOutput);
    m_lastOutput = result;
    m_lastInput = value;
    return result;
}
