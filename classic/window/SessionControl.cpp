#include "classic/window/SessionControl.h"

#include "acquisition/HrvEngine.h"
#include "acquisition/SaverEngine.h"
#include "app/ClassicDatabase.h"
#include "app/SqliteSingleAttempt.h"
#include "classic/AskUser.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/ClassicWindowState.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/PreparedFinalizer.h"
#include "classic/window/PreparedStart.h"
#include "classic/window/QuestionMarks.h"
#include "evidence/InterfaceText.h"
#include "evidence/JsonDigest.h"
#include "platform/ChildProcess.h"
#include "platform/DecoderPins.h"
#include "platform/MonotonicClock.h"
#include "workflow/service/WorkflowService.h"
#include "evidence/SentenceIsolates.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

const char rawRowsFailed[] = "Raw signal rows could not be stored; the recording files are unchanged.";
const char rawRowsPastTheLastId[] =
    "Raw signal rows were not stored: the database has no free ids left for them. The recording files are unchanged.";

// The window may be built without the workflow service (tests, tools); a workflow launch then
// links nothing and says so.
WorkflowResult noWorkflowService()
{
    return WorkflowResult::failure(QStringLiteral("Workflow service is unavailable."));
}

// The start dialog of a launched exam opens on the exam's examinee and set. The examinee's classic
// customer is found by its exact name, or added once under that name; the classic set is the one
// named like the workflow set, never built from it, since the workflow set holds no expected answers.
// When no classic set has that name, `note` tells the examiner which name was looked for.
void workflowStartInputs(ClassicDatabase* db, WorkflowService* workflow, const WorkflowExamLaunchRequest& request,
                         int& customerId, int& questionSetId, QString& note)
{
    if (!db)
        return;
    const QString person = request.person_label.trimmed();
    if (!person.isEmpty()) {
        bool ok = false;
        int id = db->findCustomerByName(person, &ok);
        if (ok && id < 1 && db->insertCustomer(person, QString()))
            id = db->findCustomerByName(person, &ok);
        if (ok && id >= 1)
            customerId = id;
    }
    if (!workflow || request.question_set_id < 1)
        return;
    QuestionSetRecord set;
    QVector<QuestionRecord> questions;
    if (!workflow->loadQuestionSet(request.question_set_id, set, questions).ok || set.set_name.trimmed().isEmpty())
        return;
    QVector<int> ids;
    QStringList names;
    // Searched over the whole table, however many sets it holds; the oldest of the name is taken.
    const auto named = [&set](int, const QString &name, const QString &) { return name == set.set_name; };
    if (!db->questionSetsMatching(named, ids, names) || ids.size() != names.size())
        return;
    if (!ids.isEmpty()) {
        questionSetId = ids.last();
        return;
    }
    note = interfaceTextArgs(SessionControl::noClassicSetText, {set.set_name});
}

}

// The refusal of a classic start whose recording files could not be created.
QString SessionControl::recorderCreateFailure(int createError) const
{
    const RecordingReport report = m_saver->sessionReport();
    const QString path = report.error == QLatin1String("camera_create_failed") ? m_saver->cameraPath(report.session_id)
                                                                             : m_saver->chartPath(report.session_id);
    const QString reason =
        createError > 0 ? qt_error_string(createError) : interfaceText("the sessions folder cannot be reached");
    return interfaceText("The recording file %1 could not be created: %2. No recorder was opened and no session was "
                         "kept.")
        .arg(leftToRightValue(path), reason);
}

void SessionControl::Port::waitMs(int ms)
{
    QThread::msleep(static_cast<unsigned long>(ms));
}

SessionControl::SessionControl(ClassicWindowState& state, QuestionMarks& marks, ClassicDatabase* db,
                               SaverEngine* saver, HrvEngine* hrv, AskUser& ask, Port& port,
                               const QString& sessionsFolder)
    : m_state(state), m_marks(marks), m_db(db), m_saver(saver), m_hrv(hrv), m_ask(ask), m_port(port),
      m_sessionsFolder(sessionsFolder)
{
}

SessionControl::~SessionControl() = default;

bool SessionControl::isPreparedSetName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^Prepared [0-9a-f]{64}$"));
    return pattern.match(name).hasMatch();
}

bool SessionControl::isFaceMeasurementFresh(qint64 ageMs)
{
    return ageMs >= 0 && ageMs <= 3000;
}

QString SessionControl::sessionStamp(qint64 secondsSinceEpoch)
{
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime),
                                 QStringLiteral("-MM_dd_yyyy-HH_mm_ss"));
}

QString SessionControl::muxProgram()
{
    return QString::fromUtf8(DecoderPins::ffmpegPath);
}

