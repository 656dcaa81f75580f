// A host replay index built from a source-clock file. Input: one byte choosing the row count
// (one less, exact, one more than the file's size says), eight bytes of gate tick, then the file.
// The clock object takes its origin and frequency from the file's own header, so that the rows
// are reached.
#include "FuzzSupport.h"

#include "classic/NativeHostReplay.h"
#include "next/evidence/SourceClockHeader.h"

#include <QJsonObject>
#include <QSet>
#include <QtEndian>

#include <memory>
#include <stdexcept>

namespace {

// The constructor may refuse with exactly these texts. A std::runtime_error carrying any other
// text fails the run, so a new or reworded refusal on the paths reached here has to be entered in
// this set too.
const QSet<QString> kMessages = {
    QStringLiteral("Host replay record bound exceeded"),
    QStringLiteral("Host replay row count, size or gate mismatch"),
    QStringLiteral("Host replay header clock/layout mismatch"),
    QStringLiteral("Truncated source clock integer"),
    QStringLiteral("Host replay admission index/order mismatch"),
    QStringLiteral("Invalid source clock contract"),
    QStringLiteral("Invalid source-clock integer encoding"),
};

// Origin and frequency are written as decimal strings because a JSON number is a double, which
// stops being exact above 2^53, while both values may use all 64 bits.
QJsonObject clockObject(std::uint64_t origin, std::uint64_t frequency)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b")},
        {QStringLiteral("origin_ticks"), QString::number(quint64(origin))},
        {QStringLiteral("frequency"), QString::number(quint64(frequency))},
    };
}

// Inverse of the parsing in LLVMFuzzerTestOneInput: a countDelta of -1, 0 or 1 is stored as 0, 1
// or 2, and the gate follows little-endian in bytes 1 to 8.
QByteArray input(int countDelta, std::uint64_t gate, const QByteArray &file)
{
    QByteArray bytes(9, '\0');
    bytes[0] = char(countDelta + 1);
    qToLittleEndian<quint64>(gate, bytes.data() + 1);
    return bytes + file;
}

// Each row is 72 bytes: its own index at offset 0, its tick at offset 8, zeros after that. The
// ticks are written as given, even when they run backwards, so that seeds can break the order.
QByteArray file(std::uint64_t origin, std::uint64_t frequency, const std::vector<std::uint64_t> &ticks)
{
    QByteArray f = buildSourceClockHeader(5, clockObject(origin, frequency), QString(64, QLatin1Char('c')));
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        QByteArray row(72, '\0');
        qToLittleEndian<quint64>(quint64(i), row.data());
        qToLittleEndian<quint64>(ticks[i], row.data() + 8);
        f += row;
    }
    return f;
}

