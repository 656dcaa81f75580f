// kestrilon-sidecar-json PATH: prints the record sealed in a session sidecar as indented JSON.
// Exit 0 on success; 1 with the reason on standard error; 2 for a wrong command line.

#include "evidence/InputFileCause.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/handoff/SessionSidecar.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QStringList>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: kestrilon-sidecar-json PATH\n");
        return 2;
    }
    try {
        const QByteArray json = QJsonDocument(readSessionSidecar(arguments.at(1))).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        // The reader's message covers several causes at once; name the one found.
        QString cause = InputFileCause::describe(arguments.at(1), KestrilonNext::maximumSessionSidecarBytes,
                                                 KestrilonNext::SealedJsonEnvelope::magic,
                                                 QStringLiteral("sealed JSON"));
        if (cause.isEmpty() && QByteArray(e.what()).startsWith("Cannot decrypt"))
            cause = InputFileCause::userKeyCause();
        if (cause.isEmpty())
            std::fprintf(stderr, "%s\n", e.what());
        else
            std::fprintf(stderr, "%s: %s\n", e.what(), cause.toLocal8Bit().constData());
        return 1;
    }
}
