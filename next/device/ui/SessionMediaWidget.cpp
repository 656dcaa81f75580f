/*
 * Runs optional room audio/video next to a device capture: picks devices, starts and stops the
 * recording engine, then plays, annotates and exports the result. The owner calls
 * setSessionContext first, which sets the media folder and binding, then deviceCaptureStarted and
 * deviceCaptureStopped around a device capture. When the engine reports a finalized recording,
 * openVerifiedMedia takes a lease, and its receipt becomes the sign that media is loaded; control
 * states, seeking, chart following and the monitor depend on it. One player serves both the
 * embedded view and the separate monitor. Signals can run outside code that destroys the widget,
 * so several methods hold a QPointer to it and check that before touching members again.
 */
#include "next/device/ui/SessionMediaWidget.h"

#include "camera/ui/CameraMonitorDialog.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/device/AudioAnnotation.h"
#include "next/device/RoomMediaLeftovers.h"
#include "next/device/RoomMediaReceipt.h"
#include "next/device/SessionMedia.h"
#include "next/device/ui/DeviceAskUser.h"
#include "evidence/SentenceIsolates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <cmath>

namespace KestrilonNext {

namespace {

// These codes are stored as item data and passed to the annotation writer, while the user sees
// their translation. Translating the stored value would make saved notes depend on the interface
// language.
const char *const speakerCodes[] = {"unknown", "examiner", "examinee", "other"};
// The constructor preselects index 1, so 1.0 has to stay second or the selector will start on a
// speed the player is not using.
const double speedRates[] = {0.5, 1.0, 1.5, 2.0};

// The exception text itself is the translation key, so messages thrown in this class are written
// as plain English source strings and translated when shown.
QString translated(const std::exception &error)
{
    return trInterfaceText(QString::fromUtf8(error.what()));
}

}

// Builds all widgets first, then connects signals, then calls refreshControls once. Filling the
// combo boxes changes their index, and a mode handler connected earlier would reach buttons that
// do not exist yet.
SessionMediaWidget::SessionMediaWidget(QWidget *parent)
    : QWidget(parent)
    , m_engine(std::make_unique<SessionMedia>())
{
    setLayoutDirection(uiLayoutDirection());
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("roomMediaScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(240);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    scroll->setWidget(content);

    auto *description = new QLabel(
        interfaceText("Optional Room Audio / Video — off by default. One microphone records the room mix, not verified "
                      "speaker identities. Obtain required recording consent, select a secure folder and check Both "
                      "voices are audible. Media/notes/exports are Unencrypted and separate from the encrypted signal "
                      "journal/database backup. A/V share the media device timeline; graph alignment is an estimated "
                      "host-start offset, Not validated sample/speech timing."),
        content);
    description->setWordWrap(true);
    layout->addWidget(description);

    auto *modeRow = new QHBoxLayout;
    m_mode = new QComboBox(content);
    m_mode->setObjectName(QStringLiteral("roomMediaMode"));
    for (const char *mode : {"Off", "Audio only", "Video only", "Video + audio"})
        m_mode->addItem(interfaceText(mode));
    m_refresh = new QPushButton(interfaceText("Refresh microphones / cameras"), content);
    modeRow->addWidget(m_mode, 1);
    modeRow->addWidget(m_refresh);
    layout->addLayout(modeRow);

    layout->addWidget(new QLabel(interfaceText("Camera / microphone (no default selection)"), content));
    m_camera = new QComboBox(content);
    m_camera->setObjectName(QStringLiteral("roomCamera"));
    // Device names stay left-to-right even when the page itself is mirrored for a right-to-left
    // language.
    m_camera->setLayoutDirection(Qt::LeftToRight);
    m_microphone = new QComboBox(content);
    m_microphone->setObjectName(QStringLiteral("roomMicrophone"));
    m_microphone->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_camera);
    layout->addWidget(m_microphone);

    m_consent = new QCheckBox(
        interfaceText("I have the required room-recording authorization and accept local unencrypted media storage"),
        content);
    m_consent->setObjectName(QStringLiteral("roomMediaConsent"));
    layout->addWidget(m_consent);

    m_status = new QLabel(interfaceText("Room media Off. Devices are not opened automatically."), content);
    m_status->setObjectName(QStringLiteral("roomMediaStatus"));
    m_status->setWordWrap(true);
    // Status lines can carry file paths and error text, so plain text keeps Qt from reading markup
    // characters in them as rich text.
    m_status->setTextFormat(Qt::PlainText);
    layout->addWidget(m_status);

    m_stop = new QPushButton(interfaceText("Stop room audio / video"), content);
    m_stop->setObjectName(QStringLiteral("roomMediaStop"));
    layout->addWidget(m_stop);
    m_level = new QLabel(interfaceText("Microphone level: not recording"), content);
    m_level->setObjectName(QStringLiteral("roomMediaLevel"));
    layout->addWidget(m_level);

    m_video = new QVideoWidget(content);
    m_video->setMinimumHeight(160);
    m_video->setMaximumHeight(360);
    m_video->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_video);

