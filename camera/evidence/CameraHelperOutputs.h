#pragma once

#include <QString>
#include <QStringList>

// What the camera close evidence relies on of the files the camera helper leaves when a recording
// closes: the folder "camera-media-<id>" beside the prepared receipt with exactly four regular
// files, in this order, each within its bound. Nothing else may be in the folder, and none of the
// four is written again once the recording receipt exists.
namespace CameraHelperOutputs {

constexpr qint64 rowsBound = 67108864;      // session-<id>_face.jsonl
constexpr qint64 videoBound = 1073741824;   // session-<id>_face.mp4
constexpr qint64 metadataBound = 65536;     // session-<id>_face_meta.json
constexpr qint64 receiptBound = 65536;      // session-<id>_recording-receipt.json
constexpr int maximumRows = 500000;
constexpr int maximumLineBytes = 1048576;

inline QString mediaFolderName(int sessionId) { return QStringLiteral("camera-media-%1").arg(sessionId); }
inline QString rowsName(int sessionId) { return QStringLiteral("session-%1_face.jsonl").arg(sessionId); }
inline QString videoName(int sessionId) { return QStringLiteral("session-%1_face.mp4").arg(sessionId); }
inline QString metadataName(int sessionId) { return QStringLiteral("session-%1_face_meta.json").arg(sessionId); }
inline QString receiptName(int sessionId) { return QStringLiteral("session-%1_recording-receipt.json").arg(sessionId); }

// The four names in the order the inventory holds them.
inline QStringList fileNames(int sessionId)
{
    return {rowsName(sessionId), videoName(sessionId), metadataName(sessionId), receiptName(sessionId)};
}

inline qint64 boundAt(int position)
{
    static const qint64 bounds[4] = {rowsBound, videoBound, metadataBound, receiptBound};
    return position >= 0 && position < 4 ? bounds[position] : 0;
}

inline QString receiptContract() { return QStringLiteral("kestrilon-camera-recording-1.0.0"); }

}
