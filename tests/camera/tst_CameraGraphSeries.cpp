/*
 * Checks how camera frames, which arrive at irregular sample indexes, become one gap-free-indexed
 * float array per graph channel, with NaN standing for "no value". Frames enter through write,
 * while extendTo lengthens the arrays as the chart advances; both follow the same limit of 180
 * samples for holding an old value. The tests drive mainly the yaw channel and read the arrays
 * back. They also cover index limits, chart restarts, reserved room and reset.
 */
#include "camera/CameraGraphChannels.h"
#include "camera/CameraGraphSeries.h"

#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

// Builds a frame that carries yaw and nothing else, so the other channels have no value in it.
QJsonObject yaw(double value)
{
    return {{QStringLiteral("harrowfield_graph_metrics"), QJsonObject{{QStringLiteral("yaw"), value}}}};
}

constexpr int yawChannel = 5;

}

class tst_CameraGraphSeries : public QObject
{
    Q_OBJECT
private slots:
    // Callers reach samples by position, so a key that moves would silently show another channel's
    // data. The position of yaw checked here is also what the other tests rely on.
    void channelsInTheirFixedOrder()
    {
        const QStringList& keys = cameraGraphChannelKeys();
        QCOMPARE(keys.size(), 23);
        QCOMPARE(keys.at(0), QStringLiteral("face_present"));
        QCOMPARE(keys.at(yawChannel), QStringLiteral("yaw"));
        QCOMPARE(keys.at(16), QStringLiteral("head_jitter"));
        QCOMPARE(keys.at(22), QStringLiteral("arousal"));
        QVERIFY(isAffectiveCameraChannel(QStringLiteral("valence")));
        QVERIFY(!isAffectiveCameraChannel(QStringLiteral("smile")));
    }

    // The first frame is at index 100, so the rows stand for distances of 10, 50, 180 and 300
    // samples.
    void gapsBetweenFrames_data()
    {
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("between");
        QTest::newRow("up to 15 samples: a straight line") << 110 << "line";
        QTest::newRow("up to 180 samples: held") << 150 << "held";
        QTest::newRow("180 exactly: held") << 280 << "held";
        QTest::newRow("longer: empty") << 400 << "empty";
    }

    void gapsBetweenFrames()
    {
        QFETCH(int, second);
        QFETCH(QString, between);
        CameraGraphSeries series;
        series.write(yaw(0), 100);
        series.write(yaw(1000), second);
        const QVector<float>& s = series.samples(yawChannel);
        // The array runs from index 0 to the newest frame, and entries before the first frame are
        // NaN.
        QCOMPARE(s.size(), second + 1);
        QVERIFY(std::isnan(s.at(99)));
        QCOMPARE(s.at(100), 0.0f);
        QCOMPARE(s.at(second), 1000.0f);
        // Over 10 samples the line climbs from 0 to 1000, which is 100 per sample, so index 103
        // holds 300. A held stretch repeats the earlier value until just before the new frame.
        for (int k = 101; k < second; ++k) {
            if (between == QLatin1String("line"))
                QCOMPARE(s.at(k), float((k - 100) * 100));
            else if (between == QLatin1String("held"))
                QCOMPARE(s.at(k), 0.0f);
            else
                QVERIFY(std::isnan(s.at(k)));
        }
        // Channels the frames did not carry are gaps throughout.
        QVERIFY(std::isnan(series.samples(0).at(100)));
    }

    void framesBehindTheLastOneAreIgnored()
    {
        CameraGraphSeries series;
        series.write(yaw(5), 20);
        series.write(yaw(9), 19);
        QCOMPARE(series.samples(yawChannel).size(), 21);
        QCOMPARE(series.samples(yawChannel).at(20), 5.0f);
        QCOMPARE(series.lastGraphIndex(), qint64(20));
        // The same index is written again.
        series.write(yaw(9), 20);
        QCOMPARE(series.samples(yawChannel).at(20), 9.0f);
    }

    // The highest index is itself allowed and gives one more sample than its number, because
    // counting starts at zero. Indexes outside the range leave the series empty.
    void indexBounds()
    {
        CameraGraphSeries series;
        series.write(yaw(1), -1);
        series.write(yaw(1), cameraMaxGraphSampleIndex + 1);
        QCOMPARE(series.lastGraphIndex(), qint64(-1));
        QVERIFY(series.samples(yawChannel).isEmpty());
        series.write(yaw(1), cameraMaxGraphSampleIndex);
        QCOMPARE(series.samples(yawChannel).size(), int(cameraMaxGraphSampleIndex) + 1);
    }

    void emptyFrameWritesAGap()
    {
        CameraGraphSeries series;
        series.write(yaw(3), 0);
        series.write(QJsonObject(), 1);
        QVERIFY(std::isnan(series.samples(yawChannel).at(1)));
        // No bridge from a gap.
        series.write(yaw(8), 5);
        // Index 5 is only four samples after the gap at index 1, near enough for a line, but a
        // line needs a value at both ends.
        QVERIFY(std::isnan(series.samples(yawChannel).at(3)));
    }

