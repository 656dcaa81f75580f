/*
 * Watches Bluetooth LE advertisements and queues a device update when a device with a matching
 * name is new or has changed. StartDeviceScan ends the previous scan, resets the queue, cache and
 * flags, and registers onAdvertisementReceived on a new watcher. The handler compares each report
 * with deviceCache before it goes into deviceQueue. deviceMutex guards the queue, the watcher and
 * its registration; the cache has its own mutex.
 */
#include "acquisition/BleTransportState.h"

namespace BleTransport {
namespace detail {

namespace {

// Must stay in lower case, since it is compared with the lower-cased name.
const QString kNameFilter = QStringLiteral("tarnovelle");

void onAdvertisementReceived(const BleAdapter::Advertisement& advertisement)
{
    State& s = state();
    try {
        const QString& name = advertisement.localName;
        if (!matchesDeviceNameFilter(name))
            return;
        const std::uint64_t address = advertisement.address;
        BleDeviceUpdate update{};
        copyText(update.id, 100, formatBluetoothAddress(address));
        copyText(update.name, 50, name);
        update.connectable = true;
        update.connectableUpdated = true;
        update.nameUpdated = true;
        update.signalStrength = advertisement.signalStrength;
        update.signalStrengthUpdated = true;

        bool changed = false;
        {
            // The cache takes the new report whether or not it differs, but only a difference is
            // queued. A device seen twice at -60 is queued once; a third report at -61 is queued
            // again.
            std::lock_guard<std::mutex> lock(s.cacheMutex);
            auto it = s.deviceCache.find(address);
            if (it == s.deviceCache.end()) {
                changed = true;
            } else {
                const BleDeviceUpdate& known = it->second;
                changed = !sameText(text(known.name), text(update.name)) || known.signalStrength != update.signalStrength
                          || known.connectable != update.connectable;
            }
            s.deviceCache[address] = update;
        }
        if (!changed || quitting())
            return;
        {
            std::lock_guard<std::mutex> lock(s.deviceMutex);
            s.deviceQueue.push_back(update);
        }
        s.deviceCv.notify_one();
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("AdvertisementWatcher_Received", e));
    } catch (...) {
        BLE_REPORT(QStringLiteral("AdvertisementWatcher_Received catch: unknown exception"));
    }
}

// With deviceMutex held.
void revokeReceived()
{
    State& s = state();
    if (!s.receivedRegistered)
        return;
    // A watcher that is already gone has no registration left, so only the flag and the reference
    // are cleared.
    if (std::shared_ptr<BleAdapter::Watcher> w = s.receivedWatcher.lock())
        w->removeReceived(s.receivedToken);
    s.receivedRegistered = false;
    s.receivedWatcher.reset();
}

}

// Pads to twelve upper-case digits, the length parseBluetoothAddress requires: 0x1A2B becomes
// "000000001A2B".
QString formatBluetoothAddress(std::uint64_t address)
{
    return QString::asprintf("%012llX", static_cast<unsigned long long>(address));
}

// The filter text may stand anywhere in the name, in upper or lower case. Devices without a name
// never match.
bool matchesDeviceNameFilter(const QString& name)
{
    if (name.isEmpty() || name.size() < kNameFilter.size())
        return false;
    return name.toLower().contains(kNameFilter);
}

}
}

using namespace BleTransport::detail;

void StartDeviceScan()
{
    State& s = state();
    // Must come before the resets below, because it sets deviceScanFinished, which would mark the
    // new scan as ended.
    StopDeviceScan();
    {
        std::lock_guard<std::mutex> lock(s.quitMutex);
        s.quitFlag = false;
        clearError();
    }
    {
        std::lock_guard<std::mutex> lock(s.deviceMutex);
        s.deviceQueue.clear();
        s.deviceScanFinished = false;
    }
    {
        std::lock_guard<std::mutex> lock(s.cacheMutex);
        // Forgets earlier devices, so that each is reported anew in this scan even if nothing
        // about it changed.
        s.deviceCache.clear();
    }
    try {
        // Starting waits for the platform, whose handlers take deviceMutex: start before holding the watcher.
        std::shared_ptr<BleAdapter::Watcher> watcher = BleTransport::platform()->createWatcher();
        watcher->setActiveScanning();
        {
            std::lock_guard<std::mutex> lock(s.deviceMutex);
            revokeReceived();
            s.watcher = watcher;
            s.receivedToken = watcher->addReceived(&onAdvertisementReceived);
            s.receivedWatcher = watcher;
            s.receivedRegistered = true;
        }
        watcher->start();
    } catch (const BlePlatformError& e) {
        BLE_REPORT(platformFailure("StartDeviceScan", e));
        // Removes a handler that may already be registered and marks the scan as finished, so
        // nobody waits for a scan that did not start.
        StopDeviceScan();
    } catch (...) {
        BLE_REPORT(QStringLiteral("StartDeviceScan catch: unknown exception"));
        StopDeviceScan();
    }
}

void StopDeviceScan()
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.deviceMutex);
        if (s.watcher) {
            try {
                revokeReceived();
                s.watcher->stop();
                s.watcher.reset();
            } catch (const BlePlatformError& e) {
                BLE_REPORT(platformFailure("StopDeviceScan", e));
            } catch (...) {
                BLE_REPORT(QStringLiteral("StopDeviceScan catch: unknown exception"));
            }
        }
        // Set even when no watcher existed or stopping failed, so the scan counts as ended after
        // this call in each case.
        s.deviceScanFinished = true;
        s.deviceCv.notify_one();
    }
}
