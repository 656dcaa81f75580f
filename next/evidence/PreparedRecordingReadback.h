#pragma once

#include "evidence/LockedEvidenceFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// The read side of the files the recorder writes for one prepared session: the chart record file
// (26-byte rows), the legacy camera record file (80-byte rows) and the source-clock file that
// pairs every accepted chart row with the host clock. Nothing here writes a file; every check
// fails closed with a plain std::runtime_error carrying a fixed message.
//
// Files are read through LockedEvidenceFile: its shared lock keeps our own writers (which take
// an exclusive one) out while a hold exists, and a file one of them still writes is refused as
// busy. Another program cannot be kept out on Linux; its change is caught by the device's
// identity re-checks and reported as a change during inspection.

// One held evidence file, or none. The lease keeps the descriptors (and the shared lock) for
// callers that reopen the same objects later.
struct ScopedHandle
{
    std::unique_ptr<LockedEvidenceFile> device;
    std::shared_ptr<LockedEvidenceFile::HeldLease> lease;

    bool isValid() const { return bool(device); }
    void reset()
    {
        device.reset();
        lease.reset();
    }
};

// Both record files stay held for the life of the hold, positioned at offset 0 when handed out.
struct PreparedRecordingHold
{
    ScopedHandle chart;
    ScopedHandle camera; // invalid when the session recorded no camera file
    QJsonObject readability; // "native-prepared-recording-readability-1"

    PreparedRecordingHold() = default;
    PreparedRecordingHold(PreparedRecordingHold &&) = default;
    PreparedRecordingHold &operator=(PreparedRecordingHold &&) = default;
    // The camera file is let go before the chart file.
    ~PreparedRecordingHold()
    {
        readability = QJsonObject();
        camera.reset();
        chart.reset();
    }
};

struct SourceClockReadback
{
    ScopedHandle handle;  // the source-clock file, held until the readback goes
    QByteArray bytes;     // the whole file
    QJsonObject readback; // "native-source-clock-readback-1"
};

namespace PreparedRecording {
constexpr int chartRecordSize = 26;
constexpr int cameraRecordSize = 80;
constexpr int chunkRecords = 4096;
constexpr qint64 sourceClockReadBound = 167772160; // 160 MiB
constexpr qint64 sourceClockReadPiece = 4194304;
// What the indexed evidence load passes.
constexpr qint64 evidenceByteBound = 40000000;
constexpr qint64 evidenceRecordBound = 500000;
}

// Opens the chart file "<folder>/<session id>" and the camera file "<folder>/cam<session id>".
PreparedRecordingHold openPreparedRecording(const QString &folder, qint64 sessionId, qint64 byteBound);

// Reads one record file whole, hashing it, and leaves it held in 'handle' at offset 0. Returns the
// record count, or -1 when 'allowMissing' and the file does not exist. The handle is filled as
// soon as the file is open, so its owner lets it go whatever fails afterwards.
qint64 readPreparedRecordingFile(const QString &path, ScopedHandle &handle, int recordSize,
                                 qint64 byteBound, bool allowMissing, bool checkPacketType,
                                 QString &sha256);

// Reads "<folder>/session-<id>.native-source-clock" and proves it row by row against the chart
// bytes of 'chart' (left at offset 0), the clock object, the receipt digest and the finalization.
SourceClockReadback readSourceClockSidecar(const QString &folder, qint64 sessionId,
                                           const QJsonObject &clock, const QString &receiptDigest,
                                           const QJsonObject &finalization,
                                           LockedEvidenceFile &chart, qint64 recordBound);

// Exactly 'count' bytes from the device's current position.
QByteArray readSourceClockBytes(QIODevice &device, qint64 count);

QJsonObject sourceClockRowObject(const QByteArray &row, const QJsonObject &clock);
const QStringList &sourceClockColumns();
double secondsFromOrigin(quint64 ticks, const QJsonObject &clock);

// The path itself when it names an existing regular file reached without any link; throws
// KestrilonNext::Error "A regular local evidence file is required" otherwise.
QString requireRegularEvidenceFile(const QString &path);
