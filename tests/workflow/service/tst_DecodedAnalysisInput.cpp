/*
 * Pins down the two outputs built from decoded rows: a compressed binary snapshot and a JSON
 * manifest with a SHA-256 per row set. Sample rows go through buildDecodedInputSnapshot and
 * buildDecodedAnalysisInput with the same arguments, and the results are held against bytes and
 * digests worked out here by other means. Both outputs draw on the same consumed fields, but their
 * records differ: the digests prefix each row with its 64-bit index, the snapshot does not. A
 * changed field, width or order therefore has to be carried through the Python reader, the
 * hand-built stream and the fixed sizes together.
 */
#include "workflow/service/DecodedAnalysisInput.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

struct Rows
{
    // Runs parallel to raw: numbers[i] is the package number of raw[i]. The heart rows have a
    // count of their own.
    QVector<int> numbers;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<PulseRecord> heart;
};

// Builds a repeatable row whose seven little-endian words sit at bytes 0 to 13. The unsigned
// product wraps modulo 2^32 and each word takes a window 3 bits higher: seed 1 gives 0x9E3779B1,
// so word 0 is 0x79B1 and word 1 is 0xEF36. Seed 0 gives zero in all seven.
ClassicDatabase::ChartRow chartRowDecodedAnalysisInput(quint32 seed)
{
    // The empty braces zero the row, so bytes 14 to 23, which nothing below sets, are the same on
    // every run.
    ClassicDatabase::ChartRow row{};
    for (int word = 0; word < 7; ++word)
        qToLittleEndian<quint16>(quint16((seed * 2654435761u >> (word * 3)) & 0xFFFF), row.data() + 2 * word);
    row[24] = quint8(seed);
    return row;
}

// Values are picked to show sign and width errors. Package numbers run 0, 1001, 1002, -3, 1004,
// heart times start at -7, 33, 73, and hrRaw counts down from 65535, which a signed 16-bit field
// could not hold.
Rows sampleRows(int rawCount, int heartCount)
{
    Rows r;
    r.numbers.reserve(rawCount);
    r.raw.reserve(rawCount);
    for (int i = 0; i < rawCount; ++i) {
        r.numbers.append(i % 3 == 0 ? -i : 1000 + i);
        r.raw.append(chartRowDecodedAnalysisInput(quint32(i)));
    }
    for (int j = 0; j < heartCount; ++j) {
        PulseRecord p;
        p.time = 40 * j - 7;
        p.hr = quint16(60 + j % 50);
        p.hrRaw = quint16(65535 - j);
        r.heart.append(p);
    }
    return r;
}

// Lower-case hex, the form in which the manifest's digests are compared and Python's hexdigest
// prints.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Skips the 4-byte length that qCompress puts before the zlib data, then walks the stream with
// big-endian formats, which add no padding. Each digest starts from its tag and takes one record
// per row: 22 bytes for a raw row (8 + 4 + 5 * 2) and 16 for a heart row (8 + 4 + 2 + 2). The last
// assert catches bytes left over after the final row; a failed assert shows up as a non-zero exit
// code.
const char kRecompute[] = R"PY(
import hashlib, struct, sys, zlib
blob = open(sys.argv[1], 'rb').read()
n = struct.unpack('>I', blob[:4])[0]
s = zlib.decompress(blob[4:])
assert len(s) == n
tag_len = struct.unpack('>I', s[:4])[0]
assert s[4:4 + tag_len].decode('utf-16-be') == 'native-decoded-input-snapshot-1'
p = 4 + tag_len
raw_count, heart_count = struct.unpack('>qq', s[p:p + 16]); p += 16
flag = s[p]; p += 1
raw = hashlib.sha256(b'native-decoded-raw-fields-1')
for i in range(raw_count):
    number, bvp, gsr, resp, resp2, pressure = struct.unpack('>i5H', s[p:p + 14]); p += 14
    raw.update(struct.pack('>qi5H', i, number, bvp, gsr, resp, resp2, pressure))
heart = hashlib.sha256(b'native-decoded-heart-fields-1')
for j in range(heart_count):
    time, hr, hr_raw = struct.unpack('>iHH', s[p:p + 8]); p += 8
    heart.update(struct.pack('>qiHH', j, time, hr, hr_raw))
assert p == len(s)
print(raw_count, heart_count, flag, raw.hexdigest(), heart.hexdigest())
)PY";

}

