// The decoder's framehash report on its standard output, audited as the readback does.
#include "FuzzSupport.h"

#include "camera/media/FfmpegFramehashAudit.h"
#include "platform/DecoderPins.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonObject>

#include <cstring>
#include <stdexcept>

namespace {

// Builds a small report of ten header lines and one line per packet, which the fuzz target audits
// from memory. An accepted report must agree with figures recomputed from the input bytes, and a
// refused one must give a coded error. The defaults fit together: a 4x2 frame in yuv420p takes 4 *
// 2 * 3 / 2 = 12 bytes, so the seed with size 13 contradicts its own dimensions.
QByteArray report(int packets, const QByteArray &dims = "4x2", int size = 12)
{
    QByteArray bytes = QByteArray("#format: frame checksums\n#version: 2\n#hash: SHA256\n") + DecoderPins::framehashSoftwareLine
                       + "\n#tb 0: 1/10\n#media_type 0: video\n#codec_id 0: rawvideo\n#dimensions 0: " + dims
                       + "\n#sar 0: 1/1\n#stream#, dts,        pts, duration,     size, hash\n";
    for (int i = 0; i < packets; ++i)
        bytes += "0, " + QByteArray::number(i).rightJustified(10, ' ') + ", " + QByteArray::number(i).rightJustified(10, ' ')
                 + ",        1, " + QByteArray::number(size).rightJustified(8, ' ') + ", " + QByteArray(64, 'b') + "\n";
    return bytes;
}

} // namespace

Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("three.framehash"), report(3)},
            {QStringLiteral("header-only.framehash"), report(0)},
            {QStringLiteral("crlf.framehash"), QByteArray(report(2)).replace("\n", "\r\n")},
            {QStringLiteral("wrong-size.framehash"), report(1, "4x2", 13)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = Fuzz::bytes(data, size);
    // The buffer reads straight from input, which must stay alive and unchanged while the audit
    // runs; the same bytes are hashed and counted afterwards.
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    QJsonObject statement;
    try {
        // The callback is empty. Calling it unchecked would throw std::bad_function_call, which
        // fails the prefix check below.
        statement = FfmpegFramehashAudit::audit(device, QStringLiteral("yuv420p"), std::function<bool()>());
    } catch (const std::exception &error) {
        // Refusals are "framehash_" codes; nothing else may come out of the audit.
        FUZZ_REQUIRE(std::strncmp(error.what(), "framehash_", 10) == 0);
        return 0;
    }
    // An exact member count, so adding or dropping a field in the audit's statement means changing
    // this number.
    FUZZ_REQUIRE(statement.size() == 41);
    FUZZ_REQUIRE(statement.value("input_sha256").toString() == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(statement.value("input_bytes").toDouble() == double(input.size()));
    FUZZ_REQUIRE(statement.value("output_packet_count").toDouble() >= 1);
    // Ten line ends belong to the header: the seed with three packets has 13, giving 3. Any extra
    // line in an accepted report would break the equality.
    FUZZ_REQUIRE(statement.value("output_packet_count").toDouble() == double(input.count('\n') - 10));
    // This is the size of one packet, not the total, and doubles keep the division by 2 from
    // truncating.
    FUZZ_REQUIRE(statement.value("output_packet_bytes").toDouble()
                 == statement.value("output_width").toDouble() * statement.value("output_height").toDouble() * 3 / 2);
    FUZZ_REQUIRE(statement.value("report_may_be_prefix") == QJsonValue(true));
    return 0;
}