QStringList SessionControl::muxArguments(const QString& videoInput, const QString& audioInput, const QString& output)
{
    // An argument list, never a command line: paths reach ffmpeg as they are.
    QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"),    QStringLiteral("-n"),           QStringLiteral("-i"),
                          videoInput};
    if (!audioInput.isEmpty())
        arguments << QStringLiteral("-i") << audioInput;
    arguments << output;
    return arguments;
}

// A refusal: into the message when one is given, else the box (when the step has one) or the
// status bar (when the step shows one there).
bool SessionControl::refuse(QString* message, const QString& text, const char* boxTitle, const QString& boxText,
                            int statusTimeoutMs)
{
    if (message)
        *message = text;
    else if (boxTitle)
        m_ask.warnTitled(interfaceText(boxTitle), boxText);
    else if (statusTimeoutMs >= 0)
        m_port.showStatus(text, statusTimeoutMs);
    return false;
}

bool SessionControl::startSession(const WorkflowExamLaunchRequest* context, QString* message, int customerId,
                                  int questionSetId)
{
    const bool prepared = customerId >= 1;
    // A copy: the caller's request may be the window's own context, which the start clears.
    std::optional<WorkflowExamLaunchRequest> request;
    if (context)
        request = *context;
    // A second start would close the running recording behind its Stop: no raw rows, no
    // workflow update. Refused before anything changes.
    if (m_state.sessionActive) {
        const QString text = interfaceText("A session is recording. Stop it before starting another session.");
        return refuse(message, text, "Recorder Not Started", text);
    }
    // 1-6: nothing changes on these refusals.
    if (m_state.nativeFileWorkActive || m_port.audioCloseRunning())
        return refuse(message,
                      interfaceText("Room audio preservation is finishing in the background. Keep all session files; "
                                    "no complete recording is certified yet."),
                      nullptr, QString(), 20000);
    if (m_port.cameraCloseRunning())
        return refuse(message,
                      interfaceText("Camera media preservation is finishing in the background. Keep all session files; "
                                    "synchronization is not yet verified."),
                      nullptr, QString(), 20000);
    if (m_port.audioSetupOpen())
        return refuse(message, interfaceText("Close audio setup before starting a session."), nullptr, QString());
    if (m_port.audioSetupMode() == QLatin1String("prepared_metadata_only")
        && (!prepared || !m_port.roomAudioAuthorized())) {
        const QString text = interfaceText("Room audio requires Start Prepared and fresh recording authorization. Select "
                                           "Off in Audio Setup for a non-prepared session.");
        return refuse(message, text, "Room Audio Not Started", text);
    }
    if (m_state.preparedReceipt.value(QStringLiteral("recording_finalization_required")) == QJsonValue(true)
        && (m_state.evidenceHalted || (m_saver && !m_saver->sessionReport().error.isEmpty()))) {
        const QString text = interfaceText("Previous recording finalization failed. Retain this process and files for "
                                           "recovery; no new recorder was opened.");
        return refuse(message, text, "Recorder Not Started", text);
    }
    if (m_port.preparationDialogOpen())
        return refuse(message,
                      interfaceText("Close integrated preparation before starting original acquisition. No automatic "
                                    "exam transfer is enabled."),
                      nullptr, QString());
    // Without its prepared parts the window cannot keep a receipt, journal or source clock.
    if (prepared && !m_prepared)
        return refuse(message, interfaceText("Prepared recording context is unavailable; no recorder was opened."),
                      nullptr, QString(), 0);

    // 7.
    m_state.clearWorkflowExam();

    // 8.
    if (!m_port.sensorConnected()) {
        const QString text = interfaceText("Please, connect sensor to the PC.");
        if (message)
            *message = text;
        m_ask.inform(text);
        return false;
    }
    // 9.
    if (customerId < 1 || questionSetId < 1) {
        customerId = -1;
        questionSetId = -1;
        QString note;
        if (request)
            workflowStartInputs(m_db, m_workflow, *request, customerId, questionSetId, note);
        m_port.runStartDialogWithNote(customerId, questionSetId, note);
        if (customerId < 1 || questionSetId < 1)
            return refuse(message,
                          interfaceText("Live exam launch was canceled before selecting the legacy session inputs."),
                          nullptr, QString());
    }
    // 10.
    QString setName;
    if (m_db)
        m_db->questionSetName(questionSetId, setName);
    if (!prepared && isPreparedSetName(setName))
        return refuse(message,
                      interfaceText("Use the reviewed prepared-transfer path for this set. It cannot start without its "
                                    "frozen session receipt."),
                      "Prepared Set Requires a Receipt",
                      interfaceText("Open preparation and prepare this frozen set explicitly before starting."));
    // 11.
    if (m_port.computerCameraRunning() && !isFaceMeasurementFresh(m_port.faceMeasurementAgeMs())) {
        if (!m_ask.confirmTitled(interfaceText("Camera not ready"),
                                 interfaceText("The selected computer camera has no fresh valid single-face "
                                               "measurement. Continue recording sensors with camera data explicitly "
                                               "unavailable?"),
                                 AskUser::Answer::No))
            return false;
    }

    // 12. Reset. Packets are held back (paused, not recording) until the recorder is open, so
    // that the chart's sample index and the recorder's row index start together.
    m_state.paused = true;
    m_state.reviewMode = false;
    m_state.preparedReceipt = QJsonObject();
    m_state.reviewJson = QJsonObject();
    m_marks.setJournal(QuestionMarks::Journal());
    if (m_prepared)
        m_prepared->releaseSession();
    m_port.resetLiveView();
    m_state.paused = true;

    // 13-15.
    QString customerName, note;
    if (m_db)
        m_db->customer(customerId, customerName, note);
    m_state.deviceModelText = m_port.deviceModelText();
    m_state.sessionStartTick = MonotonicClock::ticks() / 1000000ULL;
    m_port.showHrvChart();
    m_port.setWindowTitleFor(customerName);
    if (prepared)
        m_port.appendToWindowTitle(interfaceText(" | Prepared Development Session"));
    if (request && !request->case_number.isEmpty())
        m_port.appendToWindowTitle(interfaceText(" | Case %1").arg(request->case_number));

    // 16. A failed insert opens nothing: no chart file "0", no marks under session 0. Tried once:
    // the window never waits out another program's lock, the examiner retries.
    int id = 0;
    bool busy = false;
    if (m_db) {
        SqliteSingleAttempt once;
        id = m_db->insertSession(customerId);
        busy = id < 1 && ((m_db->lastErrorCode() & 0xff) == SQLITE_BUSY || (m_db->lastErrorCode() & 0xff) == SQLITE_LOCKED) && !SqliteConnection::lastBusyOnThisThreadWasThisProgram();
    }
    if (id < 1) {
        m_state.sessionActive = false;
        m_state.sessionId = -1;
        m_state.paused = false;
        m_port.setSessionUiMode(false, true);
        const QString text = busy ? interfaceText("Original session creation failed: the database is busy (another "
                                                  "program is writing to it). Nothing was started; try again in a "
                                                  "moment.")
                                  : interfaceText("Original session creation failed");
        return refuse(message, text, "Recorder Not Started", text);
    }
    m_state.sessionId = id;
    // The label the stopped session is exported under, read while the window may still read:
    // Stop itself runs no statement.
    m_startedLabelSession = 0;
    if (m_db && ClassicReviewLoader::composeSessionLabel(*m_db, id, m_startedLabel, m_startedStartTime))
        m_startedLabelSession = id;

    // 17. The receipt and the journal; a failure keeps nothing of either.
    if (prepared) {
        QString error;
        if (!m_prepared->reserveSession(id, error)) {
            m_state.paused = false;
            if (message)
                *message = error;
            return false;
        }
    }

    // 18. The recorder, then the HRV engine's session; only then do packets flow to both.
    if (prepared) {
        QString error;
        if (!m_prepared->openPreparedRecorder(error)) {
            m_state.paused = false;
            if (message)
                *message = error;
            return false;
        }
    } else if (int createError = -1; !m_saver || !m_saver->openLegacySession(id, &createError)) {
        // The row is this start's own and holds nothing yet; left, it would present whatever file
        // already stands under its id as this session's recording.
        if (m_db && !m_db->deleteSession(id))
            m_port.logMain("Session " + QByteArray::number(id) + ": its empty row could not be removed\n");
        m_state.sessionActive = false;
        m_state.sessionId = -1;
        m_state.paused = false;
        m_port.setSessionUiMode(false, true);
        // A file that could not be created is named with the system's reason; the pending prepared
        // recording is the only refusal that creates nothing.
        if (createError >= 0) {
            const QString text = recorderCreateFailure(createError);
            return refuse(message, text, "Recorder Not Started", text);
        }
        return refuse(message,
                      interfaceText("Previous prepared recording has pending unsaved data. No new recorder was opened; "
                                    "retain this process and files for recovery."),
                      "Recorder Not Started",
                      interfaceText("Previous prepared recording has pending unsaved data. Retain this process and files "
                                    "for recovery."));
    }
    // The session's marks are kept in a file of their own beside its chart until stored.
    if (MarkWriter* writer = m_marks.markWriter(); writer && !writer->openSession(id)) {
        const QString reason = qt_error_string(writer->lastError());
        m_port.logMain("Session " + QByteArray::number(id) + ": the pending-marks file could not be made ("
                       + reason.toUtf8() + "); its marks are stored but not kept across a crash\n");
        // Crash safety off is never silent.
        m_port.showNotice(interfaceText("The question marks of this session are stored while the program runs, but "
                                        "not kept across a crash: the pending-marks file could not be made (%1).")
                              .arg(reason),
                          QStringLiteral("The question marks of this session are stored while the program runs, but "
                                         "not kept across a crash: the pending-marks file could not be made (%1).")
                              .arg(reason));
    }
    // After the session's file is there: its pulse rows are kept in it from the first beat.
    if (m_hrv && !prepared)
        m_hrv->setSessionId(id);
    // A packet that slipped into the chart before the hold took effect has no row: drop it.
    m_port.discardSamples();
    m_state.sessionActive = true;
    m_state.paused = false;
    m_port.showRecordingUi();

    // 19.
    m_port.beginCameraSession(id, cameraClockContext(id, m_state.preparedReceipt, m_port.computerCameraRunning()));

    // 20-24.
    QVector<int> ids, levels;
    if (m_db)
        m_db->questionsInSet(questionSetId, ids, levels);
    // 21. The workflow questions never stop the start; a mismatch only changes what the
    // captured events say about themselves.
    if (request) {
        m_state.workflowExam = *request;
        m_state.workflowExamLinked = request->exam_id >= 1;
        // The examiner who starts the exam is the one its captured events and its completion name.
        m_workflowPerformer = m_workflow ? m_workflow->actorDisplayName() : QString();
        m_marks.setWorkflowPerformer(m_workflowPerformer);
        m_state.questionCaptureNote.clear();
        m_state.workflowQuestions.clear();
        QuestionSetRecord set;
        QVector<QuestionRecord> questions;
        const WorkflowResult loaded =
            m_workflow ? m_workflow->loadQuestionSet(request->question_set_id, set, questions) : noWorkflowService();
        if (!loaded.ok) {
            m_state.questionCaptureNote =
                QStringLiteral("Workflow question-event capture could not load the workflow question set; analytics "
                               "will rely on backfilled legacy question markers.");
        } else {
            for (const QuestionRecord& q : qAsConst(questions))
                m_state.workflowQuestions.append(WorkflowQuestionRef{q.question_id, q.sequence_no, q.question_type});
            if (questions.size() != ids.size())
                m_state.questionCaptureNote =
                    QStringLiteral("Workflow question-event capture is using index-based mapping because the workflow "
                                   "question count does not match the protected-runtime legacy question count.");
        }
    }
    m_port.setQuestionButtonsEnabled(!ids.isEmpty());
    const QString first = m_marks.load(ids);
    if (!first.isEmpty())
        m_port.showStatus(first, 0);

    // 25. The link is made with or without a message.
    QString outcome = interfaceText("Live exam started in the protected runtime.");
    if (request && request->exam_id >= 1) {
        const WorkflowResult link =
            m_workflow ? m_workflow->linkLegacySession(request->exam_id, id, request->exam_row_state)
                       : noWorkflowService();
        // A refused link leaves the exam to whoever holds it: this recording captures no
        // questions into it and does not complete it.
        if (!link.ok)
            m_state.workflowExamLinked = false;
        outcome = link.ok ? interfaceText("Live exam started in the protected runtime. Legacy session %1 is linked to "
                                          "workflow exam %2.")
                                .arg(id)
                                .arg(request->exam_id)
                          : interfaceText("Live exam started, but linking the workflow exam failed: %1").arg(trInterfaceText(link.message));
    }
    // 26. The selection is consumed only by a start that succeeded.
    if (prepared) {
        m_state.pendingPreparedSelection = QJsonObject();
        outcome = interfaceText("Prepared snapshot linked to the original session. Operator marks and legacy display "
                                "positions are not verified speech/device timestamps.");
    }
    if (message)
        *message = outcome;
    m_port.raiseWindow();
    return true;
}

