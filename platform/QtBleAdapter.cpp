/*
 * Puts a blocking interface for Bluetooth Low Energy on top of Qt Bluetooth, whose answers come as
 * signals. The Qt objects live on one platform thread; a request runs its first step there with
 * call(), ties the signals to a shared Completion and waits for it on the calling thread, up to a
 * time limit. What queued work needs is held in shared cores, so it can outlast the object that
 * posted it. A characteristic keeps its service alive and a service its device, so the connection
 * lasts as long as anything using it. Scanning, connecting and pairing first ask the system bus
 * whether BlueZ is there.
 */
#include "platform/BleAdapter.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <type_traits>

namespace {

// The first limit covers connecting and service discovery together, since one Completion spans
// both. The second applies to each GATT step by itself, and the third to a whole pairing,
// including the time the request handler takes to answer.
constexpr int kConnectWaitMs = 20000;
constexpr int kGattWaitMs = 10000;
constexpr int kPairWaitMs = 30000;

// The thread on which every Qt Bluetooth object of the adapter lives; it stands in for the platform's
// threads. It runs for the rest of the process once started.
class PlatformThread {
public:
    PlatformThread()
    {
        m_thread.setObjectName(QStringLiteral("ble-platform"));
        m_thread.start();
        // Made on the constructing thread and then moved, as an object can only be pushed away
        // from the thread it lives on. Lambdas invoked on it run on m_thread.
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
    }
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    QObject* context() const { return m_context; }
    bool isCurrent() const { return QThread::currentThread() == &m_thread; }

    // Runs f on the platform thread, waits, and hands back its result or its exception.
    template <typename F>
    auto call(F f) -> decltype(f())
    {
        using R = decltype(f());
        // A blocking queued call to the current thread would deadlock, so work that is already on
        // the platform thread runs at once.
        if (isCurrent())
            return f();
        // An exception must not escape into Qt's event loop, so it is caught over there, carried
        // across and thrown again in the caller.
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(m_context, [&] {
                try {
                    f();
                } catch (...) {
                    failure = std::current_exception();
                }
            }, Qt::BlockingQueuedConnection);
            if (failure)
                std::rethrow_exception(failure);
        } else {
            // A result type needs a default constructor and assignment, because the lambda can
            // only fill in a variable that already exists.
            R result{};
            QMetaObject::invokeMethod(m_context, [&] {
                try {
                    result = f();
                } catch (...) {
                    failure = std::current_exception();
                }
            }, Qt::BlockingQueuedConnection);
            if (failure)
                std::rethrow_exception(failure);
            return result;
        }
    }

    // Runs f on the platform thread later, without waiting.
    template <typename F>
    void post(F f)
    {
        // f is copied and may run after the poster is gone, so it must own what it uses and
        // capture no locals by reference. Nobody waits for it, so an exception has no receiver and
        // ends here.
        QMetaObject::invokeMethod(m_context, [f] {
            try {
                f();
            } catch (...) {
            }
        }, Qt::QueuedConnection);
    }

private:
    QThread m_thread;
    QObject* m_context = nullptr;
};

const BlePlatformError& noAdapterError()
{
    // Carries Qt's own code for a missing adapter, so callers see the same number whether this
    // check or the discovery agent found it out.
    static const BlePlatformError error{static_cast<std::uint32_t>(QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError),
                                        QStringLiteral("No Bluetooth adapter is present")};
    return error;
}

std::shared_ptr<PlatformThread> platformThread()
{
    // Never destroyed: platform work may still be finishing when the process ends.
    static std::shared_ptr<PlatformThread>* thread = new std::shared_ptr<PlatformThread>(std::make_shared<PlatformThread>());
    return *thread;
}

// One answer that arrives later through a signal; the first answer wins.
template <typename T>
class Completion {
public:
    // Later answers are ignored: if discovery finishes and the device then disconnects, the true
    // already stored is not overwritten by false.
    void set(const T& value)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done)
                return;
            m_done = true;
            m_value = value;
        }
        m_cv.notify_all();
    }
    // An answer that came before the wait is found at once through m_done. On a timeout 'value' is
    // left untouched, so callers fill it beforehand with the status a timeout shall mean.
    bool wait(int timeoutMs, T& value)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; }))
            return false;
        value = m_value;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    T m_value{};
};

