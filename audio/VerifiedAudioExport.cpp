/*
 * Copies a reviewed WAV into a new file and compares its hash with the reviewed one three times:
 * while copying, on reading back through the same descriptor, and after reopening by path. Each
 * folder from "/" down is opened relative to its parent and held, and the file is created relative
 * to the last of them. The whole folder chain is verified again between stages, so a rename or
 * replacement on the way stops the export. Failures leave the new file in place; one error text
 * covers copying and cancellation, the other an object that is not what or where it should be.
 */
#include "audio/VerifiedAudioExport.h"

#include "evidence/RoomAudioSession.h"
#include "platform/DiskWrite.h"
#include "platform/HeldFile.h"
#include "platform/Sha256Digest.h"
#include "platform/StrictPath.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const exportFailed = "audio_export_failed_preserve_partial_new_file";
const char *const identityFailed = "audio_export_destination_identity_failed";

constexpr int maximumDestinationLength = 32699;
constexpr int finalPathBufferLength = 32768;
// A file of 150000 bytes is copied as 65536, 65536 and 18928 bytes.
constexpr qint64 copyBlock = 65536;
constexpr qint64 reopenBound = 1073741870;
// O_PATH gives a handle that serves fstat and openat without read permission on the folder. With
// O_DIRECTORY and O_NOFOLLOW a symbolic link in the folder's place fails to open.
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The kernel reports a descriptor's path only up to this many bytes; a longer destination could
// be created but never proved to be where it was asked for.
constexpr int maximumReportedPathBytes = PATH_MAX - 1;

[[noreturn]] void failExport()
{
    throw std::runtime_error(exportFailed);
}

[[noreturn]] void failIdentity()
{
    throw std::runtime_error(identityFailed);
}

// Process-wide and without a lock, so set it only while no export is running. An exception from
// the hook leaves the export at that step.
AudioExportStepHook g_stepHook;

void passed(AudioExportStep step, const QString &destination)
{
    if (g_stepHook)
        g_stepHook(step, destination);
}

