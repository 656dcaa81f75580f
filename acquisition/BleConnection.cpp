/*
 * Keeps one device, one service and one characteristic open in the shared State and builds
 * subscribing, closing, resetting and quitting on them. retrieveCharacteristic asks
 * retrieveService, which asks retrieveDevice; each step reuses the held object when the ids match,
 * or else looks it up and stores it. Releasing runs the other way: closing the device first closes
 * the service, which first drops the characteristic and its value handler. Notifications arrive in
 * characteristicValueChanged and go into dataQueue as records. heldMutex guards the held fields:
 * the retrieve functions lock it themselves, while the release functions expect the caller to hold
 * it.
 */
#include "acquisition/BleTransportState.h"

#include <QThread>

#include <atomic>
#include <cstring>

namespace BleTransport {
namespace detail {

namespace {

// Shared between a waiting subscribeCharacteristic and its background work through a shared_ptr,
// so it stays valid when the caller returns before the work ends.
struct SubscribeCompletion {
    bool done = false; // guarded by the subscribe mutex
    bool result = false;
    // Set when the waiting caller gave up (aborted): a subscription completing later is not put in force.
    std::atomic<bool> abandoned{false};
};

// Swallows any exception from the call, so that the release functions go on to reset their
// pointers and ids even when the platform fails.
void closeQuietly(const std::function<void()>& close)
{
    try {
        close();
    } catch (...) {
        // A failed release leaves nothing the transport could do better.
    }
}

// Collects the values of the hexadecimal digits and skips all other characters, which lets
// addresses and UUIDs carry colons, dashes or braces. For example, "{0A-1f}" gives 0, 10, 1, 15.
std::vector<int> hexDigits(const QString& text)
{
    std::vector<int> digits;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            digits.push_back(u - '0');
        else if (u >= 'a' && u <= 'f')
            digits.push_back(u - 'a' + 10);
        else if (u >= 'A' && u <= 'F')
            digits.push_back(u - 'A' + 10);
    }
    return digits;
}

// Background part of a subscription: finds the characteristic, writes its client configuration,
// then registers the value handler. Success is set only after the last of these steps, and the
// outcome is published on each path, exceptions included, because a blocked caller has no other
// way to learn of the end.
void subscribeCharacteristicAsync(const QString& deviceId, const QString& serviceUuid, const QString& characteristicUuid,
                                  const std::shared_ptr<SubscribeCompletion>& completion)
{
    State& s = state();
    bool success = false;
    try {
        std::shared_ptr<BleAdapter::Characteristic> characteristic =
            retrieveCharacteristic(deviceId, serviceUuid, characteristicUuid);
        if (characteristic) {
            const int properties = characteristic->properties();
            int value = BleAdapter::ConfigureNone;
            // Indications win when the characteristic offers both, since this test comes first.
            if (properties & BleAdapter::PropertyIndicate)
                value = BleAdapter::ConfigureIndicate;
            else if (properties & BleAdapter::PropertyNotify)
                value = BleAdapter::ConfigureNotify;
            if (value == BleAdapter::ConfigureNone) {
                BLE_REPORT(QString::asprintf("Characteristic %s does not support notifications.",
                                             characteristicUuid.toUtf8().constData()));
            } else {
                // The remote configuration is written before any held state changes, so a refused
                // write leaves an existing registration as it was.
                const int status = characteristic->writeClientCharacteristicConfiguration(value);
                if (status != BleAdapter::Success) {
                    BLE_REPORT(QString::asprintf("Error subscribing to characteristic with uuid %s and status %d",
                                                 characteristicUuid.toUtf8().constData(), status));
                } else {
                    std::lock_guard<std::mutex> lock(s.heldMutex);
                    // Checked under the held-objects mutex: a caller that gave up resets the device after
                    // marking the completion, so either that reset or this check keeps the registration
                    // from staying in force with nobody reading the data queue.
                    if (!completion || !completion->abandoned.load()) {
                        // Removes the previous handler while its token is still stored; the
                        // assignments below overwrite that token. The local shared_ptr keeps the
                        // new characteristic alive even if it is the very object being released
                        // here.
                        releaseCharacteristic();
                        s.heldCharacteristic = characteristic;
                        s.heldCharacteristicId = characteristicUuid;
                        s.valueChangedToken = characteristic->addValueChanged(&characteristicValueChanged);
                        s.valueChangedCharacteristic = characteristic;
                        s.subscribed = true;
                        success = true;
                    }
                }
            }
        }
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("SubscribeCharacteristicAsync", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("SubscribeCharacteristicAsync catch: unknown exception"));
    }
    {
        // The waiter tests done under this same mutex, so the end cannot slip in between its test
        // and its wait.
        std::lock_guard<std::mutex> lock(s.subscribeMutex);
        if (completion) {
            completion->result = success;
            completion->done = true;
        }
    }
    // Several callers may wait on this one condition variable, each with its own completion, so
    // all are woken and each checks its own.
    s.subscribeCv.notify_all();
}

}

// Accepts a text holding exactly twelve hexadecimal digits, with or without separators, and gives
// nullopt for any other count. "01:23:45:67:89:AB" becomes 0x0123456789AB. retrieveDevice uses the
// nullopt case to treat the text as a platform device id instead.
std::optional<std::uint64_t> parseBluetoothAddress(const QString& text)
{
    const std::vector<int> digits = hexDigits(text);
    if (digits.size() != 12)
        return std::nullopt;
    std::uint64_t address = 0;
    for (int d : digits)
        address = (address << 4) | static_cast<std::uint64_t>(d);
    return address;
}

// Reads the digits in text order into the 8-4-4-2-2-2-2-2-2-2-2 fields of a QUuid. A shortened
// text is filled from the right: "180a" gives a first field of 0x180a0000, so callers need to pass
// the full form.
QUuid parseUuid(const QString& text)
{
    std::vector<int> digits = hexDigits(text);
    digits.resize(32, 0); // missing trailing digits count as zero; extra ones are ignored
    // Joins count digits starting at from, first digit highest; count must not exceed 8 for the
    // result to fit 32 bits. The digits 1, 8, 0, a give 0x180a.
    auto value = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = from; i < from + count; ++i)
            v = (v << 4) | static_cast<std::uint32_t>(digits[static_cast<std::size_t>(i)]);
        return v;
    };
    return QUuid(value(0, 8), static_cast<ushort>(value(8, 4)), static_cast<ushort>(value(12, 4)),
                 static_cast<uchar>(value(16, 2)), static_cast<uchar>(value(18, 2)), static_cast<uchar>(value(20, 2)),
                 static_cast<uchar>(value(22, 2)), static_cast<uchar>(value(24, 2)), static_cast<uchar>(value(26, 2)),
                 static_cast<uchar>(value(28, 2)), static_cast<uchar>(value(30, 2)));
}

