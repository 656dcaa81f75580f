#pragma once

#include "platform/HeldFile.h"

#include <QFile>
#include <QIODevice>
#include <QJsonObject>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>

// Loads a camera record ("camera-v1-<id>.jsonl") for review within fixed safety limits: the
// session row, then the frame rows in file order with their line offsets and the stable-sorted
// table of their chart sample indexes. Graph values reach the caller through `writeGraph`, in
// file order (a camera stop as a frame without values, which leaves a gap). A large record's lines
// in the recorder's compact form are read without QJsonDocument, with the same results.
struct CameraRecordLoad
{
    enum class Outcome {
        Loaded,        // at least one frame row
        NotThisRecord, // empty, no session row, another contract or another session
        LimitExceeded, // a line over 8 MiB or a row beyond 500,000
        NoFrames,      // a valid session row, no frame row
    };
    Outcome outcome = Outcome::NotThisRecord;
    QString provider;
    bool receiptRequired = false;
    bool largeRecord = false;
    int rowCount = 0;
    // The loaded rows; a large record keeps none in memory (each is read back at its offset from
    // the file held since the load, while that file is as it was), only their relative times.
    QVector<QJsonObject> rows;
    QVector<quint64> rowOffsets;
    QVector<double> relativeTimes;
    bool held = false;
    HeldFile::Identity heldState;
    QVector<QPair<qint64, int>> sampleIndexTable;
};

namespace CameraRecordReader {

constexpr qint64 sessionRowBound = 65535;
constexpr qint64 lineBound = 8388608;
constexpr int rowBound = 500000;
constexpr qint64 largeRecordBytes = 16777216;

// `values`: one per graph channel, NaN where there is none (all NaN for a camera stop).
using GraphWriter = std::function<void(const float* values, qint64 sampleIndex)>;

// `device` is open for reading at position 0; `size` is the file's size.
CameraRecordLoad load(QIODevice& device, qint64 size, int sessionId, const GraphWriter& writeGraph);

// The sample index the record's last line writes to the graph (a frame within the envelope rules,
// or a camera stop), or -1: a hint for sizing the graph series at once. The device is left at the
// position it had.
qint64 lastGraphIndex(QIODevice& device, qint64 size);

// The row as loaded: not a valid single-face measurement → empty "metrics" and
// "harrowfield_graph_metrics"; in a large record without its analysis payload.
QJsonObject loadedRow(QJsonObject row, bool largeRecord);

// One line at a byte offset, read back whole (the full row of a large record); an empty
// object when it cannot be read or is not one JSON object.
QJsonObject readRowAt(QIODevice& device, quint64 offset);

// Notes the state of the loaded file, which a large record's rows are read back from.
void holdFile(CameraRecordLoad& load, QFile& file);

// Row `row` of a load as it was loaded (`full`: with its analysis payload); a large record's is
// read back from `file`, and is an empty object when the file is no longer as it was loaded.
QJsonObject rowOf(const CameraRecordLoad& load, QFile& file, int row, bool full);

}
