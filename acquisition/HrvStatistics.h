#pragma once

#include "acquisition/HrvBands.h"
#include "acquisition/HrvTimeStats.h"

#include <vector>

// Heart-rate variability of a series of RR intervals (seconds), each figure twice: over the
// newest epoch of 'epochLength' seconds and over the whole series. Nothing is kept between calls.
namespace HrvStatistics {
constexpr double epochLength = 120.0;
constexpr int minimumSpectrumIntervals = 20;
constexpr double resamplingStep = 0.25;   // 4 Hz
constexpr int transformLength = 1024;
constexpr int spectrumBins = transformLength / 2 + 1;
constexpr double spectrumScale = 0.001953125; // 1/512
}

// Total over the whole series; the epoch leaves out the interval at which the sum taken from
// the newest one backwards first reaches the epoch length, and every older one (an empty
// epoch leaves 'epoch' as it was). Always true.
bool computeHrvTimeDomain(const std::vector<double> &series, HrvTimeStats &total,
                          HrvTimeStats &epoch, double epochLength);

// The series is resampled at 4 Hz through a natural cubic spline over the cumulative beat
// times, cut from its end backwards into segments of the epoch length (the oldest may be
// shorter), each with its mean removed, Welch-weighted, zero-padded to 1024 points,
// transformed and squared (times 1/512). The newest segment gives 'epoch', the mean of all
// segments 'total'. False, with both untouched, below 20 intervals.
bool computeHrvSpectrum(const std::vector<double> &series, HrvBands &total, HrvBands &epoch,
                        double epochLength);
