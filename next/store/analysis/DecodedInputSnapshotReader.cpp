/*
 * Unpacks the compressed decoded inputs of a run and checks them against its manifest. Both
 * readers follow one path: blob bounds, inflation to the announced length, tag, counts and flag,
 * then one pass over the raw and heart rows that feeds a FieldDigest for each kind.
 * verifyDecodedInputSnapshot() stops at the verdict, while readDecodedInputSnapshot() also passes
 * the raw rows to a PlotSourceAccumulator. PayloadCursor only moves forward, so the reads must
 * keep the order of the payload.
 */
#include "next/store/analysis/DecodedInputSnapshotReader.h"

#include "platform/Sha256Digest.h"

#include <QJsonValue>

#include <zlib.h>

#include <array>

namespace {

// Four length bytes and 31 characters of two bytes each: 4 + 62 = 66.
constexpr int kTagBytes = 66;
// The payload without its rows: 66 tag bytes, two 8-byte counts and the flag byte, 66 + 16 + 1 =
// 83.
constexpr qint64 kFixedBytes = 83;
// A 4-byte package number and five 2-byte channel values.
constexpr int kRawRowBytes = 14;
constexpr int kHeartRowBytes = 8;
constexpr int kDigestChunk = 65535;

// Each name is hashed ahead of its rows, so raw and heart digests differ even when there are no
// rows.
const char kRawFieldsName[] = "native-decoded-raw-fields-1";
const char kHeartFieldsName[] = "native-decoded-heart-fields-1";

quint32 headerLength(const QByteArray &blob)
{
    const auto *b = reinterpret_cast<const unsigned char *>(blob.constData());
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// Inflates into a buffer of exactly the header's length: a stream that would give more, or
// less, or has input left over, is refused. The buffer never grows past the header, so a
// small blob cannot make the reader allocate more than the bounded header says.
bool inflateExact(const QByteArray &blob, quint32 expected, QByteArray &payload)
{
    payload = QByteArray(int(expected), Qt::Uninitialized);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    unsigned char spare = 0;
    // The cast drops const only to suit zlib's interface; inflate does not write to its input. The
    // 4 skips the length header.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(blob.constData() + 4));
    stream.avail_in = uInt(blob.size() - 4);
    // zlib rejects a null output pointer, so a length of zero gets the address of a spare byte,
    // with avail_out 0 keeping it unwritten.
    stream.next_out = expected ? reinterpret_cast<Bytef *>(payload.data()) : &spare;
    stream.avail_out = expected;
    const int rc = inflate(&stream, Z_FINISH);
    // A stream that is too long runs out of room before Z_STREAM_END, one that is too short fails
    // on total_out, and bytes behind the stream remain in avail_in. Z_STREAM_END also means that
    // zlib's checksum over the output matched.
    const bool ok = rc == Z_STREAM_END && stream.total_out == expected && stream.avail_in == 0;
    inflateEnd(&stream);
    return ok;
}

// Big-endian cursor over the payload; reading past the end sets the failure flag.
class PayloadCursor
{
public:
    // Keeps a pointer into the bytes and no copy, so the payload must outlive the cursor and stay
    // unchanged.
    explicit PayloadCursor(const QByteArray &bytes)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.constData())), m_size(bytes.size())
    {
    }

    bool failed() const { return m_failed; }
    bool atEnd() const { return m_pos == m_size; }
    // Returns the next count bytes and steps over them. A failure sticks: later reads fail too,
    // even ones that would fit, so a caller can read several fields and ask failed() once.
    // Comparing with the remaining bytes avoids an overflow of m_pos + count.
    const char *take(int count)
    {
        if (m_failed || count < 0 || m_size - m_pos < count) {
            m_failed = true;
            return nullptr;
        }
        const char *at = reinterpret_cast<const char *>(m_data + m_pos);
        m_pos += count;
        return at;
    }
    // A failed read gives 0, which only failed() tells apart from a stored 0.
    quint64 u64()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(take(8));
        quint64 v = 0;
        for (int i = 0; p && i < 8; ++i)
            v = (v << 8) | p[i];
        return v;
    }
    quint32 u32()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(take(4));
        return p ? (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3] : 0;
    }
    quint16 u16()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(take(2));
        return p ? quint16((p[0] << 8) | p[1]) : 0;
    }
    quint8 u8()
    {
        const auto *p = reinterpret_cast<const unsigned char *>(take(1));
        return p ? p[0] : 0;
    }

