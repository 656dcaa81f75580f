/*
 * Merges device outages, recording gaps and the storage stop into one row-ordered list of marks,
 * and sums the time lost up to a chart row. The constructor does the merging and derives the steps
 * from the sorted marks; lostMsThrough only reads those steps.
 */
#include "classic/window/RecordingTimeline.h"

#include "classic/window/DeviceOutageWatch.h"

#include <algorithm>

RecordingTimeline::RecordingTimeline(const QVector<DeviceOutage>& outages, const QVector<RecordingGap>& gaps,
                                     qint64 storageStopRow)
{
    const auto reconnectionAt = [&gaps](qint64 row) -> const RecordingGap* {
        for (const RecordingGap& gap : gaps)
            if (gap.cause == RecordingGap::Cause::Reconnection && gap.chartRow == row)
                return &gap;
        return nullptr;
    };
    for (const DeviceOutage& outage : outages) {
        Mark mark;
        mark.row = outage.chartRow;
        mark.outage = true;
        const RecordingGap* measured = reconnectionAt(outage.chartRow);
        // The reconnection's two host clocks time it exactly; the watch's length is a fall-back
        // (a recording made before gaps were kept).
        mark.lostMs = measured && measured->lostMs >= 0 ? measured->lostMs : outage.durationMs;
        m_marks.append(mark);
    }
    for (const RecordingGap& gap : gaps) {
        // A reconnection at an outage's row already has its mark from the loop above; a second
        // would count the same loss twice. Gaps of other causes are kept even there.
        const bool marked = std::any_of(outages.begin(), outages.end(),
                                        [&gap](const DeviceOutage& o) { return o.chartRow == gap.chartRow; });
        if (gap.cause == RecordingGap::Cause::Reconnection && marked)
            continue;
        Mark mark;
        mark.row = gap.chartRow;
        mark.outage = gap.cause == RecordingGap::Cause::Reconnection;
        mark.lostMs = gap.lostMs;
        mark.framesLost = gap.framesLost;
        m_marks.append(mark);
    }
    if (storageStopRow >= 0) {
        Mark mark;
        mark.row = storageStopRow;
        mark.storageStop = true;
        m_marks.append(mark);
    }
    // lostMsThrough stops at the first later row, so the steps need this order.
    std::stable_sort(m_marks.begin(), m_marks.end(), [](const Mark& a, const Mark& b) { return a.row < b.row; });
    // Zero or negative lengths keep their mark but add no step.
    for (const Mark& mark : qAsConst(m_marks))
        if (mark.lostMs > 0)
            m_steps.emplace_back(mark.row, mark.lostMs);
}

// The row itself counts: with steps (100, 2000) and (250, 500), row 99 gives 0, row 100 gives 2000
// and row 250 gives 2500.
qint64 RecordingTimeline::lostMsThrough(qint64 row) const
{
    qint64 lost = 0;
    for (const auto& step : m_steps) {
        if (step.first > row)
            break;
        lost += step.second;
    }
    return lost;
}

QString RecordingTimeline::markText(const Mark& mark)
{
    if (mark.storageStop)
        return QStringLiteral("Storing stopped at chart row %1").arg(mark.row);
    if (mark.outage)
        return DeviceOutageWatch::markText(mark.lostMs);
    // A negative length is shown as 0.0 s.
    return QStringLiteral("Frames lost %1 (%2 s)")
        .arg(mark.framesLost)
        .arg(QString::number(double(std::max<qint64>(mark.lostMs, 0)) / 1000.0, 'f', 1));
}
