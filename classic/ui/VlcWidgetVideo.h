#pragma once

#include <QWidget>

class VlcMediaPlayer;

// The native window a media player draws its video into.
class VlcWidgetVideo : public QWidget
{
    Q_OBJECT
public:
    VlcWidgetVideo(VlcMediaPlayer* player, QWidget* parent = nullptr);

    // The window id handed to libVLC.
    WId request();
};
