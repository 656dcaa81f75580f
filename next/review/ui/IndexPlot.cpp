/*
 * Paints one channel of the held frames as a line chart with its value range and first and last
 * index. Each paint starts from the public members, so whoever changes them must call update()
 * afterwards.
 */
#include "next/review/ui/IndexPlot.h"

#include "next/review/FrameFieldPolylines.h"
#include "next/review/ReviewDialogText.h"

#include <QJsonObject>
#include <QPainter>

#include <cmath>

namespace KestrilonNext {

IndexPlot::IndexPlot(QWidget *parent)
    : QWidget(parent)
{
    setMinimumHeight(145);
    setLayoutDirection(Qt::LeftToRight);
}

void IndexPlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRectF area(80, 25, std::max(1, width() - 100), std::max(1, height() - 58));
    painter.setPen(QColor(QStringLiteral("#cbd5e1")));
    painter.drawRect(area);
    painter.setPen(Qt::black);

    bool any = false;
    double smallest = 0;
    double largest = 0;
    // Frames whose channel is missing, not a number or not finite do not affect the range.
    for (const QJsonValue &frame : frames) {
        const QJsonValue value = frame.toObject().value(QStringLiteral("fields")).toObject().value(channelName);
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            continue;
        const double v = value.toDouble();
        // The first usable value sets both ends, so the initial zeros do not count: 5 and 7 give
        // the range 5 to 7, not 0 to 7.
        smallest = any ? std::min(smallest, v) : v;
        largest = any ? std::max(largest, v) : v;
        any = true;
    }
    painter.drawText(QPointF(6, 17), channelName + reviewLabelText(labelLanguage, 19));
    if (!any) {
        painter.drawText(area, Qt::AlignCenter, reviewLabelText(labelLanguage, 20));
        return;
    }
    // A flat signal has no height to scale by. A constant 4 is drawn in the range 3 to 5, halfway
    // up.
    if (smallest == largest) {
        smallest -= 1;
        largest += 1;
    }
    painter.setPen(QColor(QStringLiteral("#1968aa")));
    for (const QPolygonF &line : frameFieldPolylines(frames, channelName, area, smallest, largest)) {
        // A polyline of one point draws nothing, so an isolated value is painted as a dot.
        if (line.size() == 1)
            painter.drawPoint(line.first());
        else
            painter.drawPolyline(line);
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, area.top(), 75, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(largest, 'g', 6));
    painter.drawText(QRectF(0, area.bottom() - 20, 75, 20), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(smallest, 'g', 6));
    const QRectF indexes(area.left(), area.bottom() + 2, area.width(), 20);
    // The array cannot be empty here, because a usable value was found in at least one frame;
    // first() and last() rely on that.
    painter.drawText(indexes, Qt::AlignLeft | Qt::AlignVCenter,
                     QString::number(qint64(frames.first().toObject().value(QStringLiteral("receipt_index")).toDouble())));
    painter.drawText(indexes, Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(qint64(frames.last().toObject().value(QStringLiteral("receipt_index")).toDouble())));
}

}
