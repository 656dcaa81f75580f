#pragma once

#include <QByteArray>
#include <QSet>

class QRegularExpression;
class QString;

#include <sys/types.h>

#include <utility>

// A name that a killed writer of this program left in a folder: a pending file never published,
// or an entry moved aside for removal (".removing-…").
//
// settle() never acts on what a name pointed at once. The entry is first captured under a fresh
// removal name (an atomic rename that another process swapping names cannot follow), then judged
// through a descriptor of what was captured. A file held under lock by a live writer is left
// without moving its name; one found unlocked stays locked by settle() from before its capture
// until it is judged, so a writer that made it a moment before locking it (NewFile) waits, and
// finds out whether it was taken.
//  - not a regular file, or held under lock by a live writer: it goes back under its name;
//  - a second name of a file that keeps another name: the name goes, nothing of the data does;
//  - one of the protected files (the charts a database names): it goes back under its name;
//  - otherwise it is removed when there is no quarantine folder, or moved into the quarantine
//    folder under a visible name, where a person can inspect it.
// A kill at any point leaves a removal name, which the next settle() finds again.
class LeftoverFile
{
public:
    using Identity = std::pair<quint64, quint64>; // device, inode
    enum class Outcome { Kept, Removed, Quarantined };

    // 'name' lies directly in the folder held by 'folderFd'; 'quarantineFd' is a folder on the
    // same file system, or -1 to remove the leftover. 'quarantinedAs' receives the name there.
    static Outcome settle(int folderFd, const QByteArray &name, const QSet<Identity> &protectedFiles,
                          int quarantineFd, QByteArray *quarantinedAs = nullptr);

    // Every removal name and every name 'pendingPattern' matches, directly in the folder at
    // 'folderPath' (reached without a link), settled with nothing protected and no quarantine:
    // for folders that hold only copies the program can make again (exports, backups). When the
    // pattern captures a group, that is the name of the file the entry belongs to (a journal of
    // a pending copy): while that file exists the entry is kept. Answers how many names went.
    static int settleCopiesIn(const QString &folderPath, const QRegularExpression &pendingPattern);

    // Every folder 'pendingPattern' matches, directly in the folder at 'folderPath' (reached
    // without a link), that no live operation holds (lockOwnFolder): what is in it is removed
    // without following a link, then the folder. For staging folders of copies the program can
    // make again; a kill during the removal leaves the rest under the same name for the next
    // sweep. Answers how many folders went.
    static int settleCopyFoldersIn(const QString &folderPath, const QRegularExpression &pendingPattern);

    // Holds the folder 'name', just made directly in the folder held by 'parentFd', for an
    // operation filling it: a descriptor with an exclusive flock, which keeps sweeps away while it
    // stays open. A sweep that met the folder before the lock holds it while it removes it; then
    // (or when the name leads to anything but a folder) the answer is -1 and nothing was touched.
    static int lockOwnFolder(int parentFd, const QByteArray &name);

    // ".removing-<32 hex>" (what the platform layer makes) or ".removing-<inode>-<32 hex>".
    static bool isRemovalName(const QByteArray &name);

    // The quarantine folder 'name' (a path when 'parentFd' is AT_FDCWD) held as an O_PATH
    // descriptor, made 0700 when missing ('created' tells). Data goes only into a folder of this
    // account that nobody else can write: a link, anything but a folder, another owner, or group
    // or other write permission gives -1, and the data then stays where it is.
    static int openQuarantineFolder(int parentFd, const QByteArray &name, bool *created = nullptr);
};
