// A recorded device file read as the playback page reads it: from the file, and from a memory
// snapshot of the same bytes; both roads must agree.
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "next/device/RecordedPacketReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace KestrilonNext;

namespace {

// Reads one input twice, through a file and through a memory snapshot, and compares frame count,
// error text and digest. Both readers pass through the same loop, which runs until the reader
// reports its end or an error. The file's outcome is first checked against the bytes themselves,
// then serves as the reference for the snapshot. Snapshots are compared only when the length is a
// multiple of 40, since opening one must fail otherwise.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/recorded");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

QByteArray packet(int kind, int seed)
{
    QByteArray p = FrameGenerator::frame(std::uint8_t(kind == 2 ? 4 : kind), 0x1234,
                                         FrameGenerator::payload(std::uint8_t(kind == 2 ? 4 : kind), 0, std::uint16_t(seed)));
    p[6] = 0;
    p[7] = char(kind);
    return p;
}

struct Outcome
{
    qint64 frames = 0;
    bool end = false;
    QString error;
    QByteArray digest;
};

// Counts frames until readNext fails or sets end. The digest is taken after the loop, so a failed
// read can be checked for leaving it empty.
Outcome readAll(RecordedPacketReader &reader)
{
    Outcome out;
    for (;;) {
        QJsonObject frame;
        bool end = false;
        if (!reader.readNext(&frame, &end, &out.error))
            break;
        if (end) {
            out.end = true;
            break;
        }
        // Receipt indexes must start at 0 and rise by one, so the count of frames read so far is
        // the index expected next.
        FUZZ_REQUIRE(frame.value(QStringLiteral("receipt_index")).toDouble() == double(out.frames));
        ++out.frames;
    }
    out.digest = reader.digest();
    return out;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QByteArray kind5, kind2;
    for (int i = 0; i < 4; ++i) {
        kind5 += packet(5, i);
        kind2 += packet(2, i);
    }
    QByteArray key = kind5;
    // With 40-byte packets, offset 46 is byte 6 of the second packet, which packet() had set to 0;
    // the first packet stays intact.
    key[46] = 1;
    return {{QStringLiteral("kind5.bin"), kind5},
            {QStringLiteral("kind2.bin"), kind2},
            {QStringLiteral("packet-key.bin"), key},
            {QStringLiteral("short-tail.bin"), kind5 + packet(5, 9).left(39)},
            {QStringLiteral("kind-change.bin"), packet(4, 1) + packet(5, 2)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString path = folder() + QStringLiteral("/input.bin");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, bytes));

    RecordedPacketReader fromFile;
    QString error;
    const bool opened = fromFile.openFile(path, &error);
    FUZZ_REQUIRE(opened == !bytes.isEmpty());
    if (!opened)
        return 0;
    const Outcome file = readAll(fromFile);
    // A read stops either at the end with no error or before it with a message; stopping silently
    // or reporting both is a failure.
    FUZZ_REQUIRE(file.end == file.error.isEmpty());
    FUZZ_REQUIRE(file.frames <= bytes.size() / 40);
    if (file.end) {
        FUZZ_REQUIRE(file.frames * 40 == bytes.size());
        FUZZ_REQUIRE(file.digest == QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    } else {
        FUZZ_REQUIRE(file.digest.isEmpty());
    }

    RecordedPacketReader fromMemory;
    // The short-tail seed has 4 * 40 + 39 = 199 bytes, so the snapshot must be refused, while the
    // file still opens and is read up to its error.
    const bool whole = bytes.size() % 40 == 0;
    FUZZ_REQUIRE(fromMemory.openSnapshot(std::make_shared<const QByteArray>(bytes)) == whole);
    if (whole) {
        const Outcome memory = readAll(fromMemory);
        FUZZ_REQUIRE(memory.frames == file.frames);
        FUZZ_REQUIRE(memory.error == file.error);
        FUZZ_REQUIRE(memory.digest == file.digest);
    }
    QFile::remove(path);
    return 0;
}
