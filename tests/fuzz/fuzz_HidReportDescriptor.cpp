// HID report descriptors as a device hands them (sysfs report_descriptor): the scan for Report ID
// items that decides whether reads restore an identifier of 0.
#include "FuzzSupport.h"

#include "platform/HidFakeDeviceLayer.h"
#include "platform/HidReportDescriptor.h"

#include <vector>

namespace {

QByteArray fromBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

bool scan(const std::vector<std::uint8_t>& bytes)
{
    return Hid::declaresReportIds(bytes.data(), bytes.size());
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const auto numbered = Hid::HidFakeDeviceLayer::numberedDescriptor();
    const auto unnumbered = Hid::HidFakeDeviceLayer::unnumberedDescriptor();
    FUZZ_REQUIRE(scan(numbered) && !scan(unnumbered));
    // Logical Maximum 0x85: the value byte looks like a Report ID prefix.
    std::vector<std::uint8_t> valueLooksLikeId = unnumbered;
    valueLooksLikeId.insert(valueLooksLikeId.begin() + 7, {0x25, 0x85});
    // A long item whose data holds a Report ID item.
    std::vector<std::uint8_t> longItem{0xFE, 0x02, 0x10, 0x85, 0x01};
    longItem.insert(longItem.end(), unnumbered.begin(), unnumbered.end());
    std::vector<std::uint8_t> cutId = unnumbered;
    cutId.push_back(0x85); // Report ID prefix without its byte
    std::vector<std::uint8_t> fourByteId{0x87, 0x02, 0x00, 0x00, 0x00};
    return {{QStringLiteral("numbered.bin"), fromBytes(numbered)},
            {QStringLiteral("unnumbered.bin"), fromBytes(unnumbered)},
            {QStringLiteral("value-looks-like-id.bin"), fromBytes(valueLooksLikeId)},
            {QStringLiteral("long-item-hides-id.bin"), fromBytes(longItem)},
            {QStringLiteral("cut-report-id.bin"), fromBytes(cutId)},
            {QStringLiteral("four-byte-id.bin"), fromBytes(fourByteId)},
            {QStringLiteral("empty.bin"), QByteArray()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> input(data, data + size);
    const bool numbered = scan(input);

    // A Report ID item needs a prefix byte 0x85, 0x86 or 0x87 somewhere.
    if (numbered) {
        bool prefix = false;
        for (std::uint8_t b : input)
            prefix = prefix || (b >= 0x85 && b <= 0x87);
        FUZZ_REQUIRE(prefix);
    }
    if (size <= 255) {
        // Inside a long item's data nothing counts.
        std::vector<std::uint8_t> wrapped{0xFE, std::uint8_t(size), 0x20};
        wrapped.insert(wrapped.end(), input.begin(), input.end());
        FUZZ_REQUIRE(!scan(wrapped));
        // And a long item in front does not change the answer.
        wrapped.insert(wrapped.end(), input.begin(), input.end());
        FUZZ_REQUIRE(scan(wrapped) == numbered);
    }
    // A prefix of a descriptor without Report IDs has none either.
    if (!numbered && size > 0)
        FUZZ_REQUIRE(!Hid::declaresReportIds(data, size - 1));

    if (Fuzz::replaying("numbered.bin") || Fuzz::replaying("four-byte-id.bin"))
        FUZZ_REQUIRE(numbered);
    if (Fuzz::replaying("value-looks-like-id.bin") || Fuzz::replaying("long-item-hides-id.bin")
        || Fuzz::replaying("cut-report-id.bin") || Fuzz::replaying("unnumbered.bin")
        || Fuzz::replaying("empty.bin"))
        FUZZ_REQUIRE(!numbered);
    return 0;
}
