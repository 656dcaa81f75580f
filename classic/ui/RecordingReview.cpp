/*
 * Drives the replay of a loaded recording: a toolbar, a slider and a timer move one cursor through
 * the samples and have the host window show it. Position is computed as an anchor plus the time
 * elapsed on a clock, so anchor and clock are reset together whenever position, speed or direction
 * changes. With a host replay loaded the anchor is a tick on that timeline and audio, video and
 * camera are left alone; without one it is a sample index and player and camera follow. Nearly
 * every step can emit signals whose handlers end the review or destroy this object, hence the
 * repeated checks after calls. Evidence markers are resolved by separate rules and then seek
 * through the same cursor code.
 */
#include "classic/ui/RecordingReview.h"

#include "classic/ReviewText.h"
#include "classic/ReviewTiming.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWidgetAction>

#include <algorithm>
#include <exception>

namespace {
// Kept untranslated here and passed through reviewText() when a seek succeeds.
const char seekHostText[] = "Showing the exact recorded operator host tick. A held row is not a measurement at that tick; audio/video remain independent. This is not detected speech or device timing.";
const char seekLegacyText[] = "Showing the recorded legacy display position; speech/device synchronization is not certified.";
}

// Creates no widgets; the toolbar is built on first need by createRecordingReviewToolbar().
RecordingReview::RecordingReview(QMainWindow *window, RecordingReviewWindow *host)
    : QObject(window), m_window(window), m_host(host)
{
}

// The toolbar is a child of the window, not of this object, so it would outlive us with
// connections gone dead if it were not deleted here.
RecordingReview::~RecordingReview()
{
    delete m_reviewToolbar.data();
}

