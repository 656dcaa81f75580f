#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the HID reader library needs of the system's HID stack. Plain C++ on purpose: the library
// links no Qt. HidRawDeviceLayer is hidapi's hidraw back end; HidFakeDeviceLayer stands in for tests.
namespace Hid {

struct DeviceEntry
{
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t releaseNumber = 0;
};

// One opened device; destroying it closes it.
class OpenDevice
{
public:
    virtual ~OpenDevice() = default;
    // As hid_read_timeout on hidraw: the number of bytes of one input report (a numbered report
    // starts with its identifier, an unnumbered one does not), 0 when none came within
    // `milliseconds` (0 does not wait), -1 on error. Nothing is left pending on return.
    virtual int readTimeout(std::uint8_t* data, std::size_t length, int milliseconds) = 0;
};

class DeviceLayer
{
public:
    virtual ~DeviceLayer() = default;
    // The present devices in the system's order. False when no list can be had at all
    // (an empty system is an empty list).
    virtual bool enumerate(std::vector<DeviceEntry>& devices) = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<OpenDevice> open(const std::string& path) = 0;
    // The device's report descriptor; false when it cannot be read.
    virtual bool reportDescriptor(const std::string& path, std::vector<std::uint8_t>& descriptor) = 0;
};

}
