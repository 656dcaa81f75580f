#include "next/device/DiagnosticArchive.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "evidence/SealedJsonEnvelope.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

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
    if (record.value(QStringLiteral("contract")) != QJsonValue(QStringLiteral("next-device-diagnostic-1"))
        || record.contains(QStringLiteral("kind")) || !record.value(QStringLiteral("frames")).isArray()
        || record.value(QStringLiteral("frame_count")).toDouble(-1)
               != double(record.value(QStringLiteral("frames")).toArray().size()))
        fail("Not a device diagnostic archive");
    return record;
}

}