    auto *playRow = new QHBoxLayout;
    m_open = new QPushButton(interfaceText("Open verified session media"), content);
    m_open->setObjectName(QStringLiteral("roomMediaOpen"));
    m_play = new QPushButton(interfaceText("Play"), content);
    m_play->setObjectName(QStringLiteral("roomMediaPlay"));
    m_speed = new QComboBox(content);
    m_speed->setObjectName(QStringLiteral("roomMediaSpeed"));
    m_speed->setLayoutDirection(Qt::LeftToRight);
    // The label is for reading, the item data holds the number: 1.5 shows as "1.5x" and 1.0 as
    // "1x". The rate handlers read the data and never parse the label.
    for (double rate : speedRates)
        m_speed->addItem(QString::number(rate, 'g', 6) + QLatin1Char('x'), rate);
    m_speed->setCurrentIndex(1);
    m_volume = new QSlider(Qt::Horizontal, content);
    m_volume->setObjectName(QStringLiteral("roomMediaVolume"));
    m_volume->setLayoutDirection(Qt::LeftToRight);
    m_volume->setRange(0, 100);
    m_volume->setValue(75);
    playRow->addWidget(m_open);
    playRow->addWidget(m_play);
    playRow->addWidget(m_speed);
    playRow->addWidget(new QLabel(interfaceText("Volume"), content));
    playRow->addWidget(m_volume, 1);
    layout->addLayout(playRow);

    m_monitor = new QPushButton(interfaceText("Open topmost media review monitor"), content);
    m_monitor->setObjectName(QStringLiteral("roomMediaMonitor"));
    layout->addWidget(m_monitor);
    m_follow = new QCheckBox(interfaceText("Follow media on matching signal charts using Estimated host-start offset "
                                           "(not verified device timing)"),
                             content);
    m_follow->setObjectName(QStringLiteral("roomMediaFollow"));
    layout->addWidget(m_follow);
    m_position = new QSlider(Qt::Horizontal, content);
    m_position->setObjectName(QStringLiteral("roomMediaPosition"));
    m_position->setLayoutDirection(Qt::LeftToRight);
    // The slider works in milliseconds, so this is three minutes until durationChanged sets the
    // real length.
    m_position->setRange(0, 180000);
    layout->addWidget(m_position);
    m_timeline = new QLabel(interfaceTextArgs("%1 s (media timeline)", {QStringLiteral("0.000")}), content);
    m_timeline->setObjectName(QStringLiteral("roomMediaTimeline"));
    m_timeline->setLayoutDirection(Qt::LeftToRight);
    layout->addWidget(m_timeline);

    auto *markRow = new QHBoxLayout;
    m_markIn = new QPushButton(interfaceText("Mark audio IN"), content);
    m_markIn->setObjectName(QStringLiteral("roomMediaMarkIn"));
    m_markOut = new QPushButton(interfaceText("Mark audio OUT"), content);
    m_markOut->setObjectName(QStringLiteral("roomMediaMarkOut"));
    m_speaker = new QComboBox(content);
    m_speaker->setObjectName(QStringLiteral("roomMediaSpeaker"));
    for (const char *code : speakerCodes)
        m_speaker->addItem(interfaceText(code), QString::fromLatin1(code));
    markRow->addWidget(m_markIn);
    markRow->addWidget(m_markOut);
    markRow->addWidget(new QLabel(interfaceText("Speaker (human declaration)"), content));
    markRow->addWidget(m_speaker, 1);
    layout->addLayout(markRow);

