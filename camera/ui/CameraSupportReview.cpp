// Review of a recorded session: its camera record, decoded video frames and playback.
#include "camera/ui/CameraSupport.h"

#include "camera/CameraEvidenceFiles.h"
#include "camera/CameraRecordReader.h"
#include "camera/VideoReviewProtocol.h"
#include "camera/ui/CameraMonitorDialog.h"
#include "camera/ui/CameraPreview.h"
#include "evidence/InterfaceText.h"
#include "platform/ChildProcess.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QSlider>

#include <algorithm>
#include <limits>

namespace {

const char* const limitText = "Camera review exceeds safety limits; legacy chart review remains available.";
const char* const decodeFailedText = "Recorded video frame could not be decoded; no replacement frame was invented.";
const char* const decodeTimeoutText = "Recorded video decoder timed out; graph review remains available.";
constexpr int reviewHelperWaitMs = 1000;
// Counted in graph samples, which showRecordedPosition() derives at 60 per second: 180 samples are
// 3000 ms.
constexpr qint64 freshSamples = 180;
constexpr int maxReviewImageSide = 8192;

// The declared size is checked before any pixels are decoded, so an oversized image costs no large
// allocation. A null image stands for every failure, including a format that does not tell its
// size in advance.
QImage decodeStill(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > maxReviewImageSide || declared.height() > maxReviewImageSide)
        return QImage();
    return reader.read();
}

// Zero counts as forward, so the result can be added to a frame number and always moves by one.
int normalisedDirection(int direction)
{
    return direction < 0 ? -1 : 1;
}

}

QString CameraSupport::videoReviewScript() const
{
    return QFileInfo(m_settings.helperScript).absolutePath() + QStringLiteral("/video_review.py");
}

