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
// write a file somebody is reading. Publishing fsyncs the file, renames it with
// renameat2(RENAME_NOREPLACE) and then fsyncs the folder; an existing name is never replaced.
// Nothing here ever deletes a file except discard(), which removes the pending name only while it
// still leads to the file this object created.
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
    };

    // Where a test can make the layer fail (fault injection).
    enum class Operation { Create, Write, SyncFile, Rename, SyncFolder };
    // Returns an errno value to make that operation on 'name' fail, or 0 to let it run.
    using FaultFunction = std::function<int(Operation operation, const QByteArray &name)>;
    static void setFaultForTesting(FaultFunction fault);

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
    Status sync();
    // Publishes the open file under another name in the same folder; the object then follows the
    // published name and stays open.
    Status publishAs(const QString &finalName);
    // Removes the file's current name if it still leads to this file, and closes it.
    Status discard();
    // Releases the lock and the descriptor; the file stays.
    void close();

    // Publishes a closed file or a finished folder under 'to' (both absolute, same file system).
    // The source is fsynced through a descriptor that is closed again, which would drop any POSIX
    // record lock this process holds on it: never use it on a live SQLite database.
    static Status publish(const QString &from, const QString &to, int *error = nullptr);
    // Creates a new folder; an existing name gives Exists.
    static Status createFolder(const QString &path, mode_t mode, int *error = nullptr);

    // Splits an absolute path into its folder names and its last name; false when it is not of
    // the strict form.
    static bool splitPath(const QString &path, QList<QByteArray> &folders, QByteArray &leaf);
    // Holds every folder from "/" down to the last of 'folders'; invalid when any is missing,
    // not a folder, or a link.
    static HeldFile holdFolder(const QList<QByteArray> &folders);

private:
    Status fail(Status status, int error);

    HeldFile m_folder;
    QString m_folderPath;
    QByteArray m_name;
    int m_fd = -1;
    int m_error = 0;
};
