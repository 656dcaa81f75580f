// The examination window's recorded-session review and its data exports: the data files of the
// session the window holds, and the classic transfer file out of and into the classic database.
#include "classic/window/ui/MainWindow.h"

#include "camera/ui/CameraSupport.h"
#include "audio/NativeAudioCloseJob.h"

#include "app/ApplicationDataFolder.h"
#include "app/ClassicDatabase.h"
#include "app/SessionExportFile.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/window/ClassicReviewLoader.h"
#include "classic/window/PreparedReviewChecks.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/MarkWriter.h"
#include "classic/window/QuestionMarks.h"
#include "classic/window/SessionCsvExport.h"
#include "classic/window/ui/MainWindowForm.h"
#include "classic/window/ui/SessionEvidenceDialog.h"
#include "classic/ui/EditSessions.h"
#include "classic/ui/ExecDialogRunner.h"
#include "classic/ui/Export.h"
#include "classic/ui/MessageBoxAskUser.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowService.h"
#include "evidence/SentenceIsolates.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStatusBar>
#include <QWidgetAction>

#include <mutex>

namespace {

// Context, source text and disambiguation together form the key of a translation. If one of them
// differs from the catalogue, Qt returns the source text unchanged.
QString windowTextMainWindowReview(const char* source)
{
    return QCoreApplication::translate("MainWindow", source, "kestrilon-interface-1");
}

// A function-local static gives reviewMarkers() something to refer to that lives until the program
// ends, so its reference is valid even before a review has been loaded.
const ReviewMarkers& noMarkers()
{
    static const ReviewMarkers empty;
    return empty;
}

}

const ReviewMarkers& MainWindow::reviewMarkers() const
{
    return m_reviewMarkers ? *m_reviewMarkers : noMarkers();
}

// The loader decides first whether the session is refused, plain or prepared. A plain one goes
// straight to loadReview(), while a prepared one must first have its rows stored and its evidence
// checked. Up to that call the review already on screen is left as it is. False with an empty
// error means the attempt was abandoned or replaced, and callers then stay silent.
bool MainWindow::openReview(int sessionId, QString* error)
{
    ClassicReviewLoader::Busy busy;
    busy.fileWorkActive = m_state.nativeFileWorkActive;
    busy.audioCloseRunning = audioCloseJob() && audioCloseJob()->isRunning();
    busy.audioSetupOpen = audioSetupOpen();
    busy.sessionActive = m_state.sessionActive;
    const ClassicReviewLoader::Decision decision =
        ClassicReviewLoader::decide(busy, m_inputs.classicDb, m_inputs.sessionsFolder, sessionId);
    if (decision.kind == ClassicReviewLoader::Kind::Refused) {
        if (error)
            *error = decision.error;
        return false;
    }
    if (decision.kind == ClassicReviewLoader::Kind::Plain)
        return loadReview(sessionId, QJsonObject(), nullptr, error);
    // A prepared session's checks compare its stored marks with its journal: never while some wait.
    if (sessionRowsWait(sessionId)) {
        if (error)
            *error = trInterface("Session %1 has rows that are not stored in the database yet; open it in Review once "
                                 "they are.")
                         .arg(sessionId);
        return false;
    }

    // A prepared session is shown only once its evidence is proved intact; the proved files stay
    // held until its samples are loaded from them.
    QPointer<MainWindow> guard(this);
    // Declared outside the try block because its hold owns the devices that loadReview() reads at
    // the end of this method. Inside the block they would be released as soon as the checks were
    // done.
    PreparedReviewEvidence proved;
    try {
        PreparedReviewChecks::Inputs in;
        in.classicDatabase = m_inputs.workflowService ? m_inputs.workflowService->databasePath() : QString();
        in.sessionsFolder = m_inputs.sessionsFolder;
        in.sessionId = sessionId;
        in.classicDb = m_inputs.classicDb;
        in.runRoomAudio = [this, guard](const NativeAudioFileWork::Work& work, NativeAudioFileWork::Result& out) {
            // Keeps closing, finalization and a second review out while the verification runs.
            m_state.nativeFileWorkActive = true;
            const bool completed = NativeAudioFileWork::run(this, work, out, QString());
            // The window may have been destroyed during the run, and then there is no flag left to
            // clear. In the normal case the flag is cleared whether or not the work completed.
            if (guard)
                m_state.nativeFileWorkActive = false;
            return completed;
        };
        in.windowGone = [guard] { return !guard; };
        proved = PreparedReviewChecks::check(in);
    } catch (const std::exception& failure) {
        // The checks report a failed proof by throwing. The message goes to the caller, and the
        // window still shows what it showed before, since loading has not begun.
        if (guard && error)
            *error = trInterfaceText(QString::fromUtf8(failure.what()));
        return false;
    }
    // The error is not written here, so a caller that passed an empty string sees an abandoned
    // attempt and gives no warning.
    if (proved.abandoned || !guard)
        return false;
    // Each file is passed on only if the hold has a valid one. If both are null, loadReview()
    // reads the samples from the sessions folder instead.
    QIODevice* chart = proved.hold && proved.hold->chart.isValid() ? proved.hold->chart.device.get() : nullptr;
    QIODevice* camera = proved.hold && proved.hold->camera.isValid() ? proved.hold->camera.device.get() : nullptr;
    return loadReview(sessionId, proved.evidence, proved.hostReplay, chart, camera, error);
}

