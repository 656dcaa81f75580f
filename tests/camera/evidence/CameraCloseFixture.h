#pragma once

// A closed prepared session with its camera evidence, as the close finds it: the prepared receipt
// ("native-prepared-session-5" or "-6") and the save result ("native-prepared-save-result-3")
// sealed by the sidecar writer, the camera support's record "camera-v1-N.jsonl", and the helper's
// "camera-media-N" folder with a real H.264 video made by ffmpeg, one capture row per frame, the
// metadata file and the recording receipt.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>

namespace CameraCloseFixture {

constexpr std::uint64_t originTicks = 1000000;

QJsonObject preparedSession(int sessionId, int version = 6);
// The session's "native-camera-host-clock-1" object.
QJsonObject context(const QJsonObject &receipt);
QJsonObject closeRequest(const QJsonObject &context, std::uint64_t stopTicks = originTicks + 100000);
QJsonObject saveResult(const QJsonObject &receipt, int chartRecords = 10, std::uint64_t gateTicks = originTicks + 50);

// Capture rows: frame i has sequence i + 1 and capture ticks origin + 100 (i + 1).
QJsonObject captureRow(const QJsonObject &context, int frameIndex, qint64 sequence, std::uint64_t ticks,
                       const QString &backend = QStringLiteral("ffmpeg"));
QByteArray rowsBytes(const QList<QJsonObject> &rows);
QList<QJsonObject> captureRows(const QJsonObject &context, int frames);
QJsonObject metadata(int sessionId, int frames);
QJsonObject recordingReceipt(const QJsonObject &context, int frames);

// Writes a whole file new (0600).
void writeFile(const QString &path, const QByteArray &bytes);
// An H.264 MP4 of `frames` frames (libx264 baseline, yuv420p, no edit list); cached per count.
QByteArray videoBytes(int frames);

struct Session
{
    QString root;
    int sessionId = 0;
    QJsonObject receipt;
    QJsonObject context;
    QJsonObject closeRequest;
    QString mediaFolder;
    QString receiptPath;
};

struct Options
{
    int version = 6;
    int frames = 5;
    bool media = true;          // the camera-media folder with its four files
    bool recordingReceipt = true;
};

// Writes everything of session `sessionId` under `root`.
Session write(const QString &root, int sessionId, const Options &options = Options());
// The four media files' paths in inventory order.
QStringList mediaPaths(const Session &session);
// Writes the four media files of the session (the folder must not exist yet).
void writeMedia(const Session &session, int frames, bool recordingReceipt = true);

}