// Works out the expected playhead independently of advance(), for five speeds in both directions.
// The anchor must lie between origin and gate and elapsed must not be negative, because both are
// used in unsigned arithmetic that would wrap.
void checkAdvance(const NativeHostReplay &replay, std::uint64_t anchor, std::int64_t elapsed)
{
    static const std::uint32_t speeds[][2] = {{1, 4}, {1, 2}, {1, 1}, {2, 1}, {4, 1}};
    // Paired by index with speeds: each divisor is 1000 * denominator / numerator. At speed 2/1
    // the divisor is 500, so an elapsed of 10 at frequency 1000000 moves 10 * 1000000 / 500 =
    // 20000 ticks.
    static const std::uint64_t divisors[] = {4000, 2000, 1000, 500, 250};
    for (int s = 0; s < 5; ++s) {
        for (int backward = 0; backward < 2; ++backward) {
            const NativeHostReplay::Location at =
                replay.advance(anchor, elapsed, speeds[s][0], speeds[s][1], backward);
            const std::uint64_t room = backward ? anchor - replay.originTicks() : replay.gateTicks() - anchor;
            // The product of a 63-bit elapsed and a 64-bit frequency needs up to 127 bits.
            const unsigned __int128 exact =
                (unsigned __int128)std::uint64_t(elapsed) * replay.frequency() / divisors[s];
            // The clamp is decided at 128 bits; narrowing first could turn a huge move into a
            // small one.
            const std::uint64_t move = exact > room ? room : std::uint64_t(exact);
            FUZZ_REQUIRE(at.playheadTick == (backward ? anchor - move : anchor + move));
            FUZZ_REQUIRE(replay.contains(at.playheadTick));
        }
    }
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const std::uint64_t o = 1000000;
    // In three-rows two rows share a tick, so one location has to span both. In count-one-more the
    // file is 216 bytes with two rows, while the count handed over is 3.
    return {{QStringLiteral("empty-index.bin"), input(0, o + 10, file(o, 1000000000ULL, {}))},
            {QStringLiteral("three-rows.bin"), input(0, o + 500, file(o, 1000000000ULL, {o + 1, o + 1, o + 400}))},
            {QStringLiteral("count-one-more.bin"), input(1, o + 500, file(o, 10000000ULL, {o + 1, o + 2}))},
            {QStringLiteral("tick-back.bin"), input(0, o + 500, file(o, 1000000000ULL, {o + 5, o + 4}))},
            {QStringLiteral("gate-before-origin.bin"), input(0, o - 1, file(o, 1000000000ULL, {}))},
            {QStringLiteral("huge-frequency.bin"), input(0, ~0ULL, file(1, ~0ULL, {2, 3, ~0ULL}))}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Fuzz::workFolder();
    // The prefix is one count byte and eight gate bytes; the file after it may be empty.
    if (size < 9)
        return 0;
    const int countDelta = int(data[0] % 3) - 1;
    const std::uint64_t gate = qFromLittleEndian<quint64>(data + 1);
    const QByteArray bytes = Fuzz::bytes(data + 9, size - 9);
    std::uint64_t origin = 1;
    std::uint64_t frequency = 1000000000ULL;
    // Origin sits at bytes 24 to 31 and frequency at 32 to 39, hence the 40. A shorter file keeps
    // the defaults above and still goes to the constructor.
    if (bytes.size() >= 40) {
        origin = qFromLittleEndian<quint64>(bytes.constData() + 24);
        frequency = qFromLittleEndian<quint64>(bytes.constData() + 32);
    }
    // The header takes the room of one row: 216 bytes give 216 / 72 - 1 = 2 rows before the delta.
    // An empty file gives -2, -1 or 0, and the constructor gets that as it is.
    const qint64 count = qint64(bytes.size() / 72) - 1 + countDelta;
    std::unique_ptr<NativeHostReplay> replay;
    try {
        replay.reset(new NativeHostReplay(clockObject(origin, frequency), bytes, gate, count));
    } catch (const std::runtime_error &e) {
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(e.what())));
        return 0;
    }
    FUZZ_REQUIRE(replay->recordCount() == count);
    // Holds only with a delta of 0 and no trailing bytes, so every other combination must have
    // been refused.
    FUZZ_REQUIRE(std::int64_t(bytes.size()) == (count + 1) * 72);
    FUZZ_REQUIRE(replay->originTicks() == origin && replay->frequency() == frequency && replay->gateTicks() == gate);
    // Starting from the origin also holds the first row to it. Equal neighbours are allowed.
    std::uint64_t previous = origin;
    for (qint64 i = 0; i < count; ++i) {
        const std::uint64_t tick = replay->admissionTick(std::int32_t(i));
        FUZZ_REQUIRE(tick >= previous && tick <= gate);
        previous = tick;
        if (i < 64) {
            const NativeHostReplay::Location at = replay->locate(tick);
            FUZZ_REQUIRE(at.kind == NativeHostReplay::Admission);
            // Rows with the same tick share one location, and the held record is the last of them.
            FUZZ_REQUIRE(at.firstAdmission <= i && i <= at.lastAdmission && at.heldRecord == at.lastAdmission);
            FUZZ_REQUIRE(at.heldTick == tick);
        }
    }
    const NativeHostReplay::Location first = replay->locate(origin);
    FUZZ_REQUIRE(first.atOrigin);
    const NativeHostReplay::Location last = replay->locate(gate);
    FUZZ_REQUIRE(last.atGate);
    FUZZ_REQUIRE(count == 0 ? last.kind == NativeHostReplay::NoRecords : last.heldRecord == count - 1);
    bool refused = false;
    try {
        // At the largest 64-bit gate, gate + 1 would wrap to 0, so there is no later tick to try.
        if (gate < ~0ULL)
            replay->locate(gate + 1);
        else
            refused = true;
    } catch (const std::runtime_error &) {
        refused = true;
    }
    FUZZ_REQUIRE(refused);
    // The gate bytes serve again as elapsed time; the shift clears the top bit so that the value
    // stays non-negative as a signed number.
    const std::int64_t elapsed = std::int64_t(qFromLittleEndian<quint64>(data + 1) >> 1);
    checkAdvance(*replay, origin, elapsed);
    checkAdvance(*replay, gate, elapsed % 100000);
    // Halving the difference avoids the overflow that origin + gate could cause.
    checkAdvance(*replay, origin + (gate - origin) / 2, elapsed & 0xFFFFFF);
    return 0;
}
