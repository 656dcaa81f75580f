// The examination window's session start, pause and stop, and its question marks: the window
// side of SessionControl and QuestionMarks.
#include "classic/window/ui/MainWindow.h"

#include "acquisition/DeviceEngine.h"
#include "acquisition/HrvEngine.h"
#include "app/ClassicDatabase.h"
#include "app/LogFile.h"
#include "camera/evidence/NativeCameraCloseJob.h"
#include "camera/ui/CameraSupport.h"
#include "classic/DialogRunner.h"
#include "classic/ui/Customers.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/ui/Questions.h"
#include "classic/ui/QuestionsDialog.h"
#include "classic/QuestionControl.h"
#include "classic/ui/StartSession.h"
#include "audio/NativeAudioCloseJob.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/PreparedStart.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionControl.h"
#include "classic/window/ui/CameraGraphPanel.h"
#include "classic/window/ui/MainWindowForm.h"
#include "classic/window/ui/WaitingWritesLine.h"
#include "evidence/InterfaceText.h"
#include "platform/ChildProcess.h"

#include <QAction>
#include <QComboBox>
#include <QGraphicsView>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QWidgetAction>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include <sqlite3.h>

class MainWindow::SessionPort : public QuestionMarks::Port, public SessionControl::Port {
public:
    explicit SessionPort(MainWindow& window) : w(window), line(new WaitingWritesLine(&window))
    {
        line->setHolding([this]() -> bool { return w.m_state.sessionActive; });
        line->setRoomFor([this] { return longestWaitingTexts(); });
        // Out of a recording with nothing waiting a review keeps the whole height; the line comes
        // with the recording's other controls at Start and stays while it records.
        line->hide();
    }
    // Shown while a session records and while anything waits; otherwise the chart takes its room.
    void showWaitingLine()
    {
        const bool waits = w.questionMarks() && w.questionMarks()->pendingWriteCount() > 0;
        line->setVisible(waits || w.m_state.sessionActive);
    }

    // Both ports.
    int currentSampleIndex() override { return w.m_intake->channelData[0].size(); }
    int sampleCount() override { return currentSampleIndex(); }
    void showStatus(const QString& text) override { w.statusBar()->showMessage(text); }
    void showStatus(const QString& text, int timeoutMs) override { w.statusBar()->showMessage(text, timeoutMs); }

