#pragma once

#include "acquisition/DevicePacket.h"

#include <QByteArray>
#include <QVector>

#include <utility>

namespace Fuzz {

// The frame rules read from the whole byte stream at once, independently of the link: a frame is
// "QXM" or "QXR", a 5-byte header whose length byte is 40 and kind 4 or 5, and 32 payload bytes.
// A header that fails is skipped and the search goes on after it.
struct FrameStreamResult {
    QVector<std::pair<int, DevicePacket>> packets; // kind, payload
};

inline FrameStreamResult referenceFrames(const QByteArray& s)
{
    FrameStreamResult out;
    int pos = 0;
    for (;;) {
        int start = -1;
        for (int i = pos; i + 3 <= s.size(); ++i) {
            if (s[i] == 'Q' && s[i + 1] == 'X' && (s[i + 2] == 'M' || s[i + 2] == 'R')) {
                start = i;
                break;
            }
        }
        if (start < 0 || start + DeviceFrame::frameSize > s.size())
            return out;
        const int length = static_cast<unsigned char>(s[start + 3 + DeviceFrame::lengthIndex]);
        const int kind = static_cast<unsigned char>(s[start + 3 + DeviceFrame::kindIndex]);
        if (length != DeviceFrame::frameSize || (kind != 4 && kind != 5)) {
            pos = start + 3 + DeviceFrame::headerSize;
            continue;
        }
        DevicePacket packet;
        for (int i = 0; i < DevicePacket::size; ++i)
            packet.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(s[start + 8 + i]);
        out.packets.append({kind, packet});
        pos = start + DeviceFrame::frameSize;
    }
}

}
