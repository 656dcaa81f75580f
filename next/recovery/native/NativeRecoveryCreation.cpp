/*
 * Packs one exam session, its two databases and its files into a single encrypted archive.
 * Everything is first copied into a staging folder, described in a manifest and sealed into a
 * pending file; that file is then read back and restored into a second folder before it gets its
 * final name. The session files stay held from the first inventory to the end, and both the holds
 * and the inventory are checked again after copying and just before publication. Failures throw,
 * and the pending file is discarded as the stack unwinds. The order matters: no step may rely on a
 * copy that an earlier step has not yet proven.
 */
#include "next/recovery/native/NativeRecoveryCreation.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/PreparedSessionReceipt.h"
#include "next/handoff/SessionSidecar.h"
#include "next/recovery/native/NativeRecoveryManifest.h"
#include "next/recovery/native/NativeRecoveryQualification.h"
#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/recovery/native/RecoveryFolders.h"
#include "next/recovery/native/ScopedSqlConnection.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

#include <map>
#include <memory>

#include <sys/file.h>
#include <sys/stat.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void failNativeRecoveryCreation(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Limit for one file, 1 GiB; the sum of all files has its own limit, tested while the manifest is
// built.
constexpr qint64 memberBound = 1073741824LL;

// Whether a name exists at all, a dangling link included.
bool nameExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// An absent name, a link or a folder counts as 0, so a database without a "-wal" file simply adds
// nothing. The result feeds space estimates only and proves nothing about the file.
qint64 sizeIfPresent(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_size);
}

// This works on the path text and does not resolve links, so folders compared with it must be
// spelled alike.
QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Another program can still write a held source on Linux: every held file must show the state it
// was copied in, under its name.
void verifyHeld(const std::map<QString, std::unique_ptr<LockedFile>> &locks)
{
    for (const auto &lock : locks)
        lock.second->verifyUnchanged();
}

// The pending archive: deleted on every way out but publication.
struct PendingArchive
{
    NewFile file;
    // An open file means that it was not published: the successful path closes it first, which
    // leaves nothing to do here.
    ~PendingArchive()
    {
        if (file.isOpen())
            file.discard();
    }
};

}

// Answers the session's files as sorted archive paths such as "native/<name>". Known names are
// collected first, then the camera folder, and last the whole receipt folder is searched for names
// that look like this session's but are not known; one such name stops the creation instead of
// being left out. The sorting makes two results directly comparable, which the creation uses to
// notice files added or removed while it runs.
QStringList inventoryPreparedSession(const QString &receiptFolder, qint64 sessionId)
{
    const QString n = QString::number(sessionId);
    QStringList names = nativeSessionArtifactNames(sessionId);
    // An interrupted camera close is carried as it was left, so that the session most in need of
    // recovery can be archived.
    names += nativeSessionLeftoverNames(sessionId);
    QStringList members;
    for (const QString &name : qAsConst(names)) {
        const QString path = receiptFolder + QLatin1Char('/') + name;
        if (nameExists(path)) {
            requireRegularFile(path);
            members.append(QStringLiteral("native/") + name);
        }
    }
    const QString cameraName = QStringLiteral("camera-media-") + n;
    const QString camera = receiptFolder + QLatin1Char('/') + cameraName;
    if (nameExists(camera)) {
        requireProtectedLocalDirectory(camera);
        // Hidden and System entries are listed as well, so dot files, broken links and sockets
        // reach the check below instead of going unseen.
        QStringList entries = QDir(camera).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                     QDir::Name);
        std::sort(entries.begin(), entries.end());
        for (const QString &entry : entries) {
            const QString member = QStringLiteral("native/") + cameraName + QLatin1Char('/') + entry;
            struct stat info;
            // lstat does not follow links, so a link to a regular file is refused like a subfolder
            // or an unknown name.
            if (::lstat(QFile::encodeName(camera + QLatin1Char('/') + entry).constData(), &info) != 0
                || !S_ISREG(info.st_mode) || !isNativeRecoveryMemberPath(member, sessionId))
                failNativeRecoveryCreation("Unexpected camera artifact; nothing silently omitted");
            members.append(member);
        }
    }
    // The number must be followed by a dot, a hyphen or the end: for session 7, "session-7.x" and
    // "audio-7-x" match but "session-70.x" does not. The bare name "7" matches too.
    const QRegularExpression pattern(QStringLiteral("^(?:session-") + n + QStringLiteral("(?:[.-]|$)|audio-") + n
                                     + QStringLiteral("(?:[.-]|$)|camera-v[0-9]+-") + n
                                     + QStringLiteral("(?:[.-]|$)|camera-media-") + n + QStringLiteral("$|cam") + n
                                     + QStringLiteral("(?:[.-]|$)|") + n + QStringLiteral("$)"));
    const QStringList all = QDir(receiptFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : all) {
        // The camera folder is excepted because its entries were checked one by one above.
        if (pattern.match(entry).hasMatch() && !names.contains(entry) && entry != cameraName)
            failNativeRecoveryCreation("Unexpected selected-session artifact; nothing silently omitted");
    }
    std::sort(members.begin(), members.end());
    return members;
}

