/*
 * Turns a sample stream into measured beats. detectPulse reduces samples to turning points and
 * hands over to findBeat, which has two states. Unlocked, it estimates amplitude and period and
 * looks for a regular run; locked, it measures one beat at a time from the trough at index 0 of
 * the point list. An accepted beat updates the estimates and its end trough becomes the next
 * start, while an implausible one drops the lock. Indices into the list are valid only until
 * points are dropped from its front.
 */
#include "acquisition/PulseDetector.h"

#include <algorithm>
#include <functional>

namespace {

constexpr double msPerSample = 16.666666666666668;
constexpr int minimumRise = 61;
constexpr int maximumRise = 2999;
constexpr int minimumEstimatePeriod = 21;
constexpr int maximumEstimatePeriod = 89;
constexpr int minimumPairs = 3;
constexpr std::uint32_t minimumEstimateSpan = 180;   // 3 s of turning points
constexpr double fallShare = 1.7;                    // a peak ends once the signal fell amp / 1.7
constexpr int minimumBeatPeriod = 20;
constexpr int maximumBeatPeriod = 90;
constexpr std::int64_t runHorizon = 1000;
constexpr std::uint32_t settleAfterTrough = 30;      // half a second of signal after an end trough

}

// One sample gives 16.67, so 17; two give 33.33, so 33. Results past 65535 wrap: 3933 samples are
// 65550 ms and come out as 14.
std::uint16_t PulseDetector::samplesToMs(std::uint32_t samples)
{
    const double ms = double(samples) * msPerSample;
    const double whole = double(std::uint64_t(ms));
    const auto cut = static_cast<std::uint16_t>(std::uint64_t(ms));
    return static_cast<std::uint16_t>(cut + (ms - whole >= 0.5 ? 1 : 0));
}

void PulseDetector::resetPulseDetector()
{
    *this = PulseDetector();
}

void PulseDetector::startAfresh()
{
    // Saved first, because the assignment below also clears the counter.
    const std::int32_t counter = m_counter;
    *this = PulseDetector();
    m_counter = counter;
}

bool PulseDetector::detectPulse(std::uint16_t sample, PulseBeat *beat, std::uint32_t &beatTime,
                                std::int32_t &restartTime)
{
    const auto time = static_cast<std::uint32_t>(m_counter);
    ++m_counter;
    if (!beat)
        return false;
    m_window[m_windowLength++] = Point{sample, time};
    // The first evaluation needs three samples. Afterwards one sample is carried over, so turning
    // points and beats are looked for on every second call; on the calls between, 'beat' is left
    // untouched.
    if (m_windowLength < 3)
        return false;

    *beat = PulseBeat();
    // Equal neighbours leave the direction as it is, so a flat top or bottom is recorded at its
    // last sample: 5, 7, 7, 6 gives a peak at the second 7.
    for (int i = 0; i + 1 < m_windowLength; ++i) {
        const Point &x = m_window[i];
        const std::uint16_t next = m_window[i + 1].value;
        switch (m_direction) {
        case Direction::None:
            // Until the signal first moves, every sample compared is stored, including those of a
            // flat start.
            addTurningPoint(x);
            if (x.value > next)
                m_direction = Direction::Falling;
            else if (x.value < next)
                m_direction = Direction::Rising;
            break;
        case Direction::Rising:
            if (x.value > next) {
                addTurningPoint(x);
                m_direction = Direction::Falling;
            }
            break;
        case Direction::Falling:
            if (x.value < next) {
                addTurningPoint(x);
                m_direction = Direction::Rising;
            }
            break;
        }
    }
    // The last sample has not yet been compared with its successor, so it opens the next window.
    m_window[0] = m_window[m_windowLength - 1];
    m_windowLength = 1;
    return findBeat(*beat, beatTime, restartTime);
}

void PulseDetector::addTurningPoint(const Point &point)
{
    m_points[m_count] = point;
    // Storing into the last slot returns the count to 0 and the list starts over, so the count
    // never passes 99 and the write stays in bounds.
    m_count = static_cast<std::uint8_t>((m_count + 1) % turningPointSlots);
}

int PulseDetector::startIndex() const
{
    // A list that starts with a peak is read from its first trough.
    return m_points[1].value < m_points[0].value ? 1 : 0;
}

