#include "next/device/DiagnosticArchive.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {
namespace {

[[noreturn]] void fail(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

QByteArray readWhole(const QString &path, qint64 bound)
{
    LockedEvidenceFile file(path, bound);
    const qint64 size = file.size();
    if (size < 0 || size > bound)
        throw LockedEvidenceFile::Error("evidence_size_bound");
    QByteArray bytes;
    bytes.resize(int(size));
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes.data() + done, size - done);
        if (got <= 0)
            throw LockedEvidenceFile::Error("evidence_read_failed");
        done += got;
    }
    file.verifyIdentity();
    return bytes;
}

bool isDiagnosticRecord(const QJsonObject &record)
{
    return record.value(QStringLiteral("contract")) == QJsonValue(QStringLiteral("next-device-diagnostic-1"))
        && !record.contains(QStringLiteral("kind")) && record.value(QStringLiteral("frames")).isArray()
        && record.value(QStringLiteral("frame_count")).toDouble(-1)
               == double(record.value(QStringLiteral("frames")).toArray().size());
}

// The whole of a small file through its descriptor; false on a read error.
bool readPendingDiagnostic(int fd, qint64 size, QByteArray &bytes)
{
    bytes.resize(int(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(size - done), off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// One pending archive a killed save left. Complete (it opens under this account's key as a
// diagnostic record), it is the only copy of what was captured: published under its own final
// name, never over one. One that does not open is a torn write nobody can open: it goes. A file
// a live save holds, of another account, or of a size no archive has, is left alone.
void settlePendingDiagnostic(int folderFd, const QByteArray &name, const QByteArray &finalName)
{
    const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()
        || held.st_size > SealedJsonEnvelope::maximumSize || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev
        || named.st_ino != held.st_ino) {
        ::close(fd);
        return;
    }
    QByteArray bytes;
    bool complete = false;
    if (!readPendingDiagnostic(fd, held.st_size, bytes)) {
        ::close(fd);
        return;
    }
    try {
        complete = isDiagnosticRecord(SealedJsonEnvelope::open(bytes));
    } catch (const Error &error) {
        // A key this account cannot use now says nothing about the file.
        if (QString::fromUtf8(error.what()) == SealedJsonEnvelope::unprotectedKeyMessage()) {
            ::close(fd);
            return;
        }
    }
    if (complete && held.st_nlink == 1) {
        NewFile::publishDescriptor(folderFd, fd, name, finalName);
        ::close(fd);
        return;
    }
    ::close(fd);
    // Torn, or a second name of a file published already (then only the name goes).
    if (!complete || held.st_nlink > 1)
        LeftoverFile::settle(folderFd, name, {}, -1);
}

void settleKilledDiagnosticSaves(const QString &folder)
{
    static const QRegularExpression pending(QStringLiteral(
        "^\\.(device-diagnostic-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.ksnprobe)\\.pending\\z"));
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray native = QFile::encodeName(name);
        const QRegularExpressionMatch match = pending.match(name);
        if (match.hasMatch())
            settlePendingDiagnostic(folderFd, native, match.captured(1).toLatin1());
        else if (LeftoverFile::isRemovalName(native))
            LeftoverFile::settle(folderFd, native, {}, -1);
    }
    ::close(folderFd);
}

}

QString saveDiagnosticArchive(const QString &folder, const QJsonObject &expected)
{
    // The folder as the kernel names it, so that a link chosen in the dialog does not fail
    // the link-free path rules further down.
    const QFileInfo chosen(folder);
    const QString real = chosen.canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isDir())
        fail("Cannot save encrypted diagnostic");
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString name = QStringLiteral("device-diagnostic-") + uuid + QStringLiteral(".ksnprobe");
    const QString path = QDir(real).filePath(name);
    struct stat existing;
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0)
        fail("Diagnostic destination already exists");

    const QByteArray bytes = SealedJsonEnvelope::seal(expected);
    if (SealedJsonEnvelope::open(bytes) != expected)
        fail("Diagnostic encryption verification failed");
    // The user key works here, so a pending archive that does not open under it is torn.
    settleKilledDiagnosticSaves(real);

    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(QDir(real).filePath(QStringLiteral(".") + name + QStringLiteral(".pending")),
                                   0600, status);
    if (status != NewFile::Status::Ok || !file.isOpen())
        fail("Cannot save encrypted diagnostic");
    if (file.write(bytes) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok) {
        file.discard();
        fail("Cannot save encrypted diagnostic");
    }
    status = file.publishAs(name);
    if (status == NewFile::Status::TargetExists) {
        file.discard();
        fail("Diagnostic destination already exists");
    }
    if (status != NewFile::Status::Ok && status != NewFile::Status::PendingNameLeft) {
        // A failed folder sync leaves the published name in place: it is complete, but the
        // save is not reported as done.
        if (status != NewFile::Status::SyncFailed)
            file.discard();
        fail("Cannot save encrypted diagnostic");
    }
    file.close();

    // What the operator keeps is what the disk returns, not what was in memory.
    try {
        if (SealedJsonEnvelope::open(readWhole(path, SealedJsonEnvelope::maximumSize)) != expected)
            fail("Diagnostic encryption verification failed");
    } catch (const LockedEvidenceFile::Error &) {
        fail("Diagnostic encryption verification failed");
    }
    return path;
}

QJsonObject readDiagnosticArchive(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = readWhole(path, SealedJsonEnvelope::maximumSize);
    } catch (const LockedEvidenceFile::Error &error) {
        throw Error(QString::fromLatin1(error.what()));
    }
    const QJsonObject record = SealedJsonEnvelope::open(bytes);
    if (!isDiagnosticRecord(record))
        fail("Not a device diagnostic archive");
    return record;
}

}
