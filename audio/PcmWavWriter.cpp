/*
 * Writes a WAV file in three stages: a first header on construction, then the PCM blocks, and at
 * the end the pad byte, the header with the real sizes, a size check and a flush. The error text
 * in the state works as a latch: once set, further blocks are refused and the remaining closing
 * steps are skipped, though the file is still closed. writeAll and finalizeLocked expect m_mutex
 * to be held, except in the constructor, where no other thread can know the object yet.
 */
#include "audio/PcmWavWriter.h"

#include "platform/DiskWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool validFormat(int channels, int sampleRate, int bits)
{
    return (channels == 1 || channels == 2) && sampleRate >= 8000 && sampleRate <= 192000
        && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

}

PcmWavWriter::PcmWavWriter(const QString &path, int channels, int sampleRate, int bitsPerSample,
                           WriteOperation writeOperation, FlushOperation flushOperation)
    : m_header(channels, sampleRate, bitsPerSample),
      m_write(std::move(writeOperation)),
      m_flush(std::move(flushOperation))
{
    if (!validFormat(channels, sampleRate, bitsPerSample)) {
        m_state.error = QStringLiteral("invalid_pcm_format");
        // Marking the writer finalized keeps appendPcm from dividing by the block size of a
        // refused format and makes finalize return this state unchanged.
        m_state.finalized = true;
        return;
    }
    // Created new only, in folders reached without links; the file stays exclusively locked
    // while it is written. Recordings hold examination data: 0600.
    NewFile::Status status = NewFile::Status::CreateFailed;
    m_file = NewFile::create(path, 0600, status);
    if (status != NewFile::Status::Ok || !m_file.isOpen()) {
        m_state.error = QStringLiteral("new_file_unavailable");
        m_state.finalized = true;
        return;
    }
    // Stays true even if the header write below fails, so a caller must look at the error text as
    // well.
    m_state.opened = true;
    const QByteArray header = m_header.bytes();
    writeAll(header.constData(), static_cast<std::uint64_t>(header.size()), "header");
}

PcmWavWriter::~PcmWavWriter()
{
    // A writer dropped without finalize still gets its final header; after a finalize this does
    // nothing.
    std::lock_guard<std::mutex> lock(m_mutex);
    finalizeLocked();
}

bool PcmWavWriter::writeAll(const char *data, std::uint64_t length, const char *step)
{
    // Only audio data is counted and hashed; header and pad bytes stay out of the digest.
    const bool isData = std::strcmp(step, "data") == 0;
    std::uint64_t offset = 0;
    while (offset < length) {
        // A block of 10485760 bytes goes out as 4194304, 4194304 and 2097152.
        const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(length - offset, maxWritePiece));
        std::uint32_t written = 0;
        const bool ok = m_write ? m_write(m_file.descriptor(), data + offset, piece, &written)
                                : DiskWrite::writeAll(m_file.descriptor(), data + offset, piece, &written);
        // Done before the failure checks, so the bytes that a failed or short write did deliver
        // are still counted and hashed.
        if (isData && written <= piece) {
            m_state.acknowledged_data_bytes += written;
            m_hash.addData(data + offset, written);
        }
        if (!ok) {
            m_state.error = QString::fromLatin1(step) + QStringLiteral("_write_failed");
            return false;
        }
        if (written < piece) {
            m_state.error = QString::fromLatin1(step) + QStringLiteral("_short_write");
            return false;
        }
        offset += piece;
    }
    return true;
}

bool PcmWavWriter::appendPcm(const char *data, std::uint64_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.finalized || !m_state.error.isEmpty() || !m_file.isOpen())
        return false;
    const std::uint64_t align = m_header.blockAlign();
    // Only whole frames are accepted: with a block size of 4, a length of 6 is refused, and the
    // error ends the recording. A length of 0 passes, even with null data.
    if ((length != 0 && !data) || length % align != 0) {
        m_state.error = QStringLiteral("invalid_pcm_block");
        return false;
    }
    if (m_state.data_bytes + length > riffDataLimit) {
        m_state.error = QStringLiteral("riff_size_limit");
        return false;
    }
    // On failure data_bytes keeps the total of whole blocks, while acknowledged_data_bytes may
    // already be higher.
    if (!writeAll(data, length, "data"))
        return false;
    m_state.data_bytes += length;
    m_state.frames = m_state.data_bytes / align;
    return true;
}

PcmFinalState PcmWavWriter::finalize()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return finalizeLocked();
}

PcmFinalState PcmWavWriter::finalizeLocked()
{
    if (m_state.finalized)
        return m_state;
    // RIFF chunks have even length. With 5 data bytes the pad is 1, the RIFF size 5 + 1 + 36 = 42
    // and the file 50 bytes long; the data size in the header stays 5.
    const std::uint64_t pad = m_state.data_bytes % 2;
    if (m_state.error.isEmpty() && pad) {
        const char zero = 0;
        writeAll(&zero, 1, "padding");
    }
    if (m_state.error.isEmpty()) {
        m_header.riffSize = static_cast<std::uint32_t>(m_state.data_bytes + pad + 36);
        m_header.dataSize = static_cast<std::uint32_t>(m_state.data_bytes);
        // The header is overwritten in place, which moves the write position to the start. Nothing
        // may be appended after this, and the finalized flag set under the same lock sees to it.
        if (::lseek(m_file.descriptor(), 0, SEEK_SET) != 0) {
            m_state.error = QStringLiteral("header_seek_failed");
        } else {
            const QByteArray header = m_header.bytes();
            writeAll(header.constData(), static_cast<std::uint64_t>(header.size()), "final_header");
        }
    }
    if (m_state.error.isEmpty()) {
        struct stat st {};
        if (::fstat(m_file.descriptor(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != m_state.data_bytes + pad + 44)
            m_state.error = QStringLiteral("file_size_mismatch");
        else
            m_state.file_bytes = static_cast<std::uint64_t>(st.st_size);
    }
    if (m_state.error.isEmpty()) {
        // Success requires the flush, so it is never reported for data that the system did not
        // confirm as synced.
        m_state.flushed = m_flush ? m_flush(m_file.descriptor()) : m_file.sync() == NewFile::Status::Ok;
        if (!m_state.flushed)
            m_state.error = QStringLiteral("flush_failed");
    }
    // The platform layer's close has no result to report.
    m_file.close();
    m_state.finalized = true;
    m_state.success = m_state.error.isEmpty();
    if (m_state.success)
        m_state.pcm_sha256 = m_hash.hexDigest();
    return m_state;
}

PcmFinalState PcmWavWriter::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}
