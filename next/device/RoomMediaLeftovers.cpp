#include "next/device/RoomMediaLeftovers.h"

#include "next/device/RoomMediaTools.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace KestrilonNext {

QString RoomMediaLeftovers::quarantineFolderOf(const QString &mediaFolder)
{
    return QDir::cleanPath(QFileInfo(mediaFolder).absoluteFilePath()) + QStringLiteral(".quarantine");
}

PendingRecordSweep::Result RoomMediaLeftovers::settle(const QString &mediaFolder)
{
    // The names writeNewEvidenceJson gives the records of a media folder while they are written.
    static const QRegularExpression pending(QStringLiteral(
        "\\A(capture-intent\\.json|receipt\\.json|annotation-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
        "[0-9a-f]{12}\\.json)\\.pending-[0-9a-f]{32}\\z"));
    const QString folder = QDir::cleanPath(QFileInfo(mediaFolder).absoluteFilePath());
    return PendingRecordSweep::run(
        folder, pending,
        [](int descriptor, qint64 size) {
            QByteArray bytes;
            if (!PendingRecordSweep::readAll(descriptor, size, roomMediaReceiptLimit, bytes))
                return false;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
            return error.error == QJsonParseError::NoError && document.isObject();
        },
        quarantineFolderOf(folder));
}

}
