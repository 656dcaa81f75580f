// Bluetooth LE notifications as the link reassembles them into frames. The input is a series of
// notifications, each a length byte and that many bytes.
#include "FuzzSupport.h"

#include "DeviceFrameReference.h"
#include "acquisition/BleTestSupport.h"
#include "acquisition/tools/FrameGenerator.h"

#include "acquisition/DeviceLink.h"

namespace {

constexpr std::uint64_t kAddress = 0xA4C138F00B12ULL;

QByteArray notifications(const QByteArray& stream, int piece)
{
    QByteArray out;
    for (int at = 0; at < stream.size(); at += piece) {
        const QByteArray part = stream.mid(at, piece);
        out += char(part.size()) + part;
    }
    return out;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QByteArray five = FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, 7, 7));
    const QByteArray four = FrameGenerator::frame(4, 0x0102, FrameGenerator::payload(4, 8, 8), 40, 'R');
    return {{QStringLiteral("whole-frames.bin"), notifications(five + four, 40)},
            {QStringLiteral("split-frames.bin"), notifications(QByteArray("\x00Q", 2) + five + four + five, 7)},
            {QStringLiteral("two-per-record.bin"), notifications(four + five + four, 80)},
            {QStringLiteral("bad-then-good.bin"),
             notifications(FrameGenerator::frame(5, 1, FrameGenerator::payload(5, 1, 1), 41) + five, 20)},
            {QStringLiteral("cut-frame.bin"), notifications(five + five.left(39), 13)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Fuzz::workFolder();
    auto fake = freshTransport();
    fake->addDevice(kAddress);
    DeviceDescriptor descriptor;
    descriptor.bleDeviceId = QStringLiteral("A4C138F00B12");
    DeviceLink link(descriptor);
    FUZZ_REQUIRE(link.isOpen());
    auto characteristic = fake->dataCharacteristic(kAddress);

    QByteArray stream;
    QVector<std::pair<int, DevicePacket>> packets;
    auto take = [&](int calls) {
        for (int i = 0; i < calls; ++i) {
            DevicePacket kind5;
            DevicePacket kind4;
            const int r = link.readPacket(kind5, kind4);
            FUZZ_REQUIRE(r == 0 || r == 1);
            if (r == 1) {
                FUZZ_REQUIRE(link.lastKind() == 4 || link.lastKind() == 5);
                const DevicePacket& p = link.lastKind() == 4 ? kind4 : kind5;
                FUZZ_REQUIRE(link.lastCounter() == p.counter());
                packets.append({link.lastKind(), p});
            }
        }
    };
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
        const QByteArray value = Fuzz::bytes(data + at + 1, length);
        at += 1 + length;
        characteristic->notify(value);
        stream += value;
        take(1);
    }
    // Every frame still held comes out on later reads; a rejected header costs one read.
    take(stream.size() / 8 + 2);
    FUZZ_REQUIRE(link.isOpen());

    // A frame whose length runs past the end of the stream is never handed out: only the whole one before it.
    if (Fuzz::replaying("cut-frame.bin"))
        FUZZ_REQUIRE(packets.size() == 1);
    const Fuzz::FrameStreamResult expected = Fuzz::referenceFrames(stream);
    FUZZ_REQUIRE(packets.size() == expected.packets.size());
    for (int i = 0; i < packets.size(); ++i)
        FUZZ_REQUIRE(packets[i].first == expected.packets[i].first && packets[i].second == expected.packets[i].second);
    return 0;
}
