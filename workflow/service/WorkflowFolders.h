#pragma once

#include <QString>

#include <sys/types.h>

// Folder and file facts for the health checks and the backups, taken without ever opening a
// file with an ordinary descriptor (closing one would drop this process's SQLite locks on it).
namespace WorkflowFolders {

// The path without its trailing separators when it is absolute and has no "." or ".."
// component and no control character; empty otherwise (an old "D:\..." among them), so that
// nothing is resolved against the current folder.
QString usableAbsoluteFolder(const QString &path);

// Whether the path (links followed) is a folder.
bool isFolder(const QString &path);

// Creates the folder and every missing parent with the mode given (existing ones are left as
// they are); true when the folder exists afterwards.
bool makeFolders(const QString &path, mode_t mode);

// Device and inode of what the path leads to (links followed); false when it leads nowhere.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
};
bool identityOf(const QString &path, Identity &identity);
bool sameFile(const QString &first, const QString &second);

// Size by stat, 0 when the path names no regular file.
qint64 regularFileSize(const QString &path);
bool isRegularFile(const QString &path);

}
