/*
 * Checks the arithmetic behind the charts: which samples are in view, the value range they are
 * scaled to, the polylines built from them, lane positions, camera strokes, label rows, beat rates
 * and legend text. A slot with a _data twin runs once per row of that table, the others run once.
 * The thinning and the scans are compared with plain loops written out here, fed with seeded
 * random input; the other slots compare with fixed numbers. The slots share no state, so each can
 * run alone and in any order.
 */
#include "classic/window/ChartRules.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The thinned polyline worked out sample by sample, each sample's column from its own x.
QPolygonF thinnedSampleBySample(const QVector<float>& series, int width, double p, double top, double bottom,
                                double columnScale)
{
    // The -1 (nothing pinned) and true (smooth scrolling) are the same arguments the tested call
    // gets. With another start here every index would be shifed and the two polylines could not be
    // compared.
    QPolygonF polyline;
    const int size = series.size();
    const int start = ChartRules::visibleStartIndex(size, width, p, -1, true);
    // The cast drops the fraction: width 333 at p = 0.123456789 gives 2697 samples. The type is
    // long long because a small p can push the quotient past int; std::min with size brings the
    // sum back into range before it is cast.
    const long long visible = static_cast<long long>(width / p);
    const ChartRules::ValueRange range =
        ChartRules::finiteRange(series, start, int(std::min<long long>(size, start + visible + 1)));
    // Without one finite value the answer is empty: not even the gap points are added.
    if (!range.found)
        return polyline;
    // A flat range would divide by zero. With a scale of 1.0 each value minus the minimum is 0, so
    // the whole line lies on bottom.
    const double scale = range.min < range.max ? (bottom - top) / (double(range.max) - range.min) : 1.0;
    // One sample more is drawn than was ranged, so that the line runs on past the right edge. That
    // sample had no say in the scale, so its y may fall outside top to bottom.
    const int end = int(std::min<long long>(size, start + visible + 2));
    // The index counts from the start of the series, not of the window; flush subtracts start when
    // it makes the x.
    struct Kept {
        int index;
        double y;
    };
    // Here low and high go by y, which grows downwards: low is the smallest y and so the highest
    // value. They are meaningful only while open is true.
    Kept first{0, 0}, low{0, 0}, high{0, 0}, last{0, 0};
    long long column = 0;
    bool open = false;
    const auto flush = [&] {
        // The four may name the same sample. Sorted by index, repeats stand next to each other and
        // the test against k - 1 drops them: first 2, low 2, high 3, last 5 become the points 2,
        // 3, 5. A column with a single sample gives one point.
        Kept kept[4] = {first, low, high, last};
        std::sort(std::begin(kept), std::end(kept), [](const Kept& a, const Kept& b) { return a.index < b.index; });
        for (int k = 0; k < 4; ++k)
            if (k == 0 || kept[k].index != kept[k - 1].index)
                polyline.append(QPointF((kept[k].index - start) * p, kept[k].y));
        open = false;
    };
    for (int i = start; i < end; ++i) {
        const float v = series[i];
        if (!std::isfinite(v)) {
            // The open column has to be written before the gap's point, or the gap would come
            // ahead of samples to its left. As flush clears open, the next finite sample starts a
            // new group even within the same pixel column.
            if (open)
                flush();
            polyline.append(QPointF(std::nan(""), std::nan("")));
            continue;
        }
        const double y = bottom - (double(v) - range.min) * scale;
        // Adding 0.5 before floor picks the nearest column. At p = 0.25 and column scale 1, sample
        // 1 gives floor(0.75) = 0 and sample 2 gives floor(1.0) = 1. A column scale of 0 puts the
        // whole window into column 0.
        const long long c = static_cast<long long>(std::floor((i - start) * p * columnScale + 0.5));
        if (open && c == column) {
            // Strict comparisons keep the first of equal extremes, which decides the index and so
            // the x of the point. The else is enough: both start from the same sample, so low.y is
            // never above high.y and no sample can pass both.
            if (y < low.y)
                low = {i, y};
            else if (y > high.y)
                high = {i, y};
            last = {i, y};
            continue;
        }
        // A new column number ends the old group, which must be written before the four are
        // overwritten.
        if (open)
            flush();
        column = c;
        first = low = high = last = {i, y};
        open = true;
    }
    // The last column has no later sample to close it, so it is written here.
    if (open)
        flush();
    return polyline;
}

}

