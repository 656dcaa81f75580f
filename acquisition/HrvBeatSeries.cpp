/*
 * Turns detected beats, restart markers and signal gaps into finished per-beat records with heart
 * rate, time statistics and band powers. Gaps and markers are entered as they occur; when a beat
 * arrives, the stretch before it must be filled first, and only then is the beat appended and
 * every older entry without a record worked off. All steps share one beat list, and the processed
 * count, run start and open runs are indexes into it. Times are sample indexes at 60 per second,
 * so entry spacings are converted to milliseconds, seconds or beats per minute where needed.
 */
#include "acquisition/HrvBeatSeries.h"

#include "acquisition/HrvStatistics.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double powerScale = 5000.0;
// Powers at or below this count as zero wherever they would be a divisor; it is compared with the
// unscaled powers.
constexpr double nearZero = 0.000001;
constexpr double samplesPerSecond = 60.0;

// Nearest integer, halves away from zero.
std::int64_t roundAway(double value)
{
    return static_cast<std::int64_t>(std::llround(value));
}

// Carries only a time for now; computeAndStore fills in the remaining values once a real beat
// follows.
PulseBeat fakeEntry(std::int32_t time)
{
    PulseBeat entry;
    entry.time = time;
    entry.fake = 1;
    return entry;
}

}

// Because repeated restarts move one trailing marker instead of adding more, fillBeatGap needs to
// look only at the last entry and the one before it.
void HrvBeatSeries::addRestart(std::int32_t time)
{
    // A marker from before the last gap stays where it is.
    if (m_beats.size() > m_runStart && m_beats.back().fake)
        m_beats.back().time = time;
    else
        m_beats.push_back(fakeEntry(time));
}

void HrvBeatSeries::addBreak(std::int32_t time)
{
    // The entry still waiting for its record keeps the interval before it; the first entry
    // after the gap is measured from the gap's end, as a session's first is from its start.
    m_runStart = m_beats.size();
    m_runStartTime = time;
    // Two gaps with no entry between them share one start index, so the later end replaces the
    // earlier.
    if (!m_openRuns.empty() && m_openRuns.back().first == m_runStart)
        m_openRuns.back().second = time;
    else
        m_openRuns.emplace_back(m_runStart, time);
}

void HrvBeatSeries::fillBeatGap(std::int32_t beatTime)
{
    const std::size_t size = m_beats.size();
    // Only within the run since the last gap: a filled beat never spans one.
    if (size < m_runStart + 2 || !m_beats.back().fake)
        return;
    const std::int64_t T = beatTime;
    const std::int64_t M = m_beats[size - 1].time;
    const std::int64_t P = m_beats[size - 2].time;
    const std::int64_t previousInterval = size >= m_runStart + 3 ? P - m_beats[size - 3].time : P - m_runStartTime;
    // The expected spacing is the mean of the interval before P and the one from the marker to the
    // new beat.
    const std::int64_t estimate = roundAway(double(previousInterval + (T - M)) * 0.5);
    const std::int64_t G = M - P;
    // A spacing estimate of 0 cannot divide the gap; the gap is then treated as one step.
    const std::int64_t k = estimate != 0 ? roundAway(double(G) / double(estimate)) : 0;
    // With entries at 40 and P = 100, a marker at M = 220 and a beat at T = 280, the estimate is
    // 60, G is 120 and k is 2: the marker moves to 160 and a filled beat is added at 220.
    if (k > 1) {
        const std::int64_t I = roundAway(double(G) / double(k));
        m_beats.back().time = static_cast<std::int32_t>(P + I);
        std::int64_t current = P + I;
        std::int64_t rest = G - I;
        const std::int64_t longest = static_cast<std::int64_t>(1.5 * double(I));
        // Stops once less than one and a half steps remain, so the last step takes up the rounding
        // remainder and the final filled beat lands exactly on M. With G = 185 and k = 3 the steps
        // are 62, 62 and 61.
        while (rest >= longest) {
            current += I;
            m_beats.push_back(fakeEntry(static_cast<std::int32_t>(current)));
            rest -= I;
        }
        m_beats.push_back(fakeEntry(static_cast<std::int32_t>(current + rest)));
    } else if (G < (T - M) / 2) {
        // The marker lies too close to P to be a beat of its own, so the two merge into one entry
        // at the marker's time. The entry at P has no record yet, so it may still move.
        m_beats[size - 2].time = static_cast<std::int32_t>(M);
        m_beats.pop_back();
    }
}

