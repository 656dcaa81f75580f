#include "camera/CameraRecordReader.h"

#include "camera/CameraHelperFrame.h"

#include <QJsonDocument>

#include <algorithm>


namespace CameraRecordReader {

namespace {

QJsonObject parseObject(const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return document.isObject() ? document.object() : QJsonObject();
}

// Truncated toward zero; values the series cannot hold become -1, which the series ignores
// (converting them would be undefined).
qint64 sampleIndexOf(double value)
{
    return value >= -9.0e18 && value <= 9.0e18 ? qint64(value) : -1;
}

bool stateOf(QFile& file, HeldFile::Identity& identity)
{
    return HeldFile::describeDescriptor(file.handle(), identity);
}

}

QJsonObject loadedRow(QJsonObject row, bool largeRecord)
{
    if (!isValidMeasurement(row)) {
        row.insert(QStringLiteral("metrics"), QJsonObject());
        row.insert(QStringLiteral("harrowfield_graph_metrics"), QJsonObject());
    }
    if (largeRecord)
        row.remove(QStringLiteral("harrowfield_payload"));
    return row;
}

CameraRecordLoad load(QIODevice& device, qint64 size, int sessionId, const GraphWriter& writeGraph)
{
    CameraRecordLoad result;
    result.largeRecord = size > largeRecordBytes;
    const QJsonObject session = parseObject(device.readLine(sessionRowBound + 1));
    result.receiptRequired = session.value(QLatin1String("recording_receipt_required")).toBool();
    result.provider = session.value(QLatin1String("provider")).toString();
    if (session.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("kestrilon-camera-1.0.0"))
        || session.value(QLatin1String("session_id")).toInt() != sessionId)
        return result;
    const bool computerCamera = result.provider == QLatin1String("computer_camera");

    // One buffer for every line: a fresh 8 MiB allocation per line would cost more than the parse.
    QByteArray buffer(int(lineBound + 2), Qt::Uninitialized);
    while (!device.atEnd()) {
        const quint64 offset = quint64(device.pos());
        const qint64 length = device.readLine(buffer.data(), lineBound + 2);
        if (length < 0)
            break; // a read error ends the record where it stands
        const QByteArray line = QByteArray::fromRawData(buffer.constData(), int(length));
        if (line.size() > lineBound || result.rowCount >= rowBound) {
            result.rowCount = 0;
            result.rows.clear();
            result.rowOffsets.clear();
            result.relativeTimes.clear();
            result.sampleIndexTable.clear();
            result.outcome = CameraRecordLoad::Outcome::LimitExceeded;
            return result;
        }
        if (line.isEmpty())
            break;
        QJsonObject row = parseObject(line);
        const QString kind = row.value(QLatin1String("kind")).toString();
        if (kind == QLatin1String("camera_state")) {
            const QJsonValue index = row.value(QLatin1String("recorded_sample_index"));
            if (row.value(QLatin1String("active")) != QJsonValue(true) && index.isDouble() && writeGraph)
                writeGraph(QJsonObject(), sampleIndexOf(index.toDouble()));
            continue;
        }
        if (kind != QLatin1String("frame") || !computerCamera)
            continue;
        // The envelope rules with the review's own instance, checked on the row itself (no copy).
        const QJsonValue instance = row.value(QLatin1String("instance"));
        row.insert(QStringLiteral("instance"), QStringLiteral("review"));
        const bool envelope = isValidHelperFrame(row, QStringLiteral("review"));
        if (instance.isUndefined())
            row.remove(QStringLiteral("instance"));
        else
            row.insert(QStringLiteral("instance"), instance);
        const QJsonValue relative = row.value(QLatin1String("relative_time_ms"));
        if (!envelope || !relative.isDouble() || relative.toDouble() < 0)
            continue;
        row = loadedRow(std::move(row), result.largeRecord);
        const int rowIndex = result.rowCount++;
        result.rowOffsets.append(offset);
        result.relativeTimes.append(relative.toDouble());
        const QJsonValue index = row.value(QLatin1String("recorded_sample_index"));
        if (index.isDouble()) {
            const double value = index.toDouble();
            const qint64 sample = sampleIndexOf(value);
            if (writeGraph)
                writeGraph(row, sample);
            if (value >= 0)
                result.sampleIndexTable.append(qMakePair(sample, rowIndex));
        }
        if (!result.largeRecord)
            result.rows.append(row);
    }
    std::stable_sort(result.sampleIndexTable.begin(), result.sampleIndexTable.end(),
                     [](const QPair<qint64, int>& a, const QPair<qint64, int>& b) { return a.first < b.first; });
    result.outcome = result.rowCount == 0 ? CameraRecordLoad::Outcome::NoFrames : CameraRecordLoad::Outcome::Loaded;
    return result;
}

QJsonObject readRowAt(QIODevice& device, quint64 offset)
{
    if (!device.seek(qint64(offset)))
        return QJsonObject();
    const QByteArray line = device.readLine(lineBound + 2);
    if (line.size() > lineBound)
        return QJsonObject();
    return parseObject(line);
}

void holdFile(CameraRecordLoad& load, QFile& file)
{
    load.held = stateOf(file, load.heldState);
}

QJsonObject rowOf(const CameraRecordLoad& load, QFile& file, int row, bool full)
{
    if (row < 0 || row >= load.rowCount)
        return QJsonObject();
    if (!load.largeRecord)
        return row < load.rows.size() ? load.rows.at(row) : QJsonObject();
    HeldFile::Identity now;
    if (!load.held || row >= load.rowOffsets.size() || !stateOf(file, now)
        || !now.sameObject(load.heldState) || !now.sameState(load.heldState))
        return QJsonObject();
    const QJsonObject whole = readRowAt(file, load.rowOffsets.at(row));
    return full ? whole : loadedRow(whole, true);
}

}