// Qt Test finds the private slots through the Q_OBJECT metadata and pairs each X_data with X by
// name. A QFETCH must use the very name and type its column was added with, or the test aborts.
class tst_ChartRules : public QObject {
    Q_OBJECT
private slots:
    // The HRV trends are scaled over the drawn beats in view: a fake one, however wild, is left out.
    void pulseTrendRangeLeavesFakeBeatsOut_data()
    {
        QTest::addColumn<int>("firstSample");
        QTest::addColumn<bool>("fear");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("heart rate, whole session") << 0 << false << true << 57.0 << 62.0;
        // The beat at sample 120 is the lowest, 57. It must still count when the view starts
        // exactly on it; left out, low would be 61.
        QTest::newRow("heart rate, from the third beat") << 120 << false << true << 57.0 << 62.0;
        QTest::newRow("fear, whole session") << 0 << true << true << 10.0 << 40.0;
        // From 301 on only the beat at 350 remains, and that one is fake. The two zeros are
        // fillers: low and high are compared only when a range was found.
        QTest::newRow("nothing drawn in view") << 301 << false << false << 0.0 << 0.0;
    }
    void pulseTrendRangeLeavesFakeBeatsOut()
    {
        QFETCH(int, firstSample);
        QFETCH(bool, fear);
        QFETCH(bool, found);
        QFETCH(double, low);
        QFETCH(double, high);
        std::vector<PulseRecord> records;
        const int times[] = {1, 60, 120, 180, 240, 300, 350};
        // The fake beats hold values outside the real range on purpose, 3529, 189 and 20 against
        // 57 to 62, so that a single one let through changes low or high. The inverse values do
        // the same with 900, 700 and 1 against 10 to 40.
        const int rates[] = {3529, 60, 57, 189, 61, 62, 20};
        const int inverse[] = {900, 10, 20, 700, 30, 40, 1};
        for (int i = 0; i < 7; ++i) {
            PulseRecord r;
            r.time = times[i];
            r.hr = std::uint16_t(rates[i]);
            r.inverseP1 = float(inverse[i]);
            r.fake = i == 0 || i == 3 || i == 6 ? 1 : 0;
            records.push_back(r);
        }
        const ChartRules::TrendRange range = ChartRules::pulseTrendRange(records, firstSample, fear);
        QCOMPARE(range.found, found);
        if (found) {
            QCOMPARE(range.low, low);
            QCOMPARE(range.high, high);
        }
    }

