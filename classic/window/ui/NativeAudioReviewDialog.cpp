/*
 * Opens a prepared room-audio recording for listening and for export as a WAV file. The dialog's
 * constructor checks the stored receipt, runs a background preparation job, checks the receipt
 * again, and then holds the WAV file open while a media player reads it by path. The panel's
 * requests reach the player through callbacks, and the player's signals carry its state back.
 * Preparation and export share one job runner, which waits in a nested event loop, so objects may
 * be deleted during the wait and are checked afterwards.
 */
#include "classic/window/ui/NativeAudioReviewDialog.h"

#include "audio/NativeAudioPreparedReview.h"
#include "classic/window/AudioReviewText.h"
#include "classic/window/ui/NativeAudioReviewPanel.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/LockedEvidenceFile.h"
#include "next/handoff/PreparedSessionReceipt.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

const char* readCopyFailed =
    "Room audio read/copy verification failed. Retain partial files; never overwrite or replay automatically.";

// The box is held by a guarded pointer because exec runs an event loop in which the parent, and
// the box with it, may be deleted; the final delete is then a harmless delete of null.
bool defaultConfirm(QWidget* parent, const QString& title, const QString& text, const QString& confirm,
                    const QString& cancel)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text,
                                                QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->button(QMessageBox::Yes)->setText(confirm);
    box->button(QMessageBox::No)->setText(cancel);
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

// Cancelling gives an empty string, which exportWav takes as giving up.
QString defaultDestination(QWidget* parent, const QString& caption, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

// JSON numbers are doubles, hence the cast; a missing or non-numeric id becomes 0.
qint32 sessionIdOfNativeAudioReviewDialog(const QJsonObject& record)
{
    return qint32(record.value(QStringLiteral("session_id")).toDouble());
}

}

// Throws unless the review is valid, the opened file has exactly the prepared byte count and its
// identity check passes. It keeps a shared reference to the review, so the review lives at least
// as long as this object.
NativeAudioReviewSourceFile::NativeAudioReviewSourceFile(std::shared_ptr<const NativeAudioPreparedReview> r)
{
    if (!r || !r->isValid())
        throw KestrilonNext::Error(QString::fromLatin1(readCopyFailed));
    review = r;
    record = r->evidence;
    wavPath = r->wavPath;
    wavSha256 = r->wavSha256.toLatin1();
    byteCount = qint64(r->fileBytes);
    file = std::make_unique<LockedEvidenceFile>(r->wavLease);
    if (file->size() != byteCount)
        throw KestrilonNext::Error(QString::fromLatin1(readCopyFailed));
    file->verifyIdentity();
}

NativeAudioReviewSourceFile::~NativeAudioReviewSourceFile()
{
    if (file)
        file->close();
}

// Resolves links in the folder but keeps the file name as typed, since the file itself need not
// exist yet. If /data/out links to /srv/wav, choosing /data/out/a.wav gives /srv/wav/a.wav.
QString realExportDestination(const QString& chosen)
{
    const QFileInfo info(chosen);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        return chosen; // a missing folder: the export itself refuses it
    return folder + QLatin1Char('/') + info.fileName();
}

