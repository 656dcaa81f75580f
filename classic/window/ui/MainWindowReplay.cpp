// The examination window's side of the recorded-session replay: what RecordingReview asks of the
// window and of the camera, the host timer label of the tick, the dragged cursor, the evidence
// snapshot and marker seek, and the subjects dialog's calls.
#include "classic/window/ui/MainWindow.h"

#include "app/ClassicDatabase.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraSupport.h"
#include "classic/AskUser.h"
#include "classic/DialogRunner.h"
#include "classic/ui/PlayerDialog.h"
#include "classic/ui/RecordingReview.h"
#include "classic/ui/SubjectsHistoryDialog.h"
#include "classic/window/LiveIntake.h"
#include "classic/window/ui/MainWindowForm.h"
#include "evidence/InterfaceText.h"

#include <QDoubleSpinBox>
#include <QGraphicsView>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QToolBar>

namespace {

// The recorded camera review as the replay drives it.
class ReplayCamera : public RecordingReviewCamera {
public:
    // The camera is held by a QPointer, so this adapter may outlive it. Once the camera is gone,
    // frame queries answer -1, yes-or-no queries answer false and commands do nothing.
    explicit ReplayCamera(CameraSupport* camera) : c(camera) {}
    void showRecordedPosition(std::int64_t elapsedMs, bool stepping, int direction, bool atEnd) override
    {
        if (c)
            c->showRecordedPosition(elapsedMs, stepping, direction, atEnd);
    }
    bool requestInFlight() const override { return c && c->requestInFlight(); }
    std::int64_t shownFrame() const override { return c ? c->shownFrame() : -1; }
    std::int64_t targetFrame() const override { return c ? c->targetFrame() : -1; }
    bool hasVerifiedRecordedVideo() const override { return c && c->hasVerifiedRecordedVideo(); }
    bool hasRecordedRows() const override { return c && c->recordedRowCount() > 0; }
    bool monitorVisible() const override { return c && c->monitorDialog() && c->monitorDialog()->isVisible(); }
    void showMonitorDialog(bool visible) override
    {
        if (c)
            c->showMonitorDialog(visible);
    }

private:
    QPointer<CameraSupport> c;
};

}

// RecordingReview sees the window through this port: queries read the window's state at the moment
// of the call, and the few commands move its cursor, its player or its dialogs. The port keeps a
// plain reference, so the window must outlive it.
class MainWindow::ReplayPort : public RecordingReviewWindow {
public:
    // The camera pointer is copied at construction, so m_cameraSupport must be set before the port
    // is made.
    explicit ReplayPort(MainWindow& window) : w(window), camera(window.m_cameraSupport) {}

    // The mode flag alone is not enough. loadReview() sets it before the samples are read and sets
    // the generation only after the record counts have passed, so a review that is still loading
    // is not reported as loaded.
    bool reviewLoaded() const override { return w.m_state.reviewMode && w.m_reviewGeneration != nullptr; }
    bool recordingInProgress() const override { return w.m_state.sessionActive; }
    int reviewSessionId() const override { return w.m_state.sessionId; }
    // The length of chart slot 0 stands for the length of the whole recording.
    std::int64_t reviewSampleCount() const override { return w.m_intake->channelData[0].size(); }
    double chartZoom() const override { return w.ui->zoomSpinBox->value(); }
    int chartViewportWidth() const override { return w.ui->mainGraphics->viewport()->width(); }
    // The first visible row, the cursor's pixel and its sample are set together, so that the next
    // drawing does not mix the old view with the new cursor.
    void showReviewCursor(int firstVisibleSample, int cursorX, int cursorSample) override
    {
        w.m_viewStartSample = firstVisibleSample;
        w.m_cursorX = cursorX;
        w.m_cursorSample = cursorSample;
        w.m_reviewSeekSample = cursorSample; // the tick keeps drawing the cursor there
    }
    QString sessionFolder() const override { return w.m_inputs.sessionsFolder; }
    QJsonObject reviewEvidence() const override { return w.m_state.reviewJson; }
    ReviewGenerationToken reviewGeneration() const override { return w.m_reviewGeneration; }
    bool reviewVideoAvailable() const override { return w.m_state.reviewVideoAllowed; }
    bool hasPlayerDialog() const override { return w.m_playerDialog != nullptr; }
    bool playerVisible() const override { return w.m_playerDialog && w.m_playerDialog->isVisible(); }
    void showPlayer(bool visible) override
    {
        if (!w.m_playerDialog)
            return;
        if (!visible) {
            w.m_playerDialog->hide();
            return;
        }
        w.m_playerDialog->show();
        w.m_playerDialog->raise();
    }
    void seekPlayer(qint32 milliseconds) override
    {
        if (w.m_playerDialog)
            w.m_playerDialog->seekTo(milliseconds);
    }
    // The window's own pointer decides whether there is a camera at all; null tells the replay to
    // do without one.
    RecordingReviewCamera* recordedCamera() override { return w.m_cameraSupport ? &camera : nullptr; }
    void updateCameraControls() override { w.updateCameraControls(); }
    void exportCompleteCsv() override { w.exportCompleteCsv(); }
    void showSubjectsAndHistory() override { w.showSubjectsAndHistory(); }

private:
    MainWindow& w;
    ReplayCamera camera;
};

