/*
 * Turns packets into fixed-size rows, queues them in memory under the row lock, and lets one
 * background thread append them to the recording's files under the file lock. m_admissionId is the
 * gate: while it is negative no row is taken, and each failed write or clock check sets it to -1.
 * Opening creates the files first and opens the gate last; closing shuts the gate first, then
 * writes what is queued, syncs and closes. m_prepared selects between the path with digests, count
 * checks and an optional source clock and the plainer classic path. Errors are not thrown to
 * callers of the open, close and packet methods but kept in m_report.
 */
#include "acquisition/SaverEngine.h"

#include "camera/ClockContracts.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/evidence/SourceClockHeader.h"

#include <pthread.h>
#include <openssl/evp.h>

#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace {

// Longest sleep of the writer while nothing admits. Opening a recording and shutting down both
// notify it, so this only bounds a wait that no notification ends.
constexpr std::chrono::milliseconds idleSleepSaverEngine(250);
constexpr std::chrono::milliseconds writeTickSaverEngine(SaverEngine::writeTickMs);
constexpr mode_t recordingMode = 0600;

// Flag bits of a source-clock row.
constexpr std::uint8_t counterAvailableBit = 0x01;
constexpr std::uint8_t deltaAvailableBit = 0x02;
constexpr std::uint8_t continuitySeenBit = 0x04;
constexpr std::uint8_t simulatedBit = 0x08;
constexpr std::uint8_t preOriginReceiptBit = 0x10;

// Finalises the context, so it can take no more data until resetHash() starts it again. Both
// prepared and classic opening rely on this: only the prepared one uses the file digests, and it
// resets all three before its first byte.
QString hexDigest(EVP_MD_CTX *context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

void resetHash(EVP_MD_CTX *context, const EVP_MD *digest)
{
    EVP_DigestInit_ex(context, digest, nullptr);
}

// A fixed-capacity-free append that keeps growth geometric from a sensible start.
void appendBytes(QByteArray &buffer, const void *data, int size, int minimumCapacity)
{
    // The first append reserves room for a batch, for example 64 chart rows or 1664 bytes. The
    // buffers are later swapped with the writer's and emptied without giving up their capacity, so
    // steady recording rarely allocates under the row lock.
    if (buffer.capacity() < minimumCapacity)
        buffer.reserve(minimumCapacity);
    buffer.append(static_cast<const char *>(data), size);
}

}

SaverEngine::SaverEngine(const QString &sessionsFolder)
    : m_sessionsFolder(sessionsFolder)
{
    m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    m_chartHash = EVP_MD_CTX_new();
    m_cameraHash = EVP_MD_CTX_new();
    m_sourceClockHash = EVP_MD_CTX_new();
    m_rowHash = EVP_MD_CTX_new();
    // A constructor that throws gets no destructor call, so whatever was allocated must be freed
    // here by hand.
    if (!m_sha256 || !m_chartHash || !m_cameraHash || !m_sourceClockHash || !m_rowHash) {
        releaseHashes();
        throw std::bad_alloc();
    }
    resetHash(m_chartHash, m_sha256);
    resetHash(m_cameraHash, m_sha256);
    resetHash(m_sourceClockHash, m_sha256);
    // Started last, because the thread may use the hashes and members at once. It idles until a
    // recording opens the gate.
    m_writer = std::thread([this] {
        pthread_setname_np(pthread_self(), "saver-writer");
        writerThread();
    });
}

SaverEngine::~SaverEngine()
{
    // The writer must be joined and the last recording finalised before the contexts they hash
    // with are freed.
    shutdown();
    releaseHashes();
}

void SaverEngine::releaseHashes()
{
    EVP_MD_CTX_free(m_chartHash);
    EVP_MD_CTX_free(m_cameraHash);
    EVP_MD_CTX_free(m_sourceClockHash);
    EVP_MD_CTX_free(m_rowHash);
    EVP_MD_free(m_sha256);
    // Cleared so that a second release frees only null pointers, which OpenSSL accepts.
    m_chartHash = m_cameraHash = m_sourceClockHash = m_rowHash = nullptr;
    m_sha256 = nullptr;
}

QString SaverEngine::chartPath(int sessionId) const
{
    return m_sessionsFolder + QString::number(sessionId);
}

QString SaverEngine::cameraPath(int sessionId) const
{
    return m_sessionsFolder + QStringLiteral("cam") + QString::number(sessionId);
}

QString SaverEngine::sourceClockPath(int sessionId) const
{
    return m_sessionsFolder + QStringLiteral("session-") + QString::number(sessionId)
           + QStringLiteral(".native-source-clock");
}

