/*
 * Checks how a raw byte stream from a device becomes 40-byte frames, and what is kept when that
 * fails. The first tests call decodeDeviceFrame on single frames and hold decodedFrameMatches to
 * the same answers. The later ones feed chunks with receipt times to a DeviceCaptureParser and
 * read its counts, frames and diagnostic record. Where a test has many cases, its _data function
 * lists input and expected result, and the function of the same name runs once for each row. No
 * parser is shared between rows or tests, since a failed one takes no further input.
 */
#include "DeviceTestSupport.h"

#include "next/device/DeviceCaptureParser.h"

#include <QJsonDocument>
#include <QTest>

using namespace KestrilonNext;
using DeviceTest::failureOf;

namespace {

// Must be the very text failureOf answers when nothing is thrown: the accepted row of
// decodeRefusals_data and the loop in failures compare with it.
const QString noErrorDeviceCaptureParser = QStringLiteral("<no error>");
const QString limitReached = QStringLiteral("Capture frame limit reached; no samples silently dropped");

// Takes the continuity word of each frame in the order received, so a whole run of counters is
// compared at once.
QStringList continuities(const DeviceCaptureParser &parser)
{
    QStringList out;
    for (const QJsonValue &f : parser.frames())
        out << f.toObject().value("counter_continuity").toString();
    return out;
}

// Joins kind 5 frames without gaps, so the counters are what a case varies. Repeats and jumps are
// allowed: {7, 7, 8} gives 120 bytes.
QByteArray framesWithCounters(const QList<int> &counters)
{
    QByteArray out;
    for (int c : counters)
        out += DeviceTest::frame(5, c);
    return out;
}

}

class tst_DeviceCaptureParser : public QObject
{
    Q_OBJECT

private slots:
    void decodesKind5AtItsIrregularOffsets()
    {
        // The payload begins at byte 8 of the frame, so 8 + n is payload byte n.
        QByteArray raw = DeviceTest::frame(5, 9);
        // Two-byte values are little-endian: 0x34 at payload byte 17 and 0x12 at 18 give 0x1234,
        // which is 4660. The pair starts at an odd offset, so the payload cannot be read as an
        // array of aligned 16-bit words.
        raw[8 + 17] = char(0x34);
        raw[8 + 18] = char(0x12);
        // Has to come out as 255; read through a signed char it would be -1.
        raw[8 + 28] = char(0xff);
        // Four different bytes in a row, so swapped bytes or an offset wrong by one change a
        // result: 01 02 is 0x0201 and 03 04 is 0x0403.
        raw[8 + 22] = char(0x01);
        raw[8 + 23] = char(0x02);
        raw[8 + 24] = char(0x03);
        raw[8 + 25] = char(0x04);
        const QJsonObject f = decodeDeviceFrame(raw);
        const QJsonObject fields = f.value("fields").toObject();
        QCOMPARE(fields.value("RESP2").toInt(), 4660);
        QCOMPARE(fields.value("SPO2").toInt(), 255);
        QCOMPARE(fields.value("BPHEG").toInt(), 0x0201);
        QCOMPARE(fields.value("PRESSURE1").toInt(), 0x0403);
        // QJsonObject gives its keys sorted, so this list is alphabetical and not in payload
        // order. Comparing the whole list also catches a channel too many.
        QCOMPARE(fields.keys(), QStringList({"BPHEG", "BVP", "CO2", "GSR", "PRESSURE1", "PRESSURE2", "RESP1", "RESP2",
                                             "SPO2", "TEMP"}));
        QCOMPARE(f.value("packet_counter").toInt(), 9);
        QCOMPARE(f.value("device_type").toInt(), 5);
        // 40 bytes make 14 base64 groups of 4 characters, the last one padded: 56.
        QCOMPARE(f.value("raw_frame_base64").toString().size(), 56);
        QCOMPARE(QByteArray::fromBase64(f.value("raw_frame_base64").toString().toLatin1()), raw);
        QCOMPARE(f.value("unit").toString(), QStringLiteral("recorded_units"));
        QCOMPARE(f.value("sensor_presence").toString(), QStringLiteral("unverified"));
        QCOMPARE(f.value("calibration").toString(), QStringLiteral("unverified"));
        // Counts the members checked above. A member added to the decoded frame changes this
        // number and the 11 in frameMembersCarryReceipt.
        QCOMPARE(f.size(), 7);
    }

