#pragma once

#include "camera/media/EncodedCameraReadback.h"
#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "camera/media/Mp4SampleTableAudit.h"
#include "camera/media/OwnedDecoderProcess.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// Stream-copies a closed session's camera MP4 with the pinned decoder in an owned child, audits
// the frame-checksum text it writes ("camera-encoded-packet-timing-readback-1") and, in the
// correspondence forms, binds every copied packet to the stored samples (and the avcC body to the
// copy's extradata). Never throws, never writes a file. The four media files, and whatever the
// caller's keep-alive owner holds, stay held while a decoder child may still be alive.
namespace EncodedCameraPacketTimingReadback {

struct Result
{
    bool consistent = false;
    bool cleanupPending = false;
    QString code;
    QJsonObject payload;
    std::vector<CopiedPacket> packets;
    std::vector<Mp4SampleTableAudit::Sample> samples;
    quint32 mediaTimescale = 0;
    QString sourceSha256;
};

struct TrackedResult : Result
{
    std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> ticket;
    bool noDecoderRun = true;
};

using Request = EncodedCameraReadback::Request;
using KeepAlive = std::shared_ptr<void>;

Result readPacketTiming(const Request &request, const std::function<bool()> &cancel);
Result readPacketCorrespondence(const Request &request, KeepAlive keepAlive, const std::function<bool()> &cancel);
Result readAvcPacketConfiguration(const Request &request, KeepAlive keepAlive, const std::function<bool()> &cancel);
TrackedResult readAvcPacketConfigurationTracked(const Request &request, KeepAlive keepAlive,
                                                const std::function<bool()> &cancel);

Result run(const Request &request, const std::function<bool()> &cancel, bool withCorrespondence, KeepAlive keepAlive,
           bool withAvcConfiguration, std::shared_ptr<const OwnedDecoderProcess::LifecycleTicket> *ticket,
           bool *started);

// The 38 decoder arguments: the first video stream of the MP4 at `inputPath` copied without
// decoding, one SHA-256 frame-checksum line per output packet (with the extradata line) on
// standard output.
QStringList streamCopyPacketArguments(const QString &inputPath);

// The pinned stream-copy decoder digest; the seam puts a test decoder's digest in its place
// (empty restores the build's).
QString pinnedDecoderSha256();
void setPinnedDecoderSha256ForTesting(const QString &digest);

}