// Signal connections made for one request, dropped once the request has its answer.
class RequestConnections {
public:
    explicit RequestConnections(PlatformThread& thread) : m_thread(thread) {}
    ~RequestConnections()
    {
        // The list is copied because the lambda runs after this object is gone. Until then a
        // signal may still arrive, which is why the handlers hold their Completion by shared
        // pointer and not by reference.
        auto connections = m_connections;
        m_thread.post([connections] {
            for (const QMetaObject::Connection& c : connections)
                QObject::disconnect(c);
        });
    }
    RequestConnections(const RequestConnections&) = delete;
    RequestConnections& operator=(const RequestConnections&) = delete;
    // Has no lock: it is called inside PlatformThread::call(), while the requesting thread that
    // owns this object waits.
    void add(const QMetaObject::Connection& c) { m_connections.push_back(c); }

private:
    PlatformThread& m_thread;
    std::vector<QMetaObject::Connection> m_connections;
};

QString addressText(std::uint64_t address)
{
    // Twelve upper-case hex digits, padded with zeros: 0x1A2B3C becomes "0000001A2B3C".
    return QString::asprintf("%012llX", static_cast<unsigned long long>(address));
}

using Handlers = std::map<std::uint64_t, std::function<void(const BleAdapter::Advertisement&)>>;

// State shared by a watcher, its queued work and the agent's signal handlers. The mutex guards the
// handlers and lastToken, which callers change while the platform thread reads; the agent needs no
// lock because only one thread touches it.
struct WatcherCore {
    QBluetoothDeviceDiscoveryAgent* agent = nullptr; // platform thread only
    std::mutex mutex;
    Handlers handlers;
    std::uint64_t lastToken = 0;
};

class QtWatcher final : public BleAdapter::Watcher {
public:
    QtWatcher() : m_thread(platformThread()), m_core(std::make_shared<WatcherCore>()) {}
    ~QtWatcher() override
    {
        // The lambda takes the core and not 'this', since the destructor does not wait for it.
        // Deleting the agent also drops its connections, and with them the references they hold to
        // the core.
        std::shared_ptr<WatcherCore> core = m_core;
        m_thread->post([core] {
            if (core->agent) {
                core->agent->stop();
                core->agent->deleteLater();
                core->agent = nullptr;
            }
        });
    }

    void setActiveScanning() override {} // BlueZ scans actively: names sent only in scan responses are seen

    std::uint64_t addReceived(std::function<void(const BleAdapter::Advertisement&)> handler) override
    {
        std::lock_guard<std::mutex> lock(m_core->mutex);
        // Tokens count up from 1 and are not reused after a removal, so an old token cannot remove
        // a newer handler.
        m_core->handlers[++m_core->lastToken] = std::move(handler);
        return m_core->lastToken;
    }

    void removeReceived(std::uint64_t token) override
    {
        // Advertisements are delivered from a copy of the table, so a delivery already under way
        // may still call the removed handler once.
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->handlers.erase(token);
    }

    void start() override
    {
        std::shared_ptr<WatcherCore> core = m_core;
        // A BlePlatformError thrown in here reaches the caller of start(), because call() throws
        // it again on the calling thread.
        m_thread->call([core] {
            // The agent is made only once the service is known to be there: Qt Bluetooth
            // warns on standard error when it looks for BlueZ and finds none.
            if (!core->agent && !bluetoothServiceRunning())
                throw noAdapterError();
            // BlueZ may be there without any adapter, so this is asked separately, and again on
            // each start.
            if (QBluetoothLocalDevice::allDevices().isEmpty())
                throw noAdapterError();
            // The agent outlives stop(), so a restart uses it again and its signals are connected
            // only once.
            if (!core->agent)
                makeAgent(core);
            core->agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
            // A failure that shows straight after starting becomes an exception with the agent's
            // own code and text.
            if (core->agent->error() != QBluetoothDeviceDiscoveryAgent::NoError)
                throw BlePlatformError{static_cast<std::uint32_t>(core->agent->error()), core->agent->errorString()};
        });
    }

