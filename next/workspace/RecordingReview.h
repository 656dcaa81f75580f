#pragma once

#include "next/workspace/ChartChannel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace KestrilonNext {

// What the recording review page shows of one imported descriptive analysis, checked once.
struct RecordingReviewData
{
    QJsonObject recording;       // the analysis's "source_recording"
    std::vector<ChartChannel> channels;
    QJsonArray presentations;    // of the recording, checked
    double duration = 1;         // seconds, at least 0.001
};

// Checks the analysis and its preserved recording and reads every channel. Throws
// KestrilonNext::Error: "Unsupported recording review contract", a ChartChannel message,
// "Duplicate chart channel", "Total chart sample limit exceeded",
// "Invalid presentation time for chart", "Invalid presentation duration for chart".
RecordingReviewData readRecordingReview(const QJsonObject &analysis);

// The six phase keys of a presentation, in time order.
const QStringList &presentationPhaseKeys();

// The common time window of the page's plots, kept inside [0, duration].
struct RecordingWindow
{
    double start = 0;
    double end = 1;
    double duration = 1;
    double cursor = -1;

    // Ignores non-finite or empty requests; otherwise width within 0.001..duration, start within
    // 0..duration - width. Returns whether the request was taken.
    bool setView(double newStart, double newEnd);
    void fit() { setView(0, duration); }
    void zoomIn();
    void zoomOut();
    void panLeft();
    void panRight();
    // Places the cursor; when it lies outside the window the window moves to centre it, as far as
    // the recording's bounds allow. Refuses non-finite seconds and seconds outside 0..duration.
    bool placeCursor(double seconds);
};

// The page's measures text for one presentation of the recording.
QString recordingMeasuresText(const QJsonObject &analysis, const QJsonObject &presentation);

}