// For callers that hold no open files: both devices are null, which makes the longer overload read
// by session number.
bool MainWindow::loadReview(int sessionId, const QJsonObject& evidence,
                            std::shared_ptr<const NativeHostReplay> hostReplay, QString* error)
{
    return loadReview(sessionId, evidence, std::move(hostReplay), nullptr, nullptr, error);
}

// The order is fixed: the old review is dropped, stored rows and samples are loaded, their counts
// are checked, and only then does the review get its generation, video, camera and cursor. On
// success the error parameter receives the opening message, so callers must go by the return value
// and not by whether the text is empty.
bool MainWindow::loadReview(int sessionId, const QJsonObject& evidence,
                            std::shared_ptr<const NativeHostReplay> hostReplay, QIODevice* chart, QIODevice* camera,
                            QString* error)
{
    if (m_state.sessionActive || sessionId < 1) {
        if (error)
            *error = m_state.sessionActive ? trInterface("Stop recording before opening Review")
                                           : trInterface("Invalid legacy session selected.");
        return false;
    }
    // The watch belongs to the previous session's rows and ends before the session number changes.
    stopWatchingReviewRows();
    // Needed before anything else here, because m_recordingReview is used below without a null
    // test.
    createRecordingReview();
    if (m_playerDialog)
        m_playerDialog->stopAndHide();
    m_state.sessionId = sessionId;
    resetLiveView(); // drops the previous review's host replay and generation
    m_state.reviewJson = evidence;
    m_state.preparedReceipt = QJsonObject();
    m_state.reviewMode = true;
    m_state.paused = true; // packets are dropped and the live drawing stays off
    // The reset let packets in again until the pause; what they added goes before the rows load.
    m_intake->resetSeries();
    clearChannelTable();
    loadReviewStoredRows(sessionId);
    // One held device is enough to take this branch; the other may be null, as for a recording
    // with chart rows but no held camera file.
    if (chart || camera) {
        ReviewSamples samples;
        ClassicReviewLoader::loadReviewSamples(chart, camera, samples);
        appendReviewSamples(samples);
    } else {
        loadReviewSamples(sessionId, ClassicReviewLoader::invalidHandle, ClassicReviewLoader::invalidHandle);
    }
    // A prepared recording must load exactly the rows its checks counted.
    const QJsonObject readability = evidence.value(QStringLiteral("recording_readability")).toObject();
    if (!readability.isEmpty()) {
        double chartRows = 0, cameraRows = 0;
        {
            // The lock covers just the two size readings and is released before the reset below
            // runs.
            std::lock_guard<std::mutex> lock(m_intake->drawMutex);
            chartRows = double(m_intake->channelData[0].size());
            cameraRows = double(m_intake->cameraChannelData[0].size());
        }
        // A count that the evidence does not contain reads as an undefined value and equals no
        // number, so it refuses the recording just as a wrong one does. If 12000 chart rows were
        // loaded and chart_records says 12001, the review is stopped.
        if (QJsonValue(chartRows) != readability.value(QStringLiteral("chart_records"))
            || QJsonValue(cameraRows) != readability.value(QStringLiteral("legacy_camera_records"))) {
            // There is no way back to the previous review, whose data went when this load began.
            // The window is therefore returned to its idle state, with no session number and no
            // evidence.
            resetLiveView();
            m_state.reviewJson = QJsonObject();
            m_state.preparedReceipt = QJsonObject();
            m_state.reviewMode = false;
            m_state.sessionId = -1;
            setSessionUiMode(false, false);
            if (error)
                *error = trInterface("Prepared recording load did not match the checked record counts. Review was "
                                     "stopped; retain the files and retry after diagnosis.");
            return false;
        }
    }

    // This load's generation: a later load, a reset or a close replaces it, and whatever this
    // call would still do after a handler ran is then left undone.
    const ReviewGenerationToken generation = std::make_shared<const ReviewGeneration>();
    // The token has no content that matters; only its address is compared. The local copy keeps it
    // alive for the whole call, so a later generation cannot be given the same address and pass
    // for this one.
    m_reviewGeneration = generation;
    m_recordingReview->setHostReplay(hostReplay);
    QPointer<MainWindow> guard(this);
    // Asked after each step that may run handlers. Suppose session 7 is loading and a handler
    // opens session 9: the token is replaced, and the call for 7 returns false with its error
    // cleared, without touching the newer review. The guard comes first, because the generation is
    // a member of the window.
    auto superseded = [&] {
        if (guard && m_reviewGeneration == generation)
            return false;
        if (guard && error)
            error->clear();
        return true;
    };

    // The session video, unless its conversion still runs.
    const QString video = m_inputs.sessionsFolder + QStringLiteral("video") + QString::number(sessionId)
        + QStringLiteral(".mp4");
    bool converting = false;
    {
        std::lock_guard<std::mutex> lock(m_muxMutex);
        // The file can exist while its conversion is still writing it, so existence alone does not
        // prove it complete. An entry counts only if it has this output path and a process that
        // has not ended.
        for (const PendingMux& mux : m_pendingMuxes)
            converting = converting
                || (mux.outputPath == video && mux.process && mux.process->state() != QProcess::NotRunning);
    }
    bool videoLoaded = false;
    // Folder and name are joined without a separator, so sessionsFolder must end with one. For
    // session 12 the file looked for is that folder followed by video12.mp4.
    if (!converting && QFile::exists(video)) {
        // The player is created by the first review that has a video and then reused.
        if (!m_playerDialog)
            m_playerDialog = new PlayerDialog(this, QStringLiteral("en"));
        m_playerDialog->show();
        m_playerDialog->loadVideo(QFile::encodeName(video), false);
        if (superseded())
            return false;
        videoLoaded = true;
    }
    setSessionUiMode(true, videoLoaded);
    if (superseded())
        return false;
    // The recorded camera review follows the chart only without host timing.
    if (m_cameraSupport) {
        m_cameraSupport->openRecordedReview(sessionId, !hostReplay);
        if (superseded())
            return false;
        // Read only after the camera review has been opened, since that call decides whether there
        // is verified video for this session. The controls are refreshed afterwards from the new
        // value.
        m_state.recordedCameraVideoVerified = m_cameraSupport->hasVerifiedRecordedVideo();
        updateCameraControls();
        registerCameraGraphCurves();
    }

    // The first review cursor: the host origin's held row, or sample 0.
    m_reviewSeekSample = -1;
    // These defaults are set before placeInitialCursor(), which can overwrite them through the
    // port's showReviewCursor(). Set afterwards, they would undo its choice.
    m_viewStartSample = 0;
    m_cursorSample = 0;
    m_cursorX = -1;
    m_recordingReview->placeInitialCursor();
    if (superseded())
        return false;

    // The label and start time composed here are also what the data file export uses for its file
    // names and its contents.
    if (m_inputs.classicDb)
        ClassicReviewLoader::composeSessionLabel(*m_inputs.classicDb, sessionId, m_state.sessionLabel,
                                                 m_state.sessionStartTime);
    raise();
    activateWindow();
    const QString opened = trInterface("Legacy chart review opened for session %1.").arg(sessionId);
    statusBar()->showMessage(opened);
    if (error)
        *error = opened;
    // Started last, so that only a review that was loaded completely is watched for rows.
    watchReviewRows(sessionId);
    return true;
}

