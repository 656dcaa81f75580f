/*
 * Backs up a session into a new protected bundle and restores a bundle into a new isolated folder;
 * in both directions the result gets its final name only after it has been checked.
 * writeSessionBundle writes the manifest, the member chunks and a closing record to a pending
 * file, takes the inventory again, reads the bundle back and then publishes it.
 * restoreSessionBundle lets readSessionBundle drive two callbacks that reserve the files and
 * append the chunks, then rebuilds the manifest from the restored files and compares.
 * StagingFolder owns the restore folder and deletes it on destruction unless publish succeeded.
 */
#include "next/recovery/SessionBundleOperations.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/recovery/SessionBundleInventory.h"
#include "platform/HeldFile.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

using namespace SessionBundleFormat;

namespace {

// Must stay the journal member's name plus ".media", because buildSessionBundleManifest finds the
// media folder by that suffix. With another name the restored session would count as having no
// media and fail the comparison.
const QString kMediaFolderName = QStringLiteral("journal.ksnsession.media");
// Shared by the hidden staging name, the sweep pattern and the published name, which differ only
// in the leading dot: ".next-session-restore-Ab3dE9" is published as
// "next-session-restore-Ab3dE9".
const QString kStagingPrefix = QStringLiteral("next-session-restore-");

[[noreturn]] void failSessionBundleOperations(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Works on its own copy. The inventory has no creation time, so a bundle's manifest must lose it
// before the two can be equal.
QJsonObject withoutCreatedAt(QJsonObject manifest)
{
    manifest.remove(QStringLiteral("created_at"));
    return manifest;
}

// Whether `path` lies inside `folder`, by the written names and by the real folders (a link on
// the way must not carry a bundle into the media it copies). Names are compared exactly.
bool liesInside(const QString &path, const QString &folder)
{
    // The added slash keeps "/a/j.media2/x" from counting as inside "/a/j.media".
    if (path.startsWith(folder + QLatin1Char('/')))
        return true;
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // The bundle does not exist yet, so its parent folder is resolved instead. canonicalFilePath
    // is empty for a missing path, so with no media folder the answer is false.
    const QString realParent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (realFolder.isEmpty() || realParent.isEmpty())
        return false;
    return realParent == realFolder || realParent.startsWith(realFolder + QLatin1Char('/'));
}

// Copies one member into the writer, read through LockedEvidenceFile so that a rewrite, a growth
// or a swap of the source fails the backup.
void copyMember(const QString &source, const QJsonObject &entry, BundleRecordWriter &writer,
                const BundleCancelFlag &cancel, const BundleProgress &progress, qint64 &done, qint64 total)
{
    const QString member = entry.value(QStringLiteral("path")).toString();
    const qint64 size = qint64(entry.value(QStringLiteral("size")).toDouble());
    Sha256Digest digest;
    qint64 offset = 0;
    readSessionFileBlocks(
        source, size, cancel,
        [&](const QByteArray &chunk) {
            // Hashing the same chunk that is written proves in one pass that the bundle received
            // the inventoried bytes.
            digest.addData(chunk);
            // The record carries the chunk's start within its member, so offset moves on only
            // afterwards.
            writer.writeDataRecord(member, offset, chunk);
            offset += chunk.size();
            // done belongs to the caller and runs on across members, so progress counts towards
            // the whole session and not towards one file.
            done += chunk.size();
            if (progress)
                progress(done, total);
        },
        "Source changed before backup", "Source changed during backup; no completed backup published",
        "Source read failed");
    // An edit that keeps the length, made between the inventory and this copy, passes the size
    // test at opening and is caught by the digest.
    if (offset != size || digest.hexDigest() != entry.value(QStringLiteral("sha256")).toString())
        failSessionBundleOperations("Source changed during backup; no completed backup published");
}

// Owns one descriptor. It cannot be copied, since two owners would close the same number twice.
struct Descriptor
{
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int d)
        : fd(d)
    {
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }
    // Closes the old descriptor before taking the new one; called without an argument it leaves
    // -1, which the destructor ignores.
    void reset(int d = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = d;
    }
};

// Reopens the folder through its held descriptor, so a path renamed meanwhile cannot lead
// elsewhere. The fsync makes the folder's entries durable; the contents of the files are flushed
// separately.
bool syncFolderDescriptor(const HeldFile &folder)
{
    Descriptor readable(::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable.fd >= 0 && ::fsync(readable.fd) == 0;
}

// Removes every entry directly inside a held folder, never following a link (unlinkat removes a
// link itself); a sub-folder is left for its own pass.
void emptyHeldFolder(const HeldFile &folder)
{
    const int readable = ::openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0)
        return;
    DIR *dir = ::fdopendir(readable);
    if (!dir) {
        ::close(readable);
        return;
    }
    // Names are collected first and removed after the stream is closed, because readdir gives no
    // firm result for a folder that changes while it is read.
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    // An entry that cannot be removed is passed over; the later AT_REMOVEDIR then fails on the
    // non-empty folder and leaves it in place.
    for (const QByteArray &name : names)
        ::unlinkat(folder.descriptor(), name.constData(), 0);
}

// Removes a held folder from its held parent when the name still leads to it.
void removeHeldFolder(const HeldFile &parent, const QByteArray &name, const HeldFile &folder)
{
    HeldFile::Identity now;
    // If another folder has taken the name since this one was opened, the identities differ and
    // that folder is left alone.
    if (HeldFile::describeName(&parent, name, HeldFile::Kind::Folder, now) == HeldFile::Fault::None
        && now.sameObject(folder.opened()))
        ::unlinkat(parent.descriptor(), name.constData(), AT_REMOVEDIR);
}

// The hidden staging folder of a restore, removed with everything in it unless kept.
class StagingFolder
{
public:
    // The lock is released only after the removal, so the sweep of another restore does not take
    // the folder for an abandoned one while it is being emptied.
    ~StagingFolder()
    {
        removeUnlessKept();
        if (m_lock >= 0)
            ::close(m_lock);
    }

