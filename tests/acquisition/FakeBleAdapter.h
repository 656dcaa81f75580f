/*
 * Declares a scripted Bluetooth LE platform that the test sets up, drives and inspects while the
 * transport uses it through the BleAdapter interfaces. Ownership runs downwards by shared pointer,
 * from adapter to device to service to characteristic, and the links back up are weak, so the tree
 * holds no cycles. Handler maps sit behind mutexes because registering and delivering may happen
 * on different threads, and many counters are atomic so that a test can poll them meanwhile. The
 * plain status and error fields are meant to be set before the call that reads them.
 */
#pragma once

#include "platform/BleAdapter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Holds platform calls until the test opens it.
class Gate {
public:
    void open();
    void wait();
    bool waiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // A new gate is closed and, once opened, cannot be closed again; a test that needs a second
    // hold makes a new one.
    bool m_open = false;
    // Threads inside wait() right now, not the total that ever came.
    int m_waiting = 0;
};

// A Bluetooth LE platform played by the test: advertisements, devices with services and
// characteristics, notifications and pairing, with counters of what the transport asked for.
class FakeBleAdapter : public BleAdapter {
public:
    // Declared ahead because the links run both ways: a characteristic points to its service and a
    // service to its device, both defined further down.
    class FakeWatcher;
    class FakeDevice;
    class FakeService;
    class FakeCharacteristic;

    class FakeWatcher : public Watcher {
    public:
        void setActiveScanning() override { activeScanning = true; }
        std::uint64_t addReceived(std::function<void(const Advertisement&)> handler) override;
        void removeReceived(std::uint64_t token) override;
        void start() override;
        void stop() override;
        // Calls the registered handlers on the calling thread.
        void advertise(const QString& name, std::uint64_t address, std::int16_t signalStrength);

        bool activeScanning = false;
        // True from a successful start() until a successful stop().
        std::atomic<bool> started{false};
        std::atomic<int> stopCalls{0};
        // While set, start() throws it on each call; stopError does the same for stop().
        std::optional<BlePlatformError> startError;
        std::optional<BlePlatformError> stopError;

    private:
        std::mutex m_mutex;
        std::map<std::uint64_t, std::function<void(const Advertisement&)>> m_handlers;
        std::uint64_t m_lastToken = 0;
    };

    class FakeCharacteristic : public Characteristic, public std::enable_shared_from_this<FakeCharacteristic> {
    public:
        FakeCharacteristic(const QUuid& uuid, int properties) : m_uuid(uuid), m_properties(properties) {}
        QUuid uuid() const override { return m_uuid; }
        // Null before addCharacteristic() has set the link, and again once the service is gone, so
        // a characteristic kept alone does not keep its service alive.
        std::shared_ptr<Service> service() const override { return m_service.lock(); }
        int properties() const override { return m_properties; }
        int writeClientCharacteristicConfiguration(int value) override;
        std::uint64_t addValueChanged(ValueHandler handler) override;
        void removeValueChanged(std::uint64_t token) override;
        int writeValue(const QByteArray& value) override;
        ReadResult readValue() override;

        // The device sends a value: every registered handler gets it on the calling thread.
        void notify(const QByteArray& value);
        int handlerCount() const;

        std::weak_ptr<FakeService> m_service;
        std::atomic<int> configurationWrites{0};
        // Stays -1 until a configuration write gets through without throwing, which tells "never
        // written" from a written 0.
        std::atomic<int> lastConfiguration{-1};
        // Returned as the outcome of the write; the value is recorded in lastConfiguration even
        // when this says it was refused.
        int configurationStatus = Success;
        int writeStatus = Success;
        int readStatus = Success;
        // What readValue() returns: set directly by the test or by a successful writeValue(). It
        // is handed out whatever readStatus says.
        QByteArray storedValue;
        QList<QByteArray> written;
        std::optional<BlePlatformError> configurationError;

    private:
        QUuid m_uuid;
        int m_properties;
        mutable std::mutex m_mutex;
        std::map<std::uint64_t, ValueHandler> m_handlers;
        std::uint64_t m_lastToken = 0;
    };

