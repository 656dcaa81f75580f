#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <array>

// Min-max overview of the five decoded raw channels a run consumed: per channel at most 1000
// buckets of consecutive rows, consumed row order on the axis, no interpolation.

constexpr int kPlotBins = 1000;
constexpr int kPlotMarkerLimit = 24;

struct PlotBucket
{
    quint16 minimum = 65535;
    quint16 maximum = 0;
    qint32 rowCount = 0;
    qint32 firstRow = 0;
    qint32 lastRow = 0;
    bool gap = false;
};

struct PlotMarker
{
    qint32 eventId = 0;
    qint32 packageNumber = 0;
    qint32 locatedRow = -1;
    qint32 matchCount = 0;
    // 0 asked, 1 answered.
    qint32 kind = 0;
};

struct DecodedPlotSource
{
    qint64 rowCount = 0;
    qint32 firstPackageNumber = 0;
    qint32 lastPackageNumber = 0;
    quint64 nonConsecutiveSteps = 0;
    // bvp, gsr, resp, resp2, pressure.
    std::array<QVector<PlotBucket>, 5> channels;
    QVector<PlotMarker> markers;
    qint64 markerTotal = 0;
};

// Fills a plot source while the decoded rows are read once, in consumed order.
class PlotSourceAccumulator
{
public:
    explicit PlotSourceAccumulator(qint64 rowCount);

    // The asked and answered markers of typed "exam_question_events" rows; false on a
    // malformed row.
    bool collectMarkers(const QJsonArray &eventRows);
    void addRawRow(qint64 index, qint32 packageNumber, const std::array<quint16, 5> &values);
    DecodedPlotSource finish();

private:
    DecodedPlotSource m_source;
    qint64 m_bins = 0;
    QHash<qint32, QVector<int>> m_markersByPackage;
};

// The plot-source digest: jsonDigest of the plot descriptor over the two input digests.
QString buildMinmaxPlot(const QString &decodedInputsSha256, const QString &outputSha256);

// One analysis layer's plot binding inside a pinned report binding.
QJsonObject minmaxPlotBinding(const QString &state, const QString &runUuid,
                              const QString &outputSha256, const QString &decodedInputsSha256,
                              const QString &plotSourceSha256);
