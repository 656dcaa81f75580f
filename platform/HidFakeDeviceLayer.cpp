/*
 * Simulates a HID system in memory: an added device becomes a slot holding its queued reports, a
 * failure flag and an eventfd. open() hands out a handle that keeps a bare layer pointer and a
 * slot index, and its reads come back to the layer's read(). Queueing a report or a failure writes
 * the eventfd, which wakes a read sleeping in poll(). Slots are not removed before the layer goes,
 * so an index stays valid, and the layer must outlive its handles.
 */
#include "platform/HidFakeDeviceLayer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Hid {

class FakeOpenDevice final : public OpenDevice
{
public:
    FakeOpenDevice(HidFakeDeviceLayer* layer, std::size_t slot) : layer_(layer), slot_(slot) {}
    ~FakeOpenDevice() override { layer_->closed(); }
    FakeOpenDevice(const FakeOpenDevice&) = delete;
    FakeOpenDevice& operator=(const FakeOpenDevice&) = delete;

    int readTimeout(std::uint8_t* data, std::size_t length, int milliseconds) override
    {
        return layer_->read(slot_, data, length, milliseconds);
    }

private:
    HidFakeDeviceLayer* layer_;
    std::size_t slot_;
};

std::vector<std::uint8_t> HidFakeDeviceLayer::unnumberedDescriptor()
{
    return {0x06, 0x00, 0xFF, // Usage Page (vendor)
            0x09, 0x01,       // Usage
            0xA1, 0x01,       // Collection (application)
            0x15, 0x00,       // Logical Minimum 0
            0x26, 0xFF, 0x00, // Logical Maximum 255
            0x75, 0x08,       // Report Size 8
            0x95, 0x05,       // Report Count 5
            0x09, 0x01,       // Usage
            0x81, 0x02,       // Input (data, variable, absolute)
            0xC0};
}

// The Report ID item sits ahead of the input item: declaresReportIds() stops at 0x85 and answers
// true, while it finds no such item in the unnumbered descriptor.
std::vector<std::uint8_t> HidFakeDeviceLayer::numberedDescriptor()
{
    return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
            0x85, 0x01, // Report ID 1
            0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x05, 0x09, 0x01, 0x81, 0x02, 0xC0};
}

HidFakeDeviceLayer::~HidFakeDeviceLayer()
{
    for (Slot& s : slots_)
        ::close(s.ready);
}

std::size_t HidFakeDeviceLayer::addDevice(const Device& device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Slot slot;
    // Non-blocking, because read() empties the counter with the mutex held and would hang there
    // when a timeout left it at zero.
    slot.ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slot.ready < 0)
        throw std::runtime_error("eventfd");
    slot.device = device;
    // An empty descriptor means the default one; a device without any needs hasDescriptor set to
    // false.
    if (slot.device.hasDescriptor && slot.device.descriptor.empty())
        slot.device.descriptor = unnumberedDescriptor();
    slots_.push_back(std::move(slot));
    return slots_.size() - 1;
}

namespace {

void signal(int ready)
{
    const std::uint64_t one = 1;
    if (::write(ready, &one, sizeof one) != sizeof one)
        throw std::runtime_error("eventfd write");
}

}

void HidFakeDeviceLayer::queueReport(std::size_t device, const std::vector<std::uint8_t>& report)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_.at(device);
    slot.reports.push_back(report);
    signal(slot.ready);
}

void HidFakeDeviceLayer::failReads(std::size_t device)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_.at(device);
    // Nothing resets this flag, so the eventfd stays readable and reads fail at once when the
    // queue is empty.
    slot.failRead = true;
    signal(slot.ready);
}

int HidFakeDeviceLayer::opens(std::size_t device) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.at(device).opens;
}

bool HidFakeDeviceLayer::enumerate(std::vector<DeviceEntry>& devices)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++enumerations_;
    devices.clear();
    if (enumerationFails_)
        return false;
    for (const Slot& s : slots_)
        devices.push_back(s.device.entry);
    return true;
}

std::unique_ptr<OpenDevice> HidFakeDeviceLayer::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].device.entry.path != path)
            continue;
        // Counted before the openable check: a refused open shows in opens() but not in
        // openDevices().
        ++slots_[i].opens;
        if (!slots_[i].device.openable)
            return nullptr;
        ++openDevices_;
        return std::make_unique<FakeOpenDevice>(this, i);
    }
    return nullptr;
}

bool HidFakeDeviceLayer::reportDescriptor(const std::string& path, std::vector<std::uint8_t>& descriptor)
{
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor.clear();
    for (const Slot& s : slots_) {
        if (s.device.entry.path == path) {
            if (!s.device.hasDescriptor)
                return false;
            descriptor = s.device.descriptor;
            return !descriptor.empty();
        }
    }
    return false;
}

int HidFakeDeviceLayer::read(std::size_t slotIndex, std::uint8_t* data, std::size_t length, int milliseconds)
{
    ++reads_;
    ++readsInProgress_;
    if (milliseconds == 0)
        ++immediateReads_;
    int longest = longestWait_.load();
    // A failed exchange reloads `longest`. With 20 stored and a wait of 50, another thread storing
    // 80 first makes the exchange fail and the loop end.
    while (milliseconds > longest && !longestWait_.compare_exchange_weak(longest, milliseconds)) {
    }
    int ready = -1;
    {
        // Held just to fetch the descriptor; keeping it through poll() would block the
        // queueReport() that should end the wait.
        std::lock_guard<std::mutex> lock(mutex_);
        ready = slots_.at(slotIndex).ready;
    }
    pollfd wait{ready, POLLIN, 0};
    while (::poll(&wait, 1, milliseconds) < 0 && errno == EINTR) {
    }
    int result = 0;
    {
        // The queue decides, not poll()'s result: a timeout, or another reader taking the report
        // first, leaves 0.
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_.at(slotIndex);
        if (!slot.reports.empty()) {
            const std::vector<std::uint8_t> report = std::move(slot.reports.front());
            slot.reports.pop_front();
            // As hidraw: a longer report is cut to the buffer.
            const std::size_t n = std::min(length, report.size());
            if (n)
                std::memcpy(data, report.data(), n);
            result = static_cast<int>(n);
        } else if (slot.failRead) {
            result = -1;
        }
        // Cleared under the mutex that queueReport() takes, so no new signal is lost. With two
        // reports queued the first read leaves the counter alone, and the second resets it.
        if (slot.reports.empty() && !slot.failRead) {
            std::uint64_t count = 0;
            (void)!::read(slot.ready, &count, sizeof count); // nothing waits any more
        }
    }
    --readsInProgress_;
    return result;
}

void HidFakeDeviceLayer::closed()
{
    --openDevices_;
}

}
