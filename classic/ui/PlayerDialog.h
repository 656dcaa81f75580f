#pragma once

#include "classic/ui/VlcRuntimeProbe.h"

#include <QDialog>
#include <QStringList>

class QGraphicsView;
class QGridLayout;
class QHBoxLayout;
class QPushButton;
class QSlider;
class VlcInstance;
class VlcMedia;
class VlcMediaPlayer;
class VlcWidgetVideo;

// The classic review's small video window: shows a session's video paused at the review cursor
// and follows it. When the media runtime cannot start it shows the six-language failure panel
// instead and never becomes a player; every operation is then safe and does nothing.
class PlayerDialog : public QDialog
{
    Q_OBJECT
public:
    // `languageCode` preselects the failure panel's language.
    explicit PlayerDialog(QWidget* parent = nullptr, const QString& languageCode = QStringLiteral("en"));
    // The same over another base argument list than VlcCommon::args().
    PlayerDialog(QWidget* parent, const QString& languageCode, const QStringList& baseArguments);
    ~PlayerDialog() override;

    // True exactly when the media runtime initialised; what the media-runtime check reads.
    bool hasMediaPlayer() const { return m_player != nullptr; }

    // Opens a local video; with play false it ends paused near its start.
    void loadVideo(const QByteArray& utf8Path, bool play);
    // Moves to a time in milliseconds and leaves the video paused.
    void seekTo(qint32 milliseconds);
    // The time the last seekTo asked for, whatever the player could do with it; -1 before any.
    qint32 requestedPosition() const { return m_requestedPosition; }
    void stopAndHide();

    // VlcCommon::args() without any "--no-stats", then "--stats" and "--no-plugins-cache".
    static QStringList vlcArguments(const QStringList& base);

private slots:
    void positionChanged(float position);
    void on_pause_clicked();
    void on_play_clicked();
    void on_position_sliderMoved(int position);
    void stopped();

private:
    void setupForm();
    void waitForPlayback();
    void showPaused();
    void showPlaying();

    QGridLayout* m_grid = nullptr;
    QGraphicsView* m_videoArea = nullptr;
    QHBoxLayout* m_controls = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_pause = nullptr;
    QSlider* m_position = nullptr;

    VlcRuntimeProbe m_runtime;
    VlcInstance* m_instance = nullptr;
    VlcMedia* m_media = nullptr;
    VlcMediaPlayer* m_player = nullptr;
    VlcWidgetVideo* m_video = nullptr;
    qint32 m_requestedPosition = -1;
};