void RecordingReview::createRecordingReviewToolbar()
{
    // Makes repeated calls harmless: callers invoke this whenever they need the controls, and the
    // replay action serves as the mark that they exist.
    if (m_replayAction || !m_window)
        return;
    m_replayAction = new QAction(reviewText("Replay / Pause"), this);
    m_replayAction->setObjectName(QStringLiteral("reviewReplay"));
    m_replayAction->setCheckable(true);
    m_replayAction->setToolTip(ReviewTiming::classicReplayToolTip());
    m_replayAction->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaPlay));
    m_backwardAction = new QAction(reviewText("Backward"), this);
    m_backwardAction->setObjectName(QStringLiteral("reviewBackward"));
    m_backwardAction->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaSeekBackward));
    m_forwardAction = new QAction(reviewText("Forward"), this);
    m_forwardAction->setObjectName(QStringLiteral("reviewForward"));
    m_forwardAction->setIcon(QApplication::style()->standardIcon(QStyle::SP_MediaSeekForward));
    m_exportCsvAction = new QAction(reviewText("Export complete CSV"), this);
    m_exportCsvAction->setObjectName(QStringLiteral("reviewExportCompleteCsv"));
    m_exportCsvAction->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_subjectsHistoryAction = new QAction(reviewText("Subjects and history"), this);
    m_subjectsHistoryAction->setObjectName(QStringLiteral("subjectsHistory"));
    m_subjectsHistoryAction->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_reviewVideoAction = new QAction(reviewText("Review video"), this);
    m_reviewVideoAction->setObjectName(QStringLiteral("reviewVideo"));

    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("reviewPositionControls"));
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(2, 0, 2, 0);
    m_sampleSlider = new QSlider(Qt::Horizontal, holder);
    m_sampleSlider->setObjectName(QStringLiteral("reviewSampleSlider"));
    m_sampleSlider->setMinimumWidth(160);
    m_sampleSlider->setToolTip(ReviewTiming::classicSliderToolTip());
    m_sampleSlider->setLayoutDirection(Qt::LeftToRight); // time runs left to right in every language
    row->addWidget(m_sampleSlider, 1);
    m_speedCombo = new QComboBox(holder);
    m_speedCombo->setObjectName(QStringLiteral("reviewSpeed"));
    int count = 0;
    const double *factors = ReviewTiming::speedFactors(&count);
    // The factor travels as item data, so the replay code reads the number and never parses the
    // shown text.
    for (int i = 0; i < count; ++i)
        m_speedCombo->addItem(ReviewTiming::speedText(factors[i]), factors[i]);
    // Chosen before the signal is connected, so this initial selection does not restart the clock.
    m_speedCombo->setCurrentIndex(2);
    row->addWidget(m_speedCombo);
    m_timingLabel = new QLabel(holder);
    m_timingLabel->setObjectName(QStringLiteral("reviewTimingLabel"));
    row->addWidget(m_timingLabel);
    auto *holderAction = new QWidgetAction(this);
    // The widget action takes ownership of the holder, and with it the slider, combo box and
    // label.
    holderAction->setDefaultWidget(holder);

    m_replayTimer = new QTimer(this);
    m_replayTimer->setTimerType(Qt::PreciseTimer);
    m_replayTimer->setInterval(ReviewTiming::replayIntervalMs);

    // Connected to toggled rather than triggered, so setReplayChecked() from code runs the same
    // start and stop path as a click.
    connect(m_replayAction, &QAction::toggled, this, &RecordingReview::onReplayToggled);
    // Pauses replay as soon as the thumb is grabbed, otherwise the timer would pull the slider
    // away from the user.
    connect(m_sampleSlider, &QSlider::sliderPressed, this, [this] { setReplayChecked(false); });
    connect(m_sampleSlider, &QSlider::valueChanged, this, &RecordingReview::onSliderValueChanged);
    connect(m_speedCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int) { restartReplayClock(); });
    // Passes the whole time since the anchor, not one interval, so late or missed timeouts do not
    // slow the replay down.
    connect(m_replayTimer, &QTimer::timeout, this, [this] { advanceReplay(m_replayClock.elapsed()); });
    connect(m_backwardAction, &QAction::triggered, this, [this] { onStepTriggered(-1); });
    connect(m_forwardAction, &QAction::triggered, this, [this] { onStepTriggered(1); });
    connect(m_exportCsvAction, &QAction::triggered, this, [this] { m_host->exportCompleteCsv(); });
    // This action and the video action are connected here but not placed on this toolbar.
    connect(m_subjectsHistoryAction, &QAction::triggered, this, [this] { m_host->showSubjectsAndHistory(); });
    connect(m_reviewVideoAction, &QAction::triggered, this, &RecordingReview::toggleReviewVideo);

    m_reviewToolbar = new QToolBar(reviewText("Recording review"), m_window);
    m_reviewToolbar->setObjectName(QStringLiteral("recordingReviewToolbar"));
    m_reviewToolbar->setMovable(false);
    m_reviewToolbar->addAction(m_replayAction);
    m_reviewToolbar->addAction(m_backwardAction);
    m_reviewToolbar->addAction(m_forwardAction);
    m_reviewToolbar->addAction(holderAction);
    m_reviewToolbar->addSeparator();
    m_reviewToolbar->addAction(m_exportCsvAction);
    m_window->addToolBarBreak(Qt::TopToolBarArea);
    m_window->addToolBar(Qt::TopToolBarArea, m_reviewToolbar);
    // Gives elapsed() a valid start even before the first restart.
    m_replayClock.start();
}

// Fits the slider to the loaded review and returns it to the start. Signals stay blocked, because
// a changed range or value would otherwise move the cursor through onSliderValueChanged().
void RecordingReview::resetSampleSlider()
{
    createRecordingReviewToolbar();
    if (!m_sampleSlider)
        return;
    const std::int64_t n = m_host->reviewSampleCount();
    const QSignalBlocker quiet(m_sampleSlider.data());
    // The last position is the last index: 500 samples give 0 to 499, while none or one give 0 to
    // 0. Larger counts are capped at what the int range of a slider holds.
    m_sampleSlider->setRange(0, n < 2 ? 0 : int(std::min<std::int64_t>(n - 1, INT32_MAX)));
    m_sampleSlider->setValue(0);
}

