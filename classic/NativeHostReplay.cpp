/*
 * Turns a recording's binary source-clock file into a sorted list of admission ticks and answers
 * where a playhead falls among them. The constructor does all the checking: it compares the file
 * with the clock object, the gate and the row count, then reads one tick per row. After that
 * locate() searches the list, and advance() converts elapsed time to ticks, cuts the step to the
 * interval and ends in locate(). The searches rely on the order the constructor enforced, and the
 * const methods change no state.
 */
#include "classic/NativeHostReplay.h"

#include "camera/ClockContracts.h"
#include "evidence/StrictEvidenceJson.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Eight characters are compared; the array's terminating zero is not part of the file.
const char magic[] = "KSCLK01\n";

// Every field read is bounds-checked against the block, whatever the size check before said.
std::uint64_t readU64(const QByteArray &block, std::int64_t offset)
{
    // The size is made signed before the subtraction, so a block shorter than 8 bytes gives a
    // negative limit and refuses each offset instead of wrapping.
    if (offset < 0 || offset > std::int64_t(block.size()) - 8)
        throw std::runtime_error("Truncated source clock integer");
    return qFromLittleEndian<quint64>(block.constData() + offset);
}

std::uint32_t readU32(const QByteArray &block, std::int64_t offset)
{
    if (offset < 0 || offset > std::int64_t(block.size()) - 4)
        throw std::runtime_error("Truncated source clock integer");
    return qFromLittleEndian<quint32>(block.constData() + offset);
}

}

NativeHostReplay::NativeHostReplay(const QJsonObject &sourceClock, const QByteArray &sourceClockFile,
                                   std::uint64_t gateTicks, std::int64_t acceptedChartRecords)
    : m_sourceClock(sourceClock), m_gateTicks(gateTicks)
{
    requireNativeSourceClock(sourceClock);
    // A negative count turns into a huge unsigned one, so the bound check below refuses it too.
    // The bound also keeps the size product small and lets row numbers fit an int.
    const std::uint64_t count = std::uint64_t(acceptedChartRecords);
    if (count > std::uint64_t(recordBound))
        throw std::runtime_error("Host replay record bound exceeded");
    m_originTicks = readCanonicalTicks(sourceClock, QStringLiteral("origin_ticks"));
    m_frequency = readCanonicalTicks(sourceClock, QStringLiteral("frequency"));
    // With the gate at or after the origin, later differences between them cannot wrap.
    if (m_gateTicks < m_originTicks)
        throw std::runtime_error("Host replay row count, size or gate mismatch");
    // The header is as long as one row, hence count + 1: three rows need 4 * 72 = 288 bytes
    // exactly, and a longer file fails as well.
    if (std::uint64_t(sourceClockFile.size()) != (count + 1) * std::uint64_t(rowSize))
        throw std::runtime_error("Host replay row count, size or gate mismatch");
    if (sourceClockFile.size() < 16 || std::memcmp(sourceClockFile.constData(), magic, 8) != 0
        || readU32(sourceClockFile, 8) != 1 || readU32(sourceClockFile, 12) != 0)
        throw std::runtime_error("Host replay header clock/layout mismatch");
    // A stored value above the signed range becomes negative and fails the lower limit.
    const std::int64_t sessionId = std::int64_t(readU64(sourceClockFile, 16));
    if (sessionId < 1 || sessionId > 2147483647)
        throw std::runtime_error("Host replay header clock/layout mismatch");
    if (readU64(sourceClockFile, 24) != m_originTicks || readU64(sourceClockFile, 32) != m_frequency)
        throw std::runtime_error("Host replay header clock/layout mismatch");

    m_admissionTicks.reserve(std::size_t(count));
    // Starting from the origin makes the first tick obey the same rule as the others. Equal
    // neighbours are allowed, so several rows may share one tick.
    std::uint64_t previous = m_originTicks;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::int64_t row = headerSize + std::int64_t(i) * rowSize;
        const std::uint64_t index = readU64(sourceClockFile, row);
        const std::uint64_t tick = readU64(sourceClockFile, row + 8);
        if (index != i || tick < previous || tick > m_gateTicks)
            throw std::runtime_error("Host replay admission index/order mismatch");
        m_admissionTicks.push_back(tick);
        previous = tick;
    }
}