    m_note = new QTextEdit(content);
    m_note->setObjectName(QStringLiteral("roomMediaNote"));
    m_note->setMaximumHeight(70);
    m_note->setPlaceholderText(
        interfaceText("Human transcript / review note. No automatic truthfulness or voice-emotion scoring."));
    layout->addWidget(m_note);
    m_save = new QPushButton(interfaceText("Save New attributed audio note (original unchanged)"), content);
    m_save->setObjectName(QStringLiteral("roomMediaSaveNote"));
    layout->addWidget(m_save);
    m_exportConsent =
        new QCheckBox(interfaceText("I authorize exporting these sensitive, unencrypted recordings / notes"), content);
    m_exportConsent->setObjectName(QStringLiteral("roomMediaExportConsent"));
    layout->addWidget(m_exportConsent);
    auto *exportRow = new QHBoxLayout;
    m_exportWithAudio = new QPushButton(interfaceText("Export MP4 With audio"), content);
    m_exportWithAudio->setObjectName(QStringLiteral("roomMediaExportWithAudio"));
    m_exportWithoutAudio = new QPushButton(interfaceText("Export MP4 Without audio"), content);
    m_exportWithoutAudio->setObjectName(QStringLiteral("roomMediaExportWithoutAudio"));
    exportRow->addWidget(m_exportWithAudio);
    exportRow->addWidget(m_exportWithoutAudio);
    layout->addLayout(exportRow);
    layout->addStretch(1);

    // Qt picks its GStreamer back end on Linux; nothing is forced here.
    m_player = new QMediaPlayer(this);
    m_player->setVideoOutput(m_video);
    // Repeats the slider's starting value, because the slider is not yet connected and its own
    // setValue above did not reach the player.
    m_player->setVolume(75);
    m_player->setMuted(false);

    SessionMedia *engine = m_engine.get();
    connect(engine, &SessionMedia::levelChanged, this, &SessionMediaWidget::showLevel);
    connect(m_monitor, &QPushButton::clicked, this, &SessionMediaWidget::openReviewMonitor);
    connect(m_player, &QMediaPlayer::positionChanged, this, &SessionMediaWidget::followPosition);
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        try {
            m_engine->refreshDevices();
        } catch (const std::exception &error) {
            m_status->setText(translated(error));
        }
    });
    connect(m_stop, &QPushButton::clicked, engine, &SessionMedia::stop);
    // The label is updated by the first connection and outside listeners are told by the second.
    // Qt calls slots in connection order, so a listener that reads statusText() already sees the
    // new text.
    connect(engine, &SessionMedia::changed, m_status, &QLabel::setText);
    connect(engine, &SessionMedia::changed, this, &SessionMediaWidget::statusChanged);
    // Controls are refreshed before the signal goes out, so listeners see the page in its new
    // state. A listener may delete the widget, hence the check before the player is paused for a
    // busy engine.
    connect(engine, &SessionMedia::activityChanged, this, [this](bool busy) {
        QPointer<SessionMediaWidget> self(this);
        refreshControls();
        emit activityChanged(busy);
        if (self && busy)
            m_player->pause();
    });
    connect(engine, &SessionMedia::devicesReady, this, &SessionMediaWidget::fillDevices);
    // A finished recording is opened through the same path as the Open button, so it gets the same
    // lease and the same error handling.
    connect(engine, &SessionMedia::finalized, this, [this] { openVerifiedMedia(); });
    connect(m_mode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { refreshControls(); });
    connect(m_open, &QPushButton::clicked, this, [this] { openVerifiedMedia(); });
    connect(m_play, &QPushButton::clicked, this, &SessionMediaWidget::togglePlay);
    // The caption follows the player state and not the click, so it stays right when playback is
    // paused by a seek, the monitor closing or the engine becoming busy.
    connect(m_player, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
        m_play->setText(state == QMediaPlayer::PlayingState ? interfaceText("Pause") : interfaceText("Play"));
    });
    // While the user holds the handle, QSlider emits sliderMoved even from setValue, which would
    // seek the player back to its own reported position. The blocker prevents that loop. The label
    // always uses the C locale: 1500 ms reads "1.500".
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        const QSignalBlocker blocker(m_position);
        m_position->setValue(int(std::min<qint64>(ms, m_position->maximum())));
        m_timeline->setText(
            interfaceTextArgs("%1 s (media timeline)", {QLocale::c().toString(double(ms) / 1000.0, 'f', 3)}));
    });
    // Clamps the length to 0 through 180000 ms before narrowing it to int, so a negative duration
    // gives an empty range.
    connect(m_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 ms) { m_position->setMaximum(int(std::min<qint64>(std::max<qint64>(ms, 0), 180000))); });
    // Uses sliderMoved, not valueChanged, so that dragging seeks but a change made by code does
    // not.
    connect(m_position, &QSlider::sliderMoved, this, [this](int value) { m_player->setPosition(value); });
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) { m_player->setVolume(value); });
    connect(m_speed, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { m_player->setPlaybackRate(m_speed->itemData(index).toDouble()); });
    // This handler writes the label, and a second connection to the same error signal further down
    // then forwards that text. Swapping their order would forward the previous status.
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this, [this] {
        m_status->setText(interfaceTextArgs("Review Playback Error — codec/audio output unavailable. Original media "
                                            "remains intact. %1",
                                            {m_player->errorString()}));
    });
    // Marks are milliseconds on the media timeline, taken from the player and not from the slider,
    // whose range is capped. They are kept until the next mark or session change and used by
    // saveAnnotation.
    connect(m_markIn, &QPushButton::clicked, this, [this] {
        m_inMark = m_player->position();
        m_status->setText(interfaceTextArgs("Audio IN: %1 ms", {QString::number(m_inMark)}));
    });
    connect(m_markOut, &QPushButton::clicked, this, [this] {
        m_outMark = m_player->position();
        m_status->setText(interfaceTextArgs("Audio OUT: %1 ms", {QString::number(m_outMark)}));
    });
    connect(m_save, &QPushButton::clicked, this, &SessionMediaWidget::saveAnnotation);
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this] { emit statusChanged(m_status->text()); });
    // Connected after the handler that sets the rate, so the request has already been made when
    // the check is scheduled. The half-second delay gives the playback back end time to apply or
    // reject it.
    connect(m_speed, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        const double requested = m_speed->itemData(index).toDouble();
        QPointer<SessionMediaWidget> self(this);
        QTimer::singleShot(500, this, [self, requested] {
            if (self)
                self->checkRate(requested);
        });
    });
    connect(m_exportWithAudio, &QPushButton::clicked, this, [this] { exportMedia(true); });
    connect(m_exportWithoutAudio, &QPushButton::clicked, this, [this] { exportMedia(false); });
    // Sets the starting state: no folder and no receipt, so opening, playing, notes and exports
    // begin disabled.
    refreshControls();
}

