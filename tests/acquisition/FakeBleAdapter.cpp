/*
 * Plays the platform side of Bluetooth LE in memory, with no radio behind it. A test builds a
 * device tree through addDevice or addDeviceWithId; the code under test then looks the device up,
 * walks its services and characteristics and registers handlers, and the test pushes data to those
 * through advertise or notify. Delivery runs on the calling thread over a copy of the handler map.
 * Status fields, error fields and the gate decide which call fails, throws or blocks, so they have
 * to be set before the call they are meant for.
 */
#include "FakeBleAdapter.h"

// Opening is final: nothing sets m_open back to false, so threads already held go on and a later
// wait() passes straight through.
void Gate::open()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
    }
    m_cv.notify_all();
}

void Gate::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Raised under the lock that waiting() takes, and the wait gives that lock up only once this
    // thread is blocked. A test that sees waiting() answer true therefore knows the platform call
    // has reached the gate.
    ++m_waiting;
    // The predicate lets a thread through when the gate was opened before it came, and sends it
    // back to sleep after a spurious wake-up.
    m_cv.wait(lock, [this] { return m_open; });
    --m_waiting;
}

bool Gate::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting > 0;
}

std::uint64_t FakeBleAdapter::FakeWatcher::addReceived(std::function<void(const Advertisement&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counter is raised before use, so the first token is 1 and 0 is never handed out.
    // Removing a handler does not free its token for reuse.
    m_handlers[++m_lastToken] = std::move(handler);
    return m_lastToken;
}

void FakeBleAdapter::FakeWatcher::removeReceived(std::uint64_t token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.erase(token);
}

void FakeBleAdapter::FakeWatcher::start()
{
    // Thrown before the flag is set, so a failed start leaves started as it was.
    if (startError)
        throw *startError;
    started = true;
}

void FakeBleAdapter::FakeWatcher::stop()
{
    // Counted before the possible throw, so failed stops are included; started stays true after
    // one.
    ++stopCalls;
    if (stopError)
        throw *stopError;
    started = false;
}

void FakeBleAdapter::FakeWatcher::advertise(const QString& name, std::uint64_t address, std::int16_t signalStrength)
{
    // Handlers run from a copy, without the lock: one that removes itself or adds another would
    // otherwise deadlock on this non-recursive mutex. The price is that a handler removed while a
    // delivery is under way may still get that advertisement.
    std::map<std::uint64_t, std::function<void(const Advertisement&)>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers = m_handlers;
    }
    Advertisement ad;
    ad.localName = name;
    ad.address = address;
    ad.signalStrength = signalStrength;
    for (auto& entry : handlers)
        entry.second(ad);
}

int FakeBleAdapter::FakeCharacteristic::writeClientCharacteristicConfiguration(int value)
{
    // A throw leaves both the counter and the last value untouched, whereas a refusal through
    // configurationStatus is still counted as a write.
    if (configurationError)
        throw *configurationError;
    ++configurationWrites;
    lastConfiguration = value;
    return configurationStatus;
}

std::uint64_t FakeBleAdapter::FakeCharacteristic::addValueChanged(ValueHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[++m_lastToken] = std::move(handler);
    return m_lastToken;
}

void FakeBleAdapter::FakeCharacteristic::removeValueChanged(std::uint64_t token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.erase(token);
}

int FakeBleAdapter::FakeCharacteristic::writeValue(const QByteArray& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused values are logged too, but only a successful write changes what readValue() gives
    // back.
    written.append(value);
    if (writeStatus == Success)
        storedValue = value;
    return writeStatus;
}

FakeBleAdapter::Characteristic::ReadResult FakeBleAdapter::FakeCharacteristic::readValue()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadResult{readStatus, storedValue};
}

void FakeBleAdapter::FakeCharacteristic::notify(const QByteArray& value)
{
    // Copied for the same reason as in advertise(): a handler may call removeValueChanged() on
    // this object while it runs.
    std::map<std::uint64_t, ValueHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers = m_handlers;
    }
    for (auto& entry : handlers)
        entry.second(*this, value);
}

int FakeBleAdapter::FakeCharacteristic::handlerCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_handlers.size());
}

FakeBleAdapter::Service::CharacteristicsResult FakeBleAdapter::FakeService::characteristicsForUuid(const QUuid& uuid)
{
    ++characteristicLookups;
    CharacteristicsResult result;
    // An unknown UUID is not an error here: the answer is Success with an empty list, which
    // callers must tell apart from a failed look-up.
    result.status = Success;
    for (const auto& c : characteristics) {
        if (c->uuid() == uuid)
            result.characteristics.push_back(c);
    }
    return result;
}

