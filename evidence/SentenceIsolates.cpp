/*
 * Puts an isolate opener and U+2069 around text only while the interface runs right to left; the
 * direction is asked for at each call, so nothing here remembers an earlier one.
 */
#include "evidence/SentenceIsolates.h"

#include "evidence/InterfaceLanguage.h"

namespace {

QString wrapped(QChar opening, const QString &text)
{
    if (uiLayoutDirection() != Qt::RightToLeft)
        return text;
    return opening + text + QChar(0x2069);
}

}

QString leftToRightValue(const QString &value)
{
    return wrapped(QChar(0x2066), value);
}

QStringList leftToRightValues(const QStringList &values)
{
    QStringList result;
    result.reserve(values.size());
    for (const QString &value : values)
        result << leftToRightValue(value);
    return result;
}

QString ownDirectionText(const QString &text)
{
    return wrapped(QChar(0x2068), text);
}
