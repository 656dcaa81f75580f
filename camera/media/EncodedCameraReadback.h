#pragma once

#include "camera/media/NativeEncodedCameraInspection.h"

#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// Decodes a closed session's camera video once with the pinned decoder in an owned child and
// checks that it yields as many output packets as the helper recorded capture submissions:
// "camera-encoded-video-readback-1". Never throws, never writes a file.
namespace EncodedCameraReadback {

struct Request
{
    QString folder;
    QJsonObject cameraClockContext;
    std::uint64_t sourceGateTicks = 0;
    QString decoderExecutable;
};

using Result = KestrilonNext::NativeEncodedCameraInspection::Result;

Result run(const Request &request, const std::function<bool()> &isCancelled);

// The 36 decoder arguments: the first video stream of the MP4 at `inputPath` decoded to raw
// yuv420p, one SHA-256 framehash line per output packet on standard output.
QStringList framehashDecoderArguments(const QString &inputPath);

// The decoder's time limit: 120 s plus twice the media's duration, at most one hour.
qint32 decoderTimeoutMs(qint64 mediaDurationMs);
// The movie duration of an MP4 ("moov"/"mvhd") in milliseconds, -1 when it cannot be read. The
// device is random-access; its position is 0 afterwards.
qint64 mp4DurationMs(QIODevice &mp4);

// The pinned decoder's digest (that of DecoderPins::ffmpegPath).
QString pinnedDecoderSha256();
// Test seams: another pin (a test decoder's digest), empty restores the build's.
void setPinnedDecoderSha256ForTesting(const QString &digest);
// Test seam: a fixed decoder time limit in place of the duration rule; 0 restores the rule.
void setDecoderTimeoutForTesting(qint32 timeoutMs);

}
