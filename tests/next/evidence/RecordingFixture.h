#pragma once

// Prepared recordings for the readers of the recording evidence: real ones written by the saver,
// and crafted ones whose rows a test bends one field at a time.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <cstdint>

#include "tests/ToolDigests.h"

namespace RecordingFixture {

QJsonObject clockObject(std::uint64_t origin, std::uint64_t frequency = 1000000000,
                        const QString &clockId = QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b"));
QString receiptDigest();

// The finalization members the readback relies on.
QJsonObject finalizationOf(qint64 acceptedRecords, const QByteArray &sourceClockFile, std::uint64_t gate);

struct Recorded
{
    QString folder; // no trailing '/'
    qint64 sessionId = 0;
    QJsonObject clock;
    QJsonObject finalization;
    qint64 rows = 0;
};

// Records `rows` packets through the saver into `folder` (created), alternating kinds, a camera row
// every tenth packet, every receipt decoded; the finalization comes from the saver's report.
Recorded record(const QString &folder, qint64 sessionId, int rows);

// A crafted session: chart records and source-clock rows written as they stand.
struct Crafted
{
    qint64 sessionId = 5;
    std::uint64_t origin = 1000;
    std::uint64_t gate = 100000;
    QVector<QByteArray> chart;  // 26 bytes each
    QVector<QByteArray> rows;   // 72 bytes each, bound to chart[i] when made by decodedRow
    QByteArray camera;          // written as "cam<id>" unless `noCamera`
    bool noCamera = false;

    // A decoded row for chart record i admitted at `admission`, received at `receipt`.
    QByteArray decodedRow(int i, std::uint64_t admission, std::uint64_t receipt) const;
    // Appends a chart record of packet type `type` and its decoded row.
    void add(std::uint64_t admission, std::uint64_t receipt, int type = 1);
    // Recomputes the row's chart digest after its chart record was changed.
    void rebind(int i);
    QJsonObject clock() const { return clockObject(origin); }
    QByteArray sourceClockFile() const;
    QJsonObject finalization() const;
    // Writes the chart, camera and source-clock files into the folder (created).
    void write(const QString &folder) const;
};

void writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// sha256sum's digest of a file; empty when it cannot be read.
using ToolDigests::sha256sum;

// The message of any exception the call raised, or "<no error>".
template <typename Call>
QString failureOf(Call &&call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("<no error>");
}

}
