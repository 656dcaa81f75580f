#pragma once

#include "evidence/SealedJsonEnvelope.h"
#include "next/recovery/SealedRecordChain.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class HeldFile;

namespace KestrilonNext {

// The protected session bundle (".ksnbundle"): "KSNEXT-SESSION-BUNDLE-1\n", then records of a
// 32-bit big-endian length and one sealed envelope, chained by the SHA-256 of the previous sealed
// bytes: one manifest, the data chunks of every member, one complete record. Every failure is a
// KestrilonNext::Error with the user message.

using BundleCancelFlag = std::shared_ptr<std::atomic_bool>;
using BundleProgress = std::function<void(qint64 done, qint64 total)>;
using BundleManifestCallback = std::function<void(const QJsonObject &manifest)>;
using BundleChunkCallback = std::function<void(const QString &member, const QByteArray &bytes)>;

namespace SessionBundleFormat {
extern const QByteArray magic;                      // 24 bytes
constexpr qint64 maximumRecordBytes = 2097152;      // sealed envelope, inclusive
constexpr int maximumRecords = 20000;
constexpr qint64 maximumFileBytes = 3221225472LL;   // 3 GiB
constexpr qint64 chunkBytes = 262144;
constexpr qint64 maximumMemberBytes = 1073741824LL; // 1 GiB
constexpr qint64 maximumTotalBytes = 2147483648LL;  // 2 GiB
constexpr int maximumMembers = 1024;
extern const QString manifestContract;              // "next-session-bundle-1"
extern const QString envelopeKind;                  // "session_bundle_envelope"
extern const QString journalMember;                 // "journal.ksnsession"
extern const char *const cancelledMessage;
}

// True when the flag exists and is set.
bool bundleCancelled(const BundleCancelFlag &cancel);
// Throws the cancel message when the flag is set.
void throwIfBundleCancelled(const BundleCancelFlag &cancel);

// Writes a bundle's records through `sink`, which answers false on a short write.
class BundleRecordWriter : public SealedRecordChainWriter
{
public:
    explicit BundleRecordWriter(Sink sink);
};

// Reads records from a held bundle file. Before every record it proves that the file is still the
// one it opened (same object, size and times, still under its name), and every length is checked
// against the bytes left before it is used.
class BundleRecordReader
{
public:
    struct Source
    {
        std::shared_ptr<HeldFile> folder;
        std::shared_ptr<HeldFile> file;
        QByteArray name;
        qint64 size = 0;
    };

    BundleRecordReader(BundleCancelFlag cancel, Source source, qint64 offset);

    QJsonObject readRecord();
    qint64 offset() const { return m_offset; }
    bool atEnd() const { return m_offset == m_source.size; }
    // The identity check run before every record.
    void verifySource() const;

private:
    BundleCancelFlag m_cancel;
    Source m_source;
    qint32 m_sequence = 0;
    QString m_previous;
    qint64 m_offset = 0;
    QByteArray m_buffer;
};

bool isAllowedBundleMember(const QString &name);
void validateSessionBundleManifest(const QJsonObject &manifest);

// Opens a bundle for reading: not a link anywhere on its path, a regular file of at most 3 GiB that
// starts with the magic; else "Invalid/oversized protected bundle".
BundleRecordReader::Source openBundleSource(const QString &path);

QJsonObject readSessionBundle(const QString &path, const BundleCancelFlag &cancel,
                              const BundleProgress &progress = BundleProgress(),
                              const BundleManifestCallback &onManifest = BundleManifestCallback(),
                              const BundleChunkCallback &onChunk = BundleChunkCallback());
// The same over a source already open (the writer's read-back of its own pending file).
QJsonObject readSessionBundle(const BundleRecordReader::Source &source, const BundleCancelFlag &cancel,
                              const BundleProgress &progress, const BundleManifestCallback &onManifest,
                              const BundleChunkCallback &onChunk);
QJsonObject verifySessionBundle(const QString &path, const BundleCancelFlag &cancel,
                                const BundleProgress &progress = BundleProgress());

// A path made absolute and clean ('/' separators, no "." or ".." components).
QString absoluteBundlePath(const QString &path);

}
