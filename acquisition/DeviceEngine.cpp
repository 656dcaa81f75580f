#include "acquisition/DeviceEngine.h"

#include "acquisition/DeviceLink.h"
#include "acquisition/DeviceLogSink.h"
#include "acquisition/PackageNotify.h"
#include "platform/MonotonicClock.h"

#include <QElapsedTimer>
#include <QThread>

#include <exception>
#include <system_error>

namespace {

std::atomic<std::uint64_t> g_runGeneration{0};

std::uint64_t monotonicMs()
{
    return MonotonicClock::ticks() / (MonotonicClock::frequency / 1000);
}

}

DeviceEngine::DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log)
    : DeviceEngine(descriptor, log, Timing())
{
}

DeviceEngine::DeviceEngine(const DeviceDescriptor& descriptor, DeviceLogSink* log, const Timing& timing)
    : m_descriptor(descriptor), m_log(log), m_timing(timing)
{
    logText("Mendoray is started, ");
    logDeviceDescription();
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
    m_thread.reset(QThread::create([this] { connectionThread(); }));
    m_thread->setObjectName(QStringLiteral("device-engine"));
    m_thread->start();
    if (!m_thread->isRunning() && !m_thread->isFinished()) {
        m_thread.reset();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void DeviceEngine::requestStop()
{
    m_stop = true;
    {
        // Taken so that a pacing wait between its check and its sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_stopMutex);
    }
    m_stopCv.notify_all();
}

DeviceEngine::~DeviceEngine()
{
    requestStop();
    if (m_thread) {
        if (QThread::currentThread() == m_thread.get())
            (void)m_thread.release(); // destroyed from its own listener: the thread cannot be waited for
        else
            m_thread->wait();
    }
    logText("Mendoray is stopped - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::stop()
{
    requestStop();
    if (!m_thread)
        return;
    if (QThread::currentThread() == m_thread.get())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    m_thread->wait();
}

void DeviceEngine::setListener(PackageNotify* listener)
{
    std::unique_lock<std::mutex> lock(m_listenerMutex);
    m_listener = listener;
    if (QThread::currentThread() == m_thread.get())
        return;
    m_listenerIdle.wait(lock, [this] { return !m_dispatching; });
}

PackageNotify* DeviceEngine::listener() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listener;
}

bool DeviceEngine::hasListener() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    return m_listener != nullptr;
}

QString DeviceEngine::serialNumberText() const
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_serialNumberText;
}

QString DeviceEngine::deviceKindName() const
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    return m_deviceKindName;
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

bool DeviceEngine::waitUnlessStopped(int ms)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopCv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_stop.load(); });
}

void DeviceEngine::connectionThread()
{
    try {
        bool first = true;
        std::uint64_t lastStart = 0;
        while (!m_stop) {
            if (!first) {
                const std::uint64_t since = monotonicMs() - lastStart;
                if (since < static_cast<std::uint64_t>(m_timing.minAttemptIntervalMs)
                    && !waitUnlessStopped(m_timing.minAttemptIntervalMs - static_cast<int>(since)))
                    break;
            }
            first = false;
            lastStart = monotonicMs();
            runAttempt(m_lastFailure.has_value());
        }
    } catch (const std::exception& e) {
        logText("Device engine stopped by an exception - ");
        logText(e.what());
        logLineEnd();
    } catch (...) {
        logText("Device engine stopped by an exception");
        logLineEnd();
    }
}

void DeviceEngine::runAttempt(bool quietAttempt)
{
    // After a failure, the same failure again is not logged: the log records changes of state.
    ++m_attempts;
    if (!quietAttempt)
        logAttemptLine();
    m_connected = false;
    auto link = std::make_unique<DeviceLink>(m_descriptor, m_timing.bleReadWaitMs);
    if (m_descriptor.isSerial())
        QThread::msleep(static_cast<unsigned long>(m_timing.serialSettleMs));
    else if (m_descriptor.isBle())
        QThread::msleep(static_cast<unsigned long>(m_timing.bleSettleMs));

    std::optional<FailureRecord> failure;
    bool connected = false;
    if (!m_stop) {
        DevicePacket kind5{};
        DevicePacket kind4{};
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < m_timing.firstPacketWaitMs) {
            if (link->readPacket(kind5, kind4) > 0) {
                connected = true;
                break;
            }
            if (!link->isOpen()) {
                failure = FailureRecord{Failure::LinkNotOpen, link->state()};
                break;
            }
        }
    }
    if (connected) {
        m_connected = true;
        {
            std::lock_guard<std::mutex> lock(m_infoMutex);
            m_serialNumberText = link->serialNumberText();
            m_deviceKindName = link->deviceKindName();
        }
        if (quietAttempt)
            logAttemptLine();
        m_lastFailure.reset();
        logText("Device is connected, ");
        logDeviceDescription();
        logText(", serial - ");
        logText(m_serialNumberText.toUtf8().constData());
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
        acquireLoop(*link);
    } else if (!failure && m_stop && m_lastFailure) {
        // Stopped before this attempt could wait: still not connected, nothing new to log.
    } else {
        if (!failure)
            failure = FailureRecord{Failure::NotConnected, 0};
        if (!m_lastFailure || !(*m_lastFailure == *failure))
            logFailure(*failure, quietAttempt);
        m_lastFailure = failure;
    }
    link.reset();
}

void DeviceEngine::logAttemptLine()
{
    logText("Connecting to the device, ");
    logDeviceDescription();
    logText(", time - ");
    if (m_log)
        m_log->writeTimestamp();
    logLineEnd();
}

void DeviceEngine::logFailure(const FailureRecord& failure, bool quietAttempt)
{
    if (quietAttempt)
        logAttemptLine();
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

void DeviceEngine::acquireLoop(DeviceLink& link)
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
            } else if (delta >= 2 && delta <= 4) {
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
        logText("Device is dissconnected, ");
        logDeviceDescription();
        logText(", time - ");
        if (m_log)
            m_log->writeTimestamp();
        logLineEnd();
    }
}

void DeviceEngine::deliver(bool kind4, const DevicePacket& payload, const HostReceipt& receipt)
{
    PackageNotify* listener;
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        listener = m_listener;
        if (!listener)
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

void DeviceEngine::logListenerFailure(const char* what)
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

void DeviceEngine::logDeviceDescription()
{
    if (m_descriptor.isSerial()) {
        logText("COM port - ");
        logText(m_descriptor.comPort.toUtf8().constData());
    } else if (m_descriptor.isBle()) {
        logText("BLE device");
    } else {
        logText("no device");
    }
}

void DeviceEngine::logText(const char* text)
{
    if (m_log)
        m_log->write(QByteArray(text));
}

void DeviceEngine::logLineEnd()
{
    logText("\n");
}