// Everything live is ended first, then the old review is cleared, and only then is the record
// loaded and the video helper started. After a false answer from the loading steps
// m_reviewSessionId already names the new session, while m_review is still empty.
bool CameraSupport::openRecordedReview(int sessionId, bool graphSynchronized)
{
    // Handlers run on the way may delete this object. `self` turns null then, and no member may be
    // touched afterwards.
    QPointer<CameraSupport> self(this);
    closeSession();
    if (!self)
        return false;
    stop();
    stopReviewHelper();
    m_playbackTimer.stop();

    m_reviewSessionId = sessionId;
    m_graphSynchronized = graphSynchronized;
    ensureMonitorDialog();
    m_review = CameraRecordLoad();
    m_reviewFile.close();
    m_sampleIndexTable.clear();
    m_currentRow = -1;
    resetLiveState();
    // Through the guard: a show it still owes to the live monitor (hidden for a modal dialog, such
    // as the session list that chose this review) is dropped with it.
    m_modalGuard->setMonitorVisible(false);
    clearPreview();
    setMeasurementsText(QString());
    m_reviewSlider->setVisible(false);

    QFile& file = m_reviewFile;
    if (!CameraEvidenceFiles::openRegularFile(recordFilePath(sessionId), file))
        return false;
    m_recordPath = recordFilePath(sessionId);
    // Growing two dozen series of a million samples frame by frame would copy them over and over.
    m_series.reserve(CameraRecordReader::lastGraphIndex(file, file.size()) + 1);
    // Graph values go straight into m_series while the record is read, so they are not held a
    // second time in `load`.
    CameraRecordLoad load = CameraRecordReader::load(file, file.size(), sessionId,
                                                     [this](const float* values, qint64 index) {
                                                         m_series.write(values, index);
                                                     });
    m_largeRecord = load.largeRecord;
    m_receiptRequired = load.receiptRequired;
    // Each failing outcome closes the file and returns before m_review is assigned, so the row and
    // slider methods keep finding an empty review.
    switch (load.outcome) {
    case CameraRecordLoad::Outcome::NotThisRecord:
        file.close();
        return false;
    case CameraRecordLoad::Outcome::LimitExceeded:
        file.close();
        emit statusChanged(trInterfaceText(QString::fromLatin1(limitText)));
        return false;
    case CameraRecordLoad::Outcome::NoFrames:
        file.close();
        clearPreview();
        setMeasurementsText(QString());
        setMonitorStatus(interfaceTextArgs("Recorded mode: %1. No computer-camera frames in this exam.", {load.provider}));
        return false;
    case CameraRecordLoad::Outcome::Loaded:
        break;
    }
    // The table must be moved out before `load` itself is moved on the next line. Lookups by graph
    // position use m_sampleIndexTable, not the member left in m_review.
    m_sampleIndexTable = std::move(load.sampleIndexTable);
    m_review = std::move(load);
    // A small record's rows are all in memory; a large record's are read back from the file.
    if (m_largeRecord)
        CameraRecordReader::holdFile(m_review, file);
    else
        file.close();

    {
        // Unblocked, these calls would emit valueChanged as if the user had moved the slider.
        const QSignalBlocker blocker(m_reviewSlider);
        m_reviewSlider->setRange(0, m_review.rowCount - 1);
        m_reviewSlider->setValue(0);
    }
    const bool verified = hasVerifiedRecordedVideo();
    // Video is an addition: when the receipt, the interpreter or the script is missing, the
    // measurements are still reviewed without it.
    if (verified && QFileInfo(m_settings.pythonExecutable).isFile() && QFileInfo(videoReviewScript()).isFile()) {
        m_reviewHelper->setProgram(m_settings.pythonExecutable);
        m_reviewHelper->setArguments({QStringLiteral("-u"), videoReviewScript(),
                                      CameraEvidenceFiles::faceVideoPath(m_sessionsFolder, sessionId)});
        m_reviewHelper->start(QIODevice::ReadWrite);
        // The metadata request goes first because sendReviewFrameRequest() holds frame requests
        // back until the frame count has arrived.
        if (m_reviewHelper->waitForStarted(reviewHelperWaitMs) && m_reviewHelper->state() == QProcess::Running)
            m_reviewHelper->write(VideoReviewProtocol::metadataRequest());
    }
    showRecordedRow(0, false, 1);
    if (!self)
        return false;
    setMonitorStatus(m_graphSynchronized
                         ? trInterface("Recorded computer camera measurements. New recordings follow the graph cursor; "
                                       "older sidecars use their own slider.")
                         : trInterface("Recorded computer camera measurements. Camera review is independent of graph "
                                       "playback."));
    // Replaces the status set just above, but only where a video file exists. A session without
    // any video keeps the ordinary text.
    if (!verified && QFileInfo(CameraEvidenceFiles::faceVideoPath(m_sessionsFolder, sessionId)).isFile())
        setMonitorStatus(trInterface("Camera measurements loaded, but video finalization is not verified. The video "
                                     "is not presented as a completed recording."));
    m_reviewSlider->setVisible(true);
    return true;
}

void CameraSupport::closeRecordedReview()
{
    m_review = CameraRecordLoad();
    m_reviewFile.close();
    m_recordPath.clear();
    m_largeRecord = false;
    m_receiptRequired = false;
    m_sampleIndexTable.clear();
    m_currentRow = -1;
    // Cleared before stopReviewHelper(), which waits for the process: output read during that wait
    // then meets readReviewHelperOutput()'s test for a closed review and is thrown away.
    m_reviewSessionId = -1;
    m_graphSynchronized = true;
    m_playbackTimer.stop();
    stopReviewHelper();
}

QJsonObject CameraSupport::recordedRow(int row) const
{
    return CameraRecordReader::rowOf(m_review, m_reviewFile, row, false);
}

QJsonObject CameraSupport::fullRecordedRow(int row) const
{
    return CameraRecordReader::rowOf(m_review, m_reviewFile, row, true);
}

