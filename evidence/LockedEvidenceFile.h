#pragma once

#include "platform/HeldFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class tst_LockedEvidenceFile;

// The only way evidence code reads an existing evidence file.
//
// A read-only, unbuffered QIODevice over one regular file, held open together with every folder
// from "/" down to its parent. Before every chunk it reads, and after it, it proves again that each
// held object is still the one it opened, still at the same path, still reached by that path
// without a link, and that the file's size and times have not moved. Linux cannot forbid other
// programs to rename, replace or rewrite the file; this device notices and refuses to go on.
//
// A rewrite in place that keeps the size is seen through a kernel read lease on the held file
// (see HeldFile::takeReadLease): the lease is refused while any process has the file open for
// writing and broken when one opens it, and either is "evidence_leaf_changed". Where the kernel
// grants no lease (a file of another owner when the program lacks CAP_LEASE, a file system
// without leases, leases switched off) only the size and times remain; they miss a rewrite that
// keeps the size within one tick of the coarse file-system clock, or whose writer restores the
// modification time. Nothing in the program may open for writing a file it reads through this
// device: that would break the lease and fail the read.
//
// Failures are short snake_case codes beginning with "evidence_": thrown as
// LockedEvidenceFile::Error by the constructors and checks, set as errorString() (with -1 or
// false) by the QIODevice overrides, which never throw.
//
// Used by one thread at a time; a lease may be shared between threads.
class LockedEvidenceFile : public QIODevice
{
public:
    class Error : public std::runtime_error
    {
    public:
        explicit Error(const char *code);
    };

    // One held folder on the file's path.
    struct AncestorFolder
    {
        HeldFile handle;
        QString path;                // "/" for the root, no trailing '/' otherwise
        HeldFile::Identity identity; // at open
        QByteArray nativePath;       // path as UTF-8, as the kernel reports it
        QByteArray name;             // last component ("/" for the root)
    };

    // Duplicated descriptors that keep the file (and its shared lock) and its folders held after
    // the device that handed them out is gone. A device opened from a lease reads the same objects.
    class HeldLease
    {
    public:
        ~HeldLease();
        HeldLease(const HeldLease &) = delete;
        HeldLease &operator=(const HeldLease &) = delete;

        // The identity check of the lease's own descriptors.
        void verifyIdentity() const;
        QString path() const { return m_path; }
        qint64 recordedSize() const { return m_recordedSize; }
        qint64 bound() const { return m_bound; }
        // The held file's read-only descriptor, owned by the lease (for execveat of a pinned program).
        int descriptor() const { return m_handle.descriptor(); }

    private:
        friend class LockedEvidenceFile;
        friend class ::tst_LockedEvidenceFile;
        HeldLease() = default;

        HeldFile m_handle;
        std::vector<AncestorFolder> m_ancestors;
        QString m_path;
        HeldFile::Identity m_identity;
        qint64 m_recordedSize = 0;
        qint64 m_bound = 0;
        QByteArray m_nativePath;
        QByteArray m_leafName;
    };

    // Stands in for dup(): gets a held descriptor, answers true with a new descriptor (which the
    // lease then owns) in 'target', or false.
    using HandleDuplicationFunction = std::function<bool(int source, int &target)>;
    // Answers true to stop a hash.
    using CancelFunction = std::function<bool()>;

    // 1 GiB plus 46 bytes: no larger evidence file is ever opened, whatever the caller's bound.
    static constexpr qint64 maximumSize = 1073741870;
    // The most one readData() call returns and the chunk read from the file for it.
    static constexpr qint64 chunkSize = 65536;
    // Hashing reads the file in blocks of this size, each framed by identity checks.
    static constexpr qint64 hashBlockSize = 4 * 1024 * 1024;
    // "/x" is the shortest strict path.
    static constexpr int minimumPathLength = 2;
    static constexpr int maximumPathLength = 32759;

    // Opens 'path' (absolute, '/' separators, no "." or ".." components, no link on the way) for
    // a file of at most 'bound' bytes (1 to maximumSize).
    LockedEvidenceFile(const QString &path, qint64 bound);
    // Opens the lease's path with its bound, keeps the lease and proves both hold the same objects.
    explicit LockedEvidenceFile(const std::shared_ptr<HeldLease> &lease);
    ~LockedEvidenceFile() override;

    // The full identity check of every held object; callers that interleave other work run it
    // themselves before they trust what they read.
    void verifyIdentity() const;
    // PerRead (the default) frames every chunk, seek and hash block with the full check.
    // OnceForTheRead is for one readback that runs verifyIdentity() itself after its last read
    // and before it trusts anything read: the switch checks once, reads and seeks then skip the
    // check, and a hash checks only before and after the whole file. A change in between is
    // still seen, by that last check, with the same code.
    enum class IdentityChecks { PerRead, OnceForTheRead };
    // Going back to PerRead takes effect even when the check it runs fails.
    void setIdentityChecks(IdentityChecks checks);
    IdentityChecks identityChecks() const { return m_checks; }
    // In OnceForTheRead, the digest the last sha256Hex() gave, which a later whole-file pass of
    // the same readback takes in place of hashing the same held bytes again; empty otherwise.
    QString heldSha256() const;
    // heldSha256() of a device that is a held file still of `size` bytes; empty for any other.
    static QString heldSha256Of(const QIODevice &device, qint64 size);
    // SHA-256 of the whole file as 64 lower-case hexadecimal characters; the position is 0
    // afterwards (also after a failure, when the device can still seek).
    QString sha256Hex(const CancelFunction &cancel = CancelFunction());
    void rewind();
    std::shared_ptr<HeldLease> holdLease();
    // Proves that the lease holds the objects this device holds.
    void verifyLeaseBinding(const HeldLease &lease) const;

    QString path() const { return m_path; }
    qint64 bound() const { return m_bound; }
    // Whether a kernel read lease guards the file against rewrites in place.
    bool isLeased() const { return m_handle.isLeased(); }
    // Nothing in the program sets it; tests use it to make duplication fail.
    void setHandleDuplicationFunction(HandleDuplicationFunction function);

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 position) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 readLineData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    void openPath(const QString &path, qint64 bound);
    void holdAncestorFolder(const HeldFile *parent, const QByteArray &name, const QString &path);
    bool isOpenBinaryRead() const;
    void requireOpenBinaryRead() const;
    HeldFile duplicateHeld(const HeldFile &held) const;
    qint64 copyOut(char *data, qint64 amount, bool stopAfterLineFeed);
    void verifyIdentityPerRead() const;

    HeldFile m_handle;
    std::vector<AncestorFolder> m_ancestors;
    QString m_path;
    HeldFile::Identity m_identity;
    qint64 m_recordedSize = 0;
    qint64 m_position = 0;
    qint64 m_bound = 0;
    std::shared_ptr<HeldLease> m_lease;
    QByteArray m_readBuffer;
    qint32 m_bufferOffset = 0;
    HandleDuplicationFunction m_duplicate;
    IdentityChecks m_checks = IdentityChecks::PerRead;
    QString m_heldSha256;

    QByteArray m_nativePath;
    QByteArray m_leafName;
};
