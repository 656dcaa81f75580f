// A recorded device file audited as the playback page audits it, then a window read from its
// checked copy and from its path; the audit must agree with a plain reading of the bytes.
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "next/device/RecordedFileAudit.h"
#include "next/device/RecordedPacketReader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace KestrilonNext;

namespace {

// Writes the input to a file, audits that file, and compares the result with facts worked out
// directly from the bytes. An accepted audit hands its snapshot, digest and packet count on to two
// window reads, one from the snapshot and one from the path, which must return equal frames. A
// refused audit must carry no snapshot, digest or count. The snapshot budget is a shared counter,
// so it is read before and after the audit's lifetime.
QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/audit");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

QByteArray packet(int kind, int seed)
{
    // Kind 2 borrows the frame and payload of type 4; the kind itself is written afterwards into
    // bytes 6 and 7, high byte first.
    QByteArray p = FrameGenerator::frame(std::uint8_t(kind == 2 ? 4 : kind), 0x1234,
                                         FrameGenerator::payload(std::uint8_t(kind == 2 ? 4 : kind), 0, std::uint16_t(seed)));
    p[6] = 0;
    p[7] = char(kind);
    return p;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QByteArray good;
    for (int i = 0; i < 6; ++i)
        good += packet(4, i);
    return {{QStringLiteral("six-packets.bin"), good},
            {QStringLiteral("cut.bin"), good.left(good.size() - 1)},
            {QStringLiteral("kind-2.bin"), packet(2, 1) + packet(2, 2)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString path = folder() + QStringLiteral("/input.bin");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, bytes));
    // Read before the inner block opens, because closing that block destroys the audit and both
    // windows, and with them the snapshot references held here.
    const qint64 budget = recordedSnapshotBudget.load();
    {
        const RecordedFileAuditResult audit = auditRecordedFile(path, maximumRecordedPackets, nullptr, true);
        FUZZ_REQUIRE(audit.status == 0 || audit.status == 2 || audit.status == 3);
        // Status 2 is reserved for an empty file, so a nonempty refusal has to be status 3.
        FUZZ_REQUIRE((audit.status == 2) == bytes.isEmpty());
        if (audit.status == 0) {
            FUZZ_REQUIRE(audit.packetCount * 40 == bytes.size());
            FUZZ_REQUIRE(audit.digest == QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            FUZZ_REQUIRE(audit.snapshot && *audit.snapshot == bytes);
            // The window covers the last three packets at most: six packets give start 3 and count
            // 3, one packet gives start 0 and count 1.
            const qint32 count = qint32(std::min<qint64>(audit.packetCount, 3));
            const RecordedFileWindowResult fromCopy =
                inspectRecordedFrameWindow(audit.snapshot, audit.digest, audit.packetCount - count, count, nullptr);
            FUZZ_REQUIRE(fromCopy.status == 0 && fromCopy.frames.size() == count);
            const RecordedFileWindowResult fromPath =
                inspectRecordedPathWindow(path, audit.digest, audit.packetCount - count, count, nullptr);
            FUZZ_REQUIRE(fromPath.status == 0 && fromPath.frames == fromCopy.frames);
        } else {
            FUZZ_REQUIRE(!audit.snapshot && audit.digest.isEmpty() && audit.packetCount == 0);
        }
    }
    // Every copy went back to the budget.
    FUZZ_REQUIRE(recordedSnapshotBudget.load() == budget);
    QFile::remove(path);
    return 0;
}
