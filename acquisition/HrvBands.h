#pragma once

#include <vector>

// Band powers and peak frequencies of one HRV power spectrum (bins 0 .. 512 of a 1024-point
// transform of the 4 Hz resampled RR series).
struct HrvBands
{
    // Bin k is labelled k * 0.0039 Hz (not the exact spacing 4/1024 Hz).
    static constexpr double binFrequency = 0.0039;
    static constexpr int vlfFirstBin = 0;
    static constexpr int lfFirstBin = 12;
    static constexpr int hfFirstBin = 40;
    static constexpr int hfEndBin = 104; // bins from here on are ignored

    double vlfPower = 0;
    double lfPower = 0;
    double hfPower = 0;
    double vlfPeak = 0;
    double lfPeak = 0;
    double hfPeak = 0;

    // Sets all six figures from the spectrum (at least hfEndBin bins). A band's peak is the
    // last bin holding its maximum, so an all-zero band reports its last bin.
    void compute(const std::vector<double> &power);
};
