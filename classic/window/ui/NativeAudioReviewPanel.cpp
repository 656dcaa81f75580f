/*
 * Shows playback controls and keeps buttons, status text and time display in step with a media
 * player owned elsewhere. User input goes out through the callbacks in m_actions and player events
 * come back through the on... handlers, so a click on Play changes nothing here until the player
 * reports its new state. The ready, seekable, failed and playback state fields decide which
 * controls work and which status text shows. A failure sticks, as nothing here clears m_failed.
 * The owner must call setDuration before positions mean anything, because they are clamped to a
 * duration that starts at 0.
 */
#include "classic/window/ui/NativeAudioReviewPanel.h"

#include "classic/window/AudioReviewText.h"
#include "evidence/InterfaceLanguage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

// Largest value of a 32-bit int. QSlider works in int, so a duration within this bound survives
// the casts in setDuration and onPlayerPositionChanged.
constexpr qint64 durationBound = 2147483647;

// Turns a failed lookup into an exception, so callers can use the returned entry without checking
// it.
InterfaceLanguage resolveOrThrow(const QString& code)
{
    InterfaceLanguage language;
    if (!resolveInterfaceLanguage(code, &language))
        throw std::runtime_error("audio_review_locale");
    return language;
}

}

NativeAudioReviewPanel::NativeAudioReviewPanel(Actions actions, const QString& language, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    // Resolved before any widget is built, so an unsupported language stops construction here. The
    // code of the resolved entry is kept, and the language box is searched for it below.
    m_language = resolveOrThrow(language).code;
    setObjectName(QStringLiteral("nativeAudioReviewPanel"));
    auto* layout = new QVBoxLayout(this);

    auto* languageRow = new QHBoxLayout;
    languageRow->addStretch();
    m_languageLabel = new QLabel(this);
    m_languageBox = new QComboBox(this);
    m_languageBox->setObjectName(QStringLiteral("nativeAudioReviewLanguage"));
    for (const InterfaceLanguage& l : supportedInterfaceLanguages())
        m_languageBox->addItem(l.englishName, l.code);
    // Selected before currentIndexChanged is connected, so applyLanguage does not run while most
    // of the widgets it writes to are still null.
    m_languageBox->setCurrentIndex(m_languageBox->findData(m_language, Qt::UserRole, Qt::MatchExactly));
    m_languageLabel->setBuddy(m_languageBox);
    languageRow->addWidget(m_languageLabel);
    languageRow->addWidget(m_languageBox);
    layout->addLayout(languageRow);

    m_limitations = new QLabel(this);
    m_limitations->setObjectName(QStringLiteral("nativeAudioReviewLimitations"));
    m_limitations->setTextFormat(Qt::PlainText);
    m_limitations->setWordWrap(true);
    layout->addWidget(m_limitations);

    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("nativeAudioReviewTime"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_time);

    m_positionSlider = new QSlider(Qt::Horizontal, this);
    m_positionSlider->setObjectName(QStringLiteral("nativeAudioReviewPosition"));
    m_positionSlider->setRange(0, 0);
    layout->addWidget(m_positionSlider);

    auto* buttons = new QHBoxLayout;
    const auto button = [this, buttons](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could
        // then trigger one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_play = button("nativeAudioReviewPlay");
    m_stop = button("nativeAudioReviewStop");
    m_export = button("nativeAudioExport");
    m_close = button("nativeAudioReviewClose");
    layout->addLayout(buttons);

    auto* volumeRow = new QHBoxLayout;
    m_volumeLabel = new QLabel(this);
    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("nativeAudioReviewVolume"));
    m_volume->setRange(0, 100);
    // Set before valueChanged is connected, so this starting value does not reach the setVolume
    // action.
    m_volume->setValue(70);
    m_volumeLabel->setBuddy(m_volume);
    m_mute = new QCheckBox(this);
    m_mute->setObjectName(QStringLiteral("nativeAudioReviewMute"));
    volumeRow->addWidget(m_volumeLabel);
    volumeRow->addWidget(m_volume);
    volumeRow->addWidget(m_mute);
    layout->addLayout(volumeRow);

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("nativeAudioPlaybackStatus"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setWordWrap(true);
    layout->addWidget(m_statusLabel);

    // An action may destroy the panel (Close): nothing here touches it after calling one.
    connect(m_play, &QPushButton::clicked, this, [this] {
        // Repeats the condition updateControls uses to enable the button, and tolerates an owner
        // that supplied no action.
        if (m_ready && !m_failed && m_actions.togglePlayback)
            m_actions.togglePlayback();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_actions.stop)
            m_actions.stop();
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (m_actions.exportWav)
            m_actions.exportWav();
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_actions.close)
            m_actions.close();
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int v) {
        if (m_actions.setVolume)
            m_actions.setVolume(v);
    });
    connect(m_mute, &QCheckBox::toggled, this, [this](bool b) {
        if (m_actions.setMuted)
            m_actions.setMuted(b);
    });
    connect(m_positionSlider, &QSlider::sliderPressed, this, [this] {
        if (m_actions.beginSeek)
            m_actions.beginSeek();
    });
    // Dragging changes just the shown time. The seek itself is requested once, on release, instead
    // of at each step of the drag.
    connect(m_positionSlider, &QSlider::sliderMoved, this, [this](int v) {
        m_position = v;
        updateTimeLabel();
    });
    connect(m_positionSlider, &QSlider::sliderReleased, this, [this] {
        // Checked again at release because the media can fail or stop being seekable while the
        // handle is held.
        if (canSeek() && m_actions.seekTo)
            m_actions.seekTo(m_positionSlider->value());
    });
    // Handles moves made without dragging, such as arrow keys and page steps. Drags raise this
    // signal too, so it is ignored while the handle is down and sliderReleased does the seek.
    connect(m_positionSlider, &QSlider::actionTriggered, this, [this](int) {
        if (m_positionSlider->isSliderDown() || !canSeek())
            return;
        // At this signal the slider has its new sliderPosition(), but value() still holds the old
        // one.
        const qint64 p = m_positionSlider->sliderPosition();
        // Both callbacks are copied to locals because beginSeek may destroy the panel, and
        // m_actions with it. The QPointer then becomes null and the seek is skipped.
        const auto begin = m_actions.beginSeek;
        const auto seek = m_actions.seekTo;
        QPointer<NativeAudioReviewPanel> alive(this);
        if (begin)
            begin();
        if (alive && seek)
            seek(p);
    });
    connect(m_languageBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) {
        m_language = m_languageBox->currentData(Qt::UserRole).toString();
        applyLanguage();
        // applyLanguage sets the title of the panel itself. When the panel sits inside another
        // window, that window's title has to be set separately.
        if (QWidget* top = window(); top && top != this)
            top->setWindowTitle(windowTitle());
    });

    // These run last because they write to the widgets created above. With m_ready still false,
    // Play, Stop and the position slider start disabled.
    applyLanguage();
    updateControls();
    updateTimeLabel();
}