    void stop() override
    {
        std::shared_ptr<WatcherCore> core = m_core;
        // Does not wait: the scan may go on for a moment after stop() has returned.
        m_thread->post([core] {
            if (core->agent)
                core->agent->stop();
        });
    }

private:
    static void makeAgent(const std::shared_ptr<WatcherCore>& core)
    {
        core->agent = new QBluetoothDeviceDiscoveryAgent;
        core->agent->setLowEnergyDiscoveryTimeout(0); // scan until stopped
        auto report = [core](const QBluetoothDeviceInfo& info) {
            // A bit test, so devices that speak both classic Bluetooth and Low Energy pass and
            // purely classic ones are dropped.
            if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
                return;
            BleAdapter::Advertisement ad;
            ad.localName = info.name();
            ad.address = info.address().toUInt64();
            ad.signalStrength = info.rssi();
            Handlers handlers;
            {
                // Copied under the lock and called without it, so a handler may itself add or
                // remove handlers without a deadlock. Such a change counts from the next
                // advertisement on.
                std::lock_guard<std::mutex> lock(core->mutex);
                handlers = core->handlers;
            }
            for (auto& entry : handlers)
                entry.second(ad);
        };
        // With the agent as context the handler runs on the platform thread and ends with the
        // agent. Updates are reported as well, so a device already seen is announced again when
        // its data changes.
        QObject::connect(core->agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, core->agent, report);
        QObject::connect(core->agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, core->agent,
                         [report](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { report(info); });
    }

    std::shared_ptr<PlatformThread> m_thread;
    std::shared_ptr<WatcherCore> m_core;
};

// State shared by a device and its queued work. 'connected' is atomic because isConnected() reads
// it on the caller's thread while the platform thread writes it.
struct DeviceCore {
    QLowEnergyController* controller = nullptr; // platform thread only
    std::atomic<bool> connected{false};
};

// Shared by a service and its characteristics. Closing the service sets the pointer to null here,
// so each use has to test it first, on the platform thread.
struct ServiceCore {
    QLowEnergyService* service = nullptr; // platform thread only
};

class QtDevice;
class QtService;

// Keeps only the uuid and looks the Qt characteristic up in the service each time. Holding the
// service matters: its destructor closes it, which would leave this object with nothing to talk
// to.
class QtCharacteristic final : public BleAdapter::Characteristic, public std::enable_shared_from_this<QtCharacteristic> {
public:
    QtCharacteristic(std::shared_ptr<QtService> service, std::shared_ptr<ServiceCore> core, const QBluetoothUuid& uuid)
        : m_thread(platformThread()), m_service(std::move(service)), m_core(std::move(core)), m_uuid(uuid),
          m_handlers(std::make_shared<HandlerTable>())
    {
    }
    ~QtCharacteristic() override
    {
        // Posted work runs in order, so a connection still queued by addValueChanged() is made
        // before this removes it.
        auto handlers = m_handlers;
        m_thread->post([handlers] { QObject::disconnect(handlers->connection); });
    }

    QUuid uuid() const override { return m_uuid; }
    std::shared_ptr<BleAdapter::Service> service() const override;

    int properties() const override
    {
        auto core = m_core;
        const QBluetoothUuid uuid = m_uuid;
        // Waits for the platform thread; a closed service answers 0, which is no property at all.
        return m_thread->call([core, uuid] {
            return core->service ? static_cast<int>(core->service->characteristic(uuid).properties()) : 0;
        });
    }

