/*
 * Plays a local video through VLC objects in a small dialog with play and pause buttons and a
 * position slider. The constructor builds the form, probes the runtime and creates the player only
 * if the probe succeeds; otherwise m_player stays null and the playback methods return early.
 * loadVideo() has to open a video before seekTo() can move within it. The slider counts in the
 * player's length units while the player takes a fraction from 0 to 1, so the slots convert
 * between the two in both directions.
 */
#include "classic/ui/PlayerDialog.h"

#include "classic/ui/MediaRuntimeFailure.h"
#include "classic/ui/VlcCommon.h"
#include "classic/ui/VlcInstance.h"
#include "classic/ui/VlcMedia.h"
#include "classic/ui/VlcMediaPlayer.h"
#include "classic/ui/VlcWidgetVideo.h"

#include <QCoreApplication>
#include <QGraphicsView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QThread>

#include <algorithm>

namespace {

QString playerText(const char* source)
{
    return QCoreApplication::translate("PlayerDialog", source, "kestrilon-interface-1");
}

}

PlayerDialog::PlayerDialog(QWidget* parent, const QString& languageCode)
    : PlayerDialog(parent, languageCode, VlcCommon::args())
{
}

PlayerDialog::PlayerDialog(QWidget* parent, const QString& languageCode, const QStringList& baseArguments)
    : QDialog(parent)
{
    setupForm();
    const QStringList arguments = vlcArguments(baseArguments);
    // The probe gets the same arguments as the instance below, so its verdict holds for the set
    // that is really used.
    if (m_runtime.probe(arguments)) {
        m_instance = new VlcInstance(arguments, m_videoArea);
        m_player = new VlcMediaPlayer(m_instance);
        m_video = new VlcWidgetVideo(m_player, m_videoArea);
        m_player->setVideoWidget(m_video);
        connect(m_player, &VlcMediaPlayer::positionChanged, this, &PlayerDialog::positionChanged);
        connect(m_player, &VlcMediaPlayer::stopped, this, &PlayerDialog::stopped);
        return;
    }
    // The controls are hidden and disabled but not deleted, so their pointers stay valid in
    // player-less mode.
    m_videoArea->hide();
    m_play->hide();
    m_pause->hide();
    m_position->hide();
    m_play->setEnabled(false);
    m_pause->setEnabled(false);
    m_position->setEnabled(false);
    // setupForm() fixed the size at 400 by 400. Without lifting the maximum first, the resize to
    // 650 would be held at 400.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(650, 400);
    m_grid->addWidget(new MediaRuntimeFailure(this, languageCode), 0, 0);
}

PlayerDialog::~PlayerDialog()
{
    // Each object goes before the ones it was built on: the video widget, the player, the medium,
    // then the instance. Leaving this to Qt's parent cleanup would not give that order. Without a
    // player these pointers are null, and deleting null does nothing.
    delete m_video;
    m_video = nullptr;
    delete m_player;
    m_player = nullptr;
    delete m_media;
    m_media = nullptr;
    delete m_instance;
    m_instance = nullptr;
}

void PlayerDialog::setupForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("PlayerDialog"));
    resize(400, 400);
    setMinimumSize(400, 400);
    setMaximumSize(400, 400);
    m_grid = new QGridLayout(this);
    m_grid->setObjectName(QStringLiteral("gridLayout"));

    m_videoArea = new QGraphicsView(this);
    m_videoArea->setObjectName(QStringLiteral("graphicsView"));
    m_videoArea->setEnabled(true);
    m_videoArea->setMinimumSize(250, 0);
    m_videoArea->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_grid->addWidget(m_videoArea, 0, 0);

    m_controls = new QHBoxLayout;
    m_controls->setObjectName(QStringLiteral("horizontalLayout"));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    m_play = new QPushButton(this);
    m_play->setObjectName(QStringLiteral("play"));
    m_play->setLocale(english);
    m_controls->addWidget(m_play);
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("pause"));
    m_pause->setLocale(english);
    m_controls->addWidget(m_pause);
    m_position = new QSlider(Qt::Horizontal, this);
    m_position->setObjectName(QStringLiteral("position"));
    m_controls->addWidget(m_position);
    m_grid->addLayout(m_controls, 3, 0, 1, 1);

    setWindowTitle(playerText("Video review"));
    m_play->setText(playerText("Play"));
    m_pause->setText(playerText("Pause"));
    // Binds slots such as on_play_clicked() to children by object name, so it must come after the
    // widgets are named. Renaming "play", "pause" or "position" would silently break the link.
    QMetaObject::connectSlotsByName(this);
}

