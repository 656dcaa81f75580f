#pragma once

// The camera support's sidecar "camera-v1-N.jsonl" in the row grammar the reference audit reads:
// a session header, frames, the close request, the summary and the end. By default every frame
// references the dense capture row of the same index (anchored).

#include "CameraCloseFixture.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace CameraReferenceFixture {

QJsonObject header(const QJsonObject &context);
// A frame that references dense row `index` (capture sequence index + 1).
QJsonObject anchoredFrame(const QJsonObject &context, int index);
QJsonObject closeRow(const QJsonObject &closeRequest);
// `lastTicks` empty writes null.
QJsonObject summaryRow(const QJsonObject &context, const QString &lastTicks, bool acknowledged = true);
QJsonObject endRow();

// Header, `frames` anchored frames, close request, summary, end.
QList<QJsonObject> rows(const QJsonObject &context, const QJsonObject &closeRequest, int frames);
QByteArray bytes(const QList<QJsonObject> &rows);
// The sidecar written as rows; the dense rows as the close fixture writes them.
QByteArray sidecar(const CameraCloseFixture::Session &session, int frames);

// A closed session whose sidecar is in this grammar, sealed (its host result written).
CameraCloseFixture::Session writeSealed(const QString &root, int sessionId, int frames,
                                        const QByteArray &sidecarBytes = QByteArray());

}
