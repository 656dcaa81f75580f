/*
 * Prepares one picture export from the window's recorded data. channelChoices lists the rows that
 * can be offered, estimateBytes sizes the ticked ones, and copySnapshot copies them with all
 * markers into an object that no longer depends on the window's sample vectors. The rows and the
 * ticks are matched by position, and each row finds its data again through sourceIndex, so all
 * three calls need the same source layout. Only copySnapshot takes the recorded data locks.
 */
#include "classic/window/ChartExportData.h"
#include "classic/window/DeviceOutageWatch.h"
#include "classic/window/RecordingTimeline.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace ChartExportData {

namespace {

QString windowText(const char *source)
{
    return QCoreApplication::translate("MainWindow", source, "kestrilon-interface-1");
}

// The picture shows the outage in the interface language; the CSV keeps DeviceOutageWatch's English mark.
QString outageMark(qint64 durationMs)
{
    // A negative duration means the length is not known, so the mark carries no number. 12340 ms
    // gives 12.3 s.
    if (durationMs < 0)
        return windowText("Device outage");
    return windowText("Device outage %1 s").arg(QString::number(double(durationMs) / 1000.0, 'f', 1));
}

QString pictureMark(const RecordingTimeline::Mark &mark)
{
    // The order of the tests decides: a storage stop is named as such whatever else is set, then
    // an outage, and what remains is a counter jump with its lost frames.
    if (mark.storageStop)
        return windowText("Storing stopped at chart row %1").arg(mark.row);
    if (mark.outage)
        return outageMark(mark.lostMs);
    // A negative loss time is shown as 0.0 s, because the frame count is still worth showing.
    return windowText("Frames lost %1 (%2 s)")
        .arg(mark.framesLost)
        .arg(QString::number(double(std::max<qint64>(mark.lostMs, 0)) / 1000.0, 'f', 1));
}

// Locks all three without a fixed order: lock one, try the others, start again from the one
// that was busy.
class AllLocks
{
public:
    // Null entries are skipped, so an array of nulls locks nothing. The mutexes given must differ
    // from each other and must not already be held by this thread. The list is filled before the
    // first lock is taken, so a failed allocation leaves nothing locked.
    explicit AllLocks(const std::array<std::mutex *, 3> &locks)
    {
        for (std::mutex *lock : locks)
            if (lock)
                m_locks.push_back(lock);
        if (m_locks.size() == 3)
            std::lock(*m_locks[0], *m_locks[1], *m_locks[2]);
        else if (m_locks.size() == 2)
            std::lock(*m_locks[0], *m_locks[1]);
        else if (m_locks.size() == 1)
            m_locks[0]->lock();
    }
    ~AllLocks()
    {
        for (std::mutex *lock : m_locks)
            lock->unlock();
    }
    // A copy would unlock the same mutexes a second time.
    AllLocks(const AllLocks &) = delete;
    AllLocks &operator=(const AllLocks &) = delete;

private:
    std::vector<std::mutex *> m_locks;
};

}

QVector<ChartImageExport::ChannelChoice> channelChoices(const ChartExportSource &source)
{
    QVector<ChartImageExport::ChannelChoice> rows;
    for (int i = 0; i < source.channels.size(); ++i) {
        const ChartExportSource::ChartChannel &channel = source.channels.at(i);
        // Channels without data are left out, so a row's position in the result can be lower than
        // its channel index. That is why sourceIndex is stored: if channel 0 is empty, the first
        // row carries 1.
        if (!channel.samples || channel.samples->isEmpty())
            continue;
        ChartImageExport::ChannelChoice row;
        row.sourceIndex = i;
        // The camera flag is tested before the index, since a camera channel can also lie past
        // deviceChannelCount.
        if (channel.camera) {
            row.name = windowText("Webcam / ") + channel.text;
            row.unit = windowText("normalized 0..65535");
            row.source = windowText("Camera estimate; display grid");
        } else if (i >= source.deviceChannelCount) {
            row.name = windowText("Intel / ") + channel.text;
            row.unit = windowText("recorded units");
            row.source = windowText("Recorded Intel channel");
        } else {
            row.name = channel.text;
            row.unit = windowText("recorded units");
            row.source = windowText("Recorded sensor channel");
        }
        // Colours repeat when there are more channels than pens: with 12 pens, channel 13 takes
        // pen 1.
        row.color = source.pens.isEmpty() ? QColor(QStringLiteral("#167b95")) : source.pens.at(i % source.pens.size());
        row.checked = channel.checked;
        rows << row;
    }
    // Pulse rows have no channel, so they use negative indices: -1 is the heart rate, and -2 to -4
    // select the band in relativePower. Only the heart rate starts ticked.
    if (source.pulseRecords && !source.pulseRecords->empty()) {
        const QString hrv = windowText("Recorded HRV packets");
        rows << ChartImageExport::ChannelChoice{-1, windowText("Heart rate"), windowText("beats/min"),
                                                windowText("Recorded HR packets"), QColor(QStringLiteral("#ad354f")), true};
        rows << ChartImageExport::ChannelChoice{-2, windowText("HRV LF relative power"), QStringLiteral("%"), hrv,
                                                QColor(QStringLiteral("#167b95")), false};
        rows << ChartImageExport::ChannelChoice{-3, windowText("HRV HF relative power"), QStringLiteral("%"), hrv,
                                                QColor(QStringLiteral("#8971b3")), false};
        rows << ChartImageExport::ChannelChoice{-4, windowText("HRV VLF relative power"), QStringLiteral("%"), hrv,
                                                QColor(QStringLiteral("#bb7830")), false};
    }
    return rows;
}

