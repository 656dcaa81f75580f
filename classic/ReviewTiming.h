#pragma once

#include "classic/NativeHostReplay.h"

#include <QString>

#include <cstdint>

// The replay arithmetic and label texts of the recording review, apart from its widgets.
namespace ReviewTiming {

constexpr int replayIntervalMs = 8;

struct SpeedFraction
{
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// The speeds the toolbar offers, slowest first; the combo starts on 1x (index 2).
const double *speedFactors(int *count);
// "0.25x", "1x", ...: general number format, never the user's decimal comma.
QString speedText(double factor);
// 0.25 -> 1/4 ... 4 -> 4/1; any other value 0/0, which the host step refuses.
SpeedFraction hostSpeedFraction(double factor);

// The replay target of a recording without host timing: the anchor moved by elapsed ms at 60
// samples per second times speed, cut to [0, N-1]. A speed that is not a positive finite
// number counts as 1, a negative elapsed time as 0.
int classicReplayTarget(int direction, std::int64_t elapsedMs, double speed, int anchorSample,
                        std::int64_t sampleCount);

// "%1 / %2 s" of a 60 Hz cursor, one decimal.
QString classicTimingText(std::int64_t sample, std::int64_t sampleCount);
// The translated state of a located playhead.
QString hostStateText(int kind);
// "Host graph %1 / %2 s | %3", three decimals.
QString hostTimingText(const NativeHostReplay &replay, const NativeHostReplay::Location &at);

QString unavailableText();
QString classicSliderToolTip();
QString classicReplayToolTip();
QString hostSliderToolTip();
QString hostTimingToolTip();

}