// Writes lower-case digits in braces. parseUuid reads this form back to the same value, as it
// skips the braces and dashes.
QString uuidText(const QUuid& uuid)
{
    return QString::asprintf("{%08x-%04hx-%04hx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx}", uuid.data1,
                             uuid.data2, uuid.data3, uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3],
                             uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]);
}

// Returns the held device when the id matches, or else opens one and makes it the held device. A
// null result means the failure was already reported. pairFirst matters only for ids that do not
// parse as a Bluetooth address.
std::shared_ptr<BleAdapter::Device> retrieveDevice(const QString& deviceId, bool pairFirst)
{
    State& s = state();
    {
        // Locked for the comparison only. The lookup and pairing below can take long, and the
        // notification handler needs the same mutex.
        std::lock_guard<std::mutex> lock(s.heldMutex);
        if (s.heldDevice && !deviceId.isEmpty() && !s.heldDeviceId.isEmpty() && sameText(deviceId, s.heldDeviceId))
            return s.heldDevice;
    }
    std::shared_ptr<BleAdapter> adapter = platform();
    std::shared_ptr<BleAdapter::Device> device;
    if (const std::optional<std::uint64_t> address = parseBluetoothAddress(deviceId)) {
        device = adapter->deviceFromAddress(*address);
    } else if (pairFirst) {
        if (!pairDevice(deviceId)) {
            BLE_REPORT(QStringLiteral("Failed to pair with device."));
            return nullptr;
        }
        device = adapter->deviceFromId(deviceId);
    } else {
        device = adapter->deviceFromId(deviceId);
    }
    if (!device) {
        BLE_REPORT(QStringLiteral("Failed to connect to device."));
        return nullptr;
    }
    clearError();
    std::lock_guard<std::mutex> lock(s.heldMutex);
    // A different device is closed before its place is taken, and with it go its service and
    // characteristic, which would otherwise stay held under the wrong device id.
    if (s.heldDevice && (deviceId.isEmpty() || s.heldDeviceId.isEmpty() || !sameText(deviceId, s.heldDeviceId)))
        closeHeldDevice();
    s.heldDevice = device;
    s.heldDeviceId = deviceId;
    return device;
}

