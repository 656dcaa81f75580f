#pragma once

#include "evidence/SealedJsonEnvelope.h"
#include "next/recovery/native/RecoveryFilePrimitives.h"
#include "next/recovery/SealedRecordChain.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

// The native recovery archive (".ksnnative"): "KSNATIVE-RECOVERY-1\n", then records of a
// big-endian 32-bit length (1..2,097,152) and one sealed envelope each, chained by sequence and
// the SHA-256 of the previous sealed bytes: one manifest, the data chunks of every member in
// manifest order, one complete record.
namespace NativeRecoveryArchiveFormat {
extern const QByteArray magic; // 20 bytes
extern const QString envelopeKind; // "native_recovery_envelope"
constexpr qint64 maximumEnvelopeBytes = 2097152;
constexpr int maximumRecords = 20000;
constexpr qint64 chunkBytes = 262144;
constexpr qint64 maximumArchiveBytes = 3221225472LL;
}

// Appends records to a borrowed output positioned after the magic; the sink answers false on a
// short write. The caller checks the cancel flag between records.
class NativeRecoveryArchiveWriter : public SealedRecordChainWriter
{
public:
    explicit NativeRecoveryArchiveWriter(Sink sink);
};

// One archive being read: the held file, where the next record starts, and the chain so far.
struct NativeRecoveryRecordReader
{
    RecoveryCancelFlag cancel;
    LockedFile *device = nullptr;
    qint64 offset = 0;
    qint32 recordsRead = 0;
    QString previousDigest;
};

QJsonObject readNextRecoveryRecord(NativeRecoveryRecordReader &reader);

using RecoveryManifestCallback = std::function<void(const QJsonObject &manifest)>;
using RecoveryChunkCallback = std::function<void(const QString &member, const QByteArray &bytes)>;
using RecoveryProgress = std::function<void(qint64 done, qint64 total)>;

// Proves every byte of an archive in one pass and answers its manifest.
QJsonObject readNativeRecoveryArchive(const QString &path, const RecoveryCancelFlag &cancel,
                                      const RecoveryManifestCallback &onManifest = RecoveryManifestCallback(),
                                      const RecoveryChunkCallback &onChunk = RecoveryChunkCallback(),
                                      const RecoveryProgress &progress = RecoveryProgress());
QJsonObject verifyNativeRecoveryArchive(const QString &path, const RecoveryCancelFlag &cancel,
                                        const RecoveryProgress &progress = RecoveryProgress());

}
