/*
 * Checks the text that LiveDataDocuments builds, byte for byte, and parses some results back with
 * Qt's JSON reader. The payload and record builders give neighbouring fields different values, so
 * a value read from a wrong place shows up in the comparison. Message tests pass an srl number and
 * an entry that pairs a tmr with a payload or record; snapshot tests pass deques of such entries
 * and look at their number and order. Number formatting is checked apart, against the C runtime's
 * output and under a French locale that has to be undone for the tests that follow.
 */
#include "acquisition/LiveDataDocuments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

class tst_LiveDataDocuments : public QObject {
    Q_OBJECT

private slots:
    void kind4MessageIsByteExact();
    void kind5MessageIsByteExactAndLeavesCo2Out();
    void hrvMessageIsByteExactWithRepeatedKeys();
    void hrvMessageWithNotANumberStaysValidJson();
    void twoDecimalsMatchTheCRuntime();
    void numbersIgnoreAFrenchLocale();
    void emptySnapshot();
    void snapshotCarriesTheSixNewestOldestFirst();
    void snapshotOrdersHrvThenKind5ThenKind4();
    void snapshotOfKind5Only();
    void basicElementsComeFirst();
};

namespace {

const QByteArray kHead = "{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"";

// Writes twelve 16-bit channels at the even offsets 0 to 22, each with its own value, so two
// swapped offsets cannot give the same text. 65535 is the largest 16-bit value and would come out
// as -1 if it were read as signed.
DevicePacket kind4Payload()
{
    DevicePacket p;
    p.setU16At(0, 1000);   // BVP
    p.setU16At(2, 2000);   // GSR
    p.setU16At(4, 3000);   // TEMP
    p.setU16At(6, 4000);   // RESP1
    p.setU16At(8, 5000);   // RESP2
    p.setU16At(10, 6000);  // BPHEG
    p.setU16At(12, 7000);  // PRESSURE1
    p.setU16At(14, 8000);  // PRESSURE2
    p.setU16At(16, 9000);  // PRESSURE3
    p.setU16At(18, 10000); // RESERVED1
    p.setU16At(20, 11000); // RESERVED2
    p.setU16At(22, 65535); // CO2
    // Byte 31 is set although the expected kind 4 text has no place for it; a 77 turning up there
    // would fail the byte comparison.
    p.setU8At(31, 77);
    return p;
}

DevicePacket kind5Payload()
{
    DevicePacket p;
    p.setU16At(0, 1111);   // BVP
    // The 0xEE bytes fill gaps beside the channels, so a reader with a wrong offset or width mixes
    // one into its result. RESP2 read from offset 16 instead of 17 would no longer give 0xABCD =
    // 43981.
    p.setU8At(2, 0xEE);
    p.setU16At(4, 2222);   // GSR
    p.setU16At(8, 3333);   // TEMP
    p.setU16At(12, 4444);  // RESP1
    p.setU8At(16, 0xEE);
    p.setU16At(17, 0xABCD); // RESP2, unaligned
    p.setU8At(19, 0xEE);
    p.setU16At(22, 5555);  // BPHEG
    p.setU16At(24, 6666);  // PRESSURE1
    p.setU16At(26, 7777);  // PRESSURE2
    p.setU8At(28, 98);     // SPO2
    p.setU16At(29, 400);   // CO2, not sent
    return p;
}

// The floats cover the formatting cases that expectedHrvElement spells out: an exact tie, values
// just under a tie, a negative zero, a large value and an infinity.
HrvRecord sampleRecord()
{
    HrvRecord r;
    r.time = 12345;
    r.t1 = 10;
    r.t2 = 20;
    r.t3 = 30;
    r.t4 = 40;
    r.s = 5;
    r.p1 = 1500;
    r.v = 900;
    r.p2 = 1400;
    r.hr = 72;
    r.p1_d = 12;
    r.p1_p = 30;
    r.spo2 = 97;
    PulseStatistics& s = r.stats;
    s.meanRrEpoch = 812.5f;
    s.meanRrTotal = 799.25f;
    s.sdnnEpoch = 55.5f;
    s.sdnnTotal = 41.75f;
    s.rmssdEpoch = 30.5f;
    // 28.125 is exact in binary, so it is a true tie at two decimals and goes to the even digit:
    // 28.12.
    s.rmssdTotal = 28.125f;
    s.nn50Epoch = 3;
    s.nn50Total = 17;
    s.vlfPeakEpoch = 0.0234f;
    s.vlfPeakTotal = 0.03125f;
    s.lfPeakEpoch = 0.1f;
    // The float nearest to 0.095 lies slightly below it, so the text is 0.09 and not 0.10. The
    // -1.005 further down gives -1.00 for the same reason.
    s.lfPeakTotal = 0.095f;
    s.hfPeakEpoch = 0.25f;
    s.hfPeakTotal = 0.3f;
    s.vlfPowerEpoch = 1234.5678f;
    s.vlfPowerTotal = -1.005f;
    s.lfPowerEpoch = 2000.0f;
    s.lfPowerTotal = 1.0e6f;
    s.hfPowerEpoch = 333.333f;
    s.hfPowerTotal = 444.4f;
    s.vlfPowerPrcntEpoch = 10.5f;
    s.vlfPowerPrcntTotal = 99.99f;
    s.lfPowerPrcntEpoch = 45.5f;
    s.lfPowerPrcntTotal = 44.25f;
    s.hfPowerPrcntEpoch = 44.0f;
    s.hfPowerPrcntTotal = 43.75f;
    s.lfDivHfPrcntEpoch = 1.5f;
    s.lfDivHfPrcntTotal = std::numeric_limits<float>::infinity();
    s.lfPowerNuEpoch = 50.5f;
    s.lfPowerNuTotal = 49.5f;
    s.hfPowerNuEpoch = -0.0f;
    s.hfPowerNuTotal = 50.25f;
    return r;
}

// The element as the feed's clients know it, written out key by key.
QByteArray expectedHrvElement(int tmr, const char* sdnnEpoch)
{
    // A list of pairs and not a map, because the order counts and four keys occur twice: h_p_t
    // first carries hfPeakTotal (0.30) and later hfPowerTotal (444.40). A map would keep one of
    // the two and sort the rest.
    const QList<QPair<const char*, QByteArray>> pairs = {
        {"tmr", QByteArray::number(tmr)},
        {"h_p_e", "0.25"},
        {"h_p_t", "0.30"},
        {"h_po_e", "333.33"},
        {"h_p_nu_e", "-0.00"},
        {"h_p_nu_t", "50.25"},
        {"h_p_p_e", "44.00"},
        {"h_p_p_t", "43.75"},
        {"h_p_t", "444.40"},
        {"hr", "72"},
        {"l_d_hf_p_e", "1.50"},
        {"l_d_hf_p_t", "Infinity"},
        {"l_p_e", "0.10"},
        {"l_p_t", "0.09"},
        {"l_po_e", "2000.00"},
        {"l_p_nu_e", "50.50"},
        {"l_p_nu_t", "49.50"},
        {"l_p_p_e", "45.50"},
        {"l_p_p_t", "44.25"},
        {"l_p_t", "1000000.00"},
        {"m_r_e", "812.50"},
        {"m_r_t", "799.25"},
        {"n50_e", "3"},
        {"n50_t", "17"},
        {"p1", "1500"},
        {"p1_d", "12"},
        {"p1_p", "30"},
        {"p2", "1400"},
        {"rm_e", "30.50"},
        {"rm_t", "28.12"},
        {"s", "5"},
        {"sd_e", sdnnEpoch},
        {"sd_t", "41.75"},
        {"sp2", "97"},
        {"t1", "10"},
        {"t2", "20"},
        {"t3", "30"},
        {"t4", "40"},
        {"v", "900"},
        {"v_p_e", "0.02"},
        {"v_p_t", "0.03"},
        {"v_p_e", "1234.57"},
        {"v_p_p_e", "10.50"},
        {"v_p_t", "-1.00"},
    };
    QByteArray out = "{";
    for (int i = 0; i < pairs.size(); ++i) {
        if (i)
            out += ",";
        out += "\"" + QByteArray(pairs[i].first) + "\":\"" + pairs[i].second + "\"";
    }
    return out + "}";
}

// Only BVP is set. The expected texts show 0 for the other channels, so a fresh DevicePacket has
// to start zeroed.
LiveDataDocuments::PacketEntry packet(int tmr, std::uint16_t bvp)
{
    LiveDataDocuments::PacketEntry e;
    e.tmr = tmr;
    e.payload.setU16At(0, bvp);
    return e;
}

// Collects the tmr values from the raw text in the order they stand there, which shows the order
// of the elements without parsing the JSON. The optional minus sign lets negative values through.
QList<int> tmrValues(const QByteArray& document)
{
    QList<int> values;
    QRegularExpression re("\"tmr\":\"(-?\\d+)\"");
    auto it = re.globalMatch(QString::fromLatin1(document));
    while (it.hasNext())
        values << it.next().captured(1).toInt();
    return values;
}

}