void SessionControl::pause()
{
    // The toggle is the examiner's own: an open office or a loaded review still holds the charts.
    m_state.examinerPaused = !m_state.examinerPaused;
    m_state.paused = m_state.examinerPaused || m_state.officeHold || m_state.reviewMode;
    const bool paused = m_state.examinerPaused;
    m_marks.persistOperatorEvent(paused ? QStringLiteral("paused") : QStringLiteral("resumed"), -1, QString());
    m_port.recordCameraPause(paused);
    m_port.setPauseText(paused ? interfaceText("Resume") : interfaceText("Pause"));
}

QJsonObject SessionControl::cameraClockContext(int sessionId, const QJsonObject& preparedReceipt,
                                               bool computerCameraRunning)
{
    if (preparedReceipt.value(QStringLiteral("source_clock_required")) != QJsonValue(true) || !computerCameraRunning)
        return QJsonObject();
    return QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-camera-host-clock-1")},
                       {QStringLiteral("session_id"), sessionId},
                       {QStringLiteral("session_digest"), jsonDigest(preparedReceipt)},
                       {QStringLiteral("source_clock"), preparedReceipt.value(QStringLiteral("source_clock"))}};
}

bool SessionControl::finalizePreparedRecording(QString& text)
{
    if (m_finalizer)
        return m_finalizer->finalizePreparedRecording(text);
    if (m_state.preparedReceipt.value(QStringLiteral("recording_finalization_required")) != QJsonValue(true))
        return true;
    if (m_state.nativeFileWorkActive) {
        text = interfaceText("Room audio preservation is finishing in the background. Keep all session files; no "
                             "complete recording is certified yet.");
        return false;
    }
    text = interfaceText("Recorder finalization state is unavailable. Keep this process and all files for recovery.");
    return false;
}