void MainWindow::loadReviewStoredRows(int sessionId)
{
    loadReviewMarkers(sessionId);
    loadReviewOutages(sessionId);
    QVector<PulseRecord> rows;
    if (m_inputs.classicDb)
        m_inputs.classicDb->pulseRows(sessionId, rows);
    // The query has finished by now, so the mutex is held only for the copy and not during
    // database access. Without a database the empty list still replaces the rows of the previous
    // session.
    std::lock_guard<std::mutex> lock(m_intake->pulseMutex);
    m_intake->pulseRecords.assign(rows.begin(), rows.end());
}

void MainWindow::loadReviewMarkers(int sessionId)
{
    // The object is allocated once and then emptied in place, so whoever shares the pointer sees
    // the new session's markers and not a stale set.
    if (!m_reviewMarkers)
        m_reviewMarkers = std::make_shared<ReviewMarkers>();
    *m_reviewMarkers = ReviewMarkers();
    if (!m_inputs.classicDb)
        return;
    // A plain classic session names its questions by their classic rows; a prepared one by the
    // wording frozen in its receipt, never by today's classic row.
    QuestionMarks* marks = questionMarks();
    ClassicReviewLoader::QuestionLookup lookup;
    // Without question marks the lookup stays empty and the loader gets no classic wording. With
    // them, the fields are copied out even for an unknown question, and the result tells the
    // loader whether they mean anything.
    if (marks)
        lookup = [marks](int questionId, QString& text, bool& expected, QString& color, QString& type, int& sn,
                         int& timernext) {
            QuestionDetails d;
            const bool found = marks->questionDetails(questionId, d);
            text = d.text;
            expected = d.expected;
            color = d.color;
            type = d.type;
            sn = d.sn;
            timernext = d.timernext;
            return found;
        };
    ClassicReviewLoader::loadReviewMarkers(*m_inputs.classicDb, sessionId, lookup, windowTextMainWindowReview(" (Yes)"),
                                           windowTextMainWindowReview(" (No)"), *m_reviewMarkers);
    showReviewMarkers();
}

