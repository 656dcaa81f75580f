// kestrilon-sidecar-json PATH: prints the record sealed in a session sidecar as indented JSON.
// Exit 0 on success; 1 with the reason on standard error; 2 for a wrong command line.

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
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
