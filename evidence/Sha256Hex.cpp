/*
 * Checks length and characters by UTF-16 unit, so upper-case A to F and digits of other scripts
 * are refused.
 */
#include "evidence/Sha256Hex.h"

#include <QString>

namespace KestrilonNext {

bool isSha256HexValue(const QJsonValue &value)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

}
