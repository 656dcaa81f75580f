#pragma once

#include "acquisition/PulseDetector.h"
#include "app/HrvRecord.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// A session's beat list and RR series, and the per-beat records made from them. Entries with
// fake = 1 are restart markers and the beats filled into a bridged gap. An entry's record is
// made when the next beat arrives, because the newest entry may still be re-timed. The first
// entry of a session, and the first after a gap in the signal, is given no rate: nothing before
// it was a beat. No entry, filled beat or RR interval spans a gap.
class HrvBeatSeries
{
public:
    // Receives one finished record: heart rate from the entry spacing, entry time, record.
    using RecordSink = std::function<void(int hrRaw, std::int32_t time, const HrvRecord &record)>;

    // A lock attempt or a rejected beat of the detector: the newest entry, when it is a marker
    // not yet bridged, moves to 'time'; otherwise a marker is appended at 'time'.
    void addRestart(std::int32_t time);
    // Before a beat at 'beatTime' is appended: divides the gap back to the entry before a
    // trailing marker into equal steps of about the surrounding beat spacing.
    void fillBeatGap(std::int32_t beatTime);
    // Appends the beat, then makes the record of every entry before it that has none yet.
    void computeAndStore(const PulseBeat &beat, const RecordSink &sink);
    // The signal had a gap ending at 'time' (a sample index): the entries after it start a run of
    // their own, as the session's first entries do. The entries before it keep what they have;
    // the last of them, whose record waits for a next beat, gets it with no interval across.
    void addBreak(std::int32_t time);
    void clear();

    const std::vector<PulseBeat> &beats() const { return m_beats; }
    const std::vector<double> &rrSeries() const { return m_rr; }
    std::uint32_t processedCount() const { return m_processed; }

private:
    std::vector<PulseBeat> m_beats;
    std::vector<double> m_rr;      // seconds, one per processed entry with an interval
    std::uint32_t m_processed = 0;
    // The first entry after the last gap (0: the session's start) and the gap's end.
    std::size_t m_runStart = 0;
    std::int32_t m_runStartTime = 0;
    // Gaps whose first entry has no record yet: (entry index, gap's end).
    std::vector<std::pair<std::size_t, std::int32_t>> m_openRuns;
};
