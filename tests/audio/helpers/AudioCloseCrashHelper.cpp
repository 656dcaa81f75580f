// A second process for the close tests, so that a close can be killed half-way and the next run
// of the program can be played by a process that started after the kill.
//
//   close <root> <session id> <frames>   records <frames> stereo frames from the synthetic
//                                        microphone, begins the close, prints "closing" and runs
//                                        the close body; prints "closed" when it returns.
//   next-close <root> <session file>     starts a close job for the session written in <session
//                                        file> (compact JSON) and prints its result as JSON.

#include "audio/AudioCloseAttempt.h"
#include "audio/AudioCloseOutcome.h"
#include "audio/NativeAudioCloseJob.h"

#include "RoomAudioCloseFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>

namespace {

int closeMode(const QStringList &args)
{
    const QString root = args.at(2);
    const int sessionId = args.at(3).toInt();
    RoomAudioCloseFixture::Options options;
    options.frames = args.at(4).toLongLong();
    const QJsonObject session = RoomAudioCloseFixture::preparedSession(sessionId, 4);
    QFile out(root + QStringLiteral("/session.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(session).toJson(QJsonDocument::Compact)) < 0)
        return 2;
    out.close();
    RoomAudioCloseFixture::Recording r = RoomAudioCloseFixture::record(root, session, options);
    beginAudioCloseAttempt(r.ticket, {});
    std::fputs("closing\n", stdout);
    std::fflush(stdout);
    AudioCloseLeases leases;
    runAudioClose(r.ticket, {}, &leases);
    std::fputs("closed\n", stdout);
    std::fflush(stdout);
    return 0;
}

int nextCloseMode(const QStringList &args)
{
    QFile in(args.at(3));
    if (!in.open(QIODevice::ReadOnly))
        return 2;
    NativeAudioCloseTicket ticket;
    ticket.root = args.at(2);
    ticket.session = QJsonDocument::fromJson(in.readAll()).object();
    NativeAudioCloseJob job;
    int status = 0;
    QObject::connect(&job, &NativeAudioCloseJob::finished, [&](const QJsonObject &result) {
        std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    QTimer::singleShot(0, [&] {
        if (!job.start(ticket)) {
            std::fputs("refused\n", stdout);
            status = 3;
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(60000, [&] {
        status = 4;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return status;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args.at(1) == QLatin1String("close"))
            return closeMode(args);
        if (args.size() == 4 && args.at(1) == QLatin1String("next-close"))
            return nextCloseMode(args);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 2;
}
