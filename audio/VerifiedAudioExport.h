#pragma once

#include "audio/NativeAudioPreparedReview.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Byte-for-byte export of a prepared review's WAV file to a name that does not exist yet, verified
// by the digest of the bytes written, a read-back through the same descriptor and an independent
// reopen, while every folder from "/" down to the destination's folder is held so that the path
// cannot be redirected. The new file (mode 0600: it is examination data) is never deleted or
// truncated, whatever fails after it was created; the source is only read.
//
// Failures are std::runtime_error texts "audio_export_failed_preserve_partial_new_file" (also for
// a cancellation) and "audio_export_destination_identity_failed", or LockedEvidenceFile::Error.

struct ExportObjectIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;

    bool sameObject(const ExportObjectIdentity &other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// One folder held as an O_PATH descriptor for the length of an export; closes it when destroyed.
class HeldExportFolder
{
public:
    HeldExportFolder(int descriptor, const QString &path, const ExportObjectIdentity &identity);
    ~HeldExportFolder();
    HeldExportFolder(const HeldExportFolder &) = delete;
    HeldExportFolder &operator=(const HeldExportFolder &) = delete;

    int descriptor() const { return m_descriptor; }
    QString path() const { return m_path; }
    const ExportObjectIdentity &identity() const { return m_identity; }

private:
    int m_descriptor;
    QString m_path;
    ExportObjectIdentity m_identity;
};

using HeldExportFolders = std::vector<std::unique_ptr<HeldExportFolder>>;

// Where an export stands; a test hook sees each point as it passes.
enum class AudioExportStep {
    FoldersHeld,    // after the folders were held and verified, before the destination exists
    Created,        // the new file exists and was checked
    CopiedBlock,    // one block of the copy written (seen once per block)
    Copied,         // copy and its digest done
    ReadBack,       // flushed and read back
    Closed,         // the new descriptor closed
    Reopened,       // the independent reopen and its digest done
};
using AudioExportStepHook = std::function<void(AudioExportStep step, const QString &destination)>;
// Not synchronised: install it before an export starts and remove it after it ended.
void setAudioExportStepHookForTesting(AudioExportStepHook hook);

// The export's result; nothing of it is ever written.
QJsonObject audioExportResult();

// Throws "audio_export_failed_preserve_partial_new_file" when the check answers true or throws.
void throwIfAudioExportCancelled(const AudioReviewCancel &isCancelled);

// The destination rule: an absolute path of 2 to 32,699 characters without NUL or control
// characters, "//", a trailing '/', or an empty, "." or ".." component. A backslash, ':' and
// trailing dots or blanks are ordinary name characters.
bool isExportDestinationPath(const QString &destination);

// Holds 'path' ("/" first, then each folder directly below the last one held), opened from the
// last held folder with openat(O_PATH|O_DIRECTORY|O_NOFOLLOW), and appends it.
void holdExportFolder(HeldExportFolders &folders, const QString &path);
// Every held descriptor is still its folder at its recorded path, and the path walked afresh from
// "/" without following a link leads to the same folders.
void verifyHeldExportFolders(const HeldExportFolders &folders);
// Where the descriptor lives now, from /proc/self/fd.
QString finalPathByHandle(int descriptor);
// A folder or a regular file (as expected) on a local file system, not a link, with an inode.
ExportObjectIdentity requireLocalDiskObject(int descriptor, bool folderExpected);
// Linux names are compared exactly.
bool sameLocalPath(const QString &a, const QString &b);

QJsonObject exportVerifiedAudio(const NativeAudioPreparedReview &review, const QString &destination,
                                const AudioReviewCancel &isCancelled);
