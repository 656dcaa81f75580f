/*
 * Turns one numeric field of recorded frames into drawable lines, cutting them wherever a value is
 * missing or the frames don't follow on.
 */
#include "next/review/FrameFieldPolylines.h"

#include <QJsonObject>

#include <cmath>

namespace KestrilonNext {

QVector<QPolygonF> frameFieldPolylines(const QJsonArray &frames, const QString &field, const QRectF &rect,
                                       double minimum, double maximum)
{
    QVector<QPolygonF> result;
    const int n = frames.size();
    const int first = n > 300 ? n - 300 : 0;
    const int span = n - first - 1;
    // Five frames give a span of 4, so x moves a quarter of the width per frame. One or two frames
    // divide by 1, and a lone point sits at the left edge.
    const double d = span > 1 ? double(span) : 1.0;
    QPolygonF current;
    int k = 0;
    for (int i = first; i < n; ++i, ++k) {
        const QJsonObject frame = frames.at(i).toObject();
        const QJsonValue v = frame.value(QStringLiteral("fields")).toObject().value(field);
        if (v.isDouble() && std::isfinite(v.toDouble())) {
            const bool split = i > first
                               && (frame.value(QStringLiteral("counter_continuity"))
                                       == QJsonValue(QStringLiteral("discontinuous"))
                                   || frame.value(QStringLiteral("framing_resync_before_frame")) == QJsonValue(true));
            // The line is closed before the point is added, so the marked frame begins the next
            // one. k also counts frames without a value, so gaps keep their width.
            if (split && !current.isEmpty()) {
                result.append(current);
                current = QPolygonF();
            }
            const double y = rect.bottom() - rect.height() * (v.toDouble() - minimum) / (maximum - minimum);
            const double x = rect.left() + rect.width() * k / d;
            current.append(QPointF(x, y));
        } else if (!current.isEmpty()) {
            result.append(current);
            current = QPolygonF();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

}
