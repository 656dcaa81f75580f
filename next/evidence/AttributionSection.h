#pragma once

#include <QJsonObject>
#include <QString>

// The HTML fragment of a "native-reviewed-recording-attribution-1" object for the exam summary:
// reviewer and rationale, the attribution's notices, one row per reviewed presentation and a
// closing disclaimer. Fixed English; every text of the object is escaped. An empty object gives an
// empty text; any other contract throws KestrilonNext::Error. Does not verify the attribution.
QString nativeReviewedAttributionHtml(const QJsonObject &attribution);
