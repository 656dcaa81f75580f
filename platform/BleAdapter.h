#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A failure raised by the Bluetooth LE platform: its error code and message text.
struct BlePlatformError {
    std::uint32_t code = 0;
    QString message;
};

// The Bluetooth LE platform under the transport: an advertisement watcher, a GATT client and pairing.
// Look-ups, reads, writes, start and pairing block their thread until the platform has answered;
// platform failures are thrown as BlePlatformError, and "nothing found" is a null pointer. Handlers
// are called on platform threads. Stopping, closing, connection state, handler registration and the
// destructors never wait for a platform thread: the transport calls them under its own locks, which
// the handlers take too.
class BleAdapter {
public:
    enum CommunicationStatus { Success = 0, Unreachable = 1, ProtocolError = 2, AccessDenied = 3 };
    enum CharacteristicProperty { PropertyNotify = 16, PropertyIndicate = 32 };
    enum ConfigurationValue { ConfigureNone = 0, ConfigureNotify = 1, ConfigureIndicate = 2 };
    enum PairingKind {
        ConfirmOnly = 1,
        DisplayPin = 2,
        ProvidePin = 4,
        ConfirmPinMatch = 8,
        ProvidePasswordCredential = 16
    };
    enum PairingStatus { Paired = 0, AlreadyPaired = 3, PairingFailed = 19 };

    struct Advertisement {
        QString localName;
        std::uint64_t address = 0; // 48-bit device address
        std::int16_t signalStrength = 0; // dBm
    };

    class Watcher {
    public:
        virtual ~Watcher();
        virtual void setActiveScanning() = 0;
        virtual std::uint64_t addReceived(std::function<void(const Advertisement&)> handler) = 0;
        virtual void removeReceived(std::uint64_t token) = 0;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    class Service;
    class Characteristic;

    class Device {
    public:
        struct ServicesResult {
            int status = Unreachable;
            std::vector<std::shared_ptr<Service>> services;
        };
        virtual ~Device();
        virtual QString deviceId() const = 0;
        virtual bool isConnected() const = 0;
        virtual void close() = 0;
        // Asks the device, not a cache.
        virtual ServicesResult servicesForUuid(const QUuid& uuid) = 0;
    };

    class Service {
    public:
        struct CharacteristicsResult {
            int status = Unreachable;
            std::vector<std::shared_ptr<Characteristic>> characteristics;
        };
        virtual ~Service();
        virtual QUuid uuid() const = 0;
        virtual std::shared_ptr<Device> device() const = 0;
        virtual void close() = 0;
        virtual CharacteristicsResult characteristicsForUuid(const QUuid& uuid) = 0;
    };

    class Characteristic {
    public:
        struct ReadResult {
            int status = Unreachable;
            QByteArray value;
        };
        using ValueHandler = std::function<void(Characteristic& sender, const QByteArray& value)>;
        virtual ~Characteristic();
        virtual QUuid uuid() const = 0;
        virtual std::shared_ptr<Service> service() const = 0;
        virtual int properties() const = 0;
        virtual int writeClientCharacteristicConfiguration(int configurationValue) = 0;
        virtual std::uint64_t addValueChanged(ValueHandler handler) = 0;
        virtual void removeValueChanged(std::uint64_t token) = 0;
        virtual int writeValue(const QByteArray& value) = 0;
        virtual ReadResult readValue() = 0;
    };

    struct DeviceInformationUpdate {
        QString id;
        QVariantMap properties;
    };

    // A device known to the platform's device enumeration, with its pairing.
    class DeviceInformation {
    public:
        // Answers whether the requested pairing kind is accepted; pin is empty when the kind shows none.
        using PairingRequest = std::function<bool(int pairingKind, const QString& pin)>;
        virtual ~DeviceInformation();
        virtual QString id() const = 0;
        virtual bool isPaired() const = 0;
        virtual void update(const DeviceInformationUpdate& update) = 0;
        // One pairing attempt; the request handler is in force only during the call. Returns a PairingStatus code.
        virtual int pair(int pairingKinds, int protectionLevel, PairingRequest request) = 0;
    };

    virtual ~BleAdapter();
    virtual std::shared_ptr<Watcher> createWatcher() = 0;
    virtual std::shared_ptr<Device> deviceFromAddress(std::uint64_t address) = 0;
    virtual std::shared_ptr<Device> deviceFromId(const QString& id) = 0;
};

// Whether the system's Bluetooth service (BlueZ) is on the system bus, running or started by the
// bus on demand. Asked over D-Bus alone: Qt Bluetooth warns on standard error when BlueZ is absent.
bool bluetoothServiceRunning();

// The adapter over Qt Bluetooth (BlueZ). Its objects live on a thread of its own with an event loop.
std::shared_ptr<BleAdapter> createQtBleAdapter();
// Pairing of the device with this address (twelve hexadecimal digits, colons allowed) through Qt Bluetooth.
std::shared_ptr<BleAdapter::DeviceInformation> createQtBleDeviceInformation(const QString& address);
