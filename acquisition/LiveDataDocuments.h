#pragma once

#include "acquisition/DevicePacket.h"
#include "app/HrvRecord.h"

#include <QByteArray>

#include <cstdint>
#include <deque>

// The JSON texts of the live-data feed. Outside clients parse them as they are, so the
// layout is fixed: one line, no spaces, every value a JSON string, HRV keys that repeat.
// Numbers never depend on the locale; non-finite values become "NaN", "Infinity" and
// "-Infinity", which JavaScript's Number() and Python's float() both read back.
class LiveDataDocuments {
public:
    struct PacketEntry {
        std::int32_t tmr = 0;
        DevicePacket payload;
    };
    struct HrvEntry {
        std::int32_t tmr = 0;
        HrvRecord record;
    };
    // A six-value sample form kept for the snapshot's layout; nothing produces it today.
    struct BasicEntry {
        std::int32_t tmr = 0;
        std::int32_t tmp = 0;
        std::int32_t re = 0;
        std::int32_t re2 = 0;
        std::int32_t gs = 0;
        std::int32_t bv = 0;
    };

    // Entries of each kind the snapshot carries, newest last.
    static constexpr int snapshotEntriesPerKind = 6;

    static QByteArray kind4Message(std::int32_t srl, const PacketEntry& entry);
    static QByteArray kind5Message(std::int32_t srl, const PacketEntry& entry);
    static QByteArray hrvMessage(std::int32_t srl, const HrvEntry& entry);

    // The newest entries of each queue, oldest first, in the order basic, HRV, kind 5, kind 4.
    static QByteArray snapshot(std::int32_t srl, const std::deque<BasicEntry>& basic,
                               const std::deque<HrvEntry>& hrv, const std::deque<PacketEntry>& kind5,
                               const std::deque<PacketEntry>& kind4);

    static void appendKind4Element(QByteArray& out, const PacketEntry& entry);
    static void appendKind5Element(QByteArray& out, const PacketEntry& entry);
    static void appendHrvElement(QByteArray& out, const HrvEntry& entry);
    static void appendBasicElement(QByteArray& out, const BasicEntry& entry);

    // "%d" and "%.2f" as the C locale writes them.
    static void appendInteger(QByteArray& out, std::int64_t value);
    static void appendTwoDecimals(QByteArray& out, double value);
};
