#pragma once

#include "platform/HidDeviceLayer.h"

namespace Hid {

// hidapi's hidraw back end. The report descriptor comes from sysfs ("report_descriptor" of the
// device node's character device): hidapi 0.13 has no call for it.
class HidRawDeviceLayer final : public DeviceLayer
{
public:
    bool enumerate(std::vector<DeviceEntry>& devices) override;
    std::unique_ptr<OpenDevice> open(const std::string& path) override;
    bool reportDescriptor(const std::string& path, std::vector<std::uint8_t>& descriptor) override;
};

// Reads a sysfs report descriptor file, at most 64 KiB; false when unreadable, empty or longer.
bool readReportDescriptorFile(const std::string& file, std::vector<std::uint8_t>& descriptor);

}
