#pragma once

#include "acquisition/DeviceDescriptor.h"
#include "acquisition/DevicePacket.h"
#include "acquisition/HostReceipt.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <memory>

class DeviceLink;
class QThread;
class DeviceLogSink;
class PackageNotify;

// Keeps its listener supplied with device packets for the life of the program: on its own thread it
// connects to the chosen device, waits for a first packet, reads packets until the link fails, and
// starts over until stopped. Every delivered packet carries a HostReceipt; short counter gaps are
// first filled with interpolated packets.
class DeviceEngine {
public:
    struct Timing {
        int serialSettleMs = 4500;
        int bleSettleMs = 1000;
        int firstPacketWaitMs = 8000;
        // Attempts start at least this far apart, so that an engine without a device does not spin.
        int minAttemptIntervalMs = 1000;
        // Longest wait of one Bluetooth LE read for the transport's next record.
        int bleReadWaitMs = 250;
        // Listener failures are logged at most this often.
        int listenerFailureLogIntervalMs = 1000;
    };

    // log: the device log, or null when logging is off. It is written from the constructor, the
    // engine's thread and the destructor, never from two threads at once. Throws std::system_error
    // when the thread cannot start.
    DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log, const Timing& timing);
    DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log);
    ~DeviceEngine();
    DeviceEngine(const DeviceEngine&) = delete;
    DeviceEngine& operator=(const DeviceEngine&) = delete;

    // Sets the stop flag and joins the thread; from the engine's own thread it throws
    // std::system_error (resource deadlock would occur). Does nothing once the thread has ended.
    void stop();

    // Swaps the listener (null: packets are read and dropped). From any other thread it returns only
    // when no dispatch to the previous listener is under way; from a handler (the engine's thread) it
    // returns at once and takes effect with the next packet. The engine holds none of its locks while
    // a handler runs, so a handler may call into the engine; a caller on another thread must not hold a
    // lock that the listener's handlers wait for.
    void setListener(PackageNotify* listener);
    PackageNotify* listener() const;

    bool isConnected() const { return m_connected.load(); }
    // Of the device of the last successful connection.
    QString serialNumberText() const;
    QString deviceKindName() const;
    const DeviceDescriptor& descriptor() const { return m_descriptor; }
    // Connection attempts begun so far.
    int connectionAttempts() const { return m_attempts.load(); }

    // A new acquisition run generation: 1 for the first run of the process, never 0, never repeated.
    static std::uint64_t nextRunGeneration();

private:
    enum class Failure { LinkNotOpen, NotConnected };
    struct FailureRecord {
        Failure failure;
        int linkState;
        bool operator==(const FailureRecord& o) const { return failure == o.failure && linkState == o.linkState; }
    };

    void requestStop();
    void connectionThread();
    void runAttempt(bool quietAttempt);
    void acquireLoop(DeviceLink& link);
    void deliver(bool kind4, const DevicePacket& payload, const HostReceipt& receipt);
    bool hasListener() const;
    bool waitUnlessStopped(int ms);
    void logDeviceDescription();
    void logText(const char* text);
    void logLineEnd();
    void logAttemptLine();
    void logFailure(const FailureRecord& failure, bool quietAttempt);
    void logListenerFailure(const char* what);

    DeviceDescriptor m_descriptor;
    DeviceLogSink* m_log;
    Timing m_timing;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_attempts{0};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;

    mutable std::mutex m_listenerMutex;
    std::condition_variable m_listenerIdle;
    PackageNotify* m_listener = nullptr;
    bool m_dispatching = false;

    mutable std::mutex m_infoMutex;
    QString m_serialNumberText;
    QString m_deviceKindName;

    std::optional<FailureRecord> m_lastFailure; // engine thread only
    std::uint64_t m_lastListenerFailureLog = 0;  // engine thread only
    int m_suppressedListenerFailures = 0;        // engine thread only

    // A QThread, so that the serial port's socket notifiers have a Qt thread under them.
    std::unique_ptr<QThread> m_thread;
};
