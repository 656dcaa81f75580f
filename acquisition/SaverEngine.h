#pragma once

#include "acquisition/PackageNotify.h"
#include "acquisition/RecordingReport.h"
#include "acquisition/WakeSignal.h"
#include "platform/NewFile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

// Records the device packets of a session into the sessions folder: a chart file of 26-byte
// rows (one per packet) and a camera file of 80-byte rows (one per packet that came with a
// camera row). A prepared session also hashes and counts every byte and, with a source-clock
// binding, writes a source-clock file pairing each chart row with the host clock and the
// packet's receipt; it is finalised into a RecordingReport with digests and count checks.
//
// Files are created new (an existing recording is never replaced), written field by field,
// little-endian. Rows are admitted on the calling thread (the handlers, inside a PackageNotify
// dispatch, which publishes the packet's receipt) and written by the writer's own thread, which
// takes the rows gathered since its last take once per tick (writeTickMs) without being woken by
// them. A killed process therefore loses at most the rows admitted since the writer's last take:
// one tick of rows, plus however late the system runs the writer. A stop, a close and a
// finalisation write every admitted row at once.
//
// Locks: the file lock guards the files and everything done to them, the row lock the pending
// rows, the report and the clock state; the file lock is always taken first. The handlers take
// the row lock only and never wait for a disk write.
class SaverEngine : public PackageNotify
{
public:
    static constexpr int chartRowSize = 26;
    static constexpr int cameraRowSize = 80;
    static constexpr int sourceClockRowSize = 72;
    static constexpr qint64 writePieceSize = 4194304;
    static constexpr qint64 sourceQueueBound = 128 * 1024 * 1024;
    // The writer's period: the examination window's tick.
    static constexpr int writeTickMs = 50;
    using ChartRowBytes = std::array<std::uint8_t, chartRowSize>;

    // 'sessionsFolder' ends with '/'; file names are appended to it as they are.
    explicit SaverEngine(const QString &sessionsFolder);
    ~SaverEngine() override;

    void onKind5Packet(const DevicePacket &payload, const CameraRow *cameraRow) override;
    void onKind4Packet(const DevicePacket &payload, const CameraRow *cameraRow) override;

    // A classic recording: new chart and camera files. False, with the report's error set to
    // "chart_create_failed" or "camera_create_failed" and 'createError' to the system's errno (0
    // when a folder on the path cannot be reached), when either cannot be created new; false with
    // nothing changed (and 'createError' untouched) while a prepared recording is unfinished, has
    // rows pending or ended with an error. Resets the report.
    bool openLegacySession(int sessionId, int *createError = nullptr);
    // A prepared recording; 'binding' is a "native-source-clock-1" object or empty (then no
    // source-clock file). False with nothing changed when refused; false with the report
    // finalised and its error set when a file cannot be created new or the header not written.
    bool openPreparedSession(int sessionId, const QJsonObject &binding, const QString &sessionDigest);
    // Ends admission of a prepared recording and fixes its source gate (first call only).
    void closeSourceGate();
    // Finalises a prepared recording (once), then copies the report.
    RecordingReport finalizeSession();
    RecordingReport sessionReport();
    // Chart rows admitted to the recording opened last; any thread, no lock (the row a packet
    // handed over now would take).
    std::uint64_t acceptedChartRows() const { return m_acceptedRows.load(); }
    // Whole chart rows of that recording handed to the system so far (they outlive a kill of
    // this process); any thread, no lock.
    std::uint64_t chartRowsWritten() const { return m_writtenRows.load(); }
    // Finalises a prepared recording; writes the rows still pending of a classic one, then
    // flushes and closes its files.
    void closeSession();
    // Stops and joins the writer thread, then closes as closeSession(); handlers ignore
    // packets afterwards.
    void shutdown();

