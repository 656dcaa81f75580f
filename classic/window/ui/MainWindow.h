#pragma once

#include "app/DeviceOutage.h"
#include "app/RecordingGap.h"
#include "app/SessionImportJob.h"
#include "classic/EvidenceReviewSnapshot.h"
#include "classic/window/ClassicWindowInputs.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/LiveExamWindow.h"

#include <QIcon>
#include <QJsonArray>
#include <QMainWindow>
#include <QPen>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class AskUser;
class CameraDialog;
class NativeAudioCloseJob;
class NativeCameraCloseJob;
class NativeAudioSession;
class PreparedFinalizer;
class PreparedStart;
class QDialog;
class RoomAudioController;
class CameraGraphPanel;
class ChartImageExportCommand;
class CompleteCsvExport;
struct ChartExportSource;
class DialogRunner;
class QuestionMarks;
class RecordingReview;
class QuestionsDialog;
class SessionControl;
class CameraSupport;
class ChartRenderers;
class HeldKeys;
class KestrilonQwtScene;
class LiveDataServer;
class LiveIntake;
class PlayerDialog;
class QAction;
class QComboBox;
class QLabel;
class QProcess;
class QTimer;
class QToolBar;
class QWidgetAction;
class WorkflowShellWindow;
struct MainWindowForm;
struct ReviewMarkers;
struct ReviewSamples;
class QIODevice;

// The classic examination window: owner and router of its parts. Packets and HRV results
// arrive through LiveIntake on the engines' threads; the 50 ms tick drains them and redraws
// the charts through ChartRenderers; the camera graph channels come from CameraGraphPanel.
class MainWindow : public QMainWindow, public LiveExamWindow {
    Q_OBJECT
public:
    explicit MainWindow(const ClassicWindowInputs& inputs, QWidget* parent = nullptr);
    ~MainWindow() override;

    void setSessionUiMode(bool reviewMode, bool videoLoaded);
    void showRecordingUi();
    void updateWindowTitle(const QString& customerName);
    void saveDeviceModel(const QString& model);
    void clearPreparedSelection();
    void resetWorkflowExam();

    void ensureChannelTable(bool twelveChannelKind);
    void clearChannelTable();
    void countCheckedChannels();
    bool isCameraGraphChannel(int row) const;
    // Adds the camera graph curves not yet in the channel table: in the computer-camera mode, or
    // while a review holds recorded camera rows.
    void registerCameraGraphCurves();

    void resetLiveView();
    void pollPendingMuxes();
    void updateBvpAmplitudeLabel(int amplitude);
    void applyLineThickness();
    QIcon makeToolbarIcon(int kind, const QColor& colour) const;

    // A finished-or-not ffmpeg run of the stop sequence, polled by the tick without waiting.
    struct PendingMux {
        QProcess* process = nullptr; // owned by the window
        QString outputPath;
    };
    void addPendingMux(QProcess* process, const QString& outputPath);

