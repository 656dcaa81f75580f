#include "next/workspace/AnalysisExport.h"

#include "evidence/KestrilonNextError.h"
#include "platform/LeftoverFile.h"
#include "platform/NewFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cstdio>

namespace KestrilonNext {

namespace {

[[noreturn]] void cannotWrite()
{
    throw Error(QStringLiteral("Cannot write export"));
}

[[noreturn]] void exportFailed(NewFile &file)
{
    file.discard();
    throw Error(QStringLiteral("Export failed"));
}

// A name of our own beside the target; created with O_EXCL, so two exports to the same target
// (or a stray file) never share it.
QString pendingName(const QString &leaf)
{
    quint32 bits[2];
    QRandomGenerator::system()->fillRange(bits);
    const QByteArray random = QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
    // Bounded, so that the pending name stays within the file system's name limit.
    QString base = leaf;
    while (base.toUtf8().size() > 180)
        base.chop(1);
    return QStringLiteral(".") + base + QStringLiteral(".") + QString::fromLatin1(random) + QStringLiteral(".partial");
}

// What an export killed before it finished leaves beside its target: the pending file (the
// analysis stays in the store, so it is a copy made again by any export) and the removal names
// of the file layer. A live export holds its pending file locked, so it is left alone.
void settleKilledAnalysisExports(const QString &folder)
{
    static const QRegularExpression pending(QStringLiteral("^\\..+\\.[0-9a-f]{16}\\.partial\\z"),
                                            QRegularExpression::DotMatchesEverythingOption);
    LeftoverFile::settleCopiesIn(folder, pending);
}

}

QByteArray analysisExportBytes(const QJsonObject &analysis)
{
    // Qt writes JSON numbers without the user's locale and ends indented output with a line feed.
    return QJsonDocument(analysis).toJson(QJsonDocument::Indented);
}

void writeExportFile(const QString &targetPath, const QByteArray &bytes, bool replaceConfirmed)
{
    const QFileInfo target(targetPath);
    if (targetPath.isEmpty() || !target.isAbsolute())
        cannotWrite();
    const QString leaf = target.fileName();
    if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        cannotWrite();
    // The examiner chose the folder; a link on its way (a home reached through a link) is fine.
    const QString folder = QFileInfo(target.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        cannotWrite();
    const QString finalPath = QDir(folder).filePath(leaf);
    settleKilledAnalysisExports(folder);

    NewFile file;
    for (int attempt = 0; attempt < 4 && !file.isOpen(); ++attempt) {
        NewFile::Status status = NewFile::Status::Ok;
        file = NewFile::create(QDir(folder).filePath(pendingName(leaf)), 0600, status);
        if (status != NewFile::Status::Ok && status != NewFile::Status::Exists)
            cannotWrite();
    }
    if (!file.isOpen())
        cannotWrite();

    if (file.write(bytes) != NewFile::Status::Ok || file.sync() != NewFile::Status::Ok)
        exportFailed(file);

    if (!replaceConfirmed) {
        // Never replaces a name: a target that appeared since the examiner chose it stays.
        const NewFile::Status published = file.publishAs(leaf);
        if (published == NewFile::Status::Ok || published == NewFile::Status::PendingNameLeft) {
            file.close();
            return;
        }
        if (published == NewFile::Status::SyncFailed) {
            // The complete file is under the target name already; only its folder entry may not
            // be durable yet.
            file.close();
            throw Error(QStringLiteral("Export failed"));
        }
        exportFailed(file);
    }

    // Replacing was confirmed: one rename swaps the complete new file in, so the target is
    // either the old file or the new one, never a part of either.
    if (std::rename(QFile::encodeName(file.path()).constData(), QFile::encodeName(finalPath).constData()) != 0)
        exportFailed(file);
    const bool durable = NewFile::syncFolderOf(finalPath);
    file.close();
    if (!durable)
        throw Error(QStringLiteral("Export failed"));
}

}