// Returns the held service when both ids match, or else looks it up on the device and holds it in
// place of the old one. Must be called without heldMutex, because it and retrieveDevice lock it
// and std::mutex is not recursive.
std::shared_ptr<BleAdapter::Service> retrieveService(const QString& deviceId, const QString& serviceUuid)
{
    State& s = state();
    {
        // An empty id never counts as a match, so it always leads to a new lookup.
        std::lock_guard<std::mutex> lock(s.heldMutex);
        if (s.heldService && !deviceId.isEmpty() && !serviceUuid.isEmpty() && !s.heldDeviceId.isEmpty()
            && !s.heldServiceId.isEmpty() && sameText(deviceId, s.heldDeviceId) && sameText(serviceUuid, s.heldServiceId))
            return s.heldService;
    }
    std::shared_ptr<BleAdapter::Device> device = retrieveDevice(deviceId, false);
    if (!device)
        return nullptr;
    const QUuid uuid = parseUuid(serviceUuid);
    std::shared_ptr<BleAdapter::Service> service;
    // Tries up to lookupAttempts times and pauses after each failed try, the last one included. An
    // empty list counts as a failure just like a bad status; of several matches the first is
    // taken.
    for (int attempt = 0; attempt < lookupAttempts; ++attempt) {
        BleAdapter::Device::ServicesResult result = device->servicesForUuid(uuid);
        if (result.status == BleAdapter::Success && !result.services.empty()) {
            service = result.services.front();
            break;
        }
        QThread::msleep(lookupPauseMs);
    }
    if (!service) {
        BLE_REPORT(QString::asprintf("Failed retrieving service %s.", serviceUuid.toUtf8().constData()));
        return nullptr;
    }
    clearError();
    std::lock_guard<std::mutex> lock(s.heldMutex);
    // heldMutex was free during the lookup, so another thread may have closed or replaced the held
    // device. The ids are compared again, and this device is put back if they no longer agree.
    if (deviceId.isEmpty() || s.heldDeviceId.isEmpty() || !sameText(deviceId, s.heldDeviceId)) {
        closeHeldDevice();
        s.heldDevice = device;
        s.heldDeviceId = deviceId;
    }
    // Must come before the new service is stored, since it clears the held service and its id. It
    // also drops the held characteristic, which belonged to the old service.
    closeHeldService();
    s.heldService = service;
    s.heldServiceId = serviceUuid;
    return service;
}