void SessionControl::composeSessionLabel(int sessionId)
{
    if (m_db)
        ClassicReviewLoader::composeSessionLabel(*m_db, sessionId, m_state.sessionLabel, m_state.sessionStartTime);
}

bool SessionControl::muxSessionMedia()
{
    const bool videoWanted = m_port.videoWanted();
    const QString id = QString::number(m_state.sessionId);
    const QString video = m_sessionsFolder + QStringLiteral("video") + id + QStringLiteral(".bin");
    const QString output = m_sessionsFolder + QStringLiteral("video") + id + QStringLiteral(".mp4");
    m_state.sessionId = -1;
    if (videoWanted) {
        m_port.waitMs(250);
        m_port.finishCameraEncoder();
    }
    QString audio;
    if (m_port.roomAudioRecording()) {
        m_port.waitMs(1000);
        m_port.stopRoomAudio();
        const QString native = m_sessionsFolder + QStringLiteral("audio-") + id + QStringLiteral(".native.wav");
        if (QFileInfo(native).isFile())
            audio = native;
    }
    // An existing video of the session stays: nothing is deleted, and ffmpeg refuses to replace it.
    if (!videoWanted)
        return true;
    auto* process = new ChildProcess;
    process->setWorkingDirectory(m_sessionsFolder);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(muxProgram(), muxArguments(video, audio, output));
    if (!process->waitForStarted(5000)) {
        delete process;
        return false;
    }
    m_port.addPendingMux(process, output);
    return true;
}

