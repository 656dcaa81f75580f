#pragma once

#include <sys/stat.h>

#include "platform/HeldFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

// The one way the close creates a file: new and exclusive (O_CREAT|O_EXCL|O_NOFOLLOW under a held
// O_PATH folder, mode 0600, flock(LOCK_EX) while open), written with one sealed record, flushed,
// read back through the same descriptor, proved to be the same plain file at the same path, and
// optionally given its final name by a rename that never replaces. Nothing here deletes,
// truncates or renames back: whatever was written stays under the name it has when a step fails.
// Failures throw KestrilonNext::Error with a snake_case code.
class AudioCloseOutput
{
public:
    // Where a test makes the system fail.
    enum class Operation { Create, Write, Flush, Rename, SyncFolder };
    // Returns an errno value to make the operation on `name` fail, or 0. For Write it may also
    // lower *length: that many bytes are written before the error takes effect.
    using FaultFunction = std::function<int(Operation operation, const QByteArray &name, qint64 *length)>;
    static void setFaultForTesting(FaultFunction fault);

    // "audio_close_pending_or_existing_never_retried" when the file cannot be created new.
    explicit AudioCloseOutput(const QString &path);

    // Takes over an empty reservation that a close killed before it wrote anything left behind: a
    // plain file of ours with one link, zero bytes, changed last before `olderThanNs` (nanoseconds
    // of the real-time clock) and locked by nobody. Anything else keeps its bytes and fails with
    // "audio_close_pending_or_existing_never_retried".
    struct AbandonedReservation
    {
        qint64 olderThanNs = 0;
    };
    AudioCloseOutput(const QString &path, AbandonedReservation abandoned);

    // When this process started, in nanoseconds of the real-time clock (to 10 ms); 0 when unknown.
    static qint64 processStartNs();
    // A file's last status change, in nanoseconds of the same clock, for comparison with it.
    static qint64 changeTimeNs(const struct stat &st);
    ~AudioCloseOutput();
    AudioCloseOutput(const AudioCloseOutput &) = delete;
    AudioCloseOutput &operator=(const AudioCloseOutput &) = delete;

    // Seals and writes the record, then proves it through the same descriptor.
    void writeProtected(const QJsonObject &record);
    // renameat2(RENAME_NOREPLACE) within the held folder; the final name must then lead to the open
    // file; the folder is synced. "audio_close_commit_failed_pending_retained".
    void commitAs(const QString &finalPath);
    // Releases the lock and the descriptor; the file stays.
    void close();

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

private:
    void holdFolderOf(const QString &path);
    void verifyOpenFile(qint64 expectedSize) const;

    HeldFile m_folder;
    QString m_folderPath;
    QString m_path;
    QByteArray m_name;
    int m_fd = -1;
    quint64 m_device = 0;
    quint64 m_inode = 0;
};