    // Question marks.
    void showAskButton(bool askShown) override
    {
        w.ui->askButton->setVisible(askShown);
        w.ui->yesButton->setVisible(!askShown);
        w.ui->noButton->setVisible(!askShown);
    }
    void allAnswered() override
    {
        w.ui->askButton->setEnabled(false);
        w.hideNextQuestionPrompt();
    }
    int stripWidth() override { return w.ui->questionsView->width(); }
    void haltOnEvidenceFailure(const QString& message) override { w.haltOnEvidenceFailure(message); }
    qint64 storedRowsLimit() override { return w.storageStopRow(); }
    qint64 deviceAwayRow() override { return w.deviceAwayRow(); }
    void markRefused(const QString& shown, const QString& logged) override { w.showMarkRefusal(shown, logged); }
    void showNotice(const QString& shown, const QString& logged) override { w.showMarkRefusal(shown, logged); }
    void rowRefused(const PendingMark& mark, const QString& reason) override
    {
        if (mark.kind == PendingMark::Kind::RawFill) {
            if (w.sessionControl())
                w.sessionControl()->rawFillSettled(mark.sessionId);
            return;
        }
        const char* what = mark.kind == PendingMark::Kind::RecordingGap ? "recording gap"
                           : mark.kind == PendingMark::Kind::Pulse      ? "pulse row"
                                                                        : "device outage";
        logMain("Session " + QByteArray::number(mark.sessionId) + ": the " + what + " at chart row "
                + QByteArray::number(mark.row) + " was refused by the database: " + reason.toUtf8() + "\n");
    }
    void recordingEnded(int sessionId) override
    {
        w.endRecording(sessionId);
        showWaitingLine();
    }
    void pendingWritesChanged(int waiting) override
    {
        // In the line kept for it above the status bar: the status bar's messages (the question
        // texts, what Stop says) keep the whole bar, and nothing moves when the text comes or goes.
        const MarkWriter* writer = w.questionMarks() ? w.questionMarks()->markWriter() : nullptr;
        line->say(waiting > 0 && writer ? pendingWritesLabel(writer->waitingParts()) : QString());
        if (waiting > 0)
            line->show();
        else if (!w.m_state.sessionActive)
            line->hide();
    }
    // The longest texts the line may say while the exams that wait now still wait, and one more
    // exam put off by a Stop; counts of many digits.
    QStringList longestWaitingTexts() const
    {
        const MarkWriter* writer = w.questionMarks() ? w.questionMarks()->markWriter() : nullptr;
        MarkWriter::Waiting parts;
        if (writer)
            parts.exams = writer->waitingParts().exams;
        parts.exams << std::numeric_limits<int>::max();
        QStringList texts;
        for (const auto& [marks, rows] : {std::pair<int, int>{999999, 0}, {999999, 999999}, {0, 999999}}) {
            parts.marks = marks;
            parts.rows = rows;
            texts << pendingWritesLabel(parts);
        }
        return texts;
    }
    // What waits, as the examiner counts it: a question mark or answer once (its classic row and
    // its workflow event together), the session's other rows, each exam whose completion waits.
    static QString pendingWritesLabel(const MarkWriter::Waiting& parts)
    {
        const int writes = parts.marks + parts.rows + parts.exams.size();
        QString text = parts.marks > 0 ? QuestionMarks::pendingWritesText(writes, parts.marks)
                                       : interfaceText("Writes waiting to be stored: %1. They are tried again until "
                                                       "the database takes them; keep this window open.")
                                             .arg(writes);
        for (int exam : parts.exams)
            text += QLatin1Char(' ')
                    + interfaceText("Workflow exam %1 will be marked completed and analysed once they are stored.")
                          .arg(exam);
        return text;
    }

