// A camera record read back for review: any bytes under the record's name load within the
// limits, every loaded row is a frame that passes the envelope rules, and the record loads the
// same when read as a large one (its compact lines then taken without QJsonDocument).
#include "FuzzSupport.h"

#include "camera/CameraHelperFrame.h"
#include "camera/CameraRecordLine.h"
#include "camera/CameraRecordReader.h"
#include "camera/CameraSessionRecord.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstring>

// Loads the input as the record of session 7 and checks that the result is consistent within
// itself. Per-row lists must have equal lengths, the sample index table must be ordered, and kept
// rows must still pass the frame rules. A small record is then loaded a second time by the
// large-record path, and both loads must give the same offsets, times, table and graph writes.
// Last, each line the compact reader takes is compared with the full JSON parse.
Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject session{{"contract", "kestrilon-camera-1.0.0"}, {"kind", "session"},
                              {"provider", "computer_camera"}, {"session_id", 7},
                              {"recording_receipt_required", true}};
    const QJsonObject frame{{"kind", "frame"}, {"contract", "kestrilon-camera-1.0.0"}, {"provider", "computer_camera"},
                            {"sequence", 3}, {"source_timestamp_ms", 1700000000000.0}, {"face_count", 1},
                            {"measurement_valid", true}, {"camera_ok", true}, {"metrics", QJsonObject{{"yaw", 1.5}}},
                            {"harrowfield_graph_metrics", QJsonObject{{"yaw", 30000}}}, {"relative_time_ms", 20},
                            {"recorded_sample_index", 12}, {"recording", QJsonObject{{"frame_index", 0}}}};
    const QJsonObject stop{{"kind", "camera_state"}, {"active", false}, {"recorded_sample_index", 13},
                           {"relative_time_ms", 30}};
    // Two faces while measurement_valid is still true, together with a negative sample index: a
    // row whose flag and face count disagree.
    QJsonObject twoFaces = frame;
    twoFaces.insert("face_count", 2);
    twoFaces.insert("recorded_sample_index", -5);
    const QByteArray record = CameraSessionRecord::serialise(session) + CameraSessionRecord::serialise(frame)
        + CameraSessionRecord::serialise(stop) + CameraSessionRecord::serialise(twoFaces)
        + CameraSessionRecord::serialise(QJsonObject{{"kind", "session_end"}, {"relative_time_ms", 40}});
    QJsonObject realsense = session;
    realsense.insert("provider", "realsense_3d");
    return {{QStringLiteral("record.jsonl"), record},
            {QStringLiteral("realsense.jsonl"),
             CameraSessionRecord::serialise(realsense) + CameraSessionRecord::serialise(frame)},
            {QStringLiteral("session-only.jsonl"), CameraSessionRecord::serialise(session)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QByteArray bytes = Fuzz::bytes(data, size);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    using Writes = QVector<QPair<qint64, QByteArray>>;
    // Copies the channel values during the call, so nothing depends on the pointer afterwards.
    // Kept as bytes, the writes of both loads can be compared bit for bit. The returned callback
    // refers to 'writes', which must outlive the load.
    const auto recorder = [](Writes& writes) {
        return [&writes](const float* values, qint64 index) {
            writes.append(qMakePair(index, QByteArray(reinterpret_cast<const char*>(values),
                                                      int(cameraGraphChannelCount * sizeof(float)))));
        };
    };
    Writes writes;
    const CameraRecordLoad load = CameraRecordReader::load(buffer, bytes.size(), 7, recorder(writes));
    FUZZ_REQUIRE(load.rowCount == load.rowOffsets.size());
    FUZZ_REQUIRE(load.rowCount == load.relativeTimes.size());
    // A large record keeps offsets and times but no row objects, so the loop over load.rows below
    // does nothing for it.
    FUZZ_REQUIRE(load.rows.size() == (load.largeRecord ? 0 : load.rowCount));
    FUZZ_REQUIRE(load.rowCount <= CameraRecordReader::rowBound);
    FUZZ_REQUIRE((load.outcome == CameraRecordLoad::Outcome::Loaded) == (load.rowCount > 0));
    FUZZ_REQUIRE(load.sampleIndexTable.size() <= load.rowCount);
    // Sorted by the first member, with ties in strictly rising order of the second: (12, 0), (12,
    // 3) passes, while (12, 3), (12, 0) or a repeated pair fails.
    for (int i = 1; i < load.sampleIndexTable.size(); ++i) {
        FUZZ_REQUIRE(load.sampleIndexTable.at(i - 1).first <= load.sampleIndexTable.at(i).first);
        if (load.sampleIndexTable.at(i - 1).first == load.sampleIndexTable.at(i).first)
            FUZZ_REQUIRE(load.sampleIndexTable.at(i - 1).second < load.sampleIndexTable.at(i).second);
    }
    for (int i = 0; i < load.rows.size(); ++i) {
        QJsonObject probe = load.rows.at(i);
        FUZZ_REQUIRE(probe.value("kind") == QJsonValue("frame"));
        // The envelope check wants an instance that matches the expected one, so the copy gets one
        // here; the loaded row itself is not touched.
        probe.insert("instance", "review");
        FUZZ_REQUIRE(isValidHelperFrame(probe, QStringLiteral("review")));
        FUZZ_REQUIRE(load.rowOffsets.at(i) < quint64(bytes.size()));
        FUZZ_REQUIRE(load.relativeTimes.at(i) == load.rows.at(i).value("relative_time_ms").toDouble());
        // The row re-read at its offset is the row that was loaded (small records keep everything).
        // A re-read reserves a whole line bound (8 MiB), which the sanitizers make slow: the first
        // and the last row are re-read, so that one input stays within a second.
        if (!load.largeRecord && (i == 0 || i == load.rows.size() - 1))
            FUZZ_REQUIRE(CameraRecordReader::loadedRow(CameraRecordReader::readRowAt(buffer, load.rowOffsets.at(i)), false)
                         == load.rows.at(i));
        // A row without a valid measurement must not carry metrics into the review.
        if (!isValidMeasurement(load.rows.at(i)))
            FUZZ_REQUIRE(load.rows.at(i).value("metrics").toObject().isEmpty());
    }
    // Read as a large record, compact lines skip QJsonDocument: the record must load the same.
    if (!load.largeRecord) {
        QBuffer again(&bytes);
        again.open(QIODevice::ReadOnly);
        Writes largeWrites;
        // The size is passed apart from the device, so claiming one byte over largeRecordBytes
        // selects the large path for a small buffer.
        const CameraRecordLoad large =
            CameraRecordReader::load(again, CameraRecordReader::largeRecordBytes + 1, 7, recorder(largeWrites));
        FUZZ_REQUIRE(large.outcome == load.outcome);
        FUZZ_REQUIRE(large.rowCount == load.rowCount);
        FUZZ_REQUIRE(large.rowOffsets == load.rowOffsets);
        // Must come before the memcmp, which reads as many values from 'large' as 'load' holds.
        FUZZ_REQUIRE(large.relativeTimes.size() == load.relativeTimes.size());
        // Compares bits, so 0.0 and -0.0 differ here though == calls them equal. The empty case is
        // kept away from memcmp, whose pointers could then be null.
        FUZZ_REQUIRE(load.relativeTimes.isEmpty()
                     || std::memcmp(large.relativeTimes.constData(), load.relativeTimes.constData(),
                                    size_t(load.relativeTimes.size()) * sizeof(double)) == 0);
        FUZZ_REQUIRE(large.sampleIndexTable == load.sampleIndexTable);
        FUZZ_REQUIRE(largeWrites == writes);
        for (const QByteArray& line : bytes.split('\n')) {
            CameraRecordLine compact;
            // The compact reader may decline a line, and that is no failure; a line it does take
            // must be a JSON object with the same content.
            if (CameraRecordLine::readCompact(line.constData(), line.size(), compact)) {
                const QJsonDocument document = QJsonDocument::fromJson(line);
                FUZZ_REQUIRE(document.isObject());
                FUZZ_REQUIRE(compact == CameraRecordLine::fromRow(document.object()));
            }
        }
    }
    // Going over a limit must leave no partial result: neither rows nor a row count.
    if (load.outcome != CameraRecordLoad::Outcome::Loaded)
        FUZZ_REQUIRE(load.outcome != CameraRecordLoad::Outcome::LimitExceeded
                     || (load.rows.isEmpty() && load.rowCount == 0));
    return 0;
}
