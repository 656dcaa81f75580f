// kestrilon-device-json archive PATH.ksnprobe
// kestrilon-device-json journal PATH.ksnsession EXAM_ID SNAPSHOT_DIGEST
// Prints a device diagnostic archive's record, or the verified summary of a session journal, as
// indented JSON. Exit 0 on success; 1 with the reason on standard error; 2 for a wrong command line
// or another kind of file (named otherwise than ".ksnprobe" or ".ksnsession"), as
// kestrilon-recovery-json answers.

#include "next/device/DiagnosticArchive.h"
#include "next/device/SessionJournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <cstdio>
#include <exception>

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
    try {
        // The evidence readers take absolute paths only.
        const QString path = QDir::cleanPath(QFileInfo(arguments.at(2)).absoluteFilePath());
        const QJsonObject object =
            archive ? KestrilonNext::readDiagnosticArchive(path)
                    : KestrilonNext::SessionJournal::openAndVerify(path, arguments.at(3), arguments.at(4));
        const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