// Replay is stopped before the swap so that the toggle handler still works with the old timeline
// and its playhead. A null pointer selects the classic, sample-based mode.
void RecordingReview::setHostReplay(std::shared_ptr<const NativeHostReplay> replay)
{
    stopReplay();
    m_hostReplay = std::move(replay);
    m_playheadTick = m_hostReplay ? m_hostReplay->originTicks() : 0;
    m_replayAnchorTick = m_playheadTick;
    // -1 means no sample is shown, so the next replay step cannot mistake its target for one
    // already on screen.
    m_currentReviewSample = -1;
}

// Classic reviews start at sample 0. A host timeline starts at its origin tick, where possibly no
// record is held yet; then only the label is updated and no cursor is drawn.
void RecordingReview::placeInitialCursor()
{
    createRecordingReviewToolbar();
    if (!m_hostReplay) {
        setReviewSamplePosition(0, false);
        return;
    }
    m_playheadTick = m_hostReplay->originTicks();
    const NativeHostReplay::Location at = m_hostReplay->locate(m_playheadTick);
    QPointer<RecordingReview> self(this);
    if (at.heldRecord >= 0) {
        setSliderQuietly(at.heldRecord);
        // Keeps the origin tick as playhead; false would move it to the record's own admission
        // tick.
        setReviewSamplePosition(at.heldRecord, true);
    } else {
        m_currentReviewSample = -1;
        updateReplayTimingLabel();
    }
    if (self)
        restartReplayClock();
}

// The timer is stopped explicitly because unchecking an action that is already unchecked emits
// nothing and so would not reach onReplayToggled().
void RecordingReview::stopReplay()
{
    if (m_replayTimer)
        m_replayTimer->stop();
    setReplayChecked(false);
}

// Takes a cursor position set outside the slider, pausing replay first. In classic mode it repeats
// the work of setReviewSamplePosition() except for showReviewCursor(), so the host is not told to
// scroll to a cursor it supplied itself.
void RecordingReview::followDraggedCursor(int sample)
{
    if (!m_replayAction || !usable())
        return;
    QPointer<RecordingReview> self(this);
    setReplayChecked(false);
    if (!self || !usable())
        return;
    const std::int64_t n = m_host->reviewSampleCount();
    // Clamps to the recording: with 500 samples, 700 becomes 499 and -5 becomes 0. usable() has
    // ensured at least one sample.
    const int e = int(std::max<std::int64_t>(0, std::min<std::int64_t>(sample, n - 1)));
    setSliderQuietly(e);
    const int value = m_sampleSlider ? m_sampleSlider->value() : e;
    const ReviewGenerationToken generation = m_host->reviewGeneration();
    // Hiding or showing an action emits signals, so after each one this checks that we still exist
    // and that the same review is loaded. `self` must be tested first, as the other calls need a
    // live object.
    auto unchanged = [&] {
        return self && usable() && m_host->reviewSampleCount() == n && m_host->reviewGeneration() == generation;
    };
    m_backwardAction->setVisible(value > 0);
    if (!unchanged())
        return;
    m_forwardAction->setVisible(value < n - 1);
    if (!unchanged())
        return;
    if (m_hostReplay) {
        setReviewSamplePosition(e, false);
        return;
    }
    m_currentReviewSample = e;
    m_replayAnchorSample = value;
    m_replayClock.restart();
    const std::int64_t ms = recordedSampleMs(e);
    if (m_host->reviewVideoAvailable() && m_host->hasPlayerDialog()) {
        m_host->seekPlayer(qint32(std::min<std::int64_t>(ms, INT32_MAX)));
        if (!self)
            return;
    }
    if (RecordingReviewCamera *camera = m_host->recordedCamera())
        camera->showRecordedPosition(ms, false, m_replayDirection, e == n - 1);
}