    // Found column by column, the thinned polyline is bit for bit the one worked out sample by
    // sample: any scale, column scale, run of equal values, gap and window length.
    void thinnedPolylineIsTheSampleBySampleOne_data()
    {
        QTest::addColumn<double>("p");
        QTest::addColumn<double>("columnScale");
        QTest::addColumn<int>("width");
        QTest::newRow("ten a column") << 0.1 << 1469.0 / 1470 << 1470;
        QTest::newRow("column scale one") << 0.1 << 1.0 << 800;
        QTest::newRow("three and a bit") << 0.3 << 0.999 << 1200;
        QTest::newRow("almost one") << 0.97 << 0.9993 << 600;
        QTest::newRow("hundreds a column") << 0.0037 << 0.98 << 1600;
        // An hour is 216000 samples here, so 1600 pixels hold 135 samples each.
        QTest::newRow("an hour in view") << 1600.0 / 216000 << 1599.0 / 1600 << 1600;
        QTest::newRow("odd scale") << 0.123456789 << 0.75 << 333;
        // With a column scale of 0 the window is one single column, so between two gaps at most
        // four points are left.
        QTest::newRow("no column scale") << 0.1 << 0.0 << 500;
        QTest::newRow("column scale not a number") << 0.1 << std::nan("") << 500;
    }
    void thinnedPolylineIsTheSampleBySampleOne()
    {
        QFETCH(double, p);
        QFETCH(double, columnScale);
        QFETCH(int, width);
        // The seed comes from the row's own numbers, so a failing round comes back with the same
        // data on the next run.
        QRandomGenerator random(int(p * 1e6) + width);
        for (int round = 0; round < 12; ++round) {
            // The length reaches to about one and a half windows, so the series is sometimes
            // shorter than the window and sometimes scrolled. For width 1470 at p = 0.1 the window
            // is 14700 samples and the length 500 to 22549.
            const int size = 500 + int(random.bounded(int(std::min(220000.0, width / p * 1.5))));
            QVector<float> s(size);
            for (int i = 0; i < size; ++i) {
                const int kind = int(random.bounded(100));
                // Rounds take turns: a noisy wave alone, the wave with about 3 in 100 samples
                // missing, and the wave with about 40 in 100 replaced by 0 to 3, which makes ties
                // for the extremes common.
                if (round % 3 == 1 && kind < 3)
                    s[i] = std::numeric_limits<float>::quiet_NaN();
                else if (round % 3 == 2 && kind < 40)
                    s[i] = float(int(random.bounded(4))); // many equal values
                else
                    s[i] = float(30000 + 8000 * std::sin(i / 9.0) + random.bounded(50));
            }
            const QPolygonF expected = thinnedSampleBySample(s, width, p, 10, 90, columnScale);
            const QPolygonF got = ChartRules::buildThinnedChannelPolyline(s, width, p, -1, true, 10, 90, columnScale);
            // The sizes must agree first, since memcmp reads got.size() points from both. Bytes
            // are compared because a gap's NaN is not equal to itself and QPointF's own comparison
            // is tolerant.
            QCOMPARE(got.size(), expected.size());
            QVERIFY2(std::memcmp(got.constData(), expected.constData(), size_t(got.size()) * sizeof(QPointF)) == 0,
                     qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }

    void visibleStart_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("p");
        QTest::addColumn<int>("pinned");
        QTest::addColumn<bool>("smooth");
        QTest::addColumn<int>("start");
        // Page scrolling: 1234 / 500 is 2 whole pages, and the third starts one sample early, at 2
        // * 500 - 1 = 999. Smooth scrolling keeps the newest sample at the right edge: 1234 - 500
        // = 734.
        QTest::newRow("page") << 1234 << 500 << 1.0 << -1 << false << 999;
        QTest::newRow("smooth") << 1234 << 500 << 1.0 << -1 << true << 734;
        // A pinned start past the end is brought back to the last sample, 1234 - 1. The next row
        // shows that a pinned start inside the series is taken as it is.
        QTest::newRow("pinned past end") << 1234 << 500 << 1.0 << 5000 << true << 1233;
        QTest::newRow("pinned inside") << 1234 << 500 << 1.0 << 10 << false << 10;
        QTest::newRow("empty") << 0 << 500 << 1.0 << -1 << true << 0;
        // A width of 0 and a scale that is not a number or is negative give no usable window; the
        // answer is then 0, a valid start.
        QTest::newRow("no width") << 100 << 0 << 1.0 << -1 << true << 0;
        QTest::newRow("nan scale") << 100 << 500 << std::nan("") << -1 << true << 0;
        QTest::newRow("negative scale") << 100 << 500 << -1.0 << -1 << true << 0;
        QTest::newRow("fewer than a window, smooth") << 100 << 500 << 1.0 << -1 << true << 0;
        QTest::newRow("first page, page scrolling") << 100 << 500 << 1.0 << -1 << false << 0;
        QTest::newRow("second page starts one before its boundary") << 600 << 500 << 1.0 << -1 << false << 499;
        QTest::newRow("zoomed out") << 216000 << 1600 << 0.1 << -1 << true << 200000;
        // The window is 1600 / 0.1 = 16000 samples. 216000 holds 13 whole windows, so the page
        // starts at 13 * 16000 - 1 = 207999, while the smooth row above gives 216000 - 16000 =
        // 200000.
        QTest::newRow("one hour, page") << 216000 << 1600 << 0.1 << -1 << false << 207999;
    }
    void visibleStart()
    {
        QFETCH(int, count);
        QFETCH(int, width);
        QFETCH(double, p);
        QFETCH(int, pinned);
        QFETCH(bool, smooth);
        QFETCH(int, start);
        QCOMPARE(ChartRules::visibleStartIndex(count, width, p, pinned, smooth), start);
    }

    // Per pixel column the first, lowest, highest and last sample stay, in sample order; a gap
    // stays a gap; the range answered is the one the lane is scaled to.
    void thinnedPolylineKeepsTheColumnExtremes()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Columns of 4 samples at p = 0.25 (column scale 1): 0..1 -> x 0, 0.25 (col 0), 0.5 (col 1) ...
        const QVector<float> s{5, 1, 9, 4, 4, 4, nan, 7, 2, 8, 3, 6};
        ChartRules::ValueRange range;
        const QPolygonF thin = ChartRules::buildThinnedChannelPolyline(s, 100, 0.25, -1, true, 0, 80, 1.0, &range);
        QVERIFY(range.found);
        QCOMPARE(range.min, 1.0f);
        QCOMPARE(range.max, 9.0f);
        // The full polyline has one point per sample, gaps included, and the series is shorter
        // than the window, so full[i] is sample i.
        const QPolygonF full = ChartRules::buildChannelPolyline(s, 100, 0.25, -1, true, 0, 80);
        // x = i / 4: column 0 holds i 0..1, column 1 holds i 2..5, column 2 holds i 6..9 (6 is a gap), column 3 i 10..11.
        QVector<int> kept;
        for (const QPointF& point : thin) {
            // A gap has no x to turn back into an index, so it is noted as -1.
            if (std::isnan(point.x())) {
                kept << -1;
                continue;
            }
            const int i = qRound(point.x() / 0.25);
            QCOMPARE(point, full[i]);
            kept << i;
        }
        // Only sample 4 goes. Column 1 holds 9, 4, 4, 4: sample 2 is first and highest, 3 is the
        // first of the lowest, 5 is last, and 4 is none of these.
        QCOMPARE(kept, (QVector<int>{0, 1, 2, 3, 5, -1, 7, 8, 9, 10, 11}));
    }

