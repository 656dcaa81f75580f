#pragma once

#include "acquisition/DevicePacket.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Plays the acquisition device on a pseudo-terminal pair: the code under test opens the slave by its
// path as a serial port, the generator writes frames into the master. Shared by the tests, the
// benchmarks and the device simulator. A pair's number stays taken until the process ends (also
// past the generator), so that no other program's terminal appears under a path this process used.
class FrameGenerator {
public:
    struct Step {
        QByteArray bytes;
        int delayMsAfter = 0;
    };

    // Continuous stream at a fixed rate, with the faults a real line shows.
    struct Stream {
        int rateHz = 60;
        std::uint8_t kind = 5;
        std::uint16_t serial = 0x1234;
        std::uint8_t firstCounter = 0;
        int splitAt = 0;        // 1..39: each frame written in two parts this far apart
        int splitDelayMs = 3;
        int gapEvery = 0;       // every n-th frame skips gapSize counter values
        int gapSize = 1;
        int badLengthEvery = 0; // every n-th frame carries length 39 instead of 40
        int unknownKindEvery = 0; // every n-th frame is of kind 3
        int stallEvery = 0;     // after every n-th frame the line goes silent for stallMs
        int stallMs = 0;
        // When not empty, the BVP channel plays these samples in a loop (a pulse wave).
        std::vector<std::uint16_t> bvp;
    };

    FrameGenerator();
    ~FrameGenerator();
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString devicePath() const { return m_path; }

    // Writes at once; false when the master is closed or the line would block.
    bool write(const QByteArray& bytes);
    // Plays the steps on a thread of its own; waitPlayed() returns when all were written.
    void play(const QList<Step>& steps);
    void waitPlayed();
    void startStream(const Stream& stream);
    void stopStream();
    int framesSent() const { return m_framesSent.load(); }
    // What the code under test wrote to the device so far.
    QByteArray readAvailable();
    // Closes the master side: the device is unplugged.
    void hangUp();

    static QByteArray frame(std::uint8_t kind, std::uint16_t serial, const DevicePacket& payload,
                            std::uint8_t length = 40, char marker = 'M');
    // A payload of the kind with recognisable channel values derived from seed and the counter in byte 31.
    static DevicePacket payload(std::uint8_t kind, std::uint8_t counter, std::uint16_t seed);
    // The payload with `value` in its BVP channel (offset 0 in both layouts); a value whose bytes
    // would hold a frame marker is moved by one so that no marker appears inside a frame.
    static DevicePacket withBvp(DevicePacket payload, std::uint16_t value);

private:
    void stopThread();

    int m_master = -1;
    int m_slave = -1;
    QString m_path;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_framesSent{0};
    std::mutex m_writeMutex;
};
