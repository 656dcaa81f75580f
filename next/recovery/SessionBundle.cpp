/*
 * Opens a session bundle, walks its chain of sealed records and accepts it only when all of it
 * fits together. The manifest comes first and is validated before anything relies on it; the
 * members' chunks follow in manifest order, and a footer naming the manifest's digest closes the
 * file. The record reader carries offset, sequence and previous digest from one record to the
 * next, so records can only be read in order. Callbacks see data before the footer is checked, so
 * their results count as complete only when readSessionBundle() returns normally.
 */
#include "next/recovery/SessionBundle.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "platform/HeldFile.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace KestrilonNext {

namespace SessionBundleFormat {
const QByteArray magic = QByteArrayLiteral("KSNEXT-SESSION-BUNDLE-1\n");
const QString manifestContract = QStringLiteral("next-session-bundle-1");
const QString envelopeKind = QStringLiteral("session_bundle_envelope");
const QString journalMember = QStringLiteral("journal.ksnsession");
const char *const cancelledMessage = "Operation cancelled; no completed backup/restore was published";
}

using namespace SessionBundleFormat;

namespace {

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A JSON number holding exactly this integer.
bool numberEquals(const QJsonValue &value, qint64 expected)
{
    return value.isDouble() && value.toDouble() == double(expected);
}

const QStringList &journalStates()
{
    static const QStringList states{QStringLiteral("incomplete_unterminated"), QStringLiteral("incomplete_torn_tail"),
                                    QStringLiteral("stopped_partial"),
                                    QStringLiteral("complete_operator_marked_bench")};
    return states;
}

const QStringList &mediaStates()
{
    static const QStringList states{QStringLiteral("absent"), QStringLiteral("unverified_partial"),
                                    QStringLiteral("unverified_failed"), QStringLiteral("verified")};
    return states;
}

}

bool bundleCancelled(const BundleCancelFlag &cancel)
{
    // An empty flag means that the operation can't be cancelled.
    return cancel && cancel->load();
}

void throwIfBundleCancelled(const BundleCancelFlag &cancel)
{
    if (bundleCancelled(cancel))
        fail(cancelledMessage);
}

