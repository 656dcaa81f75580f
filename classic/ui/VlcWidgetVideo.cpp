#include "classic/ui/VlcWidgetVideo.h"

#include <QPalette>

VlcWidgetVideo::VlcWidgetVideo(VlcMediaPlayer* player, QWidget* parent) : QWidget(parent)
{
    // The player attaches itself through VlcMediaPlayer::setVideoWidget.
    Q_UNUSED(player)
    setAttribute(Qt::WA_NativeWindow);
    // libVLC paints the window; Qt must not paint over it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setMouseTracking(true);
}

WId VlcWidgetVideo::request()
{
    return winId();
}