    void removeUnlessKept()
    {
        // An invalid m_folder means create() did not get as far as holding a folder, so there is
        // nothing to remove.
        if (m_kept || !m_folder.isValid())
            return;
        // The media folder goes first, since AT_REMOVEDIR needs an empty folder and the staging
        // folder still contains it.
        if (m_media.isValid()) {
            emptyHeldFolder(m_media);
            removeHeldFolder(m_folder, kMediaFolderName.toUtf8(), m_media);
        }
        emptyHeldFolder(m_folder);
        removeHeldFolder(m_parent, m_name, m_folder);
    }

    void create(const QString &parentArgument)
    {
        // Links are resolved once here, and the rest works on the real path. A missing folder
        // gives an empty string and is refused below.
        const QString canonical = parentArgument.isEmpty() ? QString() : QFileInfo(parentArgument).canonicalFilePath();
        QList<QByteArray> folders;
        QByteArray leaf;
        if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
            failSessionBundleOperations("Select an existing secure parent directory");
        // The root has no last component to split off, so its folder list stays empty.
        if (canonical != QLatin1String("/")) {
            if (!NewFile::splitPath(canonical, folders, leaf))
                failSessionBundleOperations("Select an existing secure parent directory");
            // The last component is itself a folder to hold here, not a file to create, so it goes
            // back on the list.
            folders.append(leaf);
        }
        m_parent = NewFile::holdFolder(folders);
        if (!m_parent.isValid())
            failSessionBundleOperations("Select an existing secure parent directory");
        // Stays empty for the root, so that adding "/" and a name gives "/name" and not "//name".
        m_parentPath = canonical == QLatin1String("/") ? QString() : canonical;
        // What restores killed before publishing left here: plaintext copies of a bundle that
        // stays. A live restore holds its folder locked.
        static const QRegularExpression killedRestore(
            QLatin1String("^\\.") + QRegularExpression::escape(kStagingPrefix) + QLatin1String("[A-Za-z0-9]{6}\\z"));
        // The pattern needs the leading dot and exactly six characters after the prefix, so
        // published restores, which have no dot, do not match.
        LeftoverFile::settleCopyFoldersIn(canonical, killedRestore);
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // Six characters out of 62 give about 56.8 billion names. Another try follows only when
        // the name exists or a sweep took the folder; other failures leave the loop for the error
        // below.
        for (int attempt = 0; attempt < 64; ++attempt) {
            QString random;
            for (int i = 0; i < 6; ++i)
                random += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
            const QString name = QLatin1Char('.') + kStagingPrefix + random;
            // Mode 0700 keeps other accounts out of the folder that will hold plaintext media.
            const NewFile::Status status = NewFile::createFolder(m_parentPath + QLatin1Char('/') + name, 0700);
            if (status == NewFile::Status::Exists)
                continue;
            if (status != NewFile::Status::Ok)
                break;
            HeldFile::Fault fault = HeldFile::Fault::None;
            m_name = name.toUtf8();
            m_folder = HeldFile::openFolder(m_parent, m_name, fault);
            if (fault != HeldFile::Fault::None)
                break;
            // Held locked against those sweeps; one that met the folder first has removed it.
            m_lock = LeftoverFile::lockOwnFolder(m_parent.descriptor(), m_name);
            if (m_lock < 0) {
                // Drops the handle to the lost folder, so that nothing is left to remove if this
                // was the last attempt.
                m_folder = HeldFile();
                continue;
            }
            // publish() reuses these six characters for the final name.
            m_random = random;
            return;
        }
        failSessionBundleOperations("Cannot create isolated restore directory");
    }