// Brackets the playhead with two binary searches: lo counts the rows before it, hi the rows at or
// before it. For ticks 10, 20, 20, 30 a playhead of 20 gives lo 1 and hi 3: admission of rows 1 to
// 2, previous 0, next 3, held 2. A playhead of 25 gives 3 and 3: a gap holding row 2.
NativeHostReplay::Location NativeHostReplay::locate(std::uint64_t playheadTick) const
{
    if (!contains(playheadTick))
        throw std::runtime_error("Host replay playhead outside clock range");
    Location at;
    at.playheadTick = playheadTick;
    at.atOrigin = playheadTick == m_originTicks;
    at.atGate = playheadTick == m_gateTicks;
    const int count = int(m_admissionTicks.size());
    if (count == 0)
        return at;
    const auto begin = m_admissionTicks.begin();
    const int lo = int(std::lower_bound(begin, m_admissionTicks.end(), playheadTick) - begin);
    const int hi = int(std::upper_bound(begin + lo, m_admissionTicks.end(), playheadTick) - begin);
    // With lo 0 this yields -1, the same mark for "none" as the default.
    at.previousRecord = lo - 1;
    if (hi < count)
        at.nextRecord = hi;
    if (hi >= 1) {
        at.heldRecord = hi - 1;
        at.heldTick = m_admissionTicks[std::size_t(hi - 1)];
    }
    if (lo < hi) {
        at.kind = Admission;
        at.firstAdmission = lo;
        at.lastAdmission = hi - 1;
    } else if (lo >= 1) {
        at.kind = lo == count ? Tail : Gap;
    } else {
        at.kind = BeforeFirstRecord;
    }
    return at;
}

// Tests by division before multiplying, so the product cannot wrap. With limit 100 and accumulator
// 40 the room is 60: 7 * 9 saturates because 9 > 60 / 7 = 8, while 7 * 8 gives 96. Landing exactly
// on the limit still answers false.
bool addProductSaturating(std::uint64_t &accumulator, std::uint64_t a, std::uint64_t b,
                          std::uint64_t limit)
{
    if (accumulator >= limit) {
        accumulator = limit;
        return true;
    }
    const std::uint64_t room = limit - accumulator;
    if (a != 0 && b > room / a) {
        accumulator = limit;
        return true;
    }
    const std::uint64_t product = a * b;
    if (product > room) {
        accumulator = limit;
        return true;
    }
    accumulator += product;
    return false;
}

NativeHostReplay::Location NativeHostReplay::advance(std::uint64_t anchorTick, std::int64_t elapsedMs,
                                                     std::uint32_t speedNumerator,
                                                     std::uint32_t speedDenominator,
                                                     std::int32_t backward) const
{
    if (!contains(anchorTick) || elapsedMs < 0)
        throw std::runtime_error("Invalid host replay anchor or elapsed time");
    if (backward != 0 && backward != 1)
        throw std::runtime_error("Invalid host replay direction");
    // The divisor is 1000 * denominator / numerator, joining milliseconds and speed in one whole
    // number; only these five pairs are accepted.
    std::uint64_t divisor = 0;
    if (speedNumerator == 1 && speedDenominator == 4)
        divisor = 4000;
    else if (speedNumerator == 1 && speedDenominator == 2)
        divisor = 2000;
    else if (speedNumerator == 1 && speedDenominator == 1)
        divisor = 1000;
    else if (speedNumerator == 2 && speedDenominator == 1)
        divisor = 500;
    else if (speedNumerator == 4 && speedDenominator == 1)
        divisor = 250;
    else
        throw std::runtime_error("Unsupported host replay speed");

    // The distance to the end being approached serves as the saturation limit, so the final
    // addition or subtraction cannot leave the interval.
    const std::uint64_t room = backward ? anchorTick - m_originTicks : m_gateTicks - anchorTick;
    if (room == 0)
        return locate(anchorTick);
    // floor(E * F / g) in three exact terms: E*(F div g) + (E div g)*(F mod g)
    // + floor((E mod g)*(F mod g) / g); the last product is below g*g.
    const std::uint64_t elapsed = std::uint64_t(elapsedMs);
    // At frequency 10000003, 1500 ms and divisor 1000 the terms are 15000000, 3 and 1, together
    // 15000004. A saturated term skips the rest.
    std::uint64_t ticks = 0;
    if (!addProductSaturating(ticks, elapsed, m_frequency / divisor, room)
        && !addProductSaturating(ticks, elapsed / divisor, m_frequency % divisor, room))
        addProductSaturating(ticks, ((elapsed % divisor) * (m_frequency % divisor)) / divisor, 1, room);
    return locate(backward ? anchorTick - ticks : anchorTick + ticks);
}

std::uint64_t NativeHostReplay::admissionTick(std::int32_t row) const
{
    if (row < 0 || std::size_t(row) >= m_admissionTicks.size())
        throw std::runtime_error("Host replay record outside range");
    return m_admissionTicks[std::size_t(row)];
}

QString NativeHostReplay::clockId() const
{
    return m_sourceClock.value(QStringLiteral("clock_id")).toString();
}

// Index 100 gives 1 * 1000 + 40 * 1000 / 60 = 1666.
std::int64_t recordedSampleMs(std::int64_t index)
{
    if (index <= 0)
        return 0;
    // Split so that the product cannot overflow; beyond any recording it saturates.
    if (index / 60 > std::numeric_limits<std::int64_t>::max() / 1000 - 1)
        return std::numeric_limits<std::int64_t>::max();
    return (index / 60) * 1000 + ((index % 60) * 1000) / 60;
}
