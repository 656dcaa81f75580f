#pragma once

#include <cstddef>
#include <cstdint>

namespace Hid {

// Whether a HID report descriptor declares a Report ID (a global item of tag 8 with data), that
// is, whether the device numbers its reports and hidraw hands them with the identifier first.
// Items are walked by their sizes, so a data byte that looks like a Report ID prefix is not taken
// for one; a truncated last item is ignored, as the kernel refuses such a descriptor.
bool declaresReportIds(const std::uint8_t* descriptor, std::size_t size);

}
