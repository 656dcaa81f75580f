/*
 * Paints 14 line charts, one per channel, under a wrapped title, and computes their geometry. The
 * title is measured first, because its height decides where the strips start and how tall they
 * are. The strips are then scaled and drawn one after another, and no frame data is kept between
 * calls.
 */
#include "next/device/ui/RecordedChartsPainting.h"

#include "evidence/InterfaceLanguage.h"
#include "next/device/RecordedPlaybackText.h"
#include "next/review/FrameFieldPolylines.h"

#include <QColor>
#include <QFontMetrics>
#include <QJsonObject>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace KestrilonNext {
namespace {

// The English title doubles as the lookup key for its translation. Measuring and drawing both take
// it from here, so the measured height belongs to the text drawn.
const QString &chartsTitleKey()
{
    static const QString key =
        QStringLiteral("Displayed recorded frames — horizontal axis is frame index, not measured time");
    return key;
}

bool rightToLeft(const QString &language)
{
    InterfaceLanguage resolved;
    resolveInterfaceLanguage(language, &resolved);
    return resolved.layoutDirection == Qt::RightToLeft;
}

// AlignAbsolute holds AlignRight to the physical right edge; without it Qt mirrors the alignment
// in a right-to-left layout.
int titleFlags(bool rtl)
{
    return Qt::TextWordWrap
        | (rtl ? Qt::TextForceRightToLeft | Qt::AlignAbsolute | Qt::AlignRight : Qt::TextForceLeftToRight | Qt::AlignLeft);
}

}

QRectF RecordedChartsLayout::strip(int index) const
{
    // The left 110 pixels hold the channel name, 12 stay free on the right, and 22 of the pitch
    // are left for the index labels. A width of 800 gives a plot 678 wide.
    return QRectF(110, titleHeight + 14 + index * pitch, std::max(width - 122, 1), std::max(pitch - 22, 1.0));
}

// recordedChartsLayout() divides the height by a fixed 14, so a change in the number of names must
// be made there too.
const QStringList &recordedChartChannels()
{
    static const QStringList channels{
        QStringLiteral("BVP"),       QStringLiteral("GSR"),       QStringLiteral("TEMP"),      QStringLiteral("RESP1"),
        QStringLiteral("RESP2"),     QStringLiteral("BPHEG"),     QStringLiteral("PRESSURE1"), QStringLiteral("PRESSURE2"),
        QStringLiteral("PRESSURE3"), QStringLiteral("RESERVED1"), QStringLiteral("RESERVED2"), QStringLiteral("CO2"),
        QStringLiteral("MMHG"),      QStringLiteral("SPO2")};
    return channels;
}

RecordedChartsLayout recordedChartsLayout(const QFontMetrics &metrics, const QSize &size, const QString &language)
{
    RecordedChartsLayout layout;
    layout.width = size.width();
    // Same left edge and width as the rectangle used for painting, so the title wraps alike in
    // both.
    const QRect titleBox(10, 4, std::max(size.width() - 20, 1), 1000);
    layout.titleHeight = metrics
                             .boundingRect(titleBox, titleFlags(rightToLeft(language)),
                                           recordedPlaybackText(language, chartsTitleKey()))
                             .height();
    // A height of 1160 with a title 20 high gives 1124 / 14, about 80.3 per strip.
    layout.pitch = std::max(double(size.height() - layout.titleHeight - 16) / 14.0, 1.0);
    return layout;
}

void paintRecordedCharts(QPainter &painter, const QSize &size, const QJsonArray &frames, const QString &language)
{
    const int w = size.width();
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(QStringLiteral("#f6f9fc")));
    const bool rtl = rightToLeft(language);
    const RecordedChartsLayout layout = recordedChartsLayout(painter.fontMetrics(), size, language);
    painter.setPen(Qt::black);
    painter.drawText(QRect(10, 4, std::max(w - 20, 1), layout.titleHeight + 4), titleFlags(rtl),
                     recordedPlaybackText(language, chartsTitleKey()));
    const QStringList &channels = recordedChartChannels();
    for (int i = 0; i < channels.size(); ++i) {
        const QString &key = channels[i];
        const QRectF box = layout.strip(i);
        painter.setPen(QColor(QStringLiteral("#d8e0e8")));
        painter.drawRect(box);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(8, std::floor(box.center().y())), key);
        // Each strip's own range: channels of very different magnitudes stay readable.
        double minimum = std::numeric_limits<double>::infinity(), maximum = -minimum;
        for (const QJsonValue &frame : frames) {
            const QJsonValue v = frame.toObject().value(QStringLiteral("fields")).toObject().value(key);
            if (v.isDouble() && std::isfinite(v.toDouble())) {
                minimum = std::min(minimum, v.toDouble());
                maximum = std::max(maximum, v.toDouble());
            }
        }
        // The minimum stays infinite unless some frame held a finite number for this channel, so
        // this also proves that `frames` is not empty.
        if (std::isfinite(minimum)) {
            // A constant channel would have a range of zero; a steady 5 is drawn against 4 to 6
            // instead.
            if (minimum == maximum) {
                minimum -= 1;
                maximum += 1;
            }
            painter.setPen(QPen(QColor(QStringLiteral("#1968aa")), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            for (const QPolygonF &line : frameFieldPolylines(frames, key, box, minimum, maximum)) {
                // A single point has no segment for drawPolyline() to draw.
                if (line.size() == 1)
                    painter.drawPoint(line.first());
                else
                    painter.drawPolyline(line);
            }
            const QJsonValue first = frames.first().toObject().value(QStringLiteral("receipt_index"));
            const QJsonValue last = frames.last().toObject().value(QStringLiteral("receipt_index"));
            if (first.isDouble() && last.isDouble()) {
                painter.setPen(QColor(QStringLiteral("#334155")));
                const QRectF labels(box.left(), box.bottom() + 1, box.width(), 18);
                painter.drawText(labels, Qt::AlignLeft | Qt::AlignTop, QString::number(qint64(first.toDouble())));
                // One frame, or equal indices at both ends, gets a single label.
                if (last.toDouble() != first.toDouble())
                    painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, QString::number(qint64(last.toDouble())));
            }
        } else {
            painter.setPen(Qt::black);
            const QString empty = recordedPlaybackText(language, frames.isEmpty()
                                                                     ? QStringLiteral("No recorded frames loaded")
                                                                     : QStringLiteral("Unavailable in these recorded frames"));
            const int forced = rtl ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
            painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap | forced, empty);
        }
    }
}

}
