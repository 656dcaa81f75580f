#pragma once

#include "platform/HidDeviceLayer.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace Hid {

// Devices in memory for tests and benchmarks. Reports are queued as hidraw hands them (a numbered
// report with its identifier first); a read waits for one in poll() on an event descriptor for at
// most its timeout, as hidapi's hidraw read waits on the device node.
class HidFakeDeviceLayer final : public DeviceLayer
{
public:
    HidFakeDeviceLayer() = default;
    ~HidFakeDeviceLayer() override;
    HidFakeDeviceLayer(const HidFakeDeviceLayer&) = delete;
    HidFakeDeviceLayer& operator=(const HidFakeDeviceLayer&) = delete;

    struct Device
    {
        DeviceEntry entry;
        bool openable = true;
        bool hasDescriptor = true;
        std::vector<std::uint8_t> descriptor;
    };

    // Unnumbered: one input report of five bytes. Numbered: Report ID 1, six bytes with it.
    static std::vector<std::uint8_t> unnumberedDescriptor();
    static std::vector<std::uint8_t> numberedDescriptor();

    // Returns the device's index for queueReport and the counters.
    std::size_t addDevice(const Device& device);
    void failEnumeration(bool fail) { enumerationFails_ = fail; }
    void queueReport(std::size_t device, const std::vector<std::uint8_t>& report);
    // Reads of the device fail (-1) once its queue is empty.
    void failReads(std::size_t device);

    int enumerations() const { return enumerations_; }
    int opens(std::size_t device) const;
    int openDevices() const { return openDevices_; }
    int reads() const { return reads_; }
    int readsInProgress() const { return readsInProgress_; }
    int longestWaitMilliseconds() const { return longestWait_; }
    // Reads with a timeout of 0, i.e. that did not wait.
    int immediateReads() const { return immediateReads_; }

    bool enumerate(std::vector<DeviceEntry>& devices) override;
    std::unique_ptr<OpenDevice> open(const std::string& path) override;
    bool reportDescriptor(const std::string& path, std::vector<std::uint8_t>& descriptor) override;

private:
    friend class FakeOpenDevice;
    struct Slot
    {
        Device device;
        std::deque<std::vector<std::uint8_t>> reports;
        bool failRead = false;
        int opens = 0;
        int ready = -1; // eventfd, readable while a report or the failure waits
    };
    int read(std::size_t slot, std::uint8_t* data, std::size_t length, int milliseconds);
    void closed();

    mutable std::mutex mutex_;
    std::deque<Slot> slots_;
    bool enumerationFails_ = false;
    int enumerations_ = 0;
    std::atomic<int> openDevices_{0};
    std::atomic<int> reads_{0};
    std::atomic<int> readsInProgress_{0};
    std::atomic<int> longestWait_{0};
    std::atomic<int> immediateReads_{0};
};

}