class tst_DecodedAnalysisInput : public QObject
{
    Q_OBJECT

private slots:
    // With no rows the stream is its header alone: 4 bytes of string length, 31 characters in
    // UTF-16 (62), two 64-bit counts (16) and the heart flag (1), 83 in all. The flag is thus the
    // byte at index 82.
    void noRows()
    {
        const QByteArray snapshot = buildDecodedInputSnapshot({}, {}, {}, true);
        QVERIFY(!snapshot.isEmpty());
        QCOMPARE(qFromBigEndian<quint32>(snapshot.constData()), quint32(83));
        const QByteArray stream = qUncompress(snapshot);
        QCOMPARE(stream.size(), 83);
        QCOMPARE(hex(stream), QStringLiteral("7b1136e938f0b5821b044d83e928677742b54cce3dc6d6da59ab3021016714fc"));
        QCOMPARE(quint8(stream.at(82)), quint8(1));

        const QJsonObject manifest = buildDecodedAnalysisInput({}, {}, {}, false);
        // Without rows a digest is the hash of its tag alone, so the two differ even though both
        // sets are empty.
        QCOMPARE(manifest.value("raw_sha256").toString(), hex("native-decoded-raw-fields-1"));
        QCOMPARE(manifest.value("heart_sha256").toString(), hex("native-decoded-heart-fields-1"));
        QVERIFY(manifest.value("raw_sha256").toString().startsWith("32c7cde5"));
        QVERIFY(manifest.value("heart_sha256").toString().startsWith("ce2043e5"));
        // The default is the opposite of the expected value, so a missing key fails here instead
        // of passing as false.
        QCOMPARE(manifest.value("heart_read_succeeded").toBool(true), false);
        QCOMPARE(quint8(qUncompress(buildDecodedInputSnapshot({}, {}, {}, false)).at(82)), quint8(0));
    }

    void manifestKeys()
    {
        const Rows rows = sampleRows(5, 2);
        const QJsonObject m = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        // The sixteen are the fourteen keys read in this test plus raw_sha256 and heart_sha256. A
        // new key has to be counted here.
        QCOMPARE(m.keys().size(), 16);
        QCOMPARE(m.value("contract").toString(), QStringLiteral("native-decoded-analysis-input-1"));
        QCOMPARE(m.value("source").toString(), QStringLiteral("decoded_sqlite_rows_in_consumed_order"));
        QCOMPARE(m.value("raw_count").toInt(), 5);
        QCOMPARE(m.value("raw_package_number_count").toInt(), 5);
        QCOMPARE(m.value("heart_count").toInt(), 2);
        QCOMPARE(m.value("heart_read_succeeded").toBool(), true);
        QCOMPARE(m.value("raw_fields").toString(), QStringLiteral("row_index,package_number,bvp,gsr,resp,resp2,pressure"));
        // The second name stands for PulseRecord::time, the value that the digest takes right
        // after the row index.
        QCOMPARE(m.value("heart_fields").toString(), QStringLiteral("row_index,package_number,hr,hr_raw"));
        for (const char *flag : {"original_wire_verified", "complete_recording_verified",
                                 "sampling_rate_verified", "synchronization_verified"}) {
            QVERIFY(m.value(flag).isBool());
            QCOMPARE(m.value(flag).toBool(true), false);
        }
        QCOMPARE(m.value("raw_reader_limit").toInt(), 2500000);
        QCOMPARE(m.value("heart_reader_limit").toInt(), 500000);
    }