NativeAudioReviewPanel::~NativeAudioReviewPanel() = default;

QString NativeAudioReviewPanel::text(int index) const
{
    return audioReviewText(m_language, unsigned(index));
}

bool NativeAudioReviewPanel::canSeek() const
{
    return m_ready && m_seekable && !m_failed;
}

// Rewrites each text from m_language, m_playbackState and m_status. The state handlers call it
// too, after changing those fields, so it must stay cheap to repeat and free of side effects on
// playback.
void NativeAudioReviewPanel::applyLanguage()
{
    const InterfaceLanguage language = resolveOrThrow(m_language);
    // Children without a direction of their own inherit this one, so the sliders and the time
    // label get an explicit direction further down.
    setLayoutDirection(language.layoutDirection);
    setWindowTitle(text(0));
    m_limitations->setText(text(1));
    // Text 3 is used while playing (state 1) and text 2 in every other state.
    m_play->setText(text(m_playbackState == 1 ? 3 : 2));
    m_stop->setText(text(4));
    m_export->setText(text(5));
    m_close->setText(text(6));
    m_volumeLabel->setText(text(7));
    m_volume->setAccessibleName(text(7));
    m_mute->setText(text(8));
    m_languageLabel->setText(text(9));
    m_languageBox->setAccessibleName(text(9));
    m_positionSlider->setAccessibleName(text(16));
    m_time->setAccessibleName(text(16));
    m_statusLabel->setText(text(m_status));
    // Time runs left to right in every language.
    for (QWidget* w : {static_cast<QWidget*>(m_positionSlider), static_cast<QWidget*>(m_volume),
                       static_cast<QWidget*>(m_time)})
        w->setLayoutDirection(Qt::LeftToRight);
    m_positionSlider->setInvertedAppearance(false);
    m_positionSlider->setInvertedControls(false);
}

// Must be called after a change to m_ready, m_failed, m_seekable or m_duration. Export and Close
// are left alone, so they stay usable after a playback failure.
void NativeAudioReviewPanel::updateControls()
{
    const bool playable = m_ready && !m_failed;
    m_play->setEnabled(playable);
    m_stop->setEnabled(playable);
    // With a duration of 0 the slider range is 0 to 0, and there is nowhere to seek.
    m_positionSlider->setEnabled(canSeek() && m_duration > 0);
}

void NativeAudioReviewPanel::updateTimeLabel()
{
    m_time->setText(formatAudioReviewTime(m_position) + QStringLiteral(" / ") + formatAudioReviewTime(m_duration));
}

