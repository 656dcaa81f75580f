/*
 * Settles what a killed writer left behind by giving PendingRecordSweep a folder, a pattern for
 * pending names, a test for a whole record and a rule from part name to published name. Both
 * settle functions take the same two steps: run deals with pending JSON records, then
 * dropSecondNames deals with part files, and its count is added to the removed count of the first
 * step. No state is kept between calls, and unverifiedPartFiles changes nothing on disk.
 */
#include "next/device/RoomMediaLeftovers.h"

#include "next/device/RoomMediaTools.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <sys/stat.h>

namespace KestrilonNext {

// The quarantine is a sibling of the media folder, not a child. cleanPath drops a trailing slash,
// so "/s/media/" gives "/s/media.quarantine" and not "/s/media/.quarantine".
QString RoomMediaLeftovers::quarantineFolderOf(const QString &mediaFolder)
{
    return QDir::cleanPath(QFileInfo(mediaFolder).absoluteFilePath()) + QStringLiteral(".quarantine");
}

namespace {

// A record cut short lacks its closing brace, fails to parse and so counts as torn. JSON that is
// not an object counts as torn too.
bool isWholeRoomMediaJson(int descriptor, qint64 size)
{
    QByteArray bytes;
    if (!PendingRecordSweep::readAll(descriptor, size, roomMediaReceiptLimit, bytes))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

const QStringList &roomMediaPartNames()
{
    static const QStringList names{QStringLiteral("recording.part.mp4"), QStringLiteral("audio-original.part.wav")};
    return names;
}

}

QStringList RoomMediaLeftovers::unverifiedPartFiles(const QString &mediaFolder)
{
    const QString folder = QDir::cleanPath(QFileInfo(mediaFolder).absoluteFilePath());
    QStringList found;
    for (const QString &name : roomMediaPartNames()) {
        struct stat st {};
        // lstat does not follow links, so a link that bears a part name is listed as well.
        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0)
            found.append(name);
    }
    return found;
}

PendingRecordSweep::Result RoomMediaLeftovers::settleExportFolder(const QString &exportFolder)
{
    static const QRegularExpression pending(QStringLiteral("\\A(.+\\.[mM][pP]4\\.json)\\.pending-[0-9a-f]{32}\\z"));
    const QString folder = QDir::cleanPath(QFileInfo(exportFolder).absoluteFilePath());
    const QString quarantine = folder + QStringLiteral("/quarantine");
    PendingRecordSweep::Result result = PendingRecordSweep::run(folder, pending, &isWholeRoomMediaJson, quarantine);
    result.removed += PendingRecordSweep::dropSecondNames(
        folder,
        [](const QString &name) {
            // Chops the nine characters of ".part.mp4": "visit.mp4.part.mp4" answers "visit.mp4",
            // while "visit.part.mp4" leaves "visit", which is no export name, and answers an empty
            // string.
            const QString own = name.endsWith(QLatin1String(".part.mp4")) ? name.chopped(9) : QString();
            return own.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive) ? own : QString();
        },
        quarantine);
    return result;
}

PendingRecordSweep::Result RoomMediaLeftovers::settle(const QString &mediaFolder)
{
    // The names writeNewEvidenceJson gives the records of a media folder while they are written.
    static const QRegularExpression pending(QStringLiteral(
        "\\A(capture-intent\\.json|receipt\\.json|annotation-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
        "[0-9a-f]{12}\\.json)\\.pending-[0-9a-f]{32}\\z"));
    const QString folder = QDir::cleanPath(QFileInfo(mediaFolder).absoluteFilePath());
    PendingRecordSweep::Result result =
        PendingRecordSweep::run(folder, pending, &isWholeRoomMediaJson, quarantineFolderOf(folder));
    result.removed += PendingRecordSweep::dropSecondNames(
        folder,
        [](const QString &name) {
            if (!roomMediaPartNames().contains(name))
                return QString();
            return name == QLatin1String("recording.part.mp4") ? QStringLiteral("recording.mp4")
                                                               : QStringLiteral("audio-original.wav");
        },
        quarantineFolderOf(folder));
    return result;
}

}
