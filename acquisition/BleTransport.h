#pragma once

#include "acquisition/BleRecords.h"
#include "platform/BleAdapter.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The process-wide Bluetooth LE transport. Results of the platform's asynchronous work reach callers
// only through four first-in-first-out queues, which they poll; failures never cross this interface
// as results or exceptions but are kept as one error text (GetError). Texts are NUL-terminated UTF-16;
// a null pointer counts as an empty text.

// Advertisement scan: devices whose advertised name contains "tarnovelle" in any letter case.
void StartDeviceScan();
void StopDeviceScan();
// 1: one record copied out; 0: nothing yet; 2: nothing more will come (scan finished and queue empty, or quitting).
int PollDevice(BleDeviceUpdate* update, bool block);

void ScanServices(const char16_t* deviceId);
int PollService(BleServiceRecord* record, bool block);
void ScanCharacteristics(const char16_t* deviceId, const char16_t* serviceUuid);
int PollCharacteristic(BleCharacteristicRecord* record, bool block);

// With block true, returns once notifications of the characteristic reach the data queue (true),
// the subscription failed (false), or the transport quits (false).
bool SubscribeCharacteristic(const char16_t* deviceId, const char16_t* serviceUuid,
                             const char16_t* characteristicUuid, bool block);
bool PollData(BleDataRecord* record, bool block);
// Waits at most timeoutMs for a record; false when none came in time. Unlike the blocking poll it
// waits out its time also while the transport quits, so that a reader polling in a loop never spins.
bool PollDataFor(BleDataRecord* record, int timeoutMs);
void ClearDataQueue();

bool SendData(const BleDataRecord* record, bool block);
bool ReadData(const BleDataRecord* record, bool block);

void ResetDevice(const char16_t* deviceId);
void CloseDevice(const char16_t* deviceId);
bool IsDeviceConnected(const char16_t* deviceId);
// Copies the last error text into a buffer of 1024 UTF-16 units.
void GetError(char16_t* destination);
void Quit();

namespace BleTransport {

constexpr const char16_t* serviceUuid = u"{0000ffa0-0000-1000-8000-00805f9b34fb}";
constexpr const char16_t* characteristicUuid = u"{0000ffa1-0000-1000-8000-00805f9b34fb}";

// The platform under the transport; the Qt Bluetooth adapter unless replaced (tests give a fake).
void setPlatform(std::shared_ptr<BleAdapter> platform);
std::shared_ptr<BleAdapter> platform();

// Asked before any pairing confirmation is accepted (kind, PIN shown, or empty); without it, pairing refuses.
using PairingConfirmation = std::function<bool(int pairingKind, const QString& pin)>;
void setPairingConfirmation(PairingConfirmation confirmation);

// The devices known for pairing, at most one per id.
void addDeviceInformation(std::shared_ptr<BleAdapter::DeviceInformation> information);
void updateDeviceInformation(const BleAdapter::DeviceInformationUpdate& update);
void removeDeviceInformation(const QString& id);
void clearDeviceInformation();
std::shared_ptr<BleAdapter::DeviceInformation> findDeviceInformation(const QString& id);

// Lets another thread cut short the waits that one caller started with it (the device engine's stop):
// a blocking subscribe then answers false, and a subscription completing after that is not put in
// force; a timed data wait answers that nothing came. Once aborted it stays aborted.
class WaitAbort {
public:
    void abort();
    bool aborted() const { return m_aborted.load(); }

private:
    std::atomic<bool> m_aborted{false};
};

// The blocking SubscribeCharacteristic and PollDataFor, also cut short by abort (which may be null).
bool subscribeCharacteristic(const char16_t* deviceId, const char16_t* serviceUuid, const char16_t* characteristicUuid,
                             const WaitAbort* abort);
bool pollDataFor(BleDataRecord* record, int timeoutMs, const WaitAbort* abort);

// Helpers of the flat texts.
QString text(const char16_t* value);
void copyText(char16_t* destination, int capacity, const QString& value); // cut to capacity - 1 units
QString errorText();

}