    // The range and the first extremes are exactly those of a scan in order, whatever the
    // length, the offset and the values: zeros of both signs, infinities and gaps included.
    void scansAnswerAsAScanInOrder_data()
    {
        QTest::addColumn<QString>("kinds"); // the values drawn from: d digits, z zeros, i infinities, n gaps
        QTest::addColumn<int>("seed");
        QTest::newRow("digits") << QStringLiteral("d") << 1;
        QTest::newRow("many equal values") << QStringLiteral("dz") << 2;
        QTest::newRow("signed zeros only") << QStringLiteral("z") << 3;
        QTest::newRow("zeros and gaps") << QStringLiteral("zn") << 4;
        QTest::newRow("infinities") << QStringLiteral("di") << 5;
        QTest::newRow("gaps") << QStringLiteral("dn") << 6;
        QTest::newRow("everything") << QStringLiteral("dzin") << 7;
        QTest::newRow("gaps and infinities only") << QStringLiteral("in") << 8;
    }

    void scansAnswerAsAScanInOrder()
    {
        QFETCH(QString, kinds);
        QFETCH(int, seed);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QRandomGenerator random{quint32(seed)};
        for (int round = 0; round < 400; ++round) {
            QVector<float> s(int(random.bounded(70)));
            for (float& v : s) {
                // Each letter in kinds is equally likely, so "dzin" gives about a quarter of each
                // kind.
                switch (kinds.at(int(random.bounded(kinds.size()))).toLatin1()) {
                case 'd': v = float(random.bounded(7)) - 3; break;
                case 'z': v = random.bounded(2) ? 0.0f : -0.0f; break;
                case 'i': v = random.bounded(2) ? inf : -inf; break;
                default: v = nan; break;
                }
            }
            // begin runs from -1 to the last index and end may lie well past the size, so both
            // clamps and empty ranges come up. With an empty series begin is -1.
            const int begin = int(random.bounded(s.size() + 1)) - 1;
            const int end = begin + int(random.bounded(s.size() + 3));
            const QByteArray where = QByteArray::number(round) + " [" + QByteArray::number(begin) + ", "
                                     + QByteArray::number(end) + ")";

            ChartRules::ValueRange expected;
            for (int i = std::max(begin, 0); i < std::min(end, int(s.size())); ++i) {
                if (!std::isfinite(s[i]))
                    continue;
                if (!expected.found) {
                    expected.found = true;
                    expected.min = expected.max = s[i];
                } else {
                    // On a tie std::min and std::max return their first argument, so the first
                    // zero met keeps its sign: -0 followed by +0 gives -0 for both ends.
                    expected.min = std::min(expected.min, s[i]);
                    expected.max = std::max(expected.max, s[i]);
                }
            }
            const ChartRules::ValueRange range = ChartRules::finiteRange(s, begin, end);
            QVERIFY2(range.found == expected.found, where.constData());
            if (expected.found) {
                // +0 and -0 compare equal, so the sign bit is checked as well.
                QVERIFY2(range.min == expected.min && std::signbit(range.min) == std::signbit(expected.min),
                         where.constData());
                QVERIFY2(range.max == expected.max && std::signbit(range.max) == std::signbit(expected.max),
                         where.constData());
            }

            const int first = std::max(begin, 0);
            const int last = std::min(end, int(s.size()));
            // An empty range has no s[first] to start from; the call after the loop covers that
            // case.
            if (first >= last)
                continue;
            int low = first, high = first;
            // Unlike the range above, this scan counts infinities. A NaN later on passes neither
            // comparison and is skipped, but a NaN in first place stays, as nothing is below or
            // above it, and both indices remain at first.
            float lowValue = s[first], highValue = s[first];
            for (int i = first; i < last; ++i) {
                if (s[i] < lowValue) {
                    lowValue = s[i];
                    low = i;
                }
                if (s[i] > highValue) {
                    highValue = s[i];
                    high = i;
                }
            }
            const ChartRules::ExtremeIndices extremes = ChartRules::firstExtremes(s.constData(), first, last);
            QVERIFY2(extremes.low == low, where.constData());
            QVERIFY2(extremes.high == high, where.constData());
        }
        // An empty range answers with its own start and must not touch the pointer, here null.
        QCOMPARE(ChartRules::firstExtremes(nullptr, 5, 5).low, 5);
    }

