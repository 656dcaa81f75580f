#pragma once

// Internals shared by the parts of the Bluetooth LE transport; callers use BleTransport.h.

#include "acquisition/BleTransport.h"

#include <QUuid>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace BleTransport {
namespace detail {

struct State {
    // Scan (device queue); the watcher and its registration are guarded by deviceMutex.
    std::mutex deviceMutex;
    std::condition_variable deviceCv;
    std::deque<BleDeviceUpdate> deviceQueue;
    bool deviceScanFinished = false;
    std::shared_ptr<BleAdapter::Watcher> watcher;
    std::weak_ptr<BleAdapter::Watcher> receivedWatcher;
    std::uint64_t receivedToken = 0;
    bool receivedRegistered = false;

    std::mutex cacheMutex;
    std::map<std::uint64_t, BleDeviceUpdate> deviceCache;

    std::mutex serviceMutex;
    std::condition_variable serviceCv;
    std::deque<BleServiceRecord> serviceQueue;
    bool serviceScanFinished = false;
    // Of the newest service scan; an older scan's results are dropped (guarded by serviceMutex).
    std::uint64_t serviceScanGeneration = 0;

    std::mutex characteristicMutex;
    std::condition_variable characteristicCv;
    std::deque<BleCharacteristicRecord> characteristicQueue;
    bool characteristicScanFinished = false;
    std::uint64_t characteristicScanGeneration = 0; // as serviceScanGeneration

    std::mutex dataMutex;
    std::condition_variable dataCv;
    std::deque<BleDataRecord> dataQueue;

    std::mutex quitMutex;
    bool quitFlag = false;

    std::mutex subscribeMutex;
    std::condition_variable subscribeCv;

    std::mutex errorMutex;
    QString errorText;

    // Held connection objects: a held service belongs to the held device, a held characteristic to the held service.
    std::mutex heldMutex;
    std::shared_ptr<BleAdapter::Device> heldDevice;
    QString heldDeviceId;
    std::shared_ptr<BleAdapter::Service> heldService;
    QString heldServiceId;
    std::shared_ptr<BleAdapter::Characteristic> heldCharacteristic;
    QString heldCharacteristicId;
    std::weak_ptr<BleAdapter::Characteristic> valueChangedCharacteristic;
    std::uint64_t valueChangedToken = 0;
    bool subscribed = false;

    std::mutex deviceInformationMutex;
    std::vector<std::shared_ptr<BleAdapter::DeviceInformation>> deviceInformationList;

    std::mutex platformMutex;
    std::shared_ptr<BleAdapter> platform;

    std::mutex pairingMutex;
    PairingConfirmation pairingConfirmation;
};

// Created on first use and never destroyed: platform work may outlive every caller.
State& state();

// Writes "<source file>:<line> <text>" into the error text and to standard output.
void reportError(const char* file, int line, const QString& text);
// "<operation> catch: <message> [HRESULT: 0x<code>]"
QString platformFailure(const char* operation, const BlePlatformError& error);
void clearError();
bool quitting();
// One wait on a queue's condition variable with its mutex held; true when the transport is quitting.
bool waitUnlessQuit(std::condition_variable& cv, std::unique_lock<std::mutex>& lock);
// Runs platform work on a thread of its own; it may outlive its caller.
void runDetached(std::function<void()> work);

bool sameText(const QString& a, const QString& b); // without regard to letter case
QString formatBluetoothAddress(std::uint64_t address);
std::optional<std::uint64_t> parseBluetoothAddress(const QString& text);
QUuid parseUuid(const QString& text);
QString uuidText(const QUuid& uuid);
bool matchesDeviceNameFilter(const QString& name);

// Look-ups; each yields its object or null, reusing held objects for the same identifiers.
std::shared_ptr<BleAdapter::Device> retrieveDevice(const QString& deviceId, bool pairFirst);
std::shared_ptr<BleAdapter::Service> retrieveService(const QString& deviceId, const QString& serviceUuid);
std::shared_ptr<BleAdapter::Characteristic> retrieveCharacteristic(const QString& deviceId, const QString& serviceUuid,
                                                                   const QString& characteristicUuid);
// With heldMutex held.
void releaseCharacteristic();
void closeHeldService();
void closeHeldDevice();

bool pairDevice(const QString& deviceId);
// Answers one pairing request: only the confirmable kinds, and only when the confirmation callback accepts.
bool answerPairingRequest(int pairingKind, const QString& pin);
QString pairingStatusName(int status);

void characteristicValueChanged(BleAdapter::Characteristic& sender, const QByteArray& value);

constexpr int lookupAttempts = 5;
constexpr int lookupPauseMs = 50;
constexpr int pairingAttempts = 3;
constexpr int pairingPauseMs = 100;
constexpr int pairingKindsAll = 31;

}
}

#define BLE_REPORT(text) ::BleTransport::detail::reportError(__FILE__, __LINE__, (text))
