/*
 * Unpacks a recovery archive into a hidden folder and gives that folder its final name only after
 * its content has proved equal to what the manifest preserves. Staging fixes the order: restore
 * the members, qualify, seal the manifest beside them, qualify again from disk, pass the gate,
 * sync, rename. The restore itself runs through two callbacks of the archive reader, one creating
 * the files from the manifest and one filling them; they share the map of files and a pointer to
 * the one being written. Failures leave by exception, and the staging object then removes the
 * folder it still owns.
 */
#include "next/recovery/native/NativeRecoveryRestore.h"

#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"
#include "next/recovery/native/NativeRecoveryQualification.h"
#include "next/recovery/native/RecoveryFolders.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cerrno>
#include <map>
#include <memory>

namespace KestrilonNext {

namespace {

[[noreturn]] void failNativeRecoveryRestore(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A function-local static is built on first use, so it is ready whatever the order in which other
// static objects are set up. While no hook is set it is empty and tests as false.
RecoveryStepHook &stepHook()
{
    static RecoveryStepHook hook;
    return hook;
}

// Creates every missing folder of 'relative' below 'root', mode 0700.
bool makeFolders(const QString &root, const QString &relative)
{
    // 'path' grows by one part per round: "native/camera-media-7" makes root/native first, then
    // root/native/camera-media-7. An empty 'relative' makes nothing and succeeds.
    QString path = root;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        const NewFile::Status status = NewFile::createFolder(path, 0700);
        if (status != NewFile::Status::Ok && status != NewFile::Status::Exists)
            return false;
        // Members share folders, so Exists is an ordinary answer. It does not tell what holds the
        // name, so the whole path is opened as a folder before anything is created below it.
        if (status == NewFile::Status::Exists) {
            QList<QByteArray> folders;
            QByteArray leaf;
            NewFile::splitPath(path, folders, leaf);
            folders.append(leaf);
            if (!NewFile::holdFolder(folders).isValid())
                return false; // a link or a file where a folder belongs
        }
    }
    return true;
}

}

void setRecoveryStepHookForTesting(RecoveryStepHook hook)
{
    stepHook() = std::move(hook);
}

// A hook that throws ends the staging at that step like any other failure, since nothing in
// between catches it.
void runRecoveryStepHook(const QString &step, const QString &path)
{
    if (stepHook())
        stepHook()(step, path);
}

// Content is accepted only for a member whose file was created from the manifest and is still
// open, so the manifest callback has to run first. Creating the files up front also means that a
// name clash ends the restore before any content is written.
QJsonObject restoreNativeRecoveryArchive(const QString &archivePath, const QString &target,
                                         const RecoveryCancelFlag &cancel, const RecoveryProgress &progress)
{
    std::map<QString, std::unique_ptr<NewFile>> files;
    NewFile *current = nullptr;
    QString currentPath;
    // Syncs before closing, because the sync needs the open file and its failure must stop the
    // restore. With no current file it does nothing, which covers the call made for the first
    // member.
    auto finish = [&]() {
        if (current && current->sync() != NewFile::Status::Ok)
            failNativeRecoveryRestore("Restore flush failed");
        if (current)
            current->close();
        current = nullptr;
    };
    const QJsonObject manifest = readNativeRecoveryArchive(
        archivePath, cancel,
        [&](const QJsonObject &m) {
            // Asks for 512 MiB beyond the content: a total of 1000000 bytes requires 537870912.
            // Done before any folder or file is made.
            requireFreeSpace(target, qint64(m.value(QStringLiteral("total_bytes")).toDouble()) + 536870912LL);
            const qint64 sessionId = qint64(m.value(QStringLiteral("session_id")).toDouble());
            // The file list cannot bring back a folder that held no files, so the manifest carries
            // its presence as a flag.
            if (m.value(QStringLiteral("computer_camera_directory_present")).toBool()
                && !makeFolders(target, QStringLiteral("native/camera-media-") + QString::number(sessionId)))
                failNativeRecoveryRestore("Cannot restore camera directory presence");
            for (const QJsonValue &value : m.value(QStringLiteral("files")).toArray()) {
                const QString member = value.toObject().value(QStringLiteral("path")).toString();
                // For "native/a.db" the slash is at 6 and left(6) gives "native". A member without
                // a slash yields -1 and goes straight into the target.
                const int slash = member.lastIndexOf(QLatin1Char('/'));
                if (slash > 0 && !makeFolders(target, member.left(slash)))
                    failNativeRecoveryRestore("Cannot create isolated restore folders");
                NewFile::Status status = NewFile::Status::Ok;
                // Creation refuses a name that exists, so a path listed twice in the manifest
                // fails at its second entry.
                auto file = std::make_unique<NewFile>(NewFile::create(target + QLatin1Char('/') + member, 0600, status));
                if (status == NewFile::Status::Exists)
                    failNativeRecoveryRestore("Restore path already exists");
                if (status != NewFile::Status::Ok)
                    failNativeRecoveryRestore("Cannot write isolated restore");
                // Empty members are complete as created.
                if (value.toObject().value(QStringLiteral("size")).toDouble() == 0) {
                    // finish() reaches only files selected by content, so an empty member is
                    // synced and closed here.
                    if (file->sync() != NewFile::Status::Ok)
                        failNativeRecoveryRestore("Restore flush failed");
                    file->close();
                }
                files[member] = std::move(file);
            }
        },
        [&](const QString &member, const QByteArray &bytes) {
            // The chunks of one member must arrive together. Moving on closes its file, and coming
            // back to it later fails the isOpen() test.
            if (member != currentPath) {
                finish();
                auto found = files.find(member);
                if (found == files.end() || !found->second->isOpen())
                    failNativeRecoveryRestore("Cannot write isolated restore");
                current = found->second.get();
                currentPath = member;
            }
            if (current->write(bytes) != NewFile::Status::Ok)
                failNativeRecoveryRestore("Restore write incomplete");
        },
        progress);
    // No later member follows to complete the last file, so it is synced and closed here.
    finish();
    return manifest;
}

QJsonObject stageIsolatedNativeRecovery(const QString &archivePath, const QString &parentFolder, bool consent,
                                        const RecoveryCancelFlag &cancel, const RecoveryPublicationGate &gate,
                                        const RecoveryProgress &progress)
{
    if (!consent)
        failNativeRecoveryRestore("Consent to sensitive plaintext full database/media restore is required");
    const QString parent = requireProtectedLocalDirectory(parentFolder);
    // What restores killed before publishing left here: plaintext copies of an archive that stays.
    // A live restore holds its folder locked.
    static const QRegularExpression killedRestore(QStringLiteral("^\\.native-isolated-restore-[A-Za-z0-9]{6}\\z"));
    // The pattern needs the leading dot, so a published "native-isolated-restore-Ab12Cd" is left
    // out while ".native-isolated-restore-Ab12Cd" is settled.
    LeftoverFile::settleCopyFoldersIn(parent, killedRestore);
    RecoveryTemporaryFolder staging(makeRecoveryFolder(parent, QStringLiteral(".native-isolated-restore-")));
    if (staging.path().isEmpty())
        failNativeRecoveryRestore("Cannot reserve isolated restore directory");
    const QString folder = staging.path();
    // The folder made here is held by identity from now on: only it is ever published.
    QList<QByteArray> parentFolders;
    QByteArray pendingName;
    HeldFile::Identity reserved;
    const HeldFile parentHeld = NewFile::splitPath(folder, parentFolders, pendingName)
        ? NewFile::holdFolder(parentFolders)
        : HeldFile();
    if (!parentHeld.isValid()
        || HeldFile::describeName(&parentHeld, pendingName, HeldFile::Kind::Folder, reserved) != HeldFile::Fault::None)
        failNativeRecoveryRestore("Cannot reserve isolated restore directory");

    const QJsonObject manifest = restoreNativeRecoveryArchive(archivePath, folder, cancel, progress);
    runRecoveryStepHook(QStringLiteral("restored"), folder);
    // Passes false because the manifest file is not in the folder yet and the inventory is
    // compared exactly. Sealing has to stay after this call.
    if (qualifyIsolatedRecovery(folder, manifest, cancel, false) != manifest.value(QStringLiteral("inspection")).toObject())
        failNativeRecoveryRestore("Isolated restore qualification differs from its preserved state");
    runRecoveryStepHook(QStringLiteral("qualified"), folder);
    writeSessionSidecar(folder + QLatin1Char('/') + nativeRecoveryManifestFileName, manifest);
    runRecoveryStepHook(QStringLiteral("sealed"), folder);
    QJsonObject result = requalifyStagedRecovery(folder, cancel);
    runRecoveryStepHook(QStringLiteral("requalified"), folder);
    // Cancellation is checked on both sides of the gate, since time may pass inside it. After the
    // second check a cancel no longer stops the publication.
    throwIfRecoveryCancelled(cancel);
    if (gate)
        gate();
    runRecoveryStepHook(QStringLiteral("gated"), folder);
    throwIfRecoveryCancelled(cancel);

    // Everything durable before the folder takes a name that says it is complete.
    if (!syncRecoveryTree(folder))
        failNativeRecoveryRestore("Restore flush failed");
    // Dropping the first character turns ".native-isolated-restore-Ab12Cd" into the public name
    // and keeps the random part.
    const QString hiddenName = QFileInfo(folder).fileName();
    const QString finalPath = parent + QLatin1Char('/') + hiddenName.mid(1);
    int error = 0;
    const QByteArray finalName = QFile::encodeName(hiddenName.mid(1));
    const NewFile::Status status =
        NewFile::publishFolder(parentHeld.descriptor(), pendingName, reserved.device, reserved.inode, finalName, &error);
    if (status != NewFile::Status::Ok) {
        // A failed sync can come after the rename, so the final name is looked up and must lead to
        // the reserved object. Cleanup is then pointed at that name, and the throw removes the
        // folder there.
        HeldFile::Identity now;
        if (status == NewFile::Status::SyncFailed
            && HeldFile::describeName(&parentHeld, finalName, HeldFile::Kind::Folder, now) == HeldFile::Fault::None
            && now.sameObject(reserved)) {
            // Renamed but the parent could not be synced: the folder is complete under its final name.
            staging.reset(finalPath);
            failNativeRecoveryRestore("Restore flush failed");
        }
        // The pending name leads to somebody else's folder now: not ours to remove.
        if (error == ESTALE)
            staging.keep();
        failNativeRecoveryRestore("Cannot reserve isolated restore directory");
    }
    // Releases ownership; without this the staging object would still try to clean up on return.
    staging.keep();
    result.insert(QStringLiteral("staged_folder"), finalPath);
    return result;
}

}