    void flatSeriesLiesOnTheBottom()
    {
        const QVector<float> flat(50, 7.0f);
        const QPolygonF line = ChartRules::buildChannelPolyline(flat, 100, 1.0, -1, true, 20, 120);
        QCOMPARE(line.size(), 50);
        for (const QPointF& pt : line)
            QCOMPARE(pt.y(), 120.0);
        QCOMPARE(line.first().x(), 0.0);
        QCOMPARE(line.last().x(), 49.0);
    }

    void nonFiniteOnlyDrawsNothing()
    {
        const QVector<float> nan(30, std::numeric_limits<float>::quiet_NaN());
        // The result is empty, not thirty gap points.
        QVERIFY(ChartRules::buildChannelPolyline(nan, 100, 1.0, -1, true, 0, 100).isEmpty());
    }

    void gapsAndScaling()
    {
        // The infinity is left out of the range, which is 0 to 10, so 5 lands halfway at y = 50.
        // It still takes its place in x: the last sample is at 3 * 2 = 6.
        const QVector<float> s = {0, 10, std::numeric_limits<float>::infinity(), 5};
        const QPolygonF line = ChartRules::buildChannelPolyline(s, 100, 2.0, -1, true, 0, 100);
        QCOMPARE(line.size(), 4);
        QCOMPARE(line[0], QPointF(0, 100));
        QCOMPARE(line[1], QPointF(2, 0));
        QVERIFY(std::isnan(line[2].x()) && std::isnan(line[2].y()));
        QCOMPARE(line[3], QPointF(6, 50));
    }

    void polylineStaysInsideTheWindow()
    {
        // Only the visible window is built, whatever the session's length.
        QVector<float> s(216000);
        for (int i = 0; i < s.size(); ++i)
            s[i] = float(i % 97);
        // 1600 pixels at 0.1 a sample show 16000 samples, from 200000 up to the end.
        const QPolygonF line = ChartRules::buildChannelPolyline(s, 1600, 0.1, -1, true, 0, 100);
        QCOMPARE(line.size(), 16000);
    }