    // Session start, pause and stop, and the question marks (their own file).
    bool startSession(QString* message, int customerId, int questionSetId);
    bool startSession(const WorkflowExamLaunchRequest* context, QString* message, int customerId, int questionSetId);
    // The office workflow's launch of a recording for one of its exams: the classic start (its
    // dialog picks the examinee and the set), the session linked to the exam. With a message,
    // every refusal and the outcome go into it and no box is shown.
    bool startWorkflowExam(const WorkflowExamLaunchRequest& request, QString* message) override;
    // The prepared session (MainWindowPrepared.cpp): its start, recorder and finalization, and the
    // integrated preparation that hands over its transfer.
    bool startPreparedSession(QString& message);
    bool openPreparedRecorder(QString& error);
    bool finalizePreparedRecording(QString& text);
    void openIntegratedPreparation();
    void prepareOriginalSession(const QJsonObject& offer);
    PreparedStart* preparedStart() const;
    PreparedFinalizer* preparedFinalizer() const;
    QDialog* preparationDialog() const;
    // Who may prepare: whether any workflow user has a password (throws when it cannot tell), the
    // access guard and the Office action authorizer bound to an account id (0: none signed in).
    // Until they are set the integrated preparation stays closed.
    struct PreparationAccountRules {
        std::function<bool()> hasCredentialedUser;
        std::function<std::function<void()>(int accountId)> accountGuard;
        std::function<std::function<QJsonObject(const QString&, const QString&)>(int accountId)> officeAuthorizer;
    };
    void setPreparationAccountRules(const PreparationAccountRules& rules);
    void recordQuestionOnset();
    void recordQuestionAsked();
    void markAnswerYes(bool repeat);
    void markAnswerNo(bool repeat);
    void updateChannelMaxima();
    void haltOnEvidenceFailure(const QString& message);
    void composeSessionLabel(int sessionId);
    bool muxSessionMedia();
    void drawQuestionMarks(int width, int height, double scale, bool overviewVisible);
    void updateNextQuestionPrompt(int width);
    QuestionMarks* questionMarks() const;
    SessionControl* sessionControl() const;
    QuestionsDialog* questionsDialog() const { return m_questionsDialog; }
    // Hands the review's loaded markers to the chart overlay.
    void showReviewMarkers();
    // Recorded-session review and the data exports (MainWindowReview.cpp).
    bool openReview(int sessionId, QString* error);
    bool openLegacyReview(int sessionId, QString* error) override { return openReview(sessionId, error); }
    // The session's marks, outages and pulse rows as the database holds them now.
    void loadReviewStoredRows(int sessionId);
    void loadReviewMarkers(int sessionId);
    void loadReviewSamples(int sessionId, int chartHandle, int cameraHandle);
    void appendReviewSamples(const ReviewSamples& samples);
    // The question strip and marks a review loaded; empty outside a review.
    const ReviewMarkers& reviewMarkers() const;
    PlayerDialog* playerDialog() const { return m_playerDialog; }

    // The recorded-session replay and evidence-marker seek (MainWindowReplay.cpp).
    // loadReview (MainWindowReview.cpp) loads a checked session into the window: the samples,
    // markers, video, camera review and the first cursor. The prepared-session checks hand their
    // evidence and host replay in here.
    bool loadReview(int sessionId, const QJsonObject& evidence, std::shared_ptr<const NativeHostReplay> hostReplay,
                    QString* error);
    // The same from the recording files the prepared checks hold, whose checked counts the load
    // must match.
    bool loadReview(int sessionId, const QJsonObject& evidence, std::shared_ptr<const NativeHostReplay> hostReplay,
                    QIODevice* chart, QIODevice* camera, QString* error);
    // The prepared session evidence dialog over the loaded review.
    void showSessionEvidence();
    RecordingReview* recordingReview() const { return m_recordingReview; }
    ReviewGenerationToken reviewGeneration() const { return m_reviewGeneration; }
    EvidenceReviewSnapshot captureEvidenceSnapshot() const;
    bool isSnapshotCurrent(const EvidenceReviewSnapshot& snapshot, std::int64_t sampleCount,
                           const QString& sessionFolder) const;
    bool canSeekToEvidenceMarker(const QJsonObject& marker, const EvidenceReviewSnapshot& snapshot) const;
    bool seekToEvidenceMarker(const QJsonObject& marker, const EvidenceReviewSnapshot& snapshot, QString* message);
    void showSubjectsAndHistory();

    // The reviewed session's rows not stored yet (MainWindowReviewRows.cpp): the review says so
    // and takes them up once they land; no export is made from it meanwhile.
    enum class ReviewRows { Stored, Waiting, RawIncomplete };
    ReviewRows reviewRows() const { return m_reviewRows; }
    // Takes up rows that landed, then says why the reviewed session is not exported now (to the
    // examiner, in the status bar) and answers true; false when it may be.
    bool refuseReviewExport();
private:
    // Called by a load that succeeded: watches the session's waiting rows until they land.
    void watchReviewRows(int sessionId);
    void checkReviewRows();
    void takeUpReviewRows(int sessionId);
    void stopWatchingReviewRows();
    bool reviewRawRowsWhole(int sessionId) const;
    // Rows of the session that the session's writer or the HRV engine still hold.
    bool sessionRowsWait(int sessionId) const;
    QTimer* m_reviewRowsTimer = nullptr;
    int m_reviewRowsSession = -1;
    ReviewRows m_reviewRows = ReviewRows::Stored;
    int m_reviewRawChecksDue = 0;
public:

