/*
 * Tests NativeHostReplay, which indexes the rows of a source-clock file and tells where a playhead
 * tick falls among them. One test records files through recordHostReplay and checks that replay
 * leaves them unchanged; the others build the bytes with craftedFile, so a case can get a single
 * field wrong. Refusals are compared by the exact text of a std::runtime_error, with an empty
 * string standing for acceptance. Playhead moves are checked against a 128-bit reference, and the
 * helpers addProductSaturating and recordedSampleMs are tested on their own.
 */
#include "HostReplayRecording.h"

#include "classic/NativeHostReplay.h"
#include "next/evidence/SourceClockHeader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <stdexcept>

namespace {

// Larger than 2^32, so a tick cut to 32 bits would show, and above zero, so origin - 1 does not
// wrap.
const std::uint64_t originNativeHostReplay = 5000000000ULL;

QString digest()
{
    // A fixed input gives the same 64 hex characters on every run, so crafted headers do not vary
    // through this field.
    return QString::fromLatin1(QCryptographicHash::hash("receipt", QCryptographicHash::Sha256).toHex());
}

// A source-clock file laid out by hand: header from the recorder's own builder, rows i with
// the given ticks; the rest of each row zero.
QByteArray craftedFile(const QJsonObject &clock, const QVector<std::uint64_t> &ticks, qint64 sessionId = 7)
{
    // The header fills the first 72 bytes, so row i starts at 72 + 72 * i. The offsets patched in
    // refusals_data rely on this.
    QByteArray file = buildSourceClockHeader(sessionId, clock, digest());
    for (int i = 0; i < ticks.size(); ++i) {
        // The index takes bytes 0 to 7 of the row and the tick bytes 8 to 15, little-endian
        // whatever the host's own byte order.
        QByteArray row(72, '\0');
        qToLittleEndian<quint64>(quint64(i), row.data());
        qToLittleEndian<quint64>(ticks.at(i), row.data() + 8);
        file += row;
    }
    return file;
}

// Turns the constructor's outcome into text: the message of a std::runtime_error, or an empty
// string when construction succeeds. Another exception type is not caught here, so it cannot pass
// as an expected refusal.
QString failure(const QJsonObject &clock, const QByteArray &file, std::uint64_t gate, qint64 count)
{
    try {
        NativeHostReplay replay(clock, file, gate, count);
        return QString();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
}

// floor(elapsed * frequency / g) cut to room, by 128-bit arithmetic.
std::uint64_t referenceMove(std::uint64_t elapsed, std::uint64_t frequency, std::uint64_t g, std::uint64_t room)
{
    // The product of two 64-bit numbers fits in 128 bits, so nothing is lost before the division.
    // g must not be zero; for elapsed milliseconds it is 1000 divided by the speed. At speed 4 and
    // 1000 ticks per second, 3 ms gives 3 * 1000 / 250 = 12 ticks.
    const unsigned __int128 exact = (unsigned __int128)elapsed * frequency / g;
    // The comparison comes before the narrowing, because a quotient above 2^64 would lose its high
    // bits and look small.
    return exact > room ? room : std::uint64_t(exact);
}

}


class tst_NativeHostReplay : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // QtTest calls this slot before the test slots, so both variables point into the temporary
        // directory before any of them runs.
        qputenv("KESTRILON_DATA_DIR", m_dir.path().toUtf8());
        qputenv("KESTRILON_KEY_DIR", m_dir.filePath("keys").toUtf8());
    }

    void recordedFileIsIndexedAndLeftUnchanged()
    {
        const QString folder = m_dir.filePath("recorded") + "/";
        QVERIFY(QDir().mkpath(folder));
        // 60 rows per second with a pause of 2 s after row 99 and two rows at one tick.
        QVector<std::uint64_t> ticks;
        // Row 0 lies 1000 ticks after the origin, which leaves a stretch before the first record
        // for locate to report.
        std::uint64_t t = originNativeHostReplay + 1000;
        for (int i = 0; i < 600; ++i) {
            ticks << t;
            if (i == 99)
                t += 2000000000ULL;
            else if (i != 300)
                t += 16666667ULL;
        }
        // t has already moved one step past row 599, so this gate leaves a tail of more than half
        // a second after the last row.
        const std::uint64_t gate = t + 500000000ULL;
        HostReplayRecording rec;
        const QString error = recordHostReplay(folder, 41, originNativeHostReplay, ticks, gate, rec);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(rec.report.source_gate_ticks, gate);
        QCOMPARE(rec.report.accepted_chart_records, std::uint64_t(600));
        // Both digests are taken before the replay is built and compared again at the end, after
        // the lookups and moves.
        const QString before = sha256sumOf(rec.clockPath);
        const QString chartBefore = sha256sumOf(rec.chartPath);
        QCOMPARE(before, rec.report.source_clock_sha256);

        // The gate and row count come from the recording's report, as does the digest checked
        // above, so the report has to agree with the bytes.
        const NativeHostReplay replay(rec.sourceClock, rec.clockBytes, rec.report.source_gate_ticks,
                                      qint64(rec.report.accepted_chart_records));
        QCOMPARE(replay.originTicks(), originNativeHostReplay);
        QCOMPARE(replay.frequency(), std::uint64_t(1000000000ULL));
        QCOMPARE(replay.gateTicks(), gate);
        QCOMPARE(replay.recordCount(), qint64(600));
        QCOMPARE(replay.clockId(), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"));
        for (int i = 0; i < 600; ++i)
            QCOMPARE(replay.admissionTick(i), ticks.at(i));

        // The originNativeHostReplay precedes the first row.
        NativeHostReplay::Location at = replay.locate(originNativeHostReplay);
        QCOMPARE(at.kind, int(NativeHostReplay::BeforeFirstRecord));
        // -1 stands for a missing record: nothing is held yet and nothing came before, while row 0
        // is already known as the next.
        QCOMPARE(at.heldRecord, -1);
        QCOMPARE(at.previousRecord, -1);
        QCOMPARE(at.nextRecord, 0);
        QVERIFY(at.atOrigin);
        // The pause after row 99 holds row 99.
        at = replay.locate(ticks.at(99) + 1000000000ULL);
        // One second into the two-second pause, so row 99 is past and row 100 has not been
        // reached.
        QCOMPARE(at.kind, int(NativeHostReplay::Gap));
        QCOMPARE(at.heldRecord, 99);
        QCOMPARE(at.heldTick, ticks.at(99));
        QCOMPARE(at.nextRecord, 100);
        // Rows 300 and 301 share a tick: both are the admission, the last is held.
        at = replay.locate(ticks.at(300));
        QCOMPARE(at.kind, int(NativeHostReplay::Admission));
        QCOMPARE(at.firstAdmission, 300);
        QCOMPARE(at.lastAdmission, 301);
        QCOMPARE(at.heldRecord, 301);
        // The neighbours step over the whole group of equal ticks, giving 299 and 302 rather than
        // a row of the group itself.
        QCOMPARE(at.previousRecord, 299);
        QCOMPARE(at.nextRecord, 302);
        // The gate lies after the last row.
        at = replay.locate(gate);
        QCOMPARE(at.kind, int(NativeHostReplay::Tail));
        QCOMPARE(at.heldRecord, 599);
        QCOMPARE(at.nextRecord, -1);
        QVERIFY(at.atGate);

        // 250 ms of replay at 1x and at 0.25x on a 1 GHz clock.
        QCOMPARE(replay.advance(originNativeHostReplay, 250, 1, 1, 0).playheadTick, originNativeHostReplay + 250000000ULL);
        // The arguments after the anchor are elapsed milliseconds, speed numerator, speed
        // denominator and 1 for backward. Here 250 * 10^9 / 1000 is 250000000 ticks, and a quarter
        // of that is 62500000.
        QCOMPARE(replay.advance(originNativeHostReplay, 250, 1, 4, 0).playheadTick, originNativeHostReplay + 62500000ULL);
        QCOMPARE(replay.advance(gate, 250, 1, 1, 1).playheadTick, gate - 250000000ULL);
        // However long the time, the move stops at the gate and at the originNativeHostReplay.
        QCOMPARE(replay.advance(originNativeHostReplay, 1LL << 40, 4, 1, 0).playheadTick, gate);
        // 2^40 ms times 10^9 is about 1.1 * 10^21, more than 64 bits hold, so a clamp resting on a
        // wrapped product would not reliably land on the gate.
        QVERIFY(replay.advance(originNativeHostReplay, 1LL << 40, 4, 1, 0).atGate);
        QCOMPARE(replay.advance(gate, 1LL << 40, 1, 4, 1).playheadTick, originNativeHostReplay);

        QCOMPARE(sha256sumOf(rec.clockPath), before);
        QCOMPARE(sha256sumOf(rec.chartPath), chartBefore);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QJsonObject>("clock");
        QTest::addColumn<std::uint64_t>("gate");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("message");

        const QJsonObject clock = testSourceClock(originNativeHostReplay);
        const std::uint64_t gate = originNativeHostReplay + 1000;
        // Three rows one tick apart, well below the gate. The patched cases change one field of
        // this accepted file, so the expected message answers to that field.
        const QByteArray good = craftedFile(clock, {originNativeHostReplay + 1, originNativeHostReplay + 2, originNativeHostReplay + 3});
        // Version at 8 and reserved at 12 are 4 bytes wide; session at 16, origin at 24 and
        // frequency at 32 are 8. In the rows, 72 + 72 + 8 is the tick of row 1.
        auto patched = [&](int offset, quint64 value, int width = 8) {
            // Writing through data() detaches the copy, so good stays intact for the later cases.
            QByteArray f = good;
            if (width == 8)
                qToLittleEndian<quint64>(value, f.data() + offset);
            else
                qToLittleEndian<quint32>(quint32(value), f.data() + offset);
            return f;
        };
        const QString size = QStringLiteral("Host replay row count, size or gate mismatch");
        const QString header = QStringLiteral("Host replay header clock/layout mismatch");
        const QString order = QStringLiteral("Host replay admission index/order mismatch");
        const QString bound = QStringLiteral("Host replay record bound exceeded");

        QTest::newRow("accepted") << good << clock << gate << qint64(3) << QString();
        // The file must be exactly 72 + 72 * count bytes, 288 for three rows. A byte either way is
        // refused, and so is a count of 2, which calls for 216.
        QTest::newRow("one byte short") << good.left(good.size() - 1) << clock << gate << qint64(3) << size;
        QTest::newRow("one byte long") << (good + '\0') << clock << gate << qint64(3) << size;
        QTest::newRow("count one less") << good << clock << gate << qint64(2) << size;
        // These counts do not fit the file size either, yet the bound message is expected, so the
        // bound has to be tested ahead of the size.
        QTest::newRow("count -1") << good << clock << gate << qint64(-1) << bound;
        QTest::newRow("count 2000001") << good << clock << gate << qint64(2000001) << bound;
        // The header alone is the right size for a count of 0, which leaves the gate as the only
        // mismatch.
        QTest::newRow("gate below origin") << craftedFile(clock, {}) << clock << (originNativeHostReplay - 1) << qint64(0) << size;
        // Gate and origin may be the same tick, and a row may sit on it.
        QTest::newRow("gate at origin") << craftedFile(clock, {originNativeHostReplay}) << clock << originNativeHostReplay << qint64(1) << QString();
        QByteArray magic = good;
        magic[6] = '2';
        QTest::newRow("wrong magic") << magic << clock << gate << qint64(3) << header;
        // Width 4 keeps the write inside the version field; 8 bytes would spill into the reserved
        // field at 12.
        QTest::newRow("version 2") << patched(8, 2, 4) << clock << gate << qint64(3) << header;
        QTest::newRow("version 0") << patched(8, 0, 4) << clock << gate << qint64(3) << header;
        QTest::newRow("reserved 1") << patched(12, 1, 4) << clock << gate << qint64(3) << header;
        // 0, 2^31 and -1 as a 64-bit pattern are refused, while 2147483647, the largest signed
        // 32-bit value, is still accepted.
        QTest::newRow("session 0") << patched(16, 0) << clock << gate << qint64(3) << header;
        QTest::newRow("session 2147483648") << patched(16, 2147483648ULL) << clock << gate << qint64(3) << header;
        QTest::newRow("session -1") << patched(16, ~0ULL) << clock << gate << qint64(3) << header;
        QTest::newRow("session 2147483647") << patched(16, 2147483647ULL) << clock << gate << qint64(3) << QString();
        // The header has to repeat the origin and frequency of the clock object, so changing the
        // file's copy alone brings a refusal.
        QTest::newRow("origin differs") << patched(24, originNativeHostReplay + 1) << clock << gate << qint64(3) << header;
        QTest::newRow("frequency differs") << patched(32, 999999999ULL) << clock << gate << qint64(3) << header;
        // Row i must carry index i. Here row 1 says 2, and in the next case row 0 says 1.
        QTest::newRow("index out of sequence") << patched(72 + 72, 2) << clock << gate << qint64(3) << order;
        QTest::newRow("first index 1") << patched(72, 1) << clock << gate << qint64(3) << order;
        // Row 1 drops to the origin while row 0 stands at origin + 1. The tick is still inside the
        // interval, so only the order is broken.
        QTest::newRow("tick goes back") << patched(72 + 72 + 8, originNativeHostReplay) << clock << gate << qint64(3) << order;
        QTest::newRow("first tick below origin") << patched(72 + 8, originNativeHostReplay - 1) << clock << gate << qint64(3) << order;
        // Row 2 lands one tick past the gate. The next case puts it exactly on the gate and is
        // accepted, so the upper end is inclusive.
        QTest::newRow("tick past gate") << patched(72 + 144 + 8, gate + 1) << clock << gate << qint64(3) << order;
        QTest::newRow("tick at gate") << patched(72 + 144 + 8, gate) << clock << gate << qint64(3) << QString();
        QJsonObject otherContract = clock;
        otherContract["contract"] = "native-source-clock-2";
        QTest::newRow("clock contract") << good << otherContract << gate << qint64(3)
                                        << QStringLiteral("Invalid source clock contract");
        QJsonObject padded = clock;
        // The leading zero does not change the number, but the text must have one exact form, so
        // it is refused before the file's origin matters.
        padded["origin_ticks"] = "0" + QString::number(quint64(originNativeHostReplay));
        QTest::newRow("origin not canonical") << good << padded << gate << qint64(3)
                                              << QStringLiteral("Invalid source-clock integer encoding");
        // Even a count of 0 needs the 72 header bytes; the header on its own, in the next case, is
        // a valid empty index.
        QTest::newRow("empty file") << QByteArray() << clock << gate << qint64(0) << size;
        QTest::newRow("empty index") << craftedFile(clock, {}) << clock << gate << qint64(0) << QString();
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QJsonObject, clock);
        QFETCH(std::uint64_t, gate);
        QFETCH(qint64, count);
        QFETCH(QString, message);
        QCOMPARE(failure(clock, file, gate, count), message);
    }

    void twoMillionRowsAreTheBound()
    {
        const QJsonObject clock = testSourceClock(originNativeHostReplay);
        QByteArray file = buildSourceClockHeader(9, clock, digest());
        file.resize(72 * 2000001);
        // Taken after the resize, since growing the array may move its storage.
        char *rows = file.data() + 72;
        // resize leaves the added bytes undefined, so the rows are cleared before index and tick
        // are written. The whole file is 72 * 2000001 = 144000072 bytes, which still fits in an
        // int.
        std::memset(rows, 0, size_t(72) * 2000000);
        for (int i = 0; i < 2000000; ++i) {
            qToLittleEndian<quint64>(quint64(i), rows + 72 * i);
            qToLittleEndian<quint64>(originNativeHostReplay + quint64(i) * 16666667ULL, rows + 72 * i + 8);
        }
        // One step beyond the last row, so a playhead five ticks after that row is still inside
        // the interval and falls in the tail.
        const std::uint64_t gate = originNativeHostReplay + 2000000ULL * 16666667ULL;
        NativeHostReplay replay(clock, file, gate, 2000000);
        QCOMPARE(replay.recordCount(), qint64(2000000));
        const NativeHostReplay::Location at = replay.locate(originNativeHostReplay + 1999999ULL * 16666667ULL + 5);
        QCOMPARE(at.kind, int(NativeHostReplay::Tail));
        QCOMPARE(at.heldRecord, 1999999);
    }

    void emptyIndexHasNoRecords()
    {
        const QJsonObject clock = testSourceClock(originNativeHostReplay);
        const NativeHostReplay replay(clock, craftedFile(clock, {}), originNativeHostReplay + 10, 0);
        // Origin, middle and gate all give NoRecords: without rows there is no stretch before the
        // first record and no tail.
        for (std::uint64_t t : {originNativeHostReplay, originNativeHostReplay + 5, originNativeHostReplay + 10}) {
            const NativeHostReplay::Location at = replay.locate(t);
            QCOMPARE(at.kind, int(NativeHostReplay::NoRecords));
            QCOMPARE(at.heldRecord, -1);
            QCOMPARE(at.previousRecord, -1);
            QCOMPARE(at.nextRecord, -1);
            // The tick is 0 when nothing is held, so heldRecord is the field that tells whether it
            // means anything.
            QCOMPARE(at.heldTick, std::uint64_t(0));
        }
        QVERIFY_EXCEPTION_THROWN(replay.admissionTick(0), std::runtime_error);
    }

    void outsideTheIntervalIsRefused()
    {
        const QJsonObject clock = testSourceClock(originNativeHostReplay);
        const NativeHostReplay replay(clock, craftedFile(clock, {originNativeHostReplay + 2, originNativeHostReplay + 4}), originNativeHostReplay + 10, 2);
        // One tick outside either end, then the two extremes of the type. The gate is at origin +
        // 10.
        for (std::uint64_t t : {originNativeHostReplay - 1, originNativeHostReplay + 11, std::uint64_t(0), ~std::uint64_t(0)}) {
            try {
                replay.locate(t);
                QFAIL("located outside the interval");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Host replay playhead outside clock range"));
            }
        }
        // With two rows only 0 and 1 are valid; the list takes the nearest numbers on both sides
        // and the 32-bit limits.
        for (int row : {-1, 2, INT32_MIN, INT32_MAX}) {
            try {
                replay.admissionTick(row);
                QFAIL("row outside the index answered");
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Host replay record outside range"));
            }
        }
    }

    void advanceRefusals_data()
    {
        QTest::addColumn<std::uint64_t>("anchor");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<uint>("numerator");
        QTest::addColumn<uint>("denominator");
        QTest::addColumn<int>("backward");
        QTest::addColumn<QString>("message");
        const QString anchorText = QStringLiteral("Invalid host replay anchor or elapsed time");
        QTest::newRow("anchor below origin") << (originNativeHostReplay - 1) << qint64(1) << 1u << 1u << 0 << anchorText;
        // advanceRefusals sets its gate at origin + 1000000000, so this anchor is one tick beyond
        // it.
        QTest::newRow("anchor above gate") << std::uint64_t(originNativeHostReplay + 1000000001ULL) << qint64(1) << 1u << 1u << 0 << anchorText;
        QTest::newRow("negative elapsed") << originNativeHostReplay << qint64(-1) << 1u << 1u << 0 << anchorText;
        // backward is an int, but a value other than 0 or 1 is refused instead of counting as
        // true.
        QTest::newRow("direction 2") << originNativeHostReplay << qint64(1) << 1u << 1u << 2
                                     << QStringLiteral("Invalid host replay direction");
        QTest::newRow("direction -1") << originNativeHostReplay << qint64(1) << 1u << 1u << -1
                                      << QStringLiteral("Invalid host replay direction");
        QTest::newRow("speed 3/1") << originNativeHostReplay << qint64(1) << 3u << 1u << 0
                                   << QStringLiteral("Unsupported host replay speed");
        QTest::newRow("speed 0/0") << originNativeHostReplay << qint64(1) << 0u << 0u << 0
                                   << QStringLiteral("Unsupported host replay speed");
        // 2/2 is normal speed as a ratio, yet it is refused: the pair itself has to be a supported
        // one, such as 1/1 or 1/4.
        QTest::newRow("speed 2/2") << originNativeHostReplay << qint64(1) << 2u << 2u << 0
                                   << QStringLiteral("Unsupported host replay speed");
        // No time passed is a valid request, so no message is expected.
        QTest::newRow("elapsed 0") << originNativeHostReplay << qint64(0) << 1u << 1u << 0 << QString();
    }

    void advanceRefusals()
    {
        QFETCH(std::uint64_t, anchor);
        QFETCH(qint64, elapsed);
        QFETCH(uint, numerator);
        QFETCH(uint, denominator);
        QFETCH(int, backward);
        QFETCH(QString, message);
        const QJsonObject clock = testSourceClock(originNativeHostReplay);
        const NativeHostReplay replay(clock, craftedFile(clock, {originNativeHostReplay + 5}), originNativeHostReplay + 1000000000ULL, 1);
        QString seen;
        try {
            replay.advance(anchor, elapsed, numerator, denominator, backward);
        } catch (const std::runtime_error &e) {
            seen = QString::fromUtf8(e.what());
        }
        QCOMPARE(seen, message);
    }

    // Against 128-bit arithmetic, including products far above 2^64.
    void advanceIsExactAndNeverWraps()
    {
        const std::uint64_t frequencies[] = {1ULL, 3ULL, 999ULL, 1000ULL, 1000000000ULL,
                                             10000000ULL, 18446744073709551ULL, 9223372036854775807ULL,
                                             0xFFFFFFFFFFFFFFFFULL};
        const std::uint32_t speeds[][2] = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}};
        // Entry s belongs to speeds[s] and equals 1000 * denominator / numerator: 4000 for 1/4,
        // 250 for 4/1. The two arrays must keep the same order.
        const std::uint64_t divisors[] = {4000, 2000, 1000, 500, 250};
        // The fixed seed repeats the same cases on every run, so a failure can be reproduced.
        QRandomGenerator random(29);
        for (std::uint64_t frequency : frequencies) {
            const std::uint64_t start = 1;
            // Start and gate span nearly the whole 64-bit range, so an anchor plus a move that was
            // not cut could wrap past zero.
            const std::uint64_t gate = 0xFFFFFFFFFFFFFFF0ULL;
            QJsonObject clock = testSourceClock(start, frequency);
            const NativeHostReplay replay(clock, craftedFile(clock, {start + 1}), gate, 1);
            for (int k = 0; k < 400; ++k) {
                // The + 1 lets the anchor fall on the gate itself, and gate - start + 1 is still
                // below 2^64.
                const std::uint64_t anchor = start + (random.generate64() % (gate - start + 1));
                // Shifting by 1 to 63 bits clears the sign bit, so elapsed is not negative, and
                // spreads it from a single bit up to nearly 2^63.
                const qint64 elapsed = qint64(random.generate64() >> (1 + random.bounded(63)));
                const int s = random.bounded(5);
                const int backward = random.bounded(2);
                // The ticks left in the chosen direction. The reference move is cut to this, so
                // neither the sum nor the difference compared below can wrap.
                const std::uint64_t room = backward ? anchor - start : gate - anchor;
                const std::uint64_t move = referenceMove(std::uint64_t(elapsed), frequency, divisors[s], room);
                const NativeHostReplay::Location at =
                    replay.advance(anchor, elapsed, speeds[s][0], speeds[s][1], backward);
                QCOMPARE(at.playheadTick, backward ? anchor - move : anchor + move);
            }
        }
        // The case of the check list: elapsed x frequency above 2^64 but the move within room.
        const std::uint64_t frequency = 10000000000000ULL; // 10^13
        QJsonObject clock = testSourceClock(1, frequency);
        const NativeHostReplay replay(clock, craftedFile(clock, {2}), 0xFFFFFFFFFFFFFFFFULL, 1);
        const qint64 elapsed = 4000000000LL; // x 10^13 = 4 x 10^22 > 2^64
        // 4 * 10^22 / 4000 is 10^19, less than the 2^64 - 2 ticks between origin and gate, so the
        // move is not cut and a wrapped product would show.
        const std::uint64_t expected = referenceMove(elapsed, frequency, 4000, ~0ULL);
        QCOMPARE(replay.advance(1, elapsed, 1, 4, 0).playheadTick, 1 + expected);
        QCOMPARE(expected, std::uint64_t(10000000000000000000ULL));
    }

    void addProductSaturates()
    {
        std::uint64_t acc = 10;
        // The product is added to acc: 10 + 3 * 4 = 22. The result is false because the limit of
        // 100 did not cut it.
        QVERIFY(!addProductSaturating(acc, 3, 4, 100));
        QCOMPARE(acc, std::uint64_t(22));
        // 2^32 * 2^32 is 2^64, which wraps to 0 in 64 bits; acc would then stay at 22 and look
        // complete.
        QVERIFY(addProductSaturating(acc, 1ULL << 32, 1ULL << 32, 100));
        QCOMPARE(acc, std::uint64_t(100));
        acc = 0;
        QVERIFY(!addProductSaturating(acc, 10, 10, 100)); // exactly the limit
        QCOMPARE(acc, std::uint64_t(100));
        // acc already stands at the limit, so adding even 1 is reported as cut.
        QVERIFY(addProductSaturating(acc, 1, 1, 100));
        acc = 0;
        QVERIFY(!addProductSaturating(acc, 0, ~0ULL, 5));
        QCOMPARE(acc, std::uint64_t(0));
    }

    void recordedSampleMilliseconds_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("ms");
        // Sixty samples make one second, so the result is index * 1000 / 60 rounded down: 1 gives
        // 16 from 16.67 and 59 gives 983 from 983.33. An index below zero gives 0.
        QTest::newRow("0") << qint64(0) << qint64(0);
        QTest::newRow("-5") << qint64(-5) << qint64(0);
        QTest::newRow("1") << qint64(1) << qint64(16);
        QTest::newRow("59") << qint64(59) << qint64(983);
        QTest::newRow("60") << qint64(60) << qint64(1000);
        QTest::newRow("216000") << qint64(216000) << qint64(3600000);
        QTest::newRow("int32 max") << qint64(INT32_MAX) << qint64(35791394116LL);
        // The exact value would be about 1.5 * 10^20, past the 64-bit signed range, so the result
        // stops at the maximum.
        QTest::newRow("int64 max saturates") << qint64(INT64_MAX) << qint64(INT64_MAX);
    }

    void recordedSampleMilliseconds()
    {
        QFETCH(qint64, index);
        QFETCH(qint64, ms);
        // The cast gives QCOMPARE two operands of one type.
        QCOMPARE(qint64(recordedSampleMs(index)), ms);
    }
};

QTEST_GUILESS_MAIN(tst_NativeHostReplay)
#include "tst_NativeHostReplay.moc"
