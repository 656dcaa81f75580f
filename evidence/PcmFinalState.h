#pragma once

#include <QString>

#include <cstdint>

// Final state of one room-audio PCM capture: filled by the WAV writer, kept by the capture
// controller, carried into the close and read back against the files.
struct PcmFinalState
{
    bool opened = false;
    bool finalized = false;
    bool success = false;
    bool flushed = false;
    std::uint64_t data_bytes = 0;
    std::uint64_t acknowledged_data_bytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t file_bytes = 0;
    QString error;
    QString pcm_sha256;

    bool operator==(const PcmFinalState &o) const
    {
        return opened == o.opened && finalized == o.finalized && success == o.success && flushed == o.flushed
            && data_bytes == o.data_bytes && acknowledged_data_bytes == o.acknowledged_data_bytes
            && frames == o.frames && file_bytes == o.file_bytes && error == o.error && pcm_sha256 == o.pcm_sha256;
    }
    bool operator!=(const PcmFinalState &o) const { return !(*this == o); }
};
