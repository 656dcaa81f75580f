/*
 * Reads the admission ticks out of a source-clock file and finds where host events fall among
 * them. The constructor checks the clock object, the file header and each row, and leaves a
 * non-decreasing list of admissions between origin and gate. Lookups are binary searches over that
 * list, so they depend on this order. Projecting a journal runs one lookup per event and wraps the
 * results with the clock and a set of fixed status flags.
 */
#include "next/evidence/HostTimeline.h"

#include "camera/ClockContracts.h"
#include "evidence/StrictEvidenceJson.h"
#include "next/evidence/PreparedRecordingReadback.h"
#include "next/evidence/SourceClockHeader.h"

#include <QJsonValue>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char *message)
{
    throw std::runtime_error(message);
}

QJsonValue indexOrNull(bool present, qint64 index)
{
    return present ? QJsonValue(double(index)) : QJsonValue(QJsonValue::Null);
}

// Ticks travel as decimal text because a JSON number read as a double is exact only up to 2^53,
// while a tick count may use all 64 bits. An absent neighbour becomes null, which keeps it
// distinct from a distance of 0.
QJsonValue ticksOrNull(bool present, quint64 ticks)
{
    return present ? QJsonValue(QString::number(ticks)) : QJsonValue(QJsonValue::Null);
}

// The canonical decimal text of a non-zero unsigned 64-bit count, as the clock members are written.
quint64 canonicalEventTicks(const QJsonValue &value)
{
    if (!value.isString())
        fail("Invalid source-clock integer encoding");
    // The shared reader takes an object and a key, so the bare value is wrapped under a throwaway
    // key to go through the same parsing as the clock members.
    QJsonObject holder;
    holder.insert(QStringLiteral("t"), value);
    return readCanonicalTicks(holder, QStringLiteral("t"));
}

}

HostTimeline::HostTimeline(const QJsonObject &clock, const QByteArray &sourceClockFile, quint64 gateTicks)
    : m_clock(clock)
{
    requireNativeSourceClock(m_clock);
    m_originTicks = readCanonicalTicks(m_clock, QStringLiteral("origin_ticks"));
    const quint64 frequency = readCanonicalTicks(m_clock, QStringLiteral("frequency"));
    const qint64 size = sourceClockFile.size();
    // This must come before any byte is read: it ensures a full header for the fixed offsets below
    // and a whole number of rows for the division.
    if (gateTicks < m_originTicks || size < SourceClockFile::headerSize
        || (size - SourceClockFile::headerSize) % SourceClockFile::rowSize != 0)
        fail("Invalid host timeline size or gate");
    m_gateTicks = gateTicks;

    const uchar *bytes = reinterpret_cast<const uchar *>(sourceClockFile.constData());
    // The header has to repeat the clock object's origin and frequency, which ties the file to
    // this clock. Its integers are read as little-endian whatever the host's byte order.
    if (std::memcmp(bytes, SourceClockFile::magic, 8) != 0 || qFromLittleEndian<quint64>(bytes + 8) != 1
        || qFromLittleEndian<quint64>(bytes + 24) != m_originTicks
        || qFromLittleEndian<quint64>(bytes + 32) != frequency)
        fail("Host timeline header clock mismatch");

    const qint64 rows = (size - SourceClockFile::headerSize) / SourceClockFile::rowSize;
    // Checked before the reserve, so an oversized file is refused without allocating for its rows.
    if (rows > recordBound)
        fail("Host timeline record bound exceeded");
    m_admissions.reserve(std::size_t(rows));
    quint64 previous = m_originTicks;
    for (qint64 i = 0; i < rows; ++i) {
        const uchar *row = bytes + SourceClockFile::headerSize + i * SourceClockFile::rowSize;
        const quint64 admission = qFromLittleEndian<quint64>(row + 8);
        // Each row carries its own position, so a dropped, repeated or swapped row is caught.
        // Equal neighbouring admissions are accepted, as are ones exactly on the origin or the
        // gate; only a step backwards fails.
        if (qFromLittleEndian<qint64>(row) != i || admission < previous || admission > m_gateTicks)
            fail("Invalid host admission order or index");
        m_admissions.push_back(admission);
        previous = admission;
    }
}

