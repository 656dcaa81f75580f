/*
 * Paints one evidence field over a range of records as lines in a frame, with the value limits at
 * the left and five record marks below. paintEvent asks the evidence for polylines suited to the
 * frame's pixel width, finds their extent, adds a margin and maps index and value to pixels. The
 * public members are read at each paint, so whoever changes them must also request a repaint.
 */
#include "next/evidence/ui/Plot.h"

#include "evidence/InterfaceText.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <limits>

namespace KestrilonNext {

namespace {

const QColor kFrame(180, 195, 210);
const QColor kText(60, 75, 90);
const QColor kTick(215, 224, 234);
const QColor kLine(25, 87, 132);

}

Plot::Plot(QWidget *parent)
    : QWidget(parent)
{
}

Plot::~Plot() = default;

void Plot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), Qt::white);
    // The margins hold the labels: a widget of 800 by 400 gives a frame of 700 by 320. The lower
    // limits keep the frame's size positive in a tiny widget.
    const QRectF r(75, 20, std::max(20, w - 100), std::max(40, h - 80));
    painter.setPen(kFrame);
    painter.drawRect(r);
    painter.setPen(kText);
    painter.drawText(QRectF(0, h - 31, w, 26), Qt::AlignCenter,
                     interfaceText("Preserved native chart record index - NOT seconds or original device frames"));
    if (!evidence)
        return;

    const QVector<QPolygonF> lines =
        evidence->viewportPolylines(field, firstRecord, lastRecord, std::max(1, int(r.width())));
    // Starting from reversed infinities leaves maximum below minimum when there are no points,
    // which is the test for an unavailable field below.
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    for (const QPolygonF &line : lines) {
        for (const QPointF &p : line) {
            minimum = std::min(minimum, p.y());
            maximum = std::max(maximum, p.y());
        }
    }
    if (maximum < minimum) {
        painter.drawText(r, Qt::AlignCenter, interfaceText("Field unavailable for these packet layouts"));
        return;
    }
    // Adds 8 percent at both ends, so values from 100 to 200 are drawn between 92 and 208. A
    // constant field gets 0.08 instead, because the mapping divides by hi - lo.
    const double margin = maximum > minimum ? (maximum - minimum) * 0.08 : 0.08;
    const double lo = minimum - margin;
    const double hi = maximum + margin;
    painter.drawText(QRectF(1, r.top() - 7, 70, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(hi, 'g', 6));
    painter.drawText(QRectF(1, r.bottom() - 10, 70, 20), Qt::AlignRight | Qt::AlignVCenter, QString::number(lo, 'g', 6));

    // At least 1, so that a range of one record does not divide by zero.
    const double across = double(std::max(1, lastRecord - firstRecord));
    for (int g = 0; g <= 4; ++g) {
        // Records 0 to 10 get marks at 0, 2.5, 5, 7.5 and 10. The product is formed in 64 bits, so
        // multiplying by g cannot overflow an int.
        const double v = firstRecord + double(qint64(lastRecord - firstRecord) * g) * 0.25;
        const double x = r.left() + (v - firstRecord) / across * r.width();
        painter.setPen(kTick);
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        painter.setPen(kText);
        painter.drawText(QRectF(x - 35, r.bottom() + 3, 70, 20), Qt::AlignCenter, QString::number(v, 'g', 7));
    }

    painter.save();
    painter.setClipRect(r);
    painter.setPen(QPen(kLine, 1.3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Widget y grows downwards, so the value is measured up from the bottom: lo lands on the lower
    // edge and hi on the upper one.
    auto map = [&](const QPointF &p) {
        return QPointF(r.left() + (p.x() - firstRecord) / across * r.width(),
                       r.bottom() - r.height() * (p.y() - lo) / (hi - lo));
    };
    for (const QPolygonF &line : lines) {
        // A single point has no segment to draw and would stay invisible as a path.
        if (line.size() == 1) {
            painter.drawEllipse(map(line.first()), 2, 2);
            continue;
        }
        QPainterPath path(map(line.first()));
        for (int i = 1; i < line.size(); ++i)
            path.lineTo(map(line.at(i)));
        painter.drawPath(path);
    }
    painter.restore();
}

}
