#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// SHA-256 of the object's compact JSON text (QJsonDocument::Compact), as 64 lower-case
// hexadecimal characters. Stored digests are compared as text, so the serialisation must
// never change.
QString jsonDigest(const QJsonObject &object);

}

using KestrilonNext::jsonDigest;
