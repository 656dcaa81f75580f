/*
 * Checks the lookups and blending of DeviceFrame on hand-built packets. The channel tests read a
 * packet whose bytes count upward, so a wrong offset, width or byte order gives a different
 * number. The table-driven tests run once per row of their _data slot, which has to add its
 * columns under the names and types that QFETCH asks for. The interpolation tests set up the
 * packets on both sides of a gap and check which bytes are blended and which are taken over from
 * the earlier packet.
 */
#include "acquisition/DevicePacket.h"

#include <QtTest>

class tst_DevicePacket : public QObject {
    Q_OBJECT

private slots:
    void channelsOfKind4_data();
    void channelsOfKind4();
    void channelsOfKind5_data();
    void channelsOfKind5();
    void typeCodesAndNames_data();
    void typeCodesAndNames();
    void syncMarkers_data();
    void syncMarkers();
    void kind4HalfwayTruncatesAndKeepsTail();
    void kind4FillsEachIndexOfTheGap();
    void kind5BlendsAuxiliaryBytesAndKeepsCounter();
};

namespace {

// Byte i holds i + 1, so neighbouring bytes differ and a read at offset o can be predicted from o
// alone.
DevicePacket sequential()
{
    DevicePacket p;
    for (int i = 0; i < DevicePacket::size; ++i)
        p.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    return p;
}

}

void tst_DevicePacket::channelsOfKind4_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("offset");
    // The order of the names is the expected layout: name i sits at byte i * 2, so CO2, the
    // twelfth, is at 22. Inserting or reordering a name shifts the expected offsets.
    const char* names[] = {"BVP", "GSR", "TEMP", "RESP1", "RESP2", "BPHEG", "PRESSURE1", "PRESSURE2", "PRESSURE3",
                           "RESERVED1", "RESERVED2", "CO2"};
    for (int i = 0; i < 12; ++i)
        QTest::newRow(names[i]) << QString::fromLatin1(names[i]) << i * 2;
}

void tst_DevicePacket::channelsOfKind4()
{
    QFETCH(QString, channel);
    QFETCH(int, offset);
    const DevicePacket p = sequential();
    // For GSR at offset 2 the bytes are 3 and 4, giving 3 + 4 * 256 = 1027.
    const int expected = (offset + 1) | ((offset + 2) << 8); // little-endian
    QCOMPARE(DeviceFrame::channelValue(p, 4, channel.toLatin1().constData()), expected);
    // SPO2 exists in kind 5 only; a channel the kind lacks reads as -1, which no 16-bit value can
    // equal.
    QCOMPARE(DeviceFrame::channelValue(p, 4, "SPO2"), -1);
}

void tst_DevicePacket::channelsOfKind5_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("width");
    QTest::newRow("BVP") << "BVP" << 0 << 2;
    QTest::newRow("GSR") << "GSR" << 4 << 2;
    QTest::newRow("TEMP") << "TEMP" << 8 << 2;
    QTest::newRow("RESP1") << "RESP1" << 12 << 2;
    // The offset is odd, so the value has to be put together from two bytes at any alignment: 18 +
    // 19 * 256 = 4882.
    QTest::newRow("RESP2 unaligned") << "RESP2" << 17 << 2;
    QTest::newRow("BPHEG") << "BPHEG" << 22 << 2;
    QTest::newRow("PRESSURE1") << "PRESSURE1" << 24 << 2;
    QTest::newRow("PRESSURE2") << "PRESSURE2" << 26 << 2;
    QTest::newRow("SPO2 byte") << "SPO2" << 28 << 1;
    QTest::newRow("CO2 unaligned") << "CO2" << 29 << 2;
}

void tst_DevicePacket::channelsOfKind5()
{
    QFETCH(QString, channel);
    QFETCH(int, offset);
    QFETCH(int, width);
    const DevicePacket p = sequential();
    // The one-byte SPO2 at 28 must read as 29; a two-byte read would mix in the first byte of CO2.
    const int expected = width == 2 ? (offset + 1) | ((offset + 2) << 8) : offset + 1;
    QCOMPARE(DeviceFrame::channelValue(p, 5, channel.toLatin1().constData()), expected);
    QCOMPARE(DeviceFrame::channelValue(p, 5, "PRESSURE3"), -1);
}

void tst_DevicePacket::typeCodesAndNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("known");
    QTest::newRow("0") << 0 << 0 << true;
    QTest::newRow("1") << 1 << 2 << true;
    QTest::newRow("2") << 2 << 3 << true;
    QTest::newRow("3") << 3 << 4 << true;
    QTest::newRow("4") << 4 << 5 << true;
    // Kind 5 breaks the pattern of kinds 1 to 4, whose code is the kind plus one.
    QTest::newRow("5") << 5 << 1 << true;
    // An unknown kind gets code 0, the same as kind 0, so only the name tells the two apart.
    QTest::newRow("9") << 9 << 0 << false;
    QTest::newRow("-3") << -3 << 0 << false;
}

