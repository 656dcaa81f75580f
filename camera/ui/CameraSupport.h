#pragma once

#include "camera/CameraDiagnosticsLog.h"
#include "camera/CameraGraphSeries.h"
#include "camera/CameraRecordReader.h"
#include "camera/CameraSessionRecord.h"
#include "camera/CameraSettings.h"
#include "camera/CameraSummary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <cstdint>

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
class MonitorModalGuard;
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

    // The camera record of a recorded session, with its host-clock evidence.
    bool beginSession(int sessionId, bool realSenseActive, const QJsonObject& cameraClockContext);
    void closeSession();
    void recordPauseAction(bool paused);
    QString recordFilePath(int sessionId) const;
    QJsonObject recordStartCommand() const;
    void onHelperStarted();
    void observeHostClockStatus(const QJsonObject& recording);
    void checkHostClockDeadline(qint64 limitMs);
    void recordClockIncident();
    bool sessionOpen() const { return m_sessionId > 0; }
    int sessionId() const { return m_sessionId; }
    bool paused() const { return m_paused; }
    bool recordOpen() const { return m_record.isOpen(); }
    bool clockAcknowledged() const { return m_clockAcknowledged; }
    bool clockFailed() const { return m_clockFailed; }
    std::uint64_t lastSparseObservationTicks() const { return m_lastSparseObservationTicks; }
    QJsonObject cameraClockContext() const { return m_cameraClockContext; }

    // Camera media, the summary and the per-sample CSV.
    bool hasVerifiedRecordedVideo() const;
    QJsonObject buildSessionSummary() const;
    bool writeSessionSummary(const QString& exportFolder);
    bool writeCameraSamplesCsv(const QString& filePath);

    // Review of a recorded session.
    bool openRecordedReview(int sessionId, bool graphSynchronized);
    void closeRecordedReview();
    // The same as closeRecordedReview(), under the name the window's chart reset uses.
    void resetReviewState() { closeRecordedReview(); }
    void showRecordedPosition(qint64 elapsedMs, bool stepping, int direction, bool atEnd);
    void showRecordedRow(int row, bool stepping, int direction);
    void requestReviewFrame(qint64 frameIndex, bool stepping, int direction);
    void sendReviewFrameRequest();
    void readReviewHelperOutput();
    void onReviewSliderMoved(int value);
    void toggleRecordedPlayback();
    void stopReviewHelper();
    int reviewSessionId() const { return m_reviewSessionId; }
    int recordedRowCount() const { return m_review.rowCount; }
    // A row as loaded (a large record's without its analysis payload), and with it.
    QJsonObject recordedRow(int row) const;
    QJsonObject fullRecordedRow(int row) const;
    int currentRow() const { return m_currentRow; }
    bool requestInFlight() const { return m_requestInFlight; }
    qint64 shownFrame() const { return m_shownFrame; }
    qint64 targetFrame() const { return m_targetFrame; }
    qint64 requestedFrame() const { return m_requestedFrame; }
    qint64 videoFrameCount() const { return m_videoFrameCount; }
    ChildProcess* reviewHelper() const { return m_reviewHelper; }
    // How long one frame request may wait for its answer before the video review gives up.
    static constexpr int reviewDecodeBoundMs = 3000;
    QString videoReviewScript() const;
    bool playbackRunning() const { return m_playbackTimer.isActive(); }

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

    // Tests check the size bounds with small limits, so that the check does not hang on how fast
    // megabytes cross a busy machine. Applies to cameras made afterwards; 0, 0 restores the real ones.
    static void setIncomingLimitsForTesting(int maxFrameCodeUnits, quint64 maxBytes);
    static int maxFrameCodeUnits();
    static quint64 maxIncomingMessageBytes();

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
    bool clockRulesApply() const;
    void restartClockDeadline();
    void onDecodeTimeout();
    void onReviewHelperFinished();
    void onPlaybackTick();
    void showReviewImage(const QImage& image);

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
    CameraSessionRecord m_record;

    // Host clock of the session (empty context: none).
    QJsonObject m_cameraClockContext;
    bool m_clockEvidenceRequired = false;
    bool m_clockAcknowledged = false;
    bool m_clockFailed = false;
    std::uint64_t m_lastSparseObservationTicks = 0;
    // Started at these monotonic ticks; 0: not running.
    std::uint64_t m_clockDeadlineStart = 0;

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

    // Review of a recorded session.
    int m_reviewSessionId = -1;
    bool m_graphSynchronized = true;
    QString m_recordPath;
    bool m_largeRecord = false;
    bool m_receiptRequired = false;
    CameraRecordLoad m_review;
    mutable QFile m_reviewFile; // the loaded record, held: a large record's rows are read back
    QVector<QPair<qint64, int>> m_sampleIndexTable;
    int m_currentRow = -1;
    ChildProcess* m_reviewHelper = nullptr;
    QByteArray m_reviewBuffer;
    qint64 m_requestedFrame = -1;
    qint64 m_targetFrame = -1;
    qint64 m_shownFrame = -1;
    bool m_requestInFlight = false;
    bool m_stepping = false;
    int m_stepDirection = 1;
    int m_requestDirection = 1;
    qint64 m_videoFrameCount = -1;
    bool m_lastFrameOnMetadata = false;
    QTimer m_decodeTimer;
    QTimer m_playbackTimer;
    QElapsedTimer m_playbackClock;
    qint64 m_playbackBaseMs = 0;

    // Monitor.
    QPointer<CameraMonitorDialog> m_monitor;
    MonitorModalGuard* m_modalGuard = nullptr;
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