// A row without an entry in checked counts as not ticked. A ticked channel of 1000 samples and a
// ticked pulse row over 50 records give 4000 + 600 = 4600 bytes. For pulse rows this is an upper
// limit, as copySnapshot leaves out fake records; markers are not counted.
std::uint64_t estimateBytes(const ChartExportSource &source, const QVector<ChartImageExport::ChannelChoice> &rows,
                            const QVector<bool> &checked)
{
    std::uint64_t total = 0;
    for (int i = 0; i < rows.size() && i < checked.size(); ++i) {
        if (!checked.at(i))
            continue;
        const int index = rows.at(i).sourceIndex;
        if (index >= 0) {
            const QVector<float> *samples = index < source.channels.size() ? source.channels.at(index).samples : nullptr;
            // Widened before the multiplication, so a long channel cannot overflow int.
            total += samples ? std::uint64_t(samples->size()) * sizeof(float) : 0;
        } else if (source.pulseRecords) {
            total += 12 * std::uint64_t(source.pulseRecords->size());
        }
    }
    return total;
}

// Gives one band's share of the three powers in percent: with VLF 10, LF 30 and HF 60, row -2
// yields 30. An index other than -2 or -3 selects VLF, so the caller must not pass the heart rate
// row.
float relativePower(const PulseRecord &record, int sourceIndex)
{
    const double total = double(record.stats.vlfPowerEpoch) + double(record.stats.lfPowerEpoch)
                         + double(record.stats.hfPowerEpoch);
    const double component = sourceIndex == -2   ? double(record.stats.lfPowerEpoch)
                             : sourceIndex == -3 ? double(record.stats.hfPowerEpoch)
                                                 : double(record.stats.vlfPowerEpoch);
    // A NaN total fails the first comparison, so this covers a zero, negative, NaN or infinite sum
    // before the division.
    if (total > 0 && std::isfinite(total) && component >= 0 && std::isfinite(component))
        return float(component * 100.0 / total);
    return std::numeric_limits<float>::quiet_NaN();
}

