/*
 * Turns the rows an analysis run consumed into two records of the same data: a compressed snapshot
 * holding the values, and a JSON manifest holding counts and SHA-256 digests. The forms that take
 * whole pulse rows reduce them first and then call the forms that take DecodedAnalysisRows.
 * putConsumedWords lays out a raw row's words for both records, so they agree on word order and
 * byte order. The layouts are a format: changing a width, an order or a tag string changes the
 * output for unchanged rows.
 */
#include "workflow/service/DecodedAnalysisInput.h"

#include "platform/Sha256Digest.h"

#include <QDataStream>
#include <QtEndian>

#include <cstring>

#include <zlib.h>

namespace {

// Word offsets of the consumed channels in a chart row (little-endian words bvp, gsr, temp,
// resp, resp2, bheg, pressure).
constexpr int kBvp = 0;
// Offsets 4 and 10 (temp and bheg) are skipped, so a change in those channels alters neither the
// snapshot nor the digest.
constexpr int kGsr = 2;
constexpr int kResp = 6;
constexpr int kResp2 = 8;
constexpr int kPressure = 12;

// Four bytes of package number plus five two-byte words make 14; four bytes of time plus two words
// make 8. The snapshot's length prefix is computed from these sizes, so they must match what its
// loops write.
constexpr int kRawRecordBytes = 14;
constexpr int kHeartRecordBytes = 8;

quint16 word(const ClassicDatabase::ChartRow &row, int offset)
{
    return qFromLittleEndian<quint16>(row.data() + offset);
}

// Writes the five consumed words big-endian; returns the position after them.
uchar *putConsumedWords(uchar *out, const ClassicDatabase::ChartRow &row)
{
    for (int offset : {kBvp, kGsr, kResp, kResp2, kPressure}) {
        qToBigEndian<quint16>(word(row, offset), out);
        out += 2;
    }
    return out;
}

// Fingerprint records are hashed in batches; the digest is the same as row by row.
class BatchedSha256
{
public:
    // One piece must fit the 64 KiB buffer, because it is copied whole after a flush and not
    // split; the pieces here are the tags and records of 22 or 16 bytes.
    void add(const uchar *data, int length)
    {
        if (m_used + length > int(sizeof m_buffer))
            flush();
        std::memcpy(m_buffer + m_used, data, size_t(length));
        m_used += length;
    }
    QString hex()
    {
        // The last partial batch is still in the buffer and would be missing from the digest
        // without this.
        flush();
        return m_digest.hexDigest();
    }

private:
    void flush()
    {
        if (m_used > 0)
            m_digest.addData(reinterpret_cast<const char *>(m_buffer), size_t(m_used));
        m_used = 0;
    }

    Sha256Digest m_digest;
    uchar m_buffer[1 << 16];
    int m_used = 0;
};

// Gives the bytes of qCompress(stream, 6) (four-byte big-endian length, then one zlib stream)
// while the stream is handed over in pieces: deflate decides alike however its input is split.
class SnapshotDeflater
{
public:
    explicit SnapshotDeflater(quint32 total)
    {
        // If this fails, m_ok stays false, feed skips its loop and finish returns an empty array.
        m_ok = deflateInit(&m_zip, 6) == Z_OK;
        m_out.resize(4);
        qToBigEndian<quint32>(total, m_out.data());
    }
    ~SnapshotDeflater() { deflateEnd(&m_zip); }
    // A copy would share the zlib state, and both destructors would then end it.
    SnapshotDeflater(const SnapshotDeflater &) = delete;
    SnapshotDeflater &operator=(const SnapshotDeflater &) = delete;

