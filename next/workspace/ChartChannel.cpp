/*
 * Reads one recorded channel from JSON and cuts it into polylines for a time window. fromJson
 * rejects bad input and leaves the samples in ascending time; polylinesInWindow needs that order
 * for its binary search, so code that fills the samples directly has to keep it. Thinning retains
 * the extremes of each column, which keeps short spikes visible. Invalid samples and long gaps
 * split the line instead of being bridged.
 */
#include "next/workspace/ChartChannel.h"

#include "evidence/KestrilonNextError.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace KestrilonNext {

namespace {

constexpr double latestSampleTime = 1e9;

const QString sampleError()
{
    return QStringLiteral("Invalid chart sample or source time (supported range 0..1e9 seconds)");
}

}

ChartChannel ChartChannel::fromJson(const QJsonObject &object)
{
    ChartChannel channel;
    channel.name = object.value(QStringLiteral("name")).toString();
    channel.unit = object.value(QStringLiteral("unit")).toString();
    const QJsonValue gap = object.value(QStringLiteral("max_gap_seconds"));
    // A missing or non-numeric gap becomes 0 and fails the range check below, which accepts values
    // above 0 and up to 60.
    channel.max_gap_seconds = gap.isDouble() ? gap.toDouble() : 0.0;
    const QJsonValue samplesValue = object.value(QStringLiteral("samples"));
    if (channel.name.isEmpty() || channel.unit.isEmpty() || !std::isfinite(channel.max_gap_seconds)
        || channel.max_gap_seconds <= 0 || channel.max_gap_seconds > 60 || !samplesValue.isArray())
        throw Error(QStringLiteral("Invalid recording chart channel metadata"));
    const QJsonArray samples = samplesValue.toArray();
    if (samples.size() > maximumSamples)
        throw Error(QStringLiteral("Chart sample limit exceeded"));

    const QString timeSource = object.value(QStringLiteral("time_source")).toString();
    // Host-clock sources may stamp two neighbours alike; device times must strictly increase.
    const bool hostMonotonic = timeSource == QLatin1String("host_receipt_monotonic")
                               || timeSource == QLatin1String("host_admission_monotonic");
    // Latin-1 keys: the lookup then compares without building a QString per sample.
    const QLatin1String tKey("t");
    const QLatin1String vKey("v");
    const QLatin1String validKey("valid");

    channel.samples.reserve(static_cast<size_t>(samples.size()));
    // Lies below the earliest permitted time, so a first sample at t = 0 passes the strict
    // comparison too.
    double previous = -1;
    for (const QJsonValue &element : samples) {
        const QJsonObject sample = element.toObject();
        const QJsonValue tValue = sample.value(tKey);
        const QJsonValue vValue = sample.value(vKey);
        // With "t" and "v" present, a two-member sample cannot hold "valid": skip its lookup.
        const QJsonValue validValue =
            sample.size() == 2 && tValue.isDouble() && !vValue.isUndefined() ? QJsonValue(QJsonValue::Undefined)
                                                                             : sample.value(validKey);
        const double t = tValue.isDouble() ? tValue.toDouble() : -1.0;
        const bool ordered = hostMonotonic ? t >= previous : t > previous;
        if (!tValue.isDouble() || !std::isfinite(t) || !ordered || t < 0 || t > latestSampleTime
            || !(vValue.isDouble() || vValue.isNull())
            || !(validValue.isUndefined() || validValue.isBool()))
            throw Error(sampleError());
        const double v = vValue.isDouble() ? vValue.toDouble() : 0.0;
        ChartSample out;
        out.t = t;
        // A null value, or a number marked "valid": false, stays in the list as an invalid sample
        // with v = 0. Its time still counts for the ordering, and its place breaks the line when
        // drawn.
        out.valid = vValue.isDouble() && std::isfinite(v) && (validValue.isUndefined() || validValue.toBool());
        out.v = out.valid ? v : 0.0;
        channel.samples.push_back(out);
        previous = t;
    }
    return channel;
}

// maxPoints sets the number of columns across the window, not a limit on returned points. A sample
// standing alone between breaks comes back as a polyline of one point.
QList<QPolygonF> ChartChannel::polylinesInWindow(double start, double end, int maxPoints) const
{
    if (!std::isfinite(start) || !std::isfinite(end) || !(start < end) || maxPoints < 1
        || maxPoints > maximumPoints)
        throw Error(QStringLiteral("Invalid chart viewport"));

    QList<QPolygonF> result;
    const auto first = std::lower_bound(samples.begin(), samples.end(), start,
                                        [](const ChartSample &s, double value) { return s.t < value; });
    size_t index = static_cast<size_t>(first - samples.begin());
    if (index > 0)
        --index;

    QPolygonF line;
    // The column's first, lowest, highest and last sample; the column holds nothing when
    // columnFirst is npos.
    constexpr size_t none = static_cast<size_t>(-1);
    size_t columnFirst = none, columnLast = none, columnMin = none, columnMax = none;
    long long column = -1;
    double lastValidTime = -1;
    const double span = end - start;

    auto flush = [&]() {
        if (columnFirst == none)
            return;
        // Sorting the indices restores time order and puts equal ones side by side to be skipped.
        // Values 3, 9, 1, 4 at indices 10 to 13 give first 10, lowest 12, highest 11 and last 13,
        // drawn as 10, 11, 12, 13; a column with one sample gives one point.
        size_t picked[4] = {columnFirst, columnMin, columnMax, columnLast};
        std::sort(picked, picked + 4);
        size_t previousPick = none;
        for (size_t pick : picked) {
            if (pick == previousPick)
                continue;
            line.append(QPointF(samples[pick].t, samples[pick].v));
            previousPick = pick;
        }
        columnFirst = columnLast = columnMin = columnMax = none;
    };
    auto finish = [&]() {
        flush();
        // Drops a piece that lies wholly outside the window, such as the left neighbour when a gap
        // cuts it off from the rest.
        if (!line.isEmpty() && line.last().x() >= start && line.first().x() <= end)
            result.append(line);
        line = QPolygonF();
        column = -1;
        lastValidTime = -1;
    };

    for (; index < samples.size(); ++index) {
        const ChartSample &sample = samples[index];
        if (!sample.valid) {
            finish();
            if (sample.t > end)
                break;
            continue;
        }
        // Measured from the last valid sample; a distance of exactly max_gap_seconds still joins.
        if (lastValidTime >= 0 && sample.t - lastValidTime > max_gap_seconds)
            finish();
        // Clamped before the cast, since a neighbour far outside a very narrow window could exceed
        // the range of long long. For a window of 10 to 20 and 100 columns, t = 12.5 gives r =
        // 0.25 and column 25, t = 9 gives column -1, and t = 50 gives r = 2 and column 101.
        const double r = std::clamp((sample.t - start) / span, -1.0, 2.0);
        const long long sampleColumn =
            std::clamp(static_cast<long long>(std::floor(r * maxPoints)), -1LL, static_cast<long long>(maxPoints) + 1);
        if (sampleColumn != column) {
            flush();
            column = sampleColumn;
        }
        if (columnFirst == none) {
            columnFirst = columnMin = columnMax = index;
        } else {
            if (sample.v < samples[columnMin].v)
                columnMin = index;
            if (sample.v > samples[columnMax].v)
                columnMax = index;
        }
        columnLast = index;
        lastValidTime = sample.t;
        // Tested after the sample was added, so the line runs on to the first point beyond the
        // end.
        if (sample.t > end)
            break;
    }
    finish();
    return result;
}

}