SaverEngine::ChartRowBytes SaverEngine::buildChartRow(const DevicePacket &payload, bool kind4,
                                                      std::uint8_t key)
{
    // Zero-filled first: kind 5 leaves bytes 14 to 21 untouched, and these are its four empty
    // words.
    ChartRowBytes row{};
    if (kind4) {
        // The first 24 bytes are taken as they arrive, with no conversion of the words.
        std::memcpy(row.data(), payload.bytes.data(), 24);
    } else {
        // Kind 5: seven channels, four empty words, CO2 last; PRESSURE2 and SPO2 are not kept.
        static const int offsets[7] = {0, 4, 8, 12, 17, 22, 24};
        for (int i = 0; i < 7; ++i)
            qToLittleEndian<quint16>(payload.u16At(offsets[i]), row.data() + 2 * i);
        // The eighth kept value goes into the last channel word, bytes 22 and 23, behind the gap.
        // Some source offsets are odd, so the words are read through u16At() rather than through
        // an aligned pointer.
        qToLittleEndian<quint16>(payload.u16At(29), row.data() + 22);
    }
    row[24] = key;
    row[25] = kind4 ? 1 : 0;
    return row;
}

void SaverEngine::onKind4Packet(const DevicePacket &payload, const CameraRow *cameraRow)
{
    // A quick way out without the lock. The binding decision is made in admitRowLocked(), under
    // the row lock.
    if (m_stop.load())
        return;
    admitRow(buildChartRow(payload, true, keyMark()), cameraRow);
}

void SaverEngine::onKind5Packet(const DevicePacket &payload, const CameraRow *cameraRow)
{
    if (m_stop.load())
        return;
    admitRow(buildChartRow(payload, false, keyMark()), cameraRow);
}

// Gives the same row as admission does, but without an engine: it uses the shared builder and a
// one-shot digest in place of m_rowHash. The reversal checks against earlier rows are not part of
// it, since they need the engine's state.
QByteArray SaverEngine::validateReceipt(const ChartRowBytes &row, const HostReceipt *receipt,
                                        std::uint64_t rowIndex, std::uint64_t admissionTicks,
                                        std::uint64_t originTicks)
{
    std::array<char, sourceClockRowSize> out{};
    buildSourceClockRow(row, receipt, rowIndex, admissionTicks, originTicks, out.data());
    unsigned int length = 0;
    // The digest covers the 26 chart bytes and fills bytes 40 to 71. It must follow the builder,
    // which zeroes the whole row first.
    EVP_Digest(row.data(), row.size(), reinterpret_cast<unsigned char *>(out.data() + 40), &length,
               EVP_sha256(), nullptr);
    return QByteArray(out.data(), sourceClockRowSize);
}