    void add(const uchar *data, int length)
    {
        // A piece may straddle two buffers: with 65530 bytes used, 14 new bytes go in as 6, a
        // feed, then 8. If reserve has filled the buffer exactly, the first round copies nothing
        // and just feeds.
        while (length > 0) {
            const int room = int(sizeof m_pending) - m_used;
            const int take = std::min(room, length);
            std::memcpy(m_pending + m_used, data, size_t(take));
            m_used += take;
            data += take;
            length -= take;
            if (m_used == int(sizeof m_pending))
                feed(Z_NO_FLUSH);
        }
    }
    // Reserves count bytes in the pending piece (count at most 64); the caller fills them.
    uchar *reserve(int count)
    {
        // A reserved record is never split, so the buffer may be fed short of full. The caller
        // must fill the bytes before the next call on this object, which may feed or overwrite
        // them.
        if (m_used + count > int(sizeof m_pending))
            feed(Z_NO_FLUSH);
        uchar *at = m_pending + m_used;
        m_used += count;
        return at;
    }
    QByteArray finish()
    {
        // Z_FINISH makes deflate write out what it still holds and the zlib trailer, so this is
        // called once, after the last row.
        feed(Z_FINISH);
        if (!m_ok)
            return QByteArray();
        m_out.squeeze();
        return m_out;
    }

private:
    void feed(int flush)
    {
        m_zip.next_in = m_pending;
        m_zip.avail_in = uInt(m_used);
        // Runs deflate until the pending input is used up, collecting output in pieces of up to 64
        // KiB. Z_BUF_ERROR is not fatal in itself: it means that this call could make no progress.
        while (m_ok) {
            uchar piece[1 << 16];
            m_zip.next_out = piece;
            m_zip.avail_out = sizeof piece;
            const int rc = deflate(&m_zip, flush);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                m_ok = false;
                break;
            }
            m_out.append(reinterpret_cast<const char *>(piece), int(sizeof piece - m_zip.avail_out));
            // A completely filled piece may mean that more output is waiting, so without a flush
            // the loop ends only when room is left over.
            if (rc == Z_STREAM_END || (flush == Z_NO_FLUSH && m_zip.avail_in == 0 && m_zip.avail_out != 0))
                break;
            // When finishing, no progress despite free room would repeat forever, so it counts as
            // failure.
            if (flush == Z_FINISH && rc == Z_BUF_ERROR && m_zip.avail_out != 0) {
                m_ok = false;
                break;
            }
        }
        // Reset on failure too, so that add and reserve keep finding room.
        m_used = 0;
    }

    // The zeroed struct leaves the allocator hooks null, which makes deflateInit use zlib's own.
    z_stream m_zip{};
    bool m_ok = false;
    QByteArray m_out;
    uchar m_pending[1 << 16];
    int m_used = 0;
};

}

QVector<DecodedHeartRow> decodedHeartRows(const QVector<PulseRecord> &heartRows)
{
    QVector<DecodedHeartRow> rows;
    rows.reserve(heartRows.size());
    for (const PulseRecord &row : heartRows)
        rows.append(DecodedHeartRow{row.time, row.hr, row.hrRaw});
    return rows;
}

QByteArray buildDecodedInputSnapshot(const QVector<int> &packageNumbers,
                                     const QVector<ClassicDatabase::ChartRow> &rawRows,
                                     const QVector<PulseRecord> &heartRows,
                                     bool heartReadSucceeded)
{
    return buildDecodedInputSnapshot(
        DecodedAnalysisRows{packageNumbers, rawRows, decodedHeartRows(heartRows), heartReadSucceeded});
}

QByteArray buildDecodedInputSnapshot(const DecodedAnalysisRows &rows)
{
    // The limits also keep the length within 32 bits: 2500000 * 14 + 500000 * 8 is 39000000 bytes
    // plus the header. Equal counts are required because the raw loop reads packageNumbers by the
    // raw row's index.
    if (rows.raw.size() > DecodedAnalysisInput::rawRowLimit
        || rows.heart.size() > DecodedAnalysisInput::heartRowLimit
        || rows.packageNumbers.size() != rows.raw.size())
        return QByteArray();

    QByteArray header;
    {
        QDataStream out(&header, QIODevice::WriteOnly);
        // Pinning the version keeps the encoding of the string the same under later Qt releases.
        out.setVersion(QDataStream::Qt_5_12);
        out.setByteOrder(QDataStream::BigEndian);
        out << QStringLiteral("native-decoded-input-snapshot-1") << qint64(rows.raw.size())
            << qint64(rows.heart.size()) << quint8(rows.heartReadSucceeded ? 1 : 0);
        if (out.status() != QDataStream::Ok)
            return QByteArray();
    }
    // The rows follow as the same stream would write them (all values big-endian).
    const qint64 total = header.size() + kRawRecordBytes * qint64(rows.raw.size())
        + kHeartRecordBytes * qint64(rows.heart.size());
    // The prefix must equal the number of bytes fed below. The header takes 83 bytes (4 + 62 for
    // the string, 8 + 8 for the counts, 1 for the flag), so two raw rows and one heart row give 83
    // + 28 + 8 = 119.
    SnapshotDeflater zip{quint32(total)};
    zip.add(reinterpret_cast<const uchar *>(header.constData()), header.size());
    for (int i = 0; i < rows.raw.size(); ++i) {
        uchar *out = zip.reserve(kRawRecordBytes);
        qToBigEndian<qint32>(rows.packageNumbers.at(i), out);
        putConsumedWords(out + 4, rows.raw.at(i));
    }
    for (const DecodedHeartRow &heart : rows.heart) {
        uchar *out = zip.reserve(kHeartRecordBytes);
        qToBigEndian<qint32>(heart.time, out);
        qToBigEndian<quint16>(heart.hr, out + 4);
        qToBigEndian<quint16>(heart.hrRaw, out + 6);
    }
    return zip.finish();
}