    // Session control.
    bool audioCloseRunning() override { return w.audioCloseJob() && w.audioCloseJob()->isRunning(); }
    bool cameraCloseRunning() override { return w.cameraCloseJob() && w.cameraCloseJob()->isRunning(); }
    bool audioSetupOpen() override { return w.audioSetupOpen(); }
    QString audioSetupMode() override { return w.audioSetup().value(QStringLiteral("mode")).toString(); }
    bool roomAudioAuthorized() override { return w.preparedStart() && w.preparedStart()->roomAudioAuthorized(); }
    bool preparationDialogOpen() override { return !w.m_preparationDialog.isNull(); }
    bool sensorConnected() override { return w.m_inputs.deviceEngine && w.m_inputs.deviceEngine->isConnected(); }
    void runStartDialog(int& customerId, int& questionSetId) override
    {
        runStartDialogWithNote(customerId, questionSetId, QString());
    }
    void runStartDialogWithNote(int& customerId, int& questionSetId, const QString& note) override
    {
        // The given ids only preselect: a dialog closed through its frame must start nothing.
        const int customer = customerId >= 1 ? customerId : w.m_preselectedSubject;
        const int set = questionSetId;
        customerId = -1;
        questionSetId = -1;
        StartSession dialog(w.m_inputs.classicDb, &customerId, &questionSetId, &w, customer, w.m_ask, set);
        dialog.setNote(note);
        w.fitToScreen(dialog);
        w.m_dialogs->exec(dialog);
    }
    bool computerCameraRunning() override { return w.m_cameraPanel && w.m_cameraPanel->cameraActive(); }
    qint64 faceMeasurementAgeMs() override
    {
        CameraSupport* camera = w.m_cameraSupport;
        if (!camera || !camera->isActive() || !camera->measurementValid() || camera->lastFrameTimeMs() < 0)
            return -1;
        return camera->sessionTimerMs() - camera->lastFrameTimeMs();
    }
    void resetLiveView() override { w.resetLiveView(); }
    void discardSamples() override { w.m_intake->resetSeries(); }
    void setSessionUiMode(bool reviewMode, bool videoLoaded) override
    {
        w.setSessionUiMode(reviewMode, videoLoaded);
        showWaitingLine();
    }
    void showRecordingUi() override
    {
        line->show();
        w.m_sessionStartTick = w.m_state.sessionStartTick;
        w.showRecordingUi();
    }
    void showHrvChart() override
    {
        w.ui->actionHRV->setChecked(true);
        w.ui->hrvGraphics->setVisible(true);
    }
    void setWindowTitleFor(const QString& customerName) override { w.updateWindowTitle(customerName); }
    void appendToWindowTitle(const QString& text) override { w.setWindowTitle(w.windowTitle() + text); }
    QString deviceModelText() override { return w.ui->deviceModelComboBox->currentText(); }
    void setQuestionButtonsEnabled(bool enabled) override
    {
        w.ui->askButton->setEnabled(enabled);
        w.ui->yesButton->setEnabled(enabled);
        w.ui->noButton->setEnabled(enabled);
    }
    void raiseWindow() override
    {
        w.raise();
        w.activateWindow();
    }
    void setPauseText(const QString& text) override
    {
        // The tool button shows the icon text: it tells the examiner the recording is held.
        w.ui->actionPause->setText(text);
        w.ui->actionPause->setIconText(text);
    }
    // No RealSense session exists on Linux (its SDK is absent), so the 3D flag is false.
    void beginCameraSession(int sessionId, const QJsonObject& clockContext) override
    {
        if (w.m_cameraSupport)
            w.m_cameraSupport->beginSession(sessionId, false, clockContext);
    }
    void recordCameraPause(bool paused) override
    {
        if (w.m_cameraSupport)
            w.m_cameraSupport->recordPauseAction(paused);
    }
    void closeCameraSession() override
    {
        if (w.m_cameraSupport)
            w.m_cameraSupport->closeSession();
    }
    void addPendingMux(ChildProcess* process, const QString& outputPath) override
    {
        w.addPendingMux(process, outputPath);
    }
    void logMain(const QByteArray& line) override
    {
        if (w.m_inputs.mainLog) {
            w.m_inputs.mainLog->writeTimestamp();
            w.m_inputs.mainLog->write(line);
        }
    }
    // A review's player never stays up, nor plays on hidden, through the next recording.
    void hidePlayer() override
    {
        if (w.m_playerDialog)
            w.m_playerDialog->stopAndHide();
    }

private:
    MainWindow& w;
    WaitingWritesLine* line; // the window owns it
};

// The question control dialog's buttons: the same marks as the window's own buttons.
class MainWindowQuestionControl : public QuestionControl {
public:
    MainWindowQuestionControl(MainWindow& window, QuestionMarks& marks) : w(window), m(marks) {}
    void recordQuestionOnset() override { m.recordQuestionOnset(); }
    void recordQuestionAsked() override { m.recordQuestionAsked(); }
    void markAnswerYes(bool) override { m.markAnswer(true); }
    void markAnswerNo(bool) override { m.markAnswer(false); }
    void updateChannelMaxima() override { w.updateChannelMaxima(); }

private:
    MainWindow& w;
    QuestionMarks& m;
};

