#pragma once

#include <QLatin1String>
#include <QStringList>

#include <algorithm>

// Takes "--name N" out of the arguments: N, at least 1 (a median needs a round, a recording a
// second), or the fallback when the option is not given.
inline int takePositiveOption(QStringList& args, const char* name, int fallback)
{
    const int at = args.indexOf(QLatin1String(name));
    if (at < 0)
        return fallback;
    const int value = std::max(1, args.value(at + 1).toInt());
    args.removeAt(at + 1);
    args.removeAt(at);
    return value;
}
