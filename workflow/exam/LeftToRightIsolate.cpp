/*
 * Wraps a text in directional isolate marks, even an empty one.
 */
#include "workflow/exam/LeftToRightIsolate.h"

QString isolateLeftToRight(const QString &text)
{
    return QChar(0x2066) + text + QChar(0x2069);
}
