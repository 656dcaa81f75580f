#pragma once

#include <QJsonArray>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QVector>

namespace KestrilonNext {

// The drawable polylines of one channel of the last 300 frames inside 'rect' (frame position
// along x, value along y between 'minimum' and 'maximum', which the caller keeps apart). A frame
// without a finite value ends the current polyline; a later frame marked "discontinuous" or
// resynchronised starts a new one. Shared by the bench traces, the recorded charts and the
// review dialog's index plot.
QVector<QPolygonF> frameFieldPolylines(const QJsonArray &frames, const QString &field, const QRectF &rect,
                                       double minimum, double maximum);

}
