#include "acquisition/DeviceEngine.h"

#include "acquisition/BleTransport.h"
#include "acquisition/DeviceLink.h"
#include "acquisition/DeviceLogSink.h"
#include "acquisition/PackageNotify.h"
#include "platform/MonotonicClock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace {

std::atomic<std::uint64_t> g_runGeneration{0};

// How often a wait looks whether a lost device's port has come back.
constexpr int kPortPollMs = 50;

std::uint64_t monotonicMs()
{
    return MonotonicClock::ticks() / (MonotonicClock::frequency / 1000);
}

// A serial port's device node is there (a USB adapter's disappears while it is unplugged, a
// pseudo-terminal's while nobody holds its master).
bool portPresent(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

}

// Everything the engine's thread touches. The thread holds a share of it until it ends, so that a
// destruction of the engine from a handler leaves the thread nothing freed to return into.
class DeviceEngine::Core {
public:
    Core(const DeviceDescriptor& descriptor, DeviceLogSink* log, const Timing& timing)
        : m_descriptor(descriptor), m_log(log), m_timing(timing), m_connectedPort(descriptor.comPort),
          m_attemptPort(descriptor.comPort), m_connectedPortCopy(descriptor.comPort)
    {
    }

    void connectionThread();
    void requestStop();
    // From a handler that destroys the engine: the stopped line now, and nothing more for the log.
    void finishFromEngineThread();

    void logStarted();
    void logStopped();

    void setListener(PackageNotify* listener, bool waitForDispatch);
    PackageNotify* listener() const;

    DeviceDescriptor m_descriptor;
    DeviceLogSink* m_log; // written by the constructor, the engine's thread and the destructor, one at a time
    Timing m_timing;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_attempts{0};

    mutable std::mutex m_infoMutex;
    QString m_serialNumberText;
    int m_deviceKind = -1;
    QString m_deviceKindName;
    QString m_connectedPort;
    DeviceIdentity m_sessionDevice;
    DeviceIdentity m_refusedDevice;
    QString m_refusedPort;

private:
    enum class Failure { LinkNotOpen, NotConnected, OtherDevice };
    struct FailureRecord {
        Failure failure;
        int linkState;
        bool operator==(const FailureRecord& o) const { return failure == o.failure && linkState == o.linkState; }
    };

    // True when the attempt connected (and its acquisition has ended).
    bool runAttempt();
    QString nextSerialPort();
    void listOtherPorts();
    // The port of the last connection, gone when it failed to open, is there again.
    bool ownPortReturned() const;
    // False when stopped; returns early once the own port is back.
    bool waitUnlessStoppedOrOwnPortBack(int ms);
    void step(AttemptStep step, const QString& port);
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

    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    // Cuts short the link's waits (subscribe, data waits, serial reads) when the engine stops.
    BleTransport::WaitAbort m_abort;

    mutable std::mutex m_listenerMutex;
    std::condition_variable m_listenerIdle;
    PackageNotify* m_listener = nullptr;
    bool m_dispatching = false;

    std::map<QString, FailureRecord> m_lastFailures; // by port; engine thread only
    // Engine thread only (and the constructor, before the thread): the port of this attempt, the
    // device a port other than the last connected one must show, the other ports still to try in
    // this round, and whether the last connected port's node was missing when it failed to open.
    QString m_attemptPort;
    QString m_connectedPortCopy;
    DeviceIdentity m_knownDevice;
    QStringList m_otherPorts;
    bool m_ownPortAbsent = false;
    std::uint64_t m_lastListenerFailureLog = 0;  // engine thread only
    int m_suppressedListenerFailures = 0;        // engine thread only
};

DeviceEngine::DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log)
    : DeviceEngine(descriptor, log, Timing())
{
}