    void createMediaFolder()
    {
        if (NewFile::createFolder(path() + QLatin1Char('/') + kMediaFolderName, 0700) != NewFile::Status::Ok)
            failSessionBundleOperations("Cannot create isolated media directory");
        HeldFile::Fault fault = HeldFile::Fault::None;
        m_media = HeldFile::openFolder(m_folder, kMediaFolderName.toUtf8(), fault);
        if (fault != HeldFile::Fault::None)
            failSessionBundleOperations("Cannot create isolated media directory");
    }

    // m_media is invalid when the manifest declared no media, so callers must test the result
    // before using its descriptor.
    const HeldFile &folderOf(const QString &member) const
    {
        return member == journalMember ? m_folder : m_media;
    }

    // Called before publish, so the entries in both folders are durable before the final name
    // appears.
    bool sync() const
    {
        return (!m_media.isValid() || syncFolderDescriptor(m_media)) && syncFolderDescriptor(m_folder);
    }

    // Renames the finished folder, never replacing, to its final name; the folder is kept.
    QString publish()
    {
        const QString finalName = kStagingPrefix + m_random;
        const QString target = m_parentPath + QLatin1Char('/') + finalName;
        if (NewFile::publishFolder(m_parent.descriptor(), m_name, m_folder.opened().device, m_folder.opened().inode,
                                   finalName.toUtf8())
            != NewFile::Status::Ok)
            failSessionBundleOperations("Cannot create isolated restore directory");
        // Set only after the rename succeeded; until then an exception still leads to removal by
        // the destructor.
        m_kept = true;
        return target;
    }

    // Built from the hidden name, so it no longer leads to the folder after publish, which returns
    // the new path instead.
    QString path() const { return m_parentPath + QLatin1Char('/') + QString::fromUtf8(m_name); }

private:
    HeldFile m_parent;
    QString m_parentPath;
    HeldFile m_folder;
    HeldFile m_media;
    QByteArray m_name;
    QString m_random;
    int m_lock = -1;
    bool m_kept = false;
};

}

// The journal gets a fixed name whatever it was called at the source, and "media/a.json" becomes
// "journal.ksnsession.media/a.json" below the staging folder.
QString bundleMemberRestorePath(const QString &stagingFolder, const QString &member)
{
    if (member == journalMember)
        return stagingFolder + QLatin1Char('/') + journalMember;
    return stagingFolder + QLatin1Char('/') + kMediaFolderName + QLatin1Char('/')
           + member.mid(int(qstrlen("media/")));
}

