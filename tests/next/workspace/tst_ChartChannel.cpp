/*
 * Checks how ChartChannel reads a recording channel from JSON and how it cuts its samples into
 * polylines for a time window. Small builders make the JSON, and two wrappers turn a thrown
 * KestrilonNext::Error into its message, with an empty string for success, so accepted and refused
 * input can share one table of rows. The reading tests compare exact messages, while the drawing
 * tests look at line counts, end points and column extremes. Each test builds its own channel, so
 * no state passes between them and their order does not matter.
 */
#include "evidence/KestrilonNextError.h"
#include "next/workspace/ChartChannel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>
#include <limits>

using KestrilonNext::ChartChannel;

namespace {

// An empty timeSource leaves the time_source key out altogether instead of writing an empty
// string. The extra role key is in each channel built here, so the tests that expect a successful
// read also show that an unknown key does not cause a refusal.
QJsonObject channelWith(const QJsonArray &samples, const QString &timeSource = QString(), double gap = 0.5)
{
    QJsonObject channel{{"name", "EDA"}, {"unit", "uS"}, {"max_gap_seconds", gap}, {"samples", samples},
                        {"role", "ignored"}};
    if (!timeSource.isEmpty())
        channel.insert("time_source", timeSource);
    return channel;
}

QJsonObject sample(double t, double v) { return QJsonObject{{"t", t}, {"v", v}}; }

// Returns the Error text, or an empty string when the channel is read. Other exception types are
// not caught and would reach the test runner.
QString readErrorChartChannel(const QJsonObject &channel)
{
    try {
        ChartChannel::fromJson(channel);
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Same convention as readErrorChartChannel. The returned lines are dropped, because only
// acceptance of the arguments matters here.
QString viewportError(const ChartChannel &channel, double start, double end, int maxPoints)
{
    try {
        channel.polylinesInWindow(start, end, maxPoints);
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Builds evenly spaced valid samples starting at t = 0. The step must be positive when count
// exceeds 1, since equal or falling times are refused without a time source, and a step above gap
// would split the line. The sine plus the i % 7 sawtooth makes the values uneven.
ChartChannel regular(int count, double step, double gap)
{
    QJsonArray samples;
    for (int i = 0; i < count; ++i)
        samples.append(sample(i * step, std::sin(i * 0.37) * 10 + i % 7));
    return ChartChannel::fromJson(channelWith(samples, QString(), gap));
}

// These texts are compared in full, so a change of wording in the reader has to be repeated here.
const QString metadata = QStringLiteral("Invalid recording chart channel metadata");
// A bad time, a bad value and a wrong order all give this one message, so a row expecting it shows
// that the sample was refused but not which check refused it.
const QString sampleRefused = QStringLiteral("Invalid chart sample or source time (supported range 0..1e9 seconds)");

}

class TestChartChannel : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs this slot with readsChannel by the _data suffix and runs that test once per
    // row.
    void readsChannel_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        const QByteArray ok = R"({"name":"EDA","unit":"uS","max_gap_seconds":%GAP%,"samples":%S%%TS%})";
        // Fills the three placeholders with raw JSON text, so a caller supplies its own quotes and
        // brackets. The ts fragment must begin with a comma because it follows the samples value
        // directly; the default empty text just removes the placeholder.
        auto doc = [&](const char *gap, const char *samplesJson, const char *ts = "") {
            QByteArray text = ok;
            text.replace("%GAP%", gap).replace("%S%", samplesJson).replace("%TS%", ts);
            return text;
        };
        QTest::newRow("empty samples") << doc("1", "[]") << QString();
        QTest::newRow("t zero and 1e9") << doc("1", R"([{"t":0,"v":1},{"t":1e9,"v":2}])") << QString();
        // Half a second past the limit is refused, while the row above shows that exactly 1e9 is
        // accepted.
        QTest::newRow("t 1000000000.5") << doc("1", R"([{"t":1000000000.5,"v":1}])") << sampleRefused;
        QTest::newRow("t negative") << doc("1", R"([{"t":-0.5,"v":1}])") << sampleRefused;
        QTest::newRow("t as text") << doc("1", R"([{"t":"1","v":1}])") << sampleRefused;
        QTest::newRow("t null") << doc("1", R"([{"t":null,"v":1}])") << sampleRefused;
        QTest::newRow("sample not object") << doc("1", R"([3])") << sampleRefused;
        QTest::newRow("gap 60") << doc("60", "[]") << QString();
        // The upper bound of 60 is inclusive, as the previous row shows, whereas 0 is already
        // outside the range.
        QTest::newRow("gap 60.000001") << doc("60.000001", "[]") << metadata;
        QTest::newRow("gap 0") << doc("0", "[]") << metadata;
        QTest::newRow("gap text") << QByteArray(R"({"name":"EDA","unit":"uS","max_gap_seconds":"1","samples":[]})")
                                  << metadata;
        QTest::newRow("no name") << QByteArray(R"({"unit":"uS","max_gap_seconds":1,"samples":[]})") << metadata;
        QTest::newRow("empty unit") << QByteArray(R"({"name":"EDA","unit":"","max_gap_seconds":1,"samples":[]})")
                                    << metadata;
        QTest::newRow("samples object") << doc("1", "{}") << metadata;
        QTest::newRow("equal t plain") << doc("1", R"([{"t":1,"v":1},{"t":1,"v":2}])") << sampleRefused;
        // Two samples may share a time only with the host time sources tried here; without a
        // source, or with device_clock, the same pair is refused.
        QTest::newRow("equal t receipt")
            << doc("1", R"([{"t":1,"v":1},{"t":1,"v":2}])", R"(,"time_source":"host_receipt_monotonic")")
            << QString();
        QTest::newRow("equal t admission")
            << doc("1", R"([{"t":1,"v":1},{"t":1,"v":2}])", R"(,"time_source":"host_admission_monotonic")")
            << QString();
        QTest::newRow("equal t device")
            << doc("1", R"([{"t":1,"v":1},{"t":1,"v":2}])", R"(,"time_source":"device_clock")") << sampleRefused;
        // The host receipt source relaxes the order to non-decreasing only, so going from 2 back
        // to 1 still fails.
        QTest::newRow("decreasing t receipt")
            << doc("1", R"([{"t":2,"v":1},{"t":1,"v":2}])", R"(,"time_source":"host_receipt_monotonic")")
            << sampleRefused;
        // An explicit null is a legal way to mark a missing value, but leaving the key out is an
        // error.
        QTest::newRow("v null") << doc("1", R"([{"t":1,"v":null}])") << QString();
        QTest::newRow("v absent") << doc("1", R"([{"t":1}])") << sampleRefused;
        QTest::newRow("v text") << doc("1", R"([{"t":1,"v":"2"}])") << sampleRefused;
        QTest::newRow("valid yes") << doc("1", R"([{"t":1,"v":2,"valid":"yes"}])") << sampleRefused;
        QTest::newRow("valid false") << doc("1", R"([{"t":1,"v":2,"valid":false}])") << QString();
    }
    void readsChannel()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Guards against a typing slip in a row: unparsable text would give an empty object, which
        // lacks a name and could satisfy a row expecting the metadata error for the wrong reason.
        QVERIFY2(document.isObject(), json.constData());
        QCOMPARE(readErrorChartChannel(document.object()), error);
    }

    void invalidSamplesKeepTimeWithValueZero()
    {
        // Covers both ways to be invalid, a null value and valid set to false. The second carries
        // v = 5, yet it must be stored as 0 with its time of 2 kept.
        const ChartChannel channel = ChartChannel::fromJson(channelWith(
            QJsonArray{QJsonObject{{"t", 1}, {"v", QJsonValue::Null}}, QJsonObject{{"t", 2}, {"v", 5}, {"valid", false}},
                       QJsonObject{{"t", 3}, {"v", 7}, {"valid", true}}}));
        QCOMPARE(int(channel.samples.size()), 3);
        QVERIFY(!channel.samples[0].valid);
        QCOMPARE(channel.samples[0].v, 0.0);
        QVERIFY(!channel.samples[1].valid);
        QCOMPARE(channel.samples[1].v, 0.0);
        QCOMPARE(channel.samples[1].t, 2.0);
        QVERIFY(channel.samples[2].valid);
        QCOMPARE(channel.samples[2].v, 7.0);
        QCOMPARE(channel.name, QStringLiteral("EDA"));
        QCOMPARE(channel.unit, QStringLiteral("uS"));
    }

    void sampleLimit()
    {
        QJsonArray samples;
        // The inclusive bound yields one element more than the maximum.
        for (int i = 0; i <= ChartChannel::maximumSamples; ++i)
            samples.append(QJsonValue(i));
        // The count is checked before any element, so these non-objects are never read.
        QCOMPARE(readErrorChartChannel(channelWith(samples)), QStringLiteral("Chart sample limit exceeded"));
    }

    void viewportChecks_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("maxPoints");
        QTest::addColumn<bool>("accepted");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("ordinary") << 0.0 << 1.0 << 10 << true;
        QTest::newRow("start equals end") << 1.0 << 1.0 << 10 << false;
        QTest::newRow("reversed") << 2.0 << 1.0 << 10 << false;
        // NaN compares false with everything, so a plain start >= end test would not catch it.
        QTest::newRow("start nan") << nan << 1.0 << 10 << false;
        QTest::newRow("end infinite") << 0.0 << inf << 10 << false;
        QTest::newRow("zero points") << 0.0 << 1.0 << 0 << false;
        QTest::newRow("100000 points") << 0.0 << 1.0 << 100000 << true;
        QTest::newRow("100001 points") << 0.0 << 1.0 << 100001 << false;
    }
    void viewportChecks()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(int, maxPoints);
        QFETCH(bool, accepted);
        // The samples run from 0 to 4.75 s and cover the accepted windows, so these rows exercise
        // a channel with real data.
        const ChartChannel channel = regular(20, 0.25, 0.5);
        QCOMPARE(viewportError(channel, start, end, maxPoints),
                 accepted ? QString() : QStringLiteral("Invalid chart viewport"));
    }

    void emptyChannelHasNoLines()
    {
        const ChartChannel channel = ChartChannel::fromJson(channelWith(QJsonArray()));
        QVERIFY(channel.polylinesInWindow(0, 10, 100).isEmpty());
    }

    void gapSplitsOnlyBeyondMaximum_data()
    {
        QTest::addColumn<double>("jumpTo");
        QTest::addColumn<int>("lines");
        QTest::newRow("0.75 s step splits") << 1.75 << 2;
        QTest::newRow("exactly max gap joins") << 1.5 << 1;
    }
    void gapSplitsOnlyBeyondMaximum()
    {
        QFETCH(double, jumpTo);
        QFETCH(int, lines);
        QJsonArray samples;
        // Multiples of 0.25 are exact in binary, so the loop really reaches 1.0 and the step to
        // 1.5 is exactly the 0.5 maximum, not a hair above it.
        for (double t = 0; t <= 1.0; t += 0.25)
            samples.append(sample(t, t));
        for (double t = jumpTo; t <= 3.0; t += 0.25)
            samples.append(sample(t, t));
        const ChartChannel channel = ChartChannel::fromJson(channelWith(samples, QString(), 0.5));
        // Many columns: every sample survives, so the split shows in the point counts too.
        const QList<QPolygonF> result = channel.polylinesInWindow(0, 3, 1000);
        QCOMPARE(result.size(), lines);
        int points = 0;
        for (const QPolygonF &line : result)
            points += line.size();
        // With a jump to 1.75 there are 5 samples before the gap and 6 after it, so 11 points must
        // come back over the two lines.
        QCOMPARE(points, samples.size());
        if (lines == 2) {
            QCOMPARE(result.at(0).last().x(), 1.0);
            QCOMPARE(result.at(1).first().x(), 1.75);
        }
    }

    void singleValidSampleBetweenInvalidNeighbours()
    {
        const QJsonArray samples{QJsonObject{{"t", 1}, {"v", QJsonValue::Null}}, sample(2, 4),
                                 QJsonObject{{"t", 3}, {"v", QJsonValue::Null}}};
        // The gap of 5 is far wider than the 1 s spacing, so only the invalid neighbours can
        // isolate the middle sample. It must survive as a line of one point.
        const QList<QPolygonF> result =
            ChartChannel::fromJson(channelWith(samples, QString(), 5)).polylinesInWindow(0, 5, 50);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.at(0), QPolygonF(QVector<QPointF>{QPointF(2, 4)}));
    }

    void neighboursEnterAndLeaveTheWindow()
    {
        const ChartChannel channel = regular(40, 0.25, 0.5);
        // Neither edge falls on a sample. The line therefore takes in one neighbour on each side,
        // 2.0 and 3.25, around the four inside samples 2.25 to 3.0, which makes 6 points.
        const QList<QPolygonF> result = channel.polylinesInWindow(2.1, 3.1, 1000);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.at(0).first().x(), 2.0);
        QCOMPARE(result.at(0).last().x(), 3.25);
        QCOMPARE(result.at(0).size(), 6);
    }

    void leadInAndLeadOutAloneAreDropped()
    {
        // Valid lead-in, invalid samples throughout the window, valid sample after the end.
        const QJsonArray samples{sample(0.5, 1), QJsonObject{{"t", 1.5}, {"v", QJsonValue::Null}},
                                 QJsonObject{{"t", 2.5}, {"v", QJsonValue::Null}}, sample(3.5, 2)};
        // The valid samples are 3 s apart, well under the gap of 10, so the gap rule cannot
        // explain the empty result.
        const ChartChannel channel = ChartChannel::fromJson(channelWith(samples, QString(), 10));
        QVERIFY(channel.polylinesInWindow(1, 3, 100).isEmpty());
    }

    void denseWindowKeepsColumnExtremes()
    {
        QJsonArray samples;
        for (int i = 0; i < 10000; ++i)
            samples.append(sample(i * 0.001, std::sin(i * 0.05) * 100 + (i % 97)));
        const ChartChannel channel = ChartChannel::fromJson(channelWith(samples, QString(), 1));
        const int columns = 100;
        const QList<QPolygonF> result = channel.polylinesInWindow(0, 10, columns);
        int points = 0;
        QSet<qint64> drawn;
        for (const QPolygonF &line : result)
            for (const QPointF &p : line) {
                ++points;
                // Samples lie 1 ms apart, so the rounded millisecond is a unique key for each, for
                // example 1.234 s becomes 1234, and tiny floating-point differences vanish.
                drawn.insert(qRound64(p.x() * 1000));
            }
        // Allows four points per column plus three spare columns, 412 in total, against 10000
        // samples at about 100 per column.
        QVERIFY(points <= 4 * (columns + 3));
        for (int c = 0; c < columns; ++c) {
            int minIndex = -1, maxIndex = -1;
            for (size_t i = 0; i < channel.samples.size(); ++i) {
                // The window starts at 0 and is 10 s long, so t / 10 is the fraction across it: t
                // = 0.25 gives 0.025, which falls in column 2 of 100.
                const double r = channel.samples[i].t / 10.0;
                if (int(std::floor(r * columns)) != c)
                    continue;
                // The strict comparison keeps the earliest of equal values, so that sample is the
                // one that must be drawn.
                if (minIndex < 0 || channel.samples[i].v < channel.samples[minIndex].v)
                    minIndex = int(i);
                if (maxIndex < 0 || channel.samples[i].v > channel.samples[maxIndex].v)
                    maxIndex = int(i);
            }
            // Must come before the lookups below, which would otherwise index with -1 for an empty
            // column.
            QVERIFY(minIndex >= 0);
            QVERIFY2(drawn.contains(qRound64(channel.samples[minIndex].t * 1000)), qPrintable(QString::number(c)));
            QVERIFY2(drawn.contains(qRound64(channel.samples[maxIndex].t * 1000)), qPrintable(QString::number(c)));
        }
    }

    void copiesAreIndependent()
    {
        ChartChannel first = regular(5, 1, 2);
        ChartChannel second = first;
        // Changes both the sample storage and the name of the copy, so sharing of either with the
        // original would show.
        second.samples[0].v = 999;
        second.name = QStringLiteral("other");
        QVERIFY(first.samples[0].v != 999);
        QCOMPARE(first.name, QStringLiteral("EDA"));
    }
};

// Runs the tests without a GUI application, which is enough because QPolygonF is plain data. The
// moc file is included afterwards because the Q_OBJECT class is defined in this source and not in
// a header.
QTEST_GUILESS_MAIN(TestChartChannel)
#include "tst_ChartChannel.moc"