std::shared_ptr<ChartImageExport::Snapshot> copySnapshot(const ChartExportSource &source,
                                                         const QVector<ChartImageExport::ChannelChoice> &rows,
                                                         const QVector<bool> &checked)
{
    using namespace ChartImageExport;
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->sessionId = source.sessionId;
    snapshot->recordedAt = source.recordingStartTime > 0
                               ? QDateTime::fromSecsSinceEpoch(source.recordingStartTime).toString(Qt::ISODate)
                               : windowText("not available");
    {
        // Held to the end of this block, so channels, pulse records and keys come from one moment.
        // An exception inside the block releases the locks through the destructor.
        AllLocks locks(source.recordedDataLocks);
        snapshot->sampleCount = source.reviewSamples ? source.reviewSamples->size() : 0;
        for (int r = 0; r < rows.size() && r < checked.size(); ++r) {
            if (!checked.at(r))
                continue;
            const ChannelChoice &row = rows.at(r);
            Channel channel;
            channel.name = row.name;
            channel.unit = row.unit;
            channel.source = row.source;
            channel.color = row.color;
            if (row.sourceIndex >= 0) {
                const QVector<float> *samples =
                    row.sourceIndex < source.channels.size() ? source.channels.at(row.sourceIndex).samples : nullptr;
                if (samples) {
                    channel.values = *samples;
                    // Assigning a QVector only shares its buffer. The deep copy has to happen
                    // here, while the locks are still held.
                    channel.values.detach(); // a copy of its own, not shared with the window
                }
                // The count ends as the longest of the review samples and the copied channels.
                // Pulse rows do not enter it, because their entries are beats rather than samples.
                snapshot->sampleCount = std::max<std::int64_t>(snapshot->sampleCount, channel.values.size());
            } else if (source.pulseRecords) {
                channel.values.reserve(int(source.pulseRecords->size()));
                channel.positions.reserve(int(source.pulseRecords->size()));
                for (const PulseRecord &record : *source.pulseRecords) {
                    // A restart marker or a beat filled into a gap has a made-up rate: drawn, it
                    // would set the strip's range and flatten the real curve.
                    if (record.fake != 0)
                        continue;
                    // Positions and values grow in step, one pair per kept record. Channel rows
                    // leave positions empty.
                    channel.positions << double(record.time);
                    // The rate is read as unsigned 16 bits, so a stored -1 would come out as
                    // 65535.
                    channel.values << (row.sourceIndex == -1 ? float(std::uint16_t(record.hr))
                                                             : relativePower(record, row.sourceIndex));
                }
            }
            snapshot->channels << channel;
        }

        // A named empty list stands in for a null pointer, so the references below bind without
        // copying and the loops need no null test.
        const QVector<QuestionMark> noMarks;
        const QVector<QuestionMark> &questions = source.questionMarks ? *source.questionMarks : noMarks;
        const QVector<QuestionMark> &answers = source.answerMarks ? *source.answerMarks : noMarks;
        // A mark at or past the row where storing stopped has no stored data under it.
        const QString outside = QStringLiteral(" - ") + windowText("outside the stored recording");
        const auto outsideStored = [&source](const QuestionMark &mark) {
            // With a stop row of 5000 a mark at 5000 is outside and one at 4999 is inside; -1
            // switches the test off.
            return source.storageStopRow >= 0 && qint64(mark.sample) >= source.storageStopRow;
        };
        for (const QuestionMark &mark : questions) {
            QString label = QStringLiteral("Q%1 %2").arg(mark.questionIndex + 1).arg(mark.label);
            // The question text is added only when the index fits the list, so a mark with an
            // unknown index still gets its short label.
            if (mark.questionIndex >= 0 && mark.questionIndex < source.questionList.size())
                label += QStringLiteral(" - ") + source.questionList.at(mark.questionIndex);
            if (outsideStored(mark))
                label += outside;
            snapshot->markers << Marker{double(std::uint32_t(mark.sample)), label, QColor(QStringLiteral("#ad5733"))};
        }
        const QString yes = windowText("Yes");
        const QString no = windowText("No");
        for (const QuestionMark &mark : answers)
            snapshot->markers << Marker{double(std::uint32_t(mark.sample)),
                                        QStringLiteral("A%1 %2").arg(mark.questionIndex + 1).arg(mark.flag ? yes : no)
                                            + (outsideStored(mark) ? outside : QString()),
                                        QColor(QStringLiteral("#245bad"))};
        // RecordingTimeline combines the three sources into marks, with empty lists in place of
        // null pointers.
        if (source.deviceOutages || source.recordingGaps || source.storageStopRow >= 0) {
            const RecordingTimeline timeline(source.deviceOutages ? *source.deviceOutages : QVector<DeviceOutage>(),
                                             source.recordingGaps ? *source.recordingGaps : QVector<RecordingGap>(),
                                             source.storageStopRow);
            for (const RecordingTimeline::Mark &mark : timeline.marks())
                snapshot->markers << Marker{double(mark.row), pictureMark(mark),
                                            QColor(QStringLiteral("#d00000"))};
        }
        if (source.sampleKeys) {
            const std::vector<std::uint8_t> &keys = *source.sampleKeys;
            for (std::size_t j = 0; j < keys.size(); ++j) {
                // One marker per run of equal non-zero keys: 0, 5, 5, 0, 5, 7 gives markers at 1,
                // 4 and 5. A zero between two equal keys starts a new run.
                if (keys[j] == 0 || (j > 0 && keys[j] == keys[j - 1]))
                    continue;
                // Markers added earlier count towards the limit too. The test comes before the
                // append, so exactly maxMarkers entries are still accepted.
                if (snapshot->markers.size() >= maxMarkers)
                    throw std::runtime_error("event_budget");
                snapshot->markers << Marker{double(j), QStringLiteral("Key marker %1").arg(keys[j]),
                                            QColor(QStringLiteral("#71548b"))};
            }
        }
    }
    // Sorted after the locks are released, since only the snapshot is touched. At equal positions
    // the order of insertion stays: questions, answers, timeline marks, keys.
    std::stable_sort(snapshot->markers.begin(), snapshot->markers.end(),
                     [](const Marker &a, const Marker &b) { return a.position < b.position; });
    return snapshot;
}

}