    int writeClientCharacteristicConfiguration(int configurationValue) override
    {
        RequestConnections requests(*m_thread);
        auto done = std::make_shared<Completion<int>>();
        const bool started = m_thread->call([&] {
            QLowEnergyService* s = m_core->service;
            if (!s)
                return false;
            const QLowEnergyDescriptor cccd =
                s->characteristic(m_uuid).descriptor(QBluetoothUuid::ClientCharacteristicConfiguration);
            if (!cccd.isValid())
                return false;
            // The signals are connected before the write is sent, so its answer cannot be missed.
            // The same order holds in the other requests.
            requests.add(QObject::connect(s, &QLowEnergyService::descriptorWritten, m_thread->context(),
                                          [done](const QLowEnergyDescriptor&, const QByteArray&) { done->set(BleAdapter::Success); }));
            requests.add(QObject::connect(s, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error),
                                          m_thread->context(),
                                          [done](QLowEnergyService::ServiceError) { done->set(BleAdapter::ProtocolError); }));
            // The value is 16 bits, low byte first: bit 0 asks for notifications and bit 1 for
            // indications, so indicate is 0x0002, sent as 02 00. Any other setting turns both off.
            const QByteArray value = configurationValue == BleAdapter::ConfigureIndicate ? QByteArray::fromHex("0200")
                                     : configurationValue == BleAdapter::ConfigureNotify ? QByteArray::fromHex("0100")
                                                                                        : QByteArray::fromHex("0000");
            s->writeDescriptor(cccd, value);
            return true;
        });
        // A closed service and a characteristic without this descriptor are both answered here,
        // without waiting.
        if (!started)
            return BleAdapter::ProtocolError;
        // Remains the answer if neither signal comes in time.
        int status = BleAdapter::Unreachable;
        done->wait(kGattWaitMs, status);
        return status;
    }

    std::uint64_t addValueChanged(ValueHandler handler) override
    {
        std::uint64_t token;
        {
            std::lock_guard<std::mutex> lock(m_handlers->mutex);
            m_handlers->handlers[++m_handlers->lastToken] = std::move(handler);
            token = m_handlers->lastToken;
        }
        // Weak, so that a connection does not keep its characteristic alive. shared_from_this()
        // needs the object to be owned by a shared pointer already.
        std::weak_ptr<QtCharacteristic> weak = shared_from_this();
        auto handlers = m_handlers;
        auto core = m_core;
        const QBluetoothUuid uuid = m_uuid;
        // The token is handed back before the connection is made, so a change arriving in between
        // is not delivered.
        m_thread->post([weak, handlers, core, uuid, context = m_thread->context()] {
            // One connection serves all handlers of the characteristic: the first call makes it
            // and later ones find it here. With the service closed none is made.
            if (handlers->connection || !core->service)
                return;
            handlers->connection = QObject::connect(
                core->service, &QLowEnergyService::characteristicChanged, context,
                [weak, handlers, uuid](const QLowEnergyCharacteristic& ch, const QByteArray& value) {
                    // The signal speaks for the whole service, so changes of other characteristics
                    // have to be left out.
                    if (ch.uuid() != uuid)
                        return;
                    // The strong pointer keeps the characteristic alive until its handlers have
                    // returned; if it is already gone, the value is dropped.
                    std::shared_ptr<QtCharacteristic> self = weak.lock();
                    if (!self)
                        return;
                    std::map<std::uint64_t, ValueHandler> copy;
                    {
                        // As in the watcher, the handlers run without the lock and may change the
                        // table themselves.
                        std::lock_guard<std::mutex> lock(handlers->mutex);
                        copy = handlers->handlers;
                    }
                    for (auto& entry : copy)
                        entry.second(*self, value);
                });
        });
        return token;
    }

    void removeValueChanged(std::uint64_t token) override
    {
        // The connection stays even when the last handler goes: values then meet an empty table,
        // and the destructor disconnects it.
        std::lock_guard<std::mutex> lock(m_handlers->mutex);
        m_handlers->handlers.erase(token);
    }

