#pragma once

#include <QByteArray>
#include <QString>

// What a file named on a command line turned out to be, so that a tool's refusal names the
// cause instead of a format's catch-all message. Only for the message: the readers judge the
// file themselves, on their own descriptor.
namespace InputFileCause {

// Empty when 'path' names a regular file of at most 'maximumBytes' that begins with 'magic';
// else one sentence naming what was found ('kind' names what was expected, e.g. "sealed JSON").
QString describe(const QString &path, qint64 maximumBytes, const QByteArray &magic, const QString &kind);

// Why the user key of this data folder (DataLocations::userKeyFolder()) opens nothing: none is
// there, or it is another key than the one that sealed the file.
QString userKeyCause();

}
