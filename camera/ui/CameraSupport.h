#pragma once

#include "camera/CameraDiagnosticsLog.h"
#include "camera/CameraGraphSeries.h"
#include "camera/CameraSettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class CameraMonitorDialog;
class CameraPreview;
class ChildProcess;
class QLabel;
class QScrollArea;
class QSlider;
class QPushButton;
class QTableWidget;
class QToolButton;
class QWebSocket;
class QWidget;

// The one object through which the examination window uses the computer camera: its settings,
// the camera helper process and the loopback WebSocket on which the helper reports, the live
// face measures and graph series, and the camera monitor. Everything runs on the GUI thread.
class CameraSupport : public QObject
{
    Q_OBJECT
public:
    // `sessionsFolder` is the data folder's "sessions/"; settings come from the program's sources.
    CameraSupport(const QString& sessionsFolder, QObject* parent = nullptr);
    CameraSupport(const QString& sessionsFolder, const CameraSettings::Sources& sources, QObject* parent = nullptr);
    ~CameraSupport() override;

    // The orderly end of all camera activity; runs once (also on the application's aboutToQuit).
    void shutdown();

    // Settings.
    QString settingsFilePath() const;
    const CameraSettings& settings() const { return m_settings; }
    // False while a session is recorded or when cancelled; otherwise stops the camera, applies
    // and saves the chosen settings and answers true.
    bool showSettingsDialog(QWidget* parent);

    // The live camera. start() answers false when nothing was started.
    bool start();
    void stop();
    void sendHelperCommand(const QJsonObject& command);
    void logDiagnostic(const QString& code);
    // The common failure report: logs, records an incident, stops the camera and shows the
    // (translated) message. `message` is the English source text.
    void reportFailure(const QString& message);
    void appendRecordRow(const QJsonObject& row);

    // One text frame of the helper's WebSocket.
    void onHelperMessage(const QString& text);
    void watchdogTick();

    // Graph series.
    static QStringList graphChannelKeys();
    void writeGraphSamples(const QJsonObject& frame, qint64 index);
    void padGraphSamples(qint64 liveChartSampleCount);
    void resetLiveState();
    const QVector<float>& channelSamples(int channel) const { return m_series.samples(channel); }
    qint64 lastGraphIndex() const { return m_series.lastGraphIndex(); }
    qint64 liveChartIndex() const { return m_series.liveChartIndex(); }

    // The monitor.
    void ensureMonitorDialog();
    void showMonitorDialog(bool visible);
    CameraMonitorDialog* monitorDialog() const;
    void showFrameMeasurements(const QJsonObject& frame);
    void showFullAnalysis();

    // State the examination window reads and writes.
    bool isActive() const { return m_active; }
    bool measurementValid() const { return m_measurementValid; }
    qint64 lastFrameTimeMs() const { return m_lastFrameTimeMs; }
    qint64 sessionTimerMs() const { return m_sessionTimer.elapsed(); }
    QString statusText() const { return m_statusText; }
    QJsonObject lastFrame() const { return m_lastFrame; }
    qint64 lastSequence() const { return m_lastSequence; }
    void setRecordedSampleIndex(qint64 index) { m_recordedSampleIndex = index; }

    // The running helper: its identifier and secret (the secret never leaves this process but
    // through the helper's environment), the process and the socket.
    QString instanceId() const { return m_instanceId; }
    QString instanceToken() const { return m_instanceToken; }
    ChildProcess* helperProcess() const { return m_helperProcess; }
    QWebSocket* helperSocket() const { return m_helperSocket; }

    // The largest WebSocket frame and message accepted: three bytes per code unit of the text limit.
    static constexpr quint64 maxIncomingBytes = 25165824;

signals:
    void sessionClosed(QJsonObject closeRequest);
    void statusChanged(QString status);
    void activeChanged(bool active);
    void framePresented(QJsonObject frame);
    void reviewPositionRequested(qlonglong sample);
    void reviewPlaybackRequested();
    void videoFramePresented(qlonglong frameIndex);

private:
    void construct();
    void queueFailure(const char* message);
    void scanHelperErrors();
    void setMonitorStatus(const QString& text);
    void clearPreview();
    void setMeasurementsText(const QString& text);
    bool recordingOpen() const { return m_sessionId > 0; }

    // Settings.
    QString m_sessionsFolder;
    CameraSettings m_settings;

    // Status.
    QString m_statusText;
    bool m_active = false;
    bool m_shutDown = false;
    bool m_measurementValid = false;
    bool m_paused = false;

    // Session (opened by the session record; none while only the live camera runs).
    int m_sessionId = -1;
    qint64 m_recordedSampleIndex = -1;
    bool m_recordWriteFailed = false;
    QElapsedTimer m_sessionTimer;
    QFile m_recordFile;

    // Helper link.
    ChildProcess* m_helperProcess = nullptr;
    QWebSocket* m_helperSocket = nullptr;
    QTimer m_watchdogTimer;
    QElapsedTimer m_socketActivityTimer;
    int m_watchdogTicks = 0;
    qint64 m_lastFrameTimeMs = -1;
    qint64 m_lastPreviewTimeMs = -1;
    QString m_instanceId;
    QString m_instanceToken;
    CameraDiagnosticsLog m_diagnostics;

    // Live measures.
    QJsonObject m_lastFrame;
    qint64 m_lastSequence = -1;
    CameraGraphSeries m_series;

    // Review of a recorded session (none yet: the live monitor only).
    int m_reviewSessionId = -1;

    // Monitor.
    QPointer<CameraMonitorDialog> m_monitor;
    CameraPreview* m_preview = nullptr;
    QToolButton* m_toggle = nullptr;
    QScrollArea* m_measurementsArea = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_measurementsText = nullptr;
    QTableWidget* m_metricTable = nullptr;
    QPushButton* m_fullAnalysisButton = nullptr;
    QPushButton* m_replayButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QSlider* m_reviewSlider = nullptr;
};