void HrvBeatSeries::computeAndStore(const PulseBeat &beat, const RecordSink &sink)
{
    m_beats.push_back(beat);
    HrvTimeStats totalTime;
    HrvTimeStats epochTime;
    HrvBands totalBands;
    HrvBands epochBands;
    // The reference stays valid because the loop below appends nothing to the list.
    const PulseBeat &newest = m_beats.back();
    // Stops before the beat just appended, whose time a later marker may still change.
    for (std::size_t a = m_processed; a + 1 < m_beats.size(); ++a) {
        PulseBeat &entry = m_beats[a];
        // The session's first entry, and the first after a gap, has no beat before it: the time
        // since the start is no interval between beats, and gives it no rate.
        bool firstEntry = a == 0;
        std::int64_t runStartTime = 0;
        for (const auto &run : m_openRuns) {
            if (run.first == a) {
                firstEntry = true;
                runStartTime = run.second;
            }
        }
        const std::int64_t e = firstEntry ? entry.time - runStartTime : entry.time - m_beats[a - 1].time;
        if (entry.fake) {
            // Samples to milliseconds: 60 samples give 60 * 100 / 6 = 1000.
            entry.t1 = firstEntry ? 0 : static_cast<std::uint16_t>(roundAway(double(e) * 100.0 / 6.0));
            entry.t2 = newest.t2;
            entry.t3 = newest.t3;
            entry.t4 = newest.t4;
            entry.s = newest.s;
            entry.p1 = newest.p1;
            entry.v = newest.v;
            entry.p2 = newest.p2;
        }
        // What follows a gap is no interval for the statistics (the session's first entry keeps
        // its long-standing place in the series).
        if (!firstEntry || a == 0)
            m_rr.push_back(double(e) / samplesPerSecond);
        // Runs for every entry, even one that added no interval, so each record reflects the
        // series as it stood at that entry.
        computeHrvTimeDomain(m_rr, totalTime, epochTime, HrvStatistics::epochLength);
        computeHrvSpectrum(m_rr, totalBands, epochBands, HrvStatistics::epochLength);

        HrvRecord record;
        record.time = entry.time;
        record.t1 = entry.t1;
        record.t2 = entry.t2;
        record.t3 = entry.t3;
        record.t4 = entry.t4;
        record.s = entry.s;
        record.p1 = entry.p1;
        record.v = entry.v;
        record.p2 = entry.p2;
        // This rate comes from the entry's own t1, in whole beats per minute: 1000 gives 60. A t1
        // of 0 means no rate and must not reach the division.
        record.hr = entry.t1 != 0 ? static_cast<std::uint16_t>(60000 / entry.t1) : 0;
        record.fake = entry.fake;

        PulseStatistics &stats = record.stats;
        stats.meanRrEpoch = float(epochTime.mean());
        stats.meanRrTotal = float(totalTime.mean());
        stats.sdnnEpoch = float(epochTime.sdnn());
        stats.sdnnTotal = float(totalTime.sdnn());
        stats.rmssdEpoch = float(epochTime.rmssd());
        stats.rmssdTotal = float(totalTime.rmssd());
        stats.nn50Epoch = epochTime.nn50();
        stats.nn50Total = totalTime.nn50();

        const auto fillBands = [](const HrvBands &bands, float &vlfPeak, float &lfPeak,
                                  float &hfPeak, float &vlfPower, float &lfPower, float &hfPower,
                                  float &vlfShare, float &lfShare, float &hfShare,
                                  float &lfDivHf, float &lfNu, float &hfNu) {
            vlfPeak = float(bands.vlfPeak);
            lfPeak = float(bands.lfPeak);
            hfPeak = float(bands.hfPeak);
            vlfPower = float(bands.vlfPower * powerScale);
            lfPower = float(bands.lfPower * powerScale);
            hfPower = float(bands.hfPower * powerScale);
            const double sum = bands.vlfPower + bands.lfPower + bands.hfPower;
            if (sum <= nearZero) {
                vlfShare = lfShare = hfShare = 0;
            } else {
                vlfShare = float(bands.vlfPower * 100.0 / sum);
                lfShare = float(bands.lfPower * 100.0 / sum);
                hfShare = float(bands.hfPower * 100.0 / sum);
            }
            // The ratio and the shares below leave the lowest band out: powers of 3 and 1 give a
            // ratio of 3 and shares of 75 and 25.
            lfDivHf = bands.hfPower <= nearZero ? 0.0f : float(bands.lfPower / bands.hfPower);
            const double lfHf = bands.lfPower + bands.hfPower;
            if (lfHf <= nearZero) {
                lfNu = hfNu = 0;
            } else {
                lfNu = float(bands.lfPower / lfHf * 100.0);
                hfNu = float(bands.hfPower / lfHf * 100.0);
            }
        };
        fillBands(epochBands, stats.vlfPeakEpoch, stats.lfPeakEpoch, stats.hfPeakEpoch,
                  stats.vlfPowerEpoch, stats.lfPowerEpoch, stats.hfPowerEpoch,
                  stats.vlfPowerPrcntEpoch, stats.lfPowerPrcntEpoch, stats.hfPowerPrcntEpoch,
                  stats.lfDivHfPrcntEpoch, stats.lfPowerNuEpoch, stats.hfPowerNuEpoch);
        fillBands(totalBands, stats.vlfPeakTotal, stats.lfPeakTotal, stats.hfPeakTotal,
                  stats.vlfPowerTotal, stats.lfPowerTotal, stats.hfPowerTotal,
                  stats.vlfPowerPrcntTotal, stats.lfPowerPrcntTotal, stats.hfPowerPrcntTotal,
                  stats.lfDivHfPrcntTotal, stats.lfPowerNuTotal, stats.hfPowerNuTotal);

        // Taken from the spacing in samples, unlike record.hr: 50 samples give 3600 / 50 = 72. A
        // spacing of 0 gives 0 instead of a division by zero.
        const int hrRaw = e != 0 && !firstEntry ? static_cast<int>(3600 / e) : 0;
        if (sink)
            sink(hrRaw, entry.time, record);
    }
    // The newest beat stays unprocessed and is where the next call starts.
    m_processed = static_cast<std::uint32_t>(m_beats.size() - 1);
    m_openRuns.erase(std::remove_if(m_openRuns.begin(), m_openRuns.end(),
                                    [this](const std::pair<std::size_t, std::int32_t> &run) {
                                        // A run starting exactly at the processed count is kept,
                                        // since its first entry still needs the gap's end for its
                                        // record.
                                        return run.first < m_processed;
                                    }),
                     m_openRuns.end());
}

// Everything goes together, because the counters and open runs would otherwise point into a list
// that no longer exists.
void HrvBeatSeries::clear()
{
    m_beats.clear();
    m_rr.clear();
    m_processed = 0;
    m_runStart = 0;
    m_runStartTime = 0;
    m_openRuns.clear();
}
