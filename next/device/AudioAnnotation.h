#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Writes a new human annotation "annotation-<id>.json" ("next-audio-annotation-1") of an audio
// interval of verified room media and answers its identifier. The media and its receipt are
// never opened for writing. Throws KestrilonNext::Error.
QString writeAudioAnnotation(const QString &folder, const QJsonObject &binding, qint64 beginMs, qint64 endMs,
                             const QString &speaker, const QString &text, const QString &actor);

// The checks of an annotation file as written above: the contract, a lower-case UUID that matches
// the file name, the interval, the declared speaker, an attributed non-empty note and the fixed
// declarations. Answers the refusal, or an empty text for a well-formed annotation.
QString annotationDefect(const QByteArray &bytes, const QString &fileName);

}
