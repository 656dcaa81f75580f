#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// Time-domain heart-rate variability of one series of RR intervals (seconds). The fields are
// written and read under the instance's lock, so a reader on another thread sees whole values.
class HrvTimeStats
{
public:
    HrvTimeStats() = default;
    HrvTimeStats(const HrvTimeStats &) = delete;
    HrvTimeStats &operator=(const HrvTimeStats &) = delete;

    // Mean, SDNN, RMSSD, NN50 and pNN50 of the values [begin, end). An empty range changes
    // nothing; one value gives SDNN, RMSSD and pNN50 not-a-number (0/0).
    void compute(const double *begin, const double *end);
    void compute(const std::vector<double> &series) { compute(series.data(), series.data() + series.size()); }

    double mean() const;
    double sdnn() const;
    double rmssd() const;
    std::int32_t nn50() const;
    double pnn50() const;

private:
    mutable std::mutex m_lock;
    double m_mean = 0;
    double m_sdnn = 0;
    double m_rmssd = 0;
    std::int32_t m_nn50 = 0;
    double m_pnn50 = 0;
};
