// The decoded-inputs blob of an archived analysis run, as both snapshot readers take it from
// the workflow database. The manifest is worked out here by a plain second reading of the same
// bytes, so the readers must accept exactly the well-formed blobs.
#include "FuzzSupport.h"

#include "next/store/analysis/DecodedInputSnapshotReader.h"
#include "workflow/service/DecodedAnalysisInput.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <zlib.h>

namespace {

// Checks two readers of a compressed snapshot blob against an independent decoder written here.
// sampleBlob() makes seeds with the real builder, while plainReading() inflates and parses the
// fuzzed bytes and derives the manifest that both readers are then given. Within the size limit,
// the readers must accept a blob exactly when plainReading() does. An accepted plot must also
// cover its rows without gaps, and a refused one must stay empty.
QByteArray sampleBlob(int rows, int heartRows, bool flag)
{
    QVector<int> packages;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<PulseRecord> heart;
    for (int i = 0; i < rows; ++i) {
        // Package numbers run 1, 2, 2, 4, 5, 5, 7, so the seeds contain both repeated and skipped
        // numbers.
        packages.append(i % 3 == 2 ? i : i + 1);
        ClassicDatabase::ChartRow row{};
        row[0] = quint8(i);
        row[7] = quint8(0xff - i);
        raw.append(row);
    }
    for (int i = 0; i < heartRows; ++i) {
        PulseRecord p;
        p.time = i;
        p.hr = quint16(60 + i);
        heart.append(p);
    }
    return buildDecodedInputSnapshot(packages, raw, heart, flag);
}

// Reads big-endian, so 00 00 00 53 gives 83. The caller must make sure that the range lies inside
// the array.
quint64 be(const QByteArray &b, int at, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

// The second reading: true with the manifest when the blob is well formed.
bool plainReading(const QByteArray &blob, QJsonObject &manifest)
{
    if (blob.size() < 4)
        return false;
    const quint64 header = be(blob, 0, 4);
    // 83 bytes is the size with no records: a 4-byte text length, 62 bytes of text, two 8-byte
    // counts and a flag byte. The upper bound limits what a fuzzed header can make this allocate.
    if (header < 83 || header > 4 * 1024 * 1024)
        return false;
    // The spare byte exposes a stream that inflates beyond its declared length, either as a
    // different produced size or as a buffer error.
    QByteArray payload(int(header) + 1, '\0');
    uLongf produced = uLongf(payload.size());
    uLong consumed = uLong(blob.size() - 4);
    // uncompress2 sets consumed to the input it used, so comparing it refuses bytes left after the
    // end of the zlib stream.
    if (uncompress2(reinterpret_cast<Bytef *>(payload.data()), &produced,
                    reinterpret_cast<const Bytef *>(blob.constData() + 4), &consumed) != Z_OK
        || produced != header || consumed != uLong(blob.size() - 4))
        return false;
    payload.resize(int(produced));
    QByteArray tag;
    const QString text = QStringLiteral("native-decoded-input-snapshot-1");
    // The tag is the text as QDataStream writes a QString: a big-endian byte length (31
    // characters, so 62), then UTF-16 with the high byte first.
    for (int s = 24; s >= 0; s -= 8)
        tag.append(char(quint32(text.size() * 2) >> s));
    for (QChar c : text)
        tag.append(char(c.unicode() >> 8)).append(char(c.unicode()));
    if (!payload.startsWith(tag))
        return false;
    const quint64 raw = be(payload, 66, 8);
    const quint64 heart = be(payload, 74, 8);
    const int flag = quint8(payload.at(82));
    // The counts are bounded before the multiplication, so the sum cannot overflow. Seven raw and
    // two heart records need 83 + 98 + 16 = 197 bytes.
    if (raw > 2500000 || heart > 500000 || flag > 1 || 83 + 14 * raw + 8 * heart != header)
        return false;
    QCryptographicHash rawHash(QCryptographicHash::Sha256);
    QCryptographicHash heartHash(QCryptographicHash::Sha256);
    rawHash.addData("native-decoded-raw-fields-1");
    heartHash.addData("native-decoded-heart-fields-1");
    int at = 83;
    // Each record is hashed behind its 8-byte big-endian index. The offset carries on into the
    // heart loop, which starts at 83 + 14 * raw.
    for (quint64 i = 0; i < raw; ++i, at += 14) {
        QByteArray index;
        for (int s = 56; s >= 0; s -= 8)
            index.append(char(i >> s));
        rawHash.addData(index + payload.mid(at, 14));
    }
    for (quint64 i = 0; i < heart; ++i, at += 8) {
        QByteArray index;
        for (int s = 56; s >= 0; s -= 8)
            index.append(char(i >> s));
        heartHash.addData(index + payload.mid(at, 8));
    }
    manifest = QJsonObject{{QStringLiteral("raw_count"), double(raw)},
                           {QStringLiteral("raw_package_number_count"), double(raw)},
                           {QStringLiteral("heart_count"), double(heart)},
                           {QStringLiteral("heart_read_succeeded"), flag == 1},
                           {QStringLiteral("raw_sha256"), QString::fromLatin1(rawHash.result().toHex())},
                           {QStringLiteral("heart_sha256"), QString::fromLatin1(heartHash.result().toHex())}};
    return true;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("empty.bin"), sampleBlob(0, 0, false)},
            {QStringLiteral("small.bin"), sampleBlob(7, 2, true)},
            {QStringLiteral("buckets.bin"), sampleBlob(1200, 40, true)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray blob = Fuzz::bytes(data, size);
    QJsonObject manifest;
    const bool wellFormed = plainReading(blob, manifest);
    // One event with no answer is enough for the marker check below, which expects two markers
    // even when the blob has no rows.
    const QJsonArray events{QJsonObject{
        {QStringLiteral("event_id"), QJsonObject{{QStringLiteral("sqlite_type"), 1}, {QStringLiteral("text"), QStringLiteral("1")}}},
        {QStringLiteral("asked_package_no"), QJsonObject{{QStringLiteral("sqlite_type"), 1}, {QStringLiteral("text"), QStringLiteral("2")}}},
        {QStringLiteral("answered_package_no"), QJsonValue::Null}}};
    DecodedPlotSource plot;
    const bool verified = verifyDecodedInputSnapshot(blob, manifest);
    const bool read = readDecodedInputSnapshot(blob, manifest, events, plot);
    // Above the limit plainReading() refuses on size alone, so its verdict says nothing about the
    // readers. A blob under four bytes counts as header 0 and is still compared.
    if (be(blob.size() >= 4 ? blob : QByteArray(4, '\0'), 0, 4) <= 4 * 1024 * 1024) {
        FUZZ_REQUIRE(verified == wellFormed);
        FUZZ_REQUIRE(read == wellFormed);
    }
    FUZZ_REQUIRE(!read || verified);
    if (read) {
        FUZZ_REQUIRE(plot.rowCount == qint64(manifest.value(QStringLiteral("raw_count")).toDouble()));
        // The buckets must tile the rows in order. lastRow is inclusive, so rows 0 to 9 count as
        // 10 and the next bucket starts at 10.
        qint64 covered = 0;
        for (const PlotBucket &b : plot.channels[0]) {
            FUZZ_REQUIRE(b.firstRow == covered && b.rowCount == b.lastRow - b.firstRow + 1);
            covered = b.lastRow + 1;
        }
        FUZZ_REQUIRE(covered == plot.rowCount);
        FUZZ_REQUIRE(plot.markerTotal == 2 && plot.markers.size() == 2);
    } else {
        FUZZ_REQUIRE(plot.rowCount == 0 && plot.markers.isEmpty());
    }
    // An empty manifest never passes the strict reader.
    FUZZ_REQUIRE(!readDecodedInputSnapshot(blob, QJsonObject(), events, plot));
    return 0;
}