// Reads by session number and is used when no held devices were passed on. Both ways of reading
// end in appendReviewSamples(), so the window is filled alike.
void MainWindow::loadReviewSamples(int sessionId, int chartHandle, int cameraHandle)
{
    ReviewSamples samples;
    ClassicReviewLoader::loadReviewSamples(m_inputs.sessionsFolder, sessionId, chartHandle, cameraHandle, samples);
    appendReviewSamples(samples);
}

// Samples are added to the existing series, not put in their place. The caller must have emptied
// them first, as loadReview() does with resetSeries(), or two recordings would run together.
void MainWindow::appendReviewSamples(const ReviewSamples& samples)
{
    {
        std::lock_guard<std::mutex> lock(m_intake->drawMutex);
        m_intake->sampleBuffer.clear(); // packets taken before the review held the intake
        for (int s = 0; s < ReviewSamples::chartSlots; ++s)
            m_intake->channelData[std::size_t(s)] += samples.channels[std::size_t(s)];
        for (int k = 0; k < ReviewSamples::cameraMeasures; ++k)
            m_intake->cameraChannelData[std::size_t(k)] += samples.camera[std::size_t(k)];
        m_intake->sampleEvents.insert(m_intake->sampleEvents.end(), samples.events.begin(), samples.events.end());
    }
    // Done after the lock is released. A recording without chart rows creates no table, so the one
    // cleared by loadReview() stays empty.
    if (!samples.channels[0].isEmpty())
        ensureChannelTable(samples.twelveChannelKind);
}