    void decodesKind4Channels()
    {
        QByteArray raw = DeviceTest::frame(4, 3);
        // Payload bytes 22 and 23 are CO2 in kind 4 but BPHEG in kind 5, so the channel layout has
        // to be chosen by kind.
        raw[8 + 22] = char(0xcd);
        raw[8 + 23] = char(0xab);
        const QJsonObject fields = decodeDeviceFrame(raw).value("fields").toObject();
        QCOMPARE(fields.size(), 12);
        QCOMPARE(fields.value("CO2").toInt(), 0xabcd);
        QVERIFY(fields.contains("RESERVED2"));
        QVERIFY(!fields.contains("SPO2"));
    }

    void decodeRefusals_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("message");
        const QByteArray good = DeviceTest::frame(5, 1);
        const QString boundary = QStringLiteral("Invalid device frame boundary/length");
        QTest::newRow("39 bytes") << good.left(39) << boundary;
        QTest::newRow("41 bytes") << good + 'x' << boundary;
        QByteArray sync = good;
        sync[2] = 'X';
        QTest::newRow("sync") << sync << boundary;
        QByteArray length = good;
        // Byte 5 states the frame length; 39 does not fit the 40 bytes given.
        length[5] = 39;
        QTest::newRow("length byte") << length << boundary;
        QByteArray kind = good;
        // Sync and length are right here, so the refusal comes from the kind in byte 7 and has its
        // own message.
        kind[7] = 2;
        QTest::newRow("kind 2") << kind << QStringLiteral("Unsupported hardware packet type");
        QByteArray qxr = good;
        // The third sync byte may be R, while the X of the sync row is refused.
        qxr[2] = 'R';
        QTest::newRow("QXR accepted") << qxr << noErrorDeviceCaptureParser;
    }

    void decodeRefusals()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, message);
        QCOMPARE(failureOf([&] { decodeDeviceFrame(raw); }), message);
        // The check that compares without building the frame object refuses alike.
        const QJsonObject good = decodeDeviceFrame(DeviceTest::frame(5, 1));
        // The members handed over come from a good frame, so whatever is thrown is about raw. The
        // returned bool is not looked at here.
        QCOMPARE(failureOf([&] { decodedFrameMatches(raw, good.value("fields"), good.value("packet_counter")); }),
                 message);
    }

    // The journal's check of stored fields against the raw frame gives what comparing
    // decodeDeviceFrame's members gives, for every way the stored members can differ.
    void matchesAsTheDecodedObject_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QJsonValue>("fields");
        QTest::addColumn<QJsonValue>("counter");
        const QByteArray five = DeviceTest::frame(5, 9);
        // Counter 200 is above 127, so a counter taken as a signed byte would turn negative.
        const QByteArray four = DeviceTest::frame(4, 200);
        const QJsonObject decoded5 = decodeDeviceFrame(five);
        const QJsonObject decoded4 = decodeDeviceFrame(four);
        const QJsonObject fields5 = decoded5.value("fields").toObject();
        QTest::newRow("kind 5 as decoded") << five << decoded5.value("fields") << decoded5.value("packet_counter");
        QTest::newRow("kind 4 as decoded") << four << decoded4.value("fields") << decoded4.value("packet_counter");
        QTest::newRow("kind 4 fields on a kind 5 frame") << five << decoded4.value("fields")
                                                          << decoded5.value("packet_counter");
        QJsonObject changed = fields5;
        changed.insert("GSR", changed.value("GSR").toInt() + 1);
        QTest::newRow("one value changed") << five << QJsonValue(changed) << decoded5.value("packet_counter");
        QJsonObject missing = fields5;
        missing.remove("SPO2");
        QTest::newRow("one field missing") << five << QJsonValue(missing) << decoded5.value("packet_counter");
        QJsonObject extra = fields5;
        extra.insert("CO2", 0);
        QTest::newRow("one field more") << five << QJsonValue(extra) << decoded5.value("packet_counter");
        QJsonObject asText = fields5;
        // Same digits, other JSON type: QJsonValue equality compares the type too, so the text
        // does not equal the number.
        asText.insert("GSR", QString::number(fields5.value("GSR").toInt()));
        QTest::newRow("value as text") << five << QJsonValue(asText) << decoded5.value("packet_counter");
        QJsonObject asFraction = fields5;
        asFraction.insert("GSR", fields5.value("GSR").toInt() + 0.5);
        QTest::newRow("value with a fraction") << five << QJsonValue(asFraction) << decoded5.value("packet_counter");
        QTest::newRow("fields as array") << five << QJsonValue(QJsonArray{1, 2}) << decoded5.value("packet_counter");
        // QJsonObject::value answers Undefined for a missing key, so this is what a caller passes
        // on when the stored record lacks the member.
        QTest::newRow("fields absent") << five << QJsonValue(QJsonValue::Undefined) << decoded5.value("packet_counter");
        QTest::newRow("counter off by one") << five << decoded5.value("fields") << QJsonValue(10);
        QTest::newRow("counter as text") << five << decoded5.value("fields") << QJsonValue(QStringLiteral("9"));
        // Would pass for 9 if the comparison cut off the fraction.
        QTest::newRow("counter as fraction") << five << decoded5.value("fields") << QJsonValue(9.25);
        QTest::newRow("counter absent") << five << decoded5.value("fields") << QJsonValue(QJsonValue::Undefined);
        // The same texts read back from a file.
        const QJsonObject reread =
            QJsonDocument::fromJson(QJsonDocument(decoded5).toJson(QJsonDocument::Compact)).object();
        QTest::newRow("kind 5 read back") << five << reread.value("fields") << reread.value("packet_counter");
        const QJsonObject fractionText = QJsonDocument::fromJson(QByteArray("{\"c\":9.0}")).object();
        // Whether 9.0 equals the counter 9 is left to QJsonValue, because the test takes its
        // expectation from that same comparison.
        QTest::newRow("counter written 9.0") << five << decoded5.value("fields") << fractionText.value("c");
    }

    void matchesAsTheDecodedObject()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QJsonValue, fields);
        QFETCH(QJsonValue, counter);
        const QJsonObject decoded = decodeDeviceFrame(raw);
        // The expected answer is computed and not written in the table. The test therefore proves
        // that the two functions agree, not that the decoding is right; the decodesKind tests
        // cover that.
        const bool expected = decoded.value("fields") == fields && decoded.value("packet_counter") == counter;
        QCOMPARE(decodedFrameMatches(raw, fields, counter), expected);
    }

    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("discarded");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QList<bool>>("resync");

        const QByteArray f0 = DeviceTest::frame(5, 0), f1 = DeviceTest::frame(5, 1), f2 = DeviceTest::frame(5, 2);
        // Fewer than eight bytes are held undecided, with or without a sync: both rows of seven
        // keep 7 pending and discard nothing.
        QTest::newRow("seven bytes with sync") << QList<QByteArray>{f0.left(7)} << 0 << 0 << 7 << QList<bool>{};
        QTest::newRow("seven noise bytes") << QList<QByteArray>{QByteArray(7, 'a')} << 0 << 0 << 7 << QList<bool>{};
        // The last 2 bytes stay, since they could begin a 3-byte sync: 100 - 2 = 98 discarded.
        QTest::newRow("100 noise bytes") << QList<QByteArray>{QByteArray(100, 'a')} << 0 << 98 << 2 << QList<bool>{};
        // Of the first 8 bytes 6 are discarded and QX is kept. The second chunk brings the other
        // 38 bytes of f0, which completes the 40.
        QTest::newRow("sync split over chunks")
            << QList<QByteArray>{QByteArray("abcdefQX"), f0.mid(2)} << 1 << 6 << 0 << QList<bool>{false};
        // Noise ahead of the first frame is discarded but is not a resync. The flag needs an
        // earlier frame, as the next row shows, where f1 has it and f2, which follows directly,
        // does not.
        QTest::newRow("five noise bytes first")
            << QList<QByteArray>{QByteArray(5, 'z') + f0} << 1 << 5 << 0 << QList<bool>{false};
        QTest::newRow("one noise byte between")
            << QList<QByteArray>{f0 + 'z' + f1 + f2} << 3 << 1 << 0 << QList<bool>{false, true, false};
        QByteArray falseSync = f0.left(8);
        // A sync with a wrong length is treated as noise and the search goes on behind it: these 8
        // bytes are discarded and f0 is found.
        falseSync[5] = 39;
        QTest::newRow("false sync with length 39")
            << QList<QByteArray>{falseSync + f0} << 1 << 8 << 0 << QList<bool>{false};
        QTest::newRow("partial frame waits")
            << QList<QByteArray>{f0 + f1.left(39)} << 1 << 0 << 39 << QList<bool>{false};
        QTest::newRow("byte by byte") << [&] {
            // 80 chunks of one byte each: the frames must not depend on how the transport splits
            // them.
            QList<QByteArray> bytes;
            for (char c : f0 + f1)
                bytes << QByteArray(1, c);
            return bytes;
        }() << 2 << 0 << 0 << QList<bool>{false, false};
    }

    void framing()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, frames);
        QFETCH(int, discarded);
        QFETCH(int, pending);
        QFETCH(QList<bool>, resync);
        DeviceCaptureParser parser(100);
        qint64 t = 0;
        // The time rises by 10 with each chunk, as the parser refuses a clock that runs backwards.
        for (const QByteArray &chunk : chunks)
            parser.consume(chunk, t += 10);
        QCOMPARE(parser.frameCount(), frames);
        QCOMPARE(parser.discardedTransportBytes(), discarded);
        QCOMPARE(parser.pendingTransportBytes(), pending);
        QList<bool> seen;
        for (const QJsonValue &f : parser.frames())
            seen << f.toObject().value("framing_resync_before_frame").toBool();
        QCOMPARE(seen, resync);
        QVERIFY(!parser.failed());
        int total = 0;
        for (const QByteArray &chunk : chunks)
            total += chunk.size();
        QCOMPARE(parser.transportBytes(), qint64(total));
        // Every byte is a frame, discarded or pending: nothing vanishes.
        QCOMPARE(frames * 40 + discarded + pending, total);
    }

    void counters_data()
    {
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<QStringList>("classes");
        QTest::addColumn<int>("discontinuities");
        QTest::addColumn<int>("unverified");
        QTest::addColumn<QString>("status");
        QTest::newRow("10 11 13") << QList<int>{10, 11, 13} << QStringList{"first", "contiguous", "discontinuous"} << 1
                                  << 0 << "observed_incrementing";
        // Before the first step of one it is not known whether the counter counts at all, so the
        // two repeats of 7 are unverified. Once 7 to 8 has shown it, the same kind of repeat, 8 to
        // 8, is a discontinuity.
        QTest::newRow("7 7 7 8 8") << QList<int>{7, 7, 7, 8, 8}
                                   << QStringList{"first", "unverified", "unverified", "contiguous", "discontinuous"}
                                   << 1 << 2 << "observed_incrementing";
        // The counter wraps as one byte: (255 + 1) modulo 256 is 0, so this step is contiguous.
        QTest::newRow("255 0") << QList<int>{255, 0} << QStringList{"first", "contiguous"} << 0 << 0
                               << "observed_incrementing";
        // 4 to 9, 9 to 2 and 2 to 2 hold no step of one, so three transitions stay unverified and
        // none is called a discontinuity.
        QTest::newRow("never by one") << QList<int>{4, 9, 2, 2} << QStringList{"first", "unverified", "unverified",
                                                                               "unverified"}
                                      << 0 << 3 << "unverified";
        QTest::newRow("reset after increments") << QList<int>{1, 2, 0} << QStringList{"first", "contiguous",
                                                                                      "discontinuous"}
                                                << 1 << 0 << "observed_incrementing";
    }

    void counters()
    {
        QFETCH(QList<int>, counters);
        QFETCH(QStringList, classes);
        QFETCH(int, discontinuities);
        QFETCH(int, unverified);
        QFETCH(QString, status);
        DeviceCaptureParser parser(100);
        parser.consume(framesWithCounters(counters), 5);
        QCOMPARE(continuities(parser), classes);
        QCOMPARE(parser.counterDiscontinuities(), discontinuities);
        QCOMPARE(parser.unverifiedCounterTransitions(), unverified);
        QCOMPARE(parser.lastPacketCounter(), counters.last());
        const QJsonObject d = parser.diagnostic("operator_stopped");
        QCOMPARE(d.value("counter_status").toString(), status);
        QCOMPARE(d.value("counter_discontinuities").toInt(), discontinuities);
        QCOMPARE(d.value("unverified_counter_transitions").toInt(), unverified);
    }

    void failures_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("transport");
        QTest::addColumn<int>("pending");

        const QByteArray four = DeviceTest::frames(4);
        // The chunk's 160 bytes are counted on arrival. Three frames are kept and the fourth stays
        // in the buffer: 160 = 3 * 40 + 40. The qint64 casts are needed because QTest requires the
        // exact type of the column.
        QTest::newRow("limit 3, four frames") << 3 << QList<QByteArray>{four} << QList<qint64>{1} << limitReached << 3
                                              << qint64(160) << 40;
        // A limit out of range shows as a failure at the first frame, with the whole chunk left
        // pending.
        QTest::newRow("limit 0") << 0 << QList<QByteArray>{four} << QList<qint64>{1} << limitReached << 0
                                 << qint64(160) << 160;
        // 18000 still works, as equalTimesAndExactByteBoundsAreAccepted shows; with 18001 not even
        // the first frame is taken.
        QTest::newRow("limit 18001") << 18001 << QList<QByteArray>{four} << QList<qint64>{1} << limitReached << 0
                                     << qint64(160) << 160;
        // One byte above the largest chunk. It is refused before it is counted, so transport stays
        // at the 160 bytes of the first chunk.
        QTest::newRow("262145-byte chunk") << 100 << QList<QByteArray>{four, QByteArray(262145, 'a')}
                                           << QList<qint64>{1, 2} << "Diagnostic transport byte limit exceeded" << 4
                                           << qint64(160) << 0;
        // The clock is checked before the bytes are taken: the second chunk's 120 bytes appear
        // neither in transport nor in pending.
        QTest::newRow("clock 999 after 1000") << 100 << QList<QByteArray>{four.left(40), four.mid(40)}
                                              << QList<qint64>{1000, 999} << "Host receipt clock reversed" << 1
                                              << qint64(40) << 0;
        QTest::newRow("negative clock") << 100 << QList<QByteArray>{four} << QList<qint64>{-1}
                                        << "Host receipt clock reversed" << 0 << qint64(0) << 0;
        // Both frames come in one chunk. The first is kept and fixes the identity; the second is
        // well formed but differs, so its 40 bytes stay pending.
        QTest::newRow("kind change") << 100 << QList<QByteArray>{DeviceTest::frame(4, 0) + DeviceTest::frame(5, 1)}
                                     << QList<qint64>{1} << "Hardware identity/type changed within capture" << 1
                                     << qint64(80) << 40;
        QTest::newRow("serial change")
            << 100 << QList<QByteArray>{DeviceTest::frame(5, 0, 0x1234) + DeviceTest::frame(5, 1, 0x1235)}
            << QList<qint64>{1} << "Hardware identity/type changed within capture" << 1 << qint64(80) << 40;
    }

    void failures()
    {
        QFETCH(int, limit);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<qint64>, times);
        QFETCH(QString, message);
        QFETCH(int, frames);
        QFETCH(qint64, transport);
        QFETCH(int, pending);
        DeviceCaptureParser parser(limit);
        QString error = noErrorDeviceCaptureParser;
        // Stops at the first failure, so error keeps that message and not the one a failed parser
        // gives to later chunks.
        for (int i = 0; i < chunks.size() && error == noErrorDeviceCaptureParser; ++i)
            error = failureOf([&] { parser.consume(chunks.at(i), times.at(i)); });
        QCOMPARE(error, message);
        QVERIFY(parser.failed());
        QCOMPARE(parser.frameCount(), frames);
        QCOMPARE(parser.transportBytes(), transport);
        QCOMPARE(parser.pendingTransportBytes(), pending);
        // Failed is terminal, and the record says so whatever the caller's outcome.
        QCOMPARE(failureOf([&] { parser.consume(DeviceTest::frame(5, 9), 1 << 30); }),
                 QStringLiteral("Capture is failed; start a new diagnostic"));
        QCOMPARE(parser.frameCount(), frames);
        // The caller asks for operator_stopped and gets failed, while the frames accepted before
        // the failure stay in the record.
        const QJsonObject d = parser.diagnostic("operator_stopped");
        QCOMPARE(d.value("outcome").toString(), QStringLiteral("failed"));
        QCOMPARE(d.value("frame_count").toInt(), frames);
        QCOMPARE(d.value("pending_transport_bytes").toInt(), pending);
    }

    void equalTimesAndExactByteBoundsAreAccepted()
    {
        DeviceCaptureParser parser(18000);
        parser.consume(DeviceTest::frame(5, 0), 1000);
        parser.consume(DeviceTest::frame(5, 1), 1000);
        // The largest chunk allowed, at the same time for the third call: equal times are no
        // reversal. A run of 'a' holds no sync, so it adds bytes without frames.
        parser.consume(QByteArray(262144, 'a'), 1000);
        QCOMPARE(parser.frameCount(), 2);
        qint64 t = 1000;
        // Adds full chunks while one still fits; the call after the loop brings the rest, so the
        // total lands exactly on the limit.
        while (parser.transportBytes() + 262144 <= DeviceCaptureParser::maximumTransportBytes)
            parser.consume(QByteArray(262144, 'a'), ++t);
        const qint64 left = DeviceCaptureParser::maximumTransportBytes - parser.transportBytes();
        parser.consume(QByteArray(int(left), 'a'), ++t);
        QCOMPARE(parser.transportBytes(), DeviceCaptureParser::maximumTransportBytes);
        QVERIFY(!parser.failed());
        QCOMPARE(failureOf([&] { parser.consume(QByteArray(1, 'a'), ++t); }),
                 QStringLiteral("Diagnostic transport byte limit exceeded"));
        QCOMPARE(parser.transportBytes(), DeviceCaptureParser::maximumTransportBytes);
    }

    void frameMembersCarryReceipt()
    {
        DeviceCaptureParser parser(10);
        // Both frames of this chunk get its time, 1234, so receipt_index and not the time tells
        // them apart.
        parser.consume(DeviceTest::frames(2), 1234);
        parser.consume(DeviceTest::frame(5, 2), 5678);
        const QJsonObject third = parser.frames().at(2).toObject();
        QCOMPARE(third.value("receipt_index").toInt(), 2);
        QCOMPARE(third.value("host_receipt_us").toDouble(), 5678.0);
        QCOMPARE(parser.frames().at(1).toObject().value("host_receipt_us").toDouble(), 1234.0);
        // The 7 members of a decoded frame plus receipt_index, host_receipt_us, counter_continuity
        // and framing_resync_before_frame.
        QCOMPARE(third.size(), 11);
    }

    void diagnosticRecord()
    {
        DeviceCaptureParser empty(10);
        QJsonObject d = empty.diagnostic(QString());
        QCOMPARE(d.size(), 17);
        QCOMPARE(d.value("counter_status").toString(), QStringLiteral("not_observed"));
        QCOMPARE(d.value("frame_count").toInt(), 0);
        QCOMPARE(d.value("frames").toArray().size(), 0);
        QCOMPARE(d.value("outcome").toString(), QString());
        QCOMPARE(d.value("contract").toString(), QStringLiteral("next-device-diagnostic-1"));
        QCOMPARE(d.value("time_basis").toString(), QStringLiteral("host_receipt_microseconds_from_probe_open"));
        // Compared with QJsonValue(false) because a missing member is Undefined and must fail too;
        // toBool would turn it into false.
        for (const char *key : {"device_sample_clock_verified", "sensor_presence_verified", "interpolation_performed",
                                "question_alignment_verified", "professional_ready"})
            QCOMPARE(d.value(key), QJsonValue(false));
        QVERIFY(d.value("notice").toString().startsWith("Hardware lab capture only."));
        QVERIFY(d.value("notice").toString().endsWith("not inferred from numeric values."));

        DeviceCaptureParser parser(10);
        // 3 noise bytes, 3 frames and 10 bytes of a fourth: 3 + 120 + 10 = 133.
        parser.consume(QByteArray(3, 'x') + DeviceTest::frames(3) + DeviceTest::frame(5, 3).left(10), 7);
        d = parser.diagnostic("duration_limit");
        QCOMPARE(d.value("outcome").toString(), QStringLiteral("duration_limit"));
        QCOMPARE(d.value("frames").toArray(), parser.frames());
        QCOMPARE(d.value("frame_count").toInt(), 3);
        QCOMPARE(d.value("discarded_transport_bytes").toInt(), 3);
        QCOMPARE(d.value("pending_transport_bytes").toInt(), 10);
        QCOMPARE(d.value("transport_bytes").toDouble(), 133.0);
        // A const view: asking twice changes nothing.
        QCOMPARE(parser.diagnostic("duration_limit"), d);
    }
};

// Runs on QCoreApplication, so no display is needed. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_DeviceCaptureParser)
#include "tst_DeviceCaptureParser.moc"
