#include "workflow/service/DecodedAnalysisInput.h"

#include "platform/Sha256Digest.h"

#include <QDataStream>
#include <QtEndian>

#include <cstring>

namespace {

// Word offsets of the consumed channels in a chart row (little-endian words bvp, gsr, temp,
// resp, resp2, bheg, pressure).
constexpr int kBvp = 0;
constexpr int kGsr = 2;
constexpr int kResp = 6;
constexpr int kResp2 = 8;
constexpr int kPressure = 12;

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
    void add(const uchar *data, int length)
    {
        if (m_used + length > int(sizeof m_buffer))
            flush();
        std::memcpy(m_buffer + m_used, data, size_t(length));
        m_used += length;
    }
    QString hex()
    {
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

}

QByteArray buildDecodedInputSnapshot(const QVector<int> &packageNumbers,
                                     const QVector<ClassicDatabase::ChartRow> &rawRows,
                                     const QVector<PulseRecord> &heartRows,
                                     bool heartReadSucceeded)
{
    if (rawRows.size() > DecodedAnalysisInput::rawRowLimit
        || heartRows.size() > DecodedAnalysisInput::heartRowLimit
        || packageNumbers.size() != rawRows.size())
        return QByteArray();

    QByteArray stream;
    {
        QDataStream out(&stream, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_12);
        out.setByteOrder(QDataStream::BigEndian);
        out << QStringLiteral("native-decoded-input-snapshot-1") << qint64(rawRows.size())
            << qint64(heartRows.size()) << quint8(heartReadSucceeded ? 1 : 0);
        if (out.status() != QDataStream::Ok)
            return QByteArray();
    }
    // The rows are laid out as the same stream would write them (all values big-endian),
    // straight into one buffer.
    const qint64 headerSize = stream.size();
    const qint64 total = headerSize + 14 * qint64(rawRows.size()) + 8 * qint64(heartRows.size());
    stream.resize(int(total));
    uchar *out = reinterpret_cast<uchar *>(stream.data()) + headerSize;
    for (int i = 0; i < rawRows.size(); ++i) {
        qToBigEndian<qint32>(packageNumbers.at(i), out);
        out = putConsumedWords(out + 4, rawRows.at(i));
    }
    for (const PulseRecord &heart : heartRows) {
        qToBigEndian<qint32>(heart.time, out);
        qToBigEndian<quint16>(heart.hr, out + 4);
        qToBigEndian<quint16>(heart.hrRaw, out + 6);
        out += 8;
    }
    return qCompress(stream, 6);
}

QJsonObject buildDecodedAnalysisInput(const QVector<int> &packageNumbers,
                                      const QVector<ClassicDatabase::ChartRow> &rawRows,
                                      const QVector<PulseRecord> &heartRows,
                                      bool heartReadSucceeded)
{
    BatchedSha256 raw;
    static const char rawTag[] = "native-decoded-raw-fields-1";
    raw.add(reinterpret_cast<const uchar *>(rawTag), int(sizeof rawTag - 1));
    for (int i = 0; i < rawRows.size(); ++i) {
        uchar record[22];
        qToBigEndian<qint64>(qint64(i), record);
        qToBigEndian<qint32>(i < packageNumbers.size() ? packageNumbers.at(i) : -1, record + 8);
        putConsumedWords(record + 12, rawRows.at(i));
        raw.add(record, int(sizeof record));
    }

    BatchedSha256 heart;
    static const char heartTag[] = "native-decoded-heart-fields-1";
    heart.add(reinterpret_cast<const uchar *>(heartTag), int(sizeof heartTag - 1));
    for (int j = 0; j < heartRows.size(); ++j) {
        const PulseRecord &row = heartRows.at(j);
        uchar record[16];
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
    manifest.insert(QStringLiteral("heart_fields"),
                    QStringLiteral("row_index,package_number,hr,hr_raw"));
    manifest.insert(QStringLiteral("raw_sha256"), raw.hex());
    manifest.insert(QStringLiteral("heart_sha256"), heart.hex());
    manifest.insert(QStringLiteral("original_wire_verified"), false);
    manifest.insert(QStringLiteral("complete_recording_verified"), false);
    manifest.insert(QStringLiteral("sampling_rate_verified"), false);
    manifest.insert(QStringLiteral("synchronization_verified"), false);
    manifest.insert(QStringLiteral("raw_reader_limit"), double(DecodedAnalysisInput::rawRowLimit));
    manifest.insert(QStringLiteral("heart_reader_limit"),
                    double(DecodedAnalysisInput::heartRowLimit));
    return manifest;
}