// Fills bytes 0 to 38 and leaves byte 39 zero and 40 to 71 for the caller's digest. Layout: row
// index at 0, admission ticks at 8, receipt ticks at 16, run generation at 24, then single bytes
// for origin, kind, flags, counter, delta, interpolation index and gap. Any refusal throws, and
// the caller must then discard the partly filled buffer.
void SaverEngine::buildSourceClockRow(const ChartRowBytes &row, const HostReceipt *receipt,
                                      std::uint64_t rowIndex, std::uint64_t admissionTicks,
                                      std::uint64_t originTicks, char *bytes)
{
    if (admissionTicks < originTicks)
        throw std::runtime_error("Source admission clock precedes session origin");
    std::memset(bytes, 0, sourceClockRowSize);
    qToLittleEndian<quint64>(rowIndex, bytes);
    qToLittleEndian<quint64>(admissionTicks, bytes + 8);
    // The kind comes from the chart row, so it is present even when there is no receipt.
    bytes[33] = static_cast<char>(row[25]);
    if (receipt) {
        const HostReceipt &r = *receipt;
        // A receipt needs nonzero ticks and generation, and its kind must equal the chart row's
        // kind byte. This catches a receipt that belongs to a packet of the other kind.
        if (r.hostTicks == 0 || r.runGeneration == 0 || r.kind4 != row[25]
            || (r.origin != HostReceipt::Decoded && r.origin != HostReceipt::Interpolated))
            throw std::runtime_error("Invalid source receipt identity/layout");
        // An interpolated packet has no counter of its own and lies strictly inside its gap: with
        // a gap of 3 the index may be 1 or 2, while 0 and 3 are refused. A decoded packet must
        // have both at zero.
        if (r.origin == HostReceipt::Interpolated) {
            if (r.counterAvailable || r.interpolationIndex == 0 || r.interpolationGap < 2
                || r.interpolationGap > 4 || r.interpolationIndex >= r.interpolationGap)
                throw std::runtime_error("Invalid interpolation provenance");
        } else if (r.interpolationIndex != 0 || r.interpolationGap != 0) {
            throw std::runtime_error("Decoded frame cannot claim interpolation");
        }
        // A value without its availability flag is refused, so a nonzero counter or delta in the
        // file comes with its bit set, and a zero can be told apart as real or absent by that bit.
        if ((!r.counterAvailable && r.counter != 0) || (!r.deltaAvailable && r.counterDelta != 0))
            throw std::runtime_error("Unavailable counter/delta cannot carry values");
        // A packet cannot be received after it was admitted; equal ticks are accepted.
        if (r.hostTicks > admissionTicks)
            throw std::runtime_error("Receipt clock follows source admission");
        std::uint8_t flags = 0;
        if (r.counterAvailable)
            flags |= counterAvailableBit;
        if (r.deltaAvailable)
            flags |= deltaAvailableBit;
        if (r.continuitySeen)
            flags |= continuitySeenBit;
        if (r.simulated)
            flags |= simulatedBit;
        // Admission must not precede the origin, but receipt may. With origin 1000, receipt 990
        // and admission 1005 the row is valid and carries this bit.
        if (r.hostTicks < originTicks)
            flags |= preOriginReceiptBit;
        qToLittleEndian<quint64>(r.hostTicks, bytes + 16);
        qToLittleEndian<quint64>(r.runGeneration, bytes + 24);
        bytes[32] = static_cast<char>(r.origin);
        bytes[34] = static_cast<char>(flags);
        bytes[35] = static_cast<char>(r.counter);
        bytes[36] = static_cast<char>(r.counterDelta);
        bytes[37] = static_cast<char>(r.interpolationIndex);
        bytes[38] = static_cast<char>(r.interpolationGap);
    }
}

void SaverEngine::admitRow(const ChartRowBytes &row, const CameraRow *cameraRow)
{
    // The writer is not woken: it takes what has gathered at its next tick.
    admitRowLocked(row, cameraRow);
}

// Does all its checks before the first append, so a refused packet leaves the queues and accepted
// counts as they were. The gate is read under the row lock, which is also held when a close shuts
// it; after that no row can slip in.
bool SaverEngine::admitRowLocked(const ChartRowBytes &row, const CameraRow *cameraRow)
{
    std::lock_guard<std::mutex> rows(m_rowLock);
    // Nothing is taken while no recording admits: rows of a closed or failed recording
    // would only pile up. A failed one counts what it lost.
    if (m_admissionId.load() < 0) {
        if (m_countLost)
            ++m_report.lost_chart_records;
        return false;
    }
    char clockRow[sourceClockRowSize];
    bool withClockRow = false;
    // The receipt is the one published for the dispatch now running, so this has to run on the
    // handler's thread and inside the dispatch.
    if (m_prepared.load() && m_report.source_clock_required) {
        try {
            const std::uint64_t admissionTicks = qpcNow();
            const HostReceipt *receipt = PackageNotify::currentReceipt();
            // Both clocks may stand still between two rows but not run backwards. The limits start
            // at zero with each prepared recording.
            if (admissionTicks < m_lastAdmissionTicks
                || (receipt && receipt->hostTicks < m_lastReceiptTicks))
                throw std::runtime_error("clock reversed");
            // The accepted count before its increment serves as the row index, so the first row
            // gets 0 and index n belongs to the chart row at byte 26 * n.
            buildSourceClockRow(row, receipt, m_report.accepted_chart_records, admissionTicks,
                                m_originTicks, clockRow);
            // One context, initialised from a fetched digest: per-row lookups would cost more
            // than the hash of 26 bytes itself.
            unsigned int length = 0;
            if (EVP_DigestInit_ex(m_rowHash, m_sha256, nullptr) != 1
                || EVP_DigestUpdate(m_rowHash, row.data(), row.size()) != 1
                || EVP_DigestFinal_ex(m_rowHash, reinterpret_cast<unsigned char *>(clockRow + 40),
                                      &length) != 1)
                throw std::runtime_error("row digest failed");
            // Refuses the row if adding 72 bytes would take the queue past its bound. The
            // subtraction on the right avoids adding to the size before comparing.
            if (m_pendingSourceClock.size() > sourceQueueBound - sourceClockRowSize)
                throw std::runtime_error("source queue bound");
            // Moved forward only once the row has passed every check.
            m_lastAdmissionTicks = admissionTicks;
            if (receipt)
                m_lastReceiptTicks = receipt->hostTicks;
            withClockRow = true;
        } catch (const std::exception &) {
            // A packet that cannot be paired with a clock row ends admission for the whole
            // recording: skipping just this one would leave a silent hole. The packet itself is
            // the first one counted as lost.
            setErrorLocked(QStringLiteral("source_clock_admission_failed"));
            m_admissionId.store(-1);
            m_countLost = true;
            ++m_report.lost_chart_records;
            return false;
        }
    }
    appendBytes(m_pendingChart, row.data(), chartRowSize, 64 * chartRowSize);
    ++m_report.accepted_chart_records;
    // A copy of the count for acceptedChartRows(), which reads without the lock.
    m_acceptedRows.store(m_report.accepted_chart_records);
    if (withClockRow) {
        appendBytes(m_pendingSourceClock, clockRow, sourceClockRowSize, 8192);
        ++m_report.source_clock_rows;
    }
    if (cameraRow) {
        appendBytes(m_pendingCamera, cameraRow->bytes.data(), cameraRowSize, 64 * cameraRowSize);
        ++m_report.accepted_camera_records;
    }
    return true;
}