// Without a workflow service the dialog is given an empty database path.
void MainWindow::showSessionEvidence()
{
    SessionEvidenceDialog::open(*this, MessageBoxAskUser::orDefault(m_inputs.ask),
                                ExecDialogRunner::orDefault(m_inputs.dialogs),
                                m_inputs.workflowService ? m_inputs.workflowService->databasePath() : QString(),
                                m_inputs.sessionsFolder);
}

void MainWindow::on_actionReview_Session_triggered()
{
    AskUser& ask = MessageBoxAskUser::orDefault(m_inputs.ask);
    // Remembered so that a cancelled list or a failed review puts the window back as it was. A
    // successful review keeps the pause, because loadReview() relies on it.
    const bool wasPaused = m_state.paused;
    m_state.paused = true; // the tick draws nothing while the list is open
    int chosen = -1;
    QPointer<MainWindow> guard(this);
    {
        // The dialog writes the selected session through the pointer, and chosen stays -1 if
        // nothing is picked. The inner block destroys the dialog before the review starts to load.
        EditSessions dialog(m_inputs.classicDb, &chosen, m_inputs.sessionsFolder, this, m_inputs.ask);
        fitToScreen(dialog);
        ExecDialogRunner::orDefault(m_inputs.dialogs).exec(dialog);
    }
    if (!guard)
        return;
    if (chosen < 1) {
        m_state.paused = wasPaused;
        return;
    }
    QString error;
    // An empty error: a later review replaced this one while it loaded.
    if (!openReview(chosen, &error) && guard && !error.isEmpty()) {
        m_state.paused = wasPaused;
        ask.warnTitled(trInterface("Review Not Opened"), error);
    }
}

