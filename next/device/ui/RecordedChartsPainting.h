#pragma once

#include <QJsonArray>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

class QFontMetrics;
class QPainter;

namespace KestrilonNext {

// The strips of the recorded file playback page's charts: one per device channel, top to bottom,
// under a word-wrapped title. Frame order along x, never time.
struct RecordedChartsLayout
{
    int titleHeight = 0;
    double pitch = 1.0;
    int width = 0;
    // The plot rectangle of strip `index` (0..13).
    QRectF strip(int index) const;
};

// The "fields" members the strips show, in strip order.
const QStringList &recordedChartChannels();

// The layout of charts of `size` whose title is measured with `metrics` in `language`.
RecordedChartsLayout recordedChartsLayout(const QFontMetrics &metrics, const QSize &size, const QString &language);

// Paints the charts of `frames` over the whole of `size`; every strip is scaled on its own.
void paintRecordedCharts(QPainter &painter, const QSize &size, const QJsonArray &frames, const QString &language);

}