// Teardown order matters. Player signals are cut first so that stopping it cannot call slots of a
// dying widget, and the close handler is cleared because it uses the player. The player is deleted
// before the lease is released, so the file is let go while the lease still holds.
SessionMediaWidget::~SessionMediaWidget()
{
    m_player->disconnect(this);
    if (m_reviewWindow) {
        m_reviewWindow->closeHandler = nullptr;
        m_reviewWindow->hide();
    }
    m_player->stop();
    m_player->setMedia(QMediaContent());
    delete m_player;
    m_player = nullptr;
    m_reviewLease.reset();
    m_engine.reset();
}

QString SessionMediaWidget::mediaState() const
{
    return m_engine->state();
}

QString SessionMediaWidget::statusText() const
{
    return m_status->text();
}

// Either source is enough. A device capture counts as busy even with room media Off, and the
// engine can stay busy after the device has stopped, while it finishes its work.
bool SessionMediaWidget::busy() const
{
    return m_engine->state() != QLatin1String("idle") || m_deviceCaptureActive;
}

// Derives the enabled states from busy(), the mode index, the media folder and the receipt. Call
// it after changing any of these. The Stop button is left out on purpose of state, so it remains
// usable during a capture.
void SessionMediaWidget::refreshControls()
{
    const bool free = !busy();
    // Index order comes from the constructor: 0 Off, 1 audio only, 2 video only, 3 both.
    // Reordering the entries would enable the wrong device list here and request the wrong devices
    // in deviceCaptureStarted.
    const int mode = m_mode->currentIndex();
    m_mode->setEnabled(free);
    m_refresh->setEnabled(free);
    m_consent->setEnabled(free);
    m_camera->setEnabled(free && (mode == 2 || mode == 3));
    m_microphone->setEnabled(free && (mode == 1 || mode == 3));
    m_open->setEnabled(free && !m_mediaFolder.isEmpty());
    const bool loaded = !m_receipt.isEmpty();
    m_play->setEnabled(free && loaded);
    m_position->setEnabled(free && loaded);
    // A missing key reads as false, so an empty receipt disables exports and notes without a
    // separate check. Notes need an audio track because their marks refer to audio.
    const bool audio = m_receipt.value(QStringLiteral("has_audio")).toBool();
    m_exportWithAudio->setEnabled(free && audio);
    m_save->setEnabled(free && audio);
    m_exportWithoutAudio->setEnabled(free && m_receipt.value(QStringLiteral("has_video")).toBool());
}