// Turns a graph time into the last camera row at or before it, shows that row and then settles the
// video frame. The two ends of the graph override the row's own frame with the last or the first
// frame of the video.
void CameraSupport::showRecordedPosition(qint64 elapsedMs, bool stepping, int direction, bool atEnd)
{
    if (m_review.rowCount == 0 || m_sessionId > 0)
        return;
    QPointer<CameraSupport> self(this);
    m_lastFrameOnMetadata = atEnd;
    const qint64 ms = qMax<qint64>(0, elapsedMs);
    // Rounds up to a whole sample at 60 per second: 1000 ms gives 60 and 1001 ms gives 61. The
    // comparison catches times whose product with 60, plus 999, would overflow, and uses the
    // largest possible sample for them.
    const qint64 sample = ms > (std::numeric_limits<qint64>::max() - 999) / 60 ? std::numeric_limits<qint64>::max() / 1000
                                                                                : (ms * 60 + 999) / 1000;
    int candidate = -1;
    qint64 candidateSample = -1;
    if (!m_sampleIndexTable.isEmpty()) {
        // Needs the table in ascending order of sample. With entries at 10, 20 and 30 and sample
        // 25, the search stops at 30 and the entry before it, 20, is taken; a sample below 10
        // finds none.
        const auto above = std::upper_bound(m_sampleIndexTable.cbegin(), m_sampleIndexTable.cend(), sample,
                                            [](qint64 s, const QPair<qint64, int>& entry) { return s < entry.first; });
        if (above != m_sampleIndexTable.cbegin()) {
            candidate = (above - 1)->second;
            candidateSample = (above - 1)->first;
        }
    }
    // A row exactly 180 samples old is still shown; at 181 the preview and measurements are
    // emptied, so old evidence does not pass for current.
    if (candidate < 0 || sample - candidateSample > freshSamples) {
        clearPreview();
        setMeasurementsText(trInterface("No synchronized fresh camera evidence at this graph position."));
    } else {
        {
            // The graph is leading here. An unblocked change could come back through
            // onReviewSliderMoved(), which asks the graph for a position and drops the stepping
            // direction.
            const QSignalBlocker blocker(m_reviewSlider);
            m_reviewSlider->setValue(candidate);
        }
        showRecordedRow(candidate, stepping, direction);
        if (!self)
            return;
    }
    // When the frame count is not known yet this branch is skipped; m_lastFrameOnMetadata then
    // makes readReviewHelperOutput() choose the last frame once the count arrives.
    if (elapsedMs > 0 && atEnd && m_videoFrameCount > 0) {
        requestReviewFrame(m_videoFrameCount - 1, stepping, direction);
    } else if (elapsedMs <= 0 && m_reviewHelper->state() == QProcess::Running) {
        m_stepping = stepping;
        m_targetFrame = 0;
        m_stepDirection = normalisedDirection(direction);
        sendReviewFrameRequest();
    }
}

void CameraSupport::showRecordedRow(int row, bool stepping, int direction)
{
    if (row < 0 || row >= m_review.rowCount)
        return;
    const QJsonObject frame = recordedRow(row);
    // Several graph steps can fall on one row. Repeating it while stepping neither rebuilds the
    // measurements nor emits framePresented again, but the video request below is still made.
    if (!stepping || row != m_currentRow) {
        showFrameMeasurements(frame);
        m_currentRow = row;
        QPointer<CameraSupport> self(this);
        emit framePresented(frame);
        if (!self)
            return;
    }
    // JSON numbers are doubles. Below 9.0e15, which is under 2^53, whole numbers are exact and the
    // conversion to qint64 cannot overflow.
    const QJsonValue index = frame.value(QLatin1String("recording")).toObject().value(QLatin1String("frame_index"));
    if (index.isDouble() && index.toDouble() >= 0 && index.toDouble() < 9.0e15
        && m_reviewHelper->state() == QProcess::Running)
        requestReviewFrame(qint64(index.toDouble()), stepping, direction);
}

// Only the newest target is kept. A request made while another is in flight overwrites
// m_targetFrame and is taken up when the pending answer has been handled.
void CameraSupport::requestReviewFrame(qint64 frameIndex, bool stepping, int direction)
{
    if (frameIndex < 0 || m_reviewHelper->state() != QProcess::Running)
        return;
    m_stepping = stepping;
    m_targetFrame = frameIndex;
    m_stepDirection = normalisedDirection(direction);
    sendReviewFrameRequest();
}

