/*
 * Walks a report descriptor from item to item, using the size in the prefix, until a Report ID
 * item is found or the bytes run out.
 */
#include "platform/HidReportDescriptor.h"

namespace Hid {

bool declaresReportIds(const std::uint8_t* descriptor, std::size_t size)
{
    if (!descriptor)
        return false;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t prefix = descriptor[at];
        const std::size_t left = size - at - 1;
        if (prefix == 0xFE) {
            // Long item: data size, tag, then the data.
            if (left < 2)
                return false;
            const std::size_t dataSize = descriptor[at + 1];
            if (left - 2 < dataSize)
                return false;
            at += 3 + dataSize;
            continue;
        }
        std::size_t dataSize = prefix & 0x03u;
        // Size code 3 stands for four data bytes.
        if (dataSize == 3)
            dataSize = 4;
        if (left < dataSize)
            return false;
        // The mask drops the size bits: 0x85 becomes 0x84 and matches, 0x81 becomes 0x80.
        if ((prefix & 0xFCu) == 0x84u && dataSize > 0)
            return true;
        at += 1 + dataSize;
    }
    return false;
}

}