void tst_LiveDataDocuments::kind4MessageIsByteExact()
{
    // The braces build the entry from tmr 42 and the payload. The text does not follow the
    // payload's order: TEMP, stored third, comes out as tmp after re and re2.
    const QByteArray message = LiveDataDocuments::kind4Message(7, {42, kind4Payload()});
    QCOMPARE(message,
             QByteArray("{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"7\",\"values\":[{\"tmr\":\"42\",\"bv\":\"1000\","
                        "\"gs\":\"2000\",\"re\":\"4000\",\"re2\":\"5000\",\"tmp\":\"3000\",\"bpH\":\"6000\",\"pr\":\"7000\","
                        "\"pr2\":\"8000\",\"pr3\":\"9000\",\"co2\":\"65535\",\"rs1\":\"10000\",\"rs2\":\"11000\"}]}"));
    QJsonParseError error{};
    QJsonDocument::fromJson(message, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void tst_LiveDataDocuments::kind5MessageIsByteExactAndLeavesCo2Out()
{
    const DevicePacket payload = kind5Payload();
    const QByteArray message = LiveDataDocuments::kind5Message(0, {-5, payload});
    QCOMPARE(message,
             QByteArray("{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"0\",\"values\":[{\"tmr\":\"-5\",\"bv\":\"1111\","
                        "\"gs\":\"2222\",\"re\":\"4444\",\"re2\":\"43981\",\"tmp\":\"3333\",\"bpH\":\"5555\",\"pr\":\"6666\","
                        "\"pr2\":\"7777\",\"sp2\":\"98\"}]}"));
    // The same channels as the device layer decodes them.
    QCOMPARE(DeviceFrame::channelValue(payload, 5, "RESP2"), 43981);
    QCOMPARE(DeviceFrame::channelValue(payload, 5, "SPO2"), 98);
    QCOMPARE(DeviceFrame::channelValue(payload, 5, "PRESSURE2"), 7777);
}

void tst_LiveDataDocuments::hrvMessageIsByteExactWithRepeatedKeys()
{
    HrvRecord record = sampleRecord();
    const QByteArray message = LiveDataDocuments::hrvMessage(3, {9000, record});
    QCOMPARE(message, kHead + "3\",\"values\":[" + expectedHrvElement(9000, "55.50") + "]}");

    QRegularExpression key("\"([A-Za-z0-9_]+)\":\"");
    const QByteArray element = message.mid(message.indexOf("[{"));
    QMap<QString, int> seen;
    int total = 0;
    auto it = key.globalMatch(QString::fromLatin1(element));
    while (it.hasNext()) {
        ++seen[it.next().captured(1)];
        ++total;
    }
    // 44 pairs under 40 different names, since four names come twice.
    QCOMPARE(total, 44);
    for (const char* repeated : {"h_p_t", "l_p_t", "v_p_e", "v_p_t"})
        QCOMPARE(seen.value(repeated), 2);
    // vlf_power_prcnt_total is not sent.
    QVERIFY(!message.contains("99.99"));
}

void tst_LiveDataDocuments::hrvMessageWithNotANumberStaysValidJson()
{
    HrvRecord record = sampleRecord();
    // A bare NaN is no JSON token and would spoil the document. Values go out as quoted strings,
    // so the parser accepts it and hands it back unchanged.
    record.stats.sdnnEpoch = std::numeric_limits<float>::quiet_NaN();
    const QByteArray message = LiveDataDocuments::hrvMessage(0, {1, record});
    QCOMPARE(message, kHead + "0\",\"values\":[" + expectedHrvElement(1, "NaN") + "]}");
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.object().value("values").toArray().at(0).toObject().value("sd_e").toString(), QString("NaN"));

    record.stats.sdnnEpoch = -std::numeric_limits<float>::infinity();
    QVERIFY(LiveDataDocuments::hrvMessage(0, {1, record}).contains("\"sd_e\":\"-Infinity\""));
}

void tst_LiveDataDocuments::twoDecimalsMatchTheCRuntime()
{
    // snprintf takes its decimal separator from LC_NUMERIC, so the reference is usable only under
    // a locale with a point. setlocale returns null when it cannot switch.
    QVERIFY(std::setlocale(LC_NUMERIC, "C"));
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> wide(-1.0e6f, 1.0e6f);
    // Thousandths from -100 to 100. A drawn 1230 becomes 1.230 + 0.005 = 1.235, which as a float
    // is only near the decimal tie, so its exact binary value decides which way it is rounded.
    std::uniform_int_distribution<int> cents(-100000, 100000);
    for (int i = 0; i < 20000; ++i) {
        // Half of them sit on or next to a rounding tie.
        const float value = i % 2 ? wide(random) : static_cast<float>(cents(random)) / 1000.0f + 0.005f;
        char reference[64];
        std::snprintf(reference, sizeof reference, "%.2f", static_cast<double>(value));
        QByteArray ours;
        LiveDataDocuments::appendTwoDecimals(ours, static_cast<double>(value));
        QCOMPARE(ours, QByteArray(reference));
    }
    QByteArray big;
    // The largest float has 39 digits before the point. With the point, two decimals and the
    // terminator it needs 43 of the 64 bytes in the reference buffer.
    LiveDataDocuments::appendTwoDecimals(big, static_cast<double>(std::numeric_limits<float>::max()));
    char reference[64];
    std::snprintf(reference, sizeof reference, "%.2f", static_cast<double>(std::numeric_limits<float>::max()));
    QCOMPARE(big, QByteArray(reference));
    QByteArray integer;
    // The magnitude of the smallest 32-bit integer does not fit in a signed 32-bit value, so a
    // formatter that negates it first would overflow.
    LiveDataDocuments::appendInteger(integer, std::numeric_limits<std::int32_t>::min());
    QCOMPARE(integer, QByteArray("-2147483648"));
}

void tst_LiveDataDocuments::numbersIgnoreAFrenchLocale()
{
    // A null second argument only asks for the current locale. The returned string may be
    // overwritten by the next setlocale call, hence the copy in saved.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const QByteArray saved = previous ? QByteArray(previous) : QByteArray("C");
    QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "fr_FR.UTF-8 must be generated (scripts/deps does it)");
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    QCOMPARE(QByteArray(probe), QByteArray("1,50")); // the locale took effect
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));

    HrvRecord record = sampleRecord();
    const QByteArray message = LiveDataDocuments::hrvMessage(3, {9000, record});
    // Both locales go back before the comparison, because a failing QCOMPARE returns at once and
    // would leave the French settings to the tests that follow.
    std::setlocale(LC_ALL, saved.constData());
    QLocale::setDefault(QLocale::c());
    QCOMPARE(message, kHead + "3\",\"values\":[" + expectedHrvElement(9000, "55.50") + "]}");
}

