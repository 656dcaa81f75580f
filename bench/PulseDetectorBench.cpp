// Throughput of the pulse-wave detector over 10 hours of a synthetic 60-per-second pulse, as a
// multiple of real time.
//
//   bench_pulse_detector
#include "acquisition/PulseDetector.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

// Builds one 2,160,000-sample signal from a fixed seed, so each run measures the same input, then
// feeds it sample by sample through a fresh PulseDetector five times. The fastest pass is
// reported. The beat count restarts with each pass, so it describes one pass and not the sum of
// five.
int main()
{
    // Beats of 45 to 55 samples: rise, dicrotic notch, second peak, fall; a little noise.
    std::vector<std::uint16_t> samples;
    unsigned state = 1;
    const std::size_t total = std::size_t(10) * 3600 * 60;
    while (samples.size() < total) {
        state = state * 1103515245u + 12345u;
        const int length = 45 + int((state >> 16) % 11);
        for (int i = 0; i < length; ++i) {
            const double x = double(i) / length;
            // Four straight pieces that meet at their ends: 0 up to 1, down to 0.45, up to 0.55,
            // down towards 0. With a length of 50, i = 8 gives x = 0.16 and v = 1, the peak.
            double v = x < 0.16 ? x / 0.16 : x < 0.45 ? 1 - 0.55 * (x - 0.16) / 0.29
                     : x < 0.53 ? 0.45 + 0.1 * (x - 0.45) / 0.08 : 0.55 * (1 - x) / 0.47;
            state = state * 1103515245u + 12345u;
            samples.push_back(std::uint16_t(20000 + std::lround(1000 * v) + int((state >> 16) % 5)));
        }
    }
    // The loop adds whole beats, so the last one may run past the total.
    samples.resize(total);

    double best = 1e300;
    std::size_t beats = 0;
    for (int run = 0; run < 5; ++run) {
        PulseDetector detector;
        beats = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::uint16_t sample : samples) {
            PulseBeat beat;
            std::uint32_t beatTime = 0;
            std::int32_t restartTime = 0;
            beats += detector.detectPulse(sample, &beat, beatTime, restartTime) ? 1 : 0;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    const double signalSeconds = double(total) / 60.0;
    std::printf("%zu samples (10 h of signal), %zu beats found: best of 5 runs %.3f s, "
                "%.0f x real time, %.1f ns per sample\n",
                total, beats, best, signalSeconds / best, best * 1e9 / double(total));
    return 0;
}
