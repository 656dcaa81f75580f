// The two readers of the decoded-inputs blob, over blobs built by hand from the byte layout,
// and the min-max plot source the strict reader fills.
#include "next/store/analysis/DecodedInputSnapshotReader.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace {

// One raw row before encoding: a signed 32-bit package number and five 16-bit values, 4 + 10 = 14
// bytes in the payload.
struct RawRow
{
    qint32 package;
    std::array<quint16, 5> values;
};

// Appends the lowest bytes of v, highest first: the value 1000 in four bytes is 00 00 03 e8. A
// negative number has to be cast to its own width first, as payloadOf does with package numbers.
void put(QByteArray &b, quint64 v, int bytes)
{
    for (int s = (bytes - 1) * 8; s >= 0; s -= 8)
        b.append(char(v >> s));
}

// Writes the whole uncompressed layout: tag length 4, tag 62, two counts of 8 and one flag byte,
// so rows start at byte 83. A rawCount of 0 or more replaces the true count without adding rows,
// which lets a test declare more rows than it supplies.
QByteArray payloadOf(const QVector<RawRow> &raw, const QVector<std::array<quint16, 3>> &heart,
                     bool flag, qint64 rawCount = -1)
{
    QByteArray p;
    const QString tag = QStringLiteral("native-decoded-input-snapshot-1");
    put(p, quint64(tag.size() * 2), 4);
    for (QChar c : tag)
        put(p, c.unicode(), 2);
    put(p, quint64(rawCount < 0 ? raw.size() : rawCount), 8);
    put(p, quint64(heart.size()), 8);
    p.append(char(flag ? 1 : 0));
    for (const RawRow &r : raw) {
        put(p, quint32(r.package), 4);
        for (quint16 v : r.values)
            put(p, v, 2);
    }
    // A heart row takes eight bytes: its first value is widened to four, the other two keep two
    // bytes each.
    for (const auto &h : heart) {
        put(p, h[0], 4);
        put(p, h[1], 2);
        put(p, h[2], 2);
    }
    return p;
}

// The header is a parameter of its own so that a test can make it disagree with the stream.
QByteArray blobOf(const QByteArray &payload, quint32 header)
{
    // compressBound gives the largest size compress2 can need, so the buffer cannot be too small.
    // compress2 then puts the real size in the same variable, and the buffer is cut to it.
    uLongf size = compressBound(uLong(payload.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(out.data()), &size,
              reinterpret_cast<const Bytef *>(payload.constData()), uLong(payload.size()), 6);
    out.resize(int(size));
    QByteArray blob;
    put(blob, header, 4);
    return blob + out;
}

QByteArray blobOf(const QByteArray &payload) { return blobOf(payload, quint32(payload.size())); }

// Hashes the name, then for each row its 64-bit index and its bytes as they stand in the payload.
// With no rows the result is the hash of the name alone.
QString fieldDigest(const char *name, const QByteArray &payload, int offset, int count, int rowBytes)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(name);
    for (int i = 0; i < count; ++i) {
        QByteArray index;
        put(index, quint64(i), 8);
        h.addData(index);
        h.addData(payload.mid(offset + i * rowBytes, rowBytes));
    }
    return QString::fromLatin1(h.result().toHex());
}

// Builds a manifest that fits the payload as long as the counts passed in are the real ones. The
// heart rows are found behind the raw ones, at 83 + 14 * raw.
QJsonObject manifestOf(const QByteArray &payload, int raw, int heart, bool flag)
{
    return QJsonObject{{QStringLiteral("raw_count"), raw},
                       {QStringLiteral("raw_package_number_count"), raw},
                       {QStringLiteral("heart_count"), heart},
                       {QStringLiteral("heart_read_succeeded"), flag},
                       {QStringLiteral("raw_sha256"), fieldDigest("native-decoded-raw-fields-1", payload, 83, raw, 14)},
                       {QStringLiteral("heart_sha256"), fieldDigest("native-decoded-heart-fields-1", payload, 83 + 14 * raw, heart, 8)}};
}

