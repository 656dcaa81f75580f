#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>

#include <memory>

class Sha256Digest;

namespace KestrilonNext {

// Reads a recorded device file (raw 40-byte packets, nothing else), or an in-memory copy of one,
// packet by packet into recorded frame objects, with a running SHA-256 of what it delivered. Strict:
// one bad slot, another identity or kind, or a size change ends the read for good; nothing is
// repaired, skipped or resynchronised. Error texts are translated in "RecordedFilePlayback".
class RecordedPacketReader
{
public:
    static constexpr int packetBytes = 40;
    static constexpr qint64 maximumSnapshotBytes = 40000000;

    RecordedPacketReader();
    ~RecordedPacketReader();
    RecordedPacketReader(const RecordedPacketReader &) = delete;
    RecordedPacketReader &operator=(const RecordedPacketReader &) = delete;

    // Only a regular file is opened, and without blocking, so that a FIFO or a device node named
    // by the user can never hang the caller.
    bool openFile(const QString &path, QString *error = nullptr);
    bool openSnapshot(const std::shared_ptr<const QByteArray> &snapshot, QString *error = nullptr);
    bool readNext(QJsonObject *frame, bool *end, QString *error = nullptr);
    // The same checks, digest and count as readNext() without building the frame object: for
    // readers that only pass over packets (the audit, frames outside a window).
    bool skipNext(qint32 *deviceType, bool *end, QString *error = nullptr);
    void close();

    std::shared_ptr<const QByteArray> memorySnapshot() const { return m_snapshot; }
    qint64 framesRead() const { return m_delivered; }
    // 32 raw bytes after a clean read to the end; empty otherwise.
    QByteArray digest() const;

private:
    bool fail(QString *error, const char *message, bool markFailed);
    bool readPacket(bool *end, QString *error);

    QByteArray m_packet;

    QFile m_file;
    QBuffer m_memory;
    QIODevice *m_active = nullptr;
    std::shared_ptr<const QByteArray> m_snapshot;
    QByteArray m_identity;
    qint64 m_delivered = 0;
    qint64 m_pinnedSize = 0;
    bool m_failed = false;
    bool m_endReached = false;
    std::unique_ptr<Sha256Digest> m_digest;
};

// Decodes one recorded packet's payload by kind (2 and 4: the twelve kind-4 channels plus "MMHG"
// and "SPO2" at payload bytes 24 and 25; 5: the ten kind-5 channels).
QJsonObject decodeRecordedFields(const QByteArray &packet);

}