// Everything to be written is first copied into a snapshot under the locks, and the files are then
// written from that copy. A live session can go on adding rows without changing a file halfway
// through.
void MainWindow::on_actionExport_triggered()
{
    if (refuseReviewExport())
        return;
    AskUser& ask = MessageBoxAskUser::orDefault(m_inputs.ask);
    // The dialog gets the folder by pointer and may change it; an empty folder on return means
    // that there is to be no export.
    QString folder = SessionCsvExport::defaultFolder(applicationDataFolder());
    SessionCsvExport::ensureFolder(folder); // an existing folder is the normal case
    SessionCsvExport::Selection selection;
    QPointer<MainWindow> guard(this);
    {
        Export dialog(&folder, &selection, m_extendedChannels, this, m_inputs.ask);
        ExecDialogRunner::orDefault(m_inputs.dialogs).exec(dialog);
    }
    if (!guard || folder.isEmpty())
        return;

    // Files already there are never rewritten: this export takes the next free name.
    const SessionCsvExport::Paths paths = SessionCsvExport::newPaths(folder, m_state.sessionLabel);
    // The two sets of names differ only when the plain ones are taken, and the hrv path is
    // compared on behalf of the set. For the prompt its ending is cut off: sizeof counts the
    // closing zero, so 9 - 1 = 8 characters go, and "A hrv.csv" is shown as "A".
    if (paths.hrv != SessionCsvExport::filePaths(folder, m_state.sessionLabel).hrv
        && !ask.confirm(trInterface("Export data files of this session already exist in %1. The new files will "
                                    "be named \"%2\" and the existing ones kept.")
                            .arg(leftToRightValue(QDir::toNativeSeparators(folder)),
                                 leftToRightValue(
                                     QFileInfo(paths.hrv).fileName().chopped(int(sizeof(" hrv.csv")) - 1)))))
        return;

    SessionCsvExport::Snapshot snapshot;
    {
        // All three locks are held at once, so that events, pulses and channels come from the same
        // moment. Other code that holds more than one of them must take them in this same order,
        // or two threads can block each other for good.
        std::lock_guard<std::mutex> pulses(m_intake->pulseMutex);
        std::lock_guard<std::mutex> draw(m_intake->drawMutex);
        std::lock_guard<std::mutex> channel(m_intake->channelMutex);
        snapshot.events = m_intake->sampleEvents;
        snapshot.pulses = m_intake->pulseRecords;
        for (int s = 0; s < 12; ++s)
            snapshot.channels[std::size_t(s)] = m_intake->channelData[std::size_t(s)];
        for (int k = 0; k < 20; ++k)
            snapshot.camera[std::size_t(k)] = m_intake->cameraChannelData[std::size_t(k)];
    }
    // The question marks hold the live session's marks, or the reviewed session's loaded ones.
    if (const QuestionMarks* marks = questionMarks()) {
        for (const QuestionEntry& entry : marks->entries())
            snapshot.questionTexts << entry.text;
        for (const QuestionMark& mark : marks->questionMarks())
            snapshot.asked.append({mark.sample, mark.questionIndex});
        // The order inside the pair differs from the questions above: here the flag comes first
        // and the sample second, there the sample comes first.
        for (const QuestionMark& mark : marks->answerMarks())
            snapshot.answers.append({mark.flag, mark.sample});
    }
    for (const ClassicDatabase::DeviceOutage& outage : deviceOutages())
        snapshot.outages.emplace_back(int(outage.chartRow), outage.durationMs);
    snapshot.gaps = recordingGaps();
    snapshot.storageStopRow = storageStopRow();
    snapshot.extendedChannels = m_extendedChannels;
    snapshot.sessionStartTime = m_state.sessionStartTime;
    snapshot.yesText = windowTextMainWindowReview("Yes");
    snapshot.noText = windowTextMainWindowReview("No");

    auto showProgress = [this](const QString& text) {
        statusBar()->showMessage(text);
        m_newLabel->setText(text);
    };
    showProgress(trInterface("Exporting data ... 0%"));
    m_newLabelAction->setVisible(true);
    // Lets the label and the message be painted before the writing occupies this thread.
    QCoreApplication::processEvents();
    QString failed;
    QString reason;
    // The progress callback handles events, so the window can be closed in the middle of the
    // export. Snapshot, selection and paths are locals, which lets the writer carry on without the
    // window; the callback and the code after it test the guard before using a member.
    const bool ok = SessionCsvExport::writeFiles(
        snapshot, selection, paths, &failed,
        [&](int percent) {
            if (!guard)
                return;
            showProgress(trInterface("Exporting data ... ") + QString::number(percent) + QLatin1Char('%'));
            QCoreApplication::processEvents();
        },
        &reason);
    if (!guard)
        return;
    m_newLabelAction->setVisible(false);
    if (ok) {
        statusBar()->showMessage(trInterface("Export process is finished."));
        return;
    }
    const QString message =
        trInterface("Export data files could not be written: %1")
            .arg(leftToRightValue(failed) + QStringLiteral(" (") + reason + QLatin1Char(')'));
    statusBar()->showMessage(message);
    ask.warn(message);
}

void MainWindow::on_actionexport_from_DB_triggered()
{
    if (refuseReviewExport())
        return;
    AskUser& ask = MessageBoxAskUser::orDefault(m_inputs.ask);
    // Evidence held by the window settles it at once. Otherwise the classic database is asked for
    // a stored flag, for session 12 under native-prepared-session-12, and any value other than 0
    // marks the session as prepared.
    bool prepared = !m_state.reviewJson.isEmpty();
    int option = 0;
    if (!prepared && m_inputs.classicDb
        && m_inputs.classicDb->readOption(QStringLiteral("native-prepared-session-%1").arg(m_state.sessionId), option))
        prepared = option != 0;
    if (prepared) {
        ask.warnTitled(trInterface("Prepared Session Backup Required"),
                       trInterface("Legacy .bst export does not preserve prepared receipts and operator-event "
                                   "sidecars. Keep the original database, recording and all matching sidecars "
                                   "together. A complete prepared-session export is not yet enabled."));
        return;
    }
    QString folder;
    if (!ask.chooseFolderTitled(trInterface("Export from DB"), QString(), folder))
        return;
    // Without a classic database the export counts as failed and gives the same message as a
    // failed write.
    const bool ok = m_inputs.classicDb
        && SessionExportFile::exportSession(*m_inputs.classicDb, m_state.sessionId, m_inputs.sessionsFolder, folder);
    ask.inform(ok ? trInterface("Session was exported successfully!") : trInterface("Can't export session"));
}