// Updates the label and tells listeners. A listener may destroy this widget, so callers that go on
// using members afterwards check a QPointer first.
void SessionMediaWidget::setStatus(const QString &text)
{
    m_status->setText(text);
    emit statusChanged(text);
}

// The receipt is cleared before the player stops, so a position signal caused by the stop finds no
// receipt in followPosition and moves no chart. The lease goes last, once the player has dropped
// the file.
void SessionMediaWidget::unload()
{
    m_receipt = QJsonObject();
    m_player->stop();
    m_player->setMedia(QMediaContent());
    m_reviewLease.reset();
}

// Switches to another session and resets what belonged to the previous one. It throws while busy,
// before anything has changed, so the caller keeps the old session intact in that case.
void SessionMediaWidget::setSessionContext(const QString &journalPath, const QJsonObject &binding)
{
    if (busy())
        throw Error(QStringLiteral("Wait for media finalization before switching sessions"));
    m_player->stop();
    if (m_reviewWindow)
        m_reviewWindow->hide();
    // The monitor may still have the picture, so the embedded view takes it back before the next
    // media is opened.
    m_player->setVideoOutput(m_video);
    m_player->setMedia(QMediaContent());
    m_reviewLease.reset();
    m_follow->setChecked(false);
    // Mode returns to Off and both consent boxes are cleared, so a choice or authorization given
    // for one session never carries over to the next.
    m_mode->setCurrentIndex(0);
    m_receipt = QJsonObject();
    m_binding = binding;
    // The folder sits beside the journal: "case1.log" gives "case1.log.media". An empty journal
    // path gives an empty folder, which keeps Open disabled and skips the leftovers step.
    m_mediaFolder = journalPath.isEmpty() ? QString() : journalPath + QStringLiteral(".media");
    m_consent->setChecked(false);
    m_exportConsent->setChecked(false);
    m_note->clear();
    m_inMark = 0;
    m_outMark = 0;
    QPointer<SessionMediaWidget> self(this);
    setStatus(interfaceText("Room media Off until explicitly selected and authorized. Open verified media if present."));
    if (!self)
        return;
    // What a killed writer left in this session's media folder is finished or kept visibly.
    if (!m_mediaFolder.isEmpty()) {
        const PendingRecordSweep::Result leftovers = RoomMediaLeftovers::settle(m_mediaFolder);
        // One message is shown, in order of urgency: moved files first, then completed saves, then
        // unverified parts. If files were both moved and completed, only the move is reported.
        if (!leftovers.quarantined.isEmpty())
            setStatus(interfaceTextArgs("Interrupted room media files were moved to %1 for inspection.",
                                        {leftToRightValue(RoomMediaLeftovers::quarantineFolderOf(m_mediaFolder))}));
        else if (!leftovers.finished.isEmpty())
            setStatus(interfaceTextArgs("An interrupted room media save was completed: %1.",
                                        {leftToRightValues(leftovers.finished).join(QStringLiteral(", "))}));
        else if (const QStringList parts = RoomMediaLeftovers::unverifiedPartFiles(m_mediaFolder); !parts.isEmpty())
            setStatus(interfaceTextArgs("Partial room media that was never verified is kept in %1: %2.",
                                        {leftToRightValue(m_mediaFolder), leftToRightValues(parts).join(QStringLiteral(", "))}));
        if (!self)
            return;
    }
    refreshControls();
}