// A failed check throws, so a caller never gets a dialog without a verified source. It starts
// without a parent: the parent may be deleted while the preparation job waits, and would take a
// half-built child with it.
NativeAudioReviewDialog::NativeAudioReviewDialog(const QString& classicDatabase, const QString& sessionsFolder,
                                                 const QJsonObject& preparedSession, QWidget* parent,
                                                 const QString& language)
    : QDialog(nullptr)
{
    m_questions.confirmExport = defaultConfirm;
    m_questions.chooseDestination = defaultDestination;
    InterfaceLanguage resolved;
    if (!resolveInterfaceLanguage(language, &resolved))
        throw KestrilonNext::Error(QStringLiteral("audio_review_locale"));
    const QString code = resolved.code;
    const QPointer<QWidget> parentGuard(parent);

    if (loadVerifiedPreparedReceipt(classicDatabase, sessionsFolder, sessionIdOfNativeAudioReviewDialog(preparedSession)) != preparedSession)
        throw KestrilonNext::Error(QStringLiteral("Room audio identity unavailable"));
    // Declared outside the block so that the result outlives the job, which is destroyed at the
    // closing brace.
    NativeAudioReviewCompletionPtr completion;
    {
        NativeAudioReviewJob job;
        if (!job.startPrepare(NativeAudioReviewSource{sessionsFolder, preparedSession}))
            throw KestrilonNext::Error(QStringLiteral("Room audio preparation unavailable"));
        completion = runAudioReviewJob(job, parent, audioReviewText(code, 23), code);
    }
    // The raw parent pointer only tells whether a parent was given; the guard tells whether it
    // survived the wait.
    if (!completion || completion->result.value(QStringLiteral("success")) != QJsonValue(true) || !completion->review
        || (parent && !parentGuard))
        throw KestrilonNext::Error(audioReviewText(code, 24));
    // Events were handled while the job ran, so the receipt may have changed since the first
    // comparison.
    if (loadVerifiedPreparedReceipt(classicDatabase, sessionsFolder, sessionIdOfNativeAudioReviewDialog(preparedSession)) != preparedSession)
        throw KestrilonNext::Error(QStringLiteral("Room audio identity changed"));
    m_review = completion->review;
    m_source = std::make_unique<NativeAudioReviewSourceFile>(m_review);

    // Setting a parent resets the window flags unless they are passed along; without them the
    // dialog would become an embedded child widget.
    if (parent)
        setParent(parent, windowFlags());
    setObjectName(QStringLiteral("nativeAudioReviewDialog"));
    resize(760, 340);
    auto* layout = new QVBoxLayout(this);

    m_player = new QMediaPlayer(this);
    m_player->setObjectName(QStringLiteral("nativeAudioReviewPlayer"));
    m_player->setVolume(70);

    NativeAudioReviewPanel::Actions actions;
    actions.togglePlayback = [this] {
        if (m_player->state() == QMediaPlayer::PlayingState) {
            m_player->pause();
            return;
        }
        // At the end of the media the position returns to zero first, so the same button replays
        // from the beginning.
        if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
            m_player->setPosition(0);
        m_player->play();
    };
    actions.stop = [this] { m_player->stop(); };
    actions.exportWav = [this] { exportWav(); };
    actions.close = [this] { accept(); };
    // Seeking pauses playback, and neither seek callback resumes it.
    actions.beginSeek = [this] { m_player->pause(); };
    actions.seekTo = [this](qint64 ms) { m_player->setPosition(ms); };
    actions.setVolume = [this](int v) { m_player->setVolume(v); };
    actions.setMuted = [this](bool m) { m_player->setMuted(m); };
    m_panel = new NativeAudioReviewPanel(actions, code, this);
    layout->addWidget(m_panel);
    setWindowTitle(m_panel->windowTitle());
    // The recorded duration stands until the player reports its own.
    m_panel->setDuration(qint64(m_source->record.value(QStringLiteral("duration_ms")).toDouble()));

    NativeAudioReviewPanel* panel = m_panel;
    QMediaPlayer* player = m_player;
    connect(player, &QMediaPlayer::stateChanged, this,
            [panel, player](QMediaPlayer::State s) { panel->onPlayerStateChanged(s, player->mediaStatus()); });
    connect(player, &QMediaPlayer::positionChanged, panel, [panel](qint64 p) { panel->onPlayerPositionChanged(p); });
    connect(player, &QMediaPlayer::seekableChanged, panel, [panel](bool b) { panel->onSeekableChanged(b); });
    connect(player, &QMediaPlayer::volumeChanged, panel, [panel](int v) { panel->onPlayerVolumeChanged(v); });
    connect(player, &QMediaPlayer::mutedChanged, panel, [panel](bool m) { panel->onPlayerMutedChanged(m); });
    // setDuration may throw, and an exception must not escape a slot into Qt's event loop; here it
    // ends playback and marks it failed.
    connect(player, &QMediaPlayer::durationChanged, panel, [panel, player](qint64 d) {
        try {
            panel->setDuration(d);
        } catch (const std::exception&) {
            player->stop();
            panel->markPlaybackFailed();
        }
    });
    connect(player, &QMediaPlayer::mediaStatusChanged, panel,
            [panel](QMediaPlayer::MediaStatus s) { panel->onMediaStatusChanged(s); });
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), panel,
            [panel](QMediaPlayer::Error e) { panel->onPlayerError(e); });
    // The finished signal covers accepting and rejecting alike, so closing by either way silences
    // the player.
    connect(this, &QDialog::finished, player, &QMediaPlayer::stop);

    if (!m_source->file || !m_source->file->isOpen())
        throw KestrilonNext::Error(QString::fromLatin1(readCopyFailed));
    // Checked again just before the player is given the path, because it opens the file by name
    // and not through the handle held here.
    m_source->file->verifyIdentity();
    m_player->setMedia(QUrl::fromLocalFile(m_source->wavPath));
    // Without a media back end the player reports no error at all; the panel would read
    // "Loading" for ever.
    if (m_player->availability() != QMultimedia::Available || m_player->error() != QMediaPlayer::NoError)
        m_panel->markPlaybackFailed();
}

