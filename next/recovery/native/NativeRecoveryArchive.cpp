/*
 * Reads and writes a chain of sealed JSON records behind a fixed header. Reading goes through one
 * cursor whose offset, record count and last digest move on with every record, so records can only
 * be taken in file order: manifest, data chunks, closing record. The manifest is checked before
 * its callback runs, but a file's checksum and the closing record are checked after that file's
 * chunks have been handed out. A caller must therefore treat received chunks as provisional until
 * the read returns.
 */
#include "next/recovery/native/NativeRecoveryArchive.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "platform/Sha256Digest.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace KestrilonNext {

namespace NativeRecoveryArchiveFormat {
const QByteArray magic = QByteArrayLiteral("KSNATIVE-RECOVERY-1\n");
const QString envelopeKind = QStringLiteral("native_recovery_envelope");
}

using namespace NativeRecoveryArchiveFormat;

namespace {

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A missing or non-number value fails here instead of converting to 0, which would pass for the
// sequence of the first record.
bool numberEquals(const QJsonValue &value, qint64 expected)
{
    return value.isDouble() && value.toDouble() == double(expected);
}

// Member paths are a closed set of plain ASCII names that need no JSON escaping.
bool plainMemberText(const QString &path)
{
    // The \A and \z anchors cover the whole text, where a closing $ would let a trailing newline
    // through. An empty path fails because of the +.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_./ -]+\\z"));
    return plain.match(path).hasMatch();
}

}

NativeRecoveryArchiveWriter::NativeRecoveryArchiveWriter(Sink sink)
    : SealedRecordChainWriter(std::move(sink),
                              {envelopeKind, maximumEnvelopeBytes, &plainMemberText, "Recovery envelope bound exceeded",
                               "Recovery chunk write failed"})
{
}

QJsonObject readNextRecoveryRecord(NativeRecoveryRecordReader &reader)
{
    throwIfRecoveryCancelled(reader.cancel);
    const qint64 left = reader.device->size() - reader.offset;
    // Four bytes are the length prefix. The count is tested before the read, so with a limit of
    // 20000 the last record accepted has sequence 19999.
    if (left < 4 || reader.recordsRead >= maximumRecords)
        fail("Missing recovery footer or envelope bound");
    unsigned char head[4];
    reader.device->readAt(reinterpret_cast<char *>(head), 4, reader.offset);
    // The bytes 00 00 01 00 give 256. A prefix with its top bit set becomes negative in the cast
    // and falls to the length < 1 test below.
    const qint32 length = qint32(quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8
                                 | quint32(head[3]));
    // This comes before the buffer is allocated, so a damaged prefix cannot ask for more memory
    // than the envelope limit or more bytes than the file has left.
    if (length < 1 || length > maximumEnvelopeBytes || left - 4 < length)
        fail("Truncated recovery chunk");
    QByteArray sealed(length, Qt::Uninitialized);
    reader.device->readAt(sealed.data(), length, reader.offset + 4);
    const QJsonObject envelope = SealedJsonEnvelope::open(sealed);
    const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
    const qint32 expected = reader.recordsRead;
    ++reader.recordsRead;
    // The first record needs sequence 0 and a "previous" that is present as an empty string, since
    // the cursor starts with no digest. Removing, repeating or swapping records breaks one of the
    // two links.
    const QJsonValue previous = record.value(QStringLiteral("previous"));
    if (envelope.value(QStringLiteral("kind")) != QJsonValue(envelopeKind)
        || !numberEquals(record.value(QStringLiteral("sequence")), expected) || !previous.isString()
        || previous.toString() != reader.previousDigest)
        fail("Recovery envelope chain mismatch");
    // The digest covers the sealed bytes without their length prefix, while the offset skips both:
    // a 300-byte envelope moves it by 304.
    reader.previousDigest = Sha256Digest::hexOf(sealed);
    reader.offset += 4 + qint64(length);
    return record;
}

QJsonObject readNativeRecoveryArchive(const QString &path, const RecoveryCancelFlag &cancel,
                                      const RecoveryManifestCallback &onManifest,
                                      const RecoveryChunkCallback &onChunk, const RecoveryProgress &progress)
{
    LockedFile archive(path, maximumArchiveBytes);
    if (archive.size() < magic.size())
        fail("Invalid native recovery archive");
    QByteArray head(magic.size(), '\0');
    archive.readAt(head.data(), head.size(), 0);
    if (head != magic)
        fail("Invalid native recovery archive");

    NativeRecoveryRecordReader reader;
    reader.cancel = cancel;
    reader.device = &archive;
    reader.offset = magic.size();
    const QJsonObject first = readNextRecoveryRecord(reader);
    if (first.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("manifest")))
        fail("Missing recovery manifest");
    const QJsonObject manifest = first.value(QStringLiteral("manifest")).toObject();
    validateNativeRecoveryManifest(manifest);
    const QJsonValue inspection = manifest.value(QStringLiteral("inspection"));
    const QJsonValue activation = inspection.toObject().value(QStringLiteral("activation_allowed"));
    // The flag has to be present and false; a manifest that merely leaves it out is refused too.
    if (!inspection.isObject()
        || inspection.toObject().value(QStringLiteral("contract"))
               != QJsonValue(QStringLiteral("native-isolated-recovery-inspection-1"))
        || !activation.isBool() || activation.toBool())
        fail("Missing recovery inspection summary");
    if (onManifest)
        onManifest(manifest);

    const qint64 total = qint64(manifest.value(QStringLiteral("total_bytes")).toDouble());
    qint64 done = 0;
    const QJsonArray files = manifest.value(QStringLiteral("files")).toArray();
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QString member = entry.value(QStringLiteral("path")).toString();
        const qint64 size = qint64(entry.value(QStringLiteral("size")).toDouble());
        Sha256Digest digest;
        qint64 offset = 0;
        // An empty file has no data records, so the loop is skipped, yet its checksum is still
        // compared below.
        while (offset < size) {
            const QByteArray chunk = requireDataChunk(readNextRecoveryRecord(reader), member, offset, size, chunkBytes,
                                                      "Invalid recovery chunk offset/path");
            digest.addData(chunk);
            if (onChunk)
                onChunk(member, chunk);
            offset += chunk.size();
            done += chunk.size();
            if (progress)
                progress(done, total);
        }
        if (digest.hexDigest() != entry.value(QStringLiteral("sha256")).toString())
            fail("Recovery file checksum mismatch");
    }

    const QJsonObject footer = readNextRecoveryRecord(reader);
    // The digest ties the closing record to the manifest read at the start, and the offset test
    // refuses bytes after it.
    if (footer.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("complete"))
        || footer.value(QStringLiteral("manifest_digest")) != QJsonValue(jsonDigest(manifest))
        || reader.offset != archive.size())
        fail("Incomplete recovery footer or trailing bytes");
    // What was read was still the file's at the end.
    archive.verifyUnchanged();
    return manifest;
}

QJsonObject verifyNativeRecoveryArchive(const QString &path, const RecoveryCancelFlag &cancel,
                                        const RecoveryProgress &progress)
{
    return readNativeRecoveryArchive(path, cancel, RecoveryManifestCallback(), RecoveryChunkCallback(), progress);
}

}
