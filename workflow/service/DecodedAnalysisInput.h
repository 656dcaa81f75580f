#pragma once

#include "app/ClassicDatabase.h"
#include "app/PulseRecord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QVector>

// What an analysis run consumed of a classic session, recorded two ways from the same three
// sequences (package numbers and raw rows in parallel, heart rows): a compressed snapshot of
// the consumed fields, and a manifest with counts and SHA-256 fingerprints of the same rows.
// Consumed fields: bvp, gsr, resp, resp2, pressure of a raw row; hr, hrRaw of a heart row.
namespace DecodedAnalysisInput {
constexpr int rawRowLimit = 2500000;
constexpr int heartRowLimit = 500000;
}

// The consumed fields of one heart row; a long session's pulse rows are kept in this form
// rather than whole.
struct DecodedHeartRow
{
    qint32 time = 0;
    quint16 hr = 0;
    quint16 hrRaw = 0;
};
Q_DECLARE_TYPEINFO(DecodedHeartRow, Q_PRIMITIVE_TYPE);

QVector<DecodedHeartRow> decodedHeartRows(const QVector<PulseRecord> &heartRows);

// The three sequences of a run (the vectors share their data with the caller's).
struct DecodedAnalysisRows
{
    QVector<int> packageNumbers;
    QVector<ClassicDatabase::ChartRow> raw;
    QVector<DecodedHeartRow> heart;
    bool heartReadSucceeded = false;
};

// qCompress (level 6) of the big-endian snapshot stream; empty when there are more rows than
// the limits allow, package numbers and raw rows differ in number, or the stream fails.
QByteArray buildDecodedInputSnapshot(const QVector<int> &packageNumbers,
                                     const QVector<ClassicDatabase::ChartRow> &rawRows,
                                     const QVector<PulseRecord> &heartRows,
                                     bool heartReadSucceeded);
// The same snapshot, compressed as the rows are laid out, without the whole stream in memory.
QByteArray buildDecodedInputSnapshot(const DecodedAnalysisRows &rows);

// The "native-decoded-analysis-input-1" manifest; never fails and checks no limit.
QJsonObject buildDecodedAnalysisInput(const QVector<int> &packageNumbers,
                                      const QVector<ClassicDatabase::ChartRow> &rawRows,
                                      const QVector<PulseRecord> &heartRows,
                                      bool heartReadSucceeded);
QJsonObject buildDecodedAnalysisInput(const DecodedAnalysisRows &rows);