void SessionControl::leaveReview()
{
    m_state.reviewJson = QJsonObject();
    m_port.setSessionUiMode(false, true);
    m_port.hidePlayer();
    m_port.resetLiveView();
    m_state.sessionId = -1;
}

void SessionControl::fillRawPackets(int sessionId)
{
    m_lastRawFill = RawFillOutcome::None;
    m_lastRawFillRows = 0;
    if (sessionId < 1 || !m_db)
        return;
    // Through the session's writer, behind its marks: kept in its file and stored off this
    // thread, so that Stop never waits out another program's lock.
    if (MarkWriter* writer = m_marks.markWriter()) {
        PendingMark fill;
        fill.kind = PendingMark::Kind::RawFill;
        fill.sessionId = sessionId;
        m_rawFillPending = sessionId;
        writer->submit(fill);
        return;
    }
    const QString chart =
        m_saver ? m_saver->chartPath(sessionId) : m_sessionsFolder + QString::number(sessionId);
    qint64 rows = 0;
    const char *failed = rawRowsFailed;
    switch (m_db->fillRawPacketsFromChart(sessionId, chart, &rows)) {
    case ClassicDatabase::RawFill::Stored:
        m_lastRawFill = RawFillOutcome::Stored;
        m_lastRawFillRows = rows;
        return;
    case ClassicDatabase::RawFill::AlreadyStored:
        m_lastRawFill = RawFillOutcome::AlreadyStored;
        return;
    case ClassicDatabase::RawFill::IdsWouldNotFit:
        failed = rawRowsPastTheLastId;
        break;
    case ClassicDatabase::RawFill::ChartUnreadable:
    case ClassicDatabase::RawFill::WriteFailed:
        break;
    }
    m_lastRawFill = RawFillOutcome::Failed;
    const QString text = interfaceText(failed);
    m_port.showStatus(text, 0);
    m_ask.warn(text);
}

