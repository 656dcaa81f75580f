#include "classic/ui/VlcMediaPlayer.h"

#include "classic/ui/VlcInstance.h"
#include "classic/ui/VlcMedia.h"
#include "classic/ui/VlcWidgetVideo.h"

#include <vlc/vlc.h>

#include <QGuiApplication>

namespace {

// libVLC can only be handed an X11 window; on any other window system (or off screen) the widget
// has none, and libVLC left to itself would pick an output of its own: a window of its own or text
// art drawn over the terminal.
bool hasXWindow()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void* lockUnseenPicture(void* buffer, void** planes)
{
    *planes = buffer;
    return nullptr;
}

const libvlc_event_type_t watchedEvents[] = {libvlc_MediaPlayerPositionChanged,
                                             libvlc_MediaPlayerStopped};

}

VlcMediaPlayer::VlcMediaPlayer(VlcInstance* instance) : QObject(instance)
{
    if (!instance || !instance->core())
        return;
    m_core = libvlc_media_player_new(instance->core());
    if (!m_core)
        return;
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_core);
    for (libvlc_event_type_t type : watchedEvents)
        libvlc_event_attach(events, type, &VlcMediaPlayer::onEvent, this);
}

VlcMediaPlayer::~VlcMediaPlayer()
{
    if (!m_core)
        return;
    // Detaching waits for a callback in progress, so none runs on a half-destroyed object.
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(m_core);
    for (libvlc_event_type_t type : watchedEvents)
        libvlc_event_detach(events, type, &VlcMediaPlayer::onEvent, this);
    libvlc_media_player_stop(m_core);
    libvlc_media_player_release(m_core);
}

void VlcMediaPlayer::onEvent(const libvlc_event_t* event, void* self)
{
    // libVLC calls back with its player lock held, on its own thread or, for a stop, on the
    // caller's: the signals are emitted from the event loop later, so that a receiver may call
    // into the player again. A player destroyed meanwhile drops them.
    auto* player = static_cast<VlcMediaPlayer*>(self);
    switch (event->type) {
    case libvlc_MediaPlayerPositionChanged: {
        const float position = event->u.media_player_position_changed.new_position;
        QMetaObject::invokeMethod(player, [player, position] { emit player->positionChanged(position); },
                                  Qt::QueuedConnection);
        break;
    }
    case libvlc_MediaPlayerStopped:
        QMetaObject::invokeMethod(player, [player] { emit player->stopped(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void VlcMediaPlayer::attachWindow()
{
    if (!m_core || !m_video)
        return;
    if (hasXWindow()) {
        libvlc_media_player_set_xwindow(m_core, static_cast<uint32_t>(m_video->request()));
        return;
    }
    // No window to draw into: the pictures go to a buffer nobody shows, paced as on a screen.
    libvlc_video_set_callbacks(m_core, &lockUnseenPicture, nullptr, nullptr, m_unseenPicture.data());
    libvlc_video_set_format(m_core, "RV32", unseenWidth, unseenHeight, unseenWidth * 4);
}

void VlcMediaPlayer::setVideoWidget(VlcWidgetVideo* widget)
{
    m_video = widget;
    attachWindow();
}

void VlcMediaPlayer::open(VlcMedia* media)
{
    if (m_core)
        libvlc_media_player_set_media(m_core, media ? media->core() : nullptr);
}

void VlcMediaPlayer::play()
{
    if (!m_core)
        return;
    attachWindow();
    libvlc_media_player_play(m_core);
}

void VlcMediaPlayer::pause()
{
    if (m_core && libvlc_media_player_can_pause(m_core))
        libvlc_media_player_set_pause(m_core, 1);
}

void VlcMediaPlayer::stop()
{
    if (m_core)
        libvlc_media_player_stop(m_core);
}

VlcMediaPlayer::State VlcMediaPlayer::state() const
{
    if (!m_core)
        return Idle;
    switch (libvlc_media_player_get_state(m_core)) {
    case libvlc_NothingSpecial: return Idle;
    case libvlc_Opening: return Opening;
    case libvlc_Buffering: return Buffering;
    case libvlc_Playing: return Playing;
    case libvlc_Paused: return Paused;
    case libvlc_Stopped: return Stopped;
    case libvlc_Ended: return Ended;
    case libvlc_Error: return Error;
    }
    return Error;
}

int VlcMediaPlayer::length() const
{
    if (!m_core)
        return 0;
    const libvlc_time_t length = libvlc_media_player_get_length(m_core);
    if (length <= 0)
        return 0;
    return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

void VlcMediaPlayer::setPosition(float position)
{
    if (m_core)
        libvlc_media_player_set_position(m_core, position);
}
