#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// The capture command line: the v4l2 camera first, the PulseAudio microphone second, an MP4
// review file (H.264, AAC 192k) and with a microphone an untouched PCM32 WAV. Throws
// KestrilonNext::Error.
QStringList buildCaptureArguments(const QString &camera, const QString &microphone, const QString &partPath);
// A stream copy of a verified recording, never overwriting. Throws KestrilonNext::Error.
QStringList buildExportArguments(const QString &source, const QString &output, bool withAudio, bool withVideo);

// The device list of ffmpeg's "-sources v4l2" and "-sources pulse" outputs:
// {"video": [...], "audio": [...], "labels": {name: description}}. A name listed twice is dropped.
QJsonObject parseCaptureDevices(const QString &v4l2Listing, const QString &pulseListing);
// ffprobe's JSON ("streams" with "codec_type", "format" with "duration") of a file that must hold
// exactly one video stream when 'withVideo' and none otherwise, the same for audio; answers the
// duration in milliseconds. Throws KestrilonNext::Error with the verification's refusals.
double probedDurationMs(const QByteArray &probeJson, bool withVideo, bool withAudio);
// The values of the array, in order, that occur exactly once in it.
QJsonArray valuesOccurringOnce(const QJsonArray &values);

}