QStringList PlayerDialog::vlcArguments(const QStringList& base)
{
    QStringList arguments = base;
    // Removing first keeps the two stats switches from both being present: "--no-stats", "--quiet"
    // becomes "--quiet", "--stats", "--no-plugins-cache".
    arguments.removeAll(QStringLiteral("--no-stats"));
    arguments << QStringLiteral("--stats") << QStringLiteral("--no-plugins-cache");
    return arguments;
}

void PlayerDialog::showPlaying()
{
    m_pause->setEnabled(true);
    m_play->setEnabled(false);
}

void PlayerDialog::showPaused()
{
    m_pause->setEnabled(false);
    m_play->setEnabled(true);
}

void PlayerDialog::waitForPlayback()
{
    // Polls up to ten times at 100 ms, blocking the calling thread for about a second at most. If
    // the player is still opening or buffering by then, the video size and the slider range are
    // left as they were.
    for (int attempt = 0; attempt < 10; ++attempt) {
        QThread::msleep(100);
        const VlcMediaPlayer::State state = m_player->state();
        if (state == VlcMediaPlayer::Idle || state == VlcMediaPlayer::Opening
            || state == VlcMediaPlayer::Buffering)
            continue;
        m_video->resize(m_videoArea->size());
        m_video->show();
        m_position->setRange(0, m_player->length());
        return;
    }
}

void PlayerDialog::loadVideo(const QByteArray& utf8Path, bool play)
{
    if (!m_player)
        return;
    const QString path = QString::fromUtf8(utf8Path);
    delete m_media;
    m_media = new VlcMedia(path, true, m_instance);
    m_player->open(m_media);
    // Playback starts even when the caller wants a paused video, because the wait below needs the
    // player to leave its opening states before the length is read; the pause follows after that.
    m_player->play();
    showPlaying();
    waitForPlayback();
    if (!play) {
        m_player->pause();
        showPaused();
    }
}

void PlayerDialog::seekTo(qint32 milliseconds)
{
    // Recorded before any check, so requestedPosition() reports the request even without a player
    // or a loaded video.
    m_requestedPosition = milliseconds;
    if (!m_player)
        return;
    const VlcMediaPlayer::State state = m_player->state();
    if (state == VlcMediaPlayer::Playing) {
        m_player->pause();
        showPaused();
    } else if (state != VlcMediaPlayer::Paused) {
        return;
    }
    const int length = m_player->length();
    if (length > 0) {
        // With a length of 20000, a request for 5000 gives 0.25, and one for 25000 is clamped to
        // 20000 and gives 1.0.
        const qint32 clamped = std::min<qint32>(std::max<qint32>(milliseconds, 0), length);
        m_player->setPosition(float(clamped) / float(length));
    }
    // QSlider limits the value to its own range. Outside a drag this does not emit sliderMoved, so
    // it does not come back as a second seek.
    m_position->setValue(milliseconds);
}

void PlayerDialog::stopAndHide()
{
    if (m_player)
        m_player->stop();
    hide();
}

void PlayerDialog::on_play_clicked()
{
    if (!m_player)
        return;
    m_player->play();
    showPlaying();
    waitForPlayback();
}

void PlayerDialog::on_pause_clicked()
{
    if (!m_player)
        return;
    m_player->pause();
    showPaused();
}

void PlayerDialog::on_position_sliderMoved(int position)
{
    if (!m_player)
        return;
    const int length = m_player->length();
    // Guards the division below while the length is still unknown or zero.
    if (length <= 0)
        return;
    m_player->setPosition(float(std::min(std::max(position, 0), length)) / float(length));
}

void PlayerDialog::positionChanged(float position)
{
    if (!m_player)
        return;
    // The reverse of the slider's conversion: 0.25 of a length of 20000 puts the handle at 5000.
    m_position->setValue(static_cast<int>(float(m_player->length()) * position));
}

void PlayerDialog::stopped()
{
    if (!m_player)
        return;
    // Leaves the buttons in the paused state, so Play is available again once the player reports a
    // stop.
    m_player->pause();
    showPaused();
}
