#pragma once

#include <sys/stat.h>

#include "platform/HeldFile.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The one way an evidence close creates a file: new and exclusive (O_CREAT|O_EXCL|O_NOFOLLOW under a held
// O_PATH folder, mode 0600, flock(LOCK_EX) while open), written with one sealed record, flushed,
// read back through the same descriptor, proved to be the same plain file at the same path, and
// optionally given its final name by a rename that never replaces. Nothing here deletes,
// truncates or renames back: whatever was written stays under the name it has when a step fails.
// Failures throw KestrilonNext::Error with the caller's snake_case code for the step.
class EvidenceOutputFile
{
public:
    // The caller's code for each step that can fail.
    struct Codes
    {
        const char *unavailable;    // the file cannot be created new (or taken over)
        const char *outputBound;    // the sealed bytes are empty or too large
        const char *writeFailed;
        const char *flushFailed;
        const char *rewindFailed;
        const char *readbackFailed; // the same-descriptor read differs
        const char *identityFailed;
        const char *pathChanged;    // the descriptor no longer lives at the path
        const char *commitFailed;
    };
    // Proves the bytes read back through the descriptor hold the record that was sealed; false
    // (or its own error) refuses them.
    using ReadBackCheck = std::function<bool(const QByteArray &readBack)>;

    // Where a test makes the system fail.
    enum class Operation { Create, Write, Flush, Rename, SyncFolder };
    // Returns an errno value to make the operation on `name` fail, or 0. For Write it may also
    // lower *length: that many bytes are written before the error takes effect.
    using FaultFunction = std::function<int(Operation operation, const QByteArray &name, qint64 *length)>;
    static void setFaultForTesting(FaultFunction fault);

    // codes.unavailable when the file cannot be created new.
    EvidenceOutputFile(const QString &path, const Codes &codes);

    // Takes over an empty reservation that a close killed before it wrote anything left behind: a
    // plain file of ours with one link, zero bytes, changed last before `olderThanNs` (nanoseconds
    // of the real-time clock) and locked by nobody. Anything else keeps its bytes and fails with
    // codes.unavailable.
    struct AbandonedReservation
    {
        qint64 olderThanNs = 0;
    };
    EvidenceOutputFile(const QString &path, const Codes &codes, AbandonedReservation abandoned);

    // When this process started, in nanoseconds of the real-time clock (to 10 ms); 0 when unknown.
    static qint64 processStartNs();
    // A file's last status change, in nanoseconds of the same clock, for comparison with it.
    static qint64 changeTimeNs(const struct stat &st);
    ~EvidenceOutputFile();
    EvidenceOutputFile(const EvidenceOutputFile &) = delete;
    EvidenceOutputFile &operator=(const EvidenceOutputFile &) = delete;

    // Writes the sealed bytes of at most `bound` bytes in pieces of at most 65,536, syncs them,
    // then reads them back through the same descriptor and proves them with `check`. `beforePiece`,
    // when given, runs before each piece and may throw to stop the write (what was written stays).
    void writeSealed(const QByteArray &sealed, qint64 bound, const ReadBackCheck &check,
                     const std::function<void()> &beforePiece = std::function<void()>());
    // renameat2(RENAME_NOREPLACE) within the held folder; the final name must then lead to the open
    // file; the folder is synced. codes.commitFailed.
    void commitAs(const QString &finalPath);
    // Releases the lock and the descriptor; the file stays.
    void close();
    // Removes the reservation while it is still the empty file this object created under its name,
    // then closes: for a writer that finds, after reserving, that another one has already published.
    // Anything else (bytes written, another file under the name) stays and is only closed.
    void discardUnwritten();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

private:
    void holdFolderOf(const QString &path);
    void verifyOpenFile(qint64 expectedSize) const;

    [[noreturn]] void fail(const char *code) const;

    Codes m_codes;
    HeldFile m_folder;
    QString m_folderPath;
    QString m_path;
    QByteArray m_name;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};
