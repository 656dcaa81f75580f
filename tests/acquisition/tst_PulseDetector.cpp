#include "acquisition/PulseDetector.h"

#include "acquisition/tools/PulseWave.h"

#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

struct Detection
{
    PulseBeat beat;
    std::uint32_t time = 0;
    int reportedAt = 0; // sample index of the call that reported it
};

struct Run
{
    std::vector<Detection> beats;
    std::vector<std::pair<int, std::int32_t>> restarts; // (sample index, restart time)
};

Run detect(PulseDetector &detector, const std::vector<std::uint16_t> &samples, int firstIndex = 0)
{
    Run run;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        PulseBeat beat;
        std::uint32_t beatTime = 0;
        std::int32_t restartTime = 0;
        if (detector.detectPulse(samples[i], &beat, beatTime, restartTime))
            run.beats.push_back({beat, beatTime, firstIndex + int(i)});
        if (restartTime != 0)
            run.restarts.push_back({firstIndex + int(i), restartTime});
    }
    return run;
}

// Index of the beat of the wave that ends at 'time', or -1.
int beatEndingAt(const PulseWave &wave, std::uint32_t time)
{
    for (std::size_t i = 0; i < wave.beats.size(); ++i) {
        if (std::uint32_t(wave.endOf(i)) == time)
            return int(i);
    }
    return -1;
}

}

class tst_PulseDetector : public QObject
{
    Q_OBJECT

private slots:
    void millisecondsRoundHalfUp_data()
    {
        QTest::addColumn<quint32>("samples");
        QTest::addColumn<int>("ms");
        QTest::newRow("0") << 0u << 0;
        QTest::newRow("1") << 1u << 17;
        QTest::newRow("3") << 3u << 50;
        QTest::newRow("20") << 20u << 333;
        QTest::newRow("90") << 90u << 1500;
        QTest::newRow("cut to 16 bits") << 3933u << 14;
    }

    void millisecondsRoundHalfUp()
    {
        QFETCH(quint32, samples);
        QFETCH(int, ms);
        QCOMPARE(int(PulseDetector::samplesToMs(samples)), ms);
    }

    void findsEveryBeatOfARegularPulseAtItsTrough()
    {
        const PulseWave wave = PulseWave::regular(80);
        PulseDetector detector;
        const Run run = detect(detector, wave.samples);

        QVERIFY2(run.beats.size() >= 70, qPrintable(QString::number(run.beats.size())));
        int previous = -1;
        for (const Detection &d : run.beats) {
            const int index = beatEndingAt(wave, d.time);
            QVERIFY2(index >= 0, qPrintable(QStringLiteral("no beat ends at %1").arg(d.time)));
            // Once locked, no beat is skipped.
            if (previous >= 0)
                QCOMPARE(index, previous + 1);
            previous = index;
            const PulseWave::Beat &b = wave.beats[std::size_t(index)];
            QCOMPARE(d.beat.fake, std::uint8_t(0));
            QCOMPARE(int(d.beat.s), wave.base);
            QCOMPARE(int(d.beat.p1), b.amplitude);
            QCOMPARE(d.beat.t1, PulseDetector::samplesToMs(std::uint32_t(b.length)));
            QCOMPARE(d.beat.t2, PulseDetector::samplesToMs(std::uint32_t(b.peakOffset)));
            QCOMPARE(d.beat.t3, PulseDetector::samplesToMs(std::uint32_t(b.notchOffset)));
            QCOMPARE(int(d.beat.v), PulseWave::notchHeight(b.amplitude));
            QCOMPARE(d.beat.t4, PulseDetector::samplesToMs(std::uint32_t(b.secondPeakOffset)));
            QCOMPARE(int(d.beat.p2), PulseWave::secondPeakHeight(b.amplitude));
            // Half a second of signal must follow an end trough before it is reported.
            QVERIFY(d.reportedAt - int(d.time) >= 30);
            if (&d - run.beats.data() >= 3) // the first ones wait for the scale estimate
                QVERIFY(d.reportedAt - int(d.time) <= 60);
        }
        // The last beat whose end trough is followed by half a second of turning points: the
        // final beat's peaks come 26 samples after its start, its end trough is never classified.
        QCOMPARE(previous, int(wave.beats.size()) - 3);
        QVERIFY(detector.locked());
        QCOMPARE(detector.amplitudeEstimate(), 1000);
        // The lock was found at the first trough (time 0, which reports no restart).
        QVERIFY(run.restarts.empty());
        QCOMPARE(run.beats.front().time, std::uint32_t(wave.endOf(0)));
    }

    void beatWithoutNotchHasNoNotchFields()
    {
        PulseWave wave;
        for (int i = 0; i < 40; ++i)
            wave.addBeat(50, 1000, false);
        PulseDetector detector;
        const Run run = detect(detector, wave.samples);
        QVERIFY(run.beats.size() >= 30);
        for (const Detection &d : run.beats) {
            QCOMPARE(d.beat.t1, std::uint16_t(833));
            QCOMPARE(d.beat.t2, std::uint16_t(133));
            QCOMPARE(d.beat.t3, std::uint16_t(0));
            QCOMPARE(d.beat.t4, std::uint16_t(0));
            QCOMPARE(d.beat.v, std::uint16_t(0));
            QCOMPARE(d.beat.p2, std::uint16_t(0));
        }
    }