QJsonObject HostTimeline::locate(quint64 ticks) const
{
    if (ticks < m_originTicks)
        fail("Host event precedes its frozen clock origin");
    const qint64 count = qint64(m_admissions.size());
    // The two bounds enclose the records admitted exactly at this tick. With admissions 100, 200,
    // 200, 300, tick 200 gives lower 1 and upper 3, so records 1 and 2 are equal; tick 250 gives 3
    // for both, so none is.
    const qint64 lower = std::lower_bound(m_admissions.begin(), m_admissions.end(), ticks) - m_admissions.begin();
    const qint64 upper = std::upper_bound(m_admissions.begin(), m_admissions.end(), ticks) - m_admissions.begin();

    QString relation;
    // The order of the tests matters: with no records lower equals count as well, so the empty
    // case has to be taken first.
    if (count == 0)
        relation = QStringLiteral("no_records");
    else if (lower == count)
        relation = QStringLiteral("after_last_record");
    else if (lower < upper)
        relation = QStringLiteral("equal_record_admission");
    else if (lower == 0)
        relation = QStringLiteral("before_first_record");
    else
        relation = QStringLiteral("between_record_admissions");

    const bool hasPrevious = lower > 0;
    const bool hasNext = lower < count;
    const bool hasEqual = lower < upper;
    QJsonObject located;
    located.insert(QStringLiteral("host_counter_ticks"), QString::number(ticks));
    located.insert(QStringLiteral("source_clock_id"), m_clock.value(QStringLiteral("clock_id")));
    located.insert(QStringLiteral("host_seconds_from_origin"), secondsFromOrigin(ticks, m_clock));
    located.insert(QStringLiteral("previous_strict_record"), indexOrNull(hasPrevious, lower - 1));
    located.insert(QStringLiteral("first_record_at_or_after"), indexOrNull(hasNext, lower));
    located.insert(QStringLiteral("equal_first_record"), indexOrNull(hasEqual, lower));
    located.insert(QStringLiteral("equal_last_record"), indexOrNull(hasEqual, upper - 1));
    // The condition guards both the array access and the unsigned subtraction, which cannot wrap
    // because the previous admission is strictly smaller. In the example above, tick 200 lies 100
    // after record 0 and 0 before record 1.
    located.insert(QStringLiteral("previous_distance_ticks"),
                   ticksOrNull(hasPrevious, hasPrevious ? ticks - m_admissions[std::size_t(lower - 1)] : 0));
    located.insert(QStringLiteral("next_distance_ticks"),
                   ticksOrNull(hasNext, hasNext ? m_admissions[std::size_t(lower)] - ticks : 0));
    // An event exactly on the gate is not after it. A later one is still located and only flagged
    // here.
    located.insert(QStringLiteral("after_admission_gate"), ticks > m_gateTicks);
    located.insert(QStringLiteral("relation"), relation);
    return located;
}

QJsonObject HostTimeline::project(const QJsonArray &events) const
{
    if (events.size() > eventBound)
        fail("Host event projection bound exceeded");
    const QJsonValue clockId = m_clock.value(QStringLiteral("clock_id"));
    QJsonArray located;
    // Starting from the origin makes the first event obey the same rule as the rest: none may
    // precede the one before it, though equal ticks are allowed. One bad event fails the whole
    // projection.
    quint64 previous = m_originTicks;
    for (int i = 0; i < events.size(); ++i) {
        if (!events.at(i).isObject())
            fail("Invalid host event projection");
        const QJsonObject event = events.at(i).toObject();
        const quint64 ticks = canonicalEventTicks(event.value(QStringLiteral("host_counter_ticks")));
        if (event.value(QStringLiteral("source_clock_id")) != clockId || ticks < previous)
            fail("Host event clock differs or moves backwards");
        QJsonObject object = locate(ticks);
        object.insert(QStringLiteral("event_index"), i);
        for (const QString &key : {QStringLiteral("kind"), QStringLiteral("question_id")}) {
            // Copied only when present, so an event without a question has no such member in the
            // result, not a null one.
            if (event.contains(key))
                object.insert(key, event.value(key));
        }
        located.append(object);
        previous = ticks;
    }

    QJsonObject projection;
    projection.insert(QStringLiteral("contract"), QStringLiteral("native-host-timeline-1"));
    projection.insert(QStringLiteral("clock"), m_clock);
    projection.insert(QStringLiteral("chart_records"), double(m_admissions.size()));
    projection.insert(QStringLiteral("events"), located);
    projection.insert(QStringLiteral("source_gate_ticks"), QString::number(m_gateTicks));
    projection.insert(QStringLiteral("lookup"), QStringLiteral("first_admission_at_or_after_no_interpolation_or_clamping"));
    projection.insert(QStringLiteral("host_clock_projection_available"), true);
    projection.insert(QStringLiteral("read_only"), true);
    // These flags are constants, not results of the checks above: placing events by host ticks
    // establishes nothing about media, device clock or speech.
    projection.insert(QStringLiteral("media_synchronization_verified"), false);
    projection.insert(QStringLiteral("device_clock_verified"), false);
    projection.insert(QStringLiteral("speech_boundaries_verified"), false);
    projection.insert(QStringLiteral("phase_analysis_enabled"), false);
    projection.insert(QStringLiteral("professional_ready"), false);
    return projection;
}