DeviceEngine::DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log, const Timing& timing)
    : m_core(std::make_shared<Core>(descriptor, log, timing))
{
    m_core->logStarted();
    std::shared_ptr<Core> core = m_core;
    m_thread.reset(QThread::create([core]() mutable {
        core->connectionThread();
        core.reset(); // the last share may be this one: freed on the thread, before it ends
    }));
    m_thread->setObjectName(QStringLiteral("device-engine"));
    m_thread->start();
    if (!m_thread->isRunning() && !m_thread->isFinished()) {
        m_thread.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

DeviceEngine::~DeviceEngine()
{
    m_core->requestStop();
    if (m_thread && onEngineThread()) {
        // Destroyed from its own listener: the thread cannot be waited for here. It sees the stop flag
        // when the handler returns and ends by itself; the QThread object is deleted by the event loop
        // of the thread that made it once it has finished.
        m_core->finishFromEngineThread();
        QThread* thread = m_thread.release();
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        return;
    }
    if (m_thread)
        m_thread->wait();
    m_core->logStopped();
}

bool DeviceEngine::onEngineThread() const
{
    return m_thread && QThread::currentThread() == m_thread.get();
}

void DeviceEngine::stop()
{
    if (!m_thread)
        return;
    // Checked first: a refused stop must leave the engine running.
    if (onEngineThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    m_core->requestStop();
    m_thread->wait();
}

void DeviceEngine::setListener(PackageNotify* listener)
{
    m_core->setListener(listener, !onEngineThread());
}

PackageNotify* DeviceEngine::listener() const
{
    return m_core->listener();
}

bool DeviceEngine::isConnected() const
{
    return m_core->m_connected.load();
}

QString DeviceEngine::serialNumberText() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_serialNumberText;
}

QString DeviceEngine::connectedPort() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_connectedPort;
}

QString DeviceEngine::deviceKindName() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_deviceKindName;
}

const DeviceDescriptor& DeviceEngine::descriptor() const
{
    return m_core->m_descriptor;
}

int DeviceEngine::connectionAttempts() const
{
    return m_core->m_attempts.load();
}

DeviceEngine::DeviceIdentity DeviceEngine::connectedDevice() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return DeviceIdentity{m_core->m_deviceKind, m_core->m_serialNumberText};
}

void DeviceEngine::setSessionDevice(const DeviceIdentity& device)
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    if (m_core->m_sessionDevice == device)
        return;
    m_core->m_sessionDevice = device;
    m_core->m_refusedDevice = DeviceIdentity();
    m_core->m_refusedPort.clear();
}

DeviceEngine::DeviceIdentity DeviceEngine::sessionDevice() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_sessionDevice;
}

QString DeviceEngine::refusedSerialNumberText() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_refusedDevice.serialNumberText;
}

int DeviceEngine::refusedDeviceKind() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_refusedDevice.kind;
}

QString DeviceEngine::refusedPort() const
{
    std::lock_guard<std::mutex> lock(m_core->m_infoMutex);
    return m_core->m_refusedPort;
}

std::uint64_t DeviceEngine::nextRunGeneration()
{
    std::uint64_t current = g_runGeneration.load();
    std::uint64_t next;
    do {
        next = current + 1;
        if (next == 0)
            next = 1;
    } while (!g_runGeneration.compare_exchange_weak(current, next));
    return next;
}

void DeviceEngine::Core::requestStop()
{
    {
        // Taken so that a wait between its check and its sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    m_abort.abort();
}

void DeviceEngine::Core::finishFromEngineThread()
{
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listener = nullptr;
    }
    logStopped();
    m_log = nullptr; // this is the engine's thread, the log's only writer now
}

void DeviceEngine::Core::logStarted()
{
    logText("Mendoray is started, ");
    logDeviceDescription();
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::Core::logStopped()
{
    logText("Mendoray is stopped - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::Core::setListener(PackageNotify* listener, bool waitForDispatch)
{
    std::unique_lock<std::mutex> lock(m_listenerMutex);
    m_listener = listener;
    if (!waitForDispatch)
        return;
    m_listenerIdle.wait(lock, [this] { return !m_dispatching; });
}

PackageNotify* DeviceEngine::Core::listener() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listener;
}

bool DeviceEngine::Core::hasListener() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listener != nullptr;
}

bool DeviceEngine::Core::waitUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopCv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_stop.load(); });
}

bool DeviceEngine::Core::ownPortReturned() const
{
    return m_ownPortAbsent && portPresent(m_connectedPortCopy);
}

bool DeviceEngine::Core::waitUnlessStoppedOrOwnPortBack(int ms)
{
    if (!m_ownPortAbsent)
        return waitUnlessStopped(ms);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const qint64 left = std::max(ms, 0) - waited.elapsed();
        if (left <= 0)
            return !m_stop;
        if (!waitUnlessStopped(static_cast<int>(std::min<qint64>(left, kPortPollMs))))
            return false;
        if (ownPortReturned())
            return true;
    }
}