// Precondition of every cursor move. The count above zero is what keeps the clamps to n - 1 from
// yielding a negative index.
bool RecordingReview::usable() const
{
    return m_host->reviewLoaded() && !m_host->recordingInProgress() && m_host->reviewSampleCount() > 0;
}

// Needs both conditions, since the action is already checked while onReplayToggled() is still
// deciding whether replay may start.
bool RecordingReview::replaying() const
{
    return m_replayAction && m_replayAction->isChecked() && m_replayTimer && m_replayTimer->isActive();
}

// Moves the slider without valueChanged. In host mode that signal would snap the playhead to the
// record's admission tick and lose the exact position between records.
void RecordingReview::setSliderQuietly(int value)
{
    if (!m_sampleSlider)
        return;
    const QSignalBlocker quiet(m_sampleSlider.data());
    m_sampleSlider->setValue(value);
}

void RecordingReview::setReplayChecked(bool checked)
{
    if (m_replayAction)
        m_replayAction->setChecked(checked);
}

void RecordingReview::onReplayToggled(bool checked)
{
    if (!m_replayAction)
        return;
    const QString text = checked ? reviewText("Pause") : reviewText("Replay");
    m_replayAction->setText(text);
    m_replayAction->setIconText(text);
    m_replayAction->setIcon(QApplication::style()->standardIcon(
        checked ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (checked && usable()) {
        if (m_hostReplay) {
            // No unchecking is needed on this path: updateReplayTimingLabel() finds the same
            // mismatch, stops the timer and unchecks the action.
            if (m_host->reviewSampleCount() != m_hostReplay->recordCount()
                || !m_hostReplay->contains(m_playheadTick)) {
                updateReplayTimingLabel();
                return;
            }
            // A timeline of zero length has nothing to play. Unchecking re-enters this handler
            // with false, which restores the text and icon.
            if (m_hostReplay->originTicks() == m_hostReplay->gateTicks()) {
                setReplayChecked(false);
                return;
            }
            // Starting at either end turns the direction inward; anywhere else the last chosen
            // direction stays.
            if (m_playheadTick == m_hostReplay->gateTicks())
                m_replayDirection = -1;
            if (m_playheadTick == m_hostReplay->originTicks())
                m_replayDirection = 1;
        } else {
            m_replayAnchorSample = m_sampleSlider ? m_sampleSlider->value() : 0;
            // Same turn at the ends for samples. With a single sample both tests hold, and the
            // second one wins, giving forward.
            if (m_replayAnchorSample >= m_host->reviewSampleCount() - 1)
                m_replayDirection = -1;
            if (m_replayAnchorSample < 1)
                m_replayDirection = 1;
        }
        // Anchor and clock are set before the timer starts, so time spent paused is not counted as
        // played.
        restartReplayClock();
        m_replayTimer->start();
        return;
    }
    // Reached when replay is switched off, and also when it was switched on without a usable
    // review.
    m_replayTimer->stop();
    if (m_hostReplay) {
        m_replayAnchorTick = m_playheadTick;
        m_replayClock.restart();
    }
    // Replay was asked for but cannot run. The nested call arrives with false, so it resets the
    // button and goes no deeper.
    if (checked)
        setReplayChecked(false);
}

// Starts continuous replay in the given direction rather than moving by one sample. The clock is
// restarted first because, if replay is already running, setting the check again emits nothing and
// the old elapsed time would be applied in the new direction.
void RecordingReview::onStepTriggered(int direction)
{
    m_replayDirection = direction;
    restartReplayClock();
    setReplayChecked(true);
}

void RecordingReview::onSliderValueChanged(int value)
{
    QPointer<RecordingReview> self(this);
    setReviewSamplePosition(value, false);
    // In host mode setReviewSamplePosition() has already re-anchored the tick, so only the sample
    // anchor is left to set here.
    if (!self || m_hostReplay)
        return;
    m_replayAnchorSample = m_sampleSlider ? m_sampleSlider->value() : value;
    m_replayClock.restart();
}

// Makes the current position the new anchor and counts time from now. Without this a speed change
// would rescale time already played: 10 s at speed 1 would become 20 s on switching to 2, and the
// cursor would jump.
void RecordingReview::restartReplayClock()
{
    if (m_hostReplay)
        m_replayAnchorTick = m_playheadTick;
    else
        m_replayAnchorSample = m_sampleSlider ? m_sampleSlider->value() : 0;
    m_replayClock.restart();
}

// Timer entry point. It ends the replay by itself once the review is unloaded or a recording
// begins.
void RecordingReview::advanceReplay(std::int64_t elapsedMs)
{
    if (!m_replayAction)
        return;
    if (!usable()) {
        setReplayChecked(false);
        return;
    }
    if (m_hostReplay)
        advanceHostReplay(elapsedMs);
    else
        advanceClassicReplay(elapsedMs);
}

// Finds the tick for the elapsed time and the record held there. The playhead moves on each
// timeout, while the cursor moves only when the held record changes.
void RecordingReview::advanceHostReplay(std::int64_t elapsedMs)
{
    const std::shared_ptr<const NativeHostReplay> replay = m_hostReplay; // kept through callbacks
    if (m_host->reviewSampleCount() != replay->recordCount()) {
        updateReplayTimingLabel();
        return;
    }
    QPointer<RecordingReview> self(this);
    try {
        const ReviewTiming::SpeedFraction speed =
            ReviewTiming::hostSpeedFraction(m_speedCombo ? m_speedCombo->currentData().toDouble() : 0.0);
        const bool backward = m_replayDirection < 0;
        // Computed from the fixed anchor rather than the previous playhead, so rounding does not
        // add up over many timeouts.
        const NativeHostReplay::Location at = replay->advance(
            m_replayAnchorTick, elapsedMs, speed.numerator, speed.denominator, backward ? 1 : 0);
        m_playheadTick = at.playheadTick;
        if (at.heldRecord < 0) {
            m_currentReviewSample = -1;
        } else {
            setSliderQuietly(at.heldRecord);
            // Passing true keeps the tick just computed and leaves anchor and clock alone, which
            // the next timeout still depends on.
            if (at.heldRecord != m_currentReviewSample)
                setReviewSamplePosition(at.heldRecord, true);
            if (!self)
                return;
        }
        updateReplayTimingLabel();
        if (!self)
            return;
        if ((!backward && at.atGate) || (backward && at.atOrigin))
            setReplayChecked(false);
    } catch (const std::exception &) {
        if (!self)
            return;
        // Stopped first so that no further timeout repeats the failing calculation; the label then
        // shows that timing is unavailable.
        m_replayTimer->stop();
        setReplayChecked(false);
        if (m_timingLabel)
            m_timingLabel->setText(ReviewTiming::unavailableText());
    }
}

void RecordingReview::advanceClassicReplay(std::int64_t elapsedMs)
{
    if (RecordingReviewCamera *camera = m_host->recordedCamera()) {
        const std::int64_t shown = camera->shownFrame();
        const std::int64_t target = camera->targetFrame();
        // Holds only when a request is pending and the gap exceeds two frames: shown 10 with
        // target 13 waits, target 12 does not. A negative shown frame does not hold the graph.
        if (camera->requestInFlight() && shown >= 0 && (shown - target > 2 || target - shown > 2)) {
            // The graph waits for the video to catch up.
            m_replayAnchorSample = m_sampleSlider ? m_sampleSlider->value() : m_replayAnchorSample;
            // Waiting time is discarded, so the graph resumes from where it stood instead of
            // leaping ahead.
            m_replayClock.restart();
            return;
        }
    }
    const std::int64_t n = m_host->reviewSampleCount();
    const int target = ReviewTiming::classicReplayTarget(
        m_replayDirection, elapsedMs, m_speedCombo ? m_speedCombo->currentData().toDouble() : 1.0,
        m_replayAnchorSample, n);
    setSliderQuietly(target);
    QPointer<RecordingReview> self(this);
    if (target != m_currentReviewSample)
        setReviewSamplePosition(target, true);
    if (!self)
        return;
    // Stops at the end that lies in the direction of travel, so a backward run may begin at the
    // last sample.
    if ((m_replayDirection >= 0 && target >= n - 1) || (m_replayDirection < 0 && target <= 0))
        setReplayChecked(false);
}

// Central cursor move for both modes. `keepPlayheadTick` is true when the caller has already set
// the exact tick or replay is running, and false when a record was picked directly and the
// playhead should jump to it.
void RecordingReview::setReviewSamplePosition(int index, bool keepPlayheadTick)
{
    if (!m_replayAction || !usable())
        return;
    const std::int64_t n = m_host->reviewSampleCount();
    const int e = int(std::max<std::int64_t>(0, std::min<std::int64_t>(index, n - 1)));
    const std::shared_ptr<const NativeHostReplay> replay = m_hostReplay;
    // Remembered so that a review swapped during a callback is noticed even if it has the same
    // number of samples.
    const ReviewGenerationToken generation = m_host->reviewGeneration();
    if (replay) {
        if (n != replay->recordCount()) {
            updateReplayTimingLabel();
            return;
        }
        if (!keepPlayheadTick)
            m_playheadTick = replay->admissionTick(e);
        if (!replay->contains(m_playheadTick)) {
            updateReplayTimingLabel();
            return;
        }
    } else {
        // A handler of the actions may have left the review, loaded another or destroyed us.
        QPointer<RecordingReview> self(this);
        auto unchanged = [&] {
            return self && usable() && !m_hostReplay && m_host->reviewSampleCount() == n
                && m_host->reviewGeneration() == generation;
        };
        m_backwardAction->setVisible(e > 0);
        if (!unchanged())
            return;
        m_forwardAction->setVisible(e < n - 1);
        if (!unchanged())
            return;
    }
    // Zoom acts as samples per pixel, and the floor prevents a division by zero below. The view is
    // centred on the cursor where possible: sample 1000, width 800 and zoom 0.5 give first 800 and
    // cursor x 400. Near the start, sample 100 gives first 0 and x 200.
    const double zoom = std::max(m_host->chartZoom(), 0.01);
    const int width = m_host->chartViewportWidth();
    const int first = std::max(0, e - int(double(width) * zoom * 0.5));
    const int cursorX = std::max(0, int(double(e - first) / zoom));
    // Stored before the host is called, so code reached from there already sees the new sample.
    m_currentReviewSample = e;
    QPointer<RecordingReview> self(this);
    m_host->showReviewCursor(first, cursorX, e);
    if (!self)
        return;
    if (replay) {
        updateReplayTimingLabel();
        // Only a direct pick re-anchors; during replay this would throw away the running anchor.
        if (self && !keepPlayheadTick)
            restartReplayClock();
        // Audio, video and camera stay independent of the host timeline.
        return;
    }
    updateReplayTimingLabel();
    // A different generation means another review was loaded meanwhile, and `e` and `n` no longer
    // describe it.
    if (!self || m_host->reviewGeneration() != generation)
        return;
    const std::int64_t ms = recordedSampleMs(e);
    if (m_timingLabel)
        m_timingLabel->setText(ReviewTiming::classicTimingText(e, n));
    if (m_host->reviewVideoAvailable() && m_host->hasPlayerDialog()) {
        m_host->seekPlayer(qint32(std::min<std::int64_t>(ms, INT32_MAX)));
        if (!self)
            return;
    }
    if (RecordingReviewCamera *camera = m_host->recordedCamera())
        camera->showRecordedPosition(ms, keepPlayheadTick, m_replayDirection, e == n - 1);
}

// The tick must lie on the timeline and the timeline must have as many records as the loaded
// review, otherwise record numbers would not match sample indexes.
bool RecordingReview::hostPlayheadValid() const
{
    return m_hostReplay && m_host->reviewSampleCount() == m_hostReplay->recordCount()
           && m_hostReplay->contains(m_playheadTick);
}

// Refreshes tooltips, and in host mode also the text and the step buttons. It does more than
// display: an invalid host playhead stops the replay here, and callers rely on that.
void RecordingReview::updateReplayTimingLabel()
{
    if (!m_replayAction)
        return;
    if (!m_hostReplay) {
        if (m_sampleSlider)
            m_sampleSlider->setToolTip(ReviewTiming::classicSliderToolTip());
        m_replayAction->setToolTip(ReviewTiming::classicReplayToolTip());
        if (m_timingLabel)
            m_timingLabel->setToolTip(QString());
        return;
    }
    // Action changes reach handlers that may end the review or destroy it.
    QPointer<RecordingReview> self(this);
    if (m_sampleSlider)
        m_sampleSlider->setToolTip(ReviewTiming::hostSliderToolTip());
    m_replayAction->setToolTip(ReviewTiming::hostTimingToolTip());
    if (!self || !m_hostReplay)
        return;
    if (m_timingLabel)
        m_timingLabel->setToolTip(ReviewTiming::hostTimingToolTip());
    if (hostPlayheadValid()) {
        const NativeHostReplay::Location at = m_hostReplay->locate(m_playheadTick);
        if (m_timingLabel)
            m_timingLabel->setText(ReviewTiming::hostTimingText(*m_hostReplay, at));
        // Each step button disappears at the end it leads to: Backward at the origin, Forward at
        // the gate.
        m_backwardAction->setVisible(!at.atOrigin);
        if (self)
            m_forwardAction->setVisible(!at.atGate);
        return;
    }
    // The unavailable text is set last, after the actions have changed, and only if their handlers
    // left this object alive.
    m_replayTimer->stop();
    setReplayChecked(false);
    if (!self)
        return;
    m_backwardAction->setVisible(false);
    if (!self)
        return;
    m_forwardAction->setVisible(false);
    if (self && m_timingLabel)
        m_timingLabel->setText(ReviewTiming::unavailableText());
}

// Prefers the player dialog and falls back to the recorded camera's monitor, which opens only if
// there is verified video or recorded rows. The controls are refreshed even if neither could be
// toggled.
void RecordingReview::toggleReviewVideo()
{
    if (!m_host->reviewLoaded())
        return;
    QPointer<RecordingReview> self(this);
    if (m_host->reviewVideoAvailable() && m_host->hasPlayerDialog()) {
        m_host->showPlayer(!m_host->playerVisible());
    } else if (RecordingReviewCamera *camera = m_host->recordedCamera()) {
        if (camera->hasVerifiedRecordedVideo() || camera->hasRecordedRows())
            camera->showMonitorDialog(!camera->monitorVisible());
    }
    if (self)
        m_host->updateCameraControls();
}

// Empty until the toolbar has been created.
QString RecordingReview::timingText() const
{
    return m_timingLabel ? m_timingLabel->text() : QString();
}

QString RecordingReview::timingToolTip() const
{
    return m_timingLabel ? m_timingLabel->toolTip() : QString();
}

// Gathers the present state into one value, so the evidence rules work on a single consistent set
// and need no access to the window.
LoadedReview RecordingReview::loadedReview() const
{
    LoadedReview loaded;
    loaded.reviewLoaded = m_host->reviewLoaded();
    loaded.recordingInProgress = m_host->recordingInProgress();
    loaded.sessionId = m_host->reviewSessionId();
    loaded.sampleCount = m_host->reviewSampleCount();
    loaded.sessionFolder = m_host->sessionFolder();
    loaded.evidence = m_host->reviewEvidence();
    loaded.hostReplay = m_hostReplay;
    loaded.reviewGeneration = m_host->reviewGeneration();
    loaded.playheadTick = m_playheadTick;
    return loaded;
}

EvidenceReviewSnapshot RecordingReview::captureEvidenceSnapshot() const
{
    return EvidenceReviewRules::captureEvidenceSnapshot(loadedReview());
}

// Compares against state gathered at the time of the call, so a snapshot taken before another
// review was loaded can be recognised.
bool RecordingReview::isSnapshotCurrent(const EvidenceReviewSnapshot &snapshot, std::int64_t sampleCount,
                                        const QString &sessionFolder) const
{
    return EvidenceReviewRules::isSnapshotCurrent(loadedReview(), snapshot, sampleCount, sessionFolder);
}

bool RecordingReview::resolveEvidenceMarkerSeek(const QJsonObject &marker,
                                                const EvidenceReviewSnapshot &snapshot,
                                                std::uint64_t &tick, std::int32_t &sampleIndex,
                                                QString *message) const
{
    return EvidenceReviewRules::resolveEvidenceMarkerSeek(loadedReview(), marker, snapshot, tick,
                                                          sampleIndex, message);
}

// Runs the same resolution as the real seek and drops its results, so both apply one rule. The
// null message skips the explanation.
bool RecordingReview::canSeekToEvidenceMarker(const QJsonObject &marker,
                                              const EvidenceReviewSnapshot &snapshot) const
{
    std::uint64_t tick = 0;
    std::int32_t sample = -1;
    return resolveEvidenceMarkerSeek(marker, snapshot, tick, sample, nullptr);
}

// Moves the cursor to a marker, or returns false with the reason in `message` if the marker does
// not resolve. False without a new reason means that this object or the window vanished during a
// callback.
bool RecordingReview::seekToEvidenceMarker(const QJsonObject &marker,
                                           const EvidenceReviewSnapshot &snapshot, QString *message)
{
    std::uint64_t tick = 0;
    std::int32_t sample = -1;
    if (!resolveEvidenceMarkerSeek(marker, snapshot, tick, sample, message))
        return false;
    createRecordingReviewToolbar();
    QPointer<RecordingReview> self(this);
    QPointer<QMainWindow> window(m_window);
    setReplayChecked(false);
    // The window is tested too because without it the toolbar and the timer used below might not
    // have been created.
    if (!self || !window)
        return false;
    // Stopping may have moved the cursor: resolve again.
    if (!resolveEvidenceMarkerSeek(marker, snapshot, tick, sample, message))
        return false;
    m_replayTimer->stop();
    if (snapshot.hostReplay) {
        // Set before the cursor moves, since passing true below makes setReviewSamplePosition()
        // use this tick instead of the record's own.
        m_playheadTick = tick;
        // No record is held at this tick, so the slider and chart cursor stay put and only the
        // playhead and label change.
        if (sample < 0) {
            m_currentReviewSample = -1;
        } else {
            setSliderQuietly(sample);
            setReviewSamplePosition(sample, true);
            if (!self)
                return false;
        }
        updateReplayTimingLabel();
        if (!self)
            return false;
        restartReplayClock();
        if (message)
            *message = reviewText(seekHostText);
        return true;
    }
    // The slider is moved silently and the position set once by hand; letting the signal through
    // would seek player and camera twice.
    setSliderQuietly(sample);
    setReviewSamplePosition(sample, false);
    if (!self)
        return false;
    // Later replay must start from the marker, not from the anchor of the run that was just
    // stopped.
    restartReplayClock();
    if (message)
        *message = reviewText(seekLegacyText);
    return true;
}
