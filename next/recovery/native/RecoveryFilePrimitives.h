#pragma once

#include "platform/HeldFile.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace KestrilonNext {

// The shared cancel flag of a native recovery operation: only ever goes from false to true.
using RecoveryCancelFlag = std::shared_ptr<std::atomic_bool>;

namespace NativeRecoveryText {
extern const char *const cancelled; // "Cancelled; no completed archive/restore published"
}

constexpr qint64 recoveryChunkBytes = 262144;
constexpr qint64 recoveryArchiveBound = 3221225472LL;

void throwIfRecoveryCancelled(const RecoveryCancelFlag &cancel);
bool recoveryCancelled(const RecoveryCancelFlag &cancel);

// The canonical path of an existing regular file reached from "/" without any link on the way.
QString requireRegularFile(const QString &path);

// A source file held read-only (shared lock, no link on its path) for as long as the object
// lives. Linux cannot stop another program from changing it, so every chunk read first proves
// that the file is still the one opened, in the state it was opened in.
class LockedFile
{
public:
    LockedFile(const QString &path, qint64 maxBytes);
    ~LockedFile();
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    const QString &path() const { return m_path; }
    qint64 size() const { return m_size; }
    const HeldFile &file() const { return *m_file; }

    // At most 262,144 bytes; empty at the end of the file.
    QByteArray readChunk();
    // Reads exactly 'length' bytes at 'offset' after the same identity check.
    void readAt(char *data, qint64 length, qint64 offset);
    void rewind();
    QString sha256Hex(const RecoveryCancelFlag &cancel);
    qint64 position() const { return m_position; }
    // Throws unless the held file and its name still show the identity it was opened with.
    void verifyUnchanged() const;

private:
    QString m_path;
    std::unique_ptr<HeldFile> m_folder;
    std::unique_ptr<HeldFile> m_file;
    QByteArray m_name;
    qint64 m_size = 0;
    qint64 m_position = 0;
};

// Free space the volume of 'folder' offers the user; a read-only mount never has any.
void requireFreeSpace(const QString &folder, qint64 bytes);
qint64 recoveryStagingRequirement(qint64 payloadBytes);
// An existing folder on a local file system, no link anywhere on its path, not beginning "//".
// Answers its canonical path.
QString requireProtectedLocalDirectory(const QString &path);

// Test seams. The free-space probe answers the volume's available bytes and whether it is
// mounted read-only (false to fail the probe); the local-folder probe may turn a folder remote.
struct RecoveryVolumeState
{
    qint64 availableBytes = 0;
    bool readOnly = false;
};
using RecoveryVolumeProbe = std::function<bool(const QString &folder, RecoveryVolumeState &state)>;
void setRecoveryVolumeProbeForTesting(RecoveryVolumeProbe probe);
using RecoveryLocalFolderProbe = std::function<bool(const QString &folder, bool local)>;
void setRecoveryLocalFolderProbeForTesting(RecoveryLocalFolderProbe probe);

}
