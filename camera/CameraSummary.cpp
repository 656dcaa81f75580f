/*
 * Condenses a camera session into a JSON summary and a CSV table. build() averages each graph
 * channel and adds the host-clock state if there is one. samplesCsv() works from the record's rows
 * instead, writing a fixed set of columns followed by two groups in channel-key order, so the
 * header and every line must walk the same key list.
 */
#include "camera/CameraSummary.h"

#include "camera/CameraGraphChannels.h"
#include "camera/CameraHelperFrame.h"

#include <QJsonValue>

#include <cmath>

namespace CameraSummary {

QJsonObject build(const CameraGraphSeries& series, const CameraHostClockState& clock)
{
    QJsonObject metrics;
    const QStringList& keys = cameraGraphChannelKeys();
    for (int channel = 0; channel < keys.size(); ++channel) {
        qint64 count = 0;
        double sum = 0.0;
        for (const float value : series.samples(channel)) {
            // Gaps in a series are NaN and count neither in the sum nor in the divisor: 1, NaN, 3
            // gives a count of 2 and a mean of 2.
            if (std::isfinite(value)) {
                ++count;
                sum += double(value);
            }
        }
        // A channel without finite samples gets a null mean and a count of 0, which also avoids
        // dividing by zero.
        metrics.insert(keys.at(channel),
                       QJsonObject{{QStringLiteral("mean_graph_value"), count > 0 ? QJsonValue(sum / double(count)) : QJsonValue()},
                                   {QStringLiteral("valid_samples"), double(count)}});
    }
    // The two flags and the sample rate are constants of the summary, not results drawn from the
    // series.
    QJsonObject summary{{QStringLiteral("automated_deception_scoring"), false},
                        {QStringLiteral("clinical_database_imported"), false},
                        {QStringLiteral("contract"), QStringLiteral("kestrilon-camera-summary-1.0.0")},
                        {QStringLiteral("metrics"), metrics},
                        {QStringLiteral("sample_rate_hz"), 60}};
    if (!clock.context.isEmpty()) {
        summary.insert(QStringLiteral("host_clock"),
                       QJsonObject{{QStringLiteral("acknowledged"), clock.acknowledged},
                                   {QStringLiteral("authenticated"), false},
                                   {QStringLiteral("context"), clock.context},
                                   {QStringLiteral("failed"), clock.failed},
                                   // Text, so that no precision is lost above 2^53.
                                   {QStringLiteral("last_sparse_observation_ticks"),
                                    clock.lastSparseObservationTicks == 0
                                        ? QJsonValue()
                                        : QJsonValue(QString::number(qulonglong(clock.lastSparseObservationTicks)))},
                                   {QStringLiteral("professional_ready"), false},
                                   {QStringLiteral("shared_clock_verified"), false}});
    }
    return summary;
}

namespace {

// Anything but a finite number gives an empty field. Fifteen significant digits hide binary
// rounding noise, so 0.1 + 0.2 is written as 0.3, and the decimal sign is a point in any locale,
// which keeps it apart from the commas.
QByteArray number(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return QByteArray();
    return QByteArray::number(value.toDouble(), 'g', 15);
}

}

QByteArray samplesCsv(const QVector<QJsonObject>& rows)
{
    return samplesCsv(rows.size(), [&rows](int row) { return rows.at(row); });
}

// Asks for each row once, in ascending order, and holds one at a time, so rows can be read from
// disk as they are needed. An empty object still yields a line.
QByteArray samplesCsv(int count, const std::function<QJsonObject(int)>& rowAt)
{
    const QStringList& keys = cameraGraphChannelKeys();
    QByteArray csv("recorded_sample_index,relative_wall_time_ms,source_timestamp_ms,camera_ok,face_count,measurement_valid");
    for (const QString& key : keys)
        csv += ',' + key.toUtf8();
    for (const QString& key : keys)
        csv += ",harrowfield_graph_" + key.toUtf8();
    csv += "\r\n";
    for (int index = 0; index < count; ++index) {
        const QJsonObject row = rowAt(index);
        const bool cameraOk = row.value(QLatin1String("camera_ok")).toBool();
        const double faceValue = row.value(QLatin1String("face_count")).toDouble();
        // Converting a double outside the range of qint64 is undefined, so NaN and huge values
        // become 0 first; 2.7 becomes 2.
        const qint64 faces = std::isfinite(faceValue) && std::fabs(faceValue) < 9.0e18 ? qint64(faceValue) : 0;
        const bool valid = isValidMeasurement(row);
        csv += number(row.value(QLatin1String("recorded_sample_index"))) + ','
            + number(row.value(QLatin1String("relative_time_ms"))) + ','
            + number(row.value(QLatin1String("source_timestamp_ms"))) + ',' + (cameraOk ? '1' : '0') + ','
            + QByteArray::number(faces) + ',' + (valid ? '1' : '0');
        const QJsonObject metrics = row.value(QLatin1String("metrics")).toObject();
        const QJsonObject graph = row.value(QLatin1String("harrowfield_graph_metrics")).toObject();
        // A row without a valid measurement keeps its commas but leaves the fields empty, so the
        // columns still line up with the header.
        for (const QString& key : keys)
            csv += ',' + (valid ? number(metrics.value(key)) : QByteArray());
        for (const QString& key : keys)
            csv += ',' + (valid ? number(graph.value(key)) : QByteArray());
        csv += "\r\n";
    }
    return csv;
}

}