void MainWindow::on_actionImport_to_DB_triggered()
{
    AskUser& ask = MessageBoxAskUser::orDefault(m_inputs.ask);
    // m_importJob is set for as long as an import runs, so a second one cannot be started beside
    // it.
    if (m_importJob || !m_inputs.classicDb)
        return;
    QString path;
    if (!ask.chooseOpenFile(trInterface("Import from DB"), QString(), trInterface("Data (*.bst)"), path))
        return;
    // The job is given the database's file name, not the window's connection. SQLite may return
    // null for the name, which is why it is tested before the conversion and becomes an empty
    // string.
    const char* name = m_inputs.classicDb->handle() ? sqlite3_db_filename(m_inputs.classicDb->handle(), "main") : nullptr;
    // However long the file, the window only starts the import and answers meanwhile.
    ui->actionImport_to_DB->setEnabled(false);
    statusBar()->showMessage(trInterface("Importing the session file ..."));
    m_importJob = std::make_unique<SessionImportJob>(
        name ? QString::fromUtf8(name) : QString(), m_inputs.sessionsFolder, path,
        [this](const SessionImportJob::Result& result) {
            m_importJob.reset();
            // The action and the status bar are restored before any of the messages below, which
            // may keep this callback waiting until the user answers.
            ui->actionImport_to_DB->setEnabled(true);
            statusBar()->clearMessage();
            AskUser& ask = MessageBoxAskUser::orDefault(m_inputs.ask);
            const QString& error = result.error;
            if (result.imported) {
                // The raw packets are stored as Stop's are, by the session's writer, and kept in its
                // file until stored; without a writer the next start fills them.
                if (MarkWriter* writer = questionMarks() ? questionMarks()->markWriter() : nullptr) {
                    // Without its file the fill is still made; a kill before it leaves it to the next start.
                    (void)writer->openSession(result.sessionId);
                    // The fill names only the session and carries no packets itself. It is
                    // submitted between opening and closing the session at the writer, so the
                    // close cannot overtake it.
                    PendingMark fill;
                    fill.kind = PendingMark::Kind::RawFill;
                    fill.sessionId = result.sessionId;
                    (void)writer->submit(fill);
                    writer->closeSession(result.sessionId);
                }
                // Success is reported once the fill has been handed over; it does not wait for the
                // raw packets to be stored.
                ask.inform(trInterface("Session was imported successfully!"));
            } else if (error == QLatin1String("name_too_long")) {
                ask.inform(trInterface("Can't import: the customer's name is longer than %1 characters")
                               .arg(SessionExportFile::nameUnitLimit));
            } else if (error == QLatin1String("id_limit_reached")) {
                ask.inform(trInterface("Can't import: the database has no free id left for a new customer or session"));
            } else if (error == QLatin1String("database_busy")) {
                // The job tells whose lock was in the way, because the advice differs: this
                // program's own work ends by itself, while another program is something the user
                // may have to close.
                ask.inform(result.busyWasThisProgram
                               ? trInterface("The database is busy with this program's own work. Nothing was changed; "
                                             "try again in a moment.")
                               : trInterface("The database is busy: another program is writing to it. Nothing was "
                                             "changed; try again in a moment."));
            } else if (error == QLatin1String("import_unreadable") || error == QLatin1String("import_malformed")) {
                ask.inform(trInterface("Can't import, file is broken"));
            } else {
                // The file was read whole; the database or the sessions folder did not take the session.
                ask.inform(trInterface("Can't import: the session could not be stored in the database or the "
                                       "sessions folder."));
            }
        });
}