    int writeValue(const QByteArray& value) override
    {
        RequestConnections requests(*m_thread);
        auto done = std::make_shared<Completion<int>>();
        const bool started = m_thread->call([&] {
            QLowEnergyService* s = m_core->service;
            if (!s)
                return false;
            requests.add(QObject::connect(s, &QLowEnergyService::characteristicWritten, m_thread->context(),
                                          [done, uuid = m_uuid](const QLowEnergyCharacteristic& ch, const QByteArray&) {
                                              // Answers for other characteristics of the same
                                              // service must not complete this write.
                                              if (ch.uuid() == uuid)
                                                  done->set(BleAdapter::Success);
                                          }));
            requests.add(QObject::connect(s, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error),
                                          m_thread->context(),
                                          [done](QLowEnergyService::ServiceError) { done->set(BleAdapter::ProtocolError); }));
            // Without a mode argument Qt writes with response, which is what makes
            // characteristicWritten arrive as the confirmation.
            s->writeCharacteristic(s->characteristic(m_uuid), value);
            return true;
        });
        if (!started)
            return BleAdapter::Unreachable;
        int status = BleAdapter::Unreachable;
        done->wait(kGattWaitMs, status);
        return status;
    }

    ReadResult readValue() override
    {
        RequestConnections requests(*m_thread);
        auto done = std::make_shared<Completion<ReadResult>>();
        const bool started = m_thread->call([&] {
            QLowEnergyService* s = m_core->service;
            if (!s)
                return false;
            requests.add(QObject::connect(s, &QLowEnergyService::characteristicRead, m_thread->context(),
                                          [done, uuid = m_uuid](const QLowEnergyCharacteristic& ch, const QByteArray& value) {
                                              if (ch.uuid() == uuid)
                                                  done->set(ReadResult{BleAdapter::Success, value});
                                          }));
            requests.add(QObject::connect(s, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error),
                                          m_thread->context(), [done](QLowEnergyService::ServiceError) {
                                              done->set(ReadResult{BleAdapter::ProtocolError, {}});
                                          }));
            s->readCharacteristic(s->characteristic(m_uuid));
            return true;
        });
        // Keeps its default value when the service is closed or no answer comes in time.
        ReadResult result;
        if (started)
            done->wait(kGattWaitMs, result);
        return result;
    }

private:
    // Held by shared pointer, since the signal handler and queued work use it apart from the
    // characteristic. The mutex covers the handlers and lastToken; the connection relies on being
    // touched by one thread only.
    struct HandlerTable {
        std::mutex mutex;
        std::map<std::uint64_t, ValueHandler> handlers;
        std::uint64_t lastToken = 0;
        QMetaObject::Connection connection; // platform thread only
    };

    std::shared_ptr<PlatformThread> m_thread;
    std::shared_ptr<QtService> m_service;
    std::shared_ptr<ServiceCore> m_core;
    QBluetoothUuid m_uuid;
    std::shared_ptr<HandlerTable> m_handlers;
};

// Wraps a service object whose details have already been discovered, and owns it from then on:
// close() is what deletes it, on the platform thread.
class QtService final : public BleAdapter::Service, public std::enable_shared_from_this<QtService> {
public:
    QtService(std::shared_ptr<QtDevice> device, QLowEnergyService* service, const QUuid& uuid)
        : m_thread(platformThread()), m_device(std::move(device)), m_core(std::make_shared<ServiceCore>()), m_uuid(uuid)
    {
        m_core->service = service;
    }
    ~QtService() override { close(); }

    QUuid uuid() const override { return m_uuid; }
    std::shared_ptr<BleAdapter::Device> device() const override;

    void close() override
    {
        auto core = m_core;
        m_thread->post([core] {
            // Can run twice, as the destructor closes again after an explicit close(); the second
            // time the pointer is null and nothing is deleted.
            if (core->service)
                core->service->deleteLater();
            core->service = nullptr;
        });
    }

    CharacteristicsResult characteristicsForUuid(const QUuid& uuid) override
    {
        CharacteristicsResult result;
        auto core = m_core;
        // Three answers: -1 for a closed service, 0 for no such characteristic and 1 for a valid
        // one. Only -1 leaves the default status; 0 gives Success with an empty list.
        const int found = m_thread->call([core, uuid] {
            if (!core->service)
                return -1;
            return core->service->characteristic(QBluetoothUuid(uuid)).isValid() ? 1 : 0;
        });
        if (found < 0)
            return result;
        result.status = BleAdapter::Success;
        // The characteristic receives this service as a shared pointer, so a caller may drop the
        // service and keep just the characteristic.
        if (found)
            result.characteristics.push_back(std::make_shared<QtCharacteristic>(shared_from_this(), m_core, QBluetoothUuid(uuid)));
        return result;
    }

private:
    std::shared_ptr<PlatformThread> m_thread;
    std::shared_ptr<QtDevice> m_device;
    std::shared_ptr<ServiceCore> m_core;
    QUuid m_uuid;
};

