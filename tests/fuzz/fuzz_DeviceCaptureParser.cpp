// The serial byte stream of the bench probe. The input is cut into chunks: each chunk starts with
// one byte giving its length (0-255) and one giving its host time step; the frame limit is 50.
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/DeviceCaptureParser.h"

#include <QJsonArray>

using namespace KestrilonNext;

namespace {

QByteArray chunk(const QByteArray &bytes, int step)
{
    return QByteArray(1, char(bytes.size())) + QByteArray(1, char(step)) + bytes;
}

QByteArray frame(int kind, int counter, int serial = 0x1234)
{
    return FrameGenerator::frame(std::uint8_t(kind), std::uint16_t(serial),
                                 FrameGenerator::payload(std::uint8_t(kind), std::uint8_t(counter), 9));
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray two = frame(5, 1) + frame(5, 2);
    return {{QStringLiteral("frames.bin"), chunk(frame(5, 0), 1) + chunk(two.left(50), 2) + chunk(two.mid(50), 0)},
            {QStringLiteral("noise.bin"), chunk(QByteArray(100, 'n') + "QX", 1) + chunk(frame(4, 7).mid(2), 3)},
            {QStringLiteral("kind-change.bin"), chunk(frame(4, 0) + frame(5, 1), 1)},
            {QStringLiteral("counters.bin"),
             chunk(frame(5, 10) + frame(5, 11) + frame(5, 13) + frame(5, 255) + frame(5, 0), 5)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    DeviceCaptureParser parser(50);
    qint64 t = 0;
    qint64 fed = 0;
    std::size_t at = 0;
    bool failed = false;
    while (at + 2 <= size && !failed) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        t += data[at + 1];
        const QByteArray bytes = Fuzz::bytes(data + at + 2, length);
        at += 2 + length;
        try {
            parser.consume(bytes, t);
            fed += bytes.size();
        } catch (const KestrilonNext::Error &) {
            failed = true;
            fed += bytes.size();
        }
        FUZZ_REQUIRE(parser.failed() == failed);
        if (!failed)
            FUZZ_REQUIRE(parser.pendingTransportBytes() < 40);
    }
    // Nothing vanishes: each byte fed is in a frame, discarded or pending (a failed chunk counts in full).
    FUZZ_REQUIRE(parser.transportBytes() == fed);
    FUZZ_REQUIRE(parser.frameCount() <= 50);
    FUZZ_REQUIRE(qint64(parser.frameCount()) * 40 + parser.discardedTransportBytes() + parser.pendingTransportBytes()
                 <= parser.transportBytes());
    if (!failed)
        FUZZ_REQUIRE(qint64(parser.frameCount()) * 40 + parser.discardedTransportBytes()
                         + parser.pendingTransportBytes()
                     == parser.transportBytes());
    for (int i = 0; i < parser.frameCount(); ++i) {
        const QJsonObject f = parser.frames().at(i).toObject();
        FUZZ_REQUIRE(f.value(QStringLiteral("receipt_index")).toInt() == i);
        // Every accepted frame decodes again to the same object.
        const QJsonObject again = decodeDeviceFrame(
            QByteArray::fromBase64(f.value(QStringLiteral("raw_frame_base64")).toString().toLatin1()));
        FUZZ_REQUIRE(again.value(QStringLiteral("fields")) == f.value(QStringLiteral("fields")));
    }
    const QJsonObject d = parser.diagnostic(QStringLiteral("operator_stopped"));
    FUZZ_REQUIRE(d.value(QStringLiteral("frame_count")).toInt() == parser.frameCount());
    return 0;
}