// At most one request is in flight. Callers set the target and call this freely; it does nothing
// when the target is already shown, and readReviewHelperOutput() calls it again after an answer
// until the target is reached.
void CameraSupport::sendReviewFrameRequest()
{
    if (m_requestInFlight || m_targetFrame < 0 || m_targetFrame == m_shownFrame
        || m_reviewHelper->state() != QProcess::Running)
        return;
    // Until the frame count is in, the helper may still be starting and opening the video: the
    // decode bound is for decoding one frame, so the request waits for the count.
    if (m_videoFrameCount < 0)
        return;
    qint64 next = m_targetFrame;
    // Stepping visits the frames in between: with 10 shown, target 13 and direction 1 it asks for
    // 11, then 12, then 13. If the target lies against the direction, say 8, it is asked for
    // directly.
    if (m_stepping && m_shownFrame >= 0) {
        const int travel = m_targetFrame < m_shownFrame ? -1 : 1;
        if (travel == m_stepDirection)
            next = m_shownFrame + m_stepDirection;
    }
    m_requestedFrame = next;
    // Kept apart from m_stepDirection, which may change before the answer comes; comparing the two
    // tells whether the frame is still wanted.
    m_requestDirection = m_stepDirection;
    m_requestInFlight = true;
    m_decodeTimer.start();
    m_reviewHelper->write(VideoReviewProtocol::frameRequest(next));
}

