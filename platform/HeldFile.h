#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>

// One descriptor held open on a folder or a regular file, with the identity it had when opened.
//
// Folders are held as O_PATH descriptors and reached one name at a time with openat() and
// O_NOFOLLOW from a held parent, so a link anywhere on a path is seen, never followed. Files are
// opened read-only with O_NOFOLLOW and keep a shared flock(): our own writers take an exclusive
// one (see NewFile), so they cannot work on a file while anybody reads it through this layer.
//
// Linux cannot stop another program from renaming, replacing or rewriting a held object. What this
// layer gives instead is the means to notice it cheaply: describe() re-reads the held descriptor,
// describeName() what a name under a held folder leads to now, finalPath() where the descriptor
// lives now. Callers compare those with what they recorded before they trust what they read.
class HeldFile
{
public:
    enum class Kind { Folder, File };

    enum class Fault {
        None,
        InvalidName,          // a name that is empty, ".", "..", or holds '/' or NUL
        Unavailable,          // cannot be opened or described, or not a folder or regular file
        Busy,                 // a writer of ours holds the file's exclusive lock
        RedirectOrWrongType,  // a symbolic link, or a folder where a file was expected or the reverse
        NoIdentity,           // the file system reports no inode number
        FinalPathUnavailable, // the descriptor's current path cannot be read (or is too long)
        NotLocal,             // the object lies on a network file system
        ReadFailed,           // a read failed or came up short
    };

    struct Identity
    {
        quint64 device = 0;
        quint64 inode = 0;
        quint32 mode = 0;
        quint64 links = 0;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        qint64 changedSeconds = 0;
        qint64 changedNanoseconds = 0;

        bool sameObject(const Identity &other) const
        {
            return device == other.device && inode == other.inode;
        }
        // Size and both times: a rewrite, truncation or growth changes at least one of them.
        bool sameState(const Identity &other) const
        {
            return size == other.size && modifiedSeconds == other.modifiedSeconds
                && modifiedNanoseconds == other.modifiedNanoseconds
                && changedSeconds == other.changedSeconds
                && changedNanoseconds == other.changedNanoseconds;
        }
        bool isFolder() const;
        bool isRegularFile() const;
        bool isLink() const;
    };

    // Test seam: a test installs an observer to see or alter what the layer reads from the system,
    // so that conditions a healthy Linux machine never shows (inode 0, a network file system, a
    // failing read) can be exercised. Not synchronised: install it before the code under test runs.
    class Observer
    {
    public:
        virtual ~Observer();
        // After fstat() of a held descriptor; 'opened' is the identity it had when it was opened.
        virtual void described(const Identity &opened, Identity &now);
        // After fstatat() of a name under a held folder (the name is "/" for the root itself).
        virtual void describedName(const QByteArray &name, Identity &now);
        // After reading the descriptor's current path; set error to an errno value to fail it.
        virtual void finalPathRead(const Identity &opened, QByteArray &path, int &error);
        // After asking which file system holds the descriptor.
        virtual void fileSystemRead(const Identity &opened, bool &local);
        // Before a read at an offset; set error to an errno value to fail it.
        virtual void reading(const Identity &opened, qint64 offset, qint64 length, int &error);
        // Before a read lease is asked for; set error to an errno value to refuse it as the kernel
        // would (EAGAIN: a writer has the file open; EACCES, EINVAL: no lease here).
        virtual void leasing(const Identity &opened, int &error);
    };
    static void setObserverForTesting(Observer *observer);

    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile &&other) noexcept;
    HeldFile &operator=(HeldFile &&other) noexcept;
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // The root folder "/".
    static HeldFile openRoot(Fault &fault);
    // One folder directly inside a held folder.
    static HeldFile openFolder(const HeldFile &parent, const QByteArray &name, Fault &fault);
    // One regular file directly inside a held folder: read-only, shared lock taken, never blocks
    // (a FIFO or device node is refused before it is opened).
    static HeldFile openFile(const HeldFile &parent, const QByteArray &name, Fault &fault);
    // Takes ownership of a descriptor that refers to an object opened as 'kind' with 'opened'.
    static HeldFile adopt(int descriptor, Kind kind, const Identity &opened);

    // A second descriptor on the same open file description: it shares the file's lock and read
    // lease, so the object stays held for as long as any of the descriptors is open.
    HeldFile duplicate(Fault &fault) const;
    // The raw duplicate for callers that manage the descriptor themselves; -1 on failure.
    int duplicateDescriptor() const;

    bool isValid() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    Kind kind() const { return m_kind; }
    const Identity &opened() const { return m_opened; }

    // Current identity of the held descriptor, checked against the kind it was opened as.
    Fault describe(Identity &now) const;
    // Current identity of what 'name' inside 'parent' leads to, without following a link; with
    // parent null the name is taken from the root ("/").
    static Fault describeName(const HeldFile *parent, const QByteArray &name, Kind kind,
                              Identity &now);
    // Where the descriptor lives now, as the kernel names it (UTF-8 bytes); refuses network file
    // systems unless told the file system was already checked (an open descriptor never changes
    // file system). A deleted object reads as its old path with " (deleted)" appended.
    Fault finalPath(QByteArray &path, bool checkLocal = true) const;

    // Whether the object behind any descriptor lies on a local file system; the observer sees the
    // answer with 'opened' as the identity. False when the file system cannot be read.
    static bool isOnLocalFileSystem(int descriptor, const Identity &opened);

    // The identity of the object behind any descriptor now; false when it cannot be described.
    static bool describeDescriptor(int descriptor, Identity &now);

    // A kernel read lease on a held file (fcntl F_SETLEASE, F_RDLCK). The kernel refuses it while
    // any process has the file open for writing, and breaks it when one opens the file for writing
    // or truncates it, so a lease that still stands proves that no write reached the file since it
    // was taken. It belongs to the open file description: duplicates share it.
    enum class ReadLease {
        Held,        // taken
        Refused,     // a writer has the file open
        Unavailable, // not ours to lease (another owner without CAP_LEASE), leases switched off, a
                     // file system without leases, or the break signal cannot be set up
    };
    // Takes the lease. Its break is announced by a real-time signal whose handler gives the lease
    // up at once, so that the writer is not held up and nothing is killed; the break stays visible
    // to leaseStands().
    ReadLease takeReadLease();
    // Whether the lease taken on this descriptor still stands (F_GETLEASE); false once a writer
    // opened the file.
    bool leaseStands() const;
    bool isLeased() const { return m_leased; }
    // For a duplicate of 'original' (same open file description, hence the same lease): makes the
    // break handler look after this descriptor too. False when it cannot; true when there is no
    // lease to share.
    bool shareLeaseOf(const HeldFile &original);

    // Reads exactly 'length' bytes at 'offset' without moving any file position.
    Fault readAt(char *data, qint64 length, qint64 offset) const;
    // Tells the kernel that the file will be read from start to end.
    void adviseSequential() const;

    void close();

    // Classifies an identity for an object expected to be of 'kind'.
    static Fault classify(const Identity &identity, Kind kind);
    static bool validName(const QByteArray &name);

private:
    HeldFile(int fd, Kind kind, const Identity &opened);
    static Fault open(int parentFd, const QByteArray &name, Kind kind, HeldFile &out);

    int m_fd = -1;
    Kind m_kind = Kind::File;
    Identity m_opened;
    bool m_leased = false; // a read lease stands or stood on this descriptor's description
};