void DeviceEngine::Core::step(AttemptStep step, const QString& port)
{
    if (m_timing.attemptStep)
        m_timing.attemptStep(step, port);
}

void DeviceEngine::Core::connectionThread()
{
    try {
        // No pause before the first attempt, nor after a connection was lost: the device is
        // looked for again at once.
        bool atOnce = true;
        std::uint64_t roundStart = 0;
        while (!m_stop) {
            // Another port of this round follows the failed own port without a pause.
            const bool roundGoesOn = !m_otherPorts.isEmpty() && !ownPortReturned();
            if (!atOnce && !roundGoesOn) {
                const std::uint64_t since = monotonicMs() - roundStart;
                if (since < static_cast<std::uint64_t>(m_timing.minAttemptIntervalMs) && !ownPortReturned()) {
                    step(AttemptStep::Pausing, m_connectedPortCopy);
                    if (!waitUnlessStoppedOrOwnPortBack(m_timing.minAttemptIntervalMs - static_cast<int>(since)))
                        break;
                }
            }
            if (!roundGoesOn)
                roundStart = monotonicMs();
            atOnce = runAttempt();
        }
    } catch (const std::exception& e) {
        logText("Device engine stopped by an exception - ");
        logText(e.what());
        logLineEnd();
    } catch (...) {
        logText("Device engine stopped by an exception");
        logLineEnd();
    }
    m_connected = false;
}

bool DeviceEngine::Core::runAttempt()
{
    // After a failure, the same failure again (on the same port) is not logged: the log records
    // changes of state.
    ++m_attempts;
    DeviceDescriptor descriptor = m_descriptor;
    if (m_descriptor.isSerial())
        descriptor.comPort = m_attemptPort = nextSerialPort();
    const auto known = m_lastFailures.find(m_attemptPort);
    std::optional<FailureRecord> lastFailure;
    if (known != m_lastFailures.end())
        lastFailure = known->second;
    const bool quietAttempt = lastFailure.has_value();
    const bool otherPort = m_descriptor.isSerial() && m_attemptPort != m_connectedPortCopy;
    if (!quietAttempt)
        logAttemptLine();
    m_connected = false;
    auto link = std::make_unique<DeviceLink>(descriptor, m_timing.bleReadWaitMs, &m_abort);
    link->setSilenceLimitMs(m_timing.linkSilenceLimitMs);
    const bool opened = link->isOpen();
    step(opened ? AttemptStep::PortOpened : AttemptStep::PortNotOpened, m_attemptPort);
    if (m_descriptor.isSerial() && !otherPort && !m_knownDevice.isEmpty()) {
        // The lost device's own port: when it cannot be opened the device may have come back
        // under another name, so this round goes on to the other ports.
        m_ownPortAbsent = !opened && !portPresent(m_attemptPort);
        m_otherPorts.clear();
        if (!opened)
            listOtherPorts();
    }
    // Only a port that opened has a device to settle: a port that did not costs no wait.
    bool cut = false;
    if (opened) {
        const int settleMs = m_descriptor.isSerial() ? m_timing.serialSettleMs
                                                     : m_descriptor.isBle() ? m_timing.bleSettleMs : 0;
        if (settleMs > 0) {
            step(AttemptStep::Settling, m_attemptPort);
            if (otherPort) {
                waitUnlessStoppedOrOwnPortBack(settleMs);
                cut = ownPortReturned();
            } else {
                waitUnlessStopped(settleMs);
            }
        }
    }

    std::optional<FailureRecord> failure;
    bool connected = false;
    if (!m_stop && !cut && link->isOpen()) {
        // Frames that waited in the port through the settle (or an outage) are old: delivered now
        // they would pass for live rows with wrong times.
        link->drainInput();
        if (m_timing.inputDropped)
            m_timing.inputDropped();
    }
    if (!m_stop && !cut) {
        DevicePacket kind5{};
        DevicePacket kind4{};
        QElapsedTimer waited;
        waited.start();
        while (!m_stop && waited.elapsed() < m_timing.firstPacketWaitMs) {
            if (link->readPacket(kind5, kind4) > 0) {
                // Another port is taken up only for the same device, and during a recording any
                // port only for the session's device: a recording must not go on with another
                // examinee's sensor, nor with whatever now answers behind a reused port name. A
                // device is its kind and serial together: another kind lays out other channels.
                DeviceIdentity expected;
                {
                    std::lock_guard<std::mutex> lock(m_infoMutex);
                    expected = m_sessionDevice;
                }
                if (expected.isEmpty() && otherPort)
                    expected = m_knownDevice;
                const DeviceIdentity answered{link->lastKind(), link->serialNumberText()};
                if (!expected.isEmpty() && answered != expected) {
                    {
                        std::lock_guard<std::mutex> lock(m_infoMutex);
                        m_refusedDevice = answered;
                        m_refusedPort = m_attemptPort;
                    }
                    failure = FailureRecord{Failure::OtherDevice, 0};
                    break;
                }
                connected = true;
                break;
            }
            if (!link->isOpen()) {
                failure = FailureRecord{Failure::LinkNotOpen, link->state()};
                break;
            }
            // The device's own port is back: it is tried now rather than after this one's wait.
            if (otherPort && ownPortReturned()) {
                cut = true;
                break;
            }
        }
    }
    if (connected) {
        m_connected = true;
        {
            std::lock_guard<std::mutex> lock(m_infoMutex);
            m_serialNumberText = link->serialNumberText();
            m_deviceKind = link->lastKind();
            m_deviceKindName = link->deviceKindName();
            if (m_descriptor.isSerial())
                m_connectedPort = m_attemptPort;
            m_refusedDevice = DeviceIdentity();
            m_refusedPort.clear();
            m_knownDevice = DeviceIdentity{m_deviceKind, m_serialNumberText};
        }
        m_connectedPortCopy = m_attemptPort;
        m_otherPorts.clear();
        if (quietAttempt)
            logAttemptLine();
        m_lastFailures.clear();
        m_otherPorts.clear();
        m_ownPortAbsent = false;
        step(AttemptStep::Connected, m_attemptPort);
        logText("Device is connected, ");
        logDeviceDescription();
        logText(", serial - ");
        logText(m_serialNumberText.toUtf8().constData());
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
        acquireLoop(*link);
        m_connected = false;
    } else if (!failure && m_stop && lastFailure) {
        // Stopped before this attempt could wait: still not connected, nothing new to log.
    } else if (!failure && cut) {
        // Left for the device's own port: nothing was learnt of this one.
    } else {
        if (!failure)
            failure = FailureRecord{Failure::NotConnected, 0};
        if (!lastFailure || !(*lastFailure == *failure))
            logFailure(*failure, quietAttempt);
        m_lastFailures[m_attemptPort] = *failure;
    }
    link.reset();
    return connected;
}