QJsonObject writeSessionBundle(const QString &journalArgument, const QJsonObject &binding,
                               const QString &destinationArgument, const BundleCancelFlag &cancel,
                               const BundleProgress &progress)
{
    const QString destination = absoluteBundlePath(destinationArgument);
    struct stat st;
    // Refused before the session is hashed. lstat also finds a dangling link, which therefore
    // counts as existing.
    if (!destination.isEmpty() && ::lstat(QFile::encodeName(destination).constData(), &st) == 0)
        failSessionBundleOperations("Backup destination exists; never overwrite");
    const QString journal = absoluteBundlePath(journalArgument);
    // A pending file inside the media folder would itself change the inventory that is compared
    // after the copy.
    if (!destination.isEmpty() && !journal.isEmpty() && liesInside(destination, journal + QStringLiteral(".media")))
        failSessionBundleOperations("Store backup outside its source media folder");

    QJsonObject manifest = buildSessionBundleManifest(journal, binding, cancel);
    // Kept without the creation time, because the inventory taken after the copy has none either.
    const QJsonObject inventory = manifest;
    manifest.insert(QStringLiteral("created_at"),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));

    // What backups killed before publishing left beside their destinations: pending bundles of
    // sources that were only read. A live backup holds its pending file locked.
    static const QRegularExpression killedBundle(
        QStringLiteral("^.+\\.part-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"),
        QRegularExpression::DotMatchesEverythingOption);
    if (!destination.isEmpty())
        LeftoverFile::settleCopiesIn(QFileInfo(destination).absolutePath(), killedBundle);
    // The pending file lies beside its destination, so publishing needs no copy to another folder.
    // Its suffix fits the pattern above, which lets a later backup find it if this one is killed.
    const QString pending =
        destination + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    NewFile::Status status = NewFile::Status::Ok;
    // An empty destination yields an unopened file here and is refused by the next test, together
    // with a failed creation.
    NewFile file = destination.isEmpty() ? NewFile() : NewFile::create(pending, 0600, status);
    if (destination.isEmpty() || status != NewFile::Status::Ok || !file.isOpen())
        failSessionBundleOperations("Cannot create NEW protected backup");
    try {
        if (file.write(magic) != NewFile::Status::Ok)
            failSessionBundleOperations("Cannot write bundle header");
        BundleRecordWriter writer(
            [&file](const char *data, qint64 size) { return file.write(data, size) == NewFile::Status::Ok; });
        // The manifest must come first: a restore reserves its files from it before the first
        // chunk arrives.
        writer.writeRecord(QJsonObject{{QStringLiteral("kind"), QStringLiteral("manifest")},
                                       {QStringLiteral("manifest"), manifest}});
        const qint64 total = qint64(manifest.value(QStringLiteral("total_bytes")).toDouble());
        qint64 done = 0;
        for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            copyMember(bundleMemberSourcePath(journal, entry.value(QStringLiteral("path")).toString()), entry, writer,
                       cancel, progress, done, total);
        }
        // Hashes the whole session again. This also catches what copyMember cannot see, such as a
        // file added to the media folder during the copy.
        if (buildSessionBundleManifest(journal, binding, cancel) != inventory)
            failSessionBundleOperations("Session inventory changed while backing up");
        // The digest covers the manifest with its creation time and ties the end of the bundle to
        // its first record.
        writer.writeRecord(QJsonObject{{QStringLiteral("kind"), QStringLiteral("complete")},
                                       {QStringLiteral("manifest_digest"), jsonDigest(manifest)}});
        if (file.sync() != NewFile::Status::Ok)
            failSessionBundleOperations("Cannot flush protected backup");

        // Complete and durable: the writer's exclusive lock becomes a shared one so that the
        // read-back can hold the file, which stays open here to be published or discarded.
        struct stat own;
        if (::flock(file.descriptor(), LOCK_SH) != 0 || ::fstat(file.descriptor(), &own) != 0)
            failSessionBundleOperations("Independent encrypted bundle verification failed");
        const BundleRecordReader::Source source = openBundleSource(pending);
        // The pending file was reopened by name; equal device and inode show that the read-back
        // tests the file just written and not another one under that name.
        if (source.file->opened().device != quint64(own.st_dev) || source.file->opened().inode != quint64(own.st_ino))
            failSessionBundleOperations("Independent encrypted bundle verification failed");
        const QJsonObject readBack =
            readSessionBundle(source, cancel, progress, BundleManifestCallback(), BundleChunkCallback());
        // Compared with the manifest, not the inventory, since the bundle also carries the
        // creation time.
        if (readBack != manifest)
            failSessionBundleOperations("Independent encrypted bundle verification failed");
        // The last point at which a cancel still discards the backup; the flag is not tested after
        // publishing.
        throwIfBundleCancelled(cancel);
        const NewFile::Status published = file.publishAs(QFileInfo(destination).fileName());
        // PendingNameLeft counts as published too, so the backup succeeds in that case.
        if (published != NewFile::Status::Ok && published != NewFile::Status::PendingNameLeft)
            failSessionBundleOperations("Cannot publish verified backup; existing files are not overwritten");
    } catch (...) {
        // Our own file only: discard() removes the pending name when it still leads to it.
        if (file.isOpen() && QFileInfo(file.path()).fileName() != QFileInfo(destination).fileName())
            file.discard();
        // The first failure reaches the caller with its own message once the pending file has been
        // dealt with.
        throw;
    }
    file.close();
    return manifest;
}

