#pragma once

#include "evidence/SealedJsonEnvelope.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

// Writes sealed records one after another through `sink`, which answers false on a short write.
// Each record is prefixed by its big-endian length and carries "sequence" and the digest of the
// record before it ("previous"), so a reader notices any record cut, swapped or removed.
class SealedRecordChainWriter
{
public:
    using Sink = std::function<bool(const char *data, qint64 size)>;
    struct Format
    {
        QString envelopeKind;
        qint64 maximumRecordBytes = 0;
        // True when a member path needs no JSON escaping, so its data record can be built directly.
        bool (*plainMember)(const QString &path) = nullptr;
        const char *tooLargeMessage = nullptr;
        const char *writeFailedMessage = nullptr;
    };

    SealedRecordChainWriter(Sink sink, Format format);

    void writeRecord(QJsonObject record);
    // The data record {"kind": "data", "path", "offset", "data": Base64 of the chunk}: the same
    // record as writeRecord() makes, its compact text built directly (a chunk's text is 350 KB).
    void writeDataRecord(const QString &path, qint64 offset, const QByteArray &chunk);

private:
    void writeSealed(const QByteArray &sealed);

    Sink m_sink;
    Format m_format;
    qint32 m_sequence = 0;
    QString m_previous;
    SealedJsonEnvelope::Sealer m_sealer;
};

// The chunk a data record carries, when the record continues `member` at `offset` within its
// `size`: kind "data", the member's path, that offset, and canonical Base64 of 1 to `chunkBytes`
// bytes. Anything else throws `message`.
QByteArray requireDataChunk(const QJsonObject &record, const QString &member, qint64 offset, qint64 size,
                            qint64 chunkBytes, const char *message);

}