// Outermost of the three lookups, used by subscribing, reading, writing and the characteristic
// scan. On success the held device, service and characteristic all match the ids passed in. Like
// retrieveService, it must be called without heldMutex.
std::shared_ptr<BleAdapter::Characteristic> retrieveCharacteristic(const QString& deviceId, const QString& serviceUuid,
                                                                   const QString& characteristicUuid)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.heldMutex);
        if (s.heldCharacteristic && !deviceId.isEmpty() && !serviceUuid.isEmpty() && !characteristicUuid.isEmpty()
            && sameText(deviceId, s.heldDeviceId) && sameText(serviceUuid, s.heldServiceId)
            && sameText(characteristicUuid, s.heldCharacteristicId))
            return s.heldCharacteristic;
    }
    std::shared_ptr<BleAdapter::Service> service = retrieveService(deviceId, serviceUuid);
    if (!service)
        return nullptr;
    const QUuid uuid = parseUuid(characteristicUuid);
    std::shared_ptr<BleAdapter::Characteristic> characteristic;
    for (int attempt = 0; attempt < lookupAttempts; ++attempt) {
        BleAdapter::Service::CharacteristicsResult result = service->characteristicsForUuid(uuid);
        if (result.status == BleAdapter::Success && !result.characteristics.empty()) {
            characteristic = result.characteristics.front();
            break;
        }
        QThread::msleep(lookupPauseMs);
    }
    if (!characteristic) {
        BLE_REPORT(QString::asprintf("Failed retrieving characteristic %s.", characteristicUuid.toUtf8().constData()));
        return nullptr;
    }
    clearError();
    // Asked for before locking, so that the device can be put back below if another thread dropped
    // it meanwhile.
    std::shared_ptr<BleAdapter::Device> device = service->device();
    std::lock_guard<std::mutex> lock(s.heldMutex);
    // The device is settled before the service: closeHeldDevice also clears heldServiceId, so the
    // next test then sees an empty id and stores the service again.
    if (deviceId.isEmpty() || s.heldDeviceId.isEmpty() || !sameText(deviceId, s.heldDeviceId)) {
        closeHeldDevice();
        s.heldDevice = device;
        s.heldDeviceId = deviceId;
    }
    if (serviceUuid.isEmpty() || s.heldServiceId.isEmpty() || !sameText(serviceUuid, s.heldServiceId)) {
        closeHeldService();
        s.heldService = service;
        s.heldServiceId = serviceUuid;
    }
    // Only one characteristic is held at a time. Looking up a different one therefore also removes
    // the value handler of a subscription on the previous one.
    releaseCharacteristic();
    s.heldCharacteristic = characteristic;
    s.heldCharacteristicId = characteristicUuid;
    return characteristic;
}

// Removes the value handler, if registered, and forgets the characteristic. Call it with heldMutex
// held. Calling it with nothing held changes nothing, which lets the close functions run it
// unconditionally.
void releaseCharacteristic()
{
    State& s = state();
    if (s.subscribed) {
        // If the characteristic no longer exists, lock() gives null and there is no registration
        // left to remove. The flag is cleared in either case, and also when the removal throws.
        if (std::shared_ptr<BleAdapter::Characteristic> c = s.valueChangedCharacteristic.lock())
            closeQuietly([&] { c->removeValueChanged(s.valueChangedToken); });
        s.subscribed = false;
        s.valueChangedCharacteristic.reset();
    }
    s.heldCharacteristic.reset();
    s.heldCharacteristicId.clear();
}

// Call with heldMutex held. The characteristic goes first, so its handler is removed while the
// service is still open.
void closeHeldService()
{
    State& s = state();
    releaseCharacteristic();
    if (s.heldService) {
        std::shared_ptr<BleAdapter::Service> service = s.heldService;
        closeQuietly([&] { service->close(); });
        s.heldService.reset();
    }
    s.heldServiceId.clear();
}

// Call with heldMutex held. Closes from the inside out: characteristic, service, device.
// Afterwards all held pointers are null and all held ids are empty.
void closeHeldDevice()
{
    State& s = state();
    closeHeldService();
    if (s.heldDevice) {
        std::shared_ptr<BleAdapter::Device> device = s.heldDevice;
        closeQuietly([&] { device->close(); });
        s.heldDevice.reset();
    }
    s.heldDeviceId.clear();
}

