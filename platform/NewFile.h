#pragma once

#include "platform/HeldFile.h"

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

// Files that are only ever created new and published by a rename that never replaces a name.
//
// create() makes the file with O_CREAT|O_EXCL|O_NOFOLLOW in a folder reached from "/" without
// following any link, and holds an exclusive flock() on it while it is open: a reader that goes
// through HeldFile (LockedEvidenceFile) cannot open a file we are still writing, and we cannot
// write a file somebody is reading. Between making the file and locking it, a clean-up of
// leftovers (LeftoverFile) may find it unlocked; that clean-up holds the file's lock while it
// judges it, so create() waits for the lock and then checks that its name still leads to its file.
// If the clean-up took it, the file is made again under the same name.
//
// publishAs() never acts on a name it merely checked: it fsyncs the file, links the open
// descriptor itself under the final name (linkat of /proc/self/fd/N, which never replaces a
// name), fsyncs the folder, and only then removes the pending name. Names are removed (there and
// in discard()) by first moving whatever the name holds to a fresh random name in the same
// folder, then checking that entry's inode against the open descriptor: our own file is removed,
// anything else is put back under its name and reported. A process that swaps names in the
// folder can therefore neither get its file published nor deleted; only one that finds the
// random name and acts on it within those few microseconds could still interfere.
// Nothing here ever deletes a file except publishAs() (its own pending name) and discard().
class NewFile
{
public:
    enum class Status {
        Ok,
        InvalidPath,       // not absolute, or an empty, "." or ".." component
        FolderUnavailable, // a folder on the path is missing, not a folder, or a link
        Exists,            // the name is already taken (by anything, a dangling link included)
        CreateFailed,
        NotOpen,
        WriteFailed,
        SyncFailed,
        TargetExists,      // publishing would have replaced an existing name; nothing was renamed
        PublishFailed,
        RemoveFailed,
        // Published and synced under the final name, but the pending name could not be removed:
        // it leads to another file now (left alone), or removing it failed (lastError()).
        PendingNameLeft,
    };

    // Where a test can make the layer fail (fault injection). Rename covers publishing under
    // the final name (publishAs() and publishDescriptor() link, publishFolder() renames); Remove,
    // removing a name.
    enum class Operation { Create, Write, SyncFile, Rename, SyncFolder, Remove };
    // Returns an errno value to make that operation on 'name' fail, or 0 to let it run.
    using FaultFunction = std::function<int(Operation operation, const QByteArray &name)>;
    static void setFaultForTesting(FaultFunction fault);
    // Called by create() after the file is made and before it is locked (to widen that moment).
    using LockGapFunction = std::function<void(const QByteArray &name)>;
    static void setLockGapForTesting(LockGapFunction function);

    NewFile() = default;
    ~NewFile(); // closes the descriptor; the file stays under its current name
    NewFile(NewFile &&other) noexcept;
    NewFile &operator=(NewFile &&other) noexcept;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Creates 'path' (absolute, '/' separators) with permission bits 'mode' (the umask still
    // applies), open for writing.
    static NewFile create(const QString &path, mode_t mode, Status &status);

    bool isOpen() const { return m_fd >= 0; }
    QString path() const;
    int descriptor() const { return m_fd; }
    // errno of the last failure of this object, 0 if none.
    int lastError() const { return m_error; }

    // Writes all bytes or fails; a failed write may leave part of them in the file.
    Status write(const char *data, qint64 size);
    Status write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
    // Writes everything left to read from an open descriptor (a copy); a read error gives
    // WriteFailed with its errno.
    Status writeFrom(int sourceDescriptor);
    Status sync();
    // Publishes the open file under another name in the same folder; the object then follows the
    // published name and stays open (also after SyncFailed, once the name exists, and after
    // PendingNameLeft).
    Status publishAs(const QString &finalName);
    // Removes the file's current name if it leads to this file, and closes it. A name that leads
    // elsewhere is left as it is: RemoveFailed with lastError() ESTALE (ENOENT when it is gone).
    Status discard();
    // Releases the lock and the descriptor; the file stays.
    void close();

    // Publishes a finished folder, made as 'pendingName' directly inside the folder held by
    // 'parentFd', under 'finalName' in that same folder, never replacing a name. It acts only while
    // the pending name leads to the folder identified by 'device' and 'inode' (checked through a
    // descriptor right before the rename, and the final name right after): on a mismatch whatever
    // was moved is moved back and the answer is PublishFailed with ESTALE, nothing published. The
    // folder is synced before the rename, the parent after it (SyncFailed: published, not synced).
    static Status publishFolder(int parentFd, const QByteArray &pendingName, quint64 device, quint64 inode,
                                const QByteArray &finalName, int *error = nullptr);
    // Publishes a file that somebody else wrote (a child process) and the caller verified through
    // 'descriptor', which it holds open: the descriptor itself is synced and linked under
    // 'finalName' in the folder held by 'folderFd' (never replacing a name), the folder synced,
    // and only then 'pendingName' removed, while it still leads to that file (PendingNameLeft
    // otherwise, with the file published).
    static Status publishDescriptor(int folderFd, int descriptor, const QByteArray &pendingName,
                                    const QByteArray &finalName, int *error = nullptr);
    // Creates a new folder; an existing name gives Exists.
    static Status createFolder(const QString &path, mode_t mode, int *error = nullptr);

    // Splits an absolute path into its folder names and its last name; false when it is not of
    // the strict form.
    static bool splitPath(const QString &path, QList<QByteArray> &folders, QByteArray &leaf);
    // Holds every folder from "/" down to the last of 'folders'; invalid when any is missing,
    // not a folder, or a link.
    static HeldFile holdFolder(const QList<QByteArray> &folders);
    // Makes the names in the folder that holds 'path' durable; the folder is reached without links.
    static bool syncFolderOf(const QString &path);

private:
    Status fail(Status status, int error);

    HeldFile m_folder;
    QString m_folderPath;
    QByteArray m_name;
    int m_fd = -1;
    int m_error = 0;
};
