/*
 * Builds a new list of libVLC options on each call, so a caller can alter its own freely.
 */
#include "classic/ui/VlcCommon.h"

QStringList VlcCommon::args()
{
    return {
        QStringLiteral("--intf=dummy"),
        QStringLiteral("--no-media-library"),
        QStringLiteral("--no-stats"),
        QStringLiteral("--no-osd"),
        QStringLiteral("--no-loop"),
        QStringLiteral("--no-video-title-show"),
        QStringLiteral("--drop-late-frames"),
    };
}