    // For tests and benchmarks: the parts the window owns.
    ClassicWindowState& state() { return m_state; }
    LiveIntake* liveIntake() const { return m_intake.get(); }
    LiveDataServer* liveDataServer() const { return m_liveDataServer.get(); }
    MainWindowForm* form() const { return ui; }
    HeldKeys* heldKeys() const { return m_heldKeys; }
    const QVector<QAction*>& channelActions() const { return m_channelActions; }
    const QVector<QString>& channelNames() const { return m_channelNames; }
    const QVector<QPen>& channelPens() const { return m_channelPens; }
    int deviceChannelCount() const { return m_deviceChannelCount; }
    bool channelTableReady() const { return m_channelTableReady; }
    QString settingsPath() const { return m_settingsPath; }
    QComboBox* lineWidthCombo() const { return m_lineWidthCombo; }
    QLabel* bvpAmplitudeLabel() const { return m_bvpAmplitudeLabel; }
    int tickCount() const { return m_tickCount; }
    KestrilonQwtScene* mainScene() const { return m_mainScene; }
    QAction* officeAction() const { return m_officeAction; }
    WorkflowShellWindow* workflowShell() const;
    // Closes the office first, so that its questions about typed input come while everything is
    // still open; false when the office stays (the examiner cancelled) or the window went meanwhile.
    bool closeOfficeFirst();
    // Shrinks a dialog the window opens (and its minimum) to the screen's free area, so its
    // buttons stay reachable on a small screen.
    void fitToScreen(QWidget& dialog) const;
    // Narrows what can give way (the zoom slider, then the zoom box, the session timer and the
    // amplitude label) so that the contents fit the screen's width.
    void fitContentsToScreen();
    static constexpr int zoomSliderMinimumWidth = 320;
    static constexpr int zoomSliderSmallestWidth = 80;

public slots:
    void timer_overflow();

    void on_actionFull_Screen_triggered();
    void on_actionExit_triggered();
    void on_actionBVP_triggered(bool) { countCheckedChannels(); }
    void on_actionGSR_triggered(bool) { countCheckedChannels(); }
    void on_actionTEMP_triggered(bool) { countCheckedChannels(); }
    void on_actionPRESURE_triggered(bool) { countCheckedChannels(); }
    void on_actionRESP_triggered(bool) { countCheckedChannels(); }
    void on_actionRESP_2_triggered(bool) { countCheckedChannels(); }
    void on_actionBPHEG_triggered(bool) { countCheckedChannels(); }
    void on_actionHRV_triggered(bool);
    void on_actionYaw_triggered(bool) { countCheckedChannels(); }
    void on_actionPitch_triggered(bool) { countCheckedChannels(); }
    void on_actionRoll_triggered(bool) { countCheckedChannels(); }
    void on_actionHr_triggered(bool) { countCheckedChannels(); }
    void on_actionSmile_triggered(bool) { countCheckedChannels(); }
    void on_actionKiss_triggered(bool) { countCheckedChannels(); }
    void on_actionMouth_open_triggered(bool) { countCheckedChannels(); }
    void on_actionTongue_out_triggered(bool) { countCheckedChannels(); }
    void on_actionPuff_right_triggered(bool) { countCheckedChannels(); }
    void on_actionPuff_left_triggered(bool) { countCheckedChannels(); }
    void on_actionAsk_questions_toggled(bool on);
    void on_zoomScrollBar_valueChanged(int value);
    void on_zoomSpinBox_valueChanged(const QString&) {}
    void on_zoomSpinBox_valueChanged(double value);
    void on_actionOnOff_triggered(bool) {}
    void on_actionReview_Session_triggered();
    void on_actionUpdate_Customers_triggered();
    void on_actionUpdate_Questions_List_triggered();
    void on_actionExport_triggered();
    void on_actionexport_from_DB_triggered();
    void on_actionImport_to_DB_triggered();

    // Session and question slots (their own file).
    void on_actionStart_New_Session_triggered();
    void on_actionPause_triggered();
    void on_actionStop_triggered();
    void on_askButton_pressed();
    void on_askButton_released();
    void on_yesButton_clicked();
    void on_noButton_clicked();
    void on_scrollQuestionsLeft_clicked();
    void on_scrollQuestionsRight_clicked();

