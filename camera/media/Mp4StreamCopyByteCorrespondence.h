#pragma once

#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "camera/media/Mp4SampleTableAudit.h"

#include <QIODevice>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <vector>

struct Mp4StreamCopyResult
{
    QJsonObject report;
    std::vector<Mp4SampleTableAudit::Sample> samples;
    std::vector<CopiedPacket> packets;
    quint32 mediaTimescale = 0;
    QString sourceSha256;
    QString reportSha256;
};

// Proves that every stored sample of an MP4's first video track is, byte for byte and in order,
// the packet of the same ordinal in a supplied stream-copy report
// ("supplied-mp4-streamcopy-byte-correspondence-1"). Failures are std::runtime_error with a
// "mp4_copy_" code; those of the two audits pass through unchanged.
namespace Mp4StreamCopyByteCorrespondence {

// Open, readable, random access, binary and at position 0.
bool isFreshBinaryDevice(const QIODevice &device);

Mp4StreamCopyResult verify(QIODevice &mp4, QIODevice &report, const std::function<bool()> &cancel);

}