    // The stored snapshot and the manifest's fingerprints, recomputed by an independent reader.
    void pythonRecomputesBothFingerprints()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        const Rows rows = sampleRows(1000, 1000);
        const QByteArray snapshot = buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true);
        // Each raw row adds 14 bytes (a 32-bit number and five words) and each heart row 8, so
        // this stream is 22083 bytes long.
        QCOMPARE(qUncompress(snapshot).size(), 83 + 14 * 1000 + 8 * 1000);
        const QJsonObject m = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        QTemporaryDir dir;
        QFile file(dir.filePath("snapshot.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(snapshot);
        file.close();
        QProcess p;
        // With -c the script itself is not a file, so the snapshot's path arrives as sys.argv[1].
        p.start(python, {QStringLiteral("-c"), QString::fromLatin1(kRecompute), file.fileName()});
        QVERIFY(p.waitForFinished(-1));
        QCOMPARE(p.exitCode(), 0);
        const QStringList out = QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(' ');
        QCOMPARE(out, (QStringList{"1000", "1000", "1", m.value("raw_sha256").toString(),
                                   m.value("heart_sha256").toString()}));
    }

    // Edits one row in place and looks at both outputs: they must stay equal for ignored bytes and
    // change for a consumed word.
    void consumedFieldsOnly()
    {
        Rows rows = sampleRows(3, 1);
        const QByteArray before = buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true);
        const QJsonObject beforeManifest = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        // temp, bheg and the marker byte are read but neither stored nor fingerprinted.
        ClassicDatabase::ChartRow changed = rows.raw.at(1);
        // Bytes 4 and 10 are words 2 and 5, the two that the list {0, 1, 3, 4, 6} leaves out
        // elsewhere in these tests.
        qToLittleEndian<quint16>(quint16(1), changed.data() + 4);
        qToLittleEndian<quint16>(quint16(2), changed.data() + 10);
        changed.at(24) = 0xEE;
        rows.raw.replace(1, changed);
        rows.heart[0].spo2 = 99;
        QCOMPARE(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true), before);
        QCOMPARE(buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true), beforeManifest);
        // pressure is consumed.
        qToLittleEndian<quint16>(quint16(3), changed.data() + 12);
        rows.raw.replace(1, changed);
        QVERIFY(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true) != before);
        QVERIFY(buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true).value("raw_sha256")
                != beforeManifest.value("raw_sha256"));
    }

    void orderMatters()
    {
        Rows rows = sampleRows(4, 3);
        const QByteArray snapshot = buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true);
        const QJsonObject manifest = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        // Numbers and raw rows are reversed together, so each row keeps its own package number and
        // just the order changes.
        std::reverse(rows.numbers.begin(), rows.numbers.end());
        std::reverse(rows.raw.begin(), rows.raw.end());
        std::reverse(rows.heart.begin(), rows.heart.end());
        QVERIFY(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true) != snapshot);
        const QJsonObject reversed = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        QVERIFY(reversed.value("raw_sha256") != manifest.value("raw_sha256"));
        QVERIFY(reversed.value("heart_sha256") != manifest.value("heart_sha256"));
    }

    // The snapshot comes back empty when there are fewer or more package numbers than raw rows: 1
    // or 3 against 2.
    void packageNumbersUnlikeRawCount()
    {
        Rows rows = sampleRows(2, 0);
        rows.numbers.removeLast();
        QVERIFY(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true).isEmpty());
        rows.numbers = {5, 6, 7};
        QVERIFY(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, true).isEmpty());

        // The manifest still describes what it was given: a missing package number is -1.
        rows.numbers = {11};
        const QJsonObject m = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, true);
        QCOMPARE(m.value("raw_count").toInt(), 2);
        // The real number of package numbers is reported apart from raw_count, which shows that
        // the -1 hashed for the second row stands for a missing number.
        QCOMPARE(m.value("raw_package_number_count").toInt(), 1);
        QByteArray expected("native-decoded-raw-fields-1");
        for (int i = 0; i < 2; ++i) {
            // One digest record: index at byte 0, package number at 8, then five words from 12 to
            // 21. They are read as little-endian from the row and written big-endian.
            char record[22];
            qToBigEndian<qint64>(i, record);
            qToBigEndian<qint32>(i == 0 ? 11 : -1, record + 8);
            int at = 12;
            for (int word : {0, 1, 3, 4, 6}) {
                qToBigEndian<quint16>(qFromLittleEndian<quint16>(rows.raw[i].data() + 2 * word), record + at);
                at += 2;
            }
            // The explicit length matters because the record contains zero bytes, at which a plain
            // C string would end.
            expected.append(record, 22);
        }
        QCOMPARE(m.value("raw_sha256").toString(), hex(expected));
    }

    // Handed to zlib in pieces, the snapshot keeps the exact bytes of one qCompress over the
    // whole stream, and a session held as its consumed heart fields gives what whole rows give.
    void snapshotIsTheCompressedStream_data()
    {
        QTest::addColumn<int>("rawCount");
        QTest::addColumn<int>("heartCount");
        QTest::addColumn<bool>("heartRead");
        QTest::newRow("no rows") << 0 << 0 << false;
        QTest::newRow("a few rows") << 5 << 2 << true;
        // Raw row 4676 runs from byte 65533 to 83 + 14 * 4676 = 65547, so it straddles the 65536
        // boundary; one heart row follows.
        QTest::newRow("one piece and a row") << 4676 << 1 << true;
        QTest::newRow("many pieces") << 120000 << 30000 << true;
        QTest::newRow("heart rows only") << 0 << 40000 << true;
    }

    void snapshotIsTheCompressedStream()
    {
        QFETCH(int, rawCount);
        QFETCH(int, heartCount);
        QFETCH(bool, heartRead);
        const Rows rows = sampleRows(rawCount, heartCount);
        QByteArray stream;
        {
            // The block ends the stream object before the bytes are compressed. Version, byte
            // order and the explicit integer casts fix the layout, whatever the defaults are.
            QDataStream out(&stream, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_12);
            out.setByteOrder(QDataStream::BigEndian);
            out << QStringLiteral("native-decoded-input-snapshot-1") << qint64(rawCount)
                << qint64(heartCount) << quint8(heartRead ? 1 : 0);
            for (int i = 0; i < rawCount; ++i) {
                out << qint32(rows.numbers.at(i));
                for (int word : {0, 1, 3, 4, 6})
                    out << qFromLittleEndian<quint16>(rows.raw.at(i).data() + 2 * word);
            }
            for (const PulseRecord &p : rows.heart)
                out << qint32(p.time) << quint16(p.hr) << quint16(p.hrRaw);
        }
        // The level is part of the expectation, since another one may give different bytes for the
        // same stream.
        const QByteArray expected = qCompress(stream, 6);

        QVector<DecodedHeartRow> heart;
        for (const PulseRecord &p : rows.heart)
            heart.append(DecodedHeartRow{p.time, p.hr, p.hrRaw});
        const DecodedAnalysisRows consumed{rows.numbers, rows.raw, heart, heartRead};
        const QByteArray snapshot = buildDecodedInputSnapshot(consumed);
        QCOMPARE(snapshot.size(), expected.size());
        QVERIFY(snapshot == expected);
        QVERIFY(buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, heartRead) == expected);
        QCOMPARE(buildDecodedAnalysisInput(consumed),
                 buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, heartRead));
    }

    // Each limit is tried at its last accepted count and one above, with the other row set empty.
    // The counts match raw_reader_limit and heart_reader_limit in the manifest.
    void limits_data()
    {
        QTest::addColumn<int>("rawCount");
        QTest::addColumn<int>("heartCount");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("2,500,000 raw rows") << 2500000 << 0 << true;
        QTest::newRow("2,500,001 raw rows") << 2500001 << 0 << false;
        QTest::newRow("500,000 heart rows") << 0 << 500000 << true;
        QTest::newRow("500,001 heart rows") << 0 << 500001 << false;
    }

    void limits()
    {
        QFETCH(int, rawCount);
        QFETCH(int, heartCount);
        QFETCH(bool, accepted);
        Rows rows;
        // As many numbers as raw rows, so a refusal can't come from a count mismatch.
        rows.numbers = QVector<int>(rawCount, 7);
        rows.raw = QVector<ClassicDatabase::ChartRow>(rawCount, chartRowDecodedAnalysisInput(3));
        rows.heart = QVector<PulseRecord>(heartCount);
        const QByteArray snapshot = buildDecodedInputSnapshot(rows.numbers, rows.raw, rows.heart, false);
        QCOMPARE(!snapshot.isEmpty(), accepted);
        // An accepted snapshot must announce its full size: 83 + 14 * 2500000 = 35000083 bytes for
        // the raw case and 4000083 for the heart case.
        if (accepted)
            QCOMPARE(qFromBigEndian<quint32>(snapshot.constData()),
                     quint32(83 + 14 * rawCount + 8 * heartCount));
        // The manifest has no limit of its own: it shows the count above the reader's limit.
        const QJsonObject m = buildDecodedAnalysisInput(rows.numbers, rows.raw, rows.heart, false);
        QCOMPARE(m.value("raw_count").toInt(), rawCount);
        QCOMPARE(m.value("heart_count").toInt(), heartCount);
    }
};

// Needs no GUI. The moc include below is required because the Q_OBJECT class is declared in this
// source file.
QTEST_GUILESS_MAIN(tst_DecodedAnalysisInput)
#include "tst_DecodedAnalysisInput.moc"