private:
    const unsigned char *m_data;
    int m_size;
    int m_pos = 0;
    bool m_failed = false;
};

// Builds the tag as the payload carries it: a 32-bit byte length, here 62, then the UTF-16 units
// with the high byte first. This is how QDataStream writes a QString in big-endian order.
QByteArray serialisedTag()
{
    const QString tag = QStringLiteral("native-decoded-input-snapshot-1");
    QByteArray bytes;
    const quint32 count = quint32(tag.size() * 2);
    bytes.append(char(count >> 24)).append(char(count >> 16)).append(char(count >> 8)).append(char(count));
    for (QChar c : tag)
        bytes.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    return bytes;
}

// Eight bytes, most significant first: index 258 ends in 01 02.
void appendIndex(QByteArray &buffer, qint64 index)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        buffer.append(char(quint64(index) >> shift));
}

// The field digest: the field-set name, then per row its index and stored bytes. The input is
// handed to the hash in chunks, so it never holds more than about 64 KiB.
class FieldDigest
{
public:
    explicit FieldDigest(const char *name) { m_buffer.append(name); }
    // The index in front of the row ties its bytes to their position, so swapping two different
    // rows changes the digest. A raw row adds 8 + 14 = 22 bytes to the buffer.
    void add(qint64 index, const char *row, int bytes)
    {
        appendIndex(m_buffer, index);
        m_buffer.append(row, bytes);
        if (m_buffer.size() > kDigestChunk) {
            m_digest.addData(m_buffer);
            m_buffer.clear();
        }
    }
    // Hashes what is left in the buffer, so it belongs after the last add().
    QString finish()
    {
        m_digest.addData(m_buffer);
        m_buffer.clear();
        return m_digest.hexDigest();
    }

private:
    Sha256Digest m_digest;
    QByteArray m_buffer;
};

bool blobBoundsHold(const QByteArray &blob)
{
    // The size test must come first, since headerLength() reads four bytes without checking.
    return blob.size() >= 4 && blob.size() <= kDecodedInputBlobMaximum
           && headerLength(blob) <= kDecodedInputPayloadMaximum;
}

}

bool verifyDecodedInputSnapshot(const QByteArray &blob, const QJsonObject &inputManifest)
{
    if (!blobBoundsHold(blob))
        return false;
    QByteArray payload;
    if (!inflateExact(blob, headerLength(blob), payload))
        return false;
    PayloadCursor cursor(payload);
    const char *tag = cursor.take(kTagBytes);
    if (!tag || QByteArray::fromRawData(tag, kTagBytes) != serialisedTag())
        return false;
    const quint64 rawCount = cursor.u64();
    const quint64 heartCount = cursor.u64();
    const quint8 flag = cursor.u8();
    if (cursor.failed() || rawCount > quint64(kDecodedInputRawMaximum)
        || heartCount > quint64(kDecodedInputHeartMaximum) || flag > 1)
        return false;
    // The default of -1 makes a missing or non-numeric count differ from every stored count. A
    // missing heart flag reads as false here, where the strict reader insists on a JSON boolean.
    if (inputManifest.value(QStringLiteral("raw_count")).toDouble(-1) != double(rawCount)
        || inputManifest.value(QStringLiteral("heart_count")).toDouble(-1) != double(heartCount)
        || inputManifest.value(QStringLiteral("heart_read_succeeded")).toBool(false) != (flag == 1))
        return false;
    FieldDigest raw(kRawFieldsName);
    for (quint64 i = 0; i < rawCount; ++i) {
        const char *row = cursor.take(kRawRowBytes);
        if (!row)
            return false;
        raw.add(qint64(i), row, kRawRowBytes);
    }
    FieldDigest heart(kHeartFieldsName);
    for (quint64 i = 0; i < heartCount; ++i) {
        const char *row = cursor.take(kHeartRowBytes);
        if (!row)
            return false;
        heart.add(qint64(i), row, kHeartRowBytes);
    }
    // Bytes left over after the last heart row are refused, as the counts must account for the
    // whole payload.
    if (cursor.failed() || !cursor.atEnd())
        return false;
    return inputManifest.value(QStringLiteral("raw_sha256")).toString() == raw.finish()
           && inputManifest.value(QStringLiteral("heart_sha256")).toString() == heart.finish();
}