void SessionControl::stop()
{
    // 1.
    if (m_state.nativeFileWorkActive)
        return;
    // Stop in a review only leaves it: nothing was recorded, so no label, multiplexer, raw packets,
    // journal or workflow exam of the reviewed session is touched.
    if (m_state.reviewMode && !m_state.sessionActive) {
        leaveReview();
        return;
    }
    // 2-3.
    const quint64 ticks = MonotonicClock::ticks();
    const qint64 displayPosition = m_port.sampleCount();
    const qint64 elapsed =
        m_prepared && m_prepared->hasJournal() && m_state.sessionElapsed.isValid() ? m_state.sessionElapsed.elapsed() : 0;
    // 4.
    const std::weak_ptr<int> alive = m_alive;
    const bool wasHalted = m_state.evidenceHalted;
    const bool classic = m_state.preparedReceipt.isEmpty();
    m_state.sessionActive = false;
    // 5-6. The finalization may wait modally; the window may be gone afterwards.
    QString error;
    const bool ok = finalizePreparedRecording(error);
    if (alive.expired())
        return;
    if (!ok)
        m_state.evidenceHalted = true;
    // 7. The operator-event journal of a prepared session.
    if (m_prepared)
        m_prepared->stopJournal(displayPosition, elapsed, ticks);
    else
        m_marks.setJournal(QuestionMarks::Journal());
    // 8.
    m_port.closeCameraSession();
    // An outage still open ends with the recording, before the session's writer is closed.
    m_port.recordingEnded(m_state.sessionId);
    // 9.
    if (ok)
        m_state.preparedReceipt = QJsonObject();
    m_state.reviewJson = QJsonObject();
    // 10. Read before the reset empties the workflow context.
    const int stopped = m_state.sessionId;
    const int examId = m_state.workflowExam.exam_id;
    const bool workflowUpdate = ok && !m_state.evidenceHalted && m_state.workflowExamLinked && examId > 0 && stopped > 0;
    m_lastWorkflowStop = WorkflowStopOutcome();
    // 11-12.
    m_lastStoppedSessionId = stopped;
    if (stopped > 0 && stopped == m_startedLabelSession) {
        m_state.sessionLabel = m_startedLabel;
        m_state.sessionStartTime = m_startedStartTime;
    } else {
        composeSessionLabel(stopped);
    }
    muxSessionMedia();
    // 13. The reset closes the recorder's files; the raw packets are read from the closed chart.
    m_port.setSessionUiMode(false, true);
    m_port.hidePlayer();
    m_port.resetLiveView();
    m_state.sessionId = -1;
    fillRawPackets(stopped);
    m_lastRecording = RecordingOutcome();
    if (classic)
        reportClassicRecording(stopped);
    // 14.
    if (!ok) {
        m_port.showStatus(error, 0);
        if (!wasHalted)
            m_ask.warnTitled(interfaceText("Recording Save Failed"), error);
    }
    // The session's marks, its storage stop, its raw packets and the workflow exam's completion
    // are the writer's: Stop never waits on the database, nor on work that grows with the recording.
    MarkWriter* writer = m_marks.markWriter();
    m_failedTriesAtStop = writer ? writer->failedTries() : 0;
    // 15. A recording that lost rows is no whole exam.
    if (workflowUpdate && m_lastRecording.incomplete) {
        m_lastWorkflowStop.examId = examId;
        m_lastWorkflowStop.failure =
            interfaceText("The workflow exam was not marked completed: the recording is incomplete.");
        m_port.showStatus(m_lastWorkflowStop.failure, 0);
    } else if (workflowUpdate && writer) {
        // The analytics read the stored question events and raw packets: the completion and its
        // analytics follow them in the session's file, so that a busy database only delays them
        // and an Exit or a killed program never forgets them. In the name of the examiner who
        // started the exam, whoever is signed in to the office now.
        const bool marksWait = writer->waitingParts().marks > 0;
        PendingMark completion;
        completion.kind = PendingMark::Kind::ExamCompletion;
        completion.sessionId = stopped;
        completion.event.exam_id = examId;
        completion.performedBy = m_workflowPerformer;
        writer->submit(completion);
        m_lastWorkflowStop.examId = examId;
        if (marksWait) {
            m_lastWorkflowStop.failure = interfaceText("The workflow exam will be marked completed and analysed once "
                                                       "its waiting question marks are stored.");
            m_port.showStatus(m_lastWorkflowStop.failure, 0);
        }
    } else if (workflowUpdate) {
        completeWorkflowExam(examId);
    }
    // The session's file goes once its marks (the storage stop among them) are stored.
    if (MarkWriter* writer = m_marks.markWriter(); writer && stopped > 0)
        writer->closeSession(stopped);
}

bool SessionControl::takeRawFillResult()
{
    MarkWriter* writer = m_marks.markWriter();
    bool stored = false;
    bool idsWouldNotFit = false;
    qint64 rows = 0;
    if (m_rawFillPending < 1 || !writer || !writer->rawFillResult(m_rawFillPending, stored, rows, &idsWouldNotFit))
        return false;
    m_rawFillPending = 0;
    m_lastRawFill = !stored ? RawFillOutcome::Failed : rows > 0 ? RawFillOutcome::Stored : RawFillOutcome::AlreadyStored;
    m_lastRawFillRows = rows;
    if (!stored) {
        const QString text = interfaceText(idsWouldNotFit ? rawRowsPastTheLastId : rawRowsFailed);
        m_port.showStatus(text, 0);
        m_ask.warn(text);
    }
    return true;
}