// Making a device contacts nothing. The first servicesForUuid() connects, and later calls use the
// same controller until close() deletes it; a call after that makes a new one.
class QtDevice final : public BleAdapter::Device, public std::enable_shared_from_this<QtDevice> {
public:
    explicit QtDevice(std::uint64_t address)
        : m_thread(platformThread()), m_core(std::make_shared<DeviceCore>()), m_address(address)
    {
    }
    ~QtDevice() override { close(); }

    QString deviceId() const override { return addressText(m_address); }
    bool isConnected() const override { return m_core->connected.load(); }

    void close() override
    {
        auto core = m_core;
        m_thread->post([core] {
            if (!core->controller)
                return;
            core->controller->disconnectFromDevice();
            core->controller->deleteLater();
            core->controller = nullptr;
            // Cleared by hand, so the flag does not depend on a last disconnected signal from a
            // controller that is about to be deleted.
            core->connected = false;
        });
    }

    ServicesResult servicesForUuid(const QUuid& uuid) override
    {
        ServicesResult result;
        // A failed connection leaves the default status, which callers can tell from a device that
        // merely lacks the service.
        if (!connectAndDiscover())
            return result;
        RequestConnections requests(*m_thread);
        auto discovered = std::make_shared<Completion<bool>>();
        auto core = m_core;
        QLowEnergyService* service = m_thread->call([&]() -> QLowEnergyService* {
            if (!core->controller)
                return nullptr;
            QLowEnergyService* s = core->controller->createServiceObject(QBluetoothUuid(uuid));
            if (!s)
                return nullptr;
            requests.add(QObject::connect(s, &QLowEnergyService::stateChanged, m_thread->context(),
                                          [discovered](QLowEnergyService::ServiceState state) {
                                              // Other states are passed on the way; only
                                              // ServiceDiscovered means that the characteristics
                                              // can be looked up.
                                              if (state == QLowEnergyService::ServiceDiscovered)
                                                  discovered->set(true);
                                          }));
            requests.add(QObject::connect(s, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error),
                                          m_thread->context(), [discovered](QLowEnergyService::ServiceError) { discovered->set(false); }));
            s->discoverDetails();
            return s;
        });
        // From here on the device has been reached, so a service it does not have gives Success
        // with an empty list.
        result.status = BleAdapter::Success;
        if (!service)
            return result;
        bool ok = false;
        if (!discovered->wait(kGattWaitMs, ok) || !ok) {
            // No QtService owns the object yet, so it has to be deleted here, and on the thread it
            // lives on.
            m_thread->post([service] { service->deleteLater(); });
            result.status = BleAdapter::Unreachable;
            return result;
        }
        result.services.push_back(std::make_shared<QtService>(shared_from_this(), service, uuid));
        return result;
    }

private:
    // Brings the controller to the discovered state and waits for it. True means that service
    // objects can be created; false covers a missing BlueZ, an error, a lost connection and a
    // timeout alike.
    bool connectAndDiscover()
    {
        RequestConnections requests(*m_thread);
        auto ready = std::make_shared<Completion<bool>>();
        auto core = m_core;
        const std::uint64_t address = m_address;
        const bool asked = m_thread->call([&] {
            if (!core->controller) {
                if (!bluetoothServiceRunning())
                    return false;
                core->controller = QLowEnergyController::createCentral(QBluetoothDeviceInfo(
                    QBluetoothAddress(address), QString(), QBluetoothDeviceInfo::LowEnergyCoreConfiguration));
                // These two connections last as long as the controller and are therefore not added
                // to 'requests': isConnected() has to stay right after this request is over.
                QObject::connect(core->controller, &QLowEnergyController::connected, m_thread->context(),
                                 [core] { core->connected = true; });
                QObject::connect(core->controller, &QLowEnergyController::disconnected, m_thread->context(),
                                 [core] { core->connected = false; });
            }
            QLowEnergyController* c = core->controller;
            // Nothing is left to do, and no signal would come, so the answer is given here and the
            // wait below returns at once.
            if (c->state() == QLowEnergyController::DiscoveredState) {
                ready->set(true);
                return true;
            }
            // The steps follow each other by signal: connected starts the service discovery, and
            // discoveryFinished gives the answer.
            requests.add(QObject::connect(c, &QLowEnergyController::connected, m_thread->context(), [c] { c->discoverServices(); }));
            requests.add(QObject::connect(c, &QLowEnergyController::discoveryFinished, m_thread->context(), [ready] { ready->set(true); }));
            requests.add(QObject::connect(c, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error),
                                          m_thread->context(), [ready](QLowEnergyController::Error) { ready->set(false); }));
            // A connection lost on the way ends the wait early instead of using up the 20 seconds.
            requests.add(QObject::connect(c, &QLowEnergyController::disconnected, m_thread->context(), [ready] { ready->set(false); }));
            // In any other state a connection or discovery is already under way; nothing is
            // started, and the signals of that work give the answer.
            if (c->state() == QLowEnergyController::UnconnectedState)
                c->connectToDevice();
            else if (c->state() == QLowEnergyController::ConnectedState)
                c->discoverServices();
            return true;
        });
        if (!asked)
            return false;
        bool ok = false;
        return ready->wait(kConnectWaitMs, ok) && ok;
    }

    std::shared_ptr<PlatformThread> m_thread;
    std::shared_ptr<DeviceCore> m_core;
    std::uint64_t m_address;
};

