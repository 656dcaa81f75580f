#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPolygonF>
#include <QVector>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KestrilonNext {
class Store;
}

// The twelve stored fields of a 26-byte chart record, in record order.
const QStringList &nativeFieldNames();

// The read-only indexed evidence of one original prepared recording: the exact chart bytes, the
// exact source-clock bytes and the "native-indexed-evidence-1" object binding them to the session
// receipt, the frozen exam snapshot, the finalization, the event journal and the original markers.
// Immutable once loaded; any thread may read it. Only the lease list grows afterwards, so that
// the files a later reader holds live as long as the evidence.
class StagingFolder;

class NativeRecordingEvidence
{
public:
    // An export staged in a hidden folder of the chosen parent, waiting for publication. The
    // folder goes with the last holder of the stage unless it was published.
    struct ExportStage
    {
        std::unique_ptr<StagingFolder> staging;
        QString exportParent;
        QString evidenceDigest;
        std::map<QString, QString> fileDigests;
        std::map<QString, qint64> fileSizes;
        ~ExportStage();
    };

    static constexpr qint64 recordBound = 500000;
    static constexpr qint64 chartByteBound = 13000000;
    static constexpr qint64 recordingByteBound = 40000000;
    static constexpr int chartPiece = 106496;

    // Throws KestrilonNext::Error with the fixed messages of its own checks; the services it calls
    // keep their own exceptions. Reads the Store only (on the caller's thread) and writes nothing.
    static std::shared_ptr<const NativeRecordingEvidence> load(KestrilonNext::Store &store, const QString &examId,
                                                               const QString &receiptPath);

    QJsonObject recordObject(qint64 record) const;
    quint16 storedValue(qint64 record, int field) const;
    bool fieldSupplied(qint64 record, int field) const;

    // The stored counts of one field over records first..last (inclusive), reduced to at most four
    // points (first, minimum, maximum, last record) per horizontal bucket, in record order; a record
    // whose layout does not supply the field ends the polyline. Throws KestrilonNext::Error
    // "Invalid native indexed viewport".
    QVector<QPolygonF> viewportPolylines(int field, int first, int last, int buckets) const;

    // Stages "native-chart-records.csv", "inspection.json" and "manifest.json" in a new hidden
    // folder of the parent; any thread. 'cancel' may be null.
    std::shared_ptr<ExportStage> stageExport(const QString &exportParent, const std::atomic<bool> *cancel) const;
    // Re-loads the evidence, re-checks the staged files and renames the folder to
    // "native-indexed-evidence-<uuid>"; the caller's thread (the Store's). Returns its path.
    QString publishExport(KestrilonNext::Store &store, const QString &examId, ExportStage &stage) const;
    // Re-load, stage and publish on the calling thread.
    QString exportNow(KestrilonNext::Store &store, const QString &examId, const QString &exportParent) const;

    // The CSV of the chart records (and their source-clock rows).
    QByteArray chartCsv(const std::atomic<bool> *cancel) const;

    qint64 recordCount() const { return m_chartBytes.size() / 26; }
    const QByteArray &chartBytes() const { return m_chartBytes; }
    const QByteArray &sourceClockBytes() const { return m_sourceClockBytes; }
    const QJsonObject &evidence() const { return m_evidence; }
    const QJsonObject &clock() const { return m_clock; }
    const QString &receiptPath() const { return m_receiptPath; }

    // Test seam: evidence assembled from members as given, without any check, so that the builders
    // over evidence can be shown inconsistent input no load would ever produce.
    static std::shared_ptr<const NativeRecordingEvidence> assembleForTesting(const QByteArray &chart,
                                                                             const QByteArray &sourceClock,
                                                                             const QJsonObject &evidence,
                                                                             const QJsonObject &clock,
                                                                             const QString &receiptPath = QString());

    // Test seam: stands in for the recording finalization inspection in load (both calls), so
    // that a finalization no real inspection passes reaches the checks behind it. An empty
    // function restores the real inspection; set it before any load runs.
    using FinalizationInspection = std::function<QJsonObject(const QString &folder, const QJsonObject &receipt)>;
    static void setFinalizationInspectionForTesting(FinalizationInspection inspection);

    // Keeps a held file alive as long as the evidence.
    void holdLease(std::shared_ptr<void> lease) const;
    std::size_t leaseCount() const;

private:
    NativeRecordingEvidence() = default;
    void requireRecordField(qint64 record, int field) const;

    QByteArray m_chartBytes;
    QByteArray m_sourceClockBytes;
    QJsonObject m_evidence;
    QJsonObject m_clock;
    QString m_receiptPath;
    mutable std::mutex m_leaseLock;
    mutable std::vector<std::shared_ptr<void>> m_leases;
};

// A JSON value as one CSV cell: null or missing empty, a bool "1" or "0", a number with 17
// significant digits, a string as it is.
QString jsonCellText(const QJsonValue &value);

// Writes one staged file new (0600), synced, and reads it back; returns its SHA-256 and records
// digest and size in the stage.
QString writeStagedFile(const std::atomic<bool> *cancel, NativeRecordingEvidence::ExportStage &stage,
                        const QString &name, const QByteArray &bytes);

