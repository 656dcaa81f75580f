/*
 * Runs a page that plays back or inspects a recorded binary file from a checked copy in memory. A
 * file is first selected, then checked by a background job; the resulting digest and snapshot
 * unlock playback, 300-frame windows and the question review. Playback runs on a timer in the
 * page's own thread, while checks and window loads go through one shared job starter and report
 * back to a finish method. The selection, check and job members decide together which buttons are
 * enabled, so they must be updated before the status is shown, which also refreshes the controls.
 */
#include "next/device/ui/RecordedFileWidget.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/KestrilonNextError.h"
#include "next/device/RecordedPlaybackText.h"
#include "next/device/ui/DeviceAskUser.h"
#include "next/device/ui/RecordedChartsPainting.h"
#include "next/review/ui/RecordedSourceReviewDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>
#include <limits>

namespace KestrilonNext {
namespace {

// Shown when startJob() finds the shared job flag already taken, which can be the work of another
// page.
const char *const otherJobRunning =
    "Another recorded-file operation is still running or cancelling. Wait for it to finish, then retry.";

// One strip per device channel of the frames the page holds; frame order along x, never time.
class RecordedCharts : public QWidget
{
public:
    // The fixed minimum height makes the surrounding scroll area scroll instead of squeezing the
    // strips. The explicit direction stops a right-to-left page from passing its own direction on
    // to the charts.
    RecordedCharts()
    {
        setMinimumHeight(1160);
        setLayoutDirection(Qt::LeftToRight);
        setObjectName(QStringLiteral("recordedFileCharts"));
    }
    ~RecordedCharts() override = default;

    void setFrames(const QJsonArray &frames)
    {
        m_frames = frames;
        // Publishes the number of held frames as a dynamic property, readable without access to
        // this local class.
        setProperty("retainedFrameCount", frames.size());
        update();
    }

    // Assigning this does not repaint; retranslate() calls update() after changing it.
    QString language = QStringLiteral("en");

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintRecordedCharts(painter, size(), m_frames, language);
    }

private:
    QJsonArray m_frames;
};

// The cast holds because the constructor puts a RecordedCharts in m_charts; a different widget
// there would make it undefined behaviour.
RecordedCharts *chartsOf(QWidget *w)
{
    return static_cast<RecordedCharts *>(w);
}

}