// Reacts to the start of a device capture. The flag is set before anything else so that controls
// lock even when room media is Off or fails to start. A failure to start media is shown as status
// and not thrown on, so it does not interrupt the caller.
void SessionMediaWidget::deviceCaptureStarted(qint64 hostStartRequestUs)
{
    m_deviceCaptureActive = true;
    unload();
    const int mode = m_mode->currentIndex();
    if (mode == 0) {
        refreshControls();
        return;
    }
    QPointer<SessionMediaWidget> self(this);
    try {
        const bool video = mode == 2 || mode == 3;
        const bool audio = mode == 1 || mode == 3;
        const QString camera = m_camera->currentData().toString();
        const QString microphone = m_microphone->currentData().toString();
        // The placeholder entries carry empty data, so leaving one selected is caught here. With
        // video plus audio both lists need a real choice; one device alone is refused.
        if ((video && camera.isEmpty()) || (audio && microphone.isEmpty()))
            throw Error(QStringLiteral("Select every requested device; no silent fallback"));
        // A device the mode does not ask for is passed as an empty string, even if its list still
        // shows a selection. Video only with a microphone selected sends just the camera.
        m_engine->startCapture(m_mediaFolder, m_binding, video ? camera : QString(), audio ? microphone : QString(),
                               hostStartRequestUs, m_consent->isChecked());
        if (self)
            refreshControls();
    } catch (const std::exception &error) {
        // The start call can emit signals whose listeners delete the widget, so this is checked
        // before the message is written.
        if (!self)
            return;
        const QString message = interfaceTextArgs("Media Not Recording — %1", {translated(error)});
        setStatus(message);
        if (self)
            refreshControls();
    }
}

// Clears the flag before stopping the engine, so that once the engine is idle again busy() turns
// false. Until then controls stay locked, and the engine's activityChanged refreshes them later.
void SessionMediaWidget::deviceCaptureStopped()
{
    m_deviceCaptureActive = false;
    QPointer<SessionMediaWidget> self(this);
    m_engine->stop();
    if (self)
        refreshControls();
}

// Loads the session's recording for review. Any std::exception on the way ends in unload(), so a
// failed open leaves no earlier recording playable under an error message.
void SessionMediaWidget::openVerifiedMedia()
{
    QPointer<SessionMediaWidget> self(this);
    try {
        auto lease = openMediaReviewLease(m_mediaFolder, m_binding);
        m_receipt = lease->receipt;
        m_player->stop();
        // The player lets go of the old file before the next line replaces the lease, since that
        // assignment drops this widget's hold on the previous one.
        m_player->setMedia(QMediaContent());
        m_reviewLease = lease;
        m_player->setMedia(QUrl::fromLocalFile(QDir(m_mediaFolder).filePath(QStringLiteral("recording.mp4"))));
        // A receipt without this field gives an empty string and falls to the last case, so
        // missing information is reported as unverified and not as a normal stop.
        const QString reason = m_receipt.value(QStringLiteral("capture_end_reason")).toString();
        QString coverage;
        if (reason == QLatin1String("unrequested_process_end_check_coverage"))
            coverage = interfaceText(" WARNING: Media ended without an operator stop request (limit or source/process "
                                     "end). Check room coverage; sensor recording is independent.");
        else if (reason == QLatin1String("operator_stop_requested"))
            coverage = interfaceText(" Operator requested media stop; this does not certify room coverage.");
        else
            coverage = interfaceText(" Historical media has no capture-end classification; coverage is unverified.");
        m_status->setText(interfaceText("Verified room media bytes ready. Audio/video use the media timeline; graph "
                                        "offset remains an unverified host-request estimate.")
                          + coverage);
        emit statusChanged(m_status->text());
        if (self)
            refreshControls();
    } catch (const std::exception &error) {
        if (!self)
            return;
        unload();
        m_status->setText(interfaceTextArgs("Media Not Loaded — %1", {translated(error)}));
        emit statusChanged(m_status->text());
        if (self)
            refreshControls();
    }
}

