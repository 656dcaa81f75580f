/*
 * Checks the bytes a server sends and the state a frame reader keeps while client bytes arrive.
 * The encoder is compared with literal headers, while the reader is fed frames built by
 * clientFrame() and asked afterwards for the events it collected. Data frames leave no event but
 * must still be consumed to their last byte, or the control frame behind them would be misread.
 * The limit rows feed a bare header, then go on with the same reader to see whether it stayed in
 * step or stays failed.
 */
#include "acquisition/WebSocketFrame.h"
#include "acquisition/WebSocketFrameReader.h"

#include <QtTest>

class tst_WebSocketFrame : public QObject {
    Q_OBJECT

private slots:
    void acceptOfTheProtocolSample();
    void encodeLengthForms_data();
    void encodeLengthForms();
    void readerDropsDataFrames();
    void readerReportsPingAndClose_data();
    void readerReportsPingAndClose();
    void readerTakesBytesOneByOne();
    void readerLimits_data();
    void readerLimits();
};

namespace {

// A client frame as a browser sends it: FIN, masked, shortest length form.
QByteArray clientFrame(int opcode, const QByteArray& payload, bool masked = true,
                       QByteArray mask = QByteArray("\x37\xfa\x21\x3d", 4))
{
    QByteArray frame;
    // The top bit is FIN, which marks a message complete in one frame; a ping, opcode 0x9, starts
    // with 0x89.
    frame.append(char(0x80 | opcode));
    const quint64 n = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (n <= 125) {
        frame.append(char(maskBit | char(n)));
    } else if (n <= 65535) {
        // 126 in the 7-bit length field announces a 16-bit length, high byte first: 300 is sent as
        // 0x01 0x2C.
        frame.append(char(maskBit | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        // 127 announces a 64-bit length, high byte first: 70000 ends in the bytes 01 11 70 after
        // five zero bytes.
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xFF));
    }
    if (!masked)
        return frame + payload;
    frame.append(mask);
    // The four mask bytes repeat over the payload, so byte 5 uses mask byte 1. XOR undoes itself,
    // which lets the reader recover the payload with the same operation.
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

}

void tst_WebSocketFrame::acceptOfTheProtocolSample()
{
    QCOMPARE(WebSocketFrame::acceptFor("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    QCOMPARE(WebSocketFrame::acceptFor(QByteArray()), QByteArray());
}

void tst_WebSocketFrame::encodeLengthForms_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QByteArray>("header");

    // The sizes are given explicitly because the zero bytes would otherwise end the literal early.
    // The rows sit on both sides of the changes of form: 125 and 126, 65535 and 65536.
    QTest::newRow("empty") << 0 << QByteArray("\x81\x00", 2);
    QTest::newRow("125") << 125 << QByteArray("\x81\x7d", 2);
    QTest::newRow("126") << 126 << QByteArray("\x81\x7e\x00\x7e", 4);
    QTest::newRow("65535") << 65535 << QByteArray("\x81\x7e\xff\xff", 4);
    QTest::newRow("65536") << 65536 << QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10);
}

void tst_WebSocketFrame::encodeLengthForms()
{
    QFETCH(int, length);
    QFETCH(QByteArray, header);
    const QByteArray payload(length, 'x');
    const QByteArray frame = WebSocketFrame::encode(WebSocketFrame::Text, payload);
    QCOMPARE(frame.left(header.size()), header);
    // The total leaves no room for a mask key, so the frames a server encodes are unmasked.
    QCOMPARE(frame.size(), header.size() + length);
    QCOMPARE(frame.mid(header.size()), payload);
    // FIN plus the opcode as numbers of the protocol: 0x80 with 0xA, and 0x80 with 0x8. The enum
    // is checked here against literals, which clientFrame() can't do because it takes its opcodes
    // from that same enum.
    QCOMPARE(quint8(WebSocketFrame::encode(WebSocketFrame::Pong, "p").at(0)), quint8(0x8A));
    QCOMPARE(quint8(WebSocketFrame::encode(WebSocketFrame::Close, "").at(0)), quint8(0x88));
}

void tst_WebSocketFrame::readerDropsDataFrames()
{
    WebSocketFrameReader reader;
    QVERIFY(reader.feed(clientFrame(WebSocketFrame::Text, "hello")));
    // 70000 bytes need the 64-bit length form, so this frame also tests that a long payload is
    // skipped completely.
    QVERIFY(reader.feed(clientFrame(WebSocketFrame::Binary, QByteArray(70000, '\1'))));
    QVERIFY(reader.feed(clientFrame(WebSocketFrame::Pong, "late")));
    QVERIFY(reader.feed(clientFrame(WebSocketFrame::Continuation, "more", false)));
    QVERIFY(reader.takeEvents().isEmpty());
    // Still in step: the next control frame is found.
    QVERIFY(reader.feed(clientFrame(WebSocketFrame::Ping, "after")));
    const auto events = reader.takeEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].payload, QByteArray("after"));
}