// Returns the first point more than 'length' samples after 'from', so a search range includes one
// point beyond the limit; without such a point it is the last one.
int PulseDetector::horizon(int from, std::int64_t length) const
{
    const int lastIndex = last();
    for (int k = from; k <= lastIndex; ++k) {
        if (std::int64_t(m_points[k].time) - std::int64_t(m_points[from].time) > length)
            return k;
    }
    return lastIndex;
}

bool PulseDetector::estimatePulseScale()
{
    m_amplitude = 0;
    m_period = 0;
    int rises[turningPointSlots];
    int periods[turningPointSlots];
    int n = 0;
    for (int i = startIndex(); i < int(m_count) - 2; ++i) {
        // The mask turns a fall into a large number, -500 into 65036, which the upper limit
        // rejects. Stepping through every point therefore still collects rises only.
        const int rise = (m_points[i + 1].value - m_points[i].value) & 0xFFFF;
        const int period = int((m_points[i + 2].time - m_points[i].time) & 0xFFFF);
        if (rise >= minimumRise && rise <= maximumRise && m_points[i].value != 0
            && period >= minimumEstimatePeriod && period <= maximumEstimatePeriod) {
            rises[n] = rise;
            periods[n] = period;
            ++n;
        }
    }
    // With no points n is 0, and the first test returns before last() could index at -1.
    if (n < minimumPairs || m_points[last()].time - m_points[0].time < minimumEstimateSpan)
        return false;
    std::sort(rises, rises + n, std::greater<int>());
    std::sort(periods, periods + n, std::greater<int>());
    // Drops the largest and smallest third of each list, sorted independently: n = 7 gives k = 2
    // and averages entries 2 to 4. As n is at least 3, the divisor cannot be zero.
    const int k = n / 3;
    int riseSum = 0;
    int periodSum = 0;
    for (int i = k; i <= n - k - 1; ++i) {
        riseSum += rises[i];
        periodSum += periods[i];
    }
    m_amplitude = riseSum / (n - 2 * k);
    m_period = periodSum / (n - 2 * k);
    return true;
}

// Of equal maxima the first wins. With amplitude 340 the search stops once the signal is more than
// 200 below the maximum; if that never happens, the largest point up to 'end' is returned, so the
// result may still be provisional.
int PulseDetector::findPulsePeak(int start, int end) const
{
    if (start > end)
        return start;
    const double threshold = double(m_amplitude) / fallShare;
    int best = start;
    int maximum = m_points[start].value;
    for (int i = start; i <= end; ++i) {
        const int value = m_points[i].value;
        if (value > maximum) {
            maximum = value;
            best = i;
        }
        if (double(maximum - value) > threshold)
            break;
    }
    return best;
}

int PulseDetector::findPulseTrough(int start, int end) const
{
    if (start > end)
        return start;
    const double threshold = double(m_amplitude) / fallShare;
    int best = start;
    int minimum = m_points[start].value;
    for (int i = start; i <= end; ++i) {
        const int value = m_points[i].value;
        // Of equal minima the last wins, so the beat ends where the next rise begins.
        if (value <= minimum) {
            minimum = value;
            best = i;
        }
        if (double(value - minimum) > threshold)
            break;
    }
    return best;
}

// With amplitude 300, rises of 150 to 600 pass. The period limits of 20 and 90 samples correspond
// to 180 and 40 beats per minute.
bool PulseDetector::isPlausibleBeat(int s, int p, int e) const
{
    const int rise = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(m_points[p].value - m_points[s].value));
    const int period = int((m_points[e].time - m_points[s].time) & 0xFFFF);
    return rise <= 2 * m_amplitude && rise >= m_amplitude / 2 && period >= minimumBeatPeriod
           && period <= maximumBeatPeriod;
}

