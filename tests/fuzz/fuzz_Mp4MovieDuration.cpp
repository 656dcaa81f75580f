// The movie duration the readback reads from a camera MP4 to set the decoder's time limit.
#include "FuzzSupport.h"

#include "camera/media/EncodedCameraReadback.h"

#include <QBuffer>

namespace {

// The big-endian size counts its own four bytes and the four of the type, so a 100-byte body gives
// 108.
QByteArray box(const QByteArray &type, const QByteArray &body)
{
    QByteArray size(4, 0);
    const quint32 n = quint32(body.size() + 8);
    for (int i = 0; i < 4; ++i)
        size[i] = char((n >> (24 - 8 * i)) & 0xFF);
    return size + type + body;
}

// The zeroed body makes this a version 0 header, where timescale and duration are 32-bit fields at
// bytes 12 and 16.
QByteArray mvhd(quint32 timescale, quint32 duration)
{
    QByteArray body(100, 0);
    for (int i = 0; i < 4; ++i) {
        body[12 + i] = char((timescale >> (24 - 8 * i)) & 0xFF);
        body[16 + i] = char((duration >> (24 - 8 * i)) & 0xFF);
    }
    return box("mvhd", body);
}

} // namespace

Fuzz::Seeds Fuzz::seeds()
{
    // 1000 ticks at 1000 per second make one second; the all-ones duration means unknown, and the
    // zero timescale would be a division by zero.
    return {{QStringLiteral("one-second.mp4"), box("ftyp", QByteArray("isom\0\0\0\0", 8)) + box("moov", mvhd(1000, 1000))},
            {QStringLiteral("unknown.mp4"), box("moov", mvhd(1000, 0xFFFFFFFFu))},
            {QStringLiteral("no-moov.mp4"), box("ftyp", "isom") + box("mdat", QByteArray(32, 'x'))},
            {QStringLiteral("zero-scale.mp4"), box("moov", mvhd(0, 5))}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = Fuzz::bytes(data, size);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    const qint64 duration = EncodedCameraReadback::mp4DurationMs(device);
    // -1 is the only negative result allowed.
    FUZZ_REQUIRE(duration >= -1);
    // The reader has to put the device back where it found it.
    FUZZ_REQUIRE(device.pos() == 0);
    const qint32 limit = EncodedCameraReadback::decoderTimeoutMs(duration);
    // The limit stays between two minutes and one hour, also for a duration of -1.
    FUZZ_REQUIRE(limit >= 120000 && limit <= 3600000);
    return 0;
}
