// The decoder's stream-copy frame-checksum report, audited as the packet timing readback does.
#include "FuzzSupport.h"

#include "camera/media/FfmpegCopiedPacketAudit.h"
#include "camera/media/Mp4Bytes.h"
#include "platform/DecoderPins.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonObject>

#include <cstring>
#include <stdexcept>

// Audits a frame-checksum report held in memory and checks the outcome against the report's own
// bytes. Seeds come from Mp4Bytes::copyReport, some then altered as text. A refusal must carry a
// known error code; an accepted report must match the input in hash, size, line count and packet
// totals.
Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray software(DecoderPins::framehashSoftwareLine);
    const std::vector<QByteArray> samples{"abcde", "fghijk", QByteArray(300, 'z')};
    QByteArray regressing = Mp4Bytes::copyReport(samples, software);
    // The spacing must match the generated text exactly, otherwise nothing is replaced and this
    // seed equals the first. The new row has a decode time of -5 and a presentation time of 7.
    regressing.replace("0,         20,         20,", "0,         -5,          7,");
    return {{QStringLiteral("three.framehash"), Mp4Bytes::copyReport(samples, software)},
            {QStringLiteral("mpeg4.framehash"), Mp4Bytes::copyReport(samples, software, "mpeg4")},
            {QStringLiteral("crlf.framehash"), Mp4Bytes::copyReport(samples, software).replace("\n", "\r\n")},
            {QStringLiteral("regressing.framehash"), regressing},
            {QStringLiteral("header-only.framehash"), Mp4Bytes::copyReport({}, software)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = Fuzz::bytes(data, size);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    CopiedPacketAuditResult result;
    try {
        result = FfmpegCopiedPacketAudit::audit(device, {});
    } catch (const FfmpegCopiedPacketAudit::AuditError &error) {
        // 14 is the length of the prefix, so the rest of the code is free.
        FUZZ_REQUIRE(std::strncmp(error.what(), "copied_packet_", 14) == 0);
        return 0;
    } catch (const std::runtime_error &error) {
        FUZZ_REQUIRE(std::strcmp(error.what(), "copied_packet_reader_failure") == 0);
        return 0;
    }
    const QJsonObject r = result.report;
    // The key count is exact, so adding or removing a report field means changing this sum.
    FUZZ_REQUIRE(r.size() == 33 + 24);
    FUZZ_REQUIRE(r.value("input_sha256").toString() == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(r.value("input_bytes").toDouble() == double(input.size()));
    FUZZ_REQUIRE(!result.packets.empty());
    FUZZ_REQUIRE(r.value("output_packet_count").toDouble() == double(result.packets.size()));
    // Eleven lines are not packets: a report of three packets must hold 14 newlines.
    FUZZ_REQUIRE(double(input.count('\n') - 11) == double(result.packets.size()));
    qint64 total = 0;
    for (std::size_t i = 0; i < result.packets.size(); ++i) {
        FUZZ_REQUIRE(result.packets[i].ordinal == i);
        FUZZ_REQUIRE(result.packets[i].size >= 1 && result.packets[i].duration >= 0);
        total += result.packets[i].size;
    }
    // The total is compared as text, which keeps digits that a JSON double could round. Packets of
    // 5, 6 and 300 bytes give "311".
    FUZZ_REQUIRE(r.value("output_packet_total_bytes").toString() == QString::number(total));
    return 0;
}