QString absoluteBundlePath(const QString &path)
{
    // An empty path stays empty instead of being resolved to some folder. Other paths are made
    // absolute and folded as text, so "/data/x/../s.ksnbundle" becomes "/data/s.ksnbundle".
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// isAllowedBundleMember() doubles as the test for paths that need no JSON escaping: the names it
// accepts hold only ASCII letters, digits, '/', '.' and '-'. A name added there must keep to that,
// or the directly built data record is wrong.
BundleRecordWriter::BundleRecordWriter(Sink sink)
    : SealedRecordChainWriter(std::move(sink),
                              {envelopeKind, maximumRecordBytes, &isAllowedBundleMember, "Bundle record too large",
                               "Cannot persist protected session chunk"})
{
}

BundleRecordReader::BundleRecordReader(BundleCancelFlag cancel, Source source, qint64 offset)
    : m_cancel(std::move(cancel))
    , m_source(std::move(source))
    , m_offset(offset)
{
}

// Compares the file with what it was at opening in two ways: through the open handle, which shows
// a change in place, and through its name in the held folder, which shows another file put there
// instead.
void BundleRecordReader::verifySource() const
{
    HeldFile::Identity now;
    HeldFile::Identity named;
    const HeldFile::Identity &opened = m_source.file->opened();
    if (m_source.file->describe(now) != HeldFile::Fault::None || !now.sameObject(opened) || !now.sameState(opened)
        || HeldFile::describeName(m_source.folder.get(), m_source.name, HeldFile::Kind::File, named)
               != HeldFile::Fault::None
        || !named.sameObject(opened) || !named.sameState(opened))
        fail("Invalid/oversized protected bundle");
}

QJsonObject BundleRecordReader::readRecord()
{
    // Cancelling takes effect between records, so a record already being read is finished first.
    throwIfBundleCancelled(m_cancel);
    verifySource();
    const qint64 left = m_source.size - m_offset;
    if (left < 4)
        fail("Truncated session bundle; no complete footer");
    unsigned char head[4];
    if (m_source.file->readAt(reinterpret_cast<char *>(head), 4, m_offset) != HeldFile::Fault::None)
        fail("Invalid/oversized protected bundle");
    const quint32 length = quint32(head[0]) << 24 | quint32(head[1]) << 16 | quint32(head[2]) << 8 | quint32(head[3]);
    // The length is bounded before the buffer is resized, so a damaged prefix can't demand a huge
    // allocation.
    if (length == 0 || length > quint32(maximumRecordBytes))
        fail("Invalid/truncated/bounded bundle record");
    // The body has to fit in what follows the prefix: with 100 bytes left, a length of 96 passes
    // and 97 fails. The cap on the sequence bounds how many records one file can make the reader
    // process.
    if (left - 4 < qint64(length) || m_sequence >= maximumRecords)
        fail("Invalid/truncated/bounded bundle record");
    m_buffer.resize(int(length));
    if (m_source.file->readAt(m_buffer.data(), length, m_offset + 4) != HeldFile::Fault::None)
        fail("Invalid/oversized protected bundle");
    const QJsonObject envelope = SealedJsonEnvelope::open(m_buffer);
    const QJsonObject record = envelope.value(QStringLiteral("record")).toObject();
    if (envelope.value(QStringLiteral("kind")) != QJsonValue(envelopeKind)
        || !numberEquals(record.value(QStringLiteral("sequence")), m_sequence)
        || record.value(QStringLiteral("previous")).toString() != m_previous)
        fail("Bundle order/chain mismatch");
    // Hashes the sealed bytes without the prefix, exactly as the writer does. The state advances
    // only after the record has passed, and the offset skips prefix and body together.
    m_previous = Sha256Digest::hexOf(m_buffer);
    ++m_sequence;
    m_offset += 4 + qint64(length);
    return record;
}

bool isAllowedBundleMember(const QString &name)
{
    static const QSet<QString> fixed{journalMember,
                                     QStringLiteral("media/recording.mp4"),
                                     QStringLiteral("media/recording.part.mp4"),
                                     QStringLiteral("media/audio-original.wav"),
                                     QStringLiteral("media/audio-original.part.wav"),
                                     QStringLiteral("media/capture-intent.json"),
                                     QStringLiteral("media/receipt.json")};
    // \A and \z tie the pattern to the whole name; a closing $ would also accept a trailing
    // newline. Because names match exactly, absolute paths and ".." can't get through.
    static const QRegularExpression annotation(QStringLiteral(
        "\\Amedia/annotation-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.json\\z"));
    return fixed.contains(name) || annotation.match(name).hasMatch();
}

// Throws on the first rule the manifest breaks. readSessionBundle() relies on this having run: it
// converts paths and sizes from the manifest without testing them again.
void validateSessionBundleManifest(const QJsonObject &manifest)
{
    // "database_included" must be present and false; leaving it out is refused too, as a missing
    // value is no bool.
    if (manifest.value(QStringLiteral("contract")) != QJsonValue(manifestContract)
        || !manifest.value(QStringLiteral("database_included")).isBool()
        || manifest.value(QStringLiteral("database_included")).toBool())
        fail("Unsupported session bundle contract");
    const QJsonObject binding = manifest.value(QStringLiteral("binding")).toObject();
    for (const char *key : {"exam_id", "snapshot_digest", "session_id"}) {
        const QJsonValue value = binding.value(QLatin1String(key));
        if (!value.isString() || value.toString().isEmpty())
            fail("Missing frozen bundle binding");
    }
    const QJsonValue filesValue = manifest.value(QStringLiteral("files"));
    // toArray() and toObject() give empty results for a wrong type, so the tests below fail
    // cleanly on malformed input. The journal has to be the first entry, and therefore its chunks
    // come first in the stream.
    const QJsonArray files = filesValue.toArray();
    if (!filesValue.isArray() || files.isEmpty() || files.size() > maximumMembers
        || files.at(0).toObject().value(QStringLiteral("path")) != QJsonValue(journalMember))
        fail("Invalid bundle file inventory");
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    QSet<QString> seen;
    qint64 total = 0;
    for (const QJsonValue &value : files) {
        const QJsonObject entry = value.toObject();
        const QJsonValue path = entry.value(QStringLiteral("path"));
        const QJsonValue size = entry.value(QStringLiteral("size"));
        const QJsonValue sha = entry.value(QStringLiteral("sha256"));
        // A size that isn't a number becomes -1 and fails. Fractions such as 10.5 fail the floor()
        // comparison, so the later conversion to qint64 loses nothing.
        const double bytes = size.toDouble(-1);
        if (!value.isObject() || !path.isString() || !isAllowedBundleMember(path.toString())
            || seen.contains(path.toString()) || !size.isDouble() || !(bytes >= 0)
            || bytes > double(maximumMemberBytes) || std::floor(bytes) != bytes || !sha.isString()
            || !hex.match(sha.toString()).hasMatch())
            fail("Unsafe/duplicate/invalid bundle file entry");
        seen.insert(path.toString());
        total += qint64(bytes);
        // Tested after each entry rather than once at the end, so the running sum never exceeds
        // the limit by more than one member's size.
        if (total > maximumTotalBytes)
            fail("Bundle exceeds total size limit");
    }
    const QJsonValue totalBytes = manifest.value(QStringLiteral("total_bytes"));
    const QJsonValue mediaPresent = manifest.value(QStringLiteral("media_present"));
    // Sizes of 100 and 50 require a "total_bytes" of exactly 150. A missing total reads as -1,
    // which no sum can equal.
    if (totalBytes.toDouble(-1) != double(total) || !mediaPresent.isBool())
        fail("Bundle total/directory metadata mismatch");
    // Without a media directory the journal must be the only entry. The reverse is allowed:
    // "media_present" may be true while only the journal is listed.
    if (!mediaPresent.toBool() && files.size() != 1)
        fail("Unexpected media without media directory");
    const QJsonValue journalState = manifest.value(QStringLiteral("journal_state"));
    const QJsonValue mediaState = manifest.value(QStringLiteral("media_state"));
    if (!journalState.isString() || !journalStates().contains(journalState.toString()) || !mediaState.isString()
        || !mediaStates().contains(mediaState.toString()))
        fail("Unsupported saved session/media state");
    // Both sides are bools that must differ: "absent" with media present gives true == true and
    // fails, and "verified" without media gives false == false and fails as well.
    if ((mediaState.toString() == QLatin1String("absent")) == mediaPresent.toBool())
        fail("Media presence/state mismatch");
}

// Holds the folder first and opens the file relative to it, so verifySource() can later look the
// name up in that same folder. Each failure on the way throws the same message.
BundleRecordReader::Source openBundleSource(const QString &path)
{
    BundleRecordReader::Source source;
    QList<QByteArray> folders;
    if (!NewFile::splitPath(absoluteBundlePath(path), folders, source.name))
        fail("Invalid/oversized protected bundle");
    HeldFile folder = NewFile::holdFolder(folders);
    if (!folder.isValid())
        fail("Invalid/oversized protected bundle");
    HeldFile::Fault fault = HeldFile::Fault::None;
    HeldFile file = HeldFile::openFile(folder, source.name, fault);
    if (fault != HeldFile::Fault::None || !file.isValid())
        fail("Invalid/oversized protected bundle");
    source.size = file.opened().size;
    QByteArray head(magic.size(), '\0');
    // The size is tested before the read, so a file shorter than the magic is refused without
    // reading it.
    if (source.size > maximumFileBytes || source.size < magic.size()
        || file.readAt(head.data(), head.size(), 0) != HeldFile::Fault::None || head != magic)
        fail("Invalid/oversized protected bundle");
    file.adviseSequential();
    // Shared ownership lets copies of the Source use the same open handles, which close when the
    // last copy is gone.
    source.folder = std::make_shared<HeldFile>(std::move(folder));
    source.file = std::make_shared<HeldFile>(std::move(file));
    return source;
}

QJsonObject readSessionBundle(const QString &path, const BundleCancelFlag &cancel, const BundleProgress &progress,
                              const BundleManifestCallback &onManifest, const BundleChunkCallback &onChunk)
{
    return readSessionBundle(openBundleSource(path), cancel, progress, onManifest, onChunk);
}

QJsonObject readSessionBundle(const BundleRecordReader::Source &source, const BundleCancelFlag &cancel,
                              const BundleProgress &progress, const BundleManifestCallback &onManifest,
                              const BundleChunkCallback &onChunk)
{
    // Records start directly behind the magic, which openBundleSource() has already compared.
    BundleRecordReader reader(cancel, source, magic.size());
    const QJsonObject first = reader.readRecord();
    if (first.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("manifest")))
        fail("Missing encrypted bundle manifest");
    const QJsonObject manifest = first.value(QStringLiteral("manifest")).toObject();
    validateSessionBundleManifest(manifest);
    // Called after validation and before the first chunk, so a receiver can prepare its targets
    // from a checked manifest.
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
        // A member of size 0 has no data records: the loop is skipped, onChunk is not called for
        // it, and its listed digest must be that of empty input. Otherwise the chunks must join
        // without gaps until the size is reached, though they may be shorter than chunkBytes.
        while (offset < size) {
            const QByteArray chunk = requireDataChunk(reader.readRecord(), member, offset, size, chunkBytes,
                                                      "Invalid bundle chunk/path/offset");
            digest.addData(chunk);
            if (onChunk)
                onChunk(member, chunk);
            offset += chunk.size();
            done += chunk.size();
            if (progress)
                progress(done, total);
        }
        // The digest is known only after the member's last chunk, so onChunk has by then received
        // bytes that may still be rejected here.
        if (digest.hexDigest() != entry.value(QStringLiteral("sha256")).toString())
            fail("Restored file checksum mismatch");
    }

    const QJsonObject footer = reader.readRecord();
    // The manifest digest ties the footer to the manifest read at the start, and atEnd() refuses
    // anything appended behind it.
    if (footer.value(QStringLiteral("kind")) != QJsonValue(QStringLiteral("complete"))
        || footer.value(QStringLiteral("manifest_digest")) != QJsonValue(jsonDigest(manifest)) || !reader.atEnd())
        fail("Missing/changed bundle footer or unexpected trailing bytes");
    // The bytes just read were still the file's at the end.
    reader.verifySource();
    return manifest;
}

// Runs the same checks as a restoring read, with empty callbacks, so the member data is hashed and
// dropped chunk by chunk.
QJsonObject verifySessionBundle(const QString &path, const BundleCancelFlag &cancel, const BundleProgress &progress)
{
    return readSessionBundle(path, cancel, progress, BundleManifestCallback(), BundleChunkCallback());
}

}