// Value handler called by the platform for a subscribed characteristic. It turns the value into a
// self-contained record and queues it, so a reader needs no access to the held objects.
void characteristicValueChanged(BleAdapter::Characteristic& sender, const QByteArray& value)
{
    State& s = state();
    QString deviceId;
    QString serviceUuid;
    QString characteristicUuid;
    {
        // All three ids are copied under one lock so that they belong to the same moment. The lock
        // is released before the calls on sender below.
        std::lock_guard<std::mutex> lock(s.heldMutex);
        deviceId = s.heldDeviceId;
        serviceUuid = s.heldServiceId;
        characteristicUuid = s.heldCharacteristicId;
    }
    BleDataRecord record{};
    try {
        // The held ids are empty after a close, so the sender itself is asked. A UUID obtained
        // this way has the braced form of uuidText, which may differ in spelling from the text the
        // subscriber passed.
        if (characteristicUuid.isEmpty())
            characteristicUuid = uuidText(sender.uuid());
        if (serviceUuid.isEmpty())
            serviceUuid = uuidText(sender.service()->uuid());
        if (deviceId.isEmpty())
            deviceId = sender.service()->device()->deviceId();
    } catch (...) {
        // Without its ids the record could not be assigned to a source, so the value is dropped;
        // the exception must not reach the platform's caller.
        return;
    }
    copyText(record.characteristicUuid, 256, characteristicUuid);
    copyText(record.serviceUuid, 256, serviceUuid);
    copyText(record.deviceId, 256, deviceId);
    // The attribute protocol bounds a value to 512 bytes; anything longer is cut there.
    const int size = std::min(value.size(), static_cast<int>(sizeof(record.data)));
    std::memcpy(record.data, value.constData(), static_cast<std::size_t>(size));
    record.size = static_cast<std::uint16_t>(size);
    if (quitting())
        return;
    {
        std::lock_guard<std::mutex> lock(s.dataMutex);
        s.dataQueue.push_back(record);
    }
    s.dataCv.notify_one();
}

}
}

using namespace BleTransport::detail;

// With block set, waits for the outcome without a way to abort. Otherwise the subscription is only
// started, and the false returned says nothing about its success.
bool SubscribeCharacteristic(const char16_t* deviceId, const char16_t* serviceUuid, const char16_t* characteristicUuid,
                             bool block)
{
    if (block)
        return BleTransport::subscribeCharacteristic(deviceId, serviceUuid, characteristicUuid, nullptr);
    const QString device = BleTransport::text(deviceId);
    const QString service = BleTransport::text(serviceUuid);
    const QString characteristic = BleTransport::text(characteristicUuid);
    State& s = state();
    std::unique_lock<std::mutex> lock(s.subscribeMutex);
    runDetached([device, service, characteristic] {
        // No completion is passed because nobody waits, so the check for an abandoned caller does
        // not apply.
        subscribeCharacteristicAsync(device, service, characteristic, nullptr);
    });
    return false;
}

// Starts the subscription in the background and waits for it. Returns its result, or false if the
// wait ends early through the abort or Quit.
bool BleTransport::subscribeCharacteristic(const char16_t* deviceId, const char16_t* serviceUuid,
                                           const char16_t* characteristicUuid, const WaitAbort* abort)
{
    State& s = state();
    const QString device = BleTransport::text(deviceId);
    const QString service = BleTransport::text(serviceUuid);
    const QString characteristic = BleTransport::text(characteristicUuid);
    // Taken before the work starts and given up only inside the wait, so the work cannot publish
    // its end before this thread is ready to see it.
    std::unique_lock<std::mutex> lock(s.subscribeMutex);
    auto completion = std::make_shared<SubscribeCompletion>();
    if (abort && abort->aborted())
        return false;
    runDetached([device, service, characteristic, completion] {
        subscribeCharacteristicAsync(device, service, characteristic, completion);
    });
    // subscribeCv also wakes for other subscriptions, so the loop tests its own completion. done
    // is tested first: a result that is already there wins over an abort or quit.
    while (!completion->done) {
        if (abort && abort->aborted()) {
            completion->abandoned = true;
            return false;
        }
        if (quitting())
            return false;
        // The wait has no time limit. An abort or quit is acted on only after a wake-up, so
        // whoever requests one has to notify subscribeCv.
        s.subscribeCv.wait(lock);
    }
    return completion->result;
}