// Walks from trough to trough until two beats are plausible. One miss between them is tolerated; a
// second in a row discards the run, though 'candidate' still remembers where the latest one began.
bool PulseDetector::findRegularRun(std::int32_t &restartTime)
{
    int d = startIndex();
    int accepted = 0;
    bool oneMiss = false;
    int runStart = -1;
    int candidate = -1;
    while (d < last()) {
        const int g = horizon(d, runHorizon);
        const int p = findPulsePeak(d, g);
        const int h = horizon(p, runHorizon);
        const int f = findPulseTrough(p, h);
        if (isPlausibleBeat(d, p, f)) {
            ++accepted;
            oneMiss = false;
            if (runStart < 0)
                runStart = candidate = d;
        } else if (!oneMiss) {
            oneMiss = true;
        } else {
            accepted = 0;
            runStart = -1;
        }
        // No progress was made, so another pass would repeat this one forever.
        if (f == d)
            break;
        d = f;
        if (accepted >= 2)
            break;
    }
    // An unfinished run that began past index 0 is kept for the next attempt. One that began at
    // index 0 would leave the list unshortened, so only the last point is kept then.
    if (candidate > 0 || accepted >= 2) {
        restartTime = static_cast<std::int32_t>(m_points[candidate].time);
        dropTurningPointsBefore(candidate);
    } else {
        const int lastIndex = last();
        if (lastIndex >= 0) {
            restartTime = static_cast<std::int32_t>(m_points[lastIndex].time);
            dropTurningPointsBefore(lastIndex);
        }
    }
    return accepted >= 2;
}

bool PulseDetector::findBeat(PulseBeat &beat, std::uint32_t &beatTime, std::int32_t &restartTime)
{
    if (!m_locked) {
        if (!estimatePulseScale())
            return false;
        m_locked = findRegularRun(restartTime);
        if (!m_locked)
            return false;
    }
    if (m_count == 0)
        return false;
    const int b = horizon(0, m_period);
    const int p = findPulsePeak(0, b);
    const int c = horizon(p, m_period);
    const int e = findPulseTrough(p, c);
    // The peak or the trough after it has not arrived yet; the points stay for a later call.
    if (e == 0 || e == p)
        return false;
    // A later, lower point could still move the trough, so the decision waits until turning points
    // reach 30 samples past it.
    if (m_points[last()].time - m_points[e].time < settleAfterTrough)
        return false;
    // The end trough is kept as the first point of the new search, and relocking needs a fresh
    // estimate.
    if (!isPlausibleBeat(0, p, e)) {
        restartTime = static_cast<std::int32_t>(m_points[e].time);
        dropTurningPointsBefore(e);
        m_locked = false;
        return false;
    }
    beatTime = m_points[e].time;
    // Must run before the estimates change and the points are dropped: it uses the old amplitude
    // and indices p and e.
    measureBeat(p, e, beat);
    beat.fake = 0;
    m_amplitude = int(m_points[p].value) - int(m_points[0].value);
    m_period = static_cast<std::int32_t>(m_points[e].time - m_points[0].time);
    dropTurningPointsBefore(e);
    return true;
}

void PulseDetector::measureBeat(int p, int e, PulseBeat &beat) const
{
    const Point &start = m_points[0];
    beat.s = start.value;
    beat.p1 = static_cast<std::uint16_t>(m_points[p].value - start.value);
    beat.t1 = samplesToMs(m_points[e].time - start.time);
    beat.t2 = samplesToMs(m_points[p].time - start.time);
    beat.t3 = beat.t4 = beat.v = beat.p2 = 0;
    int notch = -1;
    // Finds the first point after the peak from which the signal rises again before the end
    // trough. Without one above the start value, the notch and second-peak fields stay 0.
    for (int c = p; c < e - 1; ++c) {
        if (m_points[c].value < m_points[c + 1].value) {
            notch = c;
            break;
        }
    }
    if (notch < 0 || notch <= p || m_points[notch].value <= start.value)
        return;
    beat.v = static_cast<std::uint16_t>(m_points[notch].value - start.value);
    beat.t3 = samplesToMs(m_points[notch].time - start.time);
    const int q = findPulsePeak(notch, e);
    if (m_points[q].value > start.value) {
        beat.p2 = static_cast<std::uint16_t>(m_points[q].value - start.value);
        beat.t4 = samplesToMs(m_points[q].time - start.time);
    }
}

void PulseDetector::dropTurningPointsBefore(int k)
{
    if (k <= 0)
        return;
    const int remaining = int(m_count) - k;
    if (remaining <= 0) {
        m_count = 0;
        return;
    }
    // Moving the points down to index 0 is what lets findBeat take its start trough from there.
    std::copy(m_points + k, m_points + m_count, m_points);
    m_count = static_cast<std::uint8_t>(remaining);
}