// Defined after both classes because turning the QtService pointer into one to its base needs the
// complete type. The same holds for QtService::device() and QtDevice.
std::shared_ptr<BleAdapter::Service> QtCharacteristic::service() const
{
    return m_service;
}

std::shared_ptr<BleAdapter::Device> QtService::device() const
{
    return m_device;
}

class QtDeviceInformation final : public BleAdapter::DeviceInformation {
public:
    QtDeviceInformation(const QString& id, const QString& colonAddress)
        : m_thread(platformThread()), m_id(id), m_address(colonAddress)
    {
    }

    QString id() const override { return m_id; }

    bool isPaired() const override
    {
        const QBluetoothAddress address = m_address;
        return m_thread->call([address] {
            QBluetoothLocalDevice local;
            // Paired and authorised pairings both count; without a usable adapter the answer is
            // false.
            return local.isValid() && local.pairingStatus(address) != QBluetoothLocalDevice::Unpaired;
        });
    }

    void update(const BleAdapter::DeviceInformationUpdate& update) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = update.properties.begin(); it != update.properties.end(); ++it)
            m_properties.insert(it.key(), it.value());
    }

    // Confirmations reach the request handler; nothing is accepted without its answer.
    int pair(int pairingKinds, int, PairingRequest request) override
    {
        RequestConnections requests(*m_thread);
        auto done = std::make_shared<Completion<int>>();
        const QBluetoothAddress address = m_address;
        // The object is handed out of the lambda because it must live until the wait is over: its
        // signals bring the questions and the result.
        QBluetoothLocalDevice* local = m_thread->call([&]() -> QBluetoothLocalDevice* {
            if (!bluetoothServiceRunning())
                return nullptr;
            auto* device = new QBluetoothLocalDevice;
            if (!device->isValid()) {
                delete device;
                return nullptr;
            }
            requests.add(QObject::connect(device, &QBluetoothLocalDevice::pairingFinished, m_thread->context(),
                                          [done](const QBluetoothAddress&, QBluetoothLocalDevice::Pairing pairing) {
                                              // Pairing can also finish as Unpaired, which is a
                                              // failure; both paired states count as success.
                                              done->set(pairing == QBluetoothLocalDevice::Unpaired ? int(BleAdapter::PairingFailed)
                                                                                                   : int(BleAdapter::Paired));
                                          }));
            requests.add(QObject::connect(device, &QBluetoothLocalDevice::error, m_thread->context(),
                                          [done](QBluetoothLocalDevice::Error) { done->set(BleAdapter::PairingFailed); }));
            requests.add(QObject::connect(device, &QBluetoothLocalDevice::pairingDisplayConfirmation, m_thread->context(),
                                          [device, request, pairingKinds](const QBluetoothAddress&, const QString& pin) {
                                              // Accepted only if the caller allowed this kind,
                                              // gave a handler and the handler agrees. The handler
                                              // runs on the platform thread and holds up all other
                                              // work there until it returns.
                                              const bool accept = (pairingKinds & BleAdapter::ConfirmPinMatch) && request
                                                                  && request(BleAdapter::ConfirmPinMatch, pin);
                                              device->pairingConfirmation(accept);
                                          }));
            requests.add(QObject::connect(device, &QBluetoothLocalDevice::pairingDisplayPinCode, m_thread->context(),
                                          [device, request, pairingKinds, address](const QBluetoothAddress&, const QString& pin) {
                                              const bool accept = (pairingKinds & BleAdapter::DisplayPin) && request
                                                                  && request(BleAdapter::DisplayPin, pin);
                                              // A displayed PIN has no confirmation to refuse, so
                                              // a refusal is expressed by asking for the address
                                              // to be unpaired.
                                              if (!accept)
                                                  device->requestPairing(address, QBluetoothLocalDevice::Unpaired);
                                          }));
            device->requestPairing(address, QBluetoothLocalDevice::Paired);
            return device;
        });
        if (!local)
            return BleAdapter::PairingFailed;
        // A timeout counts as a failed pairing.
        int status = BleAdapter::PairingFailed;
        done->wait(kPairWaitMs, status);
        m_thread->post([local] { local->deleteLater(); });
        return status;
    }