void MainWindow::ReplayPortDeleter::operator()(ReplayPort* port) const
{
    delete port;
}

// Safe to call before each review, because the first call does the work and later ones return. The
// port is made first and kept in a member, since the review is given only a raw pointer to it.
void MainWindow::createRecordingReview()
{
    if (m_recordingReview)
        return;
    m_replayPort.reset(new ReplayPort(*this));
    m_recordingReview = new RecordingReview(this, m_replayPort.get());
    m_recordingReview->createRecordingReviewToolbar();
    m_reviewToolbar = m_recordingReview->reviewToolbar();
    m_reviewToolbar->setVisible(false);
    m_recordingReview->reviewVideoAction()->setIcon(makeToolbarIcon(2, QColor(QStringLiteral("#475569"))));
}

void MainWindow::reviewCursorDragged(int sample)
{
    if (m_recordingReview)
        m_recordingReview->followDraggedCursor(sample);
}

// The session clock of a host-timed review: the host time of the playhead, or the replay's own
// explanation when that time cannot be used. False outside such a review.
bool MainWindow::showReviewTimer()
{
    if (!m_state.reviewMode || !m_recordingReview || !m_recordingReview->hostReplay()
        || !m_recordingReview->timingLabel())
        return false;
    const std::shared_ptr<const NativeHostReplay> replay = m_recordingReview->hostReplay();
    if (m_recordingReview->hostPlayheadValid()) {
        // The subtraction is unsigned, so a playhead before the origin would wrap to a huge time.
        // It is therefore done only while the playhead is reported valid.
        const std::uint64_t elapsed = m_recordingReview->playheadTick() - replay->originTicks();
        // Whole seconds and the remainder are divided separately, so a large tick count keeps its
        // fraction when it becomes a double. With a frequency of 10000000 and 25000000 elapsed
        // ticks this gives 2 + 0.5, shown as 2.5.
        const double seconds = double(elapsed / replay->frequency())
            + double(elapsed % replay->frequency()) / double(replay->frequency());
        ui->timerLabel->setText(interfaceText("Host graph: %1 s").arg(QString::number(seconds, 'f', 1)));
    } else {
        // The label is brought up to date first, because the text copied on the next line is the
        // replay's explanation for the present playhead.
        m_recordingReview->updateReplayTimingLabel();
        ui->timerLabel->setText(m_recordingReview->timingText());
    }
    ui->timerLabel->setToolTip(m_recordingReview->timingToolTip());
    return true;
}

// Before a review object exists the snapshot is a default one, and the three methods below answer
// false, so callers need no test of their own.
EvidenceReviewSnapshot MainWindow::captureEvidenceSnapshot() const
{
    return m_recordingReview ? m_recordingReview->captureEvidenceSnapshot() : EvidenceReviewSnapshot();
}

bool MainWindow::isSnapshotCurrent(const EvidenceReviewSnapshot& snapshot, std::int64_t sampleCount,
                                   const QString& sessionFolder) const
{
    return m_recordingReview && m_recordingReview->isSnapshotCurrent(snapshot, sampleCount, sessionFolder);
}

bool MainWindow::canSeekToEvidenceMarker(const QJsonObject& marker, const EvidenceReviewSnapshot& snapshot) const
{
    return m_recordingReview && m_recordingReview->canSeekToEvidenceMarker(marker, snapshot);
}

// Without a review object the call returns false and leaves the message untouched.
bool MainWindow::seekToEvidenceMarker(const QJsonObject& marker, const EvidenceReviewSnapshot& snapshot,
                                      QString* message)
{
    return m_recordingReview && m_recordingReview->seekToEvidenceMarker(marker, snapshot, message);
}

void MainWindow::showSubjectsAndHistory()
{
    if (!m_inputs.classicDb)
        return;
    // Stopped before the dialog opens, so the playhead does not run on behind it.
    if (m_recordingReview)
        m_recordingReview->stopReplay();
    // The dialog's callbacks can open reviews or start sessions, and the window may be gone when
    // one of them is called. Each one therefore tests this guard instead of relying on a captured
    // this.
    QPointer<MainWindow> guard(this);
    SubjectsHistoryCalls calls;
    // A window that no longer exists counts as recording, the more cautious of the two answers.
    calls.recordingInProgress = [guard] { return !guard || guard->m_state.sessionActive; };
    calls.manageSubjects = [guard] {
        if (guard)
            guard->on_actionUpdate_Customers_triggered();
    };
    calls.manageQuestionnaires = [guard] {
        if (guard)
            guard->on_actionUpdate_Questions_List_triggered();
    };
    calls.openReview = [guard](int sessionId) {
        if (!guard)
            return;
        QString error;
        // The guard is tested a second time because openReview() runs event loops of its own. An
        // empty error means that the attempt was abandoned or replaced by a later one, which is no
        // reason for a warning.
        if (!guard->openReview(sessionId, &error) && guard && !error.isEmpty())
            guard->m_ask->warnTitled(trInterface("Review Not Opened"), error);
    };
    calls.setPreselectedSubject = [guard](int subject) {
        if (guard)
            guard->m_preselectedSubject = subject;
    };
    calls.startSession = [guard] {
        if (guard)
            guard->startSession(nullptr, -1, -1);
    };
    SubjectsHistoryDialog::showSubjectsAndHistory(*m_inputs.classicDb, calls, this, m_dialogs);
}
