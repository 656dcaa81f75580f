// kestrilon-device-json archive PATH.ksnprobe
// kestrilon-device-json journal PATH.ksnsession EXAM_ID SNAPSHOT_DIGEST
// Prints a device diagnostic archive's record, or the verified summary of a session journal, as
// indented JSON. Exit 0 on success; 1 with the reason on standard error; 2 for a wrong command line
// or another kind of file (named otherwise than ".ksnprobe" or ".ksnsession"), as
// kestrilon-recovery-json answers.

#include "evidence/InputFileCause.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DiagnosticArchive.h"
#include "next/device/SessionJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>
#include <exception>

#include <sys/stat.h>

namespace {

// The held-file reader refuses a link anywhere on the path; InputFileCause looks at the last name
// only. Empty when no folder on the way is a link.
QString linkedFolderOnTheWay(const QString &path)
{
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    for (int i = 0; i + 1 < names.size(); ++i) {
        folder += QLatin1Char('/') + names.at(i);
        struct stat st;
        if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return QStringLiteral("%1 is reached through the symbolic link %2; name the folder itself")
                .arg(path, folder);
    }
    return QString();
}

// What a held-file code means, for the rare refusals InputFileCause cannot see from outside.
QString heldFileCause(const QByteArray &code, const QString &path)
{
    if (code.startsWith("evidence_path_"))
        return QStringLiteral("%1 is not a name the reader takes (a control character in it, or too long)").arg(path);
    if (code == "evidence_read_failed")
        return QStringLiteral("%1 could not be read whole").arg(path);
    if (code.endsWith("_changed"))
        return QStringLiteral("%1 changed or moved while it was read").arg(path);
    if (code == "evidence_final_path_not_local")
        return QStringLiteral("%1 is not on a local file system").arg(path);
    return QStringLiteral("%1 could not be held open for reading").arg(path);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool archive = arguments.size() == 3 && arguments.at(1) == QLatin1String("archive")
        && arguments.at(2).endsWith(QLatin1String(".ksnprobe"));
    const bool journal = arguments.size() == 5 && arguments.at(1) == QLatin1String("journal")
        && arguments.at(2).endsWith(QLatin1String(".ksnsession"));
    if (!archive && !journal) {
        std::fprintf(stderr, "usage: kestrilon-device-json archive PATH.ksnprobe\n"
                             "       kestrilon-device-json journal PATH.ksnsession EXAM_ID SNAPSHOT_DIGEST\n");
        return 2;
    }
    // The evidence readers take absolute paths only.
    const QString path = QDir::cleanPath(QFileInfo(arguments.at(2)).absoluteFilePath());
    try {
        const QJsonObject object =
            archive ? KestrilonNext::readDiagnosticArchive(path)
                    : KestrilonNext::SessionJournal::openAndVerify(path, arguments.at(3), arguments.at(4));
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        QString message = QString::fromLocal8Bit(e.what());
        // The held-file reader answers with codes meant for logs; a person reads the format's
        // refusal and the cause found below.
        static const QRegularExpression heldFileCode(QStringLiteral("^evidence_[a-z_]+$"));
        const bool code = heldFileCode.match(message).hasMatch();
        if (code)
            message = archive ? QStringLiteral("Unsupported/oversized device diagnostic archive")
                              : QStringLiteral("Invalid or oversized encrypted session");
        // The readers' messages cover several causes at once; name the one found.
        QString cause = archive
            ? InputFileCause::describe(path, KestrilonNext::SealedJsonEnvelope::maximumSize,
                                       KestrilonNext::SealedJsonEnvelope::magic,
                                       QStringLiteral("a device diagnostic archive"))
            : InputFileCause::describe(path, KestrilonNext::SessionJournal::maximumFileBytes,
                                       KestrilonNext::SessionJournal::magic, QStringLiteral("a session journal"));
        // The journal reader answers every refused opening with its one message.
        const bool notOpened = code || (journal && message == QLatin1String("Invalid or oversized encrypted session"));
        if (cause.isEmpty() && notOpened)
            cause = linkedFolderOnTheWay(path);
        if (cause.isEmpty() && notOpened)
            cause = heldFileCause(code ? QByteArray(e.what()) : QByteArray(), path);
        if (cause.isEmpty() && message.startsWith(QLatin1String("Cannot decrypt")))
            cause = InputFileCause::userKeyCause();
        if (!cause.isEmpty())
            message += QStringLiteral(": ") + cause;
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return 1;
    }
}
