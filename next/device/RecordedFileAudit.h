#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>

namespace KestrilonNext {

// Whole-file audit of a recorded device file: read twice, the second time into the checked copy.
struct RecordedFileAuditResult
{
    qint32 status = 2; // 0 ok, 1 cancelled, 2 unreadable, 3 bad data, 4 frame limit, 5 passes differ, 6 no memory
    qint64 packetCount = 0;
    qint32 deviceType = 0;
    QByteArray digest;
    std::shared_ptr<const QByteArray> snapshot;
};

struct RecordedFileWindowResult
{
    qint32 status = 3; // 0 ok, 1 cancelled, 2 invalid request, 3 unreadable, 4 source changed
    qint64 start = 0;
    QVector<QJsonObject> frames;
};

constexpr qint64 maximumRecordedPackets = 1000000;
constexpr qint64 recordedSnapshotBudgetBytes = 40000000;
constexpr int maximumRecordedWindow = 5000;

// Bytes held by live checked copies, in the whole process.
extern std::atomic<qint64> recordedSnapshotBudget;

// An empty array with room for 'size' bytes, counted in the budget until its last holder lets
// go; empty when the size is out of range or the budget has no room. Throws std::bad_alloc.
std::shared_ptr<QByteArray> allocateRecordedSnapshot(qint64 size);

RecordedFileAuditResult auditRecordedFile(const QString &path, qint64 frameLimit, const std::atomic<bool> *cancel,
                                          bool keepCopy);
RecordedFileWindowResult inspectRecordedFrameWindow(std::shared_ptr<const QByteArray> copy,
                                                    const QByteArray &expectedDigest, qint64 start, qint32 count,
                                                    const std::atomic<bool> *cancel);
RecordedFileWindowResult inspectRecordedPathWindow(const QString &path, const QByteArray &expectedDigest,
                                                   qint64 start, qint32 count, const std::atomic<bool> *cancel);

}
