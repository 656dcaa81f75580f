/*
 * Checks a recorded device file and cuts windows of decoded frames out of it, tying each accepted
 * result to a SHA-256 of the whole content. The audit reads the path twice, first packet by packet
 * through RecordedPacketReader, then as raw bytes, and accepts only if both digests agree. Its
 * digest is what the two window functions expect from their caller: one reads the checked memory
 * copy, the other goes back to the path and audits it before and after its own read. Memory copies
 * share one process-wide byte budget. Failures, thrown exceptions included, come back as a status,
 * and the cancel flag is polled between packets or chunks.
 */
#include "next/device/RecordedFileAudit.h"

#include "next/device/RecordedPacketReader.h"
#include "platform/Sha256Digest.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

std::atomic<qint64> recordedSnapshotBudget{0};

namespace {

// A null flag means the operation cannot be cancelled.
bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

// Need not be a multiple of the 40-byte packet (65536 / 40 = 1638.4): the second pass hashes raw
// bytes and ignores packet borders.
constexpr qint64 chunkBytes = 65536;

// Opens a regular file read-only without blocking (a FIFO would hang a plain open).
bool openRegular(QFile &file, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // The type is checked on the open descriptor, not on the path, so the file tested is the file
    // read. Until QFile has opened it, the descriptor belongs to this function and must be closed
    // by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return !file.isSequential();
}

bool invalidWindow(const QByteArray &digest, qint64 start, qint32 count)
{
    // Subtracting count from the limit avoids overflow for a huge start, and makes the later start
    // + count safe. With count 300 the last start let through is 999700.
    return digest.size() != 32 || start < 0 || count < 1 || count > maximumRecordedWindow
           || start > maximumRecordedPackets - count;
}

}

std::shared_ptr<QByteArray> allocateRecordedSnapshot(qint64 size)
{
    if (size < 1 || size > recordedSnapshotBudgetBytes)
        return {};
    qint64 budget = recordedSnapshotBudget.load();
    for (;;) {
        // Written as a subtraction so that the sum cannot overflow; size is already known to be
        // within the limit.
        if (budget > recordedSnapshotBudgetBytes - size)
            return {};
        // Reserves the bytes before allocating. When another thread changed the total, the
        // exchange fails and loads the new value into budget, so the room is tested again on the
        // next turn.
        if (recordedSnapshotBudget.compare_exchange_weak(budget, budget + size))
            break;
    }
    try {
        auto *bytes = new QByteArray;
        bytes->reserve(int(size));
        // The deleter keeps the reserved size by value, so it gives back exactly what was taken,
        // whatever length the array has by then.
        return std::shared_ptr<QByteArray>(bytes, [size](QByteArray *b) {
            delete b;
            recordedSnapshotBudget.fetch_sub(size);
        });
    } catch (...) {
        recordedSnapshotBudget.fetch_sub(size);
        throw;
    }
}

RecordedFileAuditResult auditRecordedFile(const QString &path, qint64 frameLimit, const std::atomic<bool> *cancel,
                                          bool keepCopy)
{
    RecordedFileAuditResult result;
    try {
        // Starts from a fresh result, so a failure carries no count, digest or snapshot from a
        // half-finished audit.
        auto outcome = [&](qint32 status) {
            RecordedFileAuditResult r;
            r.status = status;
            return r;
        };
        if (cancelled(cancel))
            return outcome(1);
        if (frameLimit < 1 || frameLimit > maximumRecordedPackets)
            return outcome(4);

        RecordedPacketReader reader;
        if (!reader.openFile(path))
            return outcome(2);
        qint64 count = 0;
        qint32 deviceType = 0;
        for (;;) {
            if (cancelled(cancel))
                return outcome(1);
            qint32 type = 0;
            bool end = false;
            if (!reader.skipNext(&type, &end))
                return outcome(3);
            if (end)
                break;
            // Counted before the test, so a file of exactly frameLimit packets passes and the next
            // packet gives status 4.
            if (++count > frameLimit)
                return outcome(4);
            deviceType = type;
        }
        // Must be taken before close(), which replaces the running hash and clears the end mark.
        const QByteArray digest = reader.digest();
        reader.close();
        if (count == 0 || digest.size() != 32)
            return outcome(3);

        QFile file;
        if (!openRegular(file, path))
            return outcome(2);
        // The first pass accepts whole packets only, so the size follows from the count: 300
        // packets make 12000 bytes. At the packet limit this is 40000000, exactly the snapshot
        // budget.
        const qint64 expected = count * RecordedPacketReader::packetBytes;
        if (file.size() != expected)
            return outcome(5);
        std::shared_ptr<QByteArray> copy;
        if (keepCopy) {
            try {
                copy = allocateRecordedSnapshot(expected);
            } catch (...) {
                return outcome(6);
            }
            if (!copy)
                return outcome(6);
        }
        Sha256Digest second;
        QByteArray chunk(int(chunkBytes), '\0');
        qint64 total = 0;
        for (;;) {
            if (cancelled(cancel))
                return outcome(1);
            const qint64 got = file.read(chunk.data(), chunkBytes);
            // Zero bytes count as the end only with no error set and the position at the end;
            // otherwise a failed read would pass for a short file.
            if (got <= 0) {
                if (got < 0 || file.error() != QFileDevice::NoError || !file.atEnd())
                    return outcome(2);
                break;
            }
            total += got;
            // Tested before the append, so the copy never outgrows its reserved room, even if the
            // file grows during the read.
            if (total > expected)
                return outcome(5);
            second.addData(chunk.constData(), std::size_t(got));
            if (copy)
                copy->append(chunk.constData(), int(got));
        }
        if (file.size() != expected || total != expected)
            return outcome(5);
        // Equal sizes do not prove equal content: the path was opened again and may lead to other
        // bytes.
        if (QByteArray::fromHex(second.hexDigest().toLatin1()) != digest)
            return outcome(5);
        if (cancelled(cancel))
            return outcome(1);
        result.status = 0;
        result.packetCount = count;
        result.deviceType = deviceType;
        result.digest = digest;
        result.snapshot = copy;
        return result;
    } catch (...) {
        // A default result has status 2, so an exception outside the snapshot allocation reads as
        // unreadable.
        return RecordedFileAuditResult();
    }
}

