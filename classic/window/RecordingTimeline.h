#pragma once

#include "app/DeviceOutage.h"
#include "app/RecordingGap.h"

#include <QString>
#include <QVector>

#include <utility>
#include <vector>

// Where a recording's rows are not one sample period apart: its device outages and the gaps its
// rows skip (counter jumps, reconnections). Rows are written back to back, so a row's clock time
// is the start plus one period per row plus the time lost at or before it.
class RecordingTimeline {
public:
    struct Mark {
        qint64 row = 0;
        bool outage = false;   // a device outage; otherwise frames lost to a counter jump
        qint64 lostMs = -1;    // -1 when unknown
        qint64 framesLost = 0; // counter jumps
        bool storageStop = false; // the row at which the writer stopped storing (no row from it on)
    };

    RecordingTimeline() = default;
    // storageStopRow: the first row the recording's writer did not store, -1 when it stored all.
    RecordingTimeline(const QVector<DeviceOutage>& outages, const QVector<RecordingGap>& gaps,
                      qint64 storageStopRow = -1);

    // In row order: every outage (timed by the reconnection gap at its row when there is one),
    // every counter jump, a reconnection no outage marks, and where storing stopped.
    const QVector<Mark>& marks() const { return m_marks; }
    // Steps of lost time in row order: (row, milliseconds lost just before it).
    const std::vector<std::pair<qint64, qint64>>& lostSteps() const { return m_steps; }
    // Milliseconds lost at or before the row.
    qint64 lostMsThrough(qint64 row) const;

    // The mark's text in exports: "Device outage 34.0 s", "Frames lost 73 (1.2 s)", "Storing
    // stopped at chart row 2049".
    static QString markText(const Mark& mark);

private:
    QVector<Mark> m_marks;
    std::vector<std::pair<qint64, qint64>> m_steps;
};
