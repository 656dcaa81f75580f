#pragma once

#include <QJsonObject>
#include <QList>
#include <QPolygonF>
#include <QString>

#include "platform/LargeBuffer.h"

#include <vector>

namespace KestrilonNext {

struct ChartSample
{
    double t = 0;
    double v = 0;
    bool valid = false;
};

// One recorded channel as it is drawn: read from one element of a recording's "channels" and cut
// into polylines per time window, at most four points per column, so drawing cost follows the
// plot width and not the sampling rate. A plain value; it refers to no file, widget or store.
class ChartChannel
{
public:
    static constexpr int maximumSamples = 2000000;
    static constexpr int maximumPoints = 100000;

    // Throws KestrilonNext::Error with "Invalid recording chart channel metadata",
    // "Chart sample limit exceeded" or
    // "Invalid chart sample or source time (supported range 0..1e9 seconds)".
    static ChartChannel fromJson(const QJsonObject &channel);

    // Polylines of (t, v) in data units for [start, end]; one neighbour on each side is taken
    // so lines enter and leave the window. Throws "Invalid chart viewport".
    QList<QPolygonF> polylinesInWindow(double start, double end, int maxPoints) const;

    QString name;
    QString unit;
    double max_gap_seconds = 0;
    // Two million samples fill 48 MB once; the large-buffer memory makes that filling cheap.
    std::vector<ChartSample, KestrilonPlatform::LargeBufferAllocator<ChartSample>> samples;
};

}
