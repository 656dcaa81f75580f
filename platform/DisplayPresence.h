#pragma once

#include <QStringList>

// Whether a run may reach a window system at all. Without one a GUI application aborts at its
// construction, so what only prints is decided, and run with a core application, first.
class DisplayPresence
{
public:
    // True when QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY is set (not empty), or the arguments
    // (program first) name a platform with Qt's own "-platform" or "-platform=..." option.
    static bool named(const QStringList &arguments);
};
