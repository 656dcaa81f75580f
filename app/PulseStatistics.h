#pragma once

#include <array>
#include <cstdint>

// The 32 heart-rate-variability statistics of one beat, in the column order of the pulse
// table: six time-domain floats, the two NN50 counts, then twenty-four frequency-domain floats.
// Each value exists once over the newest epoch and once over the whole session.
struct PulseStatistics
{
    float meanRrEpoch = 0;
    float meanRrTotal = 0;
    float sdnnEpoch = 0;
    float sdnnTotal = 0;
    float rmssdEpoch = 0;
    float rmssdTotal = 0;
    std::int32_t nn50Epoch = 0;
    std::int32_t nn50Total = 0;
    float vlfPeakEpoch = 0;
    float vlfPeakTotal = 0;
    float lfPeakEpoch = 0;
    float lfPeakTotal = 0;
    float hfPeakEpoch = 0;
    float hfPeakTotal = 0;
    float vlfPowerEpoch = 0;
    float vlfPowerTotal = 0;
    float lfPowerEpoch = 0;
    float lfPowerTotal = 0;
    float hfPowerEpoch = 0;
    float hfPowerTotal = 0;
    float vlfPowerPrcntEpoch = 0;
    float vlfPowerPrcntTotal = 0;
    float lfPowerPrcntEpoch = 0;
    float lfPowerPrcntTotal = 0;
    float hfPowerPrcntEpoch = 0;
    float hfPowerPrcntTotal = 0;
    float lfDivHfPrcntEpoch = 0;
    float lfDivHfPrcntTotal = 0;
    float lfPowerNuEpoch = 0;
    float lfPowerNuTotal = 0;
    float hfPowerNuEpoch = 0;
    float hfPowerNuTotal = 0;

    // The floats before and after the two counts, in column order, for code that walks them.
    using FloatField = float PulseStatistics::*;
    static constexpr std::array<FloatField, 6> timeDomainFields = {
        &PulseStatistics::meanRrEpoch, &PulseStatistics::meanRrTotal,
        &PulseStatistics::sdnnEpoch,   &PulseStatistics::sdnnTotal,
        &PulseStatistics::rmssdEpoch,  &PulseStatistics::rmssdTotal,
    };
    static constexpr std::array<FloatField, 24> frequencyDomainFields = {
        &PulseStatistics::vlfPeakEpoch,       &PulseStatistics::vlfPeakTotal,
        &PulseStatistics::lfPeakEpoch,        &PulseStatistics::lfPeakTotal,
        &PulseStatistics::hfPeakEpoch,        &PulseStatistics::hfPeakTotal,
        &PulseStatistics::vlfPowerEpoch,      &PulseStatistics::vlfPowerTotal,
        &PulseStatistics::lfPowerEpoch,       &PulseStatistics::lfPowerTotal,
        &PulseStatistics::hfPowerEpoch,       &PulseStatistics::hfPowerTotal,
        &PulseStatistics::vlfPowerPrcntEpoch, &PulseStatistics::vlfPowerPrcntTotal,
        &PulseStatistics::lfPowerPrcntEpoch,  &PulseStatistics::lfPowerPrcntTotal,
        &PulseStatistics::hfPowerPrcntEpoch,  &PulseStatistics::hfPowerPrcntTotal,
        &PulseStatistics::lfDivHfPrcntEpoch,  &PulseStatistics::lfDivHfPrcntTotal,
        &PulseStatistics::lfPowerNuEpoch,     &PulseStatistics::lfPowerNuTotal,
        &PulseStatistics::hfPowerNuEpoch,     &PulseStatistics::hfPowerNuTotal,
    };
};