// Gives every channel its own range so that mixed-up channels show: row 2 holds 2, 102, 202, 302
// and 402.
QVector<RawRow> rows(const QVector<qint32> &packages)
{
    QVector<RawRow> out;
    for (int i = 0; i < packages.size(); ++i)
        out.append(RawRow{packages[i], {quint16(i), quint16(100 + i), quint16(200 + i), quint16(300 + i), quint16(400 + i)}});
    return out;
}

// A database cell as the event rows carry it. 1 is SQLite's type code for an integer, and the
// value travels as decimal text, so 64-bit numbers are not rounded by JSON's doubles.
QJsonObject intCell(qint64 v)
{
    return QJsonObject{{QStringLiteral("sqlite_type"), 1}, {QStringLiteral("text"), QString::number(v)}};
}

// An asked number of 0 becomes JSON null, as for a column without a value; answered is written as
// an integer cell even when it is 0.
QJsonObject eventRow(int id, qint64 asked, qint64 answered)
{
    return QJsonObject{{QStringLiteral("event_id"), intCell(id)},
                       {QStringLiteral("asked_package_no"), asked ? QJsonValue(intCell(asked)) : QJsonValue(QJsonValue::Null)},
                       {QStringLiteral("answered_package_no"), intCell(answered)}};
}

}

// verifyDecodedInputSnapshot only says whether a blob fits its manifest. readDecodedInputSnapshot
// is stricter about the manifest and also fills the plot source from the same rows and the
// archived event rows.
class tst_DecodedInputSnapshotReader : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedBlobPassesBoth_data();
    void wellFormedBlobPassesBoth();
    void badBlobs_data();
    void badBlobs();
    void bombIsRefusedWithoutGrowing();
    void manifestDifferences();
    void digestsFollowRowsAndOrder();
    void plotBucketsAndSteps();
    void markersLocatedOnlyWhenUnique();
    void plotDigestAndBinding();
};

// The plot has at most 1000 buckets per channel, so 999 rows give one bucket each and 2500 rows
// have to share.
void tst_DecodedInputSnapshotReader::wellFormedBlobPassesBoth_data()
{
    QTest::addColumn<int>("rawRows");
    QTest::addColumn<int>("heartRows");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("small") << 5 << 2;
    QTest::newRow("999 rows") << 999 << 10;
    QTest::newRow("2500 rows") << 2500 << 500;
}

