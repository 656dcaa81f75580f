#pragma once

#include "classic/EvidenceReviewSnapshot.h"
#include "classic/NativeHostReplay.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QToolBar>

class QAction;
class QMainWindow;
class QTimer;

// The camera's recorded review as the replay uses it.
class RecordingReviewCamera
{
public:
    virtual ~RecordingReviewCamera() = default;
    // Elapsed milliseconds of the cursor, frame-by-frame flag, direction, cursor on the last sample.
    virtual void showRecordedPosition(std::int64_t elapsedMs, bool stepping, int direction, bool atEnd) = 0;
    virtual bool requestInFlight() const = 0;
    virtual std::int64_t shownFrame() const = 0;
    virtual std::int64_t targetFrame() const = 0;
    virtual bool hasVerifiedRecordedVideo() const = 0;
    virtual bool hasRecordedRows() const = 0;
    // The monitor dialog exists and is visible.
    virtual bool monitorVisible() const = 0;
    virtual void showMonitorDialog(bool visible) = 0;
};

// What the review needs of the examination window.
class RecordingReviewWindow
{
public:
    virtual ~RecordingReviewWindow() = default;
    virtual bool reviewLoaded() const = 0;
    virtual bool recordingInProgress() const = 0;
    virtual int reviewSessionId() const = 0;
    // N: the length of the first chart channel of the loaded recording.
    virtual std::int64_t reviewSampleCount() const = 0;
    // Samples per pixel, and the chart viewport's width in pixels.
    virtual double chartZoom() const = 0;
    virtual int chartViewportWidth() const = 0;
    // Scrolls the charts: first visible sample, cursor x in pixels, cursor sample.
    virtual void showReviewCursor(int firstVisibleSample, int cursorX, int cursorSample) = 0;
    virtual QString sessionFolder() const = 0;
    virtual QJsonObject reviewEvidence() const = 0;
    virtual ReviewGenerationToken reviewGeneration() const = 0;
    virtual bool reviewVideoAvailable() const = 0;
    // The session video's player dialog; seekPlayer leaves it paused at the position.
    virtual bool hasPlayerDialog() const = 0;
    virtual bool playerVisible() const = 0;
    virtual void showPlayer(bool visible) = 0;
    virtual void seekPlayer(qint32 milliseconds) = 0;
    // Null when the window has no camera support.
    virtual RecordingReviewCamera *recordedCamera() = 0;
    virtual void updateCameraControls() = 0;
    virtual void exportCompleteCsv() = 0;
    virtual void showSubjectsAndHistory() = 0;
};

// The review cursor of a loaded recording: the "Recording review" tool bar, the replay clock
// and its 8 ms timer, host-timed or 60 Hz stepping, the timing label, the review video toggle
// and the evidence-marker seek. GUI thread only. A host-timed recording never falls back to the
// 60 Hz estimate: when its timing cannot be used the replay stops and says so.
class RecordingReview : public QObject
{
    Q_OBJECT
public:
    RecordingReview(QMainWindow *window, RecordingReviewWindow *host);
    ~RecordingReview() override;

    // Builds the tool bar and its actions once; later calls do nothing.
    void createRecordingReviewToolbar();
    // Entering review mode: the slider spans 0..N-1 (0..0 below two samples), at 0.
    void resetSampleSlider();
    // Set by the review load before the cursor is placed; empty for recordings without one.
    void setHostReplay(std::shared_ptr<const NativeHostReplay> replay);
    std::shared_ptr<const NativeHostReplay> hostReplay() const { return m_hostReplay; }
    // The load's first cursor: the host origin (its held row, if any) or sample 0.
    void placeInitialCursor();
    // Stops a running replay (leaving review, starting a session).
    void stopReplay();
    // The chart cursor dragged to a sample: the replay pauses, the slider follows, and the host
    // position (with host replay) or the video and camera (without) move there.
    void followDraggedCursor(int sample);

    void onReplayToggled(bool checked);
    void advanceReplay(std::int64_t elapsedMs);
    void restartReplayClock();
    void setReviewSamplePosition(int index, bool keepPlayheadTick);
    void updateReplayTimingLabel();
    void toggleReviewVideo();

    EvidenceReviewSnapshot captureEvidenceSnapshot() const;
    bool isSnapshotCurrent(const EvidenceReviewSnapshot &snapshot, std::int64_t sampleCount,
                           const QString &sessionFolder) const;
    bool resolveEvidenceMarkerSeek(const QJsonObject &marker, const EvidenceReviewSnapshot &snapshot,
                                   std::uint64_t &tick, std::int32_t &sampleIndex, QString *message) const;
    bool canSeekToEvidenceMarker(const QJsonObject &marker, const EvidenceReviewSnapshot &snapshot) const;
    bool seekToEvidenceMarker(const QJsonObject &marker, const EvidenceReviewSnapshot &snapshot,
                              QString *message);

    // The window's 50 ms tick refreshes the label while this is false and mirrors the label.
    bool hostPlayheadValid() const;
    QString timingText() const;
    QString timingToolTip() const;

    std::uint64_t playheadTick() const { return m_playheadTick; }
    int currentReviewSample() const { return m_currentReviewSample; }
    int replayDirection() const { return m_replayDirection; }
    bool replaying() const;

    QToolBar *reviewToolbar() const { return m_reviewToolbar; }
    QAction *replayAction() const { return m_replayAction; }
    QAction *backwardAction() const { return m_backwardAction; }
    QAction *forwardAction() const { return m_forwardAction; }
    QAction *exportCsvAction() const { return m_exportCsvAction; }
    QAction *subjectsHistoryAction() const { return m_subjectsHistoryAction; }
    QAction *reviewVideoAction() const { return m_reviewVideoAction; }
    QSlider *sampleSlider() const { return m_sampleSlider; }
    QComboBox *speedCombo() const { return m_speedCombo; }
    QLabel *timingLabel() const { return m_timingLabel; }
    QTimer *replayTimer() const { return m_replayTimer; }
    // The review as the evidence snapshot rules read it (the exports take it from here too).
    LoadedReview loadedReview() const;

private:
    bool usable() const;
    void setSliderQuietly(int value);
    void setReplayChecked(bool checked);
    void onStepTriggered(int direction);
    void onSliderValueChanged(int value);
    void advanceHostReplay(std::int64_t elapsedMs);
    void advanceClassicReplay(std::int64_t elapsedMs);

    QPointer<QMainWindow> m_window;
    RecordingReviewWindow *m_host;
    std::shared_ptr<const NativeHostReplay> m_hostReplay;

    // The widgets belong to the window's tool bar, which may go before this object.
    QPointer<QToolBar> m_reviewToolbar;
    QAction *m_replayAction = nullptr;
    QAction *m_backwardAction = nullptr;
    QAction *m_forwardAction = nullptr;
    QAction *m_exportCsvAction = nullptr;
    QAction *m_subjectsHistoryAction = nullptr;
    QAction *m_reviewVideoAction = nullptr;
    QPointer<QSlider> m_sampleSlider;
    QPointer<QComboBox> m_speedCombo;
    QPointer<QLabel> m_timingLabel;
    QTimer *m_replayTimer = nullptr;
    QElapsedTimer m_replayClock;

    int m_replayDirection = 1;
    int m_replayAnchorSample = 0;
    std::uint64_t m_playheadTick = 0;
    std::uint64_t m_replayAnchorTick = 0;
    int m_currentReviewSample = -1;
};
