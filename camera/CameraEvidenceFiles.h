#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>

// Reading the camera's evidence files back: the record, the helper's recording receipt.
namespace CameraEvidenceFiles {

// Opens a regular file for reading without following a link and without blocking on a FIFO or
// a device named like it; false for anything that is not a regular file.
bool openRegularFile(const QString& path, QFile& file);

// The recording receipt "kestrilon-camera-recording-1.0.0" of a face video that may be shown as
// a completed recording: for `sessionId`, "verified", with frames, and no source write claimed.
// Bytes that are not one JSON object count as an empty object.
bool isVerifiedRecordingReceipt(const QByteArray& bytes, int sessionId);

// The largest receipt read.
constexpr qint64 maxReceiptBytes = 65536;

// "camera-media-<id>" and the names inside it, all under `sessionsFolder`.
QString mediaFolder(const QString& sessionsFolder, int sessionId);
QString faceVideoPath(const QString& sessionsFolder, int sessionId);
QString receiptPath(const QString& sessionsFolder, int sessionId);

}
