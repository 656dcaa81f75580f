/*
 * Feeds hand-made beats, breaks and restart markers into HrvBeatSeries and checks the entries it
 * keeps and the records it passes to a sink. Times are sample counts at 60 per second, so an
 * interval of 50 samples lasts 833 ms and gives a rate of 3600 / 50 = 72. An entry's record comes
 * out only when a later beat is stored, so the newest entry is missing from the results. After a
 * restart marker, fillBeatGap runs before computeAndStore for the beat that ends the gap, because
 * it settles the entries in between that computeAndStore then turns into records.
 */
#include "acquisition/HrvBeatSeries.h"

#include <QtTest>

#include <cmath>
#include <vector>

namespace {

// One sink call, with the record copied so that it can be checked after the call has returned.
struct Stored
{
    int hrRaw;
    std::int32_t time;
    HrvRecord record;
};

// The default t1 is the length of 50 samples in milliseconds, the spacing most tests use. It is
// set apart from time, so a test can tell the detector's own measure from one derived from entry
// times.
PulseBeat beatAt(std::int32_t time, std::uint16_t t1 = 833)
{
    PulseBeat beat;
    beat.time = time;
    beat.t1 = t1;
    beat.t2 = 133;
    beat.t3 = 367;
    beat.t4 = 433;
    beat.s = 20000;
    beat.p1 = 1000;
    beat.v = 450;
    beat.p2 = 550;
    return beat;
}

std::vector<std::int32_t> times(const HrvBeatSeries &series)
{
    std::vector<std::int32_t> out;
    for (const PulseBeat &b : series.beats())
        out.push_back(b.time);
    return out;
}

}

class tst_HrvBeatSeries : public QObject
{
    Q_OBJECT

private:
    std::vector<Stored> stored;
    // The lambda writes to this object's list, so the records of successive computeAndStore calls
    // gather in call order.
    HrvBeatSeries::RecordSink sink()
    {
        return [this](int hrRaw, std::int32_t time, const HrvRecord &record) {
            stored.push_back({hrRaw, time, record});
        };
    }

private slots:
    // Qt Test runs this before each test function and each data row; all of them share one object,
    // so old records would otherwise spoil the counts.
    void init() { stored.clear(); }

    // Beats every 50 samples, a gap in the signal, beats again: the entries after the gap form a
    // run of their own. Neither a rate, an RR interval nor a filled beat reaches across.
    void nothingSpansAGap_data()
    {
        QTest::addColumn<bool>("restartAfterGap");
        QTest::addColumn<int>("gapsAtOnce");
        QTest::newRow("beat right after the gap") << false << 1;
        QTest::newRow("lock attempt after the gap") << true << 1;
        QTest::newRow("two gaps before the next beat") << false << 2;
    }
    void nothingSpansAGap()
    {
        QFETCH(bool, restartAfterGap);
        QFETCH(int, gapsAtOnce);
        HrvBeatSeries series;
        for (int t = 50; t <= 200; t += 50)
            series.computeAndStore(beatAt(t), sink());
        // The last beat before the gap (200) waits for a next beat; the gap ends at 230.
        for (int g = 0; g < gapsAtOnce; ++g)
            series.addBreak(210 + 20 * g);
        if (restartAfterGap) {
            // Without the break, the stretch from 200 to 260 would be open to filling; the
            // expected times show that nothing is put there.
            series.addRestart(260);
            series.fillBeatGap(300);
        }
        for (int t = 300; t <= 450; t += 50) {
            series.fillBeatGap(t);
            series.computeAndStore(beatAt(t), sink());
        }
        std::vector<std::int32_t> expectedTimes{50, 100, 150, 200};
        if (restartAfterGap)
            expectedTimes.push_back(260);
        for (int t = 300; t <= 450; t += 50)
            expectedTimes.push_back(t);
        QCOMPARE(times(series), expectedTimes);
        // 50 before the gap; after it the first entry has none, then 40 (from the marker) or 50.
        std::vector<double> rr{50.0 / 60, 50.0 / 60, 50.0 / 60, 50.0 / 60};
        if (restartAfterGap)
            rr.push_back(40.0 / 60);
        // Only 350 and 400 add these intervals: 450 is the newest entry and still waits for its
        // record.
        rr.push_back(50.0 / 60);
        rr.push_back(50.0 / 60);
        QCOMPARE(series.rrSeries().size(), rr.size());
        for (std::size_t i = 0; i < rr.size(); ++i)
            QVERIFY2(std::fabs(series.rrSeries()[i] - rr[i]) < 1e-12, qPrintable(QString::number(i)));
        for (const Stored &s : stored) {
            const bool firstOfRun = s.time == (restartAfterGap ? 260 : 300);
            // The first entry of the session and the first after the gap have no rate. With a
            // marker at 260, the beat at 300 gets 3600 / 40 = 90; the other beats get 72.
            QCOMPARE(s.hrRaw, s.time == 50 || firstOfRun ? 0 : 3600 / (s.time == 300 ? 40 : 50));
            if (s.record.fake)
                QCOMPARE(int(s.record.t1), 0);
        }
    }

