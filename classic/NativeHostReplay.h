#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The host admission tick of every chart row of one prepared recording, read from the
// recording's source-clock file and checked against its clock object and save result. Built
// once per review load, then only read: share it as std::shared_ptr<const NativeHostReplay>,
// any thread may locate concurrently.
class NativeHostReplay
{
public:
    static constexpr std::int64_t recordBound = 2000000;
    static constexpr int headerSize = 72;
    static constexpr int rowSize = 72;

    enum Kind { NoRecords = 0, BeforeFirstRecord = 1, Admission = 2, Gap = 3, Tail = 4 };

    // Where a playhead tick falls among the admitted rows.
    struct Location
    {
        std::uint64_t playheadTick = 0;
        int kind = NoRecords;
        int heldRecord = -1;       // last row admitted at or before the playhead
        std::uint64_t heldTick = 0;
        int previousRecord = -1;   // last row admitted strictly before
        int nextRecord = -1;       // first row admitted strictly after
        int firstAdmission = -1;   // rows admitted exactly at the playhead (Admission only)
        int lastAdmission = -1;
        bool atOrigin = false;
        bool atGate = false;
    };

    // Throws std::runtime_error with the texts of its checks; no object results from a failure.
    NativeHostReplay(const QJsonObject &sourceClock, const QByteArray &sourceClockFile,
                     std::uint64_t gateTicks, std::int64_t acceptedChartRecords);

    // Throws "Host replay playhead outside clock range" outside [origin, gate].
    Location locate(std::uint64_t playheadTick) const;

    // The anchor moved by elapsedMs of real time at speedNumerator/speedDenominator, cut to
    // the interval; exact for every 64-bit product, never wrapped.
    Location advance(std::uint64_t anchorTick, std::int64_t elapsedMs, std::uint32_t speedNumerator,
                     std::uint32_t speedDenominator, std::int32_t backward) const;

    // Throws "Host replay record outside range" for a row outside the index.
    std::uint64_t admissionTick(std::int32_t row) const;
    QString clockId() const;

    const QJsonObject &sourceClock() const { return m_sourceClock; }
    std::uint64_t originTicks() const { return m_originTicks; }
    std::uint64_t frequency() const { return m_frequency; }
    std::uint64_t gateTicks() const { return m_gateTicks; }
    std::int64_t recordCount() const { return std::int64_t(m_admissionTicks.size()); }
    const std::vector<std::uint64_t> &admissionTicks() const { return m_admissionTicks; }
    bool contains(std::uint64_t tick) const { return tick >= m_originTicks && tick <= m_gateTicks; }

private:
    QJsonObject m_sourceClock;
    std::uint64_t m_originTicks = 0;
    std::uint64_t m_frequency = 0;
    std::uint64_t m_gateTicks = 0;
    std::vector<std::uint64_t> m_admissionTicks;
};

// Adds a * b to accumulator unless the sum would pass limit; then the accumulator becomes the
// limit and the answer is true (saturated).
bool addProductSaturating(std::uint64_t &accumulator, std::uint64_t a, std::uint64_t b,
                          std::uint64_t limit);

// Milliseconds of a 60 Hz sample index: floor(index * 1000 / 60), 0 for index 0 or below.
std::int64_t recordedSampleMs(std::int64_t index);