    // Here the chart is ahead of the frame: 400 empty samples exist before the value at index 10
    // comes in. It then fills forward for 180 samples, to index 190, and leaves earlier ones
    // alone.
    void laterSamplesAlreadyExtendedFollowTheNewValue()
    {
        CameraGraphSeries series;
        series.extendTo(400, true);
        series.write(yaw(7), 10);
        const QVector<float>& s = series.samples(yawChannel);
        QCOMPARE(s.at(190), 7.0f);
        QVERIFY(std::isnan(s.at(191)));
        QVERIFY(std::isnan(s.at(9)));
    }

    // extendTo takes a number of samples, not an index, so 3 makes index 2 the newest. While
    // inactive it adds gaps instead of the held value, and a count that is negative or too large
    // changes nothing.
    void extendingHoldsOnlyWhileActive()
    {
        CameraGraphSeries series;
        series.write(yaw(4), 0);
        series.extendTo(3, true);
        QCOMPARE(series.samples(yawChannel).at(2), 4.0f);
        QCOMPARE(series.liveChartIndex(), qint64(2));
        series.extendTo(5, false);
        QVERIFY(std::isnan(series.samples(yawChannel).at(4)));
        series.extendTo(cameraMaxGraphSampleIndex + 1, true);
        QCOMPARE(series.samples(yawChannel).size(), 5);
        series.extendTo(-1, true);
        QCOMPARE(series.liveChartIndex(), qint64(4));
    }

    // The value at index 0 is held up to and including index 180, the same reach as between two
    // frames.
    void extendingStopsHoldingAfter180Samples()
    {
        CameraGraphSeries series;
        series.write(yaw(4), 0);
        series.extendTo(200, true);
        QCOMPARE(series.samples(yawChannel).at(180), 4.0f);
        QVERIFY(std::isnan(series.samples(yawChannel).at(181)));
    }

    // On an empty series 0 is no restart but 5 is. Once five samples exist, an equal or larger
    // count continues the chart, and a smaller one means that it began again.
    void chartRestart()
    {
        CameraGraphSeries series;
        QVERIFY(!series.chartRestarted(0));
        QVERIFY(series.chartRestarted(5));
        series.extendTo(5, true);
        QVERIFY(!series.chartRestarted(5));
        QVERIFY(!series.chartRestarted(9));
        QVERIFY(series.chartRestarted(3));
        QVERIFY(series.chartRestarted(0));
    }

    // Room made at once changes no sample; the values already taken write what the frame writes.
    void reservedRoomAndTakenValuesWriteTheSame()
    {
        CameraGraphSeries byFrame;
        CameraGraphSeries byValues;
        byValues.reserve(cameraMaxGraphSampleIndex + 2); // beyond twelve hours: ignored
        QCOMPARE(byValues.samples(yawChannel).capacity(), 0);
        byValues.reserve(400);
        QCOMPARE(byValues.samples(0).capacity(), 400);
        QCOMPARE(byValues.samples(yawChannel).size(), 0);
        // The distances cover each way of filling: 4, 6 and 1 samples give lines, while 280 and
        // 599 leave gaps. The last index also lies beyond the 400 reserved samples, so the array
        // has to grow.
        const QList<QPair<qint64, double>> frames{{10, 5}, {14, 9}, {20, -2}, {300, 7}, {301, 65535}, {900, 1}};
        for (const auto& frame : frames) {
            byFrame.write(yaw(frame.second), frame.first);
            float values[cameraGraphChannelCount];
            // NaN marks a channel without a value, matching what a frame that lacks the key
            // writes.
            std::fill(std::begin(values), std::end(values), std::numeric_limits<float>::quiet_NaN());
            values[yawChannel] = float(frame.second);
            byValues.write(values, frame.first);
        }
        for (int c = 0; c < cameraGraphChannelCount; ++c) {
            const QVector<float>& a = byFrame.samples(c);
            const QVector<float>& b = byValues.samples(c);
            QCOMPARE(b.size(), 901);
            // Compares raw bytes, four per float, because NaN is not equal to itself and a
            // comparison by value would fail at each gap.
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(b.constData()), b.size() * 4),
                     QByteArray(reinterpret_cast<const char*>(a.constData()), a.size() * 4));
        }
    }

    // After a reset the series reads as new, with -1 for both indexes, but keeps its memory so
    // that refilling it to the same length needs no new allocation.
    void resetKeepsCapacity()
    {
        CameraGraphSeries series;
        series.write(yaw(1), 1000);
        const int capacity = series.samples(yawChannel).capacity();
        series.reset();
        QVERIFY(series.samples(yawChannel).isEmpty());
        QCOMPARE(series.samples(yawChannel).capacity(), capacity);
        QCOMPARE(series.lastGraphIndex(), qint64(-1));
        QCOMPARE(series.liveChartIndex(), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(tst_CameraGraphSeries)
#include "tst_CameraGraphSeries.moc"