    // The key held by the examiner (0 for none), written into byte 24 of every chart row
    // admitted until it changes. Any thread; no lock.
    void setKeyMark(std::uint8_t key) { m_keyMark.store(key, std::memory_order_relaxed); }
    std::uint8_t exchangeKeyMark(std::uint8_t key) { return m_keyMark.exchange(key, std::memory_order_relaxed); }
    std::uint8_t keyMark() const { return m_keyMark.load(std::memory_order_relaxed); }

    QString chartPath(int sessionId) const;
    QString cameraPath(int sessionId) const;
    QString sourceClockPath(int sessionId) const;

    // The 26-byte chart row of a packet: twelve channel words, the key mark, the kind byte
    // (1 for kind 4, 0 for kind 5).
    static ChartRowBytes buildChartRow(const DevicePacket &payload, bool kind4, std::uint8_t key);
    // The 72-byte source-clock row of a chart row, or std::runtime_error with the reason the
    // receipt is refused. A null receipt gives a row with origin 0 and no receipt fields.
    static QByteArray validateReceipt(const ChartRowBytes &row, const HostReceipt *receipt,
                                      std::uint64_t rowIndex, std::uint64_t admissionTicks,
                                      std::uint64_t originTicks);

private:
    static void buildSourceClockRow(const ChartRowBytes &row, const HostReceipt *receipt,
                                    std::uint64_t rowIndex, std::uint64_t admissionTicks,
                                    std::uint64_t originTicks, char *out);
    void admitRow(const ChartRowBytes &row, const CameraRow *cameraRow);
    // Admits under the row lock; true when the row was taken.
    bool admitRowLocked(const ChartRowBytes &row, const CameraRow *cameraRow);
    void writerThread();
    bool flushPending();
    bool writeClassicPending();
    // After a failed write: cuts the file back to its last whole row and counts only those bytes.
    void trimToWholeRows(NewFile &file, qint64 rowSize, std::uint64_t RecordingReport::*counter);
    bool writeAll(NewFile &file, const QByteArray &data, const char *name, EVP_MD_CTX *hash,
                  std::uint64_t RecordingReport::*counter, qint64 &written);
    void finalizeFiles();
    void closeClassicFiles();
    void closeGateLocked();
    void setErrorLocked(const QString &code);
    bool anyFileOpen() const;
    RecordingReport copyReportLocked() const;
    void releaseHashes();
    void wakeWriter();

    QString m_sessionsFolder;
    std::atomic<bool> m_stop{false};
    std::mutex m_fileLock;
    std::mutex m_rowLock;
    WakeSignal m_wake;

    EVP_MD_CTX *m_chartHash = nullptr;
    EVP_MD_CTX *m_cameraHash = nullptr;
    EVP_MD_CTX *m_sourceClockHash = nullptr;
    EVP_MD_CTX *m_rowHash = nullptr;   // the per-row digest of source-clock rows (row lock)
    EVP_MD *m_sha256 = nullptr;
    NewFile m_chart;
    NewFile m_camera;
    NewFile m_sourceClock;

    QJsonObject m_binding;
    std::uint64_t m_originTicks = 0;
    QByteArray m_pendingChart;
    QByteArray m_pendingCamera;
    QByteArray m_pendingSourceClock;
    QByteArray m_writingChart;         // taken out of the pending rows by the writer (file lock)
    QByteArray m_writingCamera;
    QByteArray m_writingSourceClock;
    std::atomic<int> m_admissionId{-1};
    std::atomic<bool> m_prepared{false};
    std::atomic<std::uint8_t> m_keyMark{0};
    std::atomic<std::uint64_t> m_acceptedRows{0};
    std::atomic<std::uint64_t> m_writtenRows{0};
    std::uint64_t m_lastAdmissionTicks = 0;
    std::uint64_t m_lastReceiptTicks = 0;
    RecordingReport m_report;
    bool m_countLost = false;          // admission ended by a failure: packets offered are lost (row lock)

    std::thread m_writer;
};
