/*
 * Builds the paths of a session's camera files, opens such a file only if it is a regular one, and
 * decides from a receipt's bytes whether its recording counts as verified. The functions share no
 * state, and the receipt check takes bytes already read.
 */
#include "camera/CameraEvidenceFiles.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CameraEvidenceFiles {

bool openRegularFile(const QString& path, QFile& file)
{
    // O_NOFOLLOW refuses a link only in the last path component; O_NONBLOCK keeps the open from
    // waiting for a FIFO's writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // Asks the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // Regular files ignore O_NONBLOCK; clear it anyway so reads behave as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the QFile owns the descriptor and closes it; only on failure is it closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool isVerifiedRecordingReceipt(const QByteArray& bytes, int sessionId)
{
    if (bytes.size() > maxReceiptBytes)
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject receipt = document.isObject() ? document.object() : QJsonObject();
    const QJsonValue session = receipt.value(QLatin1String("session_id"));
    const QJsonValue frames = receipt.value(QLatin1String("frames_recorded"));
    const QJsonValue sourceWrite = receipt.value(QLatin1String("source_write_performed"));
    // Types are checked along with values, so a missing field fails, as does "false" given as a
    // string. A session of 7.5 becomes -1, which no positive sessionId equals.
    return receipt.value(QLatin1String("contract")) == QJsonValue(QStringLiteral("kestrilon-camera-recording-1.0.0"))
        && session.isDouble() && session.toInt(-1) == sessionId && sessionId > 0
        && receipt.value(QLatin1String("state")) == QJsonValue(QStringLiteral("verified"))
        && frames.isDouble() && frames.toDouble() > 0
        && sourceWrite.isBool() && !sourceWrite.toBool();
}

QString mediaFolder(const QString& sessionsFolder, int sessionId)
{
    return QDir::cleanPath(sessionsFolder + QStringLiteral("/camera-media-%1").arg(sessionId));
}

QString faceVideoPath(const QString& sessionsFolder, int sessionId)
{
    return mediaFolder(sessionsFolder, sessionId) + QStringLiteral("/session-%1_face.mp4").arg(sessionId);
}

QString receiptPath(const QString& sessionsFolder, int sessionId)
{
    return mediaFolder(sessionsFolder, sessionId) + QStringLiteral("/session-%1_recording-receipt.json").arg(sessionId);
}

}
