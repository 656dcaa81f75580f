/*
 * Creates a libVLC media item from a path or location and releases it on destruction; without a
 * valid instance, core() stays null.
 */
#include "classic/ui/VlcMedia.h"

#include "classic/ui/VlcInstance.h"

#include <vlc/vlc.h>

#include <QFile>

VlcMedia::VlcMedia(const QString& location, bool localFile, VlcInstance* instance)
{
    if (!instance || !instance->core())
        return;
    if (localFile)
        m_core = libvlc_media_new_path(instance->core(), QFile::encodeName(location).constData());
    else
        m_core = libvlc_media_new_location(instance->core(), location.toUtf8().constData());
}

VlcMedia::~VlcMedia()
{
    if (m_core)
        libvlc_media_release(m_core);
}
