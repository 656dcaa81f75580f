#pragma once

#include "classic/window/MarkWriter.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

class AskUser;
class ChildProcess;
class ClassicDatabase;
class HrvEngine;
class PreparedFinalizer;
class PreparedStart;
class QuestionMarks;
class SaverEngine;
class WorkflowService;
struct ClassicWindowState;
struct WorkflowExamLaunchRequest;

// The start, pause and stop of a classic recording in the examination window, without widgets:
// the start's refusals in their order, the session row and the recorder, the question list and,
// for a workflow launch, the exam's link and questions; at stop the camera, the session label,
// the multiplexer, the chart reset, the raw packets and the workflow exam's completion.
// Runs on the GUI thread; what it shows or asks goes through the Port and AskUser.
class SessionControl {
public:
    class Port {
    public:
        virtual ~Port() = default;
        // Close jobs of earlier evidence still running.
        virtual bool audioCloseRunning() { return false; }
        virtual bool cameraCloseRunning() { return false; }
        // The room-audio setup dialog and its kept mode ("prepared_metadata_only", "off", ...).
        virtual bool audioSetupOpen() { return false; }
        virtual QString audioSetupMode() { return QString(); }
        virtual bool roomAudioAuthorized() { return false; }
        virtual bool preparationDialogOpen() { return false; }
        virtual bool sensorConnected() = 0;
        // The classic start dialog, opened on the given ids when they are 1 or more; leaves the
        // ids below 1 when cancelled.
        virtual void runStartDialog(int& customerId, int& questionSetId) = 0;
        // The same, with a note for the examiner above the buttons (none when empty).
        virtual void runStartDialogWithNote(int& customerId, int& questionSetId, const QString& note)
        {
            (void)note;
            runStartDialog(customerId, questionSetId);
        }
        // The computer camera's helper runs; its last valid single-face frame's age in ms (-1 none).
        virtual bool computerCameraRunning() { return false; }
        virtual qint64 faceMeasurementAgeMs() { return -1; }
        virtual void showStatus(const QString& text, int timeoutMs) = 0;
        // The chart reset: empties the series, the marks and the question list, closes the
        // recorder's open files and resets the HRV engine.
        virtual void resetLiveView() = 0;
        // Empties the chart series and the sample buffer only.
        virtual void discardSamples() = 0;
        // The session controls: the start arranges the recording, a failed start and stop the live view.
        virtual void setSessionUiMode(bool reviewMode, bool videoLoaded) = 0;
        virtual void showRecordingUi() = 0;
        virtual void showHrvChart() {}
        virtual void setWindowTitleFor(const QString& customerName) = 0;
        virtual void appendToWindowTitle(const QString& text) { Q_UNUSED(text); }
        virtual QString deviceModelText() { return QString(); }
        virtual void setQuestionButtonsEnabled(bool enabled) = 0;
        virtual void raiseWindow() {}
        virtual void setPauseText(const QString& text) = 0;
        // Samples in the session's first chart series.
        virtual int sampleCount() = 0;
        // The 3D camera dialog is shown (never on Linux, where its SDK is absent).
        virtual bool videoWanted() { return false; }
        virtual void finishCameraEncoder() {}
        // The camera support's part of the session: its record opens with the session, notes each
        // pause and closes at stop. The context is empty or "native-camera-host-clock-1".
        virtual void beginCameraSession(int sessionId, const QJsonObject& clockContext)
        {
            Q_UNUSED(sessionId);
            Q_UNUSED(clockContext);
        }
        virtual void recordCameraPause(bool paused) { Q_UNUSED(paused); }
        virtual void closeCameraSession() {}
        virtual bool roomAudioRecording() { return false; }
        virtual void stopRoomAudio() {}
        virtual void hidePlayer() {}
        // A started multiplexer run; the window polls it on its tick and owns it.
        virtual void addPendingMux(ChildProcess* process, const QString& outputPath) = 0;
        // Zero-delay pause of the GUI thread (the multiplexer's waits); tests skip it.
        virtual void waitMs(int ms);
        // One line (ending in a line feed) for MainLog.log.
        virtual void logMain(const QByteArray& line) { Q_UNUSED(line); }
        // A notice that stays on screen until the examiner confirms it.
        virtual void showNotice(const QString& shown, const QString& logged)
        {
            Q_UNUSED(logged);
            showStatus(shown, 0);
        }
        // The recording of the session has ended: its last gaps and an outage still open are
        // kept now.
        virtual void recordingEnded(int sessionId) { Q_UNUSED(sessionId); }
    };

