/*
 * Condenses raw rows into minimum and maximum buckets per channel, locates question markers among
 * the rows by package number, and describes the plot by a digest. A PlotSourceAccumulator is used
 * in a fixed order: construction with the row count, collectMarkers(), addRawRow() from index 0
 * upwards, then finish(). The two functions at the end need no accumulator and work on digests and
 * texts alone.
 */
#include "next/store/analysis/MinmaxPlot.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "next/store/analysis/TypedTableDumps.h"

PlotSourceAccumulator::PlotSourceAccumulator(qint64 rowCount)
{
    m_source.rowCount = rowCount;
    // With fewer rows than bins each row gets a bucket of its own: 3 rows make 3 buckets, and none
    // stays empty.
    m_bins = rowCount < kPlotBins ? rowCount : kPlotBins;
    if (m_bins < 0)
        m_bins = 0;
    for (auto &channel : m_source.channels)
        channel = QVector<PlotBucket>(int(m_bins));
}

// Stops at the first malformed row with the markers of earlier rows already added, so the
// accumulator should be dropped after a false return.
bool PlotSourceAccumulator::collectMarkers(const QJsonArray &eventRows)
{
    for (const QJsonValue &value : eventRows) {
        if (!value.isObject())
            return false;
        const QJsonObject row = value.toObject();
        int eventId = 0;
        if (!readTypedIntegerCell(row, QStringLiteral("event_id"), eventId) || eventId <= 0)
            return false;
        // The position in this array becomes PlotMarker::kind, so the order must not change.
        static const char *const columns[] = {"asked_package_no", "answered_package_no"};
        for (int kind = 0; kind < 2; ++kind) {
            int package = 0;
            if (!readTypedIntegerCell(row, QString::fromLatin1(columns[kind]), package))
                return false;
            // Counted ahead of the limit: 13 events give a total of 26, while the 24 markers of
            // the first 12 are kept.
            ++m_source.markerTotal;
            if (m_source.markers.size() < kPlotMarkerLimit) {
                PlotMarker marker;
                marker.eventId = eventId;
                marker.packageNumber = package;
                marker.kind = kind;
                m_source.markers.append(marker);
                // A marker without a positive package number is kept but never looked up, so its
                // matchCount stays 0. Several markers may share one package, hence a list of
                // positions.
                if (package > 0)
                    m_markersByPackage[package].append(m_source.markers.size() - 1);
            }
        }
    }
    return true;
}

void PlotSourceAccumulator::addRawRow(qint64 index, qint32 packageNumber,
                                      const std::array<quint16, 5> &values)
{
    bool step = false;
    if (index == 0) {
        m_source.firstPackageNumber = packageNumber;
    } else {
        // In 64 bits, so the largest 32-bit value followed by the smallest is a step.
        step = qint64(packageNumber) != qint64(m_source.lastPackageNumber) + 1;
        if (step)
            ++m_source.nonConsecutiveSteps;
    }
    m_source.lastPackageNumber = packageNumber;
    if (m_bins > 0 && index >= 0 && index < m_source.rowCount) {
        // Rows spread evenly over the buckets. With 2500 rows and 1000 buckets, rows 0 to 2 fall
        // in bucket 0, row 3 in bucket 1 (3000 / 2500) and row 2499 in bucket 999.
        const quint64 bucket = quint64(index) * quint64(m_bins) / quint64(m_source.rowCount);
        for (int c = 0; c < 5; ++c) {
            PlotBucket &b = m_source.channels[size_t(c)][int(bucket)];
            if (b.rowCount == 0)
                b.firstRow = qint32(index);
            b.lastRow = qint32(index);
            // A new bucket starts at minimum 65535 and maximum 0, so its first value settles both.
            if (values[size_t(c)] < b.minimum)
                b.minimum = values[size_t(c)];
            if (values[size_t(c)] > b.maximum)
                b.maximum = values[size_t(c)];
            ++b.rowCount;
            // The gap belongs to the bucket of the row after the step, in all five channels.
            if (step)
                b.gap = true;
        }
    }
    const auto found = m_markersByPackage.constFind(packageNumber);
    if (found != m_markersByPackage.constEnd()) {
        // A later match overwrites locatedRow; finish() sorts out the markers that matched more
        // than once.
        for (int position : found.value()) {
            PlotMarker &marker = m_source.markers[position];
            ++marker.matchCount;
            marker.locatedRow = qint32(index);
        }
    }
}

DecodedPlotSource PlotSourceAccumulator::finish()
{
    for (PlotMarker &marker : m_source.markers) {
        // Only a single match gives a location. A package number found in two rows keeps
        // matchCount 2 but loses its row.
        if (marker.matchCount != 1)
            marker.locatedRow = -1;
    }
    return m_source;
}

// The digest covers the plot's parameters and the two input digests, not the computed buckets.
// Changing a constant such as kPlotBins therefore changes it for the same data.
QString buildMinmaxPlot(const QString &decodedInputsSha256, const QString &outputSha256)
{
    QJsonObject descriptor;
    descriptor.insert(QStringLiteral("contract"), QStringLiteral("native-decoded-minmax-plot-1"));
    descriptor.insert(QStringLiteral("decoded_inputs_sha256"), decodedInputsSha256);
    descriptor.insert(QStringLiteral("output_sha256"), outputSha256);
    descriptor.insert(QStringLiteral("axis"), QStringLiteral("consumed_row_index_not_seconds"));
    descriptor.insert(QStringLiteral("bins"), kPlotBins);
    descriptor.insert(QStringLiteral("marker_limit"), kPlotMarkerLimit);
    descriptor.insert(QStringLiteral("channels"), QStringLiteral("bvp,gsr,resp,resp2,pressure"));
    descriptor.insert(QStringLiteral("bucket_coordinates"),
                      QStringLiteral("inclusive_consumed_row_spans"));
    descriptor.insert(QStringLiteral("interpolation"), false);
    return sha256HexOfBytes(compactJsonText(descriptor).toUtf8());
}

QJsonObject minmaxPlotBinding(const QString &state, const QString &runUuid,
                              const QString &outputSha256, const QString &decodedInputsSha256,
                              const QString &plotSourceSha256)
{
    QJsonObject binding;
    binding.insert(QStringLiteral("state"), state);
    binding.insert(QStringLiteral("run_uuid"), runUuid);
    binding.insert(QStringLiteral("output_sha256"), outputSha256);
    binding.insert(QStringLiteral("decoded_inputs_sha256"), decodedInputsSha256);
    // A layer without decoded inputs has no plot, so it names no plot contract.
    binding.insert(QStringLiteral("signal_plot_contract"),
                   decodedInputsSha256.isEmpty() ? QString()
                                                 : QStringLiteral("native-decoded-minmax-plot-1"));
    binding.insert(QStringLiteral("plot_source_sha256"), plotSourceSha256);
    return binding;
}