// Moves playback to a moment given in host microseconds. With a start of 2000000 us and a duration
// of 10000 ms, a boundary at 5500000 us lands on 3500 ms, while one at 12000000 us equals the end
// and is refused.
void SessionMediaWidget::seekToQuestionBoundary(qint64 hostUs)
{
    if (m_receipt.isEmpty())
        return;
    // Pausing comes before the checks, so playback stays paused even when the boundary is refused.
    if (m_player->state() == QMediaPlayer::PlayingState)
        m_player->pause();
    // A missing or non-numeric field becomes -1, which the range check below rejects. That check
    // also demands a whole number of microseconds, so the later casts to qint64 lose nothing.
    const double host = m_receipt.value(QStringLiteral("host_start_request_us")).toDouble(-1);
    const double duration = m_receipt.value(QStringLiteral("duration_ms")).toDouble(-1);
    QString message;
    if (!std::isfinite(host) || host < 0 || host > 180000000 || std::floor(host) != host || !std::isfinite(duration)
        || duration <= 0 || duration > 185000)
        message = interfaceText("Media timing evidence is unavailable; no seek was performed.");
    else if (hostUs < 0 || double(hostUs) < host)
        message = interfaceText("No media at this question boundary (before capture request).");
    else if (double(hostUs - qint64(host)) >= duration * 1000)
        message = interfaceText("No media at this question boundary (at or after recorded media end). No seek was "
                                "performed.");
    if (!message.isEmpty()) {
        setStatus(message);
        return;
    }
    // Integer division rounds down to the millisecond, so 1999 us after the start becomes 1 ms.
    m_player->setPosition((hostUs - qint64(host)) / 1000);
    setStatus(interfaceText("Media positioned using estimated host-request offset, not validated sample/speech timing."));
}

// Keeps the receipt and lease, so the same recording can be played again without reopening it.
void SessionMediaWidget::stopReview()
{
    m_player->stop();
    if (m_reviewWindow)
        m_reviewWindow->hide();
}

// Reports the position in seconds on the host timeline for the charts: a start of 2000000 us plus
// 1500 ms of playback gives 3.5. Nothing is sent unless following is on and media is loaded.
void SessionMediaWidget::followPosition(qint64 ms)
{
    if (!m_follow->isChecked() || m_receipt.isEmpty())
        return;
    emit mediaPosition(m_binding.value(QStringLiteral("session_id")).toString(),
                       m_receipt.value(QStringLiteral("host_start_request_us")).toDouble() / 1000000.0
                           + double(ms) / 1000.0);
}

// Compares what the player reports with what was asked for, half a second after a speed change.
// Differences up to 0.01 count as accepted.
void SessionMediaWidget::checkRate(double requested)
{
    const double actual = m_player->playbackRate();
    if (std::fabs(actual - requested) <= 0.01)
        return;
    for (int i = 0; i < m_speed->count(); ++i) {
        if (m_speed->itemData(i).toDouble() == actual) {
            // Without the blocker, correcting the selector would count as a new speed request and
            // schedule another check.
            const QSignalBlocker blocker(m_speed);
            m_speed->setCurrentIndex(i);
            break;
        }
    }
    m_status->setText(interfaceText("Playback backend did not accept requested speed; the selector now shows actual "
                                    "playback speed."));
}

// Both limits are exclusive: -0.5 reads as possible clipping, -70 as quiet, and exactly -60 as
// signal present.
void SessionMediaWidget::showLevel(double db)
{
    const char *verdict = db > -1.0 ? "possible clipping" : db < -60.0 ? "quiet / check both voices" : "signal present";
    QString value = QLocale::c().toString(db, 'f', 1);
    // A right-to-left line would show the minus sign after the digits.
    if (layoutDirection() == Qt::RightToLeft)
        value = QChar(0x2066) + value + QChar(0x2069);
    m_level->setText(interfaceTextArgs("Microphone RMS: %1 dBFS — %2 (not speaker/voice verification)",
                                       {value, interfaceText(verdict)}));
}

// Rebuilds both lists after a device scan. Clearing them drops any earlier choice, and the
// placeholder added first becomes current, so the user has to pick devices again after a refresh.
void SessionMediaWidget::fillDevices(const QJsonObject &devices)
{
    m_camera->clear();
    m_microphone->clear();
    m_camera->addItem(interfaceText("Select camera"), QString());
    m_microphone->addItem(interfaceText("Select microphone"), QString());
    const QJsonObject labels = devices.value(QStringLiteral("labels")).toObject();
    // The item data keeps the device name the engine needs, and the label is for display. A device
    // without a label shows its name instead.
    for (const QJsonValue &name : devices.value(QStringLiteral("video")).toArray())
        m_camera->addItem(labels.value(name.toString()).toString(name.toString()), name.toString());
    for (const QJsonValue &name : devices.value(QStringLiteral("audio")).toArray())
        m_microphone->addItem(labels.value(name.toString()).toString(name.toString()), name.toString());
    refreshControls();
}

