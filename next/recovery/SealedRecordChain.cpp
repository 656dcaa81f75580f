/*
 * Turns JSON records into a chain of length-prefixed sealed blobs, and checks the data records
 * when they are read back. Both writing methods build the same kind of envelope and meet in
 * writeSealed(), which keeps the digest that the next record has to name. The sequence number and
 * that digest are shared state, so the order of calls is the order of the chain.
 */
#include "next/recovery/SealedRecordChain.h"

#include "evidence/KestrilonNextError.h"
#include "platform/Sha256Digest.h"

namespace KestrilonNext {

SealedRecordChainWriter::SealedRecordChainWriter(Sink sink, Format format)
    : m_sink(std::move(sink))
    , m_format(std::move(format))
{
}

void SealedRecordChainWriter::writeRecord(QJsonObject record)
{
    // The number is used up before sealing and writing, so a throw further down leaves a gap and
    // the chain can't be continued with this writer.
    record.insert(QStringLiteral("sequence"), m_sequence);
    ++m_sequence;
    record.insert(QStringLiteral("previous"), m_previous);
    writeSealed(m_sealer.seal(QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                                          {QStringLiteral("kind"), m_format.envelopeKind},
                                          {QStringLiteral("record"), record}}));
}

void SealedRecordChainWriter::writeDataRecord(const QString &path, qint64 offset, const QByteArray &chunk)
{
    if (!m_format.plainMember(path)) {
        writeRecord(QJsonObject{{QStringLiteral("kind"), QStringLiteral("data")},
                                {QStringLiteral("path"), path},
                                {QStringLiteral("offset"), double(offset)},
                                {QStringLiteral("data"), QString::fromLatin1(chunk.toBase64())}});
        return;
    }
    // The same compact text QJsonDocument writes (keys sorted), without building a 350 KB QString.
    QByteArray compact;
    // Base64 needs 4 characters for every 3 bytes, rounded up: 10 bytes give (10 + 2) / 3 * 4 =
    // 16. The extra 512 leaves room for the envelope text around it.
    compact.reserve(int((chunk.size() + 2) / 3 * 4 + 512));
    // Values are pasted in unescaped, which is why plainMember() has to accept the path first. A
    // new field must go in at its sorted place, or the text differs from what writeRecord() seals.
    compact += "{\"contract\":\"";
    compact += SealedJsonEnvelope::contract.toLatin1();
    compact += "\",\"kind\":\"";
    compact += m_format.envelopeKind.toLatin1();
    compact += "\",\"record\":{\"data\":\"";
    compact += chunk.toBase64();
    compact += "\",\"kind\":\"data\",\"offset\":";
    compact += QByteArray::number(offset);
    compact += ",\"path\":\"";
    compact += path.toLatin1();
    compact += "\",\"previous\":\"";
    compact += m_previous.toLatin1();
    compact += "\",\"sequence\":";
    compact += QByteArray::number(m_sequence);
    compact += "}}";
    ++m_sequence;
    writeSealed(m_sealer.sealCompact(compact));
}

void SealedRecordChainWriter::writeSealed(const QByteArray &sealed)
{
    if (sealed.size() > m_format.maximumRecordBytes)
        throw Error(QString::fromUtf8(m_format.tooLargeMessage));
    // The limit was tested before this narrowing and before any byte reaches the sink. A size of
    // 70000 goes out as 00 01 11 70.
    const quint32 size = quint32(sealed.size());
    const char head[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    if (!m_sink(head, 4) || !m_sink(sealed.constData(), sealed.size()))
        throw Error(QString::fromUtf8(m_format.writeFailedMessage));
    // The digest covers the sealed bytes without their length prefix, and moves on only once both
    // writes have succeeded.
    m_previous = Sha256Digest::hexOf(sealed);
}

QByteArray requireDataChunk(const QJsonObject &record, const QString &member, qint64 offset, qint64 size,
                            qint64 chunkBytes, const char *message)
{
    const QJsonValue data = record.value(QStringLiteral("data"));
    const QJsonValue at = record.value(QStringLiteral("offset"));
    const QByteArray text = data.toString().toLatin1();
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &chunk = decoded.decoded;
    // Encoding the bytes again must give the same text, so the single byte "A" is accepted only as
    // "QQ==". The chunk may not run past the member either: with size 10 and offset 8, 2 bytes
    // pass and 3 fail. Refusing an empty chunk guarantees that a reading loop moves forward.
    if (record.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("data"))
        || record.value(QStringLiteral("path")) != QJsonValue(member) || !at.isDouble()
        || at.toDouble() != double(offset) || !data.isString()
        || decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || chunk.isEmpty()
        || chunk.size() > chunkBytes || offset + chunk.size() > size || chunk.toBase64() != text)
        throw Error(QString::fromUtf8(message));
    return chunk;
}

}
