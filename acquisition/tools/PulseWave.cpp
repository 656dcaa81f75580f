/*
 * Builds a pulse wave from straight lines joined end to end. segment() leaves out its end point,
 * which the next segment writes as its first; addBeat() closes the last one with a trough, which a
 * following beat takes over. So the samples number one more than the beats' lengths together.
 */
#include "acquisition/tools/PulseWave.h"

#include <cmath>

namespace {

void segment(std::vector<std::uint16_t> &out, int from, int to, int length)
{
    // Samples 0 .. length-1 of a straight line from 'from' to 'to' reached at 'length'.
    for (int i = 0; i < length; ++i)
        out.push_back(static_cast<std::uint16_t>(
            std::lround(from + double(to - from) * double(i) / double(length))));
}

}

void PulseWave::addBeat(int length, int amplitude, bool withNotch)
{
    Beat beat;
    beat.start = beats.empty() ? 0 : endOf(beats.size() - 1);
    beat.length = length;
    beat.amplitude = amplitude;
    beat.peakOffset = 8;
    const int top = base + amplitude;
    // The previous beat's end trough is this beat's first sample, written again below.
    if (!samples.empty())
        samples.pop_back();
    if (withNotch) {
        // A length of 40 puts the notch at 18 and the second peak at 22; at the minimum of 20 the
        // notch, at 9, still follows the peak at 8.
        beat.notchOffset = int(std::lround(0.45 * length));
        beat.secondPeakOffset = beat.notchOffset + 4;
        segment(samples, base, top, beat.peakOffset);
        segment(samples, top, base + notchHeight(amplitude), beat.notchOffset - beat.peakOffset);
        segment(samples, base + notchHeight(amplitude), base + secondPeakHeight(amplitude),
                beat.secondPeakOffset - beat.notchOffset);
        segment(samples, base + secondPeakHeight(amplitude), base,
                length - beat.secondPeakOffset);
    } else {
        segment(samples, base, top, beat.peakOffset);
        segment(samples, top, base, length - beat.peakOffset);
    }
    samples.push_back(static_cast<std::uint16_t>(base));
    beats.push_back(beat);
}

PulseWave PulseWave::regular(int beatCount, unsigned seed)
{
    PulseWave wave;
    unsigned state = seed;
    for (int i = 0; i < beatCount; ++i) {
        state = state * 1103515245u + 12345u;
        // Uses the higher bits, as the low bits of such a generator repeat after short periods.
        // The remainder 0 to 10 gives 45 to 55.
        wave.addBeat(45 + int((state >> 16) % 11));
    }
    return wave;
}
