#pragma once

#include <cstdint>

// One heart beat as the pulse-wave detector measures it. Times in ms are counted from the
// beat's start trough; heights are raw units above that trough.
struct PulseBeat
{
    std::int32_t time = 0;   // sample index of the end trough (set by the caller)
    std::uint8_t fake = 0;   // 1 for restart markers and filled-in beats (set by the HRV engine)
    std::uint16_t t1 = 0;    // beat period
    std::uint16_t t2 = 0;    // to the systolic peak
    std::uint16_t t3 = 0;    // to the dicrotic notch, 0 without one
    std::uint16_t t4 = 0;    // to the second peak, 0 without one
    std::uint16_t s = 0;     // value of the start trough
    std::uint16_t p1 = 0;
    std::uint16_t v = 0;
    std::uint16_t p2 = 0;
};

// Finds heart beats in the 60-per-second blood volume pulse. It works on the signal's turning
// points only: a peak is the largest turning point before the signal has fallen by a share of
// the expected amplitude, a trough the mirror of that. Amplitude and period are first estimated
// from a trimmed mean over recent turning points, then taken from each accepted beat.
//
// Times are sample indices counted from 0 after the last reset. The system keeps one detector
// (the HRV engine's); it is not synchronised and is used by one thread at a time.
class PulseDetector
{
public:
    static constexpr int turningPointSlots = 100;

    // Takes one sample. True when a beat was completed: 'beat' then holds its shape and
    // 'beatTime' the index of its end trough. 'restartTime' is written on every lock attempt
    // and on every rejected beat; callers set both times to 0 before the call and treat a
    // restart time of 0 as none. The sample counter advances on every call; with a null
    // 'beat' nothing else happens.
    bool detectPulse(std::uint16_t sample, PulseBeat *beat, std::uint32_t &beatTime,
                     std::int32_t &restartTime);
    void resetPulseDetector();
    // After a gap in the signal (a lost device, dropped frames): forgets every turning point,
    // estimate and lock, as a reset does, but keeps counting samples, so that times stay the
    // recording's sample indices and no beat is measured across the gap.
    void startAfresh();

    // A sample count in milliseconds, cut to 16 bits and rounded half up.
    static std::uint16_t samplesToMs(std::uint32_t samples);

    bool locked() const { return m_locked; }
    // Samples taken since the last reset: the index the next sample gets.
    std::int32_t samplesTaken() const { return m_counter; }
    std::int32_t amplitudeEstimate() const { return m_amplitude; }
    std::int32_t periodEstimate() const { return m_period; }

private:
    enum class Direction : std::uint8_t { None, Rising, Falling };
    struct Point
    {
        std::uint16_t value = 0;
        std::uint32_t time = 0;
    };

    void addTurningPoint(const Point &point);
    bool estimatePulseScale();
    int findPulsePeak(int start, int end) const;
    int findPulseTrough(int start, int end) const;
    bool isPlausibleBeat(int s, int p, int e) const;
    bool findRegularRun(std::int32_t &restartTime);
    bool findBeat(PulseBeat &beat, std::uint32_t &beatTime, std::int32_t &restartTime);
    void measureBeat(int p, int e, PulseBeat &beat) const;
    void dropTurningPointsBefore(int k);
    int horizon(int from, std::int64_t length) const;
    int last() const { return int(m_count) - 1; }
    int startIndex() const;

    std::int32_t m_counter = 0;
    Point m_window[3];
    std::uint8_t m_windowLength = 0;
    Direction m_direction = Direction::None;
    Point m_points[turningPointSlots];
    std::uint8_t m_count = 0;
    std::int32_t m_amplitude = 0;
    std::int32_t m_period = 0;
    bool m_locked = false;
};