    class FakeService : public Service, public std::enable_shared_from_this<FakeService> {
    public:
        explicit FakeService(const QUuid& uuid) : m_uuid(uuid) {}
        QUuid uuid() const override { return m_uuid; }
        std::shared_ptr<Device> device() const override { return m_device.lock(); }
        // Only counts. Handlers stay registered and look-ups go on working, so a test sees whether
        // the transport removed its handlers by itself.
        void close() override { ++closeCalls; }
        CharacteristicsResult characteristicsForUuid(const QUuid& uuid) override;
        std::shared_ptr<FakeCharacteristic> addCharacteristic(const QUuid& uuid, int properties);

        std::weak_ptr<FakeDevice> m_device;
        std::vector<std::shared_ptr<FakeCharacteristic>> characteristics;
        std::atomic<int> closeCalls{0};
        std::atomic<int> characteristicLookups{0};

    private:
        QUuid m_uuid;
    };

    class FakeDevice : public Device, public std::enable_shared_from_this<FakeDevice> {
    public:
        explicit FakeDevice(const QString& id) : m_id(id) {}
        QString deviceId() const override { return m_id; }
        // Follows the connected flag alone, which close() does not touch; a test plays a lost link
        // by clearing it.
        bool isConnected() const override { return connected.load(); }
        void close() override { ++closeCalls; }
        ServicesResult servicesForUuid(const QUuid& uuid) override;
        std::shared_ptr<FakeService> addService(const QUuid& uuid);

        std::vector<std::shared_ptr<FakeService>> services;
        std::atomic<bool> connected{true};
        std::atomic<int> closeCalls{0};
        std::atomic<int> serviceLookups{0};
        int failServiceLookups = 0; // the first n look-ups answer Unreachable
        std::shared_ptr<Gate> lookupGate; // when set, service look-ups wait for it
        // While set, servicesForUuid() throws it, after any wait at lookupGate and before
        // failServiceLookups is looked at.
        std::optional<BlePlatformError> serviceError;

    private:
        QString m_id;
    };

    class FakeDeviceInformation : public DeviceInformation {
    public:
        explicit FakeDeviceInformation(const QString& id) : m_id(id) {}
        QString id() const override { return m_id; }
        bool isPaired() const override { return paired; }
        // Replaces the properties of the previous update instead of merging them.
        void update(const DeviceInformationUpdate& u) override { lastUpdate = u.properties; }
        int pair(int pairingKinds, int protectionLevel, PairingRequest request) override;

        bool paired = false;
        int requestedKind = ConfirmPinMatch; // what the device asks for during pairing
        QString pin = QStringLiteral("123456");
        int pairCalls = 0;
        // The pairing kinds offered in the latest pair() call; the protection level is not kept.
        int lastKinds = 0;
        QList<bool> answers; // the answers the request handler gave
        QVariantMap lastUpdate;

    private:
        QString m_id;
    };

    // A device at this address offering the service and characteristic the device link asks for.
    std::shared_ptr<FakeDevice> addDevice(std::uint64_t address, int characteristicProperties = PropertyNotify);
    // The id is used exactly as given, and only deviceFromId() finds the device.
    std::shared_ptr<FakeDevice> addDeviceWithId(const QString& id);
    // Null for an address never added. With several matches the first in the order of adding is
    // returned.
    std::shared_ptr<FakeCharacteristic> dataCharacteristic(std::uint64_t address) const;

    std::shared_ptr<Watcher> createWatcher() override;
    std::shared_ptr<Device> deviceFromAddress(std::uint64_t address) override;
    std::shared_ptr<Device> deviceFromId(const QString& id) override;

    // Null until the transport creates a watcher, then the newest one; this is how a test gets at
    // advertise().
    std::shared_ptr<FakeWatcher> lastWatcher() const;
    std::atomic<int> deviceLookups{0};
    std::atomic<int> watchersCreated{0};

    static QUuid dataServiceUuid();
    static QUuid dataCharacteristicUuid();

private:
    // Guards both device maps and m_lastWatcher, not the contents of the devices.
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<FakeDevice>> m_devices;
    std::map<QString, std::shared_ptr<FakeDevice>> m_devicesById;
    std::shared_ptr<FakeWatcher> m_lastWatcher;
};