// Copies a database through SQLite and shows that it stood still meanwhile: the original before,
// the copy, and the original after must all give the same inspection result. That result is
// returned and ends up in the manifest.
QJsonObject snapshotRecoveryDatabase(const QString &source, const QString &target, bool editionDatabase,
                                     const RecoveryCancelFlag &cancel)
{
    ScopedSqlConnection original(source);
    const QJsonObject before = inspectRecoveryDatabase(original, editionDatabase, cancel);
    throwIfRecoveryCancelled(cancel);
    {
        // The target is created empty first so that it has owner-only permissions from the start
        // and an existing file is refused. VACUUM INTO accepts an existing target only if it is
        // empty, so nothing may be written to it here.
        NewFile::Status status = NewFile::Status::Ok;
        NewFile file = NewFile::create(target, 0600, status);
        if (status != NewFile::Status::Ok)
            failNativeRecoveryCreation("Snapshot target already exists");
        file.close();
    }
    // SQLite writes one consistent state, including pages still in the write-ahead log, so no
    // "-wal" file has to be copied beside the snapshot.
    execRecoveryStatement(original, QStringLiteral("VACUUM main INTO ?"), {target});
    QJsonObject copy;
    {
        // The inner scope ends this connection before the snapshot is used any further.
        ScopedSqlConnection snapshot(target);
        copy = inspectRecoveryDatabase(snapshot, editionDatabase, cancel);
    }
    runRecoveryStepHook(QStringLiteral("snapshot-copied"), source);
    // The original is inspected a second time only if the copy already matches. A change between
    // the two inspections rejects the snapshot even when the copy itself is sound.
    if (copy != before || inspectRecoveryDatabase(original, editionDatabase, cancel) != before)
        failNativeRecoveryCreation("Database changed during snapshot; no backup published");
    return copy;
}