    SessionControl(ClassicWindowState& state, QuestionMarks& marks, ClassicDatabase* db, SaverEngine* saver,
                   HrvEngine* hrv, AskUser& ask, Port& port, const QString& sessionsFolder);
    ~SessionControl();

    // The Start action and the start other code drives. A start is prepared when customerId >= 1.
    // With a message, every refusal and the success text go into it and no warning box is shown.
    // A workflow launch passes its request: the new session is linked to the exam and its
    // questions' events are captured.
    bool startSession(const WorkflowExamLaunchRequest* context, QString* message, int customerId, int questionSetId);
    bool startSession(QString* message, int customerId, int questionSetId)
    {
        return startSession(nullptr, message, customerId, questionSetId);
    }
    // The workflow exam's link, questions, completion and machine analytics; none without it.
    void setWorkflowService(WorkflowService* service) { m_workflow = service; }
    // The prepared branch of the start and the prepared recording's finalization; without them a
    // prepared start is refused and a prepared recording is never certified.
    void setPreparedParts(PreparedStart* start, PreparedFinalizer* finalizer)
    {
        m_prepared = start;
        m_finalizer = finalizer;
    }
    void pause();
    void stop();
    // Stops the session from the event loop after an evidence failure (once per session).
    void haltOnEvidenceFailure(const QString& message);

    // True at once for a recording that needs no finalization (a classic one); false with the text
    // set while another finalization runs. Without the finalizer a prepared recording answers false
    // with the recorder's "unavailable" text, so that nothing is certified.
    bool finalizePreparedRecording(QString& text);
    // "<customer name>-MM_dd_yyyy-HH_mm_ss" of the session, and its start time, for the export.
    void composeSessionLabel(int sessionId);
    // Starts the multiplexer when a video is wanted; true when none was needed or it started.
    bool muxSessionMedia();

    // The multiplexer's arguments: never replaces an existing output ("-n").
    static QStringList muxArguments(const QString& videoInput, const QString& audioInput, const QString& output);
    // The program the multiplexer runs (Debian's ffmpeg).
    static QString muxProgram();
    // A set that a prepared transfer created: "Prepared " and 64 lower-case hexadecimal digits.
    static bool isPreparedSetName(const QString& name);
    // The start dialog's note when a launched exam's question set has no classic set of its name.
    static constexpr const char* noClassicSetText =
        "No classic question set is named \"%1\" like this exam's question set. Choose the classic question "
        "set to ask, or create one under Questions (the expected answers are set there).";
    // The camera counts as ready with a valid single-face frame at most 3,000 ms old.
    static bool isFaceMeasurementFresh(qint64 ageMs);
    // The label's stamp of a session time (seconds since 1970, local time), C locale.
    static QString sessionStamp(qint64 secondsSinceEpoch);
    // The camera's host-clock context for a session: empty unless the prepared receipt requires its
    // source clock and the computer camera runs.
    static QJsonObject cameraClockContext(int sessionId, const QJsonObject& preparedReceipt, bool computerCameraRunning);
    // The tick's recorder health: the halt message when a prepared recording that is not halted yet
    // has a recorder failure, else empty.
    static QString recorderHealthFailure(const ClassicWindowState& state, const QString& recorderError);
    // The tick's recorder health of a classic recording, which goes on without its writer: as soon
    // as the writer fails, the status bar, MainLog.log and one box (from the event loop) say so,
    // once per session. True when it warned now.
    bool checkClassicRecorder();
    // The tick's other half of a recorder failure (classic or prepared): once the writer has
    // failed, no pulse row is stored past the last chart row it stored, neither later nor before
    // the tick looked, and the row where storing stopped is kept for the review and exports.
    // Once per session; true when it acted now.
    bool limitBeatsToStoredChart();