    // Review exports (MainWindowExports.cpp): the chart images and the complete CSV export.
public slots:
    void on_actionActionSaveJpeg_triggered();
public:
    // The office action (MainWindowOffice.cpp): the workflow login, then the office shell. Not a
    // slot: no form object carries its name, so only the constructor's connection reaches it.
    void on_actionIncident_Workflow_triggered();
    bool exportCompleteCsv();
    bool buildOperatorEventsCsv(const EvidenceReviewSnapshot& snapshot, QByteArray& csvBytes,
                                QJsonObject& manifestMember) const;
    LoadedReview loadedReview() const;
    const QVector<const QVector<float>*>& channelSampleVectors() const { return m_channelSamples; }
    ChartImageExportCommand* chartImageExport() const;
    CompleteCsvExport* completeCsvExport() const;
private:
    ChartExportSource chartExportSource() const;
    struct ReviewExports;
    struct ReviewExportsDeleter {
        void operator()(ReviewExports* exports) const;
    };
    mutable std::unique_ptr<ReviewExports, ReviewExportsDeleter> m_reviewExports; // made on first use
    ReviewExports& reviewExports() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Exit asked while the session's writer still stores: the window stays until it is done.
    bool exitFinishing() const { return m_exitFinishing; }
private:
    // The writer's answer to an Exit that waited for it: closes, or asks the examiner.
    void exitWriterSettled(bool stored);
    bool m_exitFinishing = false;
    bool m_exitLeaveAnyway = false;
    // The second Exit's question is open; the writer's answer meanwhile waits for it (-1 none).
    bool m_exitAsking = false;
    int m_exitSettledWhileAsking = -1;

private:
    void readSettings();
    void createWindowActions();
    void createLineWidthControl();
    void createBvpAmplitudeLabel();
    void styleToolbars();
    void fillLiveToolbar();
    void fillReviewToolbar();
    void fillRecordingToolbar();
    void addSpacer(QToolBar* bar);
    void addToolbarTail(QToolBar* bar, bool labelVisible);
    // Keeps `action`'s button on `bar` as wide as its widest of `texts`: a change of text moves
    // nothing after it.
    void keepButtonWidth(QToolBar* bar, QAction* action, const QStringList& texts);
    // The legend column's room for every label a recording can show.
    void reserveLegendRoom();
    // Empties the next-question prompt; its room stays.
    void hideNextQuestionPrompt();
    void rebuildSignalsButtons(bool withHrv);
    void updateConnectionMessage();
    bool drawCharts(bool newSamples);
    // A recorded review without host timing: the camera monitor may drive the chart's replay.
    bool cameraReviewFollowsChart() const;
    bool computerCameraMode() const;
    // Whether the review position maps onto the loaded rows through the host replay (always
    // outside a host-timed review).
    bool hostMappingPresent(int sampleCount) const;
    void stopCameraThread();
    void createSessionParts();
    // "Session N was stored" once the stopped session's raw packets are, unless a warning stands.
    void sayRecordingStored();

    // Device outages of a recording (MainWindowOutage.cpp): the tick's watch with its warning, the
    // reviewed session's outages, and their marks over the chart.
public:
    void watchDeviceOutage();
    void loadReviewOutages(int sessionId);
    // The recorded or reviewed session's outages, in row order.
    const QVector<DeviceOutage>& deviceOutages() const;
    // The recorded or reviewed session's gaps (counter jumps and reconnections), in row order.
    const QVector<RecordingGap>& recordingGaps() const;
    // The first chart row the recording's writer did not store (live: from the recorder; review:
    // as kept with the session); -1 when it stored every row.
    qint64 storageStopRow() const;
    // Stores the gaps the intake noticed for the session being recorded (-1 for none), and any a
    // packet in flight noted after its own recording ended, under that recording's session.
    void storeRecordingGaps(int sessionId);
    // The one end of a recording, whatever ends it (Stop, Exit, the window's end); call once
    // sessionActive is false: an outage still open is closed at the end, and the gaps the last
    // packets showed are stored under the session.
    void endRecording(int sessionId);
    bool deviceOutageWarningShown() const;
    // The chart row at which the recording's device was lost while it is away, -1 while it
    // records (or nothing records): a mark now would be placed after the gap.
    qint64 deviceAwayRow();
    // A refused mark: in the status bar, and in a notice of its own that stays until the
    // examiner confirms it; logged in the main log.
    void showMarkRefusal(const QString& shown, const QString& logged);
private:
    void drawDeviceOutages(int firstSample, double scale, int width, int height);
    struct OutageParts;
    struct OutagePartsDeleter {
        void operator()(OutageParts* parts) const;
    };
    std::unique_ptr<OutageParts, OutagePartsDeleter> m_outageParts;
    OutageParts& outageParts();

