/*
 * Checks how SampleBuffer sorts the 16-bit words of kind-4 and kind-5 packets into its slots,
 * hands them over when drained, and derives the display value of the BVP word. The helpers build
 * packets whose words give away their own offset or carry a single BVP value, and the append
 * helper lets the same checks run for both packet kinds. A ChannelAutoRange fed the same values
 * serves as the reference for what the buffer must remember across a clear.
 */
#include "acquisition/ChannelAutoRange.h"
#include "classic/window/SampleBuffer.h"

#include <QtTest>

namespace {

DevicePacket numbered()
{
    DevicePacket p;
    // The word at offset i holds 1000 + i, so slot 3 of a kind-4 packet must read 1006, the word
    // at offset 6.
    for (int i = 0; i < DevicePacket::size; i += 2)
        p.setU16At(i, std::uint16_t(1000 + i));
    return p;
}

DevicePacket withBvp(std::uint16_t bvp)
{
    DevicePacket p;
    // Offset 0 feeds slot 0 in both packet kinds, so one builder serves both.
    p.setU16At(0, bvp);
    return p;
}

void append(SampleBuffer& buffer, bool kind4, std::uint16_t bvp)
{
    if (kind4)
        buffer.appendKind4(withBvp(bvp));
    else
        buffer.appendKind5(withBvp(bvp));
}

}

class tst_SampleBuffer : public QObject {
    Q_OBJECT
private slots:
    void kind4FillsTwelveSlots()
    {
        SampleBuffer buffer;
        buffer.appendKind4(numbered());
        for (int s = 0; s < SampleBuffer::slotCount; ++s) {
            QCOMPARE(buffer.slot(s).size(), 1);
            QCOMPARE(buffer.slot(s)[0], float(1000 + 2 * s));
        }
    }

    void kind5Offsets()
    {
        // Kind-5 words sit at odd offsets too (17, 29), so write them one by one.
        DevicePacket p;
        const int offsets[] = {0, 4, 8, 12, 17, 22, 24, 29};
        const int slotOf[] = {0, 1, 2, 3, 4, 5, 6, 11};
        for (int i = 0; i < 8; ++i)
            p.setU16At(offsets[i], std::uint16_t(500 + 7 * i));
        SampleBuffer buffer;
        buffer.appendKind5(p);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(buffer.slot(slotOf[i]), (QVector<float>{float(500 + 7 * i)}));
        // Kind 5 has no word for slots 7 to 10, so the slots of one buffer can differ in length.
        for (int s = 7; s <= 10; ++s)
            QVERIFY(buffer.slot(s).isEmpty());
    }

    void drainMovesAndEmpties()
    {
        SampleBuffer buffer;
        SampleBuffer::Channels data;
        data[0] = {1.0f};
        buffer.appendKind4(numbered());
        buffer.appendKind4(numbered());
        QVERIFY(buffer.drainInto(data));
        // One value was already there and two packets add two more: draining appends and does not
        // replace. The second drain finds nothing, returns false and leaves data alone.
        QCOMPARE(data[0].size(), 3);
        QCOMPARE(data[11].size(), 2);
        QCOMPARE(buffer.pendingSamples(), 0);
        QVERIFY(!buffer.drainInto(data));
        QCOMPARE(data[0].size(), 3);
    }

    void clearEmptiesEverySlot()
    {
        SampleBuffer buffer;
        buffer.appendKind4(numbered());
        buffer.clear();
        SampleBuffer::Channels data;
        QVERIFY(!buffer.drainInto(data));
        for (int s = 0; s < SampleBuffer::slotCount; ++s)
            QVERIFY(buffer.slot(s).isEmpty() && data[std::size_t(s)].isEmpty());
    }

    void bvpDisplayFollowsEveryPacket_data()
    {
        QTest::addColumn<bool>("kind4");
        QTest::newRow("kind 4") << true;
        QTest::newRow("kind 5") << false;
    }

    // The first value is scaled by the initial baseline 1400 and scale 10; later ones move the
    // output by one step at most against the input's direction.
    void bvpDisplayFollowsEveryPacket()
    {
        QFETCH(bool, kind4);
        SampleBuffer buffer;
        QCOMPARE(buffer.bvpDisplayValue(), 0);
        append(buffer, kind4, 1600);
        QCOMPARE(buffer.bvpDisplayValue(), 20);
        append(buffer, kind4, 1600);
        QCOMPARE(buffer.bvpDisplayValue(), 20);
        append(buffer, kind4, 1900);
        QCOMPARE(buffer.bvpDisplayValue(), 50);
        append(buffer, kind4, 1800);
        QCOMPARE(buffer.bvpDisplayValue(), 40);
        append(buffer, kind4, 2000);
        QCOMPARE(buffer.bvpDisplayValue(), 60);
        append(buffer, kind4, 60000);
        // By the scaling of the first value, (60000 - 1400) / 10 would be 5860; the display value
        // stops at 100.
        QCOMPARE(buffer.bvpDisplayValue(), 100);
        append(buffer, kind4, 100);
        QCOMPARE(buffer.bvpDisplayValue(), 2);
    }

    // The auto-range is never reset: a new session's first packet is scaled by what the
    // earlier packets taught it, as one continuous range would scale it.
    void clearKeepsTheBvpAutoRange_data()
    {
        QTest::addColumn<bool>("kind4");
        QTest::newRow("kind 4") << true;
        QTest::newRow("kind 5") << false;
    }

    void clearKeepsTheBvpAutoRange()
    {
        QFETCH(bool, kind4);
        SampleBuffer buffer;
        ChannelAutoRange continuous;
        // The values climb from 1400 to 1997, far enough to move the range away from its initial
        // state.
        for (int i = 0; i < 200; ++i) {
            const auto bvp = std::uint16_t(1400 + 3 * i);
            append(buffer, kind4, bvp);
            continuous.update(bvp);
        }
        buffer.clear();
        SampleBuffer::Channels data;
        QVERIFY(!buffer.drainInto(data));
        append(buffer, kind4, 1700);
        const int expected = continuous.update(1700);
        // Without this check the test would also pass for a buffer that starts a fresh range at
        // clear.
        QVERIFY2(expected != ChannelAutoRange().update(1700), "the fixture must tell a fresh range apart");
        QCOMPARE(buffer.bvpDisplayValue(), expected);
    }
};

QTEST_APPLESS_MAIN(tst_SampleBuffer)
#include "tst_SampleBuffer.moc"
