#pragma once

#include <QByteArray>

#include <cstdint>

// The canonical 44-byte RIFF/WAVE header of PCM data, little-endian. Writer and readers build
// it here so that both sides agree byte for byte.
struct PcmWavHeader
{
    static constexpr int size = 44;

    PcmWavHeader(int channels, int sampleRate, int bitsPerSample);

    std::uint16_t channels;
    std::uint32_t sampleRate;
    std::uint16_t bitsPerSample;
    std::uint32_t riffSize = 0;
    std::uint32_t dataSize = 0;

    std::uint16_t blockAlign() const;
    std::uint32_t byteRate() const;
    QByteArray bytes() const;
};