// Keeps the first error, so consequences found later, such as a count mismatch after a failed
// write, do not hide the cause. The caller holds the row lock.
void SaverEngine::setErrorLocked(const QString &code)
{
    if (m_report.error.isEmpty())
        m_report.error = code;
}

void SaverEngine::wakeWriter()
{
    m_wake.notify();
}

// Each turn holds the file lock from the gate check to the end of the write, so an open, close or
// finalisation sees either none or all of a turn. The lock is released before each wait; otherwise
// those calls would be held up for the whole tick.
void SaverEngine::writerThread()
{
    while (!m_stop.load()) {
        std::unique_lock<std::mutex> files(m_fileLock);
        if (m_admissionId.load() < 0) {
            files.unlock();
            // The condition also covers a recording opened between the unlock and the wait: the
            // gate is then already open and the thread does not sleep.
            m_wake.waitFor(idleSleepSaverEngine, [this] { return m_stop.load() || m_admissionId.load() >= 0; });
            continue;
        }
        try {
            if (m_prepared.load())
                flushPending();
            else
                writeClassicPending();
        } catch (...) {
            // Out of memory while writing: record it and stop admitting; nothing leaves the thread.
            std::lock_guard<std::mutex> rows(m_rowLock);
            setErrorLocked(QStringLiteral("writer_failed"));
            // Packets count as lost only if admission was still open when the failure came. The
            // old gate value must therefore be read before it is closed on the next line.
            m_countLost = m_admissionId.load() >= 0;
            m_admissionId.store(-1);
        }
        files.unlock();
        // Once per tick, not per row: a wake-up for every row cost more than the whole rest of
        // the path. The rows admitted meanwhile (three at 60 packets/s) wait for the next take;
        // a stop, a close and a finalisation write them at once.
        m_wake.waitFor(writeTickSaverEngine, [this] { return m_stop.load() || m_admissionId.load() < 0; });
    }
}

// Writes in pieces of at most 4 MiB and, after each one, adds the bytes to the digest and the
// counter. 'written' tells the caller how much of 'data' reached the file even on failure, so the
// rest can be put back. The caller holds the file lock but not the row lock, which is taken here
// briefly between writes.
bool SaverEngine::writeAll(NewFile &file, const QByteArray &data, const char *name,
                           EVP_MD_CTX *hash, std::uint64_t RecordingReport::*counter,
                           qint64 &written)
{
    written = 0;
    const qint64 size = data.size();
    // Builds the error code from the name, as in "chart_write_failed", and shuts the gate so that
    // no more rows queue up for a file that cannot take them.
    const auto fail = [&](const char *suffix) {
        std::lock_guard<std::mutex> rows(m_rowLock);
        setErrorLocked(QLatin1String(name) + QLatin1String(suffix));
        m_countLost = m_admissionId.load() >= 0;
        m_admissionId.store(-1);
        return false;
    };
    while (written < size) {
        const qint64 piece = std::min(size - written, writePieceSize);
        ssize_t result = -1;
        // A file that is not open leaves the result at -1 and fails like a refused write. With
        // empty data the loop is never entered, so a closed file goes unnoticed here.
        if (file.isOpen()) {
            do {
                result = ::write(file.descriptor(), data.constData() + written, size_t(piece));
            } while (result < 0 && errno == EINTR);
        }
        if (result < 0)
            return fail("_write_failed");
        if (result <= piece) {
            // Only the bytes the system took are hashed and counted, so digest and counter
            // describe the file even after a short write.
            if (hash)
                EVP_DigestUpdate(hash, data.constData() + written, size_t(result));
            std::lock_guard<std::mutex> rows(m_rowLock);
            m_report.*counter += std::uint64_t(result);
            // Counts whole rows only: 65 bytes written make 2 rows of 26, and the started third is
            // left out.
            if (counter == &RecordingReport::chart_bytes)
                m_writtenRows.store(m_report.chart_bytes / chartRowSize);
        }
        if (result != piece) {
            if (result < piece)
                written += result;
            return fail("_short_write");
        }
        written += result;
    }
    return true;
}