QJsonObject restoreSessionBundle(const QString &bundlePath, const QString &parentFolder, bool consent,
                                 const BundleCancelFlag &cancel, const BundleProgress &progress)
{
    // Tested before anything is created or read.
    if (!consent)
        failSessionBundleOperations("Explicit consent to restore plaintext media into a protected isolated directory is required");
    // Declared before the output descriptor, so on a failure that descriptor is closed first and
    // the folder is emptied afterwards.
    StagingFolder staging;
    staging.create(parentFolder);

    // Device and inode of each reserved file, used to recognise it when the first chunk reopens it
    // by name.
    std::map<QString, HeldFile::Identity> reserved;
    QString current;
    Descriptor output;
    // Does nothing before the first member is open. It runs when the member changes and once more
    // after the whole bundle has been read.
    const auto closeCurrent = [&] {
        if (output.fd >= 0 && ::fsync(output.fd) != 0)
            failSessionBundleOperations("Restore flush failed");
        output.reset();
    };
    const auto onManifest = [&](const QJsonObject &manifest) {
        if (manifest.value(QStringLiteral("media_present")).toBool())
            staging.createMediaFolder();
        // Files are created for all members up front. An empty member has no data record, so
        // without this its file would be missing and the final comparison would fail.
        for (const QJsonValue &value : manifest.value(QStringLiteral("files")).toArray()) {
            const QString member = value.toObject().value(QStringLiteral("path")).toString();
            NewFile::Status status = NewFile::Status::Ok;
            NewFile file = NewFile::create(bundleMemberRestorePath(staging.path(), member), 0600, status);
            struct stat st;
            if (status != NewFile::Status::Ok || !file.isOpen() || ::fstat(file.descriptor(), &st) != 0)
                failSessionBundleOperations("Cannot reserve new isolated restore file");
            HeldFile::Identity identity;
            identity.device = quint64(st.st_dev);
            identity.inode = quint64(st.st_ino);
            reserved[member] = identity;
            // Closed at once, so a long member list does not keep one descriptor open per file.
            file.close();
        }
    };
    const auto onChunk = [&](const QString &member, const QByteArray &bytes) {
        // Chunks are only appended, so those of one member must arrive in order; the digest in the
        // rebuilt manifest would expose a wrong order.
        if (member != current) {
            closeCurrent();
            const auto found = reserved.find(member);
            const HeldFile &folder = staging.folderOf(member);
            const QByteArray leaf = QFileInfo(bundleMemberRestorePath(staging.path(), member)).fileName().toUtf8();
            struct stat st;
            if (found == reserved.end() || !folder.isValid())
                failSessionBundleOperations("Cannot write isolated restore file");
            // There is no O_CREAT, so only an existing file opens, and it is looked up in the held
            // folder and not through the full path.
            output.reset(::openat(folder.descriptor(), leaf.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
            if (output.fd < 0 || ::fstat(output.fd, &st) != 0 || !S_ISREG(st.st_mode)
                || quint64(st.st_dev) != found->second.device || quint64(st.st_ino) != found->second.inode)
                failSessionBundleOperations("Cannot write isolated restore file");
            // Set only after the reopened file proved to be the reserved one, so later chunks of
            // the same member skip these tests.
            current = member;
        }
        qint64 written = 0;
        // write may take only part of the bytes, so the rest is offered again. A result of zero
        // counts as a failure and cannot loop forever.
        while (written < bytes.size()) {
            const ssize_t n = ::write(output.fd, bytes.constData() + written, size_t(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failSessionBundleOperations("Isolated restore write failed");
            written += n;
        }
    };

    QJsonObject manifest = readSessionBundle(bundlePath, cancel, progress, onManifest, onChunk);
    // The last member has no successor whose first chunk would flush and close it.
    closeCurrent();
    throwIfBundleCancelled(cancel);
    // Runs the full inventory on the restored files, with the binding stored in the bundle: the
    // journal is verified again and each file is hashed from disk.
    const QJsonObject restored = buildSessionBundleManifest(
        bundleMemberRestorePath(staging.path(), journalMember),
        manifest.value(QStringLiteral("binding")).toObject(), cancel);
    if (restored != withoutCreatedAt(manifest))
        failSessionBundleOperations("Independent restored journal/media validation failed");
    if (!staging.sync())
        failSessionBundleOperations("Restore flush failed");
    // Publishing comes last, so an earlier exception leaves the folder to be removed. The path is
    // added after the comparison, which it would otherwise upset.
    manifest.insert(QStringLiteral("staged_folder"), staging.publish());
    return manifest;
}

}
