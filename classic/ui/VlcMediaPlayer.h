#pragma once

#include <QByteArray>
#include <QObject>

class VlcInstance;
class VlcMedia;
class VlcWidgetVideo;
struct libvlc_event_t;
struct libvlc_media_player_t;

// A libVLC media player drawing into a VlcWidgetVideo, which must be an X11 window: on another
// window system (or off screen) the pictures are drawn into a buffer nobody sees. libVLC reports
// position and stop on its own threads; the signals reach receivers on their threads through Qt's
// queued delivery.
class VlcMediaPlayer : public QObject
{
    Q_OBJECT
public:
    enum State { Idle, Opening, Buffering, Playing, Paused, Stopped, Ended, Error };
    Q_ENUM(State)

    explicit VlcMediaPlayer(VlcInstance* instance);
    ~VlcMediaPlayer() override;

    bool isValid() const { return m_core != nullptr; }

    void setVideoWidget(VlcWidgetVideo* widget);
    // Makes `media` the current media; it must outlive its use by the player.
    void open(VlcMedia* media);
    void play();
    void pause();
    void stop();
    State state() const;
    // Milliseconds; 0 while unknown.
    int length() const;
    // 0 to 1 of the length.
    void setPosition(float position);

signals:
    void positionChanged(float position);
    void stopped();

private:
    static void onEvent(const libvlc_event_t* event, void* self);
    void attachWindow();

    static constexpr unsigned unseenWidth = 64;
    static constexpr unsigned unseenHeight = 36;

    libvlc_media_player_t* m_core = nullptr;
    VlcWidgetVideo* m_video = nullptr;
    // Outlives the player: the destructor releases the player before the members go.
    QByteArray m_unseenPicture{int(unseenWidth * unseenHeight * 4), '\0'};
};