void SessionControl::rawFillSettled(int sessionId)
{
    if (sessionId != m_rawFillPending || !takeRawFillResult())
        return;
    // Stored only after the database had refused a try (busy): the examiner learns it then.
    const MarkWriter* writer = m_marks.markWriter();
    if (m_lastRawFill == RawFillOutcome::Stored && writer && writer->failedTries() > m_failedTriesAtStop)
        m_port.showStatus(interfaceText("Session %1 was stored: %2 rows.").arg(sessionId).arg(m_lastRawFillRows), 0);
}

int SessionControl::deferredWorkflowExam() const
{
    const MarkWriter* writer = m_marks.markWriter();
    const QVector<int> exams = writer ? writer->waitingParts().exams : QVector<int>();
    return exams.isEmpty() ? 0 : exams.last();
}

void SessionControl::workflowExamCompletionSettled(const MarkWriter::Completion& completion)
{
    QStringList failures;
    if (!completion.completionError.isEmpty())
        failures << interfaceText("The workflow exam was not marked completed: %1")
                        .arg(trInterfaceText(completion.completionError));
    if (!completion.analyticsError.isEmpty())
        failures << interfaceText("Post-exam machine analytics were not saved: %1")
                        .arg(trInterfaceText(completion.analyticsError));
    const QString failure = failures.join(QLatin1Char(' '));
    if (m_lastWorkflowStop.examId == completion.examId) {
        m_lastWorkflowStop.examCompleted = completion.completed;
        m_lastWorkflowStop.analyticsRun = completion.analyticsRun;
        m_lastWorkflowStop.analyticsSaved = completion.analyticsSaved;
        m_lastWorkflowStop.failure = failure;
    }
    if (failure.isEmpty())
        return;
    m_port.logMain("Workflow exam " + QByteArray::number(completion.examId) + ": "
                   + (completion.completionError.isEmpty()
                          ? "post-exam machine analytics were not saved: " + completion.analyticsError.toUtf8()
                          : "not marked completed: " + completion.completionError.toUtf8())
                   + '\n');
    m_port.showStatus(failure, 0);
}

void SessionControl::reportClassicRecording(int sessionId)
{
    if (!m_saver || sessionId < 1)
        return;
    const RecordingReport report = m_saver->sessionReport();
    if (report.session_id != sessionId)
        return;
    RecordingOutcome& outcome = m_lastRecording;
    outcome.rowsKept = report.chart_bytes / std::uint64_t(SaverEngine::chartRowSize);
    outcome.packetsReceived = report.accepted_chart_records + report.lost_chart_records;
    outcome.incomplete = !report.error.isEmpty();
    QByteArray line = "Session " + QByteArray::number(sessionId) + " stopped: " + QByteArray::number(outcome.rowsKept)
                      + " of " + QByteArray::number(outcome.packetsReceived) + " rows stored";
    if (outcome.incomplete)
        line += "; recorder error " + report.error.toLatin1();
    m_port.logMain(line + '\n');
    if (!outcome.incomplete)
        return;
    keepStorageStop(sessionId, qint64(outcome.rowsKept));
    const QString text = interfaceText("The recording is incomplete: %1 of the %2 rows received were stored. Keep all "
                                       "session files.")
                             .arg(outcome.rowsKept)
                             .arg(outcome.packetsReceived);
    m_port.showStatus(text, 0);
    m_ask.warnTitled(interfaceText("Recording Incomplete"), text);
}

bool SessionControl::checkClassicRecorder()
{
    if (!m_state.sessionActive || !m_state.preparedReceipt.isEmpty() || m_state.evidenceHalted || !m_saver
        || m_state.sessionId < 1 || m_recorderWarnedSession == m_state.sessionId)
        return false;
    const RecordingReport report = m_saver->sessionReport();
    if (report.session_id != m_state.sessionId || report.error.isEmpty())
        return false;
    m_recorderWarnedSession = m_state.sessionId;
    const std::uint64_t kept = report.chart_bytes / std::uint64_t(SaverEngine::chartRowSize);
    m_port.logMain("Session " + QByteArray::number(m_state.sessionId) + ": recorder error " + report.error.toLatin1()
                   + " after " + QByteArray::number(quint64(kept)) + " stored rows\n");
    const QString text = interfaceText("Recorder write failed after %1 rows: the rows received since are not stored. "
                                       "Keep all session files and check the disk of the sessions folder.")
                             .arg(kept);
    m_port.showStatus(text, 0);
    // From the event loop: the tick that found it is never re-entered by the box's loop.
    QTimer::singleShot(0, &m_context, [this, text] { m_ask.warnTitled(interfaceText("Recording Incomplete"), text); });
    return true;
}