    // What the last stop did with the raw packets.
    enum class RawFillOutcome { None, Stored, AlreadyStored, Failed };
    RawFillOutcome lastRawFill() const { return m_lastRawFill; }
    qint64 lastRawFillRows() const { return m_lastRawFillRows; }
    int lastStoppedSessionId() const { return m_lastStoppedSessionId; }
    // What the last stop found of a classic recording: the rows its chart file kept against the
    // packets the recorder received; incomplete when its writer failed.
    struct RecordingOutcome {
        bool incomplete = false;
        quint64 rowsKept = 0;
        quint64 packetsReceived = 0;
    };
    const RecordingOutcome& lastRecording() const { return m_lastRecording; }
    // What the last stop did for its workflow exam.
    struct WorkflowStopOutcome {
        int examId = 0;           // 0: no update was wanted
        bool examCompleted = false;
        bool analyticsRun = false; // started (not after a failed raw-packet fill)
        bool analyticsSaved = false;
        QString failure;           // what the status bar was told, empty when all went well
    };
    const WorkflowStopOutcome& lastWorkflowStop() const { return m_lastWorkflowStop; }
    // The session's writer completed (or gave up) an exam whose completion a stop handed it
    // behind the session's marks, in this run or an earlier one: said when something failed, and
    // the last stop's outcome follows when it is that exam.
    void workflowExamCompletionSettled(const MarkWriter::Completion& completion);
    // The last exam whose completion waits for its question marks (0 for none).
    int deferredWorkflowExam() const;
    // The session's writer has stored (or refused) the raw packets the stop handed it; the
    // outcome reaches lastRawFill().
    void rawFillSettled(int sessionId);

private:
    bool refuse(QString* message, const QString& text, const char* boxTitle, const QString& boxText,
                int statusTimeoutMs = -1);
    QString recorderCreateFailure(int createError) const;
    void fillRawPackets(int sessionId);
    // Reads what the writer did with the raw packets handed over; false while they wait.
    bool takeRawFillResult();
    void leaveReview();
    void completeWorkflowExam(int examId);
    // Reads the closed classic recording's report into m_lastRecording; says so when it lost rows.
    void reportClassicRecording(int sessionId);
    // Keeps where the writer stopped storing (through the mark writer).
    void keepStorageStop(int sessionId, qint64 row);

    ClassicWindowState& m_state;
    QuestionMarks& m_marks;
    ClassicDatabase* m_db;
    SaverEngine* m_saver;
    HrvEngine* m_hrv;
    WorkflowService* m_workflow = nullptr;
    PreparedStart* m_prepared = nullptr;
    PreparedFinalizer* m_finalizer = nullptr;
    AskUser& m_ask;
    Port& m_port;
    QString m_sessionsFolder;
    RawFillOutcome m_lastRawFill = RawFillOutcome::None;
    qint64 m_lastRawFillRows = 0;
    int m_lastStoppedSessionId = -1;
    // The recording's label and start, read at its Start: Stop runs no statement.
    int m_startedLabelSession = 0;
    QString m_startedLabel;
    std::uint32_t m_startedStartTime = 0;
    WorkflowStopOutcome m_lastWorkflowStop;
    int m_rawFillPending = 0; // the session whose raw packets the writer holds
    quint64 m_failedTriesAtStop = 0; // the writer's failed tries when the last stop handed them over
    QString m_workflowPerformer; // the examiner who started the linked workflow exam
    RecordingOutcome m_lastRecording;
    int m_recorderWarnedSession = -1;
    int m_beatsLimitedSession = -1;
    // Sessions whose storage stop was handed over: a session keeps its first.
    QSet<int> m_keptStops;
    QObject m_context; // deferred steps die with this object
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // a stop resumes after a modal wait
};