// One turn of a prepared recording, run by the writer and once more by finalizeFiles(), with the
// file lock held. The row lock covers only the checks and the swap, so handlers can admit rows
// into the emptied queues during the disk writes.
bool SaverEngine::flushPending()
{
    // The writer's buffers keep their capacity from one turn to the next (file lock).
    QByteArray &chart = m_writingChart;
    QByteArray &sourceClock = m_writingSourceClock;
    QByteArray &camera = m_writingCamera;
    bool withClock = false;
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        if (!m_report.error.isEmpty() || m_report.finalized)
            return false;
        withClock = m_report.source_clock_required;
        // Every chart row needs its clock row: 3 chart rows, 78 bytes, go with exactly 216 clock
        // bytes. The check stands before the swap so that unpaired rows stay pending and are not
        // written.
        if (withClock
            && qint64(m_pendingSourceClock.size())
                   != qint64(m_pendingChart.size() / chartRowSize) * sourceClockRowSize) {
            setErrorLocked(QStringLiteral("source_clock_pair_count_mismatch"));
            m_admissionId.store(-1);
            return false;
        }
        // Taking the rows costs three pointer swaps. The writer's buffers were emptied at the end
        // of the last turn, so the queues start empty again.
        chart.swap(m_pendingChart);
        sourceClock.swap(m_pendingSourceClock);
        camera.swap(m_pendingCamera);
    }
    const auto emptied = [&] {
        chart.resize(0);
        sourceClock.resize(0);
        camera.resize(0);
    };
    // What could not be written goes back in front of the rows admitted meanwhile, so the
    // report still counts it as pending.
    qint64 chartWritten = 0, clockWritten = 0, cameraWritten = 0;
    bool ok = writeAll(m_chart, chart, "chart", m_chartHash, &RecordingReport::chart_bytes,
                       chartWritten);
    if (ok && withClock)
        ok = writeAll(m_sourceClock, sourceClock, "source_clock", m_sourceClockHash,
                      &RecordingReport::source_clock_bytes, clockWritten);
    else if (!withClock)
        clockWritten = sourceClock.size();
    if (ok)
        ok = writeAll(m_camera, camera, "camera", m_cameraHash, &RecordingReport::camera_bytes,
                      cameraWritten);
    if (!ok) {
        std::lock_guard<std::mutex> rows(m_rowLock);
        // If 30 of 78 chart bytes were written, the other 48 go back in front. A file not reached
        // because an earlier one failed has a written count of 0, so its whole batch returns.
        m_pendingChart.prepend(chart.mid(int(chartWritten)));
        m_pendingSourceClock.prepend(sourceClock.mid(int(clockWritten)));
        m_pendingCamera.prepend(camera.mid(int(cameraWritten)));
    }
    emptied();
    return ok;
}

// The classic turn: no digests and no source clock, but the same swap and put-back as
// flushPending(). It also runs at the close to write the last rows.
bool SaverEngine::writeClassicPending()
{
    QByteArray &chart = m_writingChart;
    QByteArray &camera = m_writingCamera;
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        if (!m_report.error.isEmpty())
            return false;
        chart.swap(m_pendingChart);
        camera.swap(m_pendingCamera);
    }
    const auto emptied = [&] {
        chart.resize(0);
        camera.resize(0);
    };
    if (chart.isEmpty() && camera.isEmpty()) {
        emptied();
        return false;
    }
    qint64 chartWritten = 0, cameraWritten = 0;
    bool ok = writeAll(m_chart, chart, "chart", nullptr, &RecordingReport::chart_bytes,
                       chartWritten);
    if (ok)
        ok = writeAll(m_camera, camera, "camera", nullptr, &RecordingReport::camera_bytes,
                      cameraWritten);
    if (!ok) {
        {
            std::lock_guard<std::mutex> rows(m_rowLock);
            m_pendingChart.prepend(chart.mid(int(chartWritten)));
            m_pendingCamera.prepend(camera.mid(int(cameraWritten)));
        }
        // A full disk stops a write part-way through a row; a reader would take the torn tail
        // for a row. Nothing more is written to a failed recording.
        trimToWholeRows(m_chart, chartRowSize, &RecordingReport::chart_bytes);
        trimToWholeRows(m_camera, cameraRowSize, &RecordingReport::camera_bytes);
    }
    emptied();
    return true;
}

