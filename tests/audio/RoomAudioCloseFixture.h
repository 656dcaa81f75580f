#pragma once

#include "audio/NativeAudioCloseTicket.h"
#include "audio/RoomAudioIntent.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class SyntheticAudioInputBackend;

// Prepared sessions and real room-audio captures for the close tests: a receipt written with the
// sidecar writer, the intent written as the window writes it, a capture through the controller
// from a synthetic microphone, and the ticket the window would build from it.
namespace RoomAudioCloseFixture {

// "native-prepared-session-<version>" (4, 5 or 6) with the requirements of a protected
// room-audio session; 5 and 6 carry a source clock whose origin lies just behind now.
QJsonObject preparedSession(int sessionId, int version);
QJsonObject roomFormat(int channels = 2, int sampleRate = 48000);

struct Recording
{
    QString root;
    QJsonObject session;
    QJsonObject intent;
    QString receiptPath;
    QString wavPath;
    QString journalPath;
    QString intentAdmissionSha256;
    NativeAudioCloseTicket ticket;
};

struct Options
{
    int channels = 2;
    int sampleRate = 48000;
    std::int64_t frames = 24000; // half a second at 48 kHz
    qint64 hostRequestMs = 1500;
    qint64 hostStopOffsetMs = 2500;
    bool writeReceipt = true;
    bool capture = true; // false: the input never opened
};

// Writes the receipt and the intent of `session` under `root`, records `frames` frames and stops.
// The ticket carries the writer's summary, the PCM final state, the generation and, for a
// host-clock session, the lease on the intent and its admission digest; the window's own lock on
// the intent is released, as the window does when it builds the ticket.
Recording record(const QString &root, const QJsonObject &session, const Options &options = Options());

// record() and then the whole close as the close job runs it (begin, then the close body); throws
// unless the close completed. The close's leases and the ticket's intent lease are released.
Recording recordClosed(const QString &root, const QJsonObject &session, const Options &options = Options());

// Everything that lies in the folder whose name starts with the receipt's name, by suffix.
QStringList closeFileSuffixes(const Recording &recording);
// Replaces a sidecar by a new one holding `record` (a tampering the files cannot prevent).
void reseal(const QString &path, const QJsonObject &record);

}