// Owns one descriptor; release() hands it over so that it is never closed twice.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&other) noexcept : m_fd(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        // Without this test a self-move would close the descriptor and then keep its number.
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }

    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString lastComponent(const QString &path)
{
    // "/home/exam" gives "exam"; the root is returned whole because cutting after its slash would
    // leave an empty name.
    return path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString childPath(const QString &folder, const QString &name)
{
    // The root already ends in a slash, so "home" under "/" becomes "/home" and not "//home".
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

bool validName(const QString &name)
{
    // "." and ".." would make openat stay or climb, a slash would step through several levels at
    // once, and a NUL would cut the name short as a C string.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A fresh descriptor on one held folder must be that same folder at its recorded path.
void requireSameFolder(int fd, const HeldExportFolder &folder)
{
    // Both tests are needed: a folder that was moved keeps its identity but reports another path,
    // while a different folder put in its place has the path but not the identity.
    if (!requireLocalDiskObject(fd, true).sameObject(folder.identity())
        || !sameLocalPath(finalPathByHandle(fd), folder.path()))
        failIdentity();
}

bool readFully(int fd, char *data, qint64 length)
{
    // read() may deliver less than asked, so it is repeated until length is reached. A signal
    // restarts the call; an error or an early end of file gives false.
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, data + done, size_t(length - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

}

// Takes over the descriptor, which the destructor closes.
HeldExportFolder::HeldExportFolder(int descriptor, const QString &path, const ExportObjectIdentity &identity)
    : m_descriptor(descriptor), m_path(path), m_identity(identity)
{
}

HeldExportFolder::~HeldExportFolder()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void setAudioExportStepHookForTesting(AudioExportStepHook hook)
{
    g_stepHook = std::move(hook);
}

QJsonObject audioExportResult()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("exported_new_verified_bytes_not_media_acceptance")},
                       {QStringLiteral("success"), true},
                       {QStringLiteral("source_write_performed"), false},
                       {QStringLiteral("destination_namespace_immutable"), false},
                       {QStringLiteral("sample_time_verified"), false},
                       {QStringLiteral("speech_timing_verified"), false},
                       {QStringLiteral("shared_clock_verified"), false},
                       {QStringLiteral("professional_ready"), false}};
}

void throwIfAudioExportCancelled(const AudioReviewCancel &isCancelled)
{
    if (audioCancelRequested(isCancelled))
        failExport();
}

bool isExportDestinationPath(const QString &destination)
{
    return StrictPath::check(destination, 2, maximumDestinationLength) == StrictPath::Problem::None;
}

bool sameLocalPath(const QString &a, const QString &b)
{
    // An exact, case-sensitive comparison without normalizing: "/a/b" and "/a//b" count as
    // different.
    return a == b;
}

QString finalPathByHandle(int descriptor)
{
    if (descriptor < 0)
        failIdentity();
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    QByteArray buffer(finalPathBufferLength, '\0');
    const ssize_t length = ::readlink(link, buffer.data(), size_t(buffer.size()));
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
    // refused as possibly cut. Objects without a path, such as pipes, report text that does not
    // begin with a slash.
    if (length < 1 || length >= finalPathBufferLength || buffer.at(0) != '/')
        failIdentity();
    return QString::fromUtf8(buffer.constData(), int(length));
}

ExportObjectIdentity requireLocalDiskObject(int descriptor, bool folderExpected)
{
    struct stat st;
    if (descriptor < 0 || ::fstat(descriptor, &st) != 0)
        failIdentity();
    // The object must be of exactly the expected kind. A link can arrive here because O_PATH with
    // O_NOFOLLOW opens the link itself when O_DIRECTORY is absent.
    if (S_ISLNK(st.st_mode) || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        || bool(S_ISDIR(st.st_mode)) != folderExpected || st.st_ino == 0)
        failIdentity();
    ExportObjectIdentity identity;
    identity.device = std::uint64_t(st.st_dev);
    identity.inode = std::uint64_t(st.st_ino);
    identity.mode = std::uint32_t(st.st_mode);

    HeldFile::Identity seen;
    seen.device = identity.device;
    seen.inode = identity.inode;
    seen.mode = identity.mode;
    if (!HeldFile::isOnLocalFileSystem(descriptor, seen))
        failIdentity();
    return identity;
}

// Extends the chain by one level. The first call must pass "/", and each later path must be a
// direct child of the last held folder: after "/home", "/home/exam" is accepted and "/var/exam" is
// not.
void holdExportFolder(HeldExportFolders &folders, const QString &path)
{
    Descriptor fd;
    if (folders.empty()) {
        if (path != QLatin1String("/"))
            failIdentity();
        fd = Descriptor(::open("/", folderFlags));
    } else {
        const HeldExportFolder &parent = *folders.back();
        const QString name = lastComponent(path);
        if (!validName(name) || childPath(parent.path(), name) != path)
            failIdentity();
        fd = Descriptor(::openat(parent.descriptor(), name.toUtf8().constData(), folderFlags));
    }
    // Also catches a failed open, since a descriptor of -1 is refused there. Until release()
    // below, the local Descriptor closes the folder on any throw.
    const ExportObjectIdentity identity = requireLocalDiskObject(fd.get(), true);
    if (!sameLocalPath(finalPathByHandle(fd.get()), path))
        failIdentity();
    folders.push_back(std::make_unique<HeldExportFolder>(fd.release(), path, identity));
}

void verifyHeldExportFolders(const HeldExportFolders &folders)
{
    // The first pass asks whether the held folders are still at their recorded paths; the second
    // asks whether those paths, walked anew, still lead to the same folders.
    for (const auto &folder : folders)
        requireSameFolder(folder->descriptor(), *folder);

    // The path taken afresh, one name at a time from "/", without following a link anywhere.
    Descriptor previous;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const HeldExportFolder &folder = *folders[i];
        Descriptor fresh(i == 0 ? ::open("/", folderFlags)
                                : ::openat(previous.get(), lastComponent(folder.path()).toUtf8().constData(),
                                           folderFlags));
        requireSameFolder(fresh.get(), folder);
        // The parent has to stay open until its child has been opened; this assignment then closes
        // it.
        previous = std::move(fresh);
    }
}