private:
    std::shared_ptr<PlatformThread> m_thread;
    QString m_id;
    QBluetoothAddress m_address;
    std::mutex m_mutex;
    QVariantMap m_properties;
};

class QtBleAdapter final : public BleAdapter {
public:
    std::shared_ptr<Watcher> createWatcher() override { return std::make_shared<QtWatcher>(); }

    std::shared_ptr<Device> deviceFromAddress(std::uint64_t address) override
    {
        return std::make_shared<QtDevice>(address);
    }

    // Qt Bluetooth names devices by address only.
    std::shared_ptr<Device> deviceFromId(const QString&) override { return nullptr; }
};

}

namespace {

// Where libdbus finds the system bus; read afresh, as libdbus reads it only once per process.
QString systemBusAddress()
{
    const QByteArray given = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // A variable that is set but empty is treated like one that is not set.
    return given.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : QString::fromLocal8Bit(given);
}

}

bool bluetoothServiceRunning()
{
    static std::atomic<int> asked{0};
    // Each call gets a name of its own, ending in 1, 2 and so on. connectToBus() hands back the
    // existing connection for a name in use, so calls on different threads would otherwise share
    // one.
    const QString name = QStringLiteral("kestrilon-bluetooth-service-%1").arg(++asked);
    bool present = false;
    {
        // A connection of its own: the bus may come and go while the program runs.
        QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), name);
        // A bus that cannot be reached leaves 'present' false, the same answer as a bus without
        // BlueZ.
        if (QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr) {
            const QString bluez = QStringLiteral("org.bluez");
            const QDBusReply<bool> running = names->isServiceRegistered(bluez);
            present = running.isValid() && running.value();
            if (!present) {
                // Started by the bus on the first call to it.
                const QDBusReply<QStringList> startable = names->activatableServiceNames();
                // A service that the bus can start counts as present too, although it is not
                // running yet.
                present = startable.isValid() && startable.value().contains(bluez);
            }
        }
    }
    // Comes after the inner block on purpose: Qt closes a connection only once no QDBusConnection
    // object refers to it any more.
    QDBusConnection::disconnectFromBus(name);
    return present;
}

std::shared_ptr<BleAdapter> createQtBleAdapter()
{
    return std::make_shared<QtBleAdapter>();
}

std::shared_ptr<BleAdapter::DeviceInformation> createQtBleDeviceInformation(const QString& address)
{
    // Keeps the hex digits and drops any separators, so addresses with colons, with dashes or with
    // nothing between the digits come out alike.
    QString digits;
    for (const QChar c : address) {
        if (QStringLiteral("0123456789abcdefABCDEF").contains(c))
            digits.append(c);
    }
    QString colons;
    // Takes two digits at a time with a colon before each pair but the first: "a1-b2c3" gives the
    // digits "a1b2c3", then "a1:b2:c3", and in the end "A1:B2:C3".
    for (int i = 0; i < digits.size(); i += 2) {
        if (i)
            colons.append(QLatin1Char(':'));
        colons.append(digits.mid(i, 2));
    }
    // The id stays exactly as it was passed in; only the address used for Bluetooth calls is
    // rewritten.
    return std::make_shared<QtDeviceInformation>(address, colons.toUpper());
}