void SaverEngine::trimToWholeRows(NewFile &file, qint64 rowSize, std::uint64_t RecordingReport::*counter)
{
    std::uint64_t bytes;
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        bytes = m_report.*counter;
    }
    // Rounds down to a row boundary: 60 chart bytes hold two rows and 8 bytes of a third, so the
    // file is cut to 52.
    const std::uint64_t whole = bytes - bytes % std::uint64_t(rowSize);
    if (whole == bytes || !file.isOpen())
        return;
    int result;
    do {
        result = ::ftruncate(file.descriptor(), off_t(whole));
    } while (result < 0 && errno == EINTR);
    if (result != 0)
        return; // the torn tail stays and stays counted; readers take whole rows only
    // The row lock was free during the system call, so handlers did not wait for the disk. The
    // counters change only after the cut succeeded, to keep them equal to the file's length.
    std::lock_guard<std::mutex> rows(m_rowLock);
    m_report.*counter = whole;
    if (counter == &RecordingReport::chart_bytes)
        m_writtenRows.store(whole / chartRowSize);
}

bool SaverEngine::anyFileOpen() const
{
    return m_chart.isOpen() || m_camera.isOpen() || m_sourceClock.isOpen();
}

// Works in three steps: refuse, reset, create. The header is built and the origin read before
// anything is reset, because a bad binding must leave the earlier report and state intact.
bool SaverEngine::openPreparedSession(int sessionId, const QJsonObject &binding,
                                      const QString &sessionDigest)
{
    std::lock_guard<std::mutex> files(m_fileLock);
    QByteArray header;
    std::uint64_t origin = 0;
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        // Refuses while any file is open, classic ones included, or while rows are pending. A
        // prepared recording that ended with an error also blocks the next one, so its report is
        // not overwritten.
        if (m_stop.load() || sessionId <= 0 || anyFileOpen() || !m_pendingChart.isEmpty()
            || !m_pendingCamera.isEmpty() || !m_pendingSourceClock.isEmpty()
            || (m_prepared.load() && !m_report.error.isEmpty()))
            return false;
        if (!binding.isEmpty()) {
            try {
                header = buildSourceClockHeader(sessionId, binding, sessionDigest);
                origin = readCanonicalTicks(binding, QStringLiteral("origin_ticks"));
            } catch (const std::exception &) {
                return false;
            }
        }
        m_prepared.store(true);
        m_admissionId.store(-1);
        m_countLost = false;
        m_report = RecordingReport();
        m_acceptedRows.store(0);
        m_writtenRows.store(0);
        m_report.session_id = sessionId;
        m_report.open = true;
        // An earlier successful finalisation has used up these contexts, and a failed one may have
        // left data in them.
        resetHash(m_chartHash, m_sha256);
        resetHash(m_cameraHash, m_sha256);
        resetHash(m_sourceClockHash, m_sha256);
        m_binding = binding;
        m_originTicks = origin;
        m_pendingSourceClock.clear();
        m_lastAdmissionTicks = 0;
        m_lastReceiptTicks = 0;
        // From here on this flag alone decides whether rows get clock rows; admission, writing and
        // finalisation all read it.
        m_report.source_clock_required = !header.isEmpty();
    }

    const auto failOpening = [this](const QString &code) {
        m_chart.close();
        m_camera.close();
        m_sourceClock.close();
        std::lock_guard<std::mutex> rows(m_rowLock);
        setErrorLocked(code);
        // Marks the recording as over, so a later finalisation leaves the report alone and just
        // returns it.
        m_report.finalized = true;
        return false;
    };
    NewFile::Status status;
    m_chart = NewFile::create(chartPath(sessionId), recordingMode, status);
    if (status != NewFile::Status::Ok)
        return failOpening(QStringLiteral("chart_create_failed"));
    m_camera = NewFile::create(cameraPath(sessionId), recordingMode, status);
    if (status != NewFile::Status::Ok)
        return failOpening(QStringLiteral("camera_create_failed"));
    if (!header.isEmpty()) {
        m_sourceClock = NewFile::create(sourceClockPath(sessionId), recordingMode, status);
        if (status != NewFile::Status::Ok)
            return failOpening(QStringLiteral("source_clock_create_failed"));
        qint64 written = 0;
        // The header goes through writeAll() so that it enters the digest and byte count of the
        // source-clock file. On failure writeAll() has already set the error, and the empty code
        // passed below leaves that in place.
        if (!writeAll(m_sourceClock, header, "source_clock_header", m_sourceClockHash,
                      &RecordingReport::source_clock_bytes, written))
            return failOpening(QString());
    }
    // Opened only when the files exist and the header is written, so the header precedes the first
    // row and a failed opening never admits one.
    m_admissionId.store(sessionId);
    wakeWriter();
    return true;
}