// Writes the marked range, speaker code and note as a new annotation. It needs the export consent
// box, since notes are stored as plain text, not the recording consent box.
void SessionMediaWidget::saveAnnotation()
{
    try {
        if (!m_exportConsent->isChecked())
            throw Error(QStringLiteral("Acknowledge plaintext notes first"));
        const QString id = writeAudioAnnotation(m_mediaFolder, m_binding, m_inMark, m_outMark,
                                                m_speaker->currentData().toString(), m_note->toPlainText(),
                                                m_binding.value(QStringLiteral("actor")).toString());
        m_status->setText(interfaceTextArgs("Saved New human-review annotation %1", {id}));
        // Cleared after the write has succeeded; if it throws, the typed note stays in place for
        // another try.
        m_note->clear();
    } catch (const std::exception &error) {
        m_status->setText(translated(error));
    }
}

// Asks for a target file and hands the export to the engine. A missing consent is reported before
// any dialog opens.
void SessionMediaWidget::exportMedia(bool withAudio)
{
    QPointer<SessionMediaWidget> self(this);
    try {
        if (!m_exportConsent->isChecked())
            throw Error(QStringLiteral("Acknowledge plaintext export first"));
        // An asker supplied from outside is preferred. Otherwise a dialog version is created on
        // first use, owned by m_defaultAsk and reused for later exports.
        if (!m_ask) {
            if (!m_defaultAsk)
                m_defaultAsk = std::make_unique<DialogDeviceAskUser>();
            m_ask = m_defaultAsk.get();
        }
        const QString name = m_ask->chooseSaveFile(this, interfaceText("New MP4 export (never overwrite)"),
                                                   QStringLiteral("MP4 (*.mp4)"), QStringLiteral("roomMediaExportFile"));
        // The widget may be destroyed while the file dialog is open, so it is checked first. An
        // empty name means no file was chosen and nothing is exported. Consent is read again here,
        // after the dialog.
        if (self && !name.isEmpty())
            m_engine->exportMp4(m_mediaFolder, m_binding, name, withAudio, m_exportConsent->isChecked());
    } catch (const std::exception &error) {
        if (self)
            m_status->setText(translated(error));
    }
}

// Shared by the Play button and the button in the review monitor, so both control the same player.
void SessionMediaWidget::togglePlay()
{
    if (m_player->state() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

// Moves the picture from the embedded view to a separate window that stays on top. The window is
// built on first use and reused; later calls only redirect the output and show it again.
void SessionMediaWidget::openReviewMonitor()
{
    if (m_receipt.isEmpty())
        return;
    if (!m_reviewWindow) {
        m_reviewWindow = new CameraMonitorDialog(this, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                           | Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint
                                                           | Qt::WindowCloseButtonHint);
        m_reviewWindow->setObjectName(QStringLiteral("roomMediaReviewWindow"));
        m_reviewWindow->setWindowTitle(interfaceText("Session media review — recorded audio / video"));
        auto *layout = new QVBoxLayout(m_reviewWindow);
        m_reviewVideo = new QVideoWidget(m_reviewWindow);
        layout->addWidget(m_reviewVideo, 1);
        auto *toggle = new QPushButton(interfaceText("Play / Pause"), m_reviewWindow);
        toggle->setObjectName(QStringLiteral("roomMediaReviewPlay"));
        layout->addWidget(toggle);
        connect(toggle, &QPushButton::clicked, this, &SessionMediaWidget::togglePlay);
        QPointer<SessionMediaWidget> self(this);
        // Closing the monitor pauses playback and gives the picture back to the embedded view,
        // which would otherwise stay blank. The guarded pointer covers a close that arrives after
        // the widget has gone.
        m_reviewWindow->closeHandler = [self] {
            if (!self)
                return;
            self->m_player->pause();
            self->m_player->setVideoOutput(self->m_video);
        };
        m_reviewWindow->resize(496, 320);
    }
    // Done on each opening and not just the first, because closing the monitor handed the output
    // back to the embedded view.
    m_player->setVideoOutput(m_reviewVideo);
    m_reviewWindow->show();
    m_reviewWindow->raise();
}

}
