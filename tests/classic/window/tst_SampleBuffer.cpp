#include "classic/window/SampleBuffer.h"

#include <QtTest>

namespace {

DevicePacket numbered()
{
    DevicePacket p;
    for (int i = 0; i < DevicePacket::size; i += 2)
        p.setU16At(i, std::uint16_t(1000 + i));
    return p;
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
};

QTEST_APPLESS_MAIN(tst_SampleBuffer)
#include "tst_SampleBuffer.moc"
