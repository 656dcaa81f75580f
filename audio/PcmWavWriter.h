#pragma once

#include "evidence/PcmFinalState.h"
#include "evidence/PcmWavHeader.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

// Writes one recording's PCM into a WAV file that it creates new (an existing path is never
// opened), keeping a running SHA-256 of every byte the system acknowledged. Failures never
// throw: they are texts in the state, and a failed file stays on disk as written.
class PcmWavWriter
{
public:
    // Replaceable file operations for fault tests; empty means the real system calls.
    // write: answers success and sets the count actually written (which may be short).
    using WriteOperation = std::function<bool(int fd, const char *data, std::uint32_t length, std::uint32_t *written)>;
    using FlushOperation = std::function<bool(int fd)>;

    static constexpr std::uint32_t maxWritePiece = 4194304;
    // Data plus pad byte plus 36 must stay within the 32-bit RIFF size.
    static constexpr std::uint64_t riffDataLimit = 4294967258ULL;

    PcmWavWriter(const QString &path, int channels, int sampleRate, int bitsPerSample,
                 WriteOperation writeOperation = {}, FlushOperation flushOperation = {});
    ~PcmWavWriter();
    PcmWavWriter(const PcmWavWriter &) = delete;
    PcmWavWriter &operator=(const PcmWavWriter &) = delete;

    // True when the whole block was written.
    bool appendPcm(const char *data, std::uint64_t length);
    PcmFinalState finalize();
    PcmFinalState snapshot() const;

private:
    bool writeAll(const char *data, std::uint64_t length, const char *step);
    PcmFinalState finalizeLocked();

    mutable std::mutex m_mutex;
    NewFile m_file;
    PcmWavHeader m_header;
    PcmFinalState m_state;
    Sha256Digest m_hash;
    WriteOperation m_write;
    FlushOperation m_flush;
};