// Output arrives in arbitrary pieces, so it is gathered in m_reviewBuffer and handled one complete
// line at a time; an unfinished line stays for the next call. A line brings either the frame count
// or the answer to the one outstanding request.
void CameraSupport::readReviewHelperOutput()
{
    QPointer<CameraSupport> self(this);
    if (m_reviewSessionId < 1) {
        m_reviewHelper->readAllStandardOutput(); // what the helper of a closed review left behind
        return;
    }
    m_reviewBuffer += m_reviewHelper->readAllStandardOutput();
    // Keeps a helper that sends no line ends from filling memory. Exceeding the bound ends the
    // video part, while the loaded rows stay usable.
    if (m_reviewBuffer.size() > VideoReviewProtocol::bufferBound) {
        stopReviewHelper();
        return;
    }
    int newline = -1;
    while (self && (newline = m_reviewBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_reviewBuffer.left(newline);
        m_reviewBuffer.remove(0, newline + 1);
        const VideoReviewMessage message = VideoReviewProtocol::parse(line);
        if (message.metadata) {
            m_videoFrameCount = message.frameCount;
            if (m_lastFrameOnMetadata && m_videoFrameCount > 0 && m_reviewHelper->state() == QProcess::Running) {
                m_targetFrame = m_videoFrameCount - 1;
                m_stepDirection = normalisedDirection(m_stepDirection);
            }
            sendReviewFrameRequest(); // what was asked while the count was pending
            continue;
        }
        // Drops answers that came after the live camera took over, after the request was given up,
        // or for a frame other than the one asked for.
        if (m_active || !m_requestInFlight || message.frameIndex != m_requestedFrame)
            continue;
        m_requestInFlight = false;
        m_decodeTimer.stop();
        const QImage image = decodeStill(message.image);
        if (image.isNull()) {
            // With the target back at the shown frame there is nothing left to send, so the frame
            // that failed is not asked for again until a new target is set.
            m_targetFrame = m_shownFrame;
            logDiagnostic(QStringLiteral("review_video_decode_failed"));
            emit statusChanged(trInterfaceText(QString::fromLatin1(decodeFailedText)));
            continue;
        }
        // While stepping, an intermediate frame is shown as long as the direction has not turned.
        // Otherwise only the newest target counts: if 50 was requested and the target has since
        // moved to 80, the answer for 50 is dropped and 80 is requested below.
        const bool wanted = m_stepping ? m_requestDirection == m_stepDirection : m_requestedFrame == m_targetFrame;
        if (wanted) {
            m_shownFrame = m_requestedFrame;
            showReviewImage(image);
            emit videoFramePresented(m_shownFrame);
            if (!self)
                return;
        }
        sendReviewFrameRequest();
    }
}

void CameraSupport::showReviewImage(const QImage& image)
{
    ensureMonitorDialog();
    // Fits the image into 960 by 720 without distortion; 1920 by 1080 becomes 960 by 540.
    m_preview->setPixmap(QPixmap::fromImage(image.scaled(960, 720, Qt::KeepAspectRatio, Qt::FastTransformation)));
    if (m_preview->isVisible())
        m_preview->repaint();
}

// A helper that ended will not answer. Clearing the request and its timer prevents a later timeout
// report, and the target falls back to what is on screen.
void CameraSupport::onReviewHelperFinished()
{
    m_decodeTimer.stop();
    m_requestInFlight = false;
    m_targetFrame = m_shownFrame;
}

void CameraSupport::onDecodeTimeout()
{
    stopReviewHelper();
    logDiagnostic(QStringLiteral("review_video_decode_timeout"));
    emit statusChanged(trInterfaceText(QString::fromLatin1(decodeTimeoutText)));
}

// Closing the write channel gives the helper end of input and a chance to leave by itself; only
// after a second is its process group killed. The GUI thread may be held for both waits.
void CameraSupport::stopReviewHelper()
{
    m_decodeTimer.stop();
    if (m_reviewHelper->state() != QProcess::NotRunning) {
        m_reviewHelper->closeWriteChannel();
        if (!m_reviewHelper->waitForFinished(reviewHelperWaitMs))
            m_reviewHelper->killGroupAndWait(reviewHelperWaitMs);
    }
    m_reviewBuffer.clear();
    // These values belong to one helper process. If m_shownFrame survived, the same frame number
    // in the next video would count as already shown and would not be requested.
    m_requestedFrame = -1;
    m_shownFrame = -1;
    m_targetFrame = -1;
    m_videoFrameCount = -1;
    m_requestInFlight = false;
    m_stepping = false;
    m_lastFrameOnMetadata = false;
}

void CameraSupport::onReviewSliderMoved(int value)
{
    if (value < 0 || value >= m_review.rowCount)
        return;
    QPointer<CameraSupport> self(this);
    showRecordedRow(value, false, 1);
    // The row count is tested again because a handler of framePresented may have closed the review
    // or opened a shorter one.
    if (!self || value >= m_review.rowCount)
        return;
    const QJsonObject row = recordedRow(value);
    const QJsonValue index = row.value(QLatin1String("recorded_sample_index"));
    if (m_graphSynchronized && index.isDouble()) {
        emit reviewPositionRequested(qlonglong(index.toDouble()));
        if (!self)
            return;
    }
    setMonitorStatus(interfaceTextArgs(
        "Recorded camera frame %1/%2; elapsed %3 ms (independent camera review)",
        {QString::number(value + 1), QString::number(m_review.rowCount),
         QString::number(row.value(QLatin1String("relative_time_ms")).toDouble(), 'f', 0)}));
}

void CameraSupport::toggleRecordedPlayback()
{
    if (m_review.rowCount == 0)
        return;
    if (m_playbackTimer.isActive()) {
        m_playbackTimer.stop();
        return;
    }
    const int at = qBound(0, m_reviewSlider->value(), m_review.rowCount - 1);
    const QJsonObject row = recordedRow(at);
    // A row tied to a graph sample is played by the receiver of the signal, which moves the graph;
    // the timer below serves only rows reviewed on their own.
    if (m_graphSynchronized && row.value(QLatin1String("recorded_sample_index")).isDouble()) {
        emit reviewPlaybackRequested();
        return;
    }
    m_playbackBaseMs = qint64(row.value(QLatin1String("relative_time_ms")).toDouble());
    m_playbackClock.restart();
    m_playbackTimer.setInterval(20);
    m_playbackTimer.start();
}

void CameraSupport::onPlaybackTick()
{
    if (m_review.rowCount == 0 || m_reviewSlider->value() >= m_reviewSlider->maximum()) {
        m_playbackTimer.stop();
        return;
    }
    // Measured from the start of playback rather than added up per tick, so late ticks do not slow
    // it down.
    const qint64 target = m_playbackBaseMs + m_playbackClock.elapsed();
    int row = m_reviewSlider->value();
    // Skips rows whose time has passed: with a target of 1070 ms and rows at 1033, 1066 and 1100
    // it stops at 1066.
    while (row + 1 < m_review.rowCount && m_review.relativeTimes.value(row + 1) <= double(target))
        ++row;
    // Signals are left on here, so valueChanged is emitted just as when the user moves the slider.
    if (row != m_reviewSlider->value())
        m_reviewSlider->setValue(row);
}