void NativeAudioReviewPanel::setDuration(qint64 milliseconds)
{
    // Checked before anything is assigned, so a rejected duration leaves the old range and
    // position intact.
    if (milliseconds < 0 || milliseconds > durationBound)
        throw std::runtime_error("audio_review_duration_bound");
    m_duration = milliseconds;
    // Keeps the position inside a shorter duration: at 5000 ms, a new duration of 3000 gives
    // position 3000.
    m_position = std::min(m_position, milliseconds);
    m_positionSlider->setRange(0, int(milliseconds));
    updateTimeLabel();
    updateControls();
}

// States are 1 playing, 2 paused, 3 ended and 0 stopped. Enabling does not depend on them, so
// updateControls is not needed here.
void NativeAudioReviewPanel::setPlaybackState(int state)
{
    m_playbackState = state;
    // After a failure the state is still recorded but the failure status stays. Otherwise state 2
    // gives status 13, and state 0 gives 11 when the media is ready or 10 when it is not.
    if (!m_failed)
        m_status = state == 1 ? 12 : state == 2 ? 13 : state == 3 ? 14 : (m_ready ? 11 : 10);
    applyLanguage();
}

void NativeAudioReviewPanel::markPlaybackFailed()
{
    m_failed = true;
    m_status = 15;
    updateControls();
    applyLanguage();
}

void NativeAudioReviewPanel::showStatus(int index)
{
    // The index stays until another handler assigns m_status, and it survives a language change
    // because the number is stored, not the text.
    m_status = index;
    applyLanguage();
}

void NativeAudioReviewPanel::onMediaStatusChanged(QMediaPlayer::MediaStatus status)
{
    if (status == QMediaPlayer::InvalidMedia) {
        markPlaybackFailed();
        return;
    }
    // Stalled and buffering media count as ready, so a pause in data does not disable the
    // controls. Loading, absent and unknown media do not.
    m_ready = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::StalledMedia
        || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::BufferedMedia
        || status == QMediaPlayer::EndOfMedia;
    // While playing or paused, the status set by setPlaybackState is kept, so buffering changes do
    // not overwrite it.
    if (!m_failed && m_playbackState != 1 && m_playbackState != 2)
        m_status = m_ready ? 11 : 10;
    updateControls();
    applyLanguage();
    // The end can be reported here or through onPlayerStateChanged first. Both set state 3 and
    // status 14, so the order does not matter.
    if (status == QMediaPlayer::EndOfMedia) {
        m_playbackState = 3;
        if (!m_failed)
            m_status = 14;
        applyLanguage();
    }
}

void NativeAudioReviewPanel::onPlayerStateChanged(QMediaPlayer::State state, QMediaPlayer::MediaStatus current)
{
    // QMediaPlayer has no ended state: it reports stopped, and the media status tells a natural
    // end (3) from a plain stop (0).
    setPlaybackState(state == QMediaPlayer::PlayingState   ? 1
                     : state == QMediaPlayer::PausedState  ? 2
                     : current == QMediaPlayer::EndOfMedia ? 3
                                                           : 0);
}

void NativeAudioReviewPanel::onPlayerPositionChanged(qint64 position)
{
    // Player progress is ignored during a drag, as it would pull the handle away from the user.
    if (m_positionSlider->isSliderDown())
        return;
    // Clamped to the known duration: 5200 with a duration of 5000 becomes 5000, and any position
    // becomes 0 while the duration is 0.
    const qint64 p = position <= 0 ? 0 : std::min(position, m_duration);
    m_position = p;
    // setValue raises neither sliderMoved nor actionTriggered here, so following the player does
    // not request a seek.
    m_positionSlider->setValue(int(p));
    updateTimeLabel();
}

void NativeAudioReviewPanel::onSeekableChanged(bool seekable)
{
    m_seekable = seekable;
    updateControls();
}

void NativeAudioReviewPanel::onPlayerVolumeChanged(int volume)
{
    // Signals are blocked so that a volume reported by the player is not sent back to it through
    // setVolume. The earlier blocking state is restored, not just switched off.
    const bool blocked = m_volume->blockSignals(true);
    m_volume->setValue(std::clamp(volume, 0, 100));
    m_volume->blockSignals(blocked);
}

void NativeAudioReviewPanel::onPlayerMutedChanged(bool muted)
{
    // Blocked for the same reason as the volume: toggled would call setMuted again.
    const bool blocked = m_mute->blockSignals(true);
    m_mute->setChecked(muted);
    m_mute->blockSignals(blocked);
}

void NativeAudioReviewPanel::onPlayerError(QMediaPlayer::Error error)
{
    if (error != QMediaPlayer::NoError)
        markPlaybackFailed();
}