bool readDecodedInputSnapshot(const QByteArray &blob, const QJsonObject &inputManifest,
                              const QJsonArray &eventRows, DecodedPlotSource &plotSource)
{
    plotSource = DecodedPlotSource();
    if (!blobBoundsHold(blob) || headerLength(blob) < 1)
        return false;
    const quint32 expected = headerLength(blob);
    QByteArray payload;
    if (!inflateExact(blob, expected, payload))
        return false;
    PayloadCursor cursor(payload);
    const char *tag = cursor.take(kTagBytes);
    if (!tag || QByteArray::fromRawData(tag, kTagBytes) != serialisedTag())
        return false;
    // A stored count of 2^63 or more turns negative in the cast and is refused by the range test
    // below.
    const qint64 rawCount = qint64(cursor.u64());
    const qint64 heartCount = qint64(cursor.u64());
    const quint8 flag = cursor.u8();
    if (cursor.failed() || rawCount < 0 || rawCount > kDecodedInputRawMaximum || heartCount < 0
        || heartCount > kDecodedInputHeartMaximum || flag > 1)
        return false;
    // Two raw rows and one heart row need 83 + 28 + 8 = 119 bytes. With both counts at their
    // maximum the sum is 39000083, still within the payload limit.
    if (qint64(expected) != kFixedBytes + kRawRowBytes * rawCount + kHeartRowBytes * heartCount)
        return false;
    const QJsonValue manifestRaw = inputManifest.value(QStringLiteral("raw_count"));
    const QJsonValue manifestHeart = inputManifest.value(QStringLiteral("heart_count"));
    const QJsonValue manifestPackages = inputManifest.value(QStringLiteral("raw_package_number_count"));
    const QJsonValue manifestFlag = inputManifest.value(QStringLiteral("heart_read_succeeded"));
    // The package number count must equal the raw count, because each raw row carries one.
    if (!manifestRaw.isDouble() || manifestRaw.toDouble() != double(rawCount)
        || !manifestHeart.isDouble() || manifestHeart.toDouble() != double(heartCount)
        || !manifestPackages.isDouble() || manifestPackages.toDouble() != double(rawCount)
        || !manifestFlag.isBool() || manifestFlag.toBool() != (flag == 1))
        return false;
    // Markers are collected before the rows, since addRawRow() looks up each row's package number
    // among them.
    PlotSourceAccumulator plot(rawCount);
    if (!plot.collectMarkers(eventRows))
        return false;
    FieldDigest raw(kRawFieldsName);
    for (qint64 i = 0; i < rawCount; ++i) {
        const char *row = cursor.take(kRawRowBytes);
        if (!row)
            return false;
        const auto *b = reinterpret_cast<const unsigned char *>(row);
        const qint32 package = qint32((quint32(b[0]) << 24) | (quint32(b[1]) << 16)
                                      | (quint32(b[2]) << 8) | quint32(b[3]));
        std::array<quint16, 5> values{};
        // Channel c lies at bytes 4 + 2c and 5 + 2c, so channel 4 ends at byte 13, the last of the
        // row.
        for (int c = 0; c < 5; ++c)
            values[size_t(c)] = quint16((b[4 + 2 * c] << 8) | b[5 + 2 * c]);
        plot.addRawRow(i, package, values);
        raw.add(i, row, kRawRowBytes);
    }
    FieldDigest heart(kHeartFieldsName);
    for (qint64 i = 0; i < heartCount; ++i) {
        const char *row = cursor.take(kHeartRowBytes);
        if (!row)
            return false;
        heart.add(i, row, kHeartRowBytes);
    }
    if (cursor.failed() || !cursor.atEnd())
        return false;
    if (inputManifest.value(QStringLiteral("raw_sha256")).toString() != raw.finish()
        || inputManifest.value(QStringLiteral("heart_sha256")).toString() != heart.finish())
        return false;
    // Assigned only after both digests match; every earlier return leaves the output reset.
    plotSource = plot.finish();
    return true;
}