    ClassicWindowInputs m_inputs;
    ClassicWindowState m_state;
    QString m_settingsPath;
    MainWindowForm* ui = nullptr;
    std::unique_ptr<LiveIntake> m_intake;
    std::unique_ptr<LiveDataServer> m_liveDataServer;
    QTimer* m_drawTimer = nullptr;
    double m_zoomOfStep = -1; // the zoom the box's step was last set for
    HeldKeys* m_heldKeys = nullptr;
    CameraSupport* m_cameraSupport = nullptr;
    CameraGraphPanel* m_cameraPanel = nullptr;
    std::unique_ptr<ChartRenderers> m_renderers;

    KestrilonQwtScene* m_mainScene = nullptr;
    KestrilonQwtScene* m_hrvScene = nullptr;
    KestrilonQwtScene* m_labelsScene = nullptr;
    KestrilonQwtScene* m_overviewScene = nullptr;
    KestrilonQwtScene* m_questionsScene = nullptr;

    QAction* m_cameraSettingsAction = nullptr;
    QAction* m_cameraCaptureAction = nullptr;
    QAction* m_officeAction = nullptr;
    QPointer<WorkflowShellWindow> m_workflowShell; // a child window while the office is open
    QAction* m_nativePreparationAction = nullptr;
    QAction* m_nativeAudioSetupAction = nullptr;
    QAction* m_nativeSessionEvidenceAction = nullptr;
    QAction* m_clearPreparedAction = nullptr;
    QWidgetAction* m_newLabelAction = nullptr;
    QLabel* m_newLabel = nullptr;
    QLabel* m_promptLabel = nullptr; // the next-question countdown, at the status bar's end
    bool m_promptShown = false;
    QWidgetAction* m_lineWidthAction = nullptr;
    QComboBox* m_lineWidthCombo = nullptr;
    QLabel* m_bvpAmplitudeLabel = nullptr;
    QToolBar* m_reviewToolbar = nullptr; // built with the recorded-session review

    // The chart channel table, built on the GUI thread only.
    QVector<QAction*> m_channelActions;
    QVector<const QVector<float>*> m_channelSamples;
    QVector<QString> m_channelNames;
    QVector<QPen> m_channelPens;
    int m_deviceChannelCount = 0;
    bool m_extendedChannels = false;
    bool m_channelTableReady = false;

    int m_tickCount = 0;
    bool m_statusShown = false;
    bool m_lastConnected = false;
    bool m_fullScreenActive = false;
    double m_appliedScale = -1.0;
    int m_cursorSample = 0;
    int m_viewStartSample = -1;
    int m_cursorX = -1;
    int m_reviewSeekSample = -1;
    std::uint64_t m_sessionStartTick = 0;
    int m_nextQuestionDelay = -1;
    std::vector<float> m_channelMaxima;

    class SessionPort;
    struct SessionParts; // the port, the marks and the session control, built by createSessionParts
    struct SessionPartsDeleter {
        void operator()(SessionParts* parts) const;
    };
    AskUser* m_ask = nullptr;
    DialogRunner* m_dialogs = nullptr;
    std::unique_ptr<SessionParts, SessionPartsDeleter> m_sessionParts;
    // DB Import's file read and stored off the window's thread; the window waits for it when it goes.
    std::unique_ptr<SessionImportJob> m_importJob;
    // The classic question control dialog: calls the marks through the session parts.
    QuestionsDialog* m_questionsDialog = nullptr;

