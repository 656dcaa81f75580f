#pragma once

#include <QJsonObject>
#include <QMediaPlayer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class CameraMonitorDialog;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTextEdit;
class QVideoWidget;

namespace KestrilonNext {

class DeviceAskUser;
class SessionMedia;
struct RoomMediaOperationLease;

// The room media panel of the recorded session page: mode, exact devices and consent, capture
// with the page's device capture, the engine's status and level, the review player over verified
// media, question-boundary seeks, human annotations and MP4 exports.
class SessionMediaWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SessionMediaWidget(QWidget *parent = nullptr);
    ~SessionMediaWidget() override;

    // Throws KestrilonNext::Error "Wait for media finalization before switching sessions" while busy.
    void setSessionContext(const QString &journalPath, const QJsonObject &binding);
    void deviceCaptureStarted(qint64 hostStartRequestUs);
    void deviceCaptureStopped();
    void seekToQuestionBoundary(qint64 hostUs);
    void stopReview();
    QString mediaState() const;
    void openVerifiedMedia();
    void refreshControls();

    // Seam: where the export file name comes from (the program's dialog when not set).
    void setAskUser(DeviceAskUser *ask) { m_ask = ask; }
    SessionMedia &engine() { return *m_engine; }
    QMediaPlayer &player() { return *m_player; }
    QJsonObject receipt() const { return m_receipt; }
    QString mediaFolder() const { return m_mediaFolder; }
    QString statusText() const;
    bool hasReviewLease() const { return m_reviewLease != nullptr; }
    CameraMonitorDialog *reviewWindow() const { return m_reviewWindow; }

signals:
    void activityChanged(bool busy);
    void statusChanged(QString message);
    void mediaPosition(QString recordingId, double hostSeconds);

private:
    bool busy() const;
    void unload();
    void setStatus(const QString &text);
    void fillDevices(const QJsonObject &devices);
    void saveAnnotation();
    void exportMedia(bool withAudio);
    void openReviewMonitor();
    void togglePlay();
    void checkRate(double requested);
    void showLevel(double db);
    void followPosition(qint64 ms);

    std::shared_ptr<RoomMediaOperationLease> m_reviewLease;
    std::unique_ptr<SessionMedia> m_engine;
    QJsonObject m_binding;
    QJsonObject m_receipt;
    QString m_mediaFolder;
    qint64 m_inMark = 0;
    qint64 m_outMark = 0;
    bool m_deviceCaptureActive = false;
    CameraMonitorDialog *m_reviewWindow = nullptr; // a child of the panel
    QVideoWidget *m_reviewVideo = nullptr;
    QMediaPlayer *m_player = nullptr;
    DeviceAskUser *m_ask = nullptr;
    std::unique_ptr<DeviceAskUser> m_defaultAsk;

    QComboBox *m_mode = nullptr;
    QPushButton *m_refresh = nullptr;
    QComboBox *m_camera = nullptr;
    QComboBox *m_microphone = nullptr;
    QCheckBox *m_consent = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_level = nullptr;
    QVideoWidget *m_video = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_play = nullptr;
    QComboBox *m_speed = nullptr;
    QSlider *m_volume = nullptr;
    QPushButton *m_monitor = nullptr;
    QCheckBox *m_follow = nullptr;
    QSlider *m_position = nullptr;
    QLabel *m_timeline = nullptr;
    QPushButton *m_markIn = nullptr;
    QPushButton *m_markOut = nullptr;
    QComboBox *m_speaker = nullptr;
    QTextEdit *m_note = nullptr;
    QPushButton *m_save = nullptr;
    QCheckBox *m_exportConsent = nullptr;
    QPushButton *m_exportWithAudio = nullptr;
    QPushButton *m_exportWithoutAudio = nullptr;
};

}