// Returns the transport to a fresh state. The id decides only whether the held device is closed,
// and an empty id matches whichever is held; the queues, scans and quit flag are reset in any
// case. The queue of advertised devices is left alone.
void ResetDevice(const char16_t* deviceId)
{
    State& s = state();
    const QString id = BleTransport::text(deviceId);
    {
        std::lock_guard<std::mutex> lock(s.heldMutex);
        if (id.isEmpty() || (!s.heldDeviceId.isEmpty() && sameText(id, s.heldDeviceId)))
            closeHeldDevice();
    }
    {
        std::lock_guard<std::mutex> lock(s.dataMutex);
        s.dataQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s.serviceMutex);
        s.serviceQueue.clear();
        // Marked as finished and notified, so that nobody keeps waiting for records of the scan
        // just cut off.
        s.serviceScanFinished = true;
        ++s.serviceScanGeneration; // a scan still running no longer delivers into the emptied queue
        s.serviceCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.characteristicMutex);
        s.characteristicQueue.clear();
        s.characteristicScanFinished = true;
        // Works as for services: a scan started as number 5 finds 6 here, and so adds neither its
        // record nor its end.
        ++s.characteristicScanGeneration;
        s.characteristicCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.quitMutex);
        // Takes back an earlier Quit, after which notifications are queued again.
        s.quitFlag = false;
    }
}

// Closes the held objects only; unlike ResetDevice it leaves queues, scans and the quit flag as
// they are. An empty id closes whichever device is held.
void CloseDevice(const char16_t* deviceId)
{
    State& s = state();
    const QString id = BleTransport::text(deviceId);
    std::lock_guard<std::mutex> lock(s.heldMutex);
    if (id.isEmpty() || (!s.heldDeviceId.isEmpty() && sameText(id, s.heldDeviceId)))
        closeHeldDevice();
}

// Answers for the held device only: any other id, and here an empty one too, gives false. A
// platform exception also counts as not connected. The mutex stays locked during the query, so no
// other thread can close the device meanwhile.
bool IsDeviceConnected(const char16_t* deviceId)
{
    State& s = state();
    const QString id = BleTransport::text(deviceId);
    std::lock_guard<std::mutex> lock(s.heldMutex);
    if (!s.heldDevice || id.isEmpty() || s.heldDeviceId.isEmpty() || !sameText(id, s.heldDeviceId))
        return false;
    try {
        return s.heldDevice->isConnected();
    } catch (...) {
        return false;
    }
}

// Raises the quit flag, then stops scanning, wakes the waiters of each queue, closes the device
// and empties the queues. The flag stays set until ResetDevice or StartDeviceScan clears it.
void Quit()
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.quitMutex);
        // Set before any wake-up below; a waiter woken earlier would find no reason to stop and
        // would wait again.
        s.quitFlag = true;
    }
    // Locks deviceMutex itself, so it has to be called outside the block that follows.
    StopDeviceScan();
    // Each wake-up is given with the queue's mutex held, so a waiter between its quit check and its wait cannot miss it.
    {
        std::lock_guard<std::mutex> lock(s.deviceMutex);
        s.deviceCv.notify_all();
        s.deviceQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s.serviceMutex);
        s.serviceCv.notify_all();
        s.serviceQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s.characteristicMutex);
        s.characteristicCv.notify_all();
        s.characteristicQueue.clear();
    }
    {
        std::lock_guard<std::mutex> lock(s.subscribeMutex);
        // Ends the loop in subscribeCharacteristic, which then sees the quit flag and returns
        // false.
        s.subscribeCv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(s.heldMutex);
        closeHeldDevice();
    }
    {
        // Comes after closing the device, so that values queued until the handler was removed are
        // dropped as well.
        std::lock_guard<std::mutex> lock(s.dataMutex);
        s.dataCv.notify_all();
        s.dataQueue.clear();
    }
}
