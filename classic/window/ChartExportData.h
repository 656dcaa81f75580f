#pragma once

#include "app/DeviceOutage.h"
#include "app/RecordingGap.h"
#include "app/PulseRecord.h"
#include "classic/ChartImageExport.h"
#include "classic/window/QuestionMarks.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// What the examination window lends the chart image export for one run: views of its recorded
// data (owned by the window, read on the GUI thread) and the three locks that guard them.
struct ChartExportSource
{
    struct ChartChannel
    {
        const QVector<float> *samples = nullptr; // null: the channel has no sample vector
        QString text;                           // the stored channel name
        bool checked = false;                   // the channel toggle on the live chart
        bool camera = false;                    // one of the camera graph channels
    };

    bool reviewLoaded = false;
    bool recordingInProgress = false;
    // One entry per index below both the sample-vector count and the action count.
    QVector<ChartChannel> channels;
    QVector<QColor> pens;
    int deviceChannelCount = 0;
    std::int32_t sessionId = 0;
    std::int64_t recordingStartTime = 0; // seconds since 1970, 0 for unknown
    const QVector<float> *reviewSamples = nullptr;
    const std::vector<PulseRecord> *pulseRecords = nullptr;
    const std::vector<std::uint8_t> *sampleKeys = nullptr;
    const QVector<QuestionMark> *questionMarks = nullptr;
    const QVector<QuestionMark> *answerMarks = nullptr;
    // The recording's device outages, each marked at the row where the device was lost.
    const QVector<DeviceOutage> *deviceOutages = nullptr;
    // The gaps its rows skip; a counter jump is marked like an outage at its row.
    const QVector<RecordingGap> *recordingGaps = nullptr;
    // The first row the writer did not store (-1: every row stored): marked, and a question or
    // answer at or past it is labelled as outside the stored recording.
    qint64 storageStopRow = -1;
    QStringList questionList;
    // Pulse records, samples and keys, latest values: taken together, never one by one.
    std::array<std::mutex *, 3> recordedDataLocks{{nullptr, nullptr, nullptr}};
};

namespace ChartExportData {

QVector<ChartImageExport::ChannelChoice> channelChoices(const ChartExportSource &source);

// Bytes the checked rows would copy: 4 per sample value, 12 per pulse value with its position.
std::uint64_t estimateBytes(const ChartExportSource &source, const QVector<ChartImageExport::ChannelChoice> &rows,
                            const QVector<bool> &checked);

// The relative HRV power of a record for rows -2 (LF), -3 (HF) and -4 (VLF); NaN when undefined.
float relativePower(const PulseRecord &record, int sourceIndex);

// Copies the checked rows and the markers once under the three locks, markers sorted by
// position (stable). Throws std::runtime_error("event_budget") when key markers would pass
// 10,000 markers, and std::bad_alloc when memory runs out.
std::shared_ptr<ChartImageExport::Snapshot> copySnapshot(const ChartExportSource &source,
                                                         const QVector<ChartImageExport::ChannelChoice> &rows,
                                                         const QVector<bool> &checked);

}
