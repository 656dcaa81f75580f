#pragma once

#include "audio/NativeAudioCloseTicket.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// What the room-audio benchmarks share: a prepared host-clock session and a capture of it made
// from a synthetic microphone much faster than real time.
namespace LargeRoomAudioSession {

constexpr int channels = 2;
constexpr int sampleRate = 48000;

// The arguments both take: [folder] [--rounds N] [--mib M]. Points the key and data folders
// at a temporary folder inside 'base' for as long as the object lives.
struct BenchArguments
{
    int rounds = 3;
    qint64 mib = 512;
    QString base;
    std::unique_ptr<QTemporaryDir> keys;
};
BenchArguments setUp(const QStringList &arguments);

// Runs a program to its end and answers the seconds it took; throws when it fails.
double timedRun(const QString &program, const QStringList &arguments);

void say(const QString &line);
double median(std::vector<double> v);
// A "native-prepared-session-6" record whose source clock starts now.
QJsonObject preparedSession(int id);
// Writes the receipt and intent, records `dataBytes` of PCM through the capture controller and
// returns the ticket of the stopped recording, ready for the close; throws when capture fails.
NativeAudioCloseTicket recordLargeSession(const QString &root, int id, qint64 dataBytes);

}
