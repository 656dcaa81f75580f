#pragma once

#include <QStringList>

// The player's libVLC arguments before the player dialog adjusts them: no interface, no media
// library, no on-screen display, no loop, no title over the video, late frames dropped.
class VlcCommon
{
public:
    static QStringList args();
};
