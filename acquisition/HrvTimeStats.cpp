/*
 * Computes the spread and beat-to-beat figures of one range in two passes for mean and deviation
 * and one over neighbouring pairs, then publishes them together under the lock. Each getter locks
 * on its own, so two getters in a row may return figures of different compute() calls.
 */
#include "acquisition/HrvTimeStats.h"

#include <cmath>

namespace {
constexpr double nn50Threshold = 0.05;
}

void HrvTimeStats::compute(const double *begin, const double *end)
{
    const std::ptrdiff_t n = end - begin;
    if (n <= 0)
        return;
    double sum = 0;
    for (const double *x = begin; x != end; ++x)
        sum += *x;
    const double mean = sum / double(n);
    double squares = 0;
    for (const double *x = begin; x != end; ++x)
        squares += (*x - mean) * (*x - mean);
    double differenceSquares = 0;
    std::int32_t nn50 = 0;
    for (const double *x = begin; x + 1 < end; ++x) {
        const double d = x[1] - x[0];
        if (d > nn50Threshold || d < -nn50Threshold)
            ++nn50;
        differenceSquares += d * d;
    }
    // Serves both as the divisor of the sample deviation and as the number of neighbouring pairs:
    // 0.8, 0.9, 0.8 has two pairs, both above the threshold, so pNN50 is 2 * 100 / 2 = 100.
    const double degrees = double(n - 1);
    // Taken only after the arithmetic, so readers wait for the assignments alone.
    std::lock_guard<std::mutex> locker(m_lock);
    m_mean = mean;
    m_sdnn = std::sqrt(squares / degrees);
    m_rmssd = std::sqrt(differenceSquares / degrees);
    m_nn50 = nn50;
    m_pnn50 = double(nn50) * 100.0 / degrees;
}

double HrvTimeStats::mean() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_mean;
}

double HrvTimeStats::sdnn() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_sdnn;
}

double HrvTimeStats::rmssd() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_rmssd;
}

std::int32_t HrvTimeStats::nn50() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_nn50;
}

double HrvTimeStats::pnn50() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_pnn50;
}