    void lanes_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("checked");
        QTest::addColumn<bool>("mix");
        QTest::addColumn<int>("laneHeight");
        QTest::addColumn<int>("bottom0");
        QTest::newRow("one lane") << 440 << 1 << false << 400 << 420;
        QTest::newRow("none counts as one") << 440 << 0 << false << 400 << 420;
        // The lanes share 400 of the 440 pixels, the first starting at 20: four lanes get 100
        // each.
        QTest::newRow("four") << 440 << 4 << false << 100 << 120;
        // 114 is 400 spread over three and a half lanes, rounded down. Lane 0 then ends at 20 +
        // 114 + 57 = 191, while lane 1 already starts at 134.
        QTest::newRow("mix overlaps half a lane") << 440 << 3 << true << 114 << 191;
    }
    void lanes()
    {
        QFETCH(int, height);
        QFETCH(int, checked);
        QFETCH(bool, mix);
        QFETCH(int, laneHeight);
        QFETCH(int, bottom0);
        const auto layout = ChartRules::laneLayout(height, checked, mix);
        QCOMPARE(layout.laneHeight, laneHeight);
        QCOMPARE(layout.top(0), 20);
        QCOMPARE(layout.top(1), 20 + laneHeight);
        QCOMPARE(layout.bottom(0), bottom0);
    }

    void beatRate()
    {
        // At 216000 samples an hour, 60 samples are one second, hence 60 beats a minute. Two beats
        // on the same sample or in reverse order have no rate and give -1.
        QCOMPARE(ChartRules::beatRate(100, 160), 60);
        QCOMPARE(ChartRules::beatRate(100, 100), -1);
        QCOMPARE(ChartRules::beatRate(100, 99), -1);
    }

    void legendValue()
    {
        // Digits past the second decimal are cut, not rounded: rounding would give 12.35 and
        // -2.00. A large number keeps its exponent.
        QCOMPARE(ChartRules::legendValue(12.3456), QStringLiteral("12.34"));
        QCOMPARE(ChartRules::legendValue(-1.999), QStringLiteral("-1.99"));
        QCOMPARE(ChartRules::legendValue(1234567.0), QStringLiteral("1.23457e+06"));
    }

    void cameraCurve()
    {
        const QVector<float> constant(10, 3.0f);
        const auto strokes = ChartRules::cameraCurveStrokes(constant, 0, 100, 1.0, 0, 100);
        QCOMPARE(strokes.size(), 1);
        // A constant series lies in the middle of its band.
        QCOMPARE(strokes[0][0].y(), (98.0 + 2.0) / 2);
        QVector<float> gap = {1, 2, std::numeric_limits<float>::quiet_NaN(), 3};
        // The gap splits the curve into 1, 2 and a lone 3; the single sample still counts as a
        // stroke.
        QCOMPARE(ChartRules::cameraCurveStrokes(gap, 0, 100, 1.0, 0, 100).size(), 2);
        const QVector<float> nan(5, std::numeric_limits<float>::quiet_NaN());
        QVERIFY(ChartRules::cameraCurveStrokes(nan, 0, 100, 1.0, 0, 100).isEmpty());
        // These are the page and smooth results of visibleStart for 1234 samples. Where one of the
        // two lengths is 0, the other decides.
        QCOMPARE(ChartRules::cameraCurveFirst(1234, 0, 500, 1.0, -1, false), 999);
        QCOMPARE(ChartRules::cameraCurveFirst(0, 1234, 500, 1.0, -1, true), 734);
    }

    // Labels that would cover each other go to the next row down; a row takes a label again once
    // the last one in it ends (plus the spacing) before it starts.
    void stackedLabelRows_data()
    {
        QTest::addColumn<QVector<double>>("lefts");
        QTest::addColumn<QVector<double>>("widths");
        QTest::addColumn<QVector<int>>("rows");
        QTest::newRow("none") << QVector<double>{} << QVector<double>{} << QVector<int>{};
        QTest::newRow("one") << QVector<double>{10} << QVector<double>{100} << QVector<int>{0};
        QTest::newRow("far apart") << QVector<double>{0, 200} << QVector<double>{100, 100} << QVector<int>{0, 0};
        // With the spacing of 4 the first label holds its row up to 0 + 100 + 4 = 104. A label
        // starting at 104 fits, one at 103 goes down a row.
        QTest::newRow("touching the spacing") << QVector<double>{0, 104} << QVector<double>{100, 100}
                                             << QVector<int>{0, 0};
        QTest::newRow("inside the spacing") << QVector<double>{0, 103} << QVector<double>{100, 100}
                                           << QVector<int>{0, 1};
        QTest::newRow("outage and frames lost two pixels apart")
            << QVector<double>{302, 304} << QVector<double>{150, 140} << QVector<int>{0, 1};
        QTest::newRow("three on one spot") << QVector<double>{50, 50, 50} << QVector<double>{80, 80, 80}
                                           << QVector<int>{0, 1, 2};
        // Row 0 is free from 104 and row 1 from 114. The label at 120 could take either and gets
        // the upper one.
        QTest::newRow("row 0 free again") << QVector<double>{0, 10, 120} << QVector<double>{100, 100, 50}
                                          << QVector<int>{0, 1, 0};
        // Labels are placed from left to right but answered in the order given: the one at 0 takes
        // row 0 although it comes second.
        QTest::newRow("given right to left") << QVector<double>{60, 0} << QVector<double>{100, 100}
                                             << QVector<int>{1, 0};
        // A width that is not a number must not leave the row open to everyone: counted as 0 it
        // still keeps the spacing, up to 4, so the label at 2 moves down.
        QTest::newRow("width not a number") << QVector<double>{0, 2}
                                            << QVector<double>{std::numeric_limits<double>::quiet_NaN(), 10}
                                            << QVector<int>{0, 1};
        QTest::newRow("fewer widths than labels") << QVector<double>{0, 50} << QVector<double>{} << QVector<int>{0, 0};
    }

    void stackedLabelRows()
    {
        QFETCH(QVector<double>, lefts);
        QFETCH(QVector<double>, widths);
        QFETCH(QVector<int>, rows);
        QCOMPARE(ChartRules::stackedLabelRows(lefts, widths, 4.0), rows);
    }

    // A label that starts on a higher row never comes below it, and leaves the rows beneath free.
    void stackedLabelRowsFromAFirstRow_data()
    {
        QTest::addColumn<QVector<double>>("lefts");
        QTest::addColumn<QVector<double>>("widths");
        QTest::addColumn<QVector<int>>("firstRows");
        QTest::addColumn<QVector<int>>("rows");
        QTest::newRow("time over name, apart") << QVector<double>{11, 9} << QVector<double>{10, 20}
                                               << QVector<int>{1, 0} << QVector<int>{1, 0};
        // The search starts at the label's first row and goes on downwards: row 1 is taken up to
        // 24, so the label at 5 gets row 2.
        QTest::newRow("second time on the first's row") << QVector<double>{0, 5} << QVector<double>{20, 20}
                                                        << QVector<int>{1, 1} << QVector<int>{1, 2};
        QTest::newRow("row 0 still free beneath") << QVector<double>{0, 5} << QVector<double>{20, 20}
                                                  << QVector<int>{1, 0} << QVector<int>{1, 0};
        QTest::newRow("negative first row counts as 0") << QVector<double>{0, 50} << QVector<double>{20, 20}
                                                        << QVector<int>{-3, 0} << QVector<int>{0, 0};
        // Labels without a first row start from 0. The one at 5 takes row 0 up to 29, so the one
        // at 100 fits there too.
        QTest::newRow("first rows for some only") << QVector<double>{0, 5, 100} << QVector<double>{20, 20, 20}
                                                  << QVector<int>{2} << QVector<int>{2, 0, 0};
    }

    void stackedLabelRowsFromAFirstRow()
    {
        QFETCH(QVector<double>, lefts);
        QFETCH(QVector<double>, widths);
        QFETCH(QVector<int>, firstRows);
        QFETCH(QVector<int>, rows);
        QCOMPARE(ChartRules::stackedLabelRows(lefts, widths, 4.0, firstRows), rows);
    }
};

// No application object is made, so nothing tested here may rely on one. The .moc include below is
// needed because the Q_OBJECT class stands in a .cpp file.
QTEST_APPLESS_MAIN(tst_ChartRules)
#include "tst_ChartRules.moc"
