#include "next/handoff/SessionSidecar.h"

#include "evidence/AudioObservationJournal.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/NewFile.h"
#include "platform/PendingRecordSweep.h"

#include <QDir>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

const char *const sidecarKind = "native-session-sidecar-1";

[[noreturn]] void failSessionSidecar(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Why an open failed: a missing name, a link or anything but a regular file is not a local file;
// an existing regular file that cannot be opened is unreadable evidence.
[[noreturn]] void failOpen(const QByteArray &native)
{
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        failSessionSidecar("An existing local database/file is required");
    failSessionSidecar("Invalid/bounded encrypted evidence");
}


}

QString preparedReceiptPath(const QString &folder, qint64 sessionId)
{
    if (sessionId <= 0)
        failSessionSidecar("Positive original session ID required");
    return QDir(folder).filePath(QStringLiteral("session-%1.native-prepared").arg(sessionId));
}

QJsonObject readSessionSidecar(const QString &path)
{
    const QByteArray native = path.toUtf8();
    if (native.isEmpty() || native.contains('\0'))
        failSessionSidecar("An existing local database/file is required");
    Descriptor file;
    // Opened first and judged on the descriptor: a name swapped between a check and the open
    // cannot slip through. O_NONBLOCK keeps a FIFO from stalling the open.
    file.fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0)
        failOpen(native);
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        failSessionSidecar("Invalid/bounded encrypted evidence");
    if (!S_ISREG(st.st_mode))
        failSessionSidecar("An existing local database/file is required");
    if (st.st_size < 1 || st.st_size > maximumSessionSidecarBytes)
        failSessionSidecar("Invalid/bounded encrypted evidence");

    QByteArray bytes(int(st.st_size), Qt::Uninitialized);
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failSessionSidecar("Invalid/bounded encrypted evidence");
        done += n;
    }

    const QJsonObject envelope = SealedJsonEnvelope::open(bytes);
    if (envelope.value(QStringLiteral("kind")) != QJsonValue(QLatin1String(sidecarKind)))
        failSessionSidecar("Wrong evidence kind");
    return envelope.value(QStringLiteral("record")).toObject();
}

void writeSessionSidecar(const QString &path, const QJsonObject &record)
{
    const QByteArray sealed = SealedJsonEnvelope::seal(
        QJsonObject{{QStringLiteral("contract"), SealedJsonEnvelope::contract},
                    {QStringLiteral("kind"), QLatin1String(sidecarKind)},
                    {QStringLiteral("record"), record}});

    // Written whole under a pending name of its own and only then linked under its name, never
    // replacing one: a cut-off write leaves no torn file that would block the next attempt.
    QList<QByteArray> folders;
    QByteArray leaf;
    struct stat existing;
    if (!NewFile::splitPath(path, folders, leaf) || ::lstat(path.toUtf8().constData(), &existing) == 0)
        failSessionSidecar("Existing evidence is never overwritten");
    const QString folder = path.left(path.size() - QString::fromUtf8(leaf).size());
    // What an earlier write left under a pending name (a kill, or a failure that kept its partial
    // file) moves into the folder's quarantine under a visible name; it is never published late,
    // since its writer may have reported it as failed. A live writer's locked file stays.
    static const QRegularExpression pendingSidecar(QStringLiteral("\\A\\.(.+)\\.pending-[0-9a-f]{32}\\z"));
    PendingRecordSweep::run(folder.left(folder.size() - 1), pendingSidecar, {}, folder + QStringLiteral("quarantine"),
                            false);
    const QString pending = folder + QLatin1Char('.') + QString::fromUtf8(leaf) + QStringLiteral(".pending-")
        + QUuid::createUuid().toString(QUuid::Id128);
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(pending, 0600, status);
    if (status != NewFile::Status::Ok)
        failSessionSidecar("Existing evidence is never overwritten");
    if (file.write(sealed) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok)
        failSessionSidecar("Evidence write failed; retain partial file");
    status = file.publishAs(QString::fromUtf8(leaf));
    if (status == NewFile::Status::TargetExists) {
        file.discard(); // a copy of a record that did not get the name
        failSessionSidecar("Existing evidence is never overwritten");
    }
    if (status != NewFile::Status::Ok && status != NewFile::Status::PendingNameLeft)
        failSessionSidecar("Evidence write failed; retain partial file");
    file.close();

    if (!AudioObservationJournal::jsonEquals(readSessionSidecar(path), record))
        failSessionSidecar("Independent evidence reopen failed");
}

}
