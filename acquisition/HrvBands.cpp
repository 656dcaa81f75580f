/*
 * Splits a power spectrum into three adjoining bin ranges, half-open so that no bin counts twice,
 * and takes the sum and peak frequency of each.
 */
#include "acquisition/HrvBands.h"

namespace {

void band(const std::vector<double> &power, int first, int end, double &sum, double &peak)
{
    sum = 0;
    double maximum = 0;
    peak = 0;
    for (int k = first; k < end; ++k) {
        const double value = power[static_cast<std::size_t>(k)];
        sum += value;
        if (value >= maximum) {
            maximum = value;
            // Bin 20, for example, is labelled 20 * 0.0039 = 0.078 Hz.
            peak = k * HrvBands::binFrequency;
        }
    }
}

}

void HrvBands::compute(const std::vector<double> &power)
{
    band(power, vlfFirstBin, lfFirstBin, vlfPower, vlfPeak);
    band(power, lfFirstBin, hfFirstBin, lfPower, lfPeak);
    band(power, hfFirstBin, hfEndBin, hfPower, hfPeak);
}
