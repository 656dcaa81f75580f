/*
 * Lists, opens and reads hidraw devices through hidapi, and takes report descriptors from sysfs.
 * Opening a device and fetching its descriptor both start with isHidrawNode(), which turns the
 * path into device numbers and checks the subsystem link found under them. The descriptor's bytes
 * are then read by a separate function that accepts any file path.
 */
#include "platform/HidRawDeviceLayer.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Hid {

namespace {

// Owns the hidapi handle, which open() has checked for null; a copy would close it a second time.
class HidRawDevice final : public OpenDevice
{
public:
    explicit HidRawDevice(hid_device* device) : device_(device) {}
    ~HidRawDevice() override { hid_close(device_); }
    HidRawDevice(const HidRawDevice&) = delete;
    HidRawDevice& operator=(const HidRawDevice&) = delete;

    int readTimeout(std::uint8_t* data, std::size_t length, int milliseconds) override
    {
        // hidraw reads are synchronous: no transfer outlives the call.
        return hid_read_timeout(device_, data, length, milliseconds);
    }

private:
    hid_device* device_;
};

constexpr std::size_t maxDescriptorBytes = 65536;

// The sysfs folder of a character device node, or empty when the path is not one.
std::string sysfsFolder(const std::string& path)
{
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    // A node with numbers 240 and 3 gives "/sys/dev/char/240:3"; two ten-digit numbers still fit.
    char folder[64];
    std::snprintf(folder, sizeof folder, "/sys/dev/char/%u:%u", major(node.st_rdev), minor(node.st_rdev));
    return folder;
}

// hidapi 0.13 crashes when asked to open a character device that is not a hidraw node.
bool isHidrawNode(const std::string& path)
{
    const std::string folder = sysfsFolder(path);
    if (folder.empty())
        return false;
    char target[512];
    const ssize_t n = ::readlink((folder + "/subsystem").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    // readlink() writes no terminating zero, so the length has to come from its result.
    const std::string subsystem(target, static_cast<std::size_t>(n));
    const std::string hidraw = "/hidraw";
    // The size test keeps the subtraction from wrapping. The slash in the suffix makes the whole
    // last component match: "../class/hidraw" passes, "../class/xhidraw" does not.
    return subsystem.size() >= hidraw.size()
           && subsystem.compare(subsystem.size() - hidraw.size(), hidraw.size(), hidraw) == 0;
}

}

bool HidRawDeviceLayer::enumerate(std::vector<DeviceEntry>& devices)
{
    devices.clear();
    if (hid_init() != 0)
        return false;
    hid_device_info* list = hid_enumerate(0, 0);
    if (!list) {
        // hidapi answers null both for "no device" and for a failure; only its text tells them apart.
        const wchar_t* error = hid_error(nullptr);
        // Fourteen characters are the whole literal, so whatever follows it in hidapi's text is
        // ignored; other text or null counts as failure.
        return error && std::wcsncmp(error, L"No HID devices", 14) == 0;
    }
    for (const hid_device_info* d = list; d; d = d->next) {
        if (!d->path)
            continue;
        DeviceEntry entry;
        // Copied into the entry, since the list and its strings are freed below.
        entry.path = d->path;
        entry.vendorId = d->vendor_id;
        entry.productId = d->product_id;
        entry.releaseNumber = d->release_number;
        devices.push_back(std::move(entry));
    }
    hid_free_enumeration(list);
    return true;
}

std::unique_ptr<OpenDevice> HidRawDeviceLayer::open(const std::string& path)
{
    if (!isHidrawNode(path))
        return nullptr;
    hid_device* device = hid_open_path(path.c_str());
    if (!device)
        return nullptr;
    return std::make_unique<HidRawDevice>(device);
}

bool HidRawDeviceLayer::reportDescriptor(const std::string& path, std::vector<std::uint8_t>& descriptor)
{
    descriptor.clear();
    // Named by the node's device numbers, so that no text from the enumeration goes into the path.
    if (!isHidrawNode(path))
        return false;
    return readReportDescriptorFile(sysfsFolder(path) + "/device/report_descriptor", descriptor);
}

bool readReportDescriptorFile(const std::string& file, std::vector<std::uint8_t>& descriptor)
{
    descriptor.clear();
    // O_NOFOLLOW concerns the last path component alone, so the links among the sysfs folders
    // still resolve.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // The extra byte reveals a file over the limit: 65536 bytes pass, while a longer file fills
    // all 65537 and is refused.
    std::vector<std::uint8_t> bytes(maxDescriptorBytes + 1);
    std::size_t have = 0;
    bool ok = true;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || have == 0 || have > maxDescriptorBytes)
        return false;
    bytes.resize(have);
    descriptor = std::move(bytes);
    return true;
}

}
