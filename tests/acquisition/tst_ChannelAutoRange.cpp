#include "acquisition/ChannelAutoRange.h"

#include <QtTest>

#include <cmath>
#include <random>

class tst_ChannelAutoRange : public QObject {
    Q_OBJECT

private slots:
    void firstCallsBeforeTheWarmUp_data();
    void firstCallsBeforeTheWarmUp();
    void baselineAndScaleFirstMoveOnThe120thCall();
    void ringLeavesTheNewestValueOut();
    void constantInputKeepsItsOutput();
    void outputStaysInRangeWhenTheScalePassesZero();
};

void tst_ChannelAutoRange::firstCallsBeforeTheWarmUp_data()
{
    QTest::addColumn<QList<int>>("inputs");
    QTest::addColumn<QList<int>>("outputs");

    // Baseline 1400 and scale 10 until the 120th call: out = v / 10 - 140.
    QTest::newRow("first call") << QList<int>{1600} << QList<int>{20};
    QTest::newRow("rise and fall follow the value")
        << QList<int>{1600, 1700, 1650, 2000} << QList<int>{20, 30, 25, 60};
    QTest::newRow("below range clamps to 2, equal keeps it")
        << QList<int>{2000, 1000, 1000} << QList<int>{60, 2, 2};
    QTest::newRow("rising input below the last output rises by one")
        << QList<int>{1000, 1000, 1100, 1200} << QList<int>{2, 2, 3, 4};
    QTest::newRow("above range clamps to 100, a fall above it steps down one")
        << QList<int>{3000, 2900, 2800} << QList<int>{100, 99, 98};
    QTest::newRow("falling input follows a lower computed value")
        << QList<int>{2400, 1500, 1450} << QList<int>{100, 10, 5};
}

void tst_ChannelAutoRange::firstCallsBeforeTheWarmUp()
{
    QFETCH(QList<int>, inputs);
    QFETCH(QList<int>, outputs);
    ChannelAutoRange range;
    for (int i = 0; i < inputs.size(); ++i)
        QCOMPARE(range.update(inputs[i]), outputs[i]);
    QCOMPARE(range.baseline(), 1400);
    QCOMPARE(range.scale(), 10.0f);
}

void tst_ChannelAutoRange::baselineAndScaleFirstMoveOnThe120thCall()
{
    ChannelAutoRange range;
    for (int i = 1; i < 120; ++i) {
        range.update(1600);
        QCOMPARE(range.baseline(), 1400);
        QCOMPARE(range.scale(), 10.0f);
    }
    range.update(1600);
    QCOMPARE(range.baseline(), 1401);
    QCOMPARE(range.scale(), static_cast<float>(10.0 - 0.1));
    range.update(1600);
    QCOMPARE(range.baseline(), 1402);
    QCOMPARE(range.scale(), static_cast<float>(static_cast<double>(static_cast<float>(10.0 - 0.1)) - 0.1));
}

void tst_ChannelAutoRange::ringLeavesTheNewestValueOut()
{
    // 119 calls at 1600, then 100 on the 120th: the minimum still comes from the older
    // values, so the baseline rises towards 1500 instead of falling towards 0.
    ChannelAutoRange range;
    for (int i = 1; i < 120; ++i)
        range.update(1600);
    range.update(100);
    QCOMPARE(range.baseline(), 1401);
    // The next call sees the 100 and turns back.
    range.update(1600);
    QCOMPARE(range.baseline(), 1400);

    // A full ring leaves out its last slot (index 179), whatever value sits there.
    ChannelAutoRange full;
    for (int i = 0; i < 179; ++i)
        full.update(2000);
    const int before = full.baseline();
    full.update(5); // slot 179, the ring is now full
    QVERIFY(full.full());
    QCOMPARE(full.baseline(), before + 1);
}

void tst_ChannelAutoRange::constantInputKeepsItsOutput()
{
    ChannelAutoRange range;
    const int first = range.update(1600);
    QCOMPARE(first, 20);
    QList<float> scales;
    for (int i = 0; i < 3000; ++i) {
        QCOMPARE(range.update(1600), first);
        scales << range.scale();
    }
    QCOMPARE(range.baseline(), 1500);
    // The scale settles, stepping between about 2.0 and 2.1.
    for (int i = scales.size() - 20; i < scales.size(); ++i) {
        const float s = scales[i];
        QVERIFY2(std::fabs(s - 2.0f) < 0.02f || std::fabs(s - 2.1f) < 0.02f, qPrintable(QString::number(s)));
        QVERIFY(std::fabs(s - scales[i - 1]) > 0.05f);
    }
}

void tst_ChannelAutoRange::outputStaysInRangeWhenTheScalePassesZero()
{
    // Small values pull the scale through zero and below; the output stays 2 to 100.
    ChannelAutoRange range;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> small(0, 120);
    bool negativeScaleSeen = false;
    for (int i = 0; i < 4000; ++i) {
        const int out = range.update(i < 2000 ? small(random) : 65535 - small(random));
        QVERIFY(out >= 2 && out <= 100);
        negativeScaleSeen = negativeScaleSeen || range.scale() < 0.0f;
    }
    QVERIFY(negativeScaleSeen);
}

QTEST_GUILESS_MAIN(tst_ChannelAutoRange)
#include "tst_ChannelAutoRange.moc"
