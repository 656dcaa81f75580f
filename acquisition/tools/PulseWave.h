#pragma once

#include <cstdint>
#include <vector>

// A synthetic blood volume pulse at 60 samples per second whose beats end at known samples.
// Each beat rises from its trough to the systolic peak, falls to a dicrotic notch, rises to a
// second peak and falls to the next trough, every stretch strictly monotone.
struct PulseWave
{
    struct Beat
    {
        int start = 0;       // sample index of the start trough
        int length = 50;     // samples to the end trough
        int amplitude = 1000;
        int peakOffset = 8;
        int notchOffset = 0; // 0: no notch and no second peak (a plain triangle)
        int secondPeakOffset = 0;
    };

    std::vector<std::uint16_t> samples;
    std::vector<Beat> beats;
    int base = 20000;

    // Appends a beat of 'length' samples (at least 20) after the last one.
    void addBeat(int length, int amplitude = 1000, bool withNotch = true);
    // End trough of beat i.
    int endOf(std::size_t i) const { return beats[i].start + beats[i].length; }

    // Notch height above the trough, second peak height above the trough.
    static int notchHeight(int amplitude) { return amplitude * 45 / 100; }
    static int secondPeakHeight(int amplitude) { return amplitude * 55 / 100; }

    // Periods between 45 and 55 samples in a fixed pseudo-random order.
    static PulseWave regular(int beatCount, unsigned seed = 1);
};
