#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace KestrilonNext {

class DeviceAskUser;
class LiveDeviceWidget;
class SessionJournal;
class SessionMediaWidget;
class Store;

// The label of a boundary kind on the marker tree and the mark button.
QString sessionMarkerLabel(const QString &kind);

// The workspace's recorded bench session page: prepares an encrypted session journal bound to the
// exam's frozen questions, journals the embedded probe's frames, takes the operator's boundary
// marks, reads the finished journal back, opens saved sessions of the same exam, analyses a
// complete one descriptively and embeds the room media panel.
class SessionRecordingWidget : public QWidget
{
    Q_OBJECT

public:
    SessionRecordingWidget(Store *store, QLineEdit *examinerField, QWidget *parent = nullptr);
    ~SessionRecordingWidget() override;

    // Throws KestrilonNext::Error "Cannot switch an active recording" while anything captures.
    void setExam(const QString &examId);
    bool isActive() const;
    void stopForClose();
    void stopMediaReview();
    // The receiver of recoveryContextChanged hands its refusal here from inside the emit; the
    // action that emitted then fails with it.
    void refuseRecoveryContext(const QString &message);

    void prepareSession(const QString &path);
    void setAskUser(DeviceAskUser *ask);
    LiveDeviceWidget &probe() { return *m_probe; }
    SessionMediaWidget &mediaPanel() { return *m_media; }
    QString journalPath() const { return m_journalPath; }
    QJsonObject verifiedSession() const { return m_verified; }
    QString statusText() const;

signals:
    void activityChanged(bool active);
    void analysisSaved();
    void mediaPosition(QString recordingId, double hostSeconds);
    void recoveryContextChanged(QString journal, QJsonObject binding);

private:
    bool mediaIdle() const;
    qint64 captureClockUs() const;
    // Emits the context; answers the refusal its receiver handed back, or an empty text.
    QString emitRecoveryContext(const QString &journal, const QJsonObject &binding);
    void setStatus(const QString &text);
    void prepareFromDialog();
    void onProbeActivity(bool active);
    void journalFrames(const QJsonArray &frames);
    void markNextBoundary();
    void finishAndVerify(const QJsonObject &diagnostic);
    void openSaved();
    void onMediaActivity(bool busy);
    void refreshControls();
    void showSession(const QJsonObject &summary);
    void analyze();
    void seekFromMarker(QTreeWidgetItem *item);

    Store *m_store;
    QLineEdit *m_examiner;
    QString m_examId;
    QString m_journalPath;
    std::unique_ptr<SessionJournal> m_writer;
    QJsonObject m_verified;
    // The journal's finish or read-back failed: its refusal stays in sight, not the writer's summary.
    bool m_finishRefused = false;
    bool m_probeActive = false;
    QString m_pendingRefusal;
    DeviceAskUser *m_ask = nullptr;
    std::unique_ptr<DeviceAskUser> m_defaultAsk;

    QPushButton *m_stop = nullptr;
    QLabel *m_mediaIndicator = nullptr;
    QPushButton *m_prepare = nullptr;
    QLabel *m_status = nullptr;
    QTextEdit *m_question = nullptr;
    QPushButton *m_mark = nullptr;
    LiveDeviceWidget *m_probe = nullptr;
    QTreeWidget *m_markers = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_analyze = nullptr;
    SessionMediaWidget *m_media = nullptr;
};

}