std::shared_ptr<FakeBleAdapter::FakeCharacteristic> FakeBleAdapter::FakeService::addCharacteristic(const QUuid& uuid,
                                                                                                 int properties)
{
    auto c = std::make_shared<FakeCharacteristic>(uuid, properties);
    // shared_from_this() needs this service to be owned by a shared_ptr already, as it is when it
    // comes from addService().
    c->m_service = shared_from_this();
    characteristics.push_back(c);
    return c;
}

FakeBleAdapter::Device::ServicesResult FakeBleAdapter::FakeDevice::servicesForUuid(const QUuid& uuid)
{
    // The number is taken before the gate, so a held call keeps its place. With failServiceLookups
    // at 3, calls 1 to 3 answer Unreachable and call 4 searches the list.
    const int call = ++serviceLookups;
    if (lookupGate)
        lookupGate->wait();
    // Checked ahead of the Unreachable count, so it wins when both are set. It is not cleared by
    // the throw and hits later look-ups as well.
    if (serviceError)
        throw *serviceError;
    ServicesResult result;
    if (call <= failServiceLookups) {
        result.status = Unreachable;
        return result;
    }
    result.status = Success;
    for (const auto& s : services) {
        if (s->uuid() == uuid)
            result.services.push_back(s);
    }
    return result;
}

std::shared_ptr<FakeBleAdapter::FakeService> FakeBleAdapter::FakeDevice::addService(const QUuid& uuid)
{
    auto s = std::make_shared<FakeService>(uuid);
    s->m_device = shared_from_this();
    services.push_back(s);
    return s;
}

int FakeBleAdapter::FakeDeviceInformation::pair(int pairingKinds, int, PairingRequest request)
{
    ++pairCalls;
    lastKinds = pairingKinds;
    // A missing request handler counts as a refusal, and that answer is recorded like a given one.
    const bool accepted = request ? request(requestedKind, pin) : false;
    answers.append(accepted);
    if (accepted) {
        paired = true;
        return Paired;
    }
    return 17; // RejectedByHandler
}

QUuid FakeBleAdapter::dataServiceUuid()
{
    return QUuid(QStringLiteral("{0000ffa0-0000-1000-8000-00805f9b34fb}"));
}

QUuid FakeBleAdapter::dataCharacteristicUuid()
{
    return QUuid(QStringLiteral("{0000ffa1-0000-1000-8000-00805f9b34fb}"));
}

std::shared_ptr<FakeBleAdapter::FakeDevice> FakeBleAdapter::addDevice(std::uint64_t address, int characteristicProperties)
{
    // Twelve upper-case hex digits with leading zeros: address 0x20 gives the id "000000000020".
    auto device = std::make_shared<FakeDevice>(QString::asprintf("%012llX", static_cast<unsigned long long>(address)));
    device->addService(dataServiceUuid())->addCharacteristic(dataCharacteristicUuid(), characteristicProperties);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second device at the same address takes the place of the first in the map; whoever holds
    // the first keeps it alive.
    m_devices[address] = device;
    return device;
}

std::shared_ptr<FakeBleAdapter::FakeDevice> FakeBleAdapter::addDeviceWithId(const QString& id)
{
    auto device = std::make_shared<FakeDevice>(id);
    device->addService(dataServiceUuid())->addCharacteristic(dataCharacteristicUuid(), PropertyNotify);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept apart from the address map, so deviceFromAddress() and dataCharacteristic() do not find
    // this device even if its id looks like an address.
    m_devicesById[id] = device;
    return device;
}

std::shared_ptr<FakeBleAdapter::FakeCharacteristic> FakeBleAdapter::dataCharacteristic(std::uint64_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(address);
    if (it == m_devices.end())
        return nullptr;
    for (const auto& s : it->second->services) {
        for (const auto& c : s->characteristics) {
            if (c->uuid() == dataCharacteristicUuid())
                return c;
        }
    }
    return nullptr;
}

std::shared_ptr<BleAdapter::Watcher> FakeBleAdapter::createWatcher()
{
    auto watcher = std::make_shared<FakeWatcher>();
    ++watchersCreated;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastWatcher = watcher;
    return watcher;
}

std::shared_ptr<BleAdapter::Device> FakeBleAdapter::deviceFromAddress(std::uint64_t address)
{
    // Misses are counted as well, and both kinds of look-up share this counter.
    ++deviceLookups;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devices.find(address);
    return it == m_devices.end() ? nullptr : it->second;
}

std::shared_ptr<BleAdapter::Device> FakeBleAdapter::deviceFromId(const QString& id)
{
    ++deviceLookups;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_devicesById.find(id);
    return it == m_devicesById.end() ? nullptr : it->second;
}

std::shared_ptr<FakeBleAdapter::FakeWatcher> FakeBleAdapter::lastWatcher() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastWatcher;
}
