/*
 * Lays out the 44 header bytes of a PCM WAV file from the format given at construction; riffSize
 * and dataSize start at 0, so a caller sets both before bytes().
 */
#include "evidence/PcmWavHeader.h"

#include <QtEndian>

#include <cstring>

PcmWavHeader::PcmWavHeader(int channels_, int sampleRate_, int bitsPerSample_)
    : channels(static_cast<std::uint16_t>(channels_)),
      sampleRate(static_cast<std::uint32_t>(sampleRate_)),
      bitsPerSample(static_cast<std::uint16_t>(bitsPerSample_))
{
}

std::uint16_t PcmWavHeader::blockAlign() const
{
    return static_cast<std::uint16_t>(channels * bitsPerSample / 8);
}

std::uint32_t PcmWavHeader::byteRate() const
{
    // Widened to 64 bits before multiplying: 2 channels at 48000 Hz and 16 bits make 1536000 bits,
    // so 192000 bytes per second.
    return static_cast<std::uint32_t>(std::uint64_t(channels) * sampleRate * bitsPerSample / 8);
}

QByteArray PcmWavHeader::bytes() const
{
    char p[size];
    std::memcpy(p + 0, "RIFF", 4);
    qToLittleEndian<quint32>(riffSize, p + 4);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // 16 is the length of the fmt fields at offsets 20 to 35; the 1 that follows is the PCM format
    // tag.
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(channels, p + 22);
    qToLittleEndian<quint32>(sampleRate, p + 24);
    qToLittleEndian<quint32>(byteRate(), p + 28);
    qToLittleEndian<quint16>(blockAlign(), p + 32);
    qToLittleEndian<quint16>(bitsPerSample, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    return QByteArray(p, size);
}
