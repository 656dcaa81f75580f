// The camera media of a reviewed session: the verified-video rule, the summary with the media
// copy, and the per-sample CSV.
#include "camera/ui/CameraSupport.h"

#include "camera/CameraEvidenceFiles.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>

#include <sys/stat.h>

namespace {

// Writes `bytes` under a pending name beside `path` and publishes it there without ever
// replacing a name; nothing is left under either name on failure.
bool publishNew(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    // exists() follows links and answers false for a dangling one, so isSymLink() is needed to
    // make such a name count as taken too.
    if (target.exists() || target.isSymLink())
        return false;
    // The random part keeps two writers of the same target from meeting on one pending file.
    const QString pending = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".pending");
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(pending, 0600, status);
    if (status != NewFile::Status::Ok)
        return false;
    // The order matters: a failed write skips publishAs(), so a half-written file does not get the
    // target's name.
    if (file.write(bytes) != NewFile::Status::Ok || file.publishAs(target.fileName()) != NewFile::Status::Ok) {
        file.discard();
        return false;
    }
    file.close();
    return true;
}

bool copyNew(const QString& from, const QString& to)
{
    QFile source;
    if (!CameraEvidenceFiles::openRegularFile(from, source))
        return false;
    const QFileInfo target(to);
    const QString pending = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".pending");
    NewFile::Status status = NewFile::Status::Ok;
    NewFile file = NewFile::create(pending, 0600, status);
    if (status != NewFile::Status::Ok)
        return false;
    QByteArray chunk;
    bool ok = true;
    // Copying 1 MiB at a time keeps memory use independent of the video's size. An empty chunk
    // ends the loop both at the end of the file and on a read error.
    while (ok && !(chunk = source.read(1 << 20)).isEmpty())
        ok = file.write(chunk) == NewFile::Status::Ok;
    // source.error() tells those two endings apart; without it a copy cut short by a read error
    // would be published as complete.
    ok = ok && source.error() == QFileDevice::NoError && file.publishAs(target.fileName()) == NewFile::Status::Ok;
    if (!ok) {
        file.discard();
        return false;
    }
    file.close();
    return true;
}

}

// Judged from the files on disk at each call, for the session under review. A regular video file
// must exist; then the receipt decides. Without a receipt the answer rests on m_receiptRequired,
// which openRecordedReview() takes from the loaded record.
bool CameraSupport::hasVerifiedRecordedVideo() const
{
    if (m_reviewSessionId < 1)
        return false;
    const QString video = CameraEvidenceFiles::faceVideoPath(m_sessionsFolder, m_reviewSessionId);
    struct stat info;
    // lstat() does not follow links, so a symbolic link under the video's name is refused.
    if (::lstat(QFile::encodeName(video).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const QString receipt = CameraEvidenceFiles::receiptPath(m_sessionsFolder, m_reviewSessionId);
    // Only ENOENT counts as "no receipt". After another error the open below is still tried, and
    // its failure means not verified.
    if (::lstat(QFile::encodeName(receipt).constData(), &info) != 0 && errno == ENOENT)
        return !m_receiptRequired;
    QFile file;
    if (!CameraEvidenceFiles::openRegularFile(receipt, file) || file.size() > CameraEvidenceFiles::maxReceiptBytes)
        return false;
    // Asking for one byte over the bound lets a receipt that grew after the size test show up as
    // too long instead of being cut to an acceptable length.
    const QByteArray bytes = file.read(CameraEvidenceFiles::maxReceiptBytes + 1);
    return CameraEvidenceFiles::isVerifiedRecordingReceipt(bytes, m_reviewSessionId);
}

// The summary is published first and the media copied after it, so false can also mean that the
// summary and some of the media files are already in the folder.
bool CameraSupport::writeSessionSummary(const QString& exportFolder)
{
    if (m_sessionId > 0)
        return false;
    const QString folder = QDir::cleanPath(exportFolder);
    if (!publishNew(folder + QStringLiteral("/computer-camera-summary.json"),
                    QJsonDocument(buildSessionSummary()).toJson(QJsonDocument::Indented)))
        return false;
    const QString media = CameraEvidenceFiles::mediaFolder(m_sessionsFolder, m_reviewSessionId);
    struct stat info;
    // A session without a media folder is no failure: the summary alone is the whole export.
    if (::lstat(QFile::encodeName(media).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return true;
    const QString copy = folder + QLatin1Char('/') + QFileInfo(media).fileName();
    if (NewFile::createFolder(copy, 0700) != NewFile::Status::Ok)
        return false;
    // The underscore ends the number: for session 1 the prefix "session-1_" does not match
    // "session-12_face".
    const QString prefix = QStringLiteral("session-%1_").arg(m_reviewSessionId);
    const QFileInfoList entries =
        QDir(media).entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(prefix) || entry.isSymLink())
            continue;
        if (!copyNew(entry.absoluteFilePath(), copy + QLatin1Char('/') + entry.fileName()))
            return false;
    }
    NewFile::syncFolderOf(copy + QStringLiteral("/x"));
    return true;
}

bool CameraSupport::writeCameraSamplesCsv(const QString& filePath)
{
    if (m_sessionId > 0)
        return false;
    // A large record's rows are read back; one that no longer reads as loaded fails the export.
    bool whole = true;
    // The text is built in memory before anything is written, and `whole` stays false after the
    // first empty row, so a failed read leaves no partial CSV behind.
    const QByteArray csv = CameraSummary::samplesCsv(m_review.rowCount, [this, &whole](int row) {
        const QJsonObject loaded = recordedRow(row);
        whole = whole && !loaded.isEmpty();
        return loaded;
    });
    return whole && publishNew(QDir::cleanPath(filePath), csv);
}