QJsonObject buildDecodedAnalysisInput(const QVector<int> &packageNumbers,
                                      const QVector<ClassicDatabase::ChartRow> &rawRows,
                                      const QVector<PulseRecord> &heartRows,
                                      bool heartReadSucceeded)
{
    return buildDecodedAnalysisInput(
        DecodedAnalysisRows{packageNumbers, rawRows, decodedHeartRows(heartRows), heartReadSucceeded});
}

QJsonObject buildDecodedAnalysisInput(const DecodedAnalysisRows &rows)
{
    const QVector<int> &packageNumbers = rows.packageNumbers;
    const QVector<ClassicDatabase::ChartRow> &rawRows = rows.raw;
    const QVector<DecodedHeartRow> &heartRows = rows.heart;
    const bool heartReadSucceeded = rows.heartReadSucceeded;
    BatchedSha256 raw;
    static const char rawTag[] = "native-decoded-raw-fields-1";
    // The tag goes in first, without its terminating zero, so the raw and heart digests differ
    // even when both have no rows.
    raw.add(reinterpret_cast<const uchar *>(rawTag), int(sizeof rawTag - 1));
    for (int i = 0; i < rawRows.size(); ++i) {
        uchar record[22];
        qToBigEndian<qint64>(qint64(i), record);
        // No count check here: a raw row without a package number is hashed with -1, and the
        // manifest lists both counts so the difference shows.
        qToBigEndian<qint32>(i < packageNumbers.size() ? packageNumbers.at(i) : -1, record + 8);
        putConsumedWords(record + 12, rawRows.at(i));
        raw.add(record, int(sizeof record));
    }

    BatchedSha256 heart;
    static const char heartTag[] = "native-decoded-heart-fields-1";
    heart.add(reinterpret_cast<const uchar *>(heartTag), int(sizeof heartTag - 1));
    for (int j = 0; j < heartRows.size(); ++j) {
        const DecodedHeartRow &row = heartRows.at(j);
        uchar record[16];
        // Hashing the index ties each record to its position; the 16 bytes are index 8, time 4, hr
        // 2 and hrRaw 2.
        qToBigEndian<qint64>(qint64(j), record);
        qToBigEndian<qint32>(row.time, record + 8);
        qToBigEndian<quint16>(row.hr, record + 12);
        qToBigEndian<quint16>(row.hrRaw, record + 14);
        heart.add(record, int(sizeof record));
    }

    QJsonObject manifest;
    manifest.insert(QStringLiteral("contract"), QStringLiteral("native-decoded-analysis-input-1"));
    manifest.insert(QStringLiteral("source"),
                    QStringLiteral("decoded_sqlite_rows_in_consumed_order"));
    manifest.insert(QStringLiteral("raw_count"), double(rawRows.size()));
    manifest.insert(QStringLiteral("raw_package_number_count"), double(packageNumbers.size()));
    manifest.insert(QStringLiteral("heart_count"), double(heartRows.size()));
    manifest.insert(QStringLiteral("heart_read_succeeded"), heartReadSucceeded);
    manifest.insert(QStringLiteral("raw_fields"),
                    QStringLiteral("row_index,package_number,bvp,gsr,resp,resp2,pressure"));
    // The value called package_number here is the heart row's time field.
    manifest.insert(QStringLiteral("heart_fields"),
                    QStringLiteral("row_index,package_number,hr,hr_raw"));
    manifest.insert(QStringLiteral("raw_sha256"), raw.hex());
    manifest.insert(QStringLiteral("heart_sha256"), heart.hex());
    // These four are fixed at false whatever the rows hold, since nothing here checks such
    // properties.
    manifest.insert(QStringLiteral("original_wire_verified"), false);
    manifest.insert(QStringLiteral("complete_recording_verified"), false);
    manifest.insert(QStringLiteral("sampling_rate_verified"), false);
    manifest.insert(QStringLiteral("synchronization_verified"), false);
    manifest.insert(QStringLiteral("raw_reader_limit"), double(DecodedAnalysisInput::rawRowLimit));
    manifest.insert(QStringLiteral("heart_reader_limit"),
                    double(DecodedAnalysisInput::heartRowLimit));
    return manifest;
}
