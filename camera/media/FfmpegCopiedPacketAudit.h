#pragma once

#include <QIODevice>
#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// One packet row of a stream-copy frame-checksum report, in the output muxer's time base.
struct CopiedPacket
{
    qint64 dts = 0;
    qint64 pts = 0;
    qint64 duration = 0;
    quint32 ordinal = 0;
    quint32 size = 0;
};

struct CopiedPacketAuditResult
{
    QJsonObject report;
    std::vector<CopiedPacket> packets;
};

// Audits the frame-checksum text the pinned decoder writes while it stream-copies the first video
// stream ("supplied-ffmpeg-copied-packet-audit-1"): a closed grammar, read twice, both readings
// equal. It states what the text says about the copied packets, nothing about the run or the file.
namespace FfmpegCopiedPacketAudit {

class AuditError : public std::runtime_error
{
public:
    explicit AuditError(const char *code) : std::runtime_error(code) {}
};

// The device is readable, random access, binary and at 0, 1 to 64 MiB. Refusals are AuditError
// ("copied_packet_" codes); any other failure inside is std::runtime_error
// "copied_packet_reader_failure". On return the device is at its end.
CopiedPacketAuditResult audit(QIODevice &report, const std::function<bool()> &cancel);

}