    void recordsComeOneBeatLate()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(60), sink());
        QVERIFY(stored.empty());
        series.computeAndStore(beatAt(110), sink());
        QCOMPARE(stored.size(), std::size_t(1));
        // The first entry has no beat before it: the time since the reset gives it no rate. The
        // detector's own measure of the beat stays.
        QCOMPARE(stored[0].time, 60);
        QCOMPARE(stored[0].hrRaw, 0);
        QCOMPARE(int(stored[0].record.hr), 60000 / 833);
        QCOMPARE(stored[0].record.fake, std::uint16_t(0));
        QCOMPARE(stored[0].record.p2, std::uint16_t(550));
        QCOMPARE(stored[0].record.v, std::uint16_t(450));
        // The time from the reset to the first entry does enter the RR series: 60 samples are 1
        // second. One interval has no spread, so SDNN and RMSSD are not numbers, while the
        // spectrum fields are plain zeros.
        QCOMPARE(stored[0].record.stats.meanRrTotal, 1.0f);
        QVERIFY(std::isnan(stored[0].record.stats.sdnnTotal));
        QVERIFY(std::isnan(stored[0].record.stats.rmssdEpoch));
        QCOMPARE(stored[0].record.stats.hfPowerTotal, 0.0f);
        QCOMPARE(stored[0].record.stats.lfDivHfPrcntTotal, 0.0f);
        QCOMPARE(series.processedCount(), 1u);
        QCOMPARE(series.rrSeries(), std::vector<double>{1.0});
    }

    void spectrumStartsWithTheTwentiethInterval()
    {
        HrvBeatSeries series;
        std::int32_t t = 0;
        for (int i = 0; i < 22; ++i) {
            // Intervals vary between 45 and 55 samples, since a perfectly steady rhythm would have
            // no variation to give the bands power.
            t += 45 + (i * 7) % 11;
            series.computeAndStore(beatAt(t), sink());
        }
        QCOMPARE(stored.size(), std::size_t(21));
        // Of 22 beats 21 have records. Indexes 0 to 18 hold the first 19 intervals and have no
        // spectrum yet; index 19 is the first with one.
        for (std::size_t i = 0; i < 19; ++i) {
            QCOMPARE(stored[i].record.stats.vlfPeakEpoch, 0.0f);
            QCOMPARE(stored[i].record.stats.lfPowerNuTotal, 0.0f);
        }
        const PulseStatistics &s = stored[19].record.stats;
        QVERIFY(s.vlfPowerTotal + s.lfPowerTotal + s.hfPowerTotal > 0);
        QVERIFY(std::fabs(s.vlfPowerPrcntTotal + s.lfPowerPrcntTotal + s.hfPowerPrcntTotal - 100.0f) < 1e-3f);
        QVERIFY(std::fabs(s.lfPowerNuTotal + s.hfPowerNuTotal - 100.0f) < 1e-3f);
        // Despite its name the field is the plain LF to HF ratio, not a percentage; the tolerance
        // scales with it.
        QVERIFY(std::fabs(s.lfDivHfPrcntTotal - s.lfPowerTotal / s.hfPowerTotal) < 1e-3f * s.lfDivHfPrcntTotal);
        QVERIFY(s.hfPeakTotal > 0.15f && s.hfPeakTotal < 0.41f);
    }

    void gapIsFilledWithEqualSteps()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.computeAndStore(beatAt(150), sink());
        // The gap from 150 to 400 is 250 samples and the beats around it are 50 apart, which makes
        // five steps of 50. The marker itself is the last of the five filled-in entries.
        series.addRestart(400);
        series.fillBeatGap(450);
        QCOMPARE(times(series), (std::vector<std::int32_t>{100, 150, 200, 250, 300, 350, 400}));
        for (std::size_t i = 2; i < series.beats().size(); ++i)
            QCOMPARE(series.beats()[i].fake, std::uint8_t(1));
        // Its t1 and t2 differ from the defaults, so the checks below show where a filled-in
        // record gets its values: t1 from the step length, not from this 800, but t2 from this
        // beat.
        PulseBeat last = beatAt(450, 800);
        last.t2 = 150;
        series.computeAndStore(last, sink());
        // Records for 150 and the five filled-in entries; the beat at 450 waits.
        QCOMPARE(stored.size(), std::size_t(7));
        for (std::size_t i = 2; i < 7; ++i) {
            const HrvRecord &r = stored[i].record;
            QCOMPARE(r.fake, std::uint16_t(1));
            QCOMPARE(r.t1, std::uint16_t(833));    // 50 samples in ms
            QCOMPARE(r.t2, std::uint16_t(150));    // shape of the beat that ended the gap
            QCOMPARE(r.p1, std::uint16_t(1000));
            QCOMPARE(stored[i].hrRaw, 72);
        }
    }

    void lastStepOfAGapStaysBetweenHalfAndOneAndAHalfSteps()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.computeAndStore(beatAt(150), sink());
        series.addRestart(425);
        // The step is 275 / 6, rounded to 46. Five steps reach 380, and the marker stays at 425,
        // so the last step of 45 takes up the rounding.
        series.fillBeatGap(475);
        // estimate 50, G 275, k 6 (5.5 rounds away), I 46
        QCOMPARE(times(series), (std::vector<std::int32_t>{100, 150, 196, 242, 288, 334, 380, 425}));
    }

    void shortGapMovesThePreviousEntryOntoTheMarker()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.computeAndStore(beatAt(150), sink());
        series.addRestart(160);
        series.fillBeatGap(210);
        // The gap is only 10 samples against beats 50 apart, too short for a beat of its own. The
        // entry at 150 moves to 160 and still counts as a real beat, and no marker remains.
        QCOMPARE(times(series), (std::vector<std::int32_t>{100, 160}));
        QCOMPARE(series.beats().back().fake, std::uint8_t(0));
    }

    void shortGapBeforeAShortBeatKeepsTheMarker()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.computeAndStore(beatAt(150), sink());
        series.addRestart(170);
        series.fillBeatGap(180);
        // The gap is 20 samples, but the next beat follows the marker after only 10. The marker
        // stays as a filled-in entry and the beat at 150 keeps its time.
        QCOMPARE(times(series), (std::vector<std::int32_t>{100, 150, 170}));
        QCOMPARE(series.beats().back().fake, std::uint8_t(1));
    }

    void twoRestartsLeaveOneMarker()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.addRestart(130);
        series.addRestart(170);
        // The second restart takes the place of the first, so no entry is left at 130.
        QCOMPARE(times(series), (std::vector<std::int32_t>{100, 170}));
        QCOMPARE(series.beats().back().fake, std::uint8_t(1));
    }

    void longFakeIntervalWrapsItsMilliseconds()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        // 3933 samples are 65550 ms, just over the 65535 that the 16-bit t1 can hold. There is no
        // fillBeatGap call here, so the interval stays in one piece.
        series.addRestart(100 + 3933);
        series.computeAndStore(beatAt(100 + 3933 + 50), sink());
        QCOMPARE(stored.size(), std::size_t(2));
        QCOMPARE(stored[1].record.fake, std::uint16_t(1));
        QCOMPARE(stored[1].record.t1, std::uint16_t(65550 - 65536));
        QCOMPARE(stored[1].hrRaw, 0);  // 3600 / 3933
        // This rate is worked out from the wrapped t1 of 14, while hrRaw comes from the sample
        // count.
        QCOMPARE(int(stored[1].record.hr), 60000 / 14);
    }

    // A session that starts on a restart marker one sample in: the marker is no beat and gets
    // no rate, not 3600 / 1 nor the 3529 of a 17 ms interval; the beats after it keep theirs.
    void firstEntryGetsNoRateFromBeforeTheSession_data()
    {
        QTest::addColumn<int>("markerAt");
        QTest::newRow("marker at the first sample") << 1;
        QTest::newRow("marker a few samples in") << 19;
    }
    void firstEntryGetsNoRateFromBeforeTheSession()
    {
        QFETCH(int, markerAt);
        HrvBeatSeries series;
        series.addRestart(markerAt);
        series.computeAndStore(beatAt(markerAt + 50), sink());
        series.computeAndStore(beatAt(markerAt + 100), sink());
        QCOMPARE(stored.size(), std::size_t(2));
        QCOMPARE(stored[0].record.fake, std::uint16_t(1));
        QCOMPARE(stored[0].hrRaw, 0);
        // With no interval before the marker, t1 is 0 and hr has to be 0 as well, rather than a
        // division by t1.
        QCOMPARE(stored[0].record.t1, std::uint16_t(0));
        QCOMPARE(stored[0].record.hr, std::uint16_t(0));
        QCOMPARE(stored[1].hrRaw, 72);
        QCOMPARE(int(stored[1].record.hr), 60000 / 833);
    }

    void clearStartsAgain()
    {
        HrvBeatSeries series;
        series.computeAndStore(beatAt(100), sink());
        series.computeAndStore(beatAt(150), sink());
        // By now one entry is processed and one is waiting; both must go, along with the RR series
        // and the count.
        series.clear();
        QVERIFY(series.beats().empty());
        QVERIFY(series.rrSeries().empty());
        QCOMPARE(series.processedCount(), 0u);
    }
};

QTEST_GUILESS_MAIN(tst_HrvBeatSeries)
#include "tst_HrvBeatSeries.moc"