bool SaverEngine::openLegacySession(int sessionId, int *createError)
{
    std::lock_guard<std::mutex> files(m_fileLock);
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        if (m_stop.load())
            return false;
        // An unfinished prepared recording (files still open) must be finalised first.
        if (m_prepared.load()
            && (!m_pendingChart.isEmpty() || !m_pendingCamera.isEmpty()
                || !m_pendingSourceClock.isEmpty() || !m_report.error.isEmpty() || anyFileOpen()))
            return false;
    }
    // Opening a classic recording over another one ends the earlier one here: its queued rows are
    // written to its own files before the report and queues are reset below.
    if (!m_prepared.load())
        closeClassicFiles();
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        m_prepared.store(false);
        m_admissionId.store(-1);
        m_countLost = false;
        m_report = RecordingReport();
        m_acceptedRows.store(0);
        m_writtenRows.store(0);
        m_report.session_id = sessionId;
        // Rows a failed earlier recording could not write do not belong to this one.
        m_pendingChart.clear();
        m_pendingCamera.clear();
        m_pendingSourceClock.clear();
    }
    const auto failOpening = [this, createError](const QString &code, const NewFile &failed) {
        // Read before the closes below, because 'failed' refers to one of the two files they act
        // on.
        if (createError)
            *createError = failed.lastError();
        m_chart.close();
        m_camera.close();
        std::lock_guard<std::mutex> rows(m_rowLock);
        setErrorLocked(code);
        return false;
    };
    NewFile::Status status;
    m_chart = NewFile::create(chartPath(sessionId), recordingMode, status);
    if (status != NewFile::Status::Ok)
        return failOpening(QStringLiteral("chart_create_failed"), m_chart);
    m_camera = NewFile::create(cameraPath(sessionId), recordingMode, status);
    if (status != NewFile::Status::Ok)
        return failOpening(QStringLiteral("camera_create_failed"), m_camera);
    m_admissionId.store(sessionId);
    wakeWriter();
    return true;
}

// Shuts the gate on purpose, so packets offered from now on are not counted as lost. The caller
// holds the row lock, which makes the recorded tick a clean divide: no row is admitted after it. A
// nonzero tick marks the gate as fixed, and later calls keep it.
void SaverEngine::closeGateLocked()
{
    m_admissionId.store(-1);
    m_countLost = false;
    if (m_report.source_clock_required && m_report.source_gate_ticks == 0) {
        const std::uint64_t gate = qpcNow();
        m_report.source_gate_ticks = gate;
        // A gate before the origin could never be read back either.
        if (gate == 0 || gate < m_lastAdmissionTicks || gate < m_originTicks)
            m_report.error = QStringLiteral("source_clock_gate_failed");
    }
}

void SaverEngine::closeSourceGate()
{
    // Needs no file lock, so it takes effect at once even while the writer is busy with the disk.
    std::lock_guard<std::mutex> rows(m_rowLock);
    if (m_prepared.load())
        closeGateLocked();
}