void SessionControl::keepStorageStop(int sessionId, qint64 row)
{
    // The first row a session's stop names stays: the database keeps only the first as well.
    if (m_keptStops.contains(sessionId))
        return;
    m_keptStops.insert(sessionId);
    MarkWriter* writer = m_marks.markWriter();
    if (!writer) {
        if (!m_db || !m_db->insertStorageStop(sessionId, row))
            m_port.logMain("Session " + QByteArray::number(sessionId) + ": the stop of storing at chart row "
                           + QByteArray::number(row) + " could not be kept\n");
        return;
    }
    // Kept like a mark: synced to the session's file (in its reserve on a full disk) and stored
    // by the writer, at the latest at the next start.
    PendingMark stop;
    stop.kind = PendingMark::Kind::StorageStop;
    stop.sessionId = sessionId;
    stop.row = row;
    if (!writer->submit(stop))
        m_port.logMain("Session " + QByteArray::number(sessionId) + ": the stop of storing at chart row "
                       + QByteArray::number(row) + " could not be kept in the pending-marks file ("
                       + qt_error_string(writer->lastError()).toUtf8() + "); it is stored while the program runs\n");
}

bool SessionControl::limitBeatsToStoredChart()
{
    if (!m_state.sessionActive || !m_saver || m_state.sessionId < 1 || m_beatsLimitedSession == m_state.sessionId)
        return false;
    const RecordingReport report = m_saver->sessionReport();
    if (report.session_id != m_state.sessionId || report.error.isEmpty())
        return false;
    m_beatsLimitedSession = m_state.sessionId;
    const qint64 rows = qint64(report.chart_bytes / std::uint64_t(SaverEngine::chartRowSize));
    // The engine removes the rows it stored past the chart on its own thread, and stores none
    // there afterwards; the window never waits for its database.
    if (m_hrv)
        m_hrv->limitRows(rows);
    else if (m_db && !m_db->deletePulseRowsFrom(m_state.sessionId, rows))
        m_port.logMain("Session " + QByteArray::number(m_state.sessionId) + ": pulse rows past chart row "
                       + QByteArray::number(rows) + " could not be removed\n");
    // Kept with the session, so that its review and exports mark where storing stopped.
    keepStorageStop(m_state.sessionId, rows);
    return true;
}

// The exam is marked completed and its machine analytics run over the raw rows just stored. The
// recording and the classic rows are already safe: a failure here loses nothing, but the
// examiner is told, since the exam's analytics page would otherwise show no run without a reason.
void SessionControl::completeWorkflowExam(int examId)
{
    WorkflowStopOutcome& outcome = m_lastWorkflowStop;
    outcome.examId = examId;
    QStringList failures;
    if (!m_workflow) {
        failures << interfaceText("The workflow exam was not marked completed: %1").arg(trInterfaceText(noWorkflowService().message));
    } else {
        ExamRecord exam;
        WorkflowResult step = m_workflow->getExam(examId, exam);
        if (step.ok) {
            exam.exam_status = QStringLiteral("completed");
            if (exam.exam_datetime.isEmpty())
                exam.exam_datetime =
                    QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            step = m_workflow->saveExamRecord(exam);
        }
        outcome.examCompleted = step.ok;
        if (!step.ok)
            failures << interfaceText("The workflow exam was not marked completed: %1").arg(trInterfaceText(step.message));
        // A failed fill left no rows to analyse; its own message already stands.
        if (m_lastRawFill != RawFillOutcome::Failed) {
            outcome.analyticsRun = true;
            const WorkflowResult analytics = m_workflow->runMachineAnalytics(examId);
            outcome.analyticsSaved = analytics.ok;
            if (!analytics.ok)
                failures << interfaceText("Post-exam machine analytics were not saved: %1").arg(trInterfaceText(analytics.message));
        }
    }
    if (failures.isEmpty())
        return;
    outcome.failure = failures.join(QLatin1Char(' '));
    m_port.showStatus(outcome.failure, 0);
}

void SessionControl::haltOnEvidenceFailure(const QString& message)
{
    if (m_state.evidenceHalted)
        return;
    m_state.evidenceHalted = true;
    m_port.setQuestionButtonsEnabled(false);
    m_port.showStatus(message, 0);
    // From the event loop, so that the failing operation is never re-entered by the stop.
    QTimer::singleShot(0, &m_context, [this, message] {
        if (m_state.sessionActive)
            stop();
        m_ask.warnTitled(interfaceText("Partial Prepared Evidence"),
                         message + interfaceText(" The recording was stopped. Retain the original database, "
                                                 "recording and sidecars for independent review."));
    });
}

QString SessionControl::recorderHealthFailure(const ClassicWindowState& state, const QString& recorderError)
{
    if (!state.sessionActive || state.preparedReceipt.isEmpty() || state.evidenceHalted || recorderError.isEmpty())
        return QString();
    return interfaceText("Recorder write failed. The recording will stop; keep all partial files and this process for "
                         "recovery.");
}
