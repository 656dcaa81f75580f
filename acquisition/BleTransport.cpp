/*
 * Hands queued Bluetooth LE records to callers and keeps the error text, platform adapter and quit
 * check that the transport shares. All of it works on the one State object, where each queue has
 * its own mutex and condition variable. The device, service and characteristic polls go through
 * pollQueue and answer 0, 1 or 2; the data polls answer true or false, since that queue has no
 * finished flag. Blocking polls sleep through waitUnlessQuit, while the timed data poll watches a
 * deadline and an optional WaitAbort instead.
 */
#include "acquisition/BleTransportState.h"

#include "app/DeviceSearchLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace BleTransport {
namespace detail {

namespace {

constexpr int kErrorCapacity = 2048;

const char* baseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Takes finished by reference because it is guarded by the same mutex: a copy would be read before
// the lock is held and could be stale. With out null the front record is still removed and 1
// returned, so the record is lost to later polls.
template <typename Record>
int pollQueue(std::mutex& mutex, std::condition_variable& cv, std::deque<Record>& queue, const bool& finished,
              Record* out, bool block)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (block && queue.empty()) {
        if (finished)
            return 2;
        if (waitUnlessQuit(cv, lock))
            return 2;
    }
    // A blocking call waits once, not in a loop, so a wake-up that brought no record ends here
    // with 0 or 2. Callers must be ready for 0 even with block true.
    if (queue.empty())
        return finished ? 2 : 0;
    if (out)
        *out = queue.front();
    queue.pop_front();
    return 1;
}

}

State& state()
{
    static State* s = new State;
    return *s;
}

void reportError(const char* file, int line, const QString& text)
{
    State& s = state();
    QString message = QString::asprintf("%s:%d ", baseName(file), line) + text;
    if (message.size() > kErrorCapacity - 1)
        message.truncate(kErrorCapacity - 1);
    // Held until the line is written, so reports from several threads do not mix. The mutex is not
    // recursive: nothing called below may come back to reportError, clearError or errorText.
    std::lock_guard<std::mutex> lock(s.errorMutex);
    s.errorText = message;
    // The examiner does not need these: the device-search log keeps them. Standard output is
    // never used, as it carries the answers of the command-line modes.
    const QByteArray out = message.toUtf8();
    if (deviceSearchLogLine(out.constData()))
        return;
    std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString platformFailure(const char* operation, const BlePlatformError& error)
{
    return QString::asprintf("%s catch: %s [HRESULT: 0x%x]", operation, error.message.toUtf8().constData(), error.code);
}

void clearError()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.errorMutex);
    s.errorText = QStringLiteral("Ok");
}

bool quitting()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.quitMutex);
    return s.quitFlag;
}

bool waitUnlessQuit(std::condition_variable& cv, std::unique_lock<std::mutex>& lock)
{
    // Takes quitMutex while the caller holds a queue mutex, so no code may lock a queue mutex
    // while holding quitMutex. The second check tells a wake-up for quitting from one for a
    // record.
    if (quitting())
        return true;
    cv.wait(lock);
    return quitting();
}

void runDetached(std::function<void()> work)
{
    // The closure owns the work, so the caller's function object may go away at once. An exception
    // leaving a thread function would end the whole process.
    std::thread([work = std::move(work)] {
        try {
            work();
        } catch (...) {
            // Each operation reports its own failures; nothing may leave the thread.
        }
    }).detach();
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}

QString text(const char16_t* value)
{
    if (!value)
        return QString();
    return QString::fromUtf16(value);
}

void copyText(char16_t* destination, int capacity, const QString& value)
{
    // Needs a capacity of at least 1. With capacity 5, "abc" gives n = 3 and two zeros after it; a
    // text of nine units gives n = 4 and one zero. Filling the whole rest leaves nothing of an
    // earlier text in the buffer.
    const int n = std::min(value.size(), capacity - 1);
    for (int i = 0; i < n; ++i)
        destination[i] = value.at(i).unicode();
    for (int i = n; i < capacity; ++i)
        destination[i] = 0;
}

QString errorText()
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.errorMutex);
    return s.errorText;
}

void setPlatform(std::shared_ptr<BleAdapter> platform)
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.platformMutex);
    s.platform = std::move(platform);
}

std::shared_ptr<BleAdapter> platform()
{
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.platformMutex);
    // Created under the lock, so two first callers get the same adapter. Setting a null platform
    // therefore brings the Qt adapter back at the next call.
    if (!s.platform)
        s.platform = createQtBleAdapter();
    return s.platform;
}

}

using namespace BleTransport::detail;

int PollDevice(BleDeviceUpdate* update, bool block)
{
    State& s = state();
    return pollQueue(s.deviceMutex, s.deviceCv, s.deviceQueue, s.deviceScanFinished, update, block);
}

int PollService(BleServiceRecord* record, bool block)
{
    State& s = state();
    return pollQueue(s.serviceMutex, s.serviceCv, s.serviceQueue, s.serviceScanFinished, record, block);
}

int PollCharacteristic(BleCharacteristicRecord* record, bool block)
{
    State& s = state();
    return pollQueue(s.characteristicMutex, s.characteristicCv, s.characteristicQueue, s.characteristicScanFinished,
                     record, block);
}

bool PollData(BleDataRecord* record, bool block)
{
    State& s = state();
    std::unique_lock<std::mutex> lock(s.dataMutex);
    // Quitting is looked at only when the queue is empty, so records already queued can still be
    // fetched afterwards.
    if (block && s.dataQueue.empty() && waitUnlessQuit(s.dataCv, lock))
        return false;
    if (s.dataQueue.empty())
        return false;
    if (record)
        *record = s.dataQueue.front();
    s.dataQueue.pop_front();
    return true;
}

bool PollDataFor(BleDataRecord* record, int timeoutMs)
{
    return BleTransport::pollDataFor(record, timeoutMs, nullptr);
}

bool BleTransport::pollDataFor(BleDataRecord* record, int timeoutMs, const WaitAbort* abort)
{
    State& s = state();
    // Fixed once, so wake-ups without a record do not lengthen the wait; a negative timeout counts
    // as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> lock(s.dataMutex);
    // Quitting does not cut the wait short: a caller polling in a loop must never spin.
    while (s.dataQueue.empty()) {
        if (abort && abort->aborted())
            return false;
        // The queue is checked again after a timeout, so a record that arrived just at the
        // deadline is still delivered.
        if (s.dataCv.wait_until(lock, deadline) == std::cv_status::timeout && s.dataQueue.empty())
            return false;
    }
    if (record)
        *record = s.dataQueue.front();
    s.dataQueue.pop_front();
    return true;
}

void BleTransport::WaitAbort::abort()
{
    // Set before the wake-ups, so a woken waiter sees it when it checks again.
    m_aborted = true;
    State& s = state();
    // Each wake-up is given with the waiter's mutex held, so a waiter between its check and its wait cannot miss it.
    {
        std::lock_guard<std::mutex> lock(s.subscribeMutex);
        s.subscribeCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.dataMutex);
        s.dataCv.notify_all();
    }
}

void ClearDataQueue()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.dataMutex);
    s.dataQueue.clear();
}

void GetError(char16_t* destination)
{
    if (!destination)
        return;
    BleTransport::copyText(destination, 1024, BleTransport::errorText());
}