// The receipt decides what is archived: the caller's database and exam must be the ones it names,
// and the second database is taken from it alone. Answers the manifest that was sealed into the
// archive.
QJsonObject createNativeRecoveryArchive(const QString &receiptPath, const QString &editionDatabasePath,
                                        const QString &examId, const QString &archivePath, bool consent,
                                        const RecoveryCancelFlag &cancel, const RecoveryPublicationGate &gate)
{
    // Selection
    if (!consent)
        failNativeRecoveryCreation("Fresh consent to full databases and sensitive session media is required");
    throwIfRecoveryCancelled(cancel);
    const QString receipt = requireRegularFile(receiptPath);
    const QString editionDatabase = requireRegularFile(editionDatabasePath);
    const QJsonObject record = readSessionSidecar(receipt);
    const QJsonObject transfer = record.value(QStringLiteral("transfer")).toObject();
    const QJsonValue idValue = record.value(QStringLiteral("session_id"));
    // JSON numbers are doubles, so 12.5, 2147483648 and a missing value all become 0 and are
    // refused below. The range is tested before the conversion, and it also keeps the later cast
    // to qint32 lossless.
    const double idNumber = idValue.toDouble(0);
    const qint64 sessionId = (idValue.isDouble() && idNumber >= 1 && idNumber <= 2147483647.0 && qint64(idNumber) == idNumber)
        ? qint64(idNumber) : 0;
    const QString receiptFolder = folderOf(receipt);
    // The receipt must carry the file name that belongs to its own session number, so a renamed
    // copy is refused. The database path is compared as text with the one recorded in the receipt.
    if (sessionId < 1
        || QFileInfo(preparedReceiptPath(receiptFolder, sessionId)).fileName() != QFileInfo(receipt).fileName()
        || transfer.value(QStringLiteral("source_database")).toString() != editionDatabase
        || transfer.value(QStringLiteral("binding")).toObject().value(QStringLiteral("exam_id")).toString() != examId)
        failNativeRecoveryCreation("Select the exact original Next exam and prepared receipt");
    const QString classicDatabase = requireRegularFile(transfer.value(QStringLiteral("legacy_database")).toString());
    // Loading the receipt again through its database must give the same record, which ties the
    // file on disk to that database.
    if (loadVerifiedPreparedReceipt(classicDatabase, receiptFolder, qint32(sessionId)) != record)
        failNativeRecoveryCreation("Original receipt changed");

    // Destination
    const QString archive = QDir::cleanPath(QFileInfo(archivePath).absoluteFilePath());
    // A dangling link under this name also counts as existing.
    if (archivePath.isEmpty() || nameExists(archive))
        failNativeRecoveryCreation("Archive already exists; never overwrite");
    const QString destination = requireProtectedLocalDirectory(folderOf(archive));
    // The prefix carries no session number, so the camera folders of other sessions are refused as
    // well.
    if (archive.startsWith(receiptFolder + QStringLiteral("/camera-media-")))
        failNativeRecoveryCreation("Archive must be outside source camera media");
    // Plaintext staging and a file named like the session's own must never land among the originals.
    if (destination == receiptFolder || destination.startsWith(receiptFolder + QLatin1Char('/')))
        failNativeRecoveryCreation("Archive must be outside the source session folder");
    // What creations killed before publishing left here: the pending archive and the staging and
    // verification folders, all copies of originals that were only read. A live creation holds
    // each of them locked.
    static const QRegularExpression killedArchive(
        QStringLiteral("^\\.native-recovery-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.part\\z"));
    // Both patterns must stay in step with the names built further down; after a change to one
    // side only, leftovers would no longer be recognised.
    static const QRegularExpression killedFolder(QStringLiteral("^\\.native-recovery-(?:stage|verify)-[A-Za-z0-9]{6}\\z"));
    // Clearing comes before this creation makes its own staging folder and pending file, and
    // before free space is measured.
    LeftoverFile::settleCopiesIn(destination, killedArchive);
    LeftoverFile::settleCopyFoldersIn(destination, killedFolder);
    // Staging lies in the destination folder, so the space check made there covers the plaintext
    // copies as well as the archive.
    RecoveryTemporaryFolder staging(makeRecoveryFolder(destination, QStringLiteral(".native-recovery-stage-")));
    if (staging.path().isEmpty())
        failNativeRecoveryCreation("Cannot reserve isolated recovery staging");
    const QString stage = staging.path();
    for (const char *sub : {"next", "legacy", "native"})
        if (NewFile::createFolder(stage + QLatin1Char('/') + QLatin1String(sub), 0700) != NewFile::Status::Ok)
            failNativeRecoveryCreation("Cannot create snapshot staging");

    // Sources
    const QStringList members = inventoryPreparedSession(receiptFolder, sessionId);
    const QString cameraName = QStringLiteral("camera-media-") + QString::number(sessionId);
    // Presence is recorded apart from the files because an empty camera folder yields no member.
    // It is recreated in staging, stored in the manifest and compared again later.
    const bool cameraFolder = nameExists(receiptFolder + QLatin1Char('/') + cameraName);
    if (cameraFolder
        && NewFile::createFolder(stage + QStringLiteral("/native/") + cameraName, 0700) != NewFile::Status::Ok)
        failNativeRecoveryCreation("Cannot preserve camera directory presence");
    if (!members.contains(QStringLiteral("native/") + QFileInfo(receipt).fileName()))
        failNativeRecoveryCreation("Original receipt missing from inventory");
    // The write-ahead logs are counted because their content goes into the snapshots. This is a
    // first estimate, made before anything large is written.
    qint64 estimate = sizeIfPresent(editionDatabase) + sizeIfPresent(classicDatabase)
        + sizeIfPresent(editionDatabase + QStringLiteral("-wal")) + sizeIfPresent(classicDatabase + QStringLiteral("-wal"));
    // The map keeps every session file open until the function ends, so the later checks concern
    // the very files that were hashed and copied.
    std::map<QString, std::unique_ptr<LockedFile>> locks;
    for (const QString &member : members) {
        // mid(7) drops the leading "native/": "native/session-7.x" becomes "session-7.x", while
        // camera files keep their subfolder.
        auto file = std::make_unique<LockedFile>(receiptFolder + QLatin1Char('/') + member.mid(7), memberBound);
        estimate += file->size();
        locks[member] = std::move(file);
    }
    requireFreeSpace(destination, recoveryStagingRequirement(estimate));
    // These digests come from the sources before copying; the staged copies are read and hashed on
    // their own later and must agree.
    std::map<QString, QString> sourceDigests;
    for (const QString &member : members)
        sourceDigests[member] = locks[member]->sha256Hex(cancel);
    // The databases are not among the held files. Their stability rests on the repeated inspection
    // inside the snapshot function.
    const QJsonObject nextVerification = snapshotRecoveryDatabase(
        editionDatabase, stage + QLatin1Char('/') + NativeRecoveryManifestFormat::editionMember, true, cancel);
    const QJsonObject legacyVerification = snapshotRecoveryDatabase(
        classicDatabase, stage + QLatin1Char('/') + NativeRecoveryManifestFormat::classicMember, false, cancel);
    // The real snapshot sizes replace the guess, since a vacuumed copy can differ in size from its
    // source. The space is then checked again before the media are copied.
    estimate = sizeIfPresent(stage + QLatin1Char('/') + NativeRecoveryManifestFormat::editionMember)
        + sizeIfPresent(stage + QLatin1Char('/') + NativeRecoveryManifestFormat::classicMember);
    for (const auto &lock : locks)
        estimate += lock.second->size();
    requireFreeSpace(destination, recoveryStagingRequirement(estimate));

    for (const QString &member : members) {
        throwIfRecoveryCancelled(cancel);
        const int slash = member.lastIndexOf(QLatin1Char('/'));
        const QString parent = stage + QLatin1Char('/') + member.left(slash);
        // Creation normally fails here because "native" and the camera folder were made above.
        // That is an error only if the existing folder cannot be held either.
        if (NewFile::createFolder(parent, 0700) != NewFile::Status::Ok) {
            QList<QByteArray> folders;
            QByteArray leaf;
            NewFile::splitPath(parent, folders, leaf);
            folders.append(leaf);
            if (!NewFile::holdFolder(folders).isValid())
                failNativeRecoveryCreation("Cannot reserve staged media directory");
        }
        NewFile::Status status = NewFile::Status::Ok;
        NewFile copy = NewFile::create(stage + QLatin1Char('/') + member, 0600, status);
        if (status != NewFile::Status::Ok)
            failNativeRecoveryCreation("Cannot reserve staged evidence");
        LockedFile &source = *locks[member];
        // The copy must start at the first byte, whatever hashing has read from the same file
        // before.
        source.rewind();
        qint64 copied = 0;
        for (;;) {
            throwIfRecoveryCancelled(cancel);
            const QByteArray chunk = source.readChunk();
            if (chunk.isEmpty())
                break;
            if (copy.write(chunk) != NewFile::Status::Ok)
                failNativeRecoveryCreation("Staged evidence copy failed");
            copied += chunk.size();
        }
        // The byte count must equal the held size, so a read that ends early does not pass as a
        // full copy.
        if (copied != source.size() || copy.sync() != NewFile::Status::Ok)
            failNativeRecoveryCreation("Staged evidence incomplete");
        copy.close();
    }
    runRecoveryStepHook(QStringLiteral("staged"), stage);
    // Holding the files reveals changes to known ones only; the second inventory below catches
    // files that were added since.
    verifyHeld(locks);
    if (inventoryPreparedSession(receiptFolder, sessionId) != members
        || nameExists(receiptFolder + QLatin1Char('/') + cameraName) != cameraFolder)
        failNativeRecoveryCreation("Source media inventory changed; no archive published");

    // Staged inventory and manifest
    QStringList staged{NativeRecoveryManifestFormat::editionMember, NativeRecoveryManifestFormat::classicMember};
    // The databases come first, then the sorted session files. This order becomes the manifest's,
    // and the reader expects the data records in exactly that order.
    staged += members;
    QJsonArray files;
    qint64 total = 0;
    for (const QString &path : staged) {
        LockedFile file(requireRegularFile(stage + QLatin1Char('/') + path), memberBound);
        total += file.size();
        // The sum is tested before hashing, so an oversized session stops without reading the file
        // that crosses the limit.
        if (total > NativeRecoveryManifestFormat::maximumTotalBytes)
            failNativeRecoveryCreation("Native archive exceeds2GiB bound");
        const QString digest = file.sha256Hex(cancel);
        // The databases have no entry here: a snapshot may differ from its source byte for byte,
        // and its content was compared by inspection instead.
        const auto source = sourceDigests.find(path);
        if (source != sourceDigests.end() && source->second != digest)
            failNativeRecoveryCreation("Independent source/staged content checksum differs");
        // Sizes are stored as doubles, which are exact up to 2^53 and so far beyond the per-file
        // limit.
        files.append(QJsonObject{{QStringLiteral("path"), path},
                                 {QStringLiteral("size"), double(file.size())},
                                 {QStringLiteral("sha256"), digest}});
    }
    QJsonObject manifest{
        {QStringLiteral("contract"), NativeRecoveryManifestFormat::contract},
        {QStringLiteral("session_id"), double(sessionId)},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("session_digest"), jsonDigest(record)},
        {QStringLiteral("original_identities"), QJsonObject{{QStringLiteral("next_database"), editionDatabase},
                                                            {QStringLiteral("legacy_database"), classicDatabase},
                                                            {QStringLiteral("receipt"), receipt}}},
        {QStringLiteral("databases"), QJsonObject{{QStringLiteral("next"), nextVerification},
                                                  {QStringLiteral("legacy"), legacyVerification}}},
        {QStringLiteral("files"), files},
        {QStringLiteral("total_bytes"), double(total)},
        {QStringLiteral("protection"), NativeRecoveryManifestFormat::protection},
        {QStringLiteral("full_databases_included"), true},
        {QStringLiteral("computer_camera_directory_present"), cameraFolder},
        {QStringLiteral("activation_allowed"), false},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    // The qualification runs on the manifest before it has this field. Its result must be in place
    // before the manifest is sealed and digested, because the reader refuses an archive without
    // it.
    manifest.insert(QStringLiteral("inspection"), qualifyIsolatedRecovery(stage, manifest, cancel, false));

    // Encrypted write
    const QString pendingName = QStringLiteral(".native-recovery-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".part");
    // Declared before the file is created, so that every failure from here on discards the partial
    // archive.
    PendingArchive pending;
    {
        NewFile::Status status = NewFile::Status::Ok;
        pending.file = NewFile::create(destination + QLatin1Char('/') + pendingName, 0600, status);
        if (status != NewFile::Status::Ok)
            failNativeRecoveryCreation("Cannot reserve encrypted archive");
    }
    // The header is written directly and is not part of the record chain; the reader starts its
    // first record right after it.
    if (pending.file.write(NativeRecoveryArchiveFormat::magic) != NewFile::Status::Ok)
        failNativeRecoveryCreation("Cannot write archive header");
    {
        NativeRecoveryArchiveWriter writer([&](const char *data, qint64 size) {
            return pending.file.write(data, size) == NewFile::Status::Ok;
        });
        writer.writeRecord(QJsonObject{{QStringLiteral("kind"), QStringLiteral("manifest")},
                                       {QStringLiteral("manifest"), manifest}});
        // The data comes from the staged copies, not the sources, so the archive holds what the
        // manifest describes. Offsets restart at 0 for each file, and an empty file writes no
        // record, just as the reader expects.
        for (const QJsonValue &value : files) {
            const QString path = value.toObject().value(QStringLiteral("path")).toString();
            LockedFile member(requireRegularFile(stage + QLatin1Char('/') + path), memberBound);
            qint64 offset = 0;
            for (;;) {
                throwIfRecoveryCancelled(cancel);
                const QByteArray chunk = member.readChunk();
                if (chunk.isEmpty())
                    break;
                writer.writeDataRecord(path, offset, chunk);
                offset += chunk.size();
            }
        }
        // The closing record comes last and repeats the manifest's digest, so an archive cut off
        // earlier cannot be read as complete.
        writer.writeRecord(QJsonObject{{QStringLiteral("kind"), QStringLiteral("complete")},
                                       {QStringLiteral("manifest_digest"), jsonDigest(manifest)}});
    }
    if (pending.file.sync() != NewFile::Status::Ok)
        failNativeRecoveryCreation("Encrypted archive flush failed");
    // The writing is over: our exclusive lock becomes a shared one, so the read-back below can hold
    // the file while this descriptor stays open for publication.
    if (::flock(pending.file.descriptor(), LOCK_SH | LOCK_NB) != 0)
        failNativeRecoveryCreation("Encrypted archive flush failed");
    runRecoveryStepHook(QStringLiteral("pending-written"), pending.file.path());

    // Independent verification
    const QString pendingPath = destination + QLatin1Char('/') + pendingName;
    // The archive is opened again by name, which checks every record and file checksum from disk
    // instead of trusting what was meant to be written.
    if (readNativeRecoveryArchive(pendingPath, cancel) != manifest)
        failNativeRecoveryCreation("Independent encrypted archive verification failed");
    RecoveryTemporaryFolder verification(makeRecoveryFolder(destination, QStringLiteral(".native-recovery-verify-")));
    if (verification.path().isEmpty())
        failNativeRecoveryCreation("Cannot create isolated verification");
    // The restore must run first, as the qualification inspects the folder it fills. The restored
    // copy has to give the same inspection result as the staged one.
    if (restoreNativeRecoveryArchive(pendingPath, verification.path(), cancel) != manifest
        || qualifyIsolatedRecovery(verification.path(), manifest, cancel, false)
               != manifest.value(QStringLiteral("inspection")).toObject())
        failNativeRecoveryCreation("Independent isolated recovery qualification differs");
    runRecoveryStepHook(QStringLiteral("verified"), pendingPath);

    // Publication
    throwIfRecoveryCancelled(cancel);
    // The gate is optional and is called once the archive is proven but still unpublished, so an
    // exception from it leaves no archive. Cancelling is checked again afterwards because the gate
    // may have taken time.
    if (gate)
        gate();
    throwIfRecoveryCancelled(cancel);
    // The sources may have changed during the long verification, so holds and inventory are
    // compared one last time before the rename.
    verifyHeld(locks);
    if (inventoryPreparedSession(receiptFolder, sessionId) != members
        || nameExists(receiptFolder + QLatin1Char('/') + cameraName) != cameraFolder)
        failNativeRecoveryCreation("Source evidence inventory changed before archive publication");
    runRecoveryStepHook(QStringLiteral("publishing"), pendingPath);
    throwIfRecoveryCancelled(cancel);
    // Only the file name is passed on, which fits because the pending file was created in the
    // destination folder.
    const NewFile::Status published = pending.file.publishAs(QFileInfo(archive).fileName());
    // PendingNameLeft is accepted as success and takes the normal way out.
    if (published != NewFile::Status::Ok && published != NewFile::Status::PendingNameLeft) {
        // Once the final name exists the archive is there and complete: never delete it.
        if (published == NewFile::Status::SyncFailed && QFileInfo(pending.file.path()).fileName() == QFileInfo(archive).fileName())
            pending.file.close();
        failNativeRecoveryCreation("Cannot publish NEW archive; destination not overwritten");
    }
    // Without this close the destructor would still see an open file and discard the archive just
    // published.
    pending.file.close();
    return manifest;
}

}
