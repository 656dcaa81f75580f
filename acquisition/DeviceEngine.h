#pragma once

#include "acquisition/DeviceDescriptor.h"
#include "acquisition/DeviceLink.h"
#include "acquisition/DevicePacket.h"
#include "acquisition/HostReceipt.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class DeviceLink;
class QThread;
class DeviceLogSink;
class PackageNotify;

// Keeps its listener supplied with device packets for the life of the program: on its own thread it
// connects to the chosen device, waits for a first packet, reads packets until the link fails, and
// starts over until stopped. Every delivered packet carries a HostReceipt; short counter gaps are
// first filled with interpolated packets. What a device sent while the link settled (or before a
// reconnection) is dropped unread: only frames read as they come are delivered as live.
class DeviceEngine {
public:
    // The longest counter step whose missing packets are filled; a longer one is a gap.
    static constexpr int longestFilledStep = 4;

    // The steps of a connection attempt that Timing::attemptStep is told of. A port that did not
    // open is never settled on; Pausing is the wait between two rounds of attempts.
    enum class AttemptStep { PortOpened, PortNotOpened, Settling, Connected, Pausing };

    struct Timing {
        int serialSettleMs = 4500;
        int bleSettleMs = 1000;
        int firstPacketWaitMs = 8000;
        // Rounds of attempts start at least this far apart, so that an engine without a device does
        // not spin; the first attempt after a connection is lost starts at once, and a pause is cut
        // short when the lost device's own port, gone, is back.
        int minAttemptIntervalMs = 1000;
        // Longest wait of one Bluetooth LE read for the transport's next record.
        int bleReadWaitMs = 250;
        // Listener failures are logged at most this often.
        int listenerFailureLogIntervalMs = 1000;
        // A connected line silent this long is a lost device (DeviceLink's limit).
        int linkSilenceLimitMs = DeviceLink::defaultSilenceLimitMs;
        // Lists the serial ports that start-up discovery would find; enumerateComPorts when empty.
        // A serial device lost after a connection is looked for on the port it was last connected
        // on first, in every round of attempts; only when that port cannot be opened are these
        // ports tried after it in the same round, each cut short as soon as the device's own port
        // is back. A device on them is taken up only when it is the same device (same kind and
        // serial number), as is one on the chosen port during a recording (setSessionDevice).
        std::function<bool(QStringList& ports)> portLister;
        // Called on the engine's thread when a new link has settled and the input that waited in
        // it has been dropped, before the first packet is awaited.
        std::function<void()> inputDropped;
        // Called on the engine's thread at each step of the attempts, in order (port: the serial
        // port of the attempt; for Pausing the port the next round begins with).
        std::function<void(AttemptStep step, const QString& port)> attemptStep;
    };

    // log: the device log, or null when logging is off. It is written from the constructor, the
    // engine's thread and the destructor, never from two threads at once. Throws std::system_error
    // when the thread cannot start.
    DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log, const Timing& timing);
    DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log);
    // Stops the engine and writes the stopped line. From any other thread it stops and joins the
    // thread as stop() does. From a handler (the engine's own thread), where it can neither wait for
    // its thread nor refuse (a destructor cannot report failure): no packet reaches a listener after
    // it, the stopped line is the last line logged, and the thread ends on its own once the handler
    // has returned, touching only state that it owns and neither the listener nor the log.
    ~DeviceEngine();
    DeviceEngine(const DeviceEngine&) = delete;
    DeviceEngine& operator=(const DeviceEngine&) = delete;

    // Sets the stop flag, cuts short whatever the thread waits for, and joins the thread; it returns
    // within a few tens of milliseconds plus the handler under way. From the engine's own thread it
    // throws std::system_error (resource deadlock would occur) and changes nothing. Does nothing
    // once the thread has ended.
    void stop();

    // Swaps the listener (null: packets are read and dropped). From any other thread it returns only
    // when no dispatch to the previous listener is under way; from a handler (the engine's thread) it
    // returns at once and takes effect with the next packet. The engine holds none of its locks while
    // a handler runs, so a handler may call into the engine; a caller on another thread must not hold a
    // lock that the listener's handlers wait for.
    void setListener(PackageNotify* listener);
    PackageNotify* listener() const;

    // True from an attempt's first packet until its acquisition ends (link lost or engine stopped).
    bool isConnected() const;
    // Of the device of the last successful connection.
    QString serialNumberText() const;
    // The serial port of the last successful connection (the descriptor's until one is made on
    // another port); empty for a device that is not serial.
    QString connectedPort() const;
    QString deviceKindName() const;
    const DeviceDescriptor& descriptor() const;
    // Connection attempts begun so far.
    int connectionAttempts() const;

    // A device as a recording knows it: its kind and serial number together. Another kind with the
    // same serial is another device (and another channel layout).
    struct DeviceIdentity {
        int kind = -1;
        QString serialNumberText;
        bool isEmpty() const { return serialNumberText.isEmpty(); }
        bool operator==(const DeviceIdentity& o) const { return kind == o.kind && serialNumberText == o.serialNumberText; }
        bool operator!=(const DeviceIdentity& o) const { return !(*this == o); }
    };
    // Kind and serial of the device of the last successful connection, read together; empty
    // before one.
    DeviceIdentity connectedDevice() const;

    // The device a recording started with, or empty when nothing records. While set, a device is
    // taken up only when it shows this kind and serial, on any port (the chosen one too): a port
    // name can be taken over by another device or another program's terminal. Without it the
    // chosen port takes whatever device answers there.
    void setSessionDevice(const DeviceIdentity& device);
    DeviceIdentity sessionDevice() const;
    // The last device refused because it was not the one expected, and the port it answered on;
    // all empty (kind -1) once a device is taken up or the session device changes.
    QString refusedSerialNumberText() const;
    int refusedDeviceKind() const;
    QString refusedPort() const;

    // A new acquisition run generation: 1 for the first run of the process, never 0, never repeated.
    static std::uint64_t nextRunGeneration();

private:
    class Core;

    bool onEngineThread() const;

    // Shared with the thread, which keeps it alive until it has ended (also past a destruction from a handler).
    std::shared_ptr<Core> m_core;
    // A QThread, so that the serial port's socket notifiers have a Qt thread under them.
    std::unique_ptr<QThread> m_thread;
};
