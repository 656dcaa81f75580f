#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

// Linux stand-in for the polled waveIn input device. The caller queues buffers; the device
// fills them in queue order with whole sample frames from the audio input
// (platform/AudioInputSource.h), marking each one done when it is full. A reset stops the input
// and hands back every queued buffer as done, the one being filled keeping its partial bytes.
// Results use waveIn's numbering: 0 is success.
namespace WaveInput {

enum Result : unsigned {
    NoError = 0,
    GeneralError = 1,
    BadDeviceId = 2,
    InvalidHandle = 5,
    NoMemory = 7,
    InvalidParameter = 11,
    BadFormat = 32,
    StillRecording = 33,
    Unprepared = 34,
};

enum HeaderFlag : std::uint32_t {
    Done = 0x01,
    Prepared = 0x02,
    InQueue = 0x10,
};

// What callers pass as the header size, as the 32-bit system did.
constexpr std::uint32_t headerSize = 32;

struct Format
{
    std::uint16_t formatTag = 1; // PCM
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSecond = 0;
    std::uint32_t averageBytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t extraSize = 0;
};

// One buffer. The device writes bytesRecorded, then publishes Done; a reader that sees Done
// (acquire) may read bytesRecorded and the data.
struct Header
{
    char *data = nullptr;
    std::uint32_t bufferLength = 0;
    std::atomic<std::uint32_t> bytesRecorded{0};
    std::atomic<std::uint32_t> flags{0};
};

class Device;
using Handle = Device *;

// Only polling is offered: callback, instance and flags must be 0.
unsigned open(Handle *handle, int deviceIndex, const Format *format,
              std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags);
unsigned prepareHeader(Handle handle, Header *header, std::uint32_t size);
unsigned addBuffer(Handle handle, Header *header, std::uint32_t size);
unsigned unprepareHeader(Handle handle, Header *header, std::uint32_t size);
unsigned start(Handle handle);
unsigned reset(Handle handle);
// Refused with StillRecording while buffers are queued.
unsigned close(Handle handle);

unsigned deviceCount();
// The device's product name; false when its capabilities cannot be read.
bool deviceName(unsigned deviceIndex, QString *name);

}