// The player goes first, so that it stops using the WAV before the source closes its handle. Left
// to Qt's child clean-up, it would outlive both members.
NativeAudioReviewDialog::~NativeAudioReviewDialog()
{
    if (m_player) {
        m_player->stop();
        delete m_player;
        m_player = nullptr;
    }
    m_review.reset();
    m_source.reset();
}

// Confirms, asks for a destination, then runs the export job. Each of these steps may run an event
// loop in which this dialog is deleted, so the guard is tested before any member is touched again.
// Playback stays stopped even if the user backs out.
void NativeAudioReviewDialog::exportWav()
{
    QPointer<NativeAudioReviewDialog> alive(this);
    m_player->stop();
    const QString code = m_panel->language();
    // An unset confirmation callback counts as a refusal.
    const bool confirmed = m_questions.confirmExport
        && m_questions.confirmExport(this, audioReviewText(code, 19), audioReviewText(code, 20),
                                     audioReviewText(code, 18), audioReviewText(code, 17));
    if (!alive || !confirmed)
        return;
    const QString chosen = m_questions.chooseDestination
        ? m_questions.chooseDestination(this, audioReviewText(code, 21), audioReviewText(code, 22))
        : QString();
    if (!alive || chosen.isEmpty())
        return;
    NativeAudioReviewJob job;
    if (!job.startExport(m_review, realExportDestination(chosen), true)) {
        m_panel->showStatus(26);
        return;
    }
    const NativeAudioReviewCompletionPtr completion = runAudioReviewJob(job, this, audioReviewText(code, 25), code);
    if (!alive)
        return;
    // A cancelled job returns null and a result may lack the success field; both show status 26,
    // as does an export that could not start.
    const bool verified = completion && completion->result.value(QStringLiteral("success")) == QJsonValue(true);
    m_panel->showStatus(verified ? 27 : 26);
}

// Blocks the caller, but not the event loop, until the job finishes or is cancelled. Returns the
// completion, or null on cancellation or when the progress dialog is deleted. A completion may
// itself report failure, so callers must still test its success field.
NativeAudioReviewCompletionPtr NativeAudioReviewDialog::runAudioReviewJob(NativeAudioReviewJob& job, QWidget* parent,
                                                                          const QString& text,
                                                                          const QString& language)
{
    // A range of 0 to 0 shows a busy indicator without a percentage.
    QPointer<QProgressDialog> progress =
        new QProgressDialog(text, audioReviewText(language, 17), 0, 0, parent);
    progress->setObjectName(QStringLiteral("nativeAudioReviewWorkProgress"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    auto stored = std::make_shared<NativeAudioReviewCompletionPtr>();
    // With the progress dialog as context, the slot runs in the dialog's thread even if the job
    // emits from another. The result is stored before accept ends exec, so it is there when the
    // wait returns.
    const QMetaObject::Connection finished =
        QObject::connect(&job, &NativeAudioReviewJob::finished, progress.data(),
                         [stored, progress](const NativeAudioReviewCompletionPtr& completion) {
                             *stored = completion;
                             if (progress)
                                 progress->accept();
                         });
    QObject::connect(progress.data(), &QProgressDialog::canceled, &job, &NativeAudioReviewJob::requestCancel);
    // If the parent is deleted during the wait, the progress dialog goes too, and this asks the
    // job to stop.
    QObject::connect(progress.data(), &QObject::destroyed, &job, &NativeAudioReviewJob::requestCancel);
    int answer = QDialog::Rejected;
    try {
        answer = progress->exec();
    } catch (...) {
        QObject::disconnect(finished);
        delete progress.data();
        throw;
    }
    // From here a late completion can no longer change the stored result.
    QObject::disconnect(finished);
    // All three must hold: if the user cancels just as the job finishes, a result may be stored
    // while the answer is Rejected, and it is dropped.
    if (progress && answer == QDialog::Accepted && *stored) {
        const NativeAudioReviewCompletionPtr completion = *stored;
        job.releaseCompletion(completion);
        delete progress.data();
        return completion;
    }
    job.requestCancel();
    stored->reset();
    delete progress.data();
    return nullptr;
}
