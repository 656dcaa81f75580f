/*
 * Checks the files and folders a recovery works on, reads source files in verified chunks and
 * measures free space. A path goes through absoluteClean, is split into names and is then walked
 * by held handles, so the checks rest on open folders and not on the text alone. LockedFile builds
 * on requireRegularFile. Its readChunk and readAt call verifyUnchanged before reading, and
 * readChunk, rewind and sha256Hex share one read position. Refusals are thrown as Error. The two
 * probes are process-wide and replace what requireFreeSpace and requireProtectedLocalDirectory
 * would find out themselves.
 */
#include "next/recovery/native/RecoveryFilePrimitives.h"

#include "evidence/KestrilonNextError.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"
#include "platform/StrictPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>

#include <sys/statvfs.h>

namespace KestrilonNext {

namespace NativeRecoveryText {
// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this file only.
const char *const cancelled = "Cancelled; no completed archive/restore published";
}

namespace {

[[noreturn]] void failRecoveryFilePrimitives(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Returned by reference so that the setter can replace it. While it is empty, requireFreeSpace
// asks statvfs instead.
RecoveryVolumeProbe &volumeProbe()
{
    static RecoveryVolumeProbe probe;
    return probe;
}

RecoveryLocalFolderProbe &localProbe()
{
    static RecoveryLocalFolderProbe probe;
    return probe;
}

// Resolves a relative path against the current directory and removes "." and ".." as text, without
// looking at the disk. An empty path stays empty.
QString absoluteClean(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}

// A null flag means the operation cannot be cancelled. The acquire load makes writes done before a
// release store of the flag visible here.
bool recoveryCancelled(const RecoveryCancelFlag &cancel)
{
    return cancel && cancel->load(std::memory_order_acquire);
}

void throwIfRecoveryCancelled(const RecoveryCancelFlag &cancel)
{
    if (recoveryCancelled(cancel))
        failRecoveryFilePrimitives(NativeRecoveryText::cancelled);
}

QString requireRegularFile(const QString &path)
{
    const QString absolute = absoluteClean(path);
    QList<QByteArray> folders;
    QByteArray leaf;
    // The "//" test looks at the caller's text, because cleaning can fold leading slashes and hide
    // them.
    if (path.startsWith(QLatin1String("//")) || !StrictPath::isStrict(absolute)
        || !NewFile::splitPath(absolute, folders, leaf))
        failRecoveryFilePrimitives("A regular nonredirecting file is required");
    const HeldFile folder = NewFile::holdFolder(folders);
    HeldFile::Identity now;
    if (!folder.isValid()
        || HeldFile::describeName(&folder, leaf, HeldFile::Kind::File, now) != HeldFile::Fault::None
        || !now.isRegularFile())
        failRecoveryFilePrimitives("A regular nonredirecting file is required");
    return absolute;
}

LockedFile::LockedFile(const QString &path, qint64 maxBytes)
{
    m_path = requireRegularFile(path);
    QList<QByteArray> folders;
    NewFile::splitPath(m_path, folders, m_name);
    HeldFile folder = NewFile::holdFolder(folders);
    if (!folder.isValid())
        failRecoveryFilePrimitives("A regular nonredirecting file is required");
    HeldFile::Fault fault = HeldFile::Fault::None;
    HeldFile file = HeldFile::openFile(folder, m_name, fault);
    // An invalid handle can come with different faults, so a redirect or wrong type is picked out
    // first to get its own message; the rest is reported as busy or unreadable.
    if (fault == HeldFile::Fault::Busy || fault == HeldFile::Fault::Unavailable || !file.isValid()) {
        if (fault == HeldFile::Fault::RedirectOrWrongType)
            failRecoveryFilePrimitives("Recovery file redirects or exceeds its bound");
        failRecoveryFilePrimitives("Recovery source is busy or unreadable");
    }
    // The type and the bound are tested on the open handle, not on the name checked earlier, since
    // the name may have been given to another file in between. A file of exactly maxBytes is
    // accepted.
    HeldFile::Identity now;
    if (fault != HeldFile::Fault::None || file.describe(now) != HeldFile::Fault::None
        || !now.isRegularFile() || now.size < 0 || now.size > maxBytes)
        failRecoveryFilePrimitives("Recovery file redirects or exceeds its bound");
    // The size at opening limits all later reads, and verifyUnchanged compares with that same
    // opened identity.
    m_size = file.opened().size;
    file.adviseSequential();
    // The folder stays held beside the file so that verifyUnchanged can look m_name up in the same
    // folder again.
    m_folder = std::make_unique<HeldFile>(std::move(folder));
    m_file = std::make_unique<HeldFile>(std::move(file));
}

LockedFile::~LockedFile() = default;

// Looks at the file twice: through the handle, which shows changes to the opened file itself, and
// through its name, which shows that another file took its place. Size is compared before the
// remaining state so that growth or truncation gets its own message.
void LockedFile::verifyUnchanged() const
{
    const HeldFile::Identity &opened = m_file->opened();
    HeldFile::Identity now;
    HeldFile::Identity named;
    if (m_file->describe(now) != HeldFile::Fault::None || !now.sameObject(opened))
        failRecoveryFilePrimitives("Recovery file read failed");
    if (now.size != opened.size)
        failRecoveryFilePrimitives("Recovery source size changed");
    if (!now.sameState(opened))
        failRecoveryFilePrimitives("Recovery file read failed");
    // Renamed away, replaced, or the name now leads elsewhere.
    if (HeldFile::describeName(m_folder.get(), m_name, HeldFile::Kind::File, named) != HeldFile::Fault::None
        || !named.sameObject(opened) || !named.sameState(opened))
        failRecoveryFilePrimitives("Recovery file read failed");
}

// Leaves m_position alone, so reads at chosen offsets can be mixed with readChunk calls.
void LockedFile::readAt(char *data, qint64 length, qint64 offset)
{
    verifyUnchanged();
    if (offset < 0 || length < 0 || offset + length > m_size
        || m_file->readAt(data, length, offset) != HeldFile::Fault::None)
        failRecoveryFilePrimitives("Recovery file read failed");
}

QByteArray LockedFile::readChunk()
{
    // With a size of 600000, successive calls return 262144, 262144 and 75712 bytes, then an empty
    // array.
    const qint64 length = qMin(recoveryChunkBytes, m_size - m_position);
    // Runs before the end test, so the final empty call also checks the file once more after the
    // last data was read.
    verifyUnchanged();
    if (length <= 0)
        return QByteArray();
    // The cast to int cannot overflow, because length is at most recoveryChunkBytes.
    QByteArray chunk(int(length), Qt::Uninitialized);
    if (m_file->readAt(chunk.data(), length, m_position) != HeldFile::Fault::None)
        failRecoveryFilePrimitives("Recovery file read failed");
    m_position += length;
    return chunk;
}

void LockedFile::rewind()
{
    if (!m_file || !m_file->isValid())
        failRecoveryFilePrimitives("Cannot rewind recovery file");
    m_position = 0;
}

// Hashes the whole file wherever the read position stood, and leaves the position at zero on
// success, so a caller halfway through readChunk loses its place. Cancellation is looked at before
// each chunk and leaves by exception.
QString LockedFile::sha256Hex(const RecoveryCancelFlag &cancel)
{
    rewind();
    Sha256Digest digest;
    qint64 count = 0;
    for (;;) {
        throwIfRecoveryCancelled(cancel);
        const QByteArray chunk = readChunk();
        if (chunk.isEmpty())
            break;
        digest.addData(chunk);
        count += chunk.size();
    }
    // The digest is given out only if the bytes hashed add up to the size at opening.
    if (count != m_size)
        failRecoveryFilePrimitives("Recovery source size changed");
    rewind();
    return digest.hexDigest();
}

// A volume that cannot be queried, a read-only one and a negative request are refused with the
// same message as a full one. Exactly the requested amount is enough.
void requireFreeSpace(const QString &folder, qint64 bytes)
{
    RecoveryVolumeState state;
    bool ok = false;
    if (volumeProbe()) {
        ok = volumeProbe()(folder, state);
    } else {
        struct statvfs info;
        if (::statvfs(QFile::encodeName(folder).constData(), &info) == 0) {
            ok = true;
            state.readOnly = (info.f_flag & ST_RDONLY) != 0;
            // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks
            // of 4096 bytes give 4096000. The cast makes the product unsigned 64-bit, and the next
            // line caps it so that it cannot turn negative as qint64.
            const unsigned long long available = (unsigned long long)info.f_bavail * info.f_frsize;
            state.availableBytes = available > (unsigned long long)LLONG_MAX ? LLONG_MAX : qint64(available);
        }
    }
    if (!ok || state.readOnly || bytes < 0 || state.availableBytes < bytes)
        failRecoveryFilePrimitives("Insufficient available space for isolated copies plus safety reserve; no backup published");
}

qint64 recoveryStagingRequirement(qint64 payloadBytes)
{
    if (payloadBytes > 2147483648LL || payloadBytes < 0)
        failRecoveryFilePrimitives("Native payload exceeds2GiB development bound before copying");
    // Four times the payload plus 128 MiB each: an empty payload needs 536870912 bytes, and the
    // largest one accepted, 2147483648, needs 9126805504. The bound above keeps the product far
    // from overflow.
    return 4 * (payloadBytes + 134217728LL);
}

QString requireProtectedLocalDirectory(const QString &path)
{
    const QString absolute = absoluteClean(path);
    QList<QByteArray> folders;
    QByteArray leaf;
    if (path.isEmpty() || path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"))
        || !StrictPath::isStrict(absolute))
        failRecoveryFilePrimitives("Choose an existing protected local directory");
    // The root has no last name to split off, so it is opened directly. The local-folder probe is
    // not asked on this branch.
    if (absolute == QLatin1String("/")) {
        HeldFile::Fault fault = HeldFile::Fault::None;
        const HeldFile root = HeldFile::openRoot(fault);
        if (!root.isValid() || !HeldFile::isOnLocalFileSystem(root.descriptor(), root.opened()))
            failRecoveryFilePrimitives("Choose an existing protected local directory");
        return absolute;
    }
    if (!NewFile::splitPath(absolute, folders, leaf))
        failRecoveryFilePrimitives("Choose an existing protected local directory");
    // Putting the last name back makes holdFolder hold the directory itself and not its parent, so
    // the file system test below is about the chosen folder.
    folders.append(leaf);
    const HeldFile held = NewFile::holdFolder(folders);
    if (!held.isValid())
        failRecoveryFilePrimitives("Choose an existing protected local directory");
    bool local = HeldFile::isOnLocalFileSystem(held.descriptor(), held.opened());
    // The probe receives the real answer and its result replaces it.
    if (localProbe())
        local = localProbe()(absolute, local);
    if (!local)
        failRecoveryFilePrimitives("Choose an existing protected local directory");
    return absolute;
}

void setRecoveryVolumeProbeForTesting(RecoveryVolumeProbe probe)
{
    volumeProbe() = std::move(probe);
}

void setRecoveryLocalFolderProbeForTesting(RecoveryLocalFolderProbe probe)
{
    localProbe() = std::move(probe);
}

}
