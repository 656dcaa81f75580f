/*
 * Supplies the speeds, seek targets and texts for two kinds of review playback. The classic kind
 * counts samples at 60 Hz and computes its target here; the host kind works on admission ticks,
 * with NativeHostReplay doing the arithmetic and this code turning its results into text.
 */
#include "classic/ReviewTiming.h"

#include "classic/ReviewText.h"

#include <cmath>

namespace ReviewTiming {

namespace {
// Each speed here needs its pair in hostSpeedFraction() and a divisor in
// NativeHostReplay::advance().
const double factors[] = {0.25, 0.5, 1.0, 2.0, 4.0};

// Seconds between two ticks at a frequency, fixed notation with three decimals.
QString seconds(std::uint64_t ticks, std::uint64_t frequency)
{
    const long double value = static_cast<long double>(ticks) / static_cast<long double>(frequency);
    return QString::number(double(value), 'f', 3);
}
}

const double *speedFactors(int *count)
{
    *count = int(sizeof factors / sizeof factors[0]);
    return factors;
}

QString speedText(double factor)
{
    return QString::number(factor, 'g') + QLatin1Char('x');
}

// Exact comparison works because these factors are powers of two, which a double holds without
// rounding.
SpeedFraction hostSpeedFraction(double factor)
{
    if (factor == 0.25)
        return {1, 4};
    if (factor == 0.5)
        return {1, 2};
    if (factor == 1.0)
        return {1, 1};
    if (factor == 2.0)
        return {2, 1};
    if (factor == 4.0)
        return {4, 1};
    // No speed matches 0/0, so advance() throws if it is passed on.
    return {0, 0};
}

// One millisecond is 0.06 samples. From sample 100, 500 ms at speed 2 move by 60: to 160 forward,
// or to 40 backward.
int classicReplayTarget(int direction, std::int64_t elapsedMs, double speed, int anchorSample,
                        std::int64_t sampleCount)
{
    // An unusable speed, including NaN, falls back to normal speed.
    if (!std::isfinite(speed) || speed <= 0)
        speed = 1.0;
    const double elapsed = elapsedMs < 0 ? 0.0 : double(elapsedMs);
    const double sign = direction < 0 ? -1.0 : 1.0;
    double target = (sign * elapsed) * 0.06 * speed + double(anchorSample);
    const double last = double(sampleCount - 1);
    // The upper limit comes first so that zero wins: with no samples last is -1, and the next
    // check lifts the target to 0.
    if (target > last)
        target = last;
    if (target < 0)
        target = 0;
    // The target is not negative here, so the cast rounds down.
    return int(target);
}

// The total is the time of the last sample, not the count: 601 samples end at index 600, shown as
// 10.0. An empty recording shows 0.0, as index -1 maps to 0.
QString classicTimingText(std::int64_t sample, std::int64_t sampleCount)
{
    return reviewTextArgs("%1 / %2 s",
                          {QString::number(double(recordedSampleMs(sample)) / 1000.0, 'f', 1),
                           QString::number(double(recordedSampleMs(sampleCount - 1)) / 1000.0, 'f', 1)});
}

QString hostStateText(int kind)
{
    switch (kind) {
    case NativeHostReplay::NoRecords:
        return reviewText("no records");
    case NativeHostReplay::BeforeFirstRecord:
        return reviewText("before first record");
    case NativeHostReplay::Admission:
        return reviewText("admission");
    case NativeHostReplay::Gap:
        return reviewText("gap: held record");
    case NativeHostReplay::Tail:
        return reviewText("tail: held record");
    }
    // A number outside the enumeration gives an empty text.
    return QString();
}

// Both times count from the origin. The location should come from the same replay, since locate()
// ensures its playhead is not before that origin and the unsigned difference cannot wrap. At
// frequency 1000, 1500 ticks read as 1.500.
QString hostTimingText(const NativeHostReplay &replay, const NativeHostReplay::Location &at)
{
    return reviewTextArgs("Host graph %1 / %2 s | %3",
                          {seconds(at.playheadTick - replay.originTicks(), replay.frequency()),
                           seconds(replay.gateTicks() - replay.originTicks(), replay.frequency()),
                           hostStateText(at.kind)});
}

QString unavailableText()
{
    return reviewText("Host replay unavailable. Timing was not replaced by 60 Hz.");
}

QString classicSliderToolTip()
{
    return reviewText("Recorded sample position (60 Hz)");
}

QString classicReplayToolTip()
{
    return reviewText("Move the review cursor through the original recording. No exam is created or uploaded.");
}

QString hostSliderToolTip()
{
    return reviewText("Recorded row position. Manual seeking uses its verified host admission time; audio/video remain independent.");
}

QString hostTimingToolTip()
{
    return reviewText("Graph playback uses verified host admission times, not device sample time. Audio/video remain independent. A held record in a gap or tail is not a measurement at the playhead. No media synchronization or professional qualification is implied.");
}

}
