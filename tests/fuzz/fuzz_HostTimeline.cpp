// The host timeline of a source-clock file and the projection of a journal's events onto it.
// Input: eight bytes of gate ticks, two bytes of events length E, E bytes of a JSON array of
// events, then the source-clock file. The clock takes its origin and frequency from the file's
// own header so that the rows are reached.
#include "FuzzSupport.h"

#include "next/evidence/HostTimeline.h"
#include "next/evidence/SourceClockHeader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtEndian>

#include <stdexcept>

namespace {

// Both the clock object and the events written by events() carry this id, so the seeds' events
// belong to the clock the timeline is built with.
const QString kClockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b");

// Every refusal the target tolerates, compared by exact text. A runtime_error with other wording
// fails the run, so a message added or reworded in the timeline has to be changed here too.
const QSet<QString> kMessages = {
    QStringLiteral("Invalid host timeline size or gate"),
    QStringLiteral("Host timeline header clock mismatch"),
    QStringLiteral("Host timeline record bound exceeded"),
    QStringLiteral("Invalid host admission order or index"),
    QStringLiteral("Host event precedes its frozen clock origin"),
    QStringLiteral("Host event projection bound exceeded"),
    QStringLiteral("Invalid host event projection"),
    QStringLiteral("Invalid source-clock integer encoding"),
    QStringLiteral("Host event clock differs or moves backwards"),
    QStringLiteral("Invalid source clock contract"),
};

// Builds the clock for the seed headers and for the timeline under test, so both sides agree on
// keys and number format. Ticks travel as decimal text because a JSON number is a double and loses
// integers above 2^53.
QJsonObject clockObject(quint64 origin, quint64 frequency)
{
    return QJsonObject{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), kClockId},
        {QStringLiteral("origin_ticks"), QString::number(origin)},
        {QStringLiteral("frequency"), QString::number(frequency)},
    };
}

// Mirrors the split at the top of the fuzz entry: gate at byte 0, events length at byte 8, events
// from byte 10. The length is cut to 16 bits, so events above 65535 bytes would be divided at the
// wrong place.
QByteArray input(quint64 gate, const QByteArray &events, const QByteArray &file)
{
    QByteArray head(10, '\0');
    qToLittleEndian<quint64>(gate, head.data());
    qToLittleEndian<quint16>(quint16(events.size()), head.data() + 8);
    return head + events + file;
}

// Each row is 72 bytes: its zero-based index at byte 0, its admission ticks at byte 8, and zeros
// in the rest.
QByteArray file(quint64 origin, quint64 frequency, const std::vector<quint64> &admissions)
{
    QByteArray f = buildSourceClockHeader(5, clockObject(origin, frequency), QString(64, QLatin1Char('e')));
    for (std::size_t i = 0; i < admissions.size(); ++i) {
        char row[72] = {};
        qToLittleEndian<qint64>(qint64(i), row);
        qToLittleEndian<quint64>(admissions[i], row + 8);
        f += QByteArray(row, 72);
    }
    return f;
}

// Ticks are taken as text so that a seed can hold a spelling no number would produce, such as
// "0100".
QByteArray events(const std::vector<const char *> &ticks)
{
    QJsonArray array;
    for (const char *t : ticks)
        array.append(QJsonObject{{QStringLiteral("host_counter_ticks"), QLatin1String(t)},
                                 {QStringLiteral("source_clock_id"), kClockId},
                                 {QStringLiteral("kind"), QStringLiteral("question_asked")},
                                 {QStringLiteral("question_id"), QStringLiteral("q1")}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QJsonValue indexOrNull(qint64 i)
{
    return i < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(i));
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // In the first seed tick 20 meets admissions 10, 20, 20, 30: the first record at or after it
    // is 1 and the previous strict one is 0. Tick 5 has no previous record, tick 31 has no
    // following one, and only 41 lies past the gate of 40.
    return {{QStringLiteral("four-rows.bin"), input(40, events({"5", "20", "20", "25", "31", "41"}), file(1, 10, {10, 20, 20, 30}))},
            {QStringLiteral("no-rows.bin"), input(200, events({"100", "201"}), file(100, 1000000000, {}))},
            {QStringLiteral("backwards.bin"), input(40, events({"20", "19"}), file(1, 10, {10, 20}))},
            {QStringLiteral("leading-zero.bin"), input(40, events({"0100"}), file(1, 10, {10}))}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 10)
        return 0;
    const quint64 gate = qFromLittleEndian<quint64>(data);
    const std::size_t eventsLength = qFromLittleEndian<quint16>(data + 8);
    // The length is at most 65535, so the sum cannot overflow, and passing this check keeps the
    // subtraction for the file's size from wrapping.
    if (size < 10 + eventsLength)
        return 0;
    // Bytes that are not a JSON array give an empty array, so the source-clock file is still
    // exercised.
    const QJsonArray events = QJsonDocument::fromJson(Fuzz::bytes(data + 10, eventsLength)).array();
    const QByteArray sourceClock = Fuzz::bytes(data + 10 + eventsLength, size - 10 - eventsLength);
    // The origin is at bytes 24 to 31 and the frequency at 32 to 39, hence 40 bytes before either
    // is read.
    quint64 origin = sourceClock.size() >= 40 ? qFromLittleEndian<quint64>(sourceClock.constData() + 24) : 1;
    quint64 frequency = sourceClock.size() >= 40 ? qFromLittleEndian<quint64>(sourceClock.constData() + 32) : 1;
    const QJsonObject clock = clockObject(origin ? origin : 1, frequency ? frequency : 1);
    try {
        const HostTimeline timeline(clock, sourceClock, gate);
        const std::vector<quint64> &a = timeline.admissions();
        const QJsonArray located = timeline.project(events).value(QStringLiteral("events")).toArray();
        FUZZ_REQUIRE(located.size() == events.size());
        for (const QJsonValue &value : located) {
            const QJsonObject o = value.toObject();
            const quint64 t = o.value(QStringLiteral("host_counter_ticks")).toString().toULongLong();
            // The expected answer is worked out separately from the projection; with equal
            // admissions this finds the first of them.
            const qint64 lower = std::lower_bound(a.begin(), a.end(), t) - a.begin();
            FUZZ_REQUIRE(o.value(QStringLiteral("first_record_at_or_after"))
                         == indexOrNull(lower < qint64(a.size()) ? lower : -1));
            // Everything before lower is strictly smaller than t, so lower - 1 is the last earlier
            // record, and -1 becomes null.
            FUZZ_REQUIRE(o.value(QStringLiteral("previous_strict_record")) == indexOrNull(lower - 1));
            // An event exactly on the gate does not count as after it.
            FUZZ_REQUIRE(o.value(QStringLiteral("after_admission_gate")).toBool() == (t > gate));
        }
    } catch (const std::runtime_error &e) {
        FUZZ_REQUIRE(kMessages.contains(QString::fromUtf8(e.what())));
    }
    return 0;
}
