/*
 * Turns a JSON-lines camera record into row tables for review and fetches single rows again later.
 * load() checks the session row, then walks the lines once: accepted frames fill the parallel
 * tables, and frames or camera stops with a sample index also go to the graph callback. A large
 * record keeps offsets and times instead of rows, so holdFile() has to note the file's state
 * before rowOf() can read such a row back. lastGraphIndex() applies the same line parsing to the
 * end of the file alone.
 */
#include "camera/CameraRecordReader.h"

#include "camera/CameraHelperFrame.h"
#include "camera/CameraRecordLine.h"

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
    // NaN fails both comparisons and so gives -1 too. Within the range, 12.9 gives 12 and -12.9
    // gives -12.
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
    // A row that the bound cuts inside its JSON does not parse, so the contract test below fails
    // and the outcome stays NotThisRecord.
    const QJsonObject session = parseObject(device.readLine(sessionRowBound + 1));
    result.receiptRequired = session.value(QLatin1String("recording_receipt_required")).toBool();
    result.provider = session.value(QLatin1String("provider")).toString();
    if (session.value(QLatin1String("contract")) != QJsonValue(QStringLiteral("kestrilon-camera-1.0.0"))
        || session.value(QLatin1String("session_id")).toInt() != sessionId)
        return result;
    const bool computerCamera = result.provider == QLatin1String("computer_camera");

    // One buffer for every line: a fresh 8 MiB allocation per line would cost more than the parse.
    QByteArray buffer(int(lineBound + 2), Qt::Uninitialized);
    const CameraRecordLine stop;
    while (!device.atEnd()) {
        const quint64 offset = quint64(device.pos());
        const qint64 length = device.readLine(buffer.data(), lineBound + 2);
        if (length < 0)
            break; // a read error ends the record where it stands
        // No copy is made, so these bytes hold only until the next readLine() overwrites the
        // buffer.
        const QByteArray line = QByteArray::fromRawData(buffer.constData(), int(length));
        // The tables are emptied together so that no partial record is shown. Graph values already
        // passed to writeGraph are not taken back.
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
        // A large record keeps no row, so its lines need not become objects at all.
        QJsonObject row;
        CameraRecordLine read;
        // A small record always goes through QJsonDocument, because its parsed row is stored
        // below. When readCompact() refuses a line, `read` is replaced as a whole, so nothing half
        // filled remains.
        if (!result.largeRecord || !CameraRecordLine::readCompact(line.constData(), line.size(), read)) {
            row = parseObject(line);
            read = CameraRecordLine::fromRow(row);
        }
        if (read.kind == CameraRecordLine::Kind::CameraState) {
            if (!read.active && read.hasSampleIndex && writeGraph)
                writeGraph(stop.graph, sampleIndexOf(read.sampleIndex));
            continue;
        }
        if (read.kind != CameraRecordLine::Kind::Frame || !computerCamera)
            continue;
        if (!read.envelope || !read.hasRelativeTime || read.relativeTime < 0)
            continue;
        // The same index addresses rowOffsets, relativeTimes and, in a small record, rows; a frame
        // must therefore be appended to all of them or to none.
        const int rowIndex = result.rowCount++;
        result.rowOffsets.append(offset);
        result.relativeTimes.append(read.relativeTime);
        if (read.hasSampleIndex) {
            const qint64 sample = sampleIndexOf(read.sampleIndex);
            if (writeGraph)
                writeGraph(read.graph, sample);
            if (read.sampleIndex >= 0)
                result.sampleIndexTable.append(qMakePair(sample, rowIndex));
        }
        if (!result.largeRecord)
            result.rows.append(loadedRow(std::move(row), false));
    }
    // Stable, so frames that share a sample index keep their file order: (60, 4) stays before (60,
    // 5).
    std::stable_sort(result.sampleIndexTable.begin(), result.sampleIndexTable.end(),
                     [](const QPair<qint64, int>& a, const QPair<qint64, int>& b) { return a.first < b.first; });
    result.outcome = result.rowCount == 0 ? CameraRecordLoad::Outcome::NoFrames : CameraRecordLoad::Outcome::Loaded;
    return result;
}

qint64 lastGraphIndex(QIODevice& device, qint64 size)
{
    const qint64 position = device.pos();
    const qint64 start = qMax<qint64>(0, size - 65536);
    if (size <= 0 || !device.seek(start))
        return -1;
    const QByteArray tail = device.read(size - start);
    if (!device.seek(position))
        return -1;
    int end = tail.size();
    if (end > 0 && tail.at(end - 1) == '\n')
        --end;
    // For the tail "a\nbc\n", end is 4 and the search finds the line feed at 1, so the line starts
    // at 2. With no line feed found, -1 + 1 gives 0.
    const int from = end > 0 ? tail.lastIndexOf('\n', end - 1) + 1 : 0;
    if (end == 0 || (from == 0 && start > 0))
        return -1; // no line, or one longer than the tail
    const QByteArray line = QByteArray::fromRawData(tail.constData() + from, end - from);
    CameraRecordLine read;
    if (!CameraRecordLine::readCompact(line.constData(), line.size(), read))
        read = CameraRecordLine::fromRow(parseObject(line));
    const bool writes = read.hasSampleIndex
        && ((read.kind == CameraRecordLine::Kind::CameraState && !read.active)
            || (read.kind == CameraRecordLine::Kind::Frame && read.envelope && read.hasRelativeTime
                && read.relativeTime >= 0));
    const qint64 index = writes ? sampleIndexOf(read.sampleIndex) : -1;
    return index >= 0 && index <= cameraMaxGraphSampleIndex ? index : -1;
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
    // The offsets are meaningful only in the file that was loaded, so its identity and state are
    // compared again on every read.
    if (!load.held || row >= load.rowOffsets.size() || !stateOf(file, now)
        || !now.sameObject(load.heldState) || !now.sameState(load.heldState))
        return QJsonObject();
    const QJsonObject whole = readRowAt(file, load.rowOffsets.at(row));
    return full ? whole : loadedRow(whole, true);
}

}