namespace {

// The file of the window's classic database: the mark writer opens a connection of its own on it.
QString databaseFileOf(ClassicDatabase* db)
{
    const char* name = db && db->handle() ? sqlite3_db_filename(db->handle(), "main") : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

}

struct MainWindow::SessionParts {
    SessionPort port;
    std::unique_ptr<MarkWriter> writer;
    QuestionMarks marks;
    SessionControl session;
    MainWindowQuestionControl questionControl;
    // The last Stop left no warning in the status bar: the stored recording is said once stored.
    bool sayStored = false;
    SessionParts(MainWindow& w, AskUser& ask)
        : port(w), marks(w.m_state, w.m_inputs.classicDb, port),
          session(w.m_state, marks, w.m_inputs.classicDb, w.m_inputs.saver, w.m_inputs.hrvEngine, ask, port,
                  w.m_inputs.sessionsFolder),
          questionControl(w, marks)
    {
        const QString database = databaseFileOf(w.m_inputs.classicDb);
        if (!database.isEmpty() && !w.m_inputs.sessionsFolder.isEmpty()) {
            writer = std::make_unique<MarkWriter>(database, w.m_inputs.sessionsFolder);
            marks.setMarkWriter(writer.get());
            writer->setRawFillListener([this, &w](int sessionId, qint64) {
                session.rawFillSettled(sessionId);
                if (sessionId == session.lastStoppedSessionId() && !w.m_state.sessionActive)
                    w.sayRecordingStored();
            });
            writer->setCompletionListener(
                [this](const MarkWriter::Completion& completion) { session.workflowExamCompletionSettled(completion); });
            // Every beat's pulse row is kept like a mark: in the session's file until stored.
            if ((hrv = w.m_inputs.hrvEngine)) {
                MarkWriter* keeper = writer.get();
                hrv->setKeeper([keeper](std::int32_t sessionId, int hrRaw, std::int32_t time, const HrvRecord& record) {
                    PendingMark beat;
                    beat.kind = PendingMark::Kind::Pulse;
                    beat.sessionId = sessionId;
                    beat.row = time;
                    beat.hrRaw = hrRaw;
                    beat.pulse = record;
                    beat.pulse.time = time;
                    // One the file could not take still waits in the writer, counted as kept nowhere.
                    (void)keeper->submit(std::move(beat));
                });
            }
        }
    }
    // The engine hands no more rows over once the keeper is gone; the writer's listeners call the
    // marks and the port: it goes first.
    ~SessionParts()
    {
        if (hrv)
            hrv->setKeeper(nullptr);
        writer.reset();
    }
    HrvEngine* hrv = nullptr;
};

void MainWindow::SessionPartsDeleter::operator()(SessionParts* parts) const
{
    delete parts;
}

QuestionMarks* MainWindow::questionMarks() const
{
    return m_sessionParts ? &m_sessionParts->marks : nullptr;
}

SessionControl* MainWindow::sessionControl() const
{
    return m_sessionParts ? &m_sessionParts->session : nullptr;
}

void MainWindow::createSessionParts()
{
    m_ask = &MessageBoxAskUser::orDefault(m_inputs.ask);
    m_dialogs = &ExecDialogRunner::orDefault(m_inputs.dialogs);
    m_sessionParts.reset(new SessionParts(*this, *m_ask));
    m_sessionParts->marks.setWorkflowService(m_inputs.workflowService);
    m_sessionParts->session.setWorkflowService(m_inputs.workflowService);
    m_questionsDialog = new QuestionsDialog(this, &m_sessionParts->questionControl);
    // Marks an earlier run kept but could not store: stored now, shown as waiting meanwhile.
    if (m_sessionParts->writer)
        m_sessionParts->writer->adoptLeftovers();
    // The question strip: a click chooses the question to ask next.
    ui->questionsView->viewport()->installEventFilter(this);
}

bool MainWindow::startSession(QString* message, int customerId, int questionSetId)
{
    return startSession(nullptr, message, customerId, questionSetId);
}

bool MainWindow::startSession(const WorkflowExamLaunchRequest* context, QString* message, int customerId,
                              int questionSetId)
{
    return sessionControl()->startSession(context, message, customerId, questionSetId);
}

bool MainWindow::startWorkflowExam(const WorkflowExamLaunchRequest& request, QString* message)
{
    // Called from another window's handler: nothing may escape into it.
    try {
        return startSession(&request, message, -1, -1);
    } catch (const std::exception& e) {
        if (message)
            *message = trInterfaceText(QString::fromUtf8(e.what()));
        else
            m_ask->warn(trInterfaceText(QString::fromUtf8(e.what())));
        return false;
    }
}

void MainWindow::on_actionStart_New_Session_triggered()
{
    const QJsonObject& selection = m_state.pendingPreparedSelection;
    if (selection.isEmpty())
        startSession(nullptr, -1, -1);
    else
        preparedStart()->startFromAction();
}

void MainWindow::on_actionPause_triggered()
{
    sessionControl()->pause();
}

void MainWindow::on_actionStop_triggered()
{
    const bool recording = m_state.sessionActive;
    const QPointer<MainWindow> alive(this);
    sessionControl()->stop();
    if (!alive || !recording || m_state.sessionActive)
        return;
    m_sessionParts->sayStored = statusBar()->currentMessage() == interfaceText("Ready.");
    sayRecordingStored();
}

void MainWindow::sayRecordingStored()
{
    // The examiner sees that the recording is stored and how long it is, once its raw packets are
    // (the session's writer stores them after Stop); a warning Stop put in the status bar stays.
    const SessionControl* control = sessionControl();
    if (control->lastRawFill() == SessionControl::RawFillOutcome::Stored && !m_state.evidenceHalted
        && std::exchange(m_sessionParts->sayStored, false))
        statusBar()->showMessage(interfaceText("Session %1 was stored: %2 rows.")
                                     .arg(control->lastStoppedSessionId())
                                     .arg(control->lastRawFillRows()));
}

void MainWindow::haltOnEvidenceFailure(const QString& message)
{
    sessionControl()->haltOnEvidenceFailure(message);
}

void MainWindow::composeSessionLabel(int sessionId)
{
    sessionControl()->composeSessionLabel(sessionId);
}

bool MainWindow::muxSessionMedia()
{
    return sessionControl()->muxSessionMedia();
}

void MainWindow::recordQuestionOnset()
{
    questionMarks()->recordQuestionOnset();
}

void MainWindow::recordQuestionAsked()
{
    questionMarks()->recordQuestionAsked();
}

void MainWindow::markAnswerYes(bool)
{
    questionMarks()->markAnswer(true);
}

void MainWindow::markAnswerNo(bool)
{
    questionMarks()->markAnswer(false);
}

void MainWindow::on_askButton_pressed()
{
    recordQuestionOnset();
}

void MainWindow::on_askButton_released()
{
    recordQuestionAsked();
}

void MainWindow::on_yesButton_clicked()
{
    markAnswerYes(false);
}

void MainWindow::on_noButton_clicked()
{
    markAnswerNo(false);
}

void MainWindow::on_scrollQuestionsLeft_clicked()
{
    questionMarks()->setQuestionScroll(questionMarks()->questionScroll() - 1);
}

void MainWindow::on_scrollQuestionsRight_clicked()
{
    questionMarks()->setQuestionScroll(questionMarks()->questionScroll() + 1);
}

void MainWindow::updateChannelMaxima()
{
    const auto& data = m_intake->channelData;
    if (m_channelMaxima.size() < 7)
        m_channelMaxima.assign(7, -1.0f);
    const int n = data[0].size();
    for (int c = 0; c < 7; ++c) {
        const QVector<float>& series = data[std::size_t(c)];
        // Shorter series than BVP are read only as far as they go.
        const int end = std::min(n, int(series.size()));
        for (int i = 0; i < end; ++i)
            if (series[i] > m_channelMaxima[std::size_t(c)])
                m_channelMaxima[std::size_t(c)] = float(int(series[i]));
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && ui && questionMarks() && watched == ui->questionsView->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int x = ui->questionsView->mapFromGlobal(mouse->globalPos()).x();
        const int index = QuestionMarks::stripIndexAt(x, ui->questionsView->width(), questionMarks()->entries().size(),
                                                      questionMarks()->questionScroll());
        if (index >= 0 && questionMarks()->chooseEntry(index))
            ui->askButton->setEnabled(true);
    }
    return QMainWindow::eventFilter(watched, event);
}

// The catalogues are edited with the charts held; packets outside a recording are dropped meanwhile.
// Afterwards the hold is as it was: a review stays closed to live packets, a paused recording paused.
void MainWindow::on_actionUpdate_Customers_triggered()
{
    if (!m_inputs.classicDb)
        return;
    const bool wasPaused = m_state.paused;
    m_state.paused = true;
    Customers dialog(*m_inputs.classicDb, this, m_ask);
    fitToScreen(dialog);
    m_dialogs->exec(dialog);
    m_state.paused = wasPaused;
}

void MainWindow::on_actionUpdate_Questions_List_triggered()
{
    if (!m_inputs.classicDb)
        return;
    const bool wasPaused = m_state.paused;
    m_state.paused = true;
    Questions dialog(*m_inputs.classicDb, this, m_ask);
    fitToScreen(dialog);
    m_dialogs->exec(dialog);
    m_state.paused = wasPaused;
}