QJsonObject exportVerifiedAudio(const NativeAudioPreparedReview &review, const QString &destination,
                                const AudioReviewCancel &isCancelled)
{
    throwIfAudioExportCancelled(isCancelled);
    if (!review.isValid())
        failExport();

    LockedEvidenceFile source(review.wavLease);
    // The sign is tested first because a negative size would turn into a huge unsigned number.
    if (source.size() < 0 || std::uint64_t(source.size()) != review.fileBytes)
        failExport();
    source.verifyIdentity();

    const QString &d = destination;
    // The byte length is tested separately because QString counts UTF-16 units: "é" is one unit
    // but two bytes in UTF-8.
    if (!isExportDestinationPath(d) || d.toUtf8().size() > maximumReportedPathBytes)
        failExport();
    const QStringList components = d.mid(1).split(QLatin1Char('/'));
    HeldExportFolders folders;
    holdExportFolder(folders, QStringLiteral("/"));
    QString folderPath = QStringLiteral("/");
    // Stops before the last component, which is the file name. "/home/exam/a.wav" holds "/",
    // "/home" and "/home/exam".
    for (int i = 0; i + 1 < components.size(); ++i) {
        folderPath = childPath(folderPath, components.at(i));
        holdExportFolder(folders, folderPath);
    }
    verifyHeldExportFolders(folders);
    passed(AudioExportStep::FoldersHeld, d);

    const QByteArray leaf = components.constLast().toUtf8();
    // O_EXCL refuses a name that already exists, even a dangling link, so nothing is overwritten.
    // O_RDWR is needed because the copy is later read back through this same descriptor.
    Descriptor created(::openat(folders.back()->descriptor(), leaf.constData(),
                                O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
    if (created.get() < 0)
        failExport();
    // From here on the new file exists and stays, however far it was written.
    // The umask may only have taken bits away; examination data is owner-only either way.
    if (::fchmod(created.get(), 0600) != 0 || ::flock(created.get(), LOCK_EX | LOCK_NB) != 0)
        failExport();

    // Recorded after the mode was set, and compared twice later: before closing and after
    // reopening.
    const ExportObjectIdentity createdIdentity = requireLocalDiskObject(created.get(), false);
    if (!sameLocalPath(finalPathByHandle(created.get()), d))
        failIdentity();
    verifyHeldExportFolders(folders);
    passed(AudioExportStep::Created, d);

    const qint64 fileBytes = qint64(review.fileBytes);
    QByteArray buffer(int(copyBlock), '\0');
    {
        Sha256Digest written;
        qint64 remaining = fileBytes;
        while (remaining != 0) {
            throwIfAudioExportCancelled(isCancelled);
            // A short read is fine, as the loop goes on with what remains; no data before the
            // expected size is a failure.
            const qint64 got = source.read(buffer.data(), std::min(remaining, copyBlock));
            if (got <= 0)
                failExport();
            std::uint32_t count = 0;
            if (!DiskWrite::writeAll(created.get(), buffer.constData(), std::uint32_t(got), &count)
                || qint64(count) != got)
                failExport();
            written.addData(buffer.constData(), std::size_t(got));
            remaining -= got;
            passed(AudioExportStep::CopiedBlock, d);
        }
        if (written.hexDigest() != review.wavSha256)
            failExport();
    }
    throwIfAudioExportCancelled(isCancelled);
    passed(AudioExportStep::Copied, d);

    // The folder too: a crash must not lose the new name of a copy reported as made.
    if (::fsync(created.get()) != 0 || DiskWrite::syncFolder(folders.back()->descriptor()) != 0
        || ::lseek(created.get(), 0, SEEK_SET) != 0)
        failExport();
    {
        ::posix_fadvise(created.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // Clears the bytes left from copying, so the read-back hash can rest only on what the file
        // returns.
        buffer.fill('\0');
        Sha256Digest readBack;
        qint64 remaining = fileBytes;
        while (remaining != 0) {
            throwIfAudioExportCancelled(isCancelled);
            const qint64 length = std::min(remaining, copyBlock);
            if (!readFully(created.get(), buffer.data(), length))
                failExport();
            readBack.addData(buffer.constData(), std::size_t(length));
            remaining -= length;
        }
        struct stat st;
        // The loop reads just fileBytes bytes, so the size is checked too; extra bytes at the end
        // would otherwise go unnoticed.
        if (::fstat(created.get(), &st) != 0 || qint64(st.st_size) != fileBytes
            || readBack.hexDigest() != review.wavSha256)
            failExport();
    }
    passed(AudioExportStep::ReadBack, d);

    source.verifyIdentity();
    verifyHeldExportFolders(folders);
    if (!requireLocalDiskObject(created.get(), false).sameObject(createdIdentity)
        || !sameLocalPath(finalPathByHandle(created.get()), d))
        failIdentity();

    throwIfAudioExportCancelled(isCancelled);
    // release() comes first so that the destructor does not close the number again. The result
    // matters because close can report a delayed write error; closing also drops the flock.
    if (::close(created.release()) != 0)
        failExport();
    passed(AudioExportStep::Closed, d);

    // Opened by path this time, to show that the requested name leads to the copied bytes.
    LockedEvidenceFile reopened(d, reopenBound);
    if (reopened.size() != fileBytes)
        failExport();
    // Opens whatever now bears the name in the held folder, without following a link, and compares
    // it with the file created earlier.
    Descriptor attributes(::openat(folders.back()->descriptor(), leaf.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!requireLocalDiskObject(attributes.get(), false).sameObject(createdIdentity)
        || !sameLocalPath(finalPathByHandle(attributes.get()), d))
        failIdentity();

    QString reopenedSha256;
    // Only the two cancellation codes are turned into the export failure; any other read error
    // passes on with its own text.
    try {
        reopenedSha256 = reopened.sha256Hex(isCancelled);
    } catch (const LockedEvidenceFile::Error &error) {
        // A cancellation is F wherever it is noticed.
        const QByteArray code(error.what());
        if (code == "evidence_read_cancelled" || code == "evidence_cancel_callback_failed")
            failExport();
        throw;
    }
    if (reopenedSha256 != review.wavSha256)
        failExport();
    passed(AudioExportStep::Reopened, d);

    // A cancellation is still honoured here and throws, although the complete copy remains on
    // disk.
    throwIfAudioExportCancelled(isCancelled);
    reopened.verifyIdentity();
    verifyHeldExportFolders(folders);
    return audioExportResult();
}