void tst_WebSocketFrame::readerReportsPingAndClose_data()
{
    QTest::addColumn<int>("opcode");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("masked");

    QTest::newRow("ping") << int(WebSocketFrame::Ping) << QByteArray("are you there") << true;
    QTest::newRow("empty ping") << int(WebSocketFrame::Ping) << QByteArray() << true;
    QTest::newRow("unmasked ping") << int(WebSocketFrame::Ping) << QByteArray("plain") << false;
    // Bytes 0x0F 0xA1 are close code 4001. The literal is split because the b of "bye" is a hex
    // digit and would be read as part of the escape.
    QTest::newRow("close with code and reason") << int(WebSocketFrame::Close) << QByteArray("\x0f\xa1" "bye", 5) << true;
    QTest::newRow("empty close") << int(WebSocketFrame::Close) << QByteArray() << true;
    // 300 bytes take the 16-bit length form, so an event's payload must survive that path too.
    QTest::newRow("long ping") << int(WebSocketFrame::Ping) << QByteArray(300, 'q') << true;
}

void tst_WebSocketFrame::readerReportsPingAndClose()
{
    QFETCH(int, opcode);
    QFETCH(QByteArray, payload);
    QFETCH(bool, masked);
    WebSocketFrameReader reader;
    QVERIFY(reader.feed(clientFrame(opcode, payload, masked)));
    const auto events = reader.takeEvents();
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].opcode, opcode);
    QCOMPARE(events[0].payload, payload);
    // takeEvents() hands the events over once; a second call finds nothing left.
    QVERIFY(reader.takeEvents().isEmpty());
}

void tst_WebSocketFrame::readerTakesBytesOneByOne()
{
    // 200 bytes of text force a 16-bit length, so header, length, mask and payload are each split
    // across calls and the reader must remember where it stopped.
    const QByteArray stream = clientFrame(WebSocketFrame::Text, QByteArray(200, 't'))
                              + clientFrame(WebSocketFrame::Ping, "one")
                              + clientFrame(WebSocketFrame::Close, QByteArray("\x03\xe8", 2));
    WebSocketFrameReader reader;
    for (char byte : stream)
        QVERIFY(reader.feed(&byte, 1));
    const auto events = reader.takeEvents();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].opcode, int(WebSocketFrame::Ping));
    QCOMPARE(events[0].payload, QByteArray("one"));
    QCOMPARE(events[1].opcode, int(WebSocketFrame::Close));
    QCOMPARE(events[1].payload, QByteArray("\x03\xe8", 2));
}

void tst_WebSocketFrame::readerLimits_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("accepted");

    // Only headers: the reader must decide before any payload arrives.
    QTest::newRow("exactly 1 MiB") << QByteArray("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x00" "abcd", 14) << true;
    // 0x100001 is 1048577, one more than the limit. No mask key follows, so the refusal has to
    // come from the length bytes alone.
    QTest::newRow("1 MiB and one byte") << QByteArray("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x01", 10) << false;
    // The length is 0x100000000, whose lower 32 bits are zero; a reader that looked at those alone
    // would take the payload for empty.
    QTest::newRow("upper half not zero") << QByteArray("\x82\xff\x00\x00\x00\x01\x00\x00\x00\x00", 10) << false;
    QTest::newRow("64-bit form of a small length") << QByteArray("\x82\x7f\x00\x00\x00\x00\x00\x00\x00\x05", 10)
                                                   << true;
}

void tst_WebSocketFrame::readerLimits()
{
    QFETCH(QByteArray, header);
    QFETCH(bool, accepted);
    WebSocketFrameReader reader;
    QCOMPARE(reader.feed(header), accepted);
    QCOMPARE(reader.failed(), !accepted);
    if (accepted) {
        // The whole payload is then read and dropped.
        const quint64 length = quint64(quint8(header[8])) << 8 | quint8(header[9]) | quint64(quint8(header[7])) << 16;
        // The length is rebuilt from the last three header bytes, enough for both accepted rows:
        // 0x10 0x00 0x00 gives 1048576, and 0x05 gives 5. One byte too few or too many would spoil
        // the ping that follows.
        QVERIFY(reader.feed(QByteArray(int(length), '\0')));
        QVERIFY(reader.feed(clientFrame(WebSocketFrame::Ping, "next")));
        QCOMPARE(reader.takeEvents().size(), 1);
    } else {
        // A failure is final: even a well-formed ping is refused afterwards, as the start of the
        // next frame is no longer known.
        QVERIFY(!reader.feed(clientFrame(WebSocketFrame::Ping, "next")));
    }
}

QTEST_GUILESS_MAIN(tst_WebSocketFrame)
#include "tst_WebSocketFrame.moc"
