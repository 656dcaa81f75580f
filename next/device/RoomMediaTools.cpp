/*
 * Supplies what a room media operation needs before and around its child processes: tool paths
 * with their pinned digests, capture input arguments, locked and hashed tools, and JSON evidence
 * files that are written once. The test settings live in function-local statics that the path,
 * digest and input functions consult on each call, so a change takes effect at the next call.
 * These statics have no lock of their own, so set them before other threads use the tools. An
 * evidence file goes through a pending name, a sync, a link to the final name and a read-back, in
 * that order.
 */
#include "next/device/RoomMediaTools.h"

#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/DecoderPins.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <stdexcept>

#include <sys/stat.h>

namespace KestrilonNext {

namespace {

struct ToolOverride
{
    QString ffmpegPath, ffmpegDigest, ffprobePath, ffprobeDigest;
};

ToolOverride &toolOverride()
{
    static ToolOverride value;
    return value;
}

CaptureInputFunction &captureInputs()
{
    static CaptureInputFunction value;
    return value;
}

[[noreturn]] void refuse(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// The device hands out one chunk per read.
QByteArray readWholeRoomMediaTools(LockedEvidenceFile &file)
{
    QByteArray bytes;
    while (bytes.size() < file.size()) {
        const QByteArray chunk = file.read(file.size() - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes.append(chunk);
    }
    return bytes;
}

QString strictAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}

QString roomMediaFfmpegPath()
{
    const QString &p = toolOverride().ffmpegPath;
    return p.isEmpty() ? QString::fromUtf8(DecoderPins::ffmpegPath) : p;
}

QString roomMediaFfprobePath()
{
    const QString &p = toolOverride().ffprobePath;
    return p.isEmpty() ? QString::fromUtf8(DecoderPins::ffprobePath) : p;
}

QString ffmpegPinnedDigest()
{
    const QString &d = toolOverride().ffmpegDigest;
    // The choice hangs on the path, not on the digest, so that the built-in digest is not paired
    // with a replaced file. A replaced path with an empty digest answers an empty digest, which
    // openPinnedTool refuses.
    return toolOverride().ffmpegPath.isEmpty() ? QString::fromLatin1(DecoderPins::ffmpegSha256) : d;
}

QString ffprobePinnedDigest()
{
    const QString &d = toolOverride().ffprobeDigest;
    return toolOverride().ffprobePath.isEmpty() ? QString::fromLatin1(DecoderPins::ffprobeSha256) : d;
}

void setRoomMediaToolsForTesting(const QString &ffmpegPath, const QString &ffmpegDigest,
                                 const QString &ffprobePath, const QString &ffprobeDigest)
{
    toolOverride() = ToolOverride{ffmpegPath, ffmpegDigest, ffprobePath, ffprobeDigest};
}

void setCaptureInputsForTesting(CaptureInputFunction inputs)
{
    captureInputs() = std::move(inputs);
}

QStringList captureInputArguments(const QString &kind, const QString &name)
{
    // A set function replaces both kinds of input, and its answer is used unchanged.
    if (captureInputs())
        return captureInputs()(kind, name);
    if (kind == QLatin1String("video"))
        return {QStringLiteral("-f"), QStringLiteral("v4l2"), QStringLiteral("-rtbufsize"), QStringLiteral("128M"),
                QStringLiteral("-i"), name};
    // Any kind other than "video" ends up here and is treated as a microphone.
    return {QStringLiteral("-f"), QStringLiteral("pulse"), QStringLiteral("-rtbufsize"), QStringLiteral("128M"),
            QStringLiteral("-i"), name};
}

std::shared_ptr<LockedEvidenceFile> openPinnedTool(const QString &path, const QString &expectedDigest)
{
    auto tool = std::make_shared<LockedEvidenceFile>(path, roomMediaToolLimit);
    // The hash is taken through the same object that is returned, so the caller holds the file
    // that was checked. An empty expected digest is refused outright.
    if (tool->size() <= 0 || expectedDigest.isEmpty() || tool->sha256Hex() != expectedDigest)
        throw std::runtime_error("room_media_tool_unverified");
    return tool;
}

std::pair<std::shared_ptr<LockedEvidenceFile>, std::shared_ptr<LockedEvidenceFile>> openPinnedTools()
{
    auto ffmpeg = openPinnedTool(roomMediaFfmpegPath(), ffmpegPinnedDigest());
    auto ffprobe = openPinnedTool(roomMediaFfprobePath(), ffprobePinnedDigest());
    return {std::move(ffmpeg), std::move(ffprobe)};
}

void writeNewEvidenceJson(const QString &requestedPath, const QJsonObject &object)
{
    const QString path = strictAbsolute(requestedPath);
    struct stat existing;
    // An early refusal that saves the write; lstat makes a dangling link count as taken too. The
    // guarantee against replacing a file comes from publishAs below.
    if (::lstat(QFile::encodeName(path).constData(), &existing) == 0)
        refuse("Existing evidence is never overwritten");
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);

    // Written under a pending name of its own, then linked under the final name by a call
    // that fails on a taken name: a file that appeared meanwhile is never replaced.
    const QString leaf = QFileInfo(path).fileName();
    // Id128 gives 32 hex digits without dashes, as in "receipt.json.pending-" plus those digits.
    // RoomMediaLeftovers matches exactly this form, so the two must change together.
    const QString pending = QFileInfo(path).absolutePath() + QLatin1Char('/') + leaf + QStringLiteral(".pending-")
        + QUuid::createUuid().toString(QUuid::Id128);
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(pending, 0600, status);
    if (status != NewFile::Status::Ok)
        refuse("Cannot create media evidence");
    // The bytes are synced before the final name exists, so that name does not appear on a record
    // that was not yet synced.
    if (file.write(bytes) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok) {
        file.discard();
        refuse("Cannot persist media evidence");
    }
    status = file.publishAs(leaf);
    if (status == NewFile::Status::TargetExists) {
        file.discard();
        refuse("Existing evidence is never overwritten");
    }
    // PendingNameLeft goes on to the read-back like Ok. After any other failure the file is
    // discarded only while it still bears the pending name, so that a file under another name is
    // not removed.
    if (status != NewFile::Status::Ok && status != NewFile::Status::PendingNameLeft) {
        if (file.path() == pending)
            file.discard();
        refuse("Cannot persist media evidence");
    }
    file.close();

    QByteArray readBack;
    try {
        // The bound is the length just written, so a longer file is refused at opening; a shorter
        // or different one fails the comparison below.
        LockedEvidenceFile check(path, std::max<qint64>(bytes.size(), 1));
        readBack = readWholeRoomMediaTools(check);
        check.verifyIdentity();
    } catch (const LockedEvidenceFile::Error &) {
        refuse("Cannot persist media evidence");
    }
    if (readBack != bytes)
        refuse("Cannot persist media evidence");
}

void RoomMediaProcess::setupChildProcess()
{
    // The base class's own child setup must still run. The mask set after it belongs to the child
    // alone: a file the tool creates with mode 0666 ends up as 0600, while the parent's mask stays
    // as it was.
    ChildProcess::setupChildProcess();
    // Runs between fork and exec: every file the tool writes is the owner's alone.
    ::umask(077);
}

}
