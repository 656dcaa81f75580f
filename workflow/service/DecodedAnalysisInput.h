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

// qCompress (level 6) of the big-endian snapshot stream; empty when there are more rows than
// the limits allow, package numbers and raw rows differ in number, or the stream fails.
QByteArray buildDecodedInputSnapshot(const QVector<int> &packageNumbers,
                                     const QVector<ClassicDatabase::ChartRow> &rawRows,
                                     const QVector<PulseRecord> &heartRows,
                                     bool heartReadSucceeded);

// The "native-decoded-analysis-input-1" manifest; never fails and checks no limit.
QJsonObject buildDecodedAnalysisInput(const QVector<int> &packageNumbers,
                                      const QVector<ClassicDatabase::ChartRow> &rawRows,
                                      const QVector<PulseRecord> &heartRows,
                                      bool heartReadSucceeded);
