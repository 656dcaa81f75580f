/*
 * Turns a recorded session on disk into a manifest of member paths, sizes and SHA-256 digests, and
 * supplies the block reader that the backup copy shares. buildSessionBundleManifest drives the
 * rest: it checks the binding, has the journal verified, checks the media folder entry by entry,
 * then measures and hashes each member. Hashing goes through sessionFileSha256, which feeds the
 * blocks of readSessionFileBlocks into a digest. The manifest carries no timestamp and lists its
 * files in a fixed order, so callers compare two of them to detect a change. No state is kept
 * between calls.
 */
#include "next/recovery/SessionBundleInventory.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/SessionJournal.h"
#include "platform/Sha256Digest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

using namespace SessionBundleFormat;

namespace {

// Metadata is held in memory as a whole, hence a bound of 1 MiB instead of the 1 GiB allowed to a
// member.
constexpr qint64 kMetadataLimit = 1048576;
// With the journal this makes 1024, the value of maximumMembers.
constexpr int kMaximumMediaEntries = 1023;

[[noreturn]] void failSessionBundleInventory(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Reports a link as the link itself, so the S_ISREG and S_ISDIR tests of the callers reject links.
bool lstatPath(const QString &path, struct stat &st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Every entry of the folder, "." and ".." excluded, sorted by name; false when it cannot be read.
bool listFolder(const QString &folder, QList<QByteArray> &names)
{
    // O_NOFOLLOW and O_DIRECTORY repeat the caller's type test at the moment of opening, so a link
    // put there after the lstat makes the open fail.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns the descriptor and closedir closes it; after a failure it must be
    // closed here.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order, and comparing JSON arrays depends on order, so without the
    // sort two manifests of the same folder could differ.
    std::sort(names.begin(), names.end());
    return true;
}

}

// A missing key stays missing instead of becoming null, so a partial binding does not compare
// equal to a complete one.
QJsonObject sessionBindingProjection(const QJsonObject &binding)
{
    QJsonObject out;
    for (const char *key : {"exam_id", "snapshot_digest", "session_id"}) {
        const QString name = QLatin1String(key);
        if (binding.contains(name))
            out.insert(name, binding.value(name));
    }
    return out;
}

// For the journal "/s/a.ksnsession", "media/receipt.json" becomes
// "/s/a.ksnsession.media/receipt.json". The first six characters are dropped unchecked, so a
// member other than the journal must start with "media/".
QString bundleMemberSourcePath(const QString &journalPath, const QString &member)
{
    if (member == journalMember)
        return journalPath;
    return journalPath + QStringLiteral(".media/") + member.mid(int(qstrlen("media/")));
}

void readSessionFileBlocks(const QString &path, qint64 expectedSize, const BundleCancelFlag &cancel,
                           const std::function<void(const QByteArray &block)> &onBlock, const char *cannotOpen,
                           const char *changed, const char *shortRead)
{
    // Both are declared outside the try because they must outlive it: the lease lends its
    // descriptor to the loop, and both are proven again at the end.
    std::unique_ptr<LockedEvidenceFile> file;
    std::shared_ptr<LockedEvidenceFile::HeldLease> lease;
    try {
        file = std::make_unique<LockedEvidenceFile>(absoluteBundlePath(path), maximumMemberBytes);
        if (!file->isOpen() || (expectedSize >= 0 && file->size() != expectedSize))
            failSessionBundleInventory(cannotOpen);
        // Blocks are read from the held descriptor itself; the device's per-chunk checks of every
        // folder would cost more than the copy.
        lease = file->holdLease();
    } catch (const LockedEvidenceFile::Error &) {
        failSessionBundleInventory(cannotOpen);
    }
    const qint64 size = file->size();
    QByteArray block(int(chunkBytes), Qt::Uninitialized);
    qint64 done = 0;
    int sinceCheck = 0;
    while (done < size) {
        throwIfBundleCancelled(cancel);
        // The last block may be shorter: 600,000 bytes are read as 262,144, 262,144 and 75,712.
        const qint64 want = std::min<qint64>(chunkBytes, size - done);
        qint64 got = 0;
        // pread may return less than asked, so the block is filled before it is handed on; only
        // the last one can be short.
        while (got < want) {
            const ssize_t n = ::pread(lease->descriptor(), block.data() + got, size_t(want - got), off_t(done + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failSessionBundleInventory(changed);
            if (n == 0)
                failSessionBundleInventory(shortRead);
            got += n;
        }
        done += got;
        try {
            // The proof comes before onBlock, so a change found here stops the block from reaching
            // the callback.
            if (++sinceCheck == 16 || done == size) {
                sinceCheck = 0;
                file->verifyIdentity();
                lease->verifyIdentity();
            }
        } catch (const LockedEvidenceFile::Error &) {
            failSessionBundleInventory(changed);
        }
        // A full block is passed as the reused buffer. QByteArray shares its data, so if a
        // callback keeps a copy, the next block.data() detaches and leaves that copy intact.
        onBlock(got == chunkBytes ? block : block.left(int(got)));
    }
    try {
        // Covers the time spent in the last callback, and is the only proof after opening for an
        // empty file, which skips the loop.
        file->verifyIdentity();
        lease->verifyIdentity();
    } catch (const LockedEvidenceFile::Error &) {
        failSessionBundleInventory(changed);
    }
}

// Passes -1 because no size is known here; copyMember later tests both size and digest against the
// bytes it copies.
QString sessionFileSha256(const QString &path, const BundleCancelFlag &cancel)
{
    Sha256Digest digest;
    readSessionFileBlocks(path, -1, cancel, [&digest](const QByteArray &block) { digest.addData(block); },
                          "Cannot read session file", "Source read failed", "Source read failed");
    return digest.hexDigest();
}

QJsonObject readMediaMetadata(const QString &path)
{
    QByteArray bytes;
    try {
        LockedEvidenceFile file(absoluteBundlePath(path), kMetadataLimit);
        if (!file.isOpen())
            failSessionBundleInventory("Invalid/oversized media metadata");
        // One read may return only part of the file. An empty chunk before the end fails, which
        // also keeps the loop from spinning; an empty file skips the loop and fails in the parser.
        while (bytes.size() < file.size()) {
            const QByteArray chunk = file.read(file.size() - bytes.size());
            if (chunk.isEmpty())
                failSessionBundleInventory("Invalid/oversized media metadata");
            bytes.append(chunk);
        }
        file.verifyIdentity();
    } catch (const LockedEvidenceFile::Error &) {
        failSessionBundleInventory("Invalid/oversized media metadata");
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        failSessionBundleInventory("Malformed media metadata; originals left unchanged");
    return document.object();
}

QJsonObject buildSessionBundleManifest(const QString &journalArgument, const QJsonObject &binding,
                                       const BundleCancelFlag &cancel)
{
    throwIfBundleCancelled(cancel);
    const QString journalPath = absoluteBundlePath(journalArgument);
    struct stat st;
    if (journalPath.isEmpty() || !lstatPath(journalPath, st) || !S_ISREG(st.st_mode))
        failSessionBundleInventory("Select an existing regular stopped session journal");
    const QJsonObject projection = sessionBindingProjection(binding);
    // Once this loop has passed, the projection is known to hold all three keys with non-empty
    // strings.
    for (const char *key : {"exam_id", "snapshot_digest", "session_id"}) {
        const QJsonValue value = binding.value(QLatin1String(key));
        if (!value.isString() || value.toString().isEmpty())
            failSessionBundleInventory("Exact frozen session binding required");
    }
    const QJsonObject summary =
        SessionJournal::openAndVerify(journalPath, binding.value(QStringLiteral("exam_id")).toString(),
                                      binding.value(QStringLiteral("snapshot_digest")).toString());
    // The session id is not among the arguments of openAndVerify, so it is compared with the
    // journal's header here.
    if (summary.value(QStringLiteral("header")).toObject().value(QStringLiteral("session_id"))
        != binding.value(QStringLiteral("session_id")))
        failSessionBundleInventory("Journal belongs to a different session");

    // The journal comes first and the media files follow in byte order of their names; the
    // manifest and the bundle's data records keep this order.
    QStringList members{journalMember};
    const QString mediaFolder = journalPath + QStringLiteral(".media");
    bool mediaPresent = false;
    QString mediaState = QStringLiteral("absent");
    if (lstatPath(mediaFolder, st)) {
        mediaPresent = true;
        if (!S_ISDIR(st.st_mode))
            failSessionBundleInventory("Media folder is not a regular directory");
        QList<QByteArray> names;
        if (!listFolder(mediaFolder, names))
            failSessionBundleInventory("Media folder is not a regular directory");
        if (names.size() > kMaximumMediaEntries)
            failSessionBundleInventory("Too many media/annotation files");
        // A folder without a receipt keeps this state. A receipt turns it into "verified" or, when
        // its own state says anything else, "unverified_failed".
        mediaState = QStringLiteral("unverified_partial");
        bool hasReceipt = false;
        for (const QByteArray &name : names) {
            const QString fileName = QString::fromUtf8(name);
            const QString member = QStringLiteral("media/") + fileName;
            const QString path = mediaFolder + QLatin1Char('/') + fileName;
            // A name that is not valid UTF-8 does not survive the round trip: byte FF decodes to
            // U+FFFD, which encodes as EF BF BD. Its member path would no longer lead to the file.
            if (fileName.toUtf8() != name || !lstatPath(path, st) || !S_ISREG(st.st_mode)
                || !isAllowedBundleMember(member))
                failSessionBundleInventory("Unexpected file/directory in media folder; nothing silently omitted");
            members.append(member);
            if (fileName.endsWith(QLatin1String(".json"))) {
                const QJsonObject metadata = readMediaMetadata(path);
                // Metadata may carry further binding keys, as only the three projected ones count.
                // A missing binding gives an empty object and fails.
                if (sessionBindingProjection(metadata.value(QStringLiteral("binding")).toObject()) != projection)
                    failSessionBundleInventory("Media/annotation belongs to another session");
            }
            if (fileName == QLatin1String("receipt.json"))
                hasReceipt = true;
        }
        if (hasReceipt) {
            const QJsonObject receipt = readMediaMetadata(mediaFolder + QStringLiteral("/receipt.json"));
            if (receipt.value(QStringLiteral("state")) == QJsonValue(QStringLiteral("verified"))) {
                // The state written in the receipt is not enough: "verified" is recorded only
                // after this call returns.
                verifyRoomMediaReceipt(mediaFolder, binding);
                mediaState = QStringLiteral("verified");
            } else {
                mediaState = QStringLiteral("unverified_failed");
            }
        }
    }

    QJsonArray files;
    qint64 total = 0;
    for (const QString &member : members) {
        throwIfBundleCancelled(cancel);
        const QString source = bundleMemberSourcePath(journalPath, member);
        if (!lstatPath(source, st) || !S_ISREG(st.st_mode))
            failSessionBundleInventory("Cannot read session file");
        const qint64 size = qint64(st.st_size);
        // The limits are tested before hashing, so an oversized session fails without reading the
        // member that exceeds them.
        total += size;
        if (size > maximumMemberBytes || total > maximumTotalBytes)
            failSessionBundleInventory("Session bundle size limit exceeded");
        // A double holds whole numbers exactly up to 2^53, far above the 2 GiB limit.
        files.append(QJsonObject{{QStringLiteral("path"), member},
                                 {QStringLiteral("size"), double(size)},
                                 {QStringLiteral("sha256"), sessionFileSha256(source, cancel)}});
    }
    // The projection is stored, not the caller's whole binding; a restore passes it back to this
    // function to rebuild the same manifest.
    return QJsonObject{{QStringLiteral("contract"), manifestContract},
                       {QStringLiteral("binding"), projection},
                       {QStringLiteral("journal_state"), summary.value(QStringLiteral("status")).toString()},
                       {QStringLiteral("media_state"), mediaState},
                       {QStringLiteral("media_present"), mediaPresent},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("total_bytes"), double(total)},
                       {QStringLiteral("database_included"), false},
                       {QStringLiteral("protection"), QStringLiteral("Windows DPAPI original account")}};
}

}