    void implausibleBeatEndsTheLockAtItsEndTrough()
    {
        PulseWave wave = PulseWave::regular(30, 7);
        const std::size_t tall = wave.beats.size();
        wave.addBeat(50, 3000); // rises three times the current amplitude
        for (int i = 0; i < 30; ++i)
            wave.addBeat(50);
        PulseDetector detector;
        const Run run = detect(detector, wave.samples);

        const std::int32_t tallEnd = wave.endOf(tall);
        const auto restart = std::find_if(run.restarts.begin(), run.restarts.end(),
                                          [&](const auto &r) { return r.second == tallEnd; });
        QVERIFY2(restart != run.restarts.end(), "no restart at the tall beat's end trough");
        for (const Detection &d : run.beats)
            QVERIFY(d.time != std::uint32_t(tallEnd));
        // Lock is found again on the regular beats that follow.
        QVERIFY(run.beats.back().time > std::uint32_t(tallEnd));
        QVERIFY(detector.locked());
    }

    void equalPeaksTakeTheEarliestAndEqualTroughsTheLatest()
    {
        // Each beat: trough, peak at 8, a shallow dip at 22, an equal peak at 26, a fall to a
        // trough at 44, a small bump, and an equal trough at 48 that ends the beat.
        std::vector<std::uint16_t> samples;
        const int base = 20000;
        std::vector<int> ends;
        for (int beat = 0; beat < 40; ++beat) {
            const int start = int(samples.size());
            for (int i = 0; i < 48; ++i) {
                int v;
                if (i <= 8)
                    v = base + 125 * i;
                else if (i <= 22)
                    v = base + 1000 - 20 * (i - 8) / 14;
                else if (i <= 26)
                    v = base + 980 + 5 * (i - 22);
                else if (i <= 44)
                    v = base + 1000 - 1000 * (i - 26) / 18;
                else if (i <= 46)
                    v = base + 5 * (i - 44);
                else
                    v = base + 10 - 5 * (i - 46);
                samples.push_back(std::uint16_t(v));
            }
            ends.push_back(start + 48);
        }
        samples.push_back(std::uint16_t(base));
        PulseDetector detector;
        const Run run = detect(detector, samples);
        QVERIFY(run.beats.size() >= 25);
        // The first beat after locking is searched with the estimated period; from then on
        // every beat runs from one latest trough to the next.
        for (std::size_t i = 1; i < run.beats.size(); ++i) {
            const Detection &d = run.beats[i];
            QVERIFY2(std::find(ends.begin(), ends.end(), int(d.time)) != ends.end(),
                     qPrintable(QString::number(d.time)));
            if (i < 2)
                continue;
            QCOMPARE(d.beat.t1, PulseDetector::samplesToMs(48));
            QCOMPARE(d.beat.t2, PulseDetector::samplesToMs(8));   // the earlier of the two peaks
            QCOMPARE(d.beat.t3, PulseDetector::samplesToMs(22));  // the dip between them
            QCOMPARE(d.beat.v, std::uint16_t(980));
            QCOMPARE(d.beat.t4, PulseDetector::samplesToMs(26));
            QCOMPARE(d.beat.p2, std::uint16_t(1000));
        }
    }

    void firstSearchRunsOnTheThirdSample()
    {
        PulseDetector detector;
        PulseBeat beat;
        beat.t1 = 777;
        std::uint32_t time = 0;
        std::int32_t restart = 0;
        QVERIFY(!detector.detectPulse(100, &beat, time, restart));
        QVERIFY(!detector.detectPulse(200, &beat, time, restart));
        QCOMPARE(beat.t1, std::uint16_t(777)); // untouched: no search yet
        QVERIFY(!detector.detectPulse(300, &beat, time, restart));
        QCOMPARE(beat.t1, std::uint16_t(0));   // cleared by the first search
        QCOMPARE(time, 0u);
        QCOMPARE(restart, 0);
    }

    void constantSignalYieldsNothing()
    {
        PulseDetector detector;
        const std::vector<std::uint16_t> flat(2000, 30000);
        const Run run = detect(detector, flat);
        QVERIFY(run.beats.empty());
        QVERIFY(run.restarts.empty());
        QVERIFY(!detector.locked());
        QCOMPARE(detector.amplitudeEstimate(), 0);
    }

    void zeroTroughsNeverFormAnEstimate()
    {
        PulseWave wave;
        wave.base = 0;
        for (int i = 0; i < 40; ++i)
            wave.addBeat(50, 1000, false);
        PulseDetector detector;
        const Run run = detect(detector, wave.samples);
        QVERIFY(run.beats.empty());
        QVERIFY(run.restarts.empty());
    }

    void callsWithoutABeatRecordOnlyAdvanceTheClock()
    {
        PulseDetector detector;
        for (int i = 0; i < 10; ++i) {
            std::uint32_t time = 0;
            std::int32_t restart = 0;
            QVERIFY(!detector.detectPulse(std::uint16_t(i * 5000), nullptr, time, restart));
        }
        const PulseWave wave = PulseWave::regular(40, 3);
        const Run run = detect(detector, wave.samples, 10);
        QVERIFY(run.beats.size() >= 30);
        for (const Detection &d : run.beats)
            QVERIFY(beatEndingAt(wave, d.time - 10) >= 0);
    }

    void resetStartsTheClockAgain()
    {
        PulseDetector detector;
        detect(detector, PulseWave::regular(20).samples);
        QVERIFY(detector.locked());
        detector.resetPulseDetector();
        QVERIFY(!detector.locked());
        QCOMPARE(detector.periodEstimate(), 0);
        const PulseWave wave = PulseWave::regular(30, 5);
        const Run run = detect(detector, wave.samples);
        QVERIFY(!run.beats.empty());
        QVERIFY(beatEndingAt(wave, run.beats.front().time) >= 0);
    }
};

QTEST_GUILESS_MAIN(tst_PulseDetector)
#include "tst_PulseDetector.moc"