QString DeviceEngine::Core::nextSerialPort()
{
    // Until a first connection the chosen port alone is tried: its device's serial number is not
    // known, and another port could hold anybody's device. After one, every round begins with
    // the port of the last connection; the other ports follow only when it could not be opened,
    // and only until it is back.
    if (m_knownDevice.isEmpty() || m_otherPorts.isEmpty() || ownPortReturned()) {
        m_otherPorts.clear();
        return m_connectedPortCopy;
    }
    return m_otherPorts.takeFirst();
}

void DeviceEngine::Core::listOtherPorts()
{
    QStringList ports;
    const bool listed = m_timing.portLister ? m_timing.portLister(ports) : enumerateComPorts(ports);
    if (!listed)
        return;
    ports.sort(Qt::CaseSensitive);
    ports.removeDuplicates();
    ports.removeAll(m_connectedPortCopy);
    m_otherPorts = ports;
}

void DeviceEngine::Core::logAttemptLine()
{
    logText("Connecting to the device, ");
    logDeviceDescription();
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::Core::logFailure(const FailureRecord& failure, bool quietAttempt)
{
    if (quietAttempt)
        logAttemptLine();
    if (failure.failure == Failure::OtherDevice) {
        logText("Another device answered, ");
        logDeviceDescription();
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
    }
    if (failure.failure == Failure::LinkNotOpen) {
        logText("Wrong device status - ");
        if (m_log)
            m_log->writeInt(failure.linkState);
        logText(", ");
        logDeviceDescription();
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
    }
    logText("Device isn't connected, ");
    logDeviceDescription();
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::Core::acquireLoop(DeviceLink& link)
{
    const std::uint64_t generation = nextRunGeneration();
    const bool simulated = !m_descriptor.hasDevice();
    bool havePrevious = false;
    std::uint8_t previousCounter = 0;
    bool stepOfOneSeen = false;
    DevicePacket previous4{};
    DevicePacket previous5{};
    DevicePacket current4{};
    DevicePacket current5{};

    while (!m_stop && link.isOpen()) {
        if (link.readPacket(current5, current4) != 1)
            continue;
        const std::uint64_t ticks = MonotonicClock::ticks();
        if (!hasListener())
            continue; // dropped; the gap state stays as it was

        const bool kind4 = link.deviceTypeCode() == 5;
        HostReceipt receipt;
        receipt.hostTicks = ticks;
        receipt.runGeneration = generation;
        receipt.origin = HostReceipt::Decoded;
        receipt.kind4 = kind4 ? 1 : 0;
        receipt.counterAvailable = link.counterRead() ? 1 : 0;
        receipt.counter = link.counterRead() ? link.lastCounter() : 0;
        receipt.continuitySeen = stepOfOneSeen ? 1 : 0;
        receipt.simulated = simulated ? 1 : 0;

        if (receipt.counterAvailable && havePrevious) {
            receipt.deltaAvailable = 1;
            receipt.counterDelta = static_cast<std::uint8_t>(receipt.counter - previousCounter);
            const int delta = receipt.counterDelta;
            if (!stepOfOneSeen) {
                stepOfOneSeen = delta == 1;
            } else if (delta >= 2 && delta <= longestFilledStep) {
                for (int i = 1; i < delta; ++i) {
                    HostReceipt filled = receipt;
                    filled.origin = HostReceipt::Interpolated;
                    filled.interpolationIndex = static_cast<std::uint8_t>(i);
                    filled.interpolationGap = static_cast<std::uint8_t>(delta);
                    filled.counter = 0;
                    filled.counterAvailable = 0;
                    const DevicePacket packet = kind4 ? DeviceFrame::interpolateKind4Packet(previous4, current4, i, delta)
                                                      : DeviceFrame::interpolateKind5Packet(previous5, current5, i, delta);
                    deliver(kind4, packet, filled);
                }
            }
            previousCounter = receipt.counter;
        } else if (receipt.counterAvailable) {
            previousCounter = receipt.counter;
        }

        deliver(kind4, kind4 ? current4 : current5, receipt);
        havePrevious = true;
        previous4 = current4;
        previous5 = current5;
    }

    if (!link.isOpen()) {
        m_connected = false; // before the line, so that whoever reads the log sees it already cleared
        logText("Device is dissconnected, ");
        logDeviceDescription();
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
    }
}

void DeviceEngine::Core::deliver(bool kind4, const DevicePacket& payload, const HostReceipt& receipt)
{
    PackageNotify* listener;
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        listener = m_listener;
        // Nothing is dispatched once stopped: a handler may have destroyed the engine and its listener.
        if (!listener || m_stop)
            return;
        m_dispatching = true;
    }
    try {
        if (kind4)
            listener->notifyKind4Packet(payload, nullptr, &receipt);
        else
            listener->notifyKind5Packet(payload, nullptr, &receipt);
    } catch (const std::exception& e) {
        logListenerFailure(e.what());
    } catch (...) {
        logListenerFailure("unknown exception");
    }
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_dispatching = false;
    }
    m_listenerIdle.notify_all();
}

void DeviceEngine::Core::logListenerFailure(const char* what)
{
    const std::uint64_t now = monotonicMs();
    if (m_lastListenerFailureLog != 0
        && now - m_lastListenerFailureLog < static_cast<std::uint64_t>(m_timing.listenerFailureLogIntervalMs)) {
        ++m_suppressedListenerFailures;
        return;
    }
    m_lastListenerFailureLog = now == 0 ? 1 : now;
    logText("Packet listener threw an exception - ");
    logText(what);
    if (m_suppressedListenerFailures > 0) {
        logText(", not logged since the last line - ");
        if (m_log)
            m_log->writeInt(m_suppressedListenerFailures);
    }
    m_suppressedListenerFailures = 0;
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::Core::logDeviceDescription()
{
    if (m_descriptor.isSerial()) {
        logText("COM port - ");
        logText(m_attemptPort.toUtf8().constData());
    } else if (m_descriptor.isBle()) {
        logText("BLE device");
    } else {
        logText("no device");
    }
}

void DeviceEngine::Core::logText(const char* text)
{
    if (m_log)
        m_log->write(QByteArray(text));
}

void DeviceEngine::Core::logLineEnd()
{
    logText("\n");
}