void tst_DecodedInputSnapshotReader::wellFormedBlobPassesBoth()
{
    QFETCH(int, rawRows);
    QFETCH(int, heartRows);
    QVector<qint32> packages;
    for (int i = 0; i < rawRows; ++i)
        packages.append(10 + i);
    QVector<std::array<quint16, 3>> heart;
    for (int i = 0; i < heartRows; ++i)
        heart.append({quint16(10 + i), quint16(70), quint16(700)});
    const QByteArray payload = payloadOf(rows(packages), heart, true);
    QCOMPARE(payload.size(), 83 + 14 * rawRows + 8 * heartRows);
    const QByteArray blob = blobOf(payload);
    const QJsonObject manifest = manifestOf(payload, rawRows, heartRows, true);
    QVERIFY(verifyDecodedInputSnapshot(blob, manifest));
    DecodedPlotSource plot;
    QVERIFY(readDecodedInputSnapshot(blob, manifest, QJsonArray(), plot));
    QCOMPARE(plot.rowCount, qint64(rawRows));
    // There is never an empty bucket: fewer rows than 1000 give as many buckets as rows, and no
    // rows give none.
    const int bins = qMin(rawRows, 1000);
    QCOMPARE(plot.channels[0].size(), bins);
    // The buckets' inclusive spans cover every row exactly once, in order.
    qint64 next = 0;
    for (const PlotBucket &b : plot.channels[2]) {
        QCOMPARE(qint64(b.firstRow), next);
        QCOMPARE(b.lastRow - b.firstRow + 1, b.rowCount);
        next = b.lastRow + 1;
        if (rawRows == 999)
            QCOMPARE(b.rowCount, 1);
    }
    QCOMPARE(next, qint64(rawRows));
    // With 2500 rows in 1000 buckets, bucket 3 starts at 7.5 rounded up to 8 and bucket 4 at 10,
    // so bucket 3 covers rows 8 and 9.
    if (rawRows == 2500) {
        // Bucket k starts at ceil(k * 2.5).
        QCOMPARE(plot.channels[0][3].firstRow, 8);
        QCOMPARE(plot.channels[0][4].firstRow, 10);
    }
    if (rawRows == 0) {
        QCOMPARE(plot.firstPackageNumber, 0);
        QCOMPARE(plot.lastPackageNumber, 0);
        QCOMPARE(manifest.value(QStringLiteral("raw_sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash("native-decoded-raw-fields-1", QCryptographicHash::Sha256).toHex()));
    }
}

// Every blob here is refused by the strict reader. The last column says whether the plain check
// accepts it, which it does in the two cases where only the manifest's flag or package-number
// count is off.
void tst_DecodedInputSnapshotReader::badBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QJsonObject>("manifest");
    QTest::addColumn<bool>("verifyAccepts");
    const QByteArray good = payloadOf(rows({1, 2, 3}), {{1, 60, 600}}, false);
    const QJsonObject goodManifest = manifestOf(good, 3, 1, false);
    QTest::newRow("3 bytes") << QByteArray("\0\0\0", 3) << goodManifest << false;
    QTest::newRow("header 0") << blobOf(QByteArray(), 0) << goodManifest << false;
    // One byte more than 40 MiB, over a stream that is itself intact.
    QTest::newRow("header 41943041") << blobOf(good, 41943041) << goodManifest << false;
    QTest::newRow("header shorter than stream") << blobOf(good, quint32(good.size() - 1)) << goodManifest << false;
    QTest::newRow("header longer than stream") << blobOf(good, quint32(good.size() + 1)) << goodManifest << false;
    QByteArray truncated = blobOf(good);
    // Three bytes less cut into the four-byte checksum at the end of the zlib stream: the data is
    // all there, but the stream never finishes.
    truncated.chop(3);
    QTest::newRow("truncated stream") << truncated << goodManifest << false;
    // Header and stream agree on 134 bytes here. Only the counts show the fault, since three raw
    // rows and one heart row make 83 + 42 + 8 = 133.
    QTest::newRow("one trailing payload byte") << blobOf(good + 'x') << goodManifest << false;
    QByteArray wrongTag = good;
    // Byte 10 lies inside the tag, which fills bytes 4 to 65, so the length and both counts stay
    // right.
    wrongTag[10] = 'X';
    QTest::newRow("wrong tag") << blobOf(wrongTag) << goodManifest << false;
    const QByteArray tooMany = payloadOf(rows({1}), {}, false, 2500001);
    QTest::newRow("raw count 2500001") << blobOf(tooMany) << manifestOf(tooMany, 1, 0, false) << false;
    // payloadOf takes a negative count to mean the real one, so -1 has to be written straight into
    // the raw count's bytes, 66 to 73.
    QByteArray minusOne = payloadOf(rows({1}), {}, false);
    for (int i = 66; i < 74; ++i)
        minusOne[i] = char(0xff);
    QTest::newRow("raw count -1") << blobOf(minusOne) << goodManifest << false;
    // A missing flag passes the plain check because the payload's flag is 0; the strict reader
    // wants the member to be present.
    QJsonObject noFlag = goodManifest;
    noFlag.remove(QStringLiteral("heart_read_succeeded"));
    QTest::newRow("manifest without flag, flag 0") << blobOf(good) << noFlag << true;
    QJsonObject otherPackages = goodManifest;
    otherPackages.insert(QStringLiteral("raw_package_number_count"), 2);
    QTest::newRow("other package-number count") << blobOf(good) << otherPackages << true;
    QJsonObject otherRawDigest = goodManifest;
    otherRawDigest.insert(QStringLiteral("raw_sha256"), QString(64, QLatin1Char('0')));
    QTest::newRow("other raw digest") << blobOf(good) << otherRawDigest << false;
    // Inflating ends normally before this byte, so it is found only by checking that the whole
    // input was used.
    QByteArray trailingBlobByte = blobOf(good);
    trailingBlobByte.append('\0');
    QTest::newRow("input left after stream") << trailingBlobByte << goodManifest << false;
}

void tst_DecodedInputSnapshotReader::badBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(QJsonObject, manifest);
    QFETCH(bool, verifyAccepts);
    QCOMPARE(verifyDecodedInputSnapshot(blob, manifest), verifyAccepts);
    DecodedPlotSource plot;
    // A leftover value, to show that a failed read clears the plot and does not leave an earlier
    // one in place.
    plot.rowCount = 7;
    QVERIFY(!readDecodedInputSnapshot(blob, manifest, QJsonArray(), plot));
    QCOMPARE(plot.rowCount, qint64(0));
}

void tst_DecodedInputSnapshotReader::bombIsRefusedWithoutGrowing()
{
    // A 1 MiB header over a stream that inflates to 100 MiB: refused by both readers once the
    // header's buffer is full, never inflated further.
    const QByteArray zeros(100 * 1024 * 1024, '\0');
    const QByteArray bomb = blobOf(zeros, 1024 * 1024);
    // Confirms that the compressed blob is smaller than the size its header claims, so its length
    // alone gives no hint of the 100 MiB behind it.
    QVERIFY(bomb.size() < 1024 * 1024);
    QVERIFY(!verifyDecodedInputSnapshot(bomb, QJsonObject()));
    DecodedPlotSource plot;
    QVERIFY(!readDecodedInputSnapshot(bomb, QJsonObject(), QJsonArray(), plot));
}

void tst_DecodedInputSnapshotReader::manifestDifferences()
{
    const QByteArray payload = payloadOf(rows({1, 2}), {}, true);
    const QByteArray blob = blobOf(payload);
    QJsonObject m = manifestOf(payload, 2, 0, true);
    // The number is right but its type is text. The strict reader does not convert, and in the
    // same way refuses 1 in place of true below.
    m.insert(QStringLiteral("raw_count"), QStringLiteral("2"));
    DecodedPlotSource first;
    QVERIFY(!readDecodedInputSnapshot(blob, m, QJsonArray(), first));
    // Rebuilt before each change so that every check has just one difference.
    m = manifestOf(payload, 2, 0, true);
    m.insert(QStringLiteral("heart_read_succeeded"), 1);
    DecodedPlotSource plot;
    QVERIFY(!readDecodedInputSnapshot(blob, m, QJsonArray(), plot));
    m = manifestOf(payload, 2, 0, true);
    m.insert(QStringLiteral("heart_count"), 1);
    QVERIFY(!verifyDecodedInputSnapshot(blob, m));
}

// One value raised by one, or two rows exchanged, must each give another raw digest. The helper's
// digests are compared first, then the reader is shown to refuse both payloads against the base
// manifest.
void tst_DecodedInputSnapshotReader::digestsFollowRowsAndOrder()
{
    const QByteArray base = payloadOf(rows({1, 2, 3}), {}, false);
    QVector<RawRow> changed = rows({1, 2, 3});
    changed[1].values[4] += 1;
    QVector<RawRow> swapped = rows({1, 2, 3});
    std::swap(swapped[0], swapped[1]);
    const QString a = manifestOf(base, 3, 0, false).value(QStringLiteral("raw_sha256")).toString();
    const QByteArray c = payloadOf(changed, {}, false);
    const QByteArray s = payloadOf(swapped, {}, false);
    QVERIFY(a != manifestOf(c, 3, 0, false).value(QStringLiteral("raw_sha256")).toString());
    QVERIFY(a != manifestOf(s, 3, 0, false).value(QStringLiteral("raw_sha256")).toString());
    // The base manifest refuses the changed rows.
    QVERIFY(!verifyDecodedInputSnapshot(blobOf(c), manifestOf(base, 3, 0, false)));
    QVERIFY(!verifyDecodedInputSnapshot(blobOf(s), manifestOf(base, 3, 0, false)));
}

void tst_DecodedInputSnapshotReader::plotBucketsAndSteps()
{
    // Only 5 to 6 goes up by exactly one; 6 to 8 skips and 8 to 8 repeats, so there are two
    // non-consecutive steps. Four rows give one bucket each, and the gap is marked on the bucket
    // where the step arrives, rows 2 and 3.
    QVector<RawRow> r = rows({5, 6, 8, 8});
    r[0].values[0] = 65535;
    r[1].values[0] = 1;
    const QByteArray payload = payloadOf(r, {}, false);
    DecodedPlotSource plot;
    QVERIFY(readDecodedInputSnapshot(blobOf(payload), manifestOf(payload, 4, 0, false), QJsonArray(), plot));
    QCOMPARE(plot.nonConsecutiveSteps, quint64(2));
    QCOMPARE(plot.firstPackageNumber, 5);
    QCOMPARE(plot.lastPackageNumber, 8);
    QVERIFY(!plot.channels[0][1].gap);
    QVERIFY(plot.channels[0][2].gap);
    QVERIFY(plot.channels[0][3].gap);
    // Unsigned comparison within one bucket.
    QVector<RawRow> many;
    // Two rows share each of the 1000 buckets, and the first bucket holds 65535 and 1. Read as
    // signed, 65535 would be -1 and become the minimum.
    for (int i = 0; i < 2000; ++i)
        many.append(RawRow{i, {quint16(i == 0 ? 65535 : 1), 0, 0, 0, 0}});
    const QByteArray big = payloadOf(many, {}, false);
    QVERIFY(readDecodedInputSnapshot(blobOf(big), manifestOf(big, 2000, 0, false), QJsonArray(), plot));
    QCOMPARE(plot.channels[0][0].maximum, quint16(65535));
    QCOMPARE(plot.channels[0][0].minimum, quint16(1));
    QCOMPARE(plot.channels[0][0].rowCount, 2);
    // The largest package number followed by the smallest is a step.
    QVector<RawRow> wrap = rows({std::numeric_limits<qint32>::max(), std::numeric_limits<qint32>::min()});
    const QByteArray w = payloadOf(wrap, {}, false);
    QVERIFY(readDecodedInputSnapshot(blobOf(w), manifestOf(w, 2, 0, false), QJsonArray(), plot));
    QCOMPARE(plot.nonConsecutiveSteps, quint64(1));
}

// Each event gives two markers, asked and then answered. A marker gets a row only when exactly one
// row has its package number; otherwise locatedRow is -1, and matchCount tells how many rows
// matched.
void tst_DecodedInputSnapshotReader::markersLocatedOnlyWhenUnique()
{
    const QByteArray payload = payloadOf(rows({10, 11, 11, 12}), {}, false);
    const QJsonObject manifest = manifestOf(payload, 4, 0, false);
    DecodedPlotSource plot;
    QVERIFY(readDecodedInputSnapshot(blobOf(payload), manifest,
                                     QJsonArray{eventRow(1, 10, 11), eventRow(2, 0, 99)}, plot));
    QCOMPARE(plot.markerTotal, qint64(4));
    QCOMPARE(plot.markers.size(), 4);
    QCOMPARE(plot.markers[0].locatedRow, 0);   // 10: one row
    QCOMPARE(plot.markers[1].locatedRow, -1);  // 11: two rows
    QCOMPARE(plot.markers[1].matchCount, 2);
    QCOMPARE(plot.markers[2].locatedRow, -1);  // 0: never located
    QCOMPARE(plot.markers[3].locatedRow, -1);  // 99: no row
    QCOMPARE(plot.markers[1].kind, 1);
    // Thirty events: 60 markers met, 24 kept.
    QJsonArray thirty;
    for (int i = 1; i <= 30; ++i)
        thirty.append(eventRow(i, 10, 12));
    QVERIFY(readDecodedInputSnapshot(blobOf(payload), manifest, thirty, plot));
    // markerTotal goes on counting past the limit, so a caller can tell that 36 of the 60 markers
    // were not kept.
    QCOMPARE(plot.markerTotal, qint64(60));
    QCOMPARE(plot.markers.size(), 24);
    // Malformed event rows fail the read.
    const QJsonObject textEventId{{QStringLiteral("event_id"), QJsonObject{{QStringLiteral("sqlite_type"), 3}, {QStringLiteral("text"), QStringLiteral("12")}}},
                                  {QStringLiteral("asked_package_no"), QJsonValue::Null},
                                  {QStringLiteral("answered_package_no"), QJsonValue::Null}};
    QVERIFY(!readDecodedInputSnapshot(blobOf(payload), manifest, QJsonArray{textEventId}, plot));
    QVERIFY(!readDecodedInputSnapshot(blobOf(payload), manifest, QJsonArray{eventRow(0, 1, 1)}, plot));
    // 4294967296 is 2 to the power 32, one past what 32 bits can hold; cut down it would turn into
    // 0 and pass for a number.
    QVERIFY(!readDecodedInputSnapshot(blobOf(payload), manifest, QJsonArray{eventRow(1, 4294967296LL, 1)}, plot));
    QVERIFY(!readDecodedInputSnapshot(blobOf(payload), manifest, QJsonArray{42}, plot));
}

// The plot digest covers the fixed plot settings and both source digests, so a change to either
// source gives another plot. Its arguments are the decoded inputs first and the output second.
void tst_DecodedInputSnapshotReader::plotDigestAndBinding()
{
    const QString a(64, QLatin1Char('a'));
    const QString b(64, QLatin1Char('b'));
    QCOMPARE(buildMinmaxPlot(a, b), buildMinmaxPlot(a, b));
    QVERIFY(buildMinmaxPlot(a, b) != buildMinmaxPlot(b, b));
    QVERIFY(buildMinmaxPlot(a, b) != buildMinmaxPlot(a, a));
    // The descriptor in ascending key order, hashed independently.
    const QByteArray descriptor = "{\"axis\":\"consumed_row_index_not_seconds\",\"bins\":1000,"
        "\"bucket_coordinates\":\"inclusive_consumed_row_spans\",\"channels\":\"bvp,gsr,resp,resp2,pressure\","
        "\"contract\":\"native-decoded-minmax-plot-1\",\"decoded_inputs_sha256\":\"" + a.toLatin1()
        + "\",\"interpolation\":false,\"marker_limit\":24,\"output_sha256\":\"" + b.toLatin1() + "\"}";
    QCOMPARE(buildMinmaxPlot(a, b), QString::fromLatin1(QCryptographicHash::hash(descriptor, QCryptographicHash::Sha256).toHex()));
    // The binding takes the output digest before the decoded one, the reverse of buildMinmaxPlot.
    // All are plain strings, so the compiler does not notice an exchange.
    const QJsonObject archived = minmaxPlotBinding(QStringLiteral("archived"), QStringLiteral("u"), b, a, buildMinmaxPlot(a, b));
    QCOMPARE(archived.value(QStringLiteral("signal_plot_contract")).toString(), QStringLiteral("native-decoded-minmax-plot-1"));
    // With only a summary there is no plot source. The contract and source digest are then empty
    // strings, but all six members stay, so readers need not test for missing keys.
    const QJsonObject summaryOnly = minmaxPlotBinding(QStringLiteral("summary_only"), QStringLiteral("u"), QString(), QString(), QString());
    QCOMPARE(summaryOnly.value(QStringLiteral("signal_plot_contract")).toString(), QString());
    QCOMPARE(summaryOnly.value(QStringLiteral("plot_source_sha256")).toString(), QString());
    QCOMPARE(summaryOnly.keys().size(), 6);
}

QTEST_GUILESS_MAIN(tst_DecodedInputSnapshotReader)
#include "tst_DecodedInputSnapshotReader.moc"
