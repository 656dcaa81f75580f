#pragma once

#include <QMediaPlayer>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

// The room-audio review's controls. It never touches the media: user actions go to the owner's
// eight actions, and the owner reports its player's events back. All texts come from the
// review's own text table in the panel's language, never from the interface translator.
class NativeAudioReviewPanel : public QWidget {
public:
    struct Actions {
        std::function<void()> togglePlayback;
        std::function<void()> stop;
        std::function<void()> exportWav;
        std::function<void()> close;
        std::function<void()> beginSeek;
        std::function<void(qint64)> seekTo;
        std::function<void(int)> setVolume;
        std::function<void(bool)> setMuted;
    };

    // Throws std::runtime_error "audio_review_locale" for a language outside the six.
    NativeAudioReviewPanel(Actions actions, const QString& language, QWidget* parent = nullptr);
    ~NativeAudioReviewPanel() override;

    void applyLanguage();
    void updateControls();
    void updateTimeLabel();
    // Throws std::runtime_error "audio_review_duration_bound" outside 0..2147483647; nothing changes.
    void setDuration(qint64 milliseconds);
    void setPlaybackState(int state);
    void markPlaybackFailed();
    void showStatus(int index);

    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);
    void onPlayerStateChanged(QMediaPlayer::State state, QMediaPlayer::MediaStatus current);
    void onPlayerPositionChanged(qint64 position);
    void onSeekableChanged(bool seekable);
    void onPlayerVolumeChanged(int volume);
    void onPlayerMutedChanged(bool muted);
    void onPlayerError(QMediaPlayer::Error error);

    QString language() const { return m_language; }
    int playbackState() const { return m_playbackState; }
    bool mediaReady() const { return m_ready; }
    bool playbackFailed() const { return m_failed; }
    qint64 duration() const { return m_duration; }
    qint64 position() const { return m_position; }
    int statusIndex() const { return m_status; }

private:
    QString text(int index) const;
    bool canSeek() const;

    Actions m_actions;
    QString m_language;
    int m_playbackState = 0;
    bool m_ready = false;
    bool m_seekable = false;
    bool m_failed = false;
    qint64 m_duration = 0;
    qint64 m_position = 0;
    int m_status = 10;
    QLabel* m_limitations = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_time = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QLabel* m_languageLabel = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
    QSlider* m_positionSlider = nullptr;
    QSlider* m_volume = nullptr;
    QCheckBox* m_mute = nullptr;
    QComboBox* m_languageBox = nullptr;
};