// With nothing to report the envelope is still complete, around an empty array. The arguments
// after srl are the basic, HRV, kind 5 and kind 4 entries, the same order in which their elements
// are written.
void tst_LiveDataDocuments::emptySnapshot()
{
    QCOMPARE(LiveDataDocuments::snapshot(0, {}, {}, {}, {}),
             QByteArray("{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"0\",\"values\":[]}"));
}

void tst_LiveDataDocuments::snapshotCarriesTheSixNewestOldestFirst()
{
    std::deque<LiveDataDocuments::PacketEntry> kind4;
    // Ten entries with tmr 1 to 10 and bv 101 to 110. The oldest four have to fall away, so the
    // text starts with tmr 5 and bv 105.
    for (int i = 1; i <= 10; ++i)
        kind4.push_back(packet(i, static_cast<std::uint16_t>(100 + i)));
    const QByteArray snapshot = LiveDataDocuments::snapshot(-1, {}, {}, {}, kind4);
    QCOMPARE(tmrValues(snapshot), (QList<int>{5, 6, 7, 8, 9, 10}));
    QVERIFY(snapshot.startsWith(kHead + "-1\",\"values\":[{\"tmr\":\"5\",\"bv\":\"105\","));
    QVERIFY(snapshot.endsWith("\"rs2\":\"0\"}]}"));
    QVERIFY(!snapshot.contains(",,"));
    QVERIFY(!snapshot.contains("[,"));
    QVERIFY(!snapshot.contains(",]"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(snapshot, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(doc.object().value("values").toArray().size(), 6);
}

void tst_LiveDataDocuments::snapshotOrdersHrvThenKind5ThenKind4()
{
    std::deque<LiveDataDocuments::HrvEntry> hrv;
    hrv.push_back({100, sampleRecord()});
    std::deque<LiveDataDocuments::PacketEntry> kind5{packet(200, 1), packet(201, 2)};
    std::deque<LiveDataDocuments::PacketEntry> kind4{packet(300, 3)};
    const QByteArray snapshot = LiveDataDocuments::snapshot(0, {}, hrv, kind5, kind4);
    QCOMPARE(tmrValues(snapshot), (QList<int>{100, 200, 201, 300}));
    QCOMPARE(snapshot, kHead + "0\",\"values\":[" + expectedHrvElement(100, "55.50")
                           + ",{\"tmr\":\"200\",\"bv\":\"1\",\"gs\":\"0\",\"re\":\"0\",\"re2\":\"0\",\"tmp\":\"0\",\"bpH\":\"0\","
                             "\"pr\":\"0\",\"pr2\":\"0\",\"sp2\":\"0\"}"
                             ",{\"tmr\":\"201\",\"bv\":\"2\",\"gs\":\"0\",\"re\":\"0\",\"re2\":\"0\",\"tmp\":\"0\",\"bpH\":\"0\","
                             "\"pr\":\"0\",\"pr2\":\"0\",\"sp2\":\"0\"}"
                             ",{\"tmr\":\"300\",\"bv\":\"3\",\"gs\":\"0\",\"re\":\"0\",\"re2\":\"0\",\"tmp\":\"0\",\"bpH\":\"0\","
                             "\"pr\":\"0\",\"pr2\":\"0\",\"pr3\":\"0\",\"co2\":\"0\",\"rs1\":\"0\",\"rs2\":\"0\"}]}");
}

void tst_LiveDataDocuments::snapshotOfKind5Only()
{
    std::deque<LiveDataDocuments::PacketEntry> kind5{packet(1, 1)};
    const QByteArray snapshot = LiveDataDocuments::snapshot(0, {}, {}, kind5, {});
    // sp2 belongs to the HRV element as well, so the missing h_p_e is what shows that it came from
    // kind 5.
    QVERIFY(snapshot.contains("\"sp2\""));
    QVERIFY(!snapshot.contains("\"pr3\""));
    QVERIFY(!snapshot.contains("\"h_p_e\""));
}

void tst_LiveDataDocuments::basicElementsComeFirst()
{
    LiveDataDocuments::BasicEntry basic;
    basic.tmr = 9;
    basic.bv = 1;
    basic.gs = 2;
    basic.re = 3;
    basic.re2 = 4;
    basic.tmp = 5;
    const QByteArray snapshot = LiveDataDocuments::snapshot(0, {basic}, {}, {}, {packet(10, 7)});
    QVERIFY(snapshot.startsWith(kHead + "0\",\"values\":[{\"tmr\":\"9\",\"bv\":\"1\",\"gs\":\"2\",\"re\":\"3\","
                                        "\"re2\":\"4\",\"tmp\":\"5\"},{\"tmr\":\"10\""));
}

// Runs the slots under a QCoreApplication, without a GUI. The .moc include below is needed because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_LiveDataDocuments)
#include "tst_LiveDataDocuments.moc"