void SaverEngine::finalizeFiles()
{
    bool withClock = false;
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        if (m_report.finalized)
            return;
        // Must come before the flush: a row admitted between the flush and the checks below would
        // stay unwritten and fail the counts.
        closeGateLocked();
        if (!m_report.open)
            return;
        withClock = m_report.source_clock_required;
    }
    flushPending();

    bool flushed = m_chart.sync() == NewFile::Status::Ok;
    // The sync stands on the left of && so that it runs even when an earlier one failed; the other
    // way round it would be skipped.
    flushed = (m_camera.sync() == NewFile::Status::Ok) && flushed;
    if (withClock)
        flushed = (m_sourceClock.sync() == NewFile::Status::Ok) && flushed;
    // Sampled before the closes, since afterwards no file would count as open.
    const bool chartCameraOpen = m_chart.isOpen() && m_camera.isOpen();
    const bool clockOpen = m_sourceClock.isOpen();
    m_chart.close();
    m_camera.close();
    m_sourceClock.close();

    std::lock_guard<std::mutex> rows(m_rowLock);
    m_report.flushed = flushed;
    if (!flushed)
        setErrorLocked(QStringLiteral("flush_failed"));
    if (!chartCameraOpen)
        setErrorLocked(QStringLiteral("close_failed"));
    if (withClock && !clockOpen)
        setErrorLocked(QStringLiteral("source_clock_close_failed"));
    const RecordingReport &r = m_report;
    // Checks bytes against rows: 10 accepted chart rows must have produced 260 bytes and left
    // nothing pending.
    if (r.chart_bytes != chartRowSize * r.accepted_chart_records
        || r.camera_bytes != cameraRowSize * r.accepted_camera_records
        || !m_pendingChart.isEmpty() || !m_pendingCamera.isEmpty())
        setErrorLocked(QStringLiteral("record_count_mismatch"));
    // The header is as long as one row, hence the added 1: 10 rows give 11 * 72 = 792 bytes.
    if (withClock
        && (r.source_clock_rows != r.accepted_chart_records
            || r.source_clock_bytes != sourceClockRowSize * (r.accepted_chart_records + 1)
            || !m_pendingSourceClock.isEmpty()))
        setErrorLocked(QStringLiteral("source_clock_count_mismatch"));
    m_report.finalized = true;
    m_report.success = m_report.error.isEmpty();
    // The digests are taken only for a recording without errors, so a hash in the report vouches
    // for a complete file.
    if (m_report.success) {
        m_report.chart_sha256 = hexDigest(m_chartHash);
        m_report.camera_sha256 = hexDigest(m_cameraHash);
        if (withClock)
            m_report.source_clock_sha256 = hexDigest(m_sourceClockHash);
    }
}

void SaverEngine::closeClassicFiles()
{
    {
        std::lock_guard<std::mutex> rows(m_rowLock);
        // Shut under the row lock before the last write, so nothing can be queued behind it. With
        // no file open the rest is skipped, which makes a repeated close harmless.
        m_admissionId.store(-1);
        m_countLost = false;
    }
    if (!m_chart.isOpen() && !m_camera.isOpen())
        return;
    // Rows handed over before the close belong to this recording.
    writeClassicPending();
    bool flushed = m_chart.sync() == NewFile::Status::Ok;
    flushed = (m_camera.sync() == NewFile::Status::Ok) && flushed;
    const bool bothOpen = m_chart.isOpen() && m_camera.isOpen();
    m_chart.close();
    m_camera.close();
    std::lock_guard<std::mutex> rows(m_rowLock);
    m_report.flushed = flushed;
    if (!flushed)
        setErrorLocked(QStringLiteral("flush_failed"));
    if (!bothOpen)
        setErrorLocked(QStringLiteral("close_failed"));
}

// The pending counts come from the queue sizes. Callers also hold the file lock, so no batch is in
// the writer's hands and each accepted row is either written or in a queue.
RecordingReport SaverEngine::copyReportLocked() const
{
    RecordingReport copy = m_report;
    copy.pending_chart_records = std::uint64_t(m_pendingChart.size() / chartRowSize);
    copy.pending_camera_records = std::uint64_t(m_pendingCamera.size() / cameraRowSize);
    copy.pending_source_clock = std::uint64_t(m_pendingSourceClock.size() / sourceClockRowSize);
    return copy;
}

RecordingReport SaverEngine::finalizeSession()
{
    std::lock_guard<std::mutex> files(m_fileLock);
    if (m_prepared.load())
        finalizeFiles();
    std::lock_guard<std::mutex> rows(m_rowLock);
    return copyReportLocked();
}

RecordingReport SaverEngine::sessionReport()
{
    // Waits for a write in progress, unlike acceptedChartRows() and chartRowsWritten().
    std::lock_guard<std::mutex> files(m_fileLock);
    std::lock_guard<std::mutex> rows(m_rowLock);
    return copyReportLocked();
}

void SaverEngine::closeSession()
{
    std::lock_guard<std::mutex> files(m_fileLock);
    if (m_prepared.load())
        finalizeFiles();
    else
        closeClassicFiles();
}

void SaverEngine::shutdown()
{
    // The order matters: the flag makes handlers and openings refuse, the wake-up ends the
    // writer's sleep, and only after the join are the remaining rows written here. A second call,
    // such as the destructor's, finds no thread to join and nothing left to close.
    m_stop.store(true);
    wakeWriter();
    if (m_writer.joinable())
        m_writer.join();
    closeSession();
}
