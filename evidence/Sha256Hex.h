#pragma once

#include <QJsonValue>

namespace KestrilonNext {

// True when the value is a JSON string of exactly 64 lower-case hexadecimal digits, the one
// form in which digests are stored and compared. Never throws.
bool isSha256HexValue(const QJsonValue &value);

}

using KestrilonNext::isSha256HexValue;