void tst_DevicePacket::typeCodesAndNames()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(bool, known);
    QCOMPARE(DeviceFrame::typeCodeForKind(kind), code);
    if (known) {
        QVERIFY(DeviceFrame::kindName(kind) != QLatin1String("Unknown"));
        QVERIFY(!DeviceFrame::kindName(kind).isEmpty());
    } else {
        QCOMPARE(DeviceFrame::kindName(kind), QStringLiteral("Unknown"));
    }
}

void tst_DevicePacket::syncMarkers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("marker");
    QTest::newRow("QXM") << QByteArray("QXM") << true;
    QTest::newRow("QXR") << QByteArray("QXR") << true;
    // The third byte decides here; the next two rows cover letter case and byte order.
    QTest::newRow("QXX") << QByteArray("QXX") << false;
    QTest::newRow("qxm") << QByteArray("qxm") << false;
    QTest::newRow("XQM") << QByteArray("XQM") << false;
}

void tst_DevicePacket::syncMarkers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, marker);
    QCOMPARE(DeviceFrame::isSyncMarker(reinterpret_cast<const std::uint8_t*>(bytes.constData())), marker);
}

void tst_DevicePacket::kind4HalfwayTruncatesAndKeepsTail()
{
    DevicePacket previous;
    DevicePacket current;
    previous.setU16At(0, 100);
    current.setU16At(0, 201); // (100 + 201) / 2 = 150.5 -> 150
    previous.setU16At(22, 65535);
    // The sum is 131068, halved to 65534; wrapped to 16 bits it would be 65532 and give 32766.
    current.setU16At(22, 65533); // no overflow in the 32-bit sum
    // Bytes 24 to 30 differ between the packets, so a blended or later tail would show.
    for (int i = 24; i < 31; ++i) {
        previous.setU8At(i, static_cast<std::uint8_t>(i));
        current.setU8At(i, 200);
    }
    previous.setU8At(31, 11);
    current.setU8At(31, 13);
    const DevicePacket filled = DeviceFrame::interpolateKind4Packet(previous, current, 1, 2);
    QCOMPARE(int(filled.u16At(0)), 150);
    QCOMPARE(int(filled.u16At(22)), 65534);
    for (int i = 24; i < 31; ++i)
        QCOMPARE(int(filled.u8At(i)), i);
    // The counter in byte 31 is the earlier packet's, not the average 12.
    QCOMPARE(int(filled.counter()), 11);
}

// The index runs from 1 to one less than the gap, and the later packet's weight grows with it.
void tst_DevicePacket::kind4FillsEachIndexOfTheGap()
{
    DevicePacket previous;
    DevicePacket current;
    previous.setU16At(2, 0);
    current.setU16At(2, 10);
    // Gap of 4: (0*(4-i) + 10*i) / 4 -> 2, 5, 7.
    QCOMPARE(int(DeviceFrame::interpolateKind4Packet(previous, current, 1, 4).u16At(2)), 2);
    QCOMPARE(int(DeviceFrame::interpolateKind4Packet(previous, current, 2, 4).u16At(2)), 5);
    QCOMPARE(int(DeviceFrame::interpolateKind4Packet(previous, current, 3, 4).u16At(2)), 7);
}

void tst_DevicePacket::kind5BlendsAuxiliaryBytesAndKeepsCounter()
{
    DevicePacket previous;
    DevicePacket current;
    for (int i = 0; i < 31; ++i) {
        previous.setU8At(i, 10);
        current.setU8At(i, 40);
    }
    previous.setU8At(31, 7);
    current.setU8At(31, 10);
    // RESP2 at 17 (unaligned): previous 0x0A0A, current 0x2828.
    const DevicePacket filled = DeviceFrame::interpolateKind5Packet(previous, current, 1, 3);
    // These are the bytes outside the 16-bit channels, plus SPO2 at 28; each becomes (20 + 40) / 3
    // = 20.
    for (int offset : {2, 3, 6, 7, 10, 11, 14, 15, 16, 19, 20, 21, 28})
        QCOMPARE(int(filled.u8At(offset)), (10 * 2 + 40) / 3);
    // As whole 16-bit values: (2570 * 2 + 10280) / 3 = 5140.
    QCOMPARE(int(filled.u16At(17)), (0x0A0A * 2 + 0x2828) / 3);
    QCOMPARE(int(filled.u16At(29)), (0x0A0A * 2 + 0x2828) / 3);
    // A blended counter would be (7 * 2 + 10) / 3 = 8.
    QCOMPARE(int(filled.counter()), 7);
}

QTEST_GUILESS_MAIN(tst_DevicePacket)
#include "tst_DevicePacket.moc"
