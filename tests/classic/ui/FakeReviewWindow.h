/*
 * Stands in for the window and camera that RecordingReview talks to, so its behaviour can be
 * tested without either. Queries return plain public fields that a test sets beforehand; commands
 * store their arguments or bump counters for the test to read afterwards. The window builds the
 * review on itself and hands out its own camera member, so one FakeReviewWindow is a complete
 * setup.
 */
#pragma once

#include "classic/ui/RecordingReview.h"

#include <QMainWindow>
#include <QStringList>

#include <functional>

// The camera's recorded review as a test sees it: every call noted.
class FakeReviewCamera : public RecordingReviewCamera
{
public:
    void showRecordedPosition(std::int64_t elapsedMs, bool stepping, int direction, bool atEnd) override
    {
        // The two bools print as 1 or 0: 1500 ms, stepping, direction -1, not at the end is noted
        // as "1500/1/-1/0".
        positions << QStringLiteral("%1/%2/%3/%4").arg(elapsedMs).arg(stepping).arg(direction).arg(atEnd);
    }
    bool requestInFlight() const override { return inFlight; }
    std::int64_t shownFrame() const override { return shown; }
    std::int64_t targetFrame() const override { return target; }
    bool hasVerifiedRecordedVideo() const override { return verifiedVideo; }
    bool hasRecordedRows() const override { return rows; }
    bool monitorVisible() const override { return monitor; }
    void showMonitorDialog(bool visible) override { monitor = visible; }

    QStringList positions;
    bool inFlight = false;
    std::int64_t shown = -1;
    std::int64_t target = -1;
    bool verifiedVideo = false;
    bool rows = false;
    bool monitor = false;
};

// The examination window as the review sees it.
class FakeReviewWindow : public QMainWindow, public RecordingReviewWindow
{
public:
    // The body runs after the field initializers, so if RecordingReview queries the window while
    // being built it already gets the defaults below.
    FakeReviewWindow() { review = new RecordingReview(this, this); }

    bool reviewLoaded() const override { return loaded; }
    bool recordingInProgress() const override { return recording; }
    int reviewSessionId() const override { return sessionId; }
    std::int64_t reviewSampleCount() const override { return samples; }
    double chartZoom() const override { return zoom; }
    int chartViewportWidth() const override { return viewport; }
    void showReviewCursor(int first, int cursorX, int cursorSample) override
    {
        firstVisible = first;
        cursorPixel = cursorX;
        cursor = cursorSample;
        ++cursorMoves;
        // Called last, so the hook sees the new cursor values and count. The test guards against
        // an unset hook, since calling an empty std::function throws.
        if (onCursor)
            onCursor();
    }
    QString sessionFolder() const override { return folder; }
    QJsonObject reviewEvidence() const override { return evidence; }
    ReviewGenerationToken reviewGeneration() const override { return generation; }
    bool reviewVideoAvailable() const override { return videoAvailable; }
    bool hasPlayerDialog() const override { return player; }
    bool playerVisible() const override { return playerShown; }
    // Changes visibility only; whether a player dialog exists stays as the test set it in player.
    void showPlayer(bool visible) override { playerShown = visible; }
    void seekPlayer(qint32 ms) override { playerSeeks << ms; }
    // The camera is a member of this window, so callers must not delete it. Clearing withCamera
    // plays a window that has no camera.
    RecordingReviewCamera *recordedCamera() override { return withCamera ? &camera : nullptr; }
    void updateCameraControls() override { ++cameraControlUpdates; }
    void exportCompleteCsv() override { ++exports; }
    void showSubjectsAndHistory() override { ++subjectDialogs; }

    RecordingReview *review = nullptr;
    FakeReviewCamera camera;
    bool withCamera = true;
    bool loaded = true;
    bool recording = false;
    int sessionId = 12;
    std::int64_t samples = 0;
    double zoom = 1.0;
    int viewport = 200;
    // The -1 defaults let a test tell a cursor shown at 0 from one not shown yet.
    int firstVisible = -1;
    int cursorPixel = -1;
    int cursor = -1;
    int cursorMoves = 0;
    std::function<void()> onCursor;
    QString folder = QStringLiteral("/data/sessions/");
    QJsonObject evidence;
    ReviewGenerationToken generation = std::make_shared<const ReviewGeneration>();
    bool videoAvailable = false;
    bool player = false;
    bool playerShown = false;
    QList<qint32> playerSeeks;
    int cameraControlUpdates = 0;
    int exports = 0;
    int subjectDialogs = 0;
};
