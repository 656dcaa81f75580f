/*
 * Looks for a named display in the environment first, then in the arguments, without connecting to
 * anything.
 */
#include "platform/DisplayPresence.h"

#include <QtGlobal>

bool DisplayPresence::named(const QStringList &arguments)
{
    for (const char *variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    // Index 0 is the program itself.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-platform") || argument.startsWith(QLatin1String("-platform=")))
            return true;
    }
    return false;
}