    std::mutex m_muxMutex;
    std::vector<PendingMux> m_pendingMuxes;

    std::shared_ptr<ReviewMarkers> m_reviewMarkers; // made by the first review
    PlayerDialog* m_playerDialog = nullptr;

    // The recorded-session replay (MainWindowReplay.cpp).
    class ReplayPort;
    struct ReplayPortDeleter {
        void operator()(ReplayPort* port) const;
    };
    void createRecordingReview();
    void reviewCursorDragged(int sample);
    bool showReviewTimer();
    std::unique_ptr<ReplayPort, ReplayPortDeleter> m_replayPort;
    RecordingReview* m_recordingReview = nullptr; // a child of the window
    ReviewGenerationToken m_reviewGeneration;      // renewed by every load, dropped by the reset
    int m_preselectedSubject = -1;                 // the start dialog's customer, from the subjects dialog

    // Room audio and cameras (MainWindowRoomAudio.cpp, MainWindowCamera.cpp).
public:
    void openAudioSetup();
    QJsonArray microphoneInventory() const;
    void checkRoomAudioHealth();
    RoomAudioController& roomAudio();
    std::shared_ptr<NativeAudioSession>& nativeAudioSession();
    QJsonObject audioSetup() const;
    void setAudioSetup(const QJsonObject& setup);
    NativeAudioCloseJob* audioCloseJob() const;
    void updateCameraControls();
    void openCameraSettings();
    void toggleCameraCapture();
    void showCameraStatus(const QString& status);
    void stopRealSenseCamera();
    void runRealSenseCamera();
    bool listRealSenseDevices(QStringList* names);
    bool configureRealSenseDevice(const QString& name, int trackingMode);
    void copyFaceMeasures();
    bool hasFreshFaceMeasurement() const;
    // Camera media preservation of a prepared session: the close job started when the camera
    // support closes its session, its outcome in the status bar, and the wait at the window's close
    // (false when the job still runs afterwards: the examiner left it pending).
    NativeCameraCloseJob* cameraCloseJob() const;
    // What the start-up road lent the window (the camera checks read its folder and database).
    const ClassicWindowInputs& windowInputs() const { return m_inputs; }
    void startCameraPreservation(const QJsonObject& closeRequest);
    void finishCameraPreservation(const QJsonObject& result);
    bool waitForCameraPreservation();
    QAction* cameraSettingsAction() const { return m_cameraSettingsAction; }
    QAction* cameraCaptureAction() const { return m_cameraCaptureAction; }
    QAction* nativeAudioSetupAction() const { return m_nativeAudioSetupAction; }
    CameraSupport* cameraSupport() const { return m_cameraSupport; }
    CameraDialog* cameraDialog() const;
    bool realSenseOn() const;
public slots:
    void on_actionCamera_triggered(bool checked);
private:
    void createRoomAudioAndCameraParts();
    void createCameraParts();
    struct RoomAudioParts; // the controller, the kept setup, the session's room audio, the close job
    struct CameraParts;    // the 3D camera's session, thread, dialog and renderer
    struct RoomAudioAndCameraDeleter {
        void operator()(RoomAudioParts* parts) const;
        void operator()(CameraParts* parts) const;
    };
    std::unique_ptr<RoomAudioParts, RoomAudioAndCameraDeleter> m_roomAudioParts;
    std::unique_ptr<CameraParts, RoomAudioAndCameraDeleter> m_cameraParts;
public:
    bool audioSetupOpen() const;
private:
    // Declared after the room-audio parts, whose session and close job it uses: it goes first.
    void createPreparedParts();
    class PreparedPort;
    struct PreparedParts;
    struct PreparedPartsDeleter {
        void operator()(PreparedParts* parts) const;
    };
    std::unique_ptr<PreparedParts, PreparedPartsDeleter> m_preparedParts;
    QPointer<QDialog> m_preparationDialog; // the integrated preparation while it runs
    PreparationAccountRules m_preparationAccountRules;

    friend class ChartRenderers;
};

// The window the start-up road shows; the road owns it.
std::unique_ptr<QMainWindow> createClassicMainWindow(const ClassicWindowInputs& inputs);