// Pages given the same scope share it for their background operations; without one the page makes
// its own. The review dialog receives the same scope.
RecordedFileWidget::RecordedFileWidget(QWidget *parent, std::shared_ptr<RecordedWorkScope> workScope)
    : QWidget(parent)
    , m_scope(workScope ? std::move(workScope) : std::make_shared<RecordedWorkScope>())
{
    setObjectName(QStringLiteral("recordedFilePlayback"));
    // Default way to build the review dialog. launchFrozenQuestionReview() calls it through the
    // member and treats an empty function or a null dialog as an error.
    m_reviewFactory = [](std::shared_ptr<const QByteArray> copy, QByteArray digest, QJsonObject binding,
                         BindingProvider provider, QWidget *parent, std::shared_ptr<RecordedWorkScope> scope,
                         QString language) -> QDialog * {
        auto *dialog = new RecordedSourceReviewDialog(std::move(copy), std::move(digest), std::move(binding),
                                                      std::move(provider), parent, std::move(scope));
        dialog->setReviewLanguage(language);
        return dialog;
    };
    m_timer = new QTimer(this);
    // The interval only sets how often playback looks at the clock. The number of frames to show
    // comes from elapsed time, so a late tick does not slow playback down.
    m_timer->setInterval(10);
    m_timer->setTimerType(Qt::PreciseTimer);

    auto *layout = new QVBoxLayout(this);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("recordedFileNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    layout->addWidget(m_notice);

    auto *languageRow = new QHBoxLayout;
    m_languageLabel = new QLabel(this);
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("recordedFileLanguage"));
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        m_languageBox->addItem(language.englishName, language.code);
    languageRow->addWidget(m_languageLabel);
    languageRow->addWidget(m_languageBox);
    languageRow->addStretch();
    layout->addLayout(languageRow);

    auto button = [this](const char *name) {
        auto *b = new QPushButton(this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    auto *playRow = new QHBoxLayout;
    m_open = button("recordedFileOpen");
    m_play = button("recordedFilePlay");
    m_pause = button("recordedFilePause");
    m_stop = button("recordedFileStop");
    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("recordedFileSpeed"));
    // The item data is the playback rate in frames per second, and startPlayback() accepts just
    // these three values. The labels are filled in by retranslate(), which relies on this order.
    m_speed->addItem(QString(), 30);
    m_speed->addItem(QString(), 60);
    m_speed->addItem(QString(), 120);
    m_speed->setCurrentIndex(1);
    for (QWidget *w : {static_cast<QWidget *>(m_open), static_cast<QWidget *>(m_play), static_cast<QWidget *>(m_pause),
                       static_cast<QWidget *>(m_stop), static_cast<QWidget *>(m_speed)})
        playRow->addWidget(w);
    layout->addLayout(playRow);

    auto *windowRow = new QHBoxLayout;
    m_check = button("recordedFileAudit");
    m_frameStart = new QSpinBox(this);
    m_frameStart->setObjectName(QStringLiteral("recordedFileFrameStart"));
    // Widest range before a check; finishFileCheck() narrows the maximum to the last frame index
    // of the checked file.
    m_frameStart->setRange(0, 999999);
    m_inspect = button("recordedFileInspect");
    m_previous = button("recordedFilePreviousWindow");
    m_next = button("recordedFileNextWindow");
    for (QWidget *w : {static_cast<QWidget *>(m_check), static_cast<QWidget *>(m_frameStart),
                       static_cast<QWidget *>(m_inspect), static_cast<QWidget *>(m_previous),
                       static_cast<QWidget *>(m_next)})
        windowRow->addWidget(w);
    windowRow->addStretch();
    layout->addLayout(windowRow);

    m_review = button("recordedFileReviewQuestions");
    layout->addWidget(m_review);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("recordedFileStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    m_charts = new RecordedCharts;
    scroll->setWidget(m_charts);
    layout->addWidget(scroll, 1);

    connect(m_open, &QPushButton::clicked, this, [this] { chooseRecordedFile(); });
    connect(m_check, &QPushButton::clicked, this, [this] { toggleFileCheck(); });
    connect(m_inspect, &QPushButton::clicked, this, [this] { inspectFrameWindow(); });
    connect(m_previous, &QPushButton::clicked, this, [this] {
        if (!m_previous->isEnabled())
            return;
        // Steps from the window on display, not from the number typed in the box. A window at 450
        // goes back to 150, and one at 100 goes to 0.
        m_frameStart->setValue(int(std::max<qint64>(m_windowStart - 300, 0)));
        inspectFrameWindow();
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (!m_next->isEnabled())
            return;
        m_frameStart->setValue(int(m_windowStart + 300));
        inspectFrameWindow();
    });
    connect(m_play, &QPushButton::clicked, this, [this] { startPlayback(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { pausePlayback(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { stopPlayback(); });
    connect(m_review, &QPushButton::clicked, this, [this] { launchFrozenQuestionReview(); });
    connect(m_timer, &QTimer::timeout, this, [this] { playbackTick(); });
    connect(m_frameStart, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { updateControls(); });
    connect(m_languageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        if (!setInterfaceLanguage(m_languageBox->itemData(index).toString())) {
            // A refused change puts the box back to the language in use. Signals are blocked so
            // that this does not run the handler again.
            const QSignalBlocker block(m_languageBox);
            m_languageBox->setCurrentIndex(m_languageBox->findData(m_language));
        }
    });

    // Must come after the widgets exist, since it writes their texts and enabled states.
    setInterfaceLanguage(QStringLiteral("en"));
    showStatus(m_statusKey);
}

// The worker is told to stop but not waited for. It holds its own token and input data, and the
// result handler is tied to the page, so it is not called once the page is gone.
RecordedFileWidget::~RecordedFileWidget()
{
    if (m_cancel)
        m_cancel->store(true);
    m_timer->stop();
    m_reader.close();
}

QString RecordedFileWidget::text(const QString &key, const QStringList &arguments) const
{
    return recordedPlaybackText(m_language, key, arguments);
}

// Milliseconds since playback started, or -1 while the clock has not been started. playbackTick()
// reads no frames for a negative time.
qint64 RecordedFileWidget::elapsedMs() const
{
    if (m_clockForTesting)
        return m_clockForTesting();
    return m_clock.isValid() ? m_clock.nsecsElapsed() / 1000000 : -1;
}

// A hidden page stops consuming frames and stays paused when shown again. A running background job
// is not affected.
void RecordedFileWidget::hideEvent(QHideEvent *event)
{
    pausePlayback();
    QWidget::hideEvent(event);
}

// The review button depends on a provider being set, so the controls are refreshed here.
void RecordedFileWidget::setExamBindingProvider(BindingProvider provider)
{
    m_provider = std::move(provider);
    updateControls();
}

// Keeps the key and arguments instead of the finished text, so that a language change can render
// the same status again. Change the state members before calling this, because the controls are
// recomputed from them.
void RecordedFileWidget::showStatus(const QString &key, const QStringList &arguments)
{
    m_statusKey = key;
    m_statusArguments = arguments;
    refreshStatus();
    updateControls();
}

QString RecordedFileWidget::statusText() const
{
    return m_status->text();
}

void RecordedFileWidget::refreshStatus()
{
    m_status->setText(text(m_statusKey, m_statusArguments)
                      + text(QStringLiteral(" | Playback frames consumed: %1; chart holds up to 300"),
                             {QString::number(m_framesPlayed)}));
}

// A digest of 32 bytes is the mark of a passed check: finishFileCheck() stores no other length,
// and the paths that drop a file clear it.
bool RecordedFileWidget::inspectable() const
{
    return m_fileSelected && !m_playing && !m_jobRunning && !m_fileDialogOpen && m_checkedDigest.size() == 32;
}

void RecordedFileWidget::updateControls()
{
    const bool free = !m_playing && !m_jobRunning && !m_fileDialogOpen;
    m_languageBox->setEnabled(free);
    m_open->setEnabled(free);
    m_check->setText(text(m_jobRunning ? QStringLiteral("Cancel check") : QStringLiteral("Check file")));
    // While a job runs this button cancels it, and it goes dead after the first press until the
    // job reports back. Otherwise it starts a check.
    m_check->setEnabled(!m_fileDialogOpen
                        && (m_jobRunning ? !m_cancelRequested : m_fileSelected && !m_playing));
    m_play->setEnabled(inspectable());
    m_speed->setEnabled(inspectable());
    m_pause->setEnabled(m_playing);
    m_stop->setEnabled(m_fileSelected && !m_jobRunning && !m_fileDialogOpen);
    m_frameStart->setEnabled(inspectable());
    m_inspect->setEnabled(inspectable());
    m_previous->setEnabled(inspectable() && m_windowShown && m_windowStart > 0);
    // With 700 checked frames, a window at 300 allows a next one because 600 is below 700; a
    // window at 600 does not.
    m_next->setEnabled(inspectable() && m_windowShown && m_windowStart >= 0 && m_windowStart + 300 < m_checkedCount);
    m_review->setEnabled(inspectable() && bool(m_provider));
}

void RecordedFileWidget::setShown(const QJsonArray &frames)
{
    m_shown = frames;
    chartsOf(m_charts)->setFrames(m_shown);
}

// Drops the result of a check and the chart but leaves the file selected, so it can be checked
// again. Compare giveUpFile(), which drops the selection as well.
void RecordedFileWidget::forgetCheck()
{
    m_checkedDigest.clear();
    m_checkedCount = 0;
    m_windowStart = -1;
    m_windowShown = false;
    setShown(QJsonArray());
}

// Leaves the chart and the status to the caller, because a normal end of file keeps the last
// frames while an error clears them.
void RecordedFileWidget::giveUpFile()
{
    m_timer->stop();
    m_playing = false;
    m_fileSelected = false;
    m_reader.close();
    m_selectedPath.clear();
    m_checkedDigest.clear();
    m_checkedCount = 0;
}

void RecordedFileWidget::chooseRecordedFile()
{
    if (m_playing || m_jobRunning || m_fileDialogOpen)
        return;
    // The chooser may run its own event loop, so this flag blocks the page's other actions until
    // it returns.
    m_fileDialogOpen = true;
    updateControls();
    if (!m_ask) {
        if (!m_defaultAsk)
            m_defaultAsk = std::make_unique<DialogDeviceAskUser>();
        m_ask = m_defaultAsk.get();
    }
    // The page can be destroyed while the chooser is open; after that no member may be touched.
    QPointer<RecordedFileWidget> alive(this);
    const QString path = m_ask->chooseOpenFile(this, text(QStringLiteral("Open recorded binary file")),
                                               text(QStringLiteral("Binary files (*.bin);;All files (*)")),
                                               QStringLiteral("recordedFileChooser"));
    if (!alive)
        return;
    // Must be cleared before selectRecordedFile(), which refuses to work while the flag is set.
    m_fileDialogOpen = false;
    updateControls();
    // An empty path from the chooser keeps the earlier selection, whereas passing an empty path to
    // selectRecordedFile() would drop it.
    if (path.isEmpty() || m_jobRunning)
        return;
    selectRecordedFile(path);
}

// Resets everything tied to the earlier file and stores the new path without opening it. Playback
// in progress is ended, but a running job or an open chooser makes it return false with nothing
// changed.
bool RecordedFileWidget::selectRecordedFile(const QString &path)
{
    if (m_jobRunning || m_fileDialogOpen)
        return false;
    m_timer->stop();
    m_playing = false;
    m_fileSelected = false;
    m_reader.close();
    m_framesPlayed = 0;
    m_windowStart = -1;
    m_windowShown = false;
    setShown(QJsonArray());
    m_selectedPath.clear();
    m_checkedDigest.clear();
    m_checkedCount = 0;
    m_frameStart->setValue(0);
    if (path.isEmpty()) {
        showStatus(QStringLiteral("No recorded file was selected."));
        return false;
    }
    m_selectedPath = path;
    m_fileSelected = true;
    showStatus(QStringLiteral("Recorded file selected, not opened. Check the file in background before playback or "
                              "indexed inspection; capture timing is unverified."));
    return true;
}

// Runs `work` on the global thread pool and hands its result to the member function `done` in the
// page's thread. One job at a time is admitted through the shared flag. `onThrow` is the result
// delivered if `work` throws, and `couldNotStart` is the status if launching fails. NoOperation
// leaves the status unchanged.
template <typename Result, typename Work, typename Done>
RecordedFileWidget::JobStart RecordedFileWidget::startJob(Work work, Done done, const Result &onThrow,
                                                          const char *couldNotStart)
{
    std::shared_ptr<RecordedWorkScope::Operation> operation = m_scope->begin(QStringLiteral("en"));
    if (!operation)
        return JobStart::NoOperation;
    bool expected = false;
    // Test and set in one atomic step, so two callers cannot both see the flag free and start.
    if (!recordedJobRunning.compare_exchange_strong(expected, true)) {
        showStatus(QLatin1String(otherJobRunning));
        return JobStart::Refused;
    }
    // Shared between page and worker: the page can drop its reference while the worker still polls
    // the token.
    auto token = std::make_shared<std::atomic<bool>>(false);
    QFutureWatcher<Result> *watcher = nullptr;
    bool handedOver = false;
    try {
        m_cancel = token;
        watcher = new QFutureWatcher<Result>(this);
        // Connected before setFuture(), so a job that finishes at once is still noticed.
        connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher, operation, done] {
            const Result result = watcher->result();
            watcher->deleteLater();
            (this->*done)(result);
        });
        QFuture<Result> future = QtConcurrent::run(QThreadPool::globalInstance(), [work, token, operation, onThrow]() mutable {
            // Starts out as the failure result, so an exception in `work` arrives as an ordinary
            // status and does not travel through the future.
            Result result = onThrow;
            try {
                result = work(token.get());
            } catch (...) {
            }
            // Released in the worker, before the result reaches the page, so the flag is freed
            // even if the page has been destroyed meanwhile.
            recordedJobRunning.store(false, std::memory_order_release);
            operation.reset();
            return result;
        });
        // From here on the worker clears the shared flag itself. Clearing it in the catch block as
        // well could free a flag that another job has since taken.
        handedOver = true;
        m_jobRunning = true;
        m_cancelRequested = false;
        watcher->setFuture(future);
        return JobStart::Started;
    } catch (...) {
        if (!handedOver)
            clearRecordedJobRunning();
        // If the worker is already running, this asks it to stop, since nobody will take its
        // result.
        token->store(true);
        if (watcher)
            watcher->deleteLater();
        m_cancel.reset();
        m_jobRunning = false;
        showStatus(QLatin1String(couldNotStart));
        return JobStart::CouldNotStart;
    }
}

// Cancels whichever job is running, a window inspection included, or else starts a check of the
// selected file. Cancelling just sets the token; the page stays busy until the finish method runs.
void RecordedFileWidget::toggleFileCheck()
{
    if (m_fileDialogOpen)
        return;
    if (m_jobRunning && m_cancel) {
        m_cancelRequested = true;
        m_cancel->store(true);
        showStatus(QStringLiteral("Cancelling file check; waiting for the current read to return."));
        return;
    }
    if (!m_fileSelected || m_playing || m_selectedPath.isEmpty())
        return;
    m_reader.close();
    m_framesPlayed = 0;
    const QString path = m_selectedPath;
    // Status 2 is what finishFileCheck() reports as an unreadable path, so an exception in the
    // check is shown that way.
    RecordedFileAuditResult failed;
    failed.status = 2;
    // The path is captured by value, so the worker does not read page members. The result comes
    // back through the event loop, so forgetCheck() below runs before finishFileCheck() and cannot
    // erase its result.
    const JobStart started = startJob<RecordedFileAuditResult>(
        [path](std::atomic<bool> *token) { return auditRecordedFile(path, maximumRecordedPackets, token, true); },
        &RecordedFileWidget::finishFileCheck, failed,
        "File check could not start; no result was accepted. Retry after investigating available resources.");
    // Any admitted or refused start leaves the earlier check behind.
    if (started != JobStart::NoOperation)
        forgetCheck();
    if (started == JobStart::Started)
        showStatus(QStringLiteral(
            "Checking recorded file in background; no examination or source authentication is performed."));
}

void RecordedFileWidget::finishFileCheck(const RecordedFileAuditResult &result)
{
    // Saved before the reset below. A cancel request wins even if the check completed in the
    // meantime, and the file stays selected for another try.
    const bool cancelled = m_cancelRequested;
    m_jobRunning = false;
    m_cancelRequested = false;
    m_cancel.reset();
    if (cancelled || result.status == 1) {
        showStatus(QStringLiteral("File check cancelled; no result was accepted."));
        return;
    }
    if (result.status == 0) {
        // The order matters: the snapshot is tested for null before its size is read, and the
        // reader takes it last, after the digest length, packet count and byte size agree.
        const bool admitted = result.digest.size() == 32 && result.packetCount >= 1 && result.snapshot
                              && result.snapshot->size() == result.packetCount * RecordedPacketReader::packetBytes
                              && m_reader.openSnapshot(result.snapshot);
        if (!admitted) {
            m_fileSelected = false;
            m_selectedPath.clear();
            m_reader.close();
            showStatus(QStringLiteral("The checked memory snapshot could not be admitted. Reopen the file and "
                                      "investigate available resources."));
            return;
        }
        m_checkedDigest = result.digest;
        m_checkedCount = result.packetCount;
        // Frame indices start at 0, so 700 packets allow 0 to 699.
        m_frameStart->setMaximum(int(std::min<qint64>(result.packetCount - 1, 999999)));
        showStatus(QStringLiteral("File check: %1 packets at the selected path matched across two reads. Playback "
                                  "uses that fixed memory snapshot, not later path changes. Timing, sensor identity "
                                  "and calibration remain unverified; this is not examination approval."),
                   {QString::number(result.packetCount)});
        return;
    }
    // The remaining statuses drop the selection, so the file has to be opened again before a new
    // check.
    m_fileSelected = false;
    m_reader.close();
    m_selectedPath.clear();
    m_checkedDigest.clear();
    m_checkedCount = 0;
    switch (result.status) {
    case 2:
        showStatus(QStringLiteral("File check could not read the selected path; no result was accepted. Check file "
                                  "access, then reopen it."));
        break;
    case 3:
        showStatus(QStringLiteral("File check encountered incomplete, unsupported or changed data; no result was "
                                  "accepted. Verify the original recording before reopening."));
        break;
    case 4:
        showStatus(QStringLiteral("File check exceeded the one-million-frame development limit; no result was "
                                  "accepted. Contact support before using this recording."));
        break;
    case 6:
        showStatus(QStringLiteral("The checked playback snapshot could not fit the shared 40 MB payload budget or "
                                  "available memory. Close another recorded-file view and reopen; no result was "
                                  "accepted."));
        break;
    default:
        showStatus(QStringLiteral("File check found inconsistent reads; no result was accepted. Verify the original "
                                  "recording before reopening."));
    }
}

// Loads up to 300 frames from the checked snapshot in the background, starting at the index in the
// box. The playback reader is not moved, so a later Play goes on from its own position.
void RecordedFileWidget::inspectFrameWindow()
{
    if (m_fileDialogOpen || !m_fileSelected || m_playing || m_jobRunning || m_checkedDigest.size() != 32
        || m_checkedCount < 1)
        return;
    const qint64 start = m_frameStart->value();
    const qint64 remaining = m_checkedCount - start;
    if (remaining < 1)
        return;
    // The last window may be short: 700 frames with a start of 600 give 100.
    const qint32 count = qint32(std::min<qint64>(300, remaining));
    // Sharing ownership keeps these bytes alive for the worker even if the page closes its reader.
    const std::shared_ptr<const QByteArray> copy = m_reader.memorySnapshot();
    const QByteArray digest = m_checkedDigest;
    // Anything other than 0 or 1 makes finishFrameInspection() give up the file, so an exception
    // has the same effect as a failed verification.
    RecordedFileWindowResult failed;
    failed.status = 3;
    const JobStart started = startJob<RecordedFileWindowResult>(
        [copy, digest, start, count](std::atomic<bool> *token) {
            return inspectRecordedFrameWindow(copy, digest, start, count, token);
        },
        &RecordedFileWidget::finishFrameInspection, failed,
        "Frame inspection could not start; no result was accepted. Retry after investigating available resources.");
    if (started == JobStart::Started)
        showStatus(QStringLiteral(
            "Checking and loading selected frame indices in background; capture timing remains unverified."));
}

void RecordedFileWidget::finishFrameInspection(const RecordedFileWindowResult &result)
{
    const bool cancelled = m_cancelRequested;
    m_jobRunning = false;
    m_cancelRequested = false;
    m_cancel.reset();
    if (cancelled || result.status == 1) {
        showStatus(QStringLiteral("Frame inspection cancelled; no result was accepted."));
        return;
    }
    if (result.status == 0) {
        QJsonArray frames;
        for (const QJsonObject &frame : result.frames)
            frames.append(frame);
        setShown(frames);
        m_windowStart = result.start;
        m_windowShown = true;
        showStatus(QStringLiteral("Showing recorded frame indices %1 to %2 from the fixed checked memory snapshot, "
                                  "not the current path. No question timing, sensor identity or examination approval "
                                  "is inferred. Playback cursor is unchanged."),
                   {QString::number(result.start), QString::number(result.start + frames.size() - 1)});
        return;
    }
    // A failed verification invalidates the earlier check too, so file, digest and chart are all
    // dropped, unlike a cancel, which keeps them.
    m_fileSelected = false;
    m_reader.close();
    m_selectedPath.clear();
    m_checkedDigest.clear();
    m_checkedCount = 0;
    m_windowStart = -1;
    m_windowShown = false;
    setShown(QJsonArray());
    showStatus(QStringLiteral("Frame inspection could not verify the selected source; no result was accepted. Reopen "
                              "only after investigating."));
}

// Starts or resumes playback from the reader's current position. The rate is read once here; the
// speed box is disabled while playing.
void RecordedFileWidget::startPlayback()
{
    if (m_fileDialogOpen || !m_fileSelected || m_playing || m_jobRunning || m_checkedDigest.size() != 32)
        return;
    const int rate = m_speed->currentData().toInt();
    if (rate != 30 && rate != 60 && rate != 120)
        return;
    // An inspected window is unrelated to the playback position, so it is cleared before playback
    // frames are appended. After a pause the chart simply continues.
    if (m_windowShown) {
        setShown(QJsonArray());
        m_windowShown = false;
        m_windowStart = -1;
    }
    m_rate = rate;
    // Frames already consumed. Resuming after 240 frames counts the new elapsed time on top of
    // 240.
    m_base = m_reader.framesRead();
    m_clock.restart();
    // Shifts a substituted clock so that it too reads zero at this start.
    if (m_clockForTesting)
        m_clockForTesting = [start = m_clockForTesting(), clock = m_clockForTesting] { return clock() - start; };
    m_playing = true;
    m_timer->start();
    showStatus(QStringLiteral("Playing the fixed checked memory snapshot; no playback storage I/O or live-device "
                              "input. Source time remains unverified."));
    // Shows the first frame at once, without waiting for the timer.
    playbackTick();
}

// Works out how many frames should have been consumed by now and reads until the reader has caught
// up. The chart and status are updated once per tick, not per frame.
void RecordedFileWidget::playbackTick()
{
    if (!m_playing)
        return;
    const qint64 m = elapsedMs();
    qint64 due = -1;
    if (m_base >= 0 && m >= 0 && (m_rate == 30 || m_rate == 60 || m_rate == 120)) {
        // Whole seconds and the rest are scaled separately, and sums stop at the largest value
        // instead of overflowing. At rate 60, 1050 ms gives 60 + 3, plus 1 so that a frame is due
        // at time zero: base + 64.
        const qint64 s = m / 1000, r = m - 1000 * s;
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 whole = s > (max - 1) / m_rate ? max : m_rate * s;
        const qint64 part = (m_rate * r) / 1000;
        due = m_base;
        for (qint64 add : {whole, part, qint64(1)})
            due = due > max - add ? max : due + add;
    }
    // The cap of 120 keeps a long delay from blocking the interface; the remaining frames follow
    // in later ticks.
    for (int i = 0; i < 120 && m_playing && m_reader.framesRead() < due; ++i) {
        QJsonObject frame;
        bool end = false;
        QString error;
        if (!m_reader.readNext(&frame, &end, &error)) {
            giveUpFile();
            setShown(QJsonArray());
            showStatus(QStringLiteral("Playback stopped and the chart was cleared: %1"), {error});
            return;
        }
        if (end) {
            // Compared before giveUpFile(), which clears the checked digest and closes the reader.
            const bool matches = m_checkedDigest.size() == 32 && m_checkedDigest == m_reader.digest();
            giveUpFile();
            if (matches) {
                // Returning here skips the update after the loop, so frames appended in this tick
                // are handed to the chart now.
                setShown(m_shown);
                showStatus(QStringLiteral("End of recorded file. Playback bytes matched the earlier file check. A "
                                          "fixed memory snapshot was played, not the current path; identity, timing "
                                          "and examination validity remain unverified. No automatic repeat."));
            } else {
                setShown(QJsonArray());
                showStatus(QStringLiteral("Playback stopped and the chart was cleared: the completed stream differed "
                                          "from the earlier file check."));
            }
            return;
        }
        // The charts read just the fields and the receipt index, so the encoded raw frame is not
        // kept in memory.
        frame.remove(QStringLiteral("raw_frame_base64"));
        m_shown.append(frame);
        m_framesPlayed = m_reader.framesRead();
        // Drops the oldest frame, so the chart slides over the latest 300.
        if (m_shown.size() > 300)
            m_shown.removeFirst();
    }
    setShown(m_shown);
    showStatus(QStringLiteral("Playing the checked memory snapshot, not current path changes; 60 Hz is assumed, not "
                              "measured."));
}

// Keeps the file, the check and the reader position, so Play continues from the same frame. Does
// nothing when not playing, which lets hideEvent() call it freely.
void RecordedFileWidget::pausePlayback()
{
    if (!m_playing)
        return;
    m_timer->stop();
    m_playing = false;
    showStatus(QStringLiteral("Paused. Playback time is nominal, not a device timestamp."));
}

// Unlike a pause, this gives up the file and its check. The frames already on the chart stay
// visible.
void RecordedFileWidget::stopPlayback()
{
    m_timer->stop();
    m_playing = false;
    m_fileSelected = false;
    m_reader.close();
    m_selectedPath.clear();
    m_checkedDigest.clear();
    m_checkedCount = 0;
    m_windowStart = -1;
    m_windowShown = false;
    showStatus(QStringLiteral("Stopped. Reopen the file to restart. This viewer did not write to the source; other "
                              "changes are not ruled out."));
}

void RecordedFileWidget::launchFrozenQuestionReview()
{
    if (m_fileDialogOpen || !m_fileSelected || m_playing || m_jobRunning || m_checkedDigest.size() != 32 || !m_provider)
        return;
    QPointer<RecordedFileWidget> alive(this);
    QPointer<QDialog> dialog;
    try {
        const QByteArray digest = m_checkedDigest;
        const std::shared_ptr<const QByteArray> copy = m_reader.memorySnapshot();
        const BindingProvider provider = m_provider;
        // Wraps the provider so that each call confirms the page still holds the same checked
        // file. The dialog receives this wrapper, so the test is repeated whenever it asks for the
        // binding.
        const BindingProvider reviewSourceGuard = [alive, digest, provider]() -> QJsonObject {
            auto require = [&] {
                if (!alive || alive->m_checkedDigest != digest || !alive->m_fileSelected || alive->m_jobRunning)
                    throw Error(QStringLiteral("recorded_review_parent_source_changed"));
            };
            require();
            const QJsonObject binding = provider();
            // Tested again because the provider runs outside code, during which the page or its
            // file may have changed.
            require();
            return binding;
        };
        // A first call before the dialog is built, so a provider that throws leads to the error
        // status with no dialog shown.
        const QJsonObject binding = reviewSourceGuard();
        if (!alive)
            return;
        if (!m_reviewFactory)
            throw Error(QStringLiteral("recorded_review_dialog_unavailable"));
        dialog = m_reviewFactory(copy, digest, binding, reviewSourceGuard, this, m_scope, m_language);
        if (!dialog)
            throw Error(QStringLiteral("recorded_review_dialog_unavailable"));
        dialog->exec();
        // The dialog has the page as parent and may already be gone with it. The guarded pointer
        // is then null, and deleting null does nothing.
        delete dialog.data();
    } catch (...) {
        delete dialog.data();
        if (alive)
            showStatus(QStringLiteral("Index review was not opened. Select an exact frozen examination and enter the "
                                      "current reviewer; the source and access must still match. No question or "
                                      "examination was created automatically."));
    }
}

// Returns false and changes nothing while playing, during a job, with the chooser open, or for a
// code that cannot be resolved.
bool RecordedFileWidget::setInterfaceLanguage(const QString &code)
{
    if (m_playing || m_jobRunning || m_fileDialogOpen)
        return false;
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(code, &language))
        return false;
    m_language = language.code;
    setLayoutDirection(language.layoutDirection);
    // Selecting the entry would otherwise call this method again through the box's change signal.
    const QSignalBlocker block(m_languageBox);
    m_languageBox->setLayoutDirection(Qt::LeftToRight);
    m_languageBox->setCurrentIndex(m_languageBox->findData(m_language));
    retranslate();
    refreshStatus();
    updateControls();
    // Labels differ in length between languages, so the minimum widths are measured again from the
    // new texts, with 24 pixels to spare.
    for (QPushButton *b : {m_open, m_play, m_pause, m_stop, m_check, m_inspect, m_previous, m_next, m_review})
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24);
    return true;
}

// Covers the fixed texts. The status line and the check button depend on state, so
// setInterfaceLanguage() refreshes them separately afterwards.
void RecordedFileWidget::retranslate()
{
    m_languageLabel->setText(text(QStringLiteral("Interface language")));
    m_languageBox->setAccessibleName(m_languageLabel->text());
    m_notice->setText(text(QStringLiteral(
        "Recorded file playback — not a live sensor or examination. Nominal 60 frames/s; original sampling times, "
        "calibration and audio/video alignment are unverified. No device commands or recording is started.")));
    m_open->setText(text(QStringLiteral("Open recorded file")));
    m_play->setText(text(QStringLiteral("Play")));
    m_pause->setText(text(QStringLiteral("Pause")));
    m_stop->setText(text(QStringLiteral("Stop")));
    m_inspect->setText(text(QStringLiteral("Inspect 300 frames")));
    m_previous->setText(text(QStringLiteral("Previous 300")));
    m_next->setText(text(QStringLiteral("Next 300")));
    m_review->setText(text(QStringLiteral("Review with frozen questions")));
    // Indices follow the order in which the constructor added the rates 30, 60 and 120.
    m_speed->setItemText(0, text(QStringLiteral("0.5x nominal")));
    m_speed->setItemText(1, text(QStringLiteral("1x nominal")));
    m_speed->setItemText(2, text(QStringLiteral("2x nominal")));
    m_speed->setLayoutDirection(Qt::LeftToRight);
    m_frameStart->setLayoutDirection(Qt::LeftToRight);
    m_speed->setToolTip(text(QStringLiteral("Playback speed assumes a 60 Hz source; original timing is not verified.")));
    m_frameStart->setPrefix(text(QStringLiteral("Frame ")));
    m_previous->setToolTip(text(QStringLiteral("Inspect the preceding window relative to the displayed indexed window.")));
    m_next->setToolTip(text(QStringLiteral("Inspect the next window relative to the displayed indexed window.")));
    // Set before the update() below, so the repaint uses the new language for its title and
    // messages.
    chartsOf(m_charts)->language = m_language;
    m_charts->setAccessibleName(
        text(QStringLiteral("Displayed recorded frames — horizontal axis is frame index, not measured time")));
    m_charts->update();
}

}
