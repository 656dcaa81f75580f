#include "hidtap/hidtap.h"
#include "hidtap/HidTapLayer.h"
#include "platform/HidRawDeviceLayer.h"
#include "platform/HidReportDescriptor.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

static_assert(offsetof(HidReadRecord, reportBytes1To4) == 0, "record layout");
static_assert(offsetof(HidReadRecord, reportByte5) == 4, "record layout");

namespace HidTap {

const char pendingReadText[] = ">>>>>>>>>>>Read..error_IO_Pengdig. \n";
// "No more interfaces"; one message, so one line.
const char endOfEnumerationText[] = "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x9B\xB4\xE5\xA4\x9A\xE7\x9A\x84\xE6\x8E\xA5\xE5\x8F\xA3\xE4\xBA\x86\n";

namespace {

// Set by StopRead and by unloading, never reset: once stopped, every read that has to wait ends.
std::atomic<bool> stopRequested{false};

std::mutex layerMutex;
Hid::DeviceLayer* layerInUse = nullptr;

Hid::DeviceLayer& deviceLayer()
{
    static Hid::HidRawDeviceLayer hidraw;
    std::lock_guard<std::mutex> lock(layerMutex);
    return layerInUse ? *layerInUse : hidraw;
}

struct Handle
{
    std::unique_ptr<Hid::OpenDevice> device;
    bool numbered = false;
    std::atomic<bool> closing{false};
};

// Open handles by the value the caller holds, so that a null, stale or twice-closed handle is
// refused, and a close while another thread reads ends that read before the device goes.
std::mutex handlesMutex;
std::map<void*, std::shared_ptr<Handle>>& handles()
{
    static auto* open = new std::map<void*, std::shared_ptr<Handle>>; // outlives unloading stragglers
    return *open;
}

std::shared_ptr<Handle> findHandle(void* device)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    const auto it = handles().find(device);
    return it == handles().end() ? nullptr : it->second;
}

void debugText(const char* text)
{
    if (!std::getenv("KESTRILON_HIDTAP_DEBUG"))
        return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

struct Unload
{
    ~Unload()
    {
        // Give a read still waiting on another thread the time to see the flag and leave.
        stopRequested.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
} unload;

void* openMatching(std::uint16_t vendor, std::uint16_t product, std::uint16_t version)
{
    Hid::DeviceLayer& layer = deviceLayer();
    std::vector<Hid::DeviceEntry> devices;
    if (!layer.enumerate(devices))
        return nullptr;
    for (const Hid::DeviceEntry& entry : devices) {
        if (entry.vendorId != vendor || entry.productId != product || entry.releaseNumber != version)
            continue;
        std::unique_ptr<Hid::OpenDevice> device = layer.open(entry.path);
        if (!device)
            continue;
        // Without a report descriptor the report form is unknown: skip it, uncounted, so that a
        // later matching device is still found.
        std::vector<std::uint8_t> descriptor;
        if (!layer.reportDescriptor(entry.path, descriptor) || descriptor.empty())
            continue;
        auto handle = std::make_shared<Handle>();
        handle->device = std::move(device);
        handle->numbered = Hid::declaresReportIds(descriptor.data(), descriptor.size());
        void* key = handle.get();
        std::lock_guard<std::mutex> lock(handlesMutex);
        handles()[key] = std::move(handle);
        return key;
    }
    debugText(endOfEnumerationText);
    return nullptr;
}

int readRecord(void* device, HidReadRecord* record)
{
    if (!record)
        return 0;
    const std::shared_ptr<Handle> handle = findHandle(device);
    if (!handle)
        return 0;
    // The numbered form: identifier first, 0 for a device without Report IDs (hidraw leaves it out).
    std::uint8_t report[6] = {};
    std::uint8_t* into = handle->numbered ? report : report + 1;
    const std::size_t length = handle->numbered ? 6 : 5;
    int got = handle->device->readTimeout(into, length, 0);
    while (got == 0) {
        if (stopRequested.load() || handle->closing.load())
            return 0;
        debugText(pendingReadText);
        got = handle->device->readTimeout(into, length, 1);
    }
    if (got < 0)
        return 0;
    // Bytes the report did not deliver stay zero; only the record's five bytes are written.
    auto* out = reinterpret_cast<unsigned char*>(record);
    for (int i = 0; i < 5; ++i)
        out[i] = report[1 + i];
    return 1;
}

}

void useDeviceLayer(Hid::DeviceLayer* layer)
{
    std::lock_guard<std::mutex> lock(layerMutex);
    layerInUse = layer;
}

}

extern "C" {

void* OpenHID(uint32_t vendor, uint32_t product, uint32_t version)
{
    try {
        return HidTap::openMatching(static_cast<std::uint16_t>(vendor & 0xFFFFu),
                                    static_cast<std::uint16_t>(product & 0xFFFFu),
                                    static_cast<std::uint16_t>(version & 0xFFFFu));
    } catch (...) {
        return nullptr;
    }
}

int CloseHID(void* device)
{
    try {
        std::shared_ptr<HidTap::Handle> handle;
        {
            std::lock_guard<std::mutex> lock(HidTap::handlesMutex);
            const auto it = HidTap::handles().find(device);
            if (it == HidTap::handles().end())
                return 0;
            handle = std::move(it->second);
            HidTap::handles().erase(it);
        }
        // A read on another thread still holds the device: it sees this within a poll and
        // closes the device as it leaves.
        handle->closing.store(true);
        return 1;
    } catch (...) {
        return 0;
    }
}

int ReadHID(void* device, HidReadRecord* record)
{
    try {
        return HidTap::readRecord(device, record);
    } catch (...) {
        return 0;
    }
}

int StopRead(void)
{
    HidTap::stopRequested.store(true);
    return 1;
}

}