RecordedFileWindowResult inspectRecordedFrameWindow(std::shared_ptr<const QByteArray> copy,
                                                    const QByteArray &expectedDigest, qint64 start, qint32 count,
                                                    const std::atomic<bool> *cancel)
{
    RecordedFileWindowResult result;
    try {
        if (cancelled(cancel)) {
            result.status = 1;
            return result;
        }
        if (invalidWindow(expectedDigest, start, count)) {
            result.status = 2;
            return result;
        }
        RecordedPacketReader reader;
        // Also refuses a null copy, which makes the dereference below valid. The untouched result
        // reports status 3.
        if (!reader.openSnapshot(copy))
            return result;
        const qint64 total = copy->size() / RecordedPacketReader::packetBytes;
        if (start + count > total) {
            result.status = 2;
            return result;
        }
        QVector<QJsonObject> frames;
        frames.reserve(count);
        // Runs to the end of the copy even when the window is complete, because the reader gives a
        // digest only after the last packet. Frames outside the window are checked and hashed but
        // not decoded.
        for (qint64 index = 0;; ++index) {
            if (cancelled(cancel)) {
                result.status = 1;
                return result;
            }
            const bool inside = index >= start && index < start + count;
            QJsonObject frame;
            qint32 type = 0;
            bool end = false;
            if (!(inside ? reader.readNext(&frame, &end) : reader.skipNext(&type, &end)))
                return result;
            if (end)
                break;
            if (inside) {
                frame.remove(QStringLiteral("raw_frame_base64"));
                frames.append(frame);
            }
        }
        if (cancelled(cancel)) {
            result.status = 1;
            return result;
        }
        if (reader.framesRead() != total || reader.digest() != expectedDigest || frames.size() != count) {
            result.status = 4;
            return result;
        }
        result.status = 0;
        result.start = start;
        result.frames = frames;
        return result;
    } catch (...) {
        return RecordedFileWindowResult();
    }
}

RecordedFileWindowResult inspectRecordedPathWindow(const QString &path, const QByteArray &expectedDigest,
                                                   qint64 start, qint32 count, const std::atomic<bool> *cancel)
{
    RecordedFileWindowResult result;
    auto outcome = [](qint32 status) {
        RecordedFileWindowResult r;
        r.status = status;
        return r;
    };
    try {
        if (cancelled(cancel))
            return outcome(1);
        if (invalidWindow(expectedDigest, start, count))
            return outcome(2);
        // Together with the audit at the end, this makes five passes over the path, each with its
        // own open. No copy is kept, so the snapshot budget is not touched.
        const RecordedFileAuditResult before = auditRecordedFile(path, maximumRecordedPackets, cancel, false);
        if (before.status == 1)
            return outcome(1);
        if (before.status != 0)
            return outcome(3);
        if (before.digest != expectedDigest)
            return outcome(4);
        if (start + count > before.packetCount)
            return outcome(2);

        RecordedPacketReader reader;
        if (!reader.openFile(path))
            return outcome(3);
        QVector<QJsonObject> frames;
        frames.reserve(count);
        for (qint64 index = 0;; ++index) {
            if (cancelled(cancel))
                return outcome(1);
            const bool inside = index >= start && index < start + count;
            QJsonObject frame;
            qint32 type = 0;
            bool end = false;
            // Status 4, not 3 as for the memory copy: the same path passed the audit a moment ago,
            // so a packet that fails now means the source changed.
            if (!(inside ? reader.readNext(&frame, &end) : reader.skipNext(&type, &end)))
                return outcome(4);
            if (end)
                break;
            if (index >= before.packetCount)
                return outcome(4);
            if (inside) {
                frame.remove(QStringLiteral("raw_frame_base64"));
                frames.append(frame);
            }
        }
        if (reader.framesRead() != before.packetCount || reader.digest() != expectedDigest || frames.size() != count)
            return outcome(4);
        reader.close();

        // Catches a change made during or after the window read; the frames are handed out only if
        // digest and count still match the first audit.
        const RecordedFileAuditResult after = auditRecordedFile(path, maximumRecordedPackets, cancel, false);
        if (after.status == 1 || cancelled(cancel))
            return outcome(1);
        if (after.status != 0 || after.digest != expectedDigest || after.packetCount != before.packetCount)
            return outcome(4);
        result.status = 0;
        result.start = start;
        result.frames = frames;
        return result;
    } catch (...) {
        return outcome(3);
    }
}

}
