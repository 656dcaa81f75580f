// The capture rows audit and the helper's claims, on bytes as the helper writes them.
#include "CameraCloseFixture.h"

#include "camera/evidence/CameraCaptureHostAudit.h"
#include "camera/evidence/CameraSealInputs.h"
#include "evidence/JsonDigest.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include "tests/runner/TestMetaTypes.h"

using namespace CameraCloseFixture;

namespace {

using RowsEdit = std::function<QByteArray(const QJsonObject &context)>;
using MutationCameraCaptureHostAudit = std::function<void(QJsonObject &)>;

QString codeOfCameraCaptureHostAudit(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

QJsonObject audit(const QByteArray &bytes, const QJsonObject &context, std::uint64_t gate = 0,
                  const CameraCancelCallback &cancel = CameraCancelCallback())
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const QJsonObject record = auditCameraCaptureHost(buffer, context, gate, cancel);
    if (buffer.pos() != bytes.size())
        throw std::runtime_error("device not left at its end");
    return record;
}

QList<QJsonObject> rowsWithSequences(const QJsonObject &context, const QList<qint64> &sequences)
{
    QList<QJsonObject> rows;
    for (int i = 0; i < sequences.size(); ++i)
        rows << captureRow(context, i, sequences.at(i), originTicks + 100 * std::uint64_t(i + 1));
    return rows;
}

}

Q_DECLARE_METATYPE(RowsEdit)

class tst_CameraCaptureHostAudit : public QObject
{
    Q_OBJECT

    QJsonObject m_context = context(preparedSession(7));

private slots:
    void fiveRowsAreAudited()
    {
        const QByteArray bytes = rowsBytes(captureRows(m_context, 5));
        const QJsonObject record = audit(bytes, m_context, originTicks + 250);
        QCOMPARE(record.value("contract").toString(), QString("camera-capture-host-audit-1"));
        QCOMPARE(record.value("rows").toDouble(), 5.0);
        QCOMPARE(record.value("bytes").toDouble(), double(bytes.size()));
        QCOMPARE(record.value("sha256").toString(), Sha256Digest::hexOf(bytes));
        QCOMPARE(record.value("context_digest").toString(), jsonDigest(m_context));
        QCOMPARE(record.value("first_capture_ticks").toString(), QString::number(originTicks + 100));
        QCOMPARE(record.value("last_capture_ticks").toString(), QString::number(originTicks + 500));
        QCOMPARE(record.value("backend").toString(), QString("ffmpeg"));
        QCOMPARE(record.value("source_gate_known"), QJsonValue(true));
        QCOMPARE(record.value("source_gate_ticks").toString(), QString::number(originTicks + 250));
        // Rows at +300, +400, +500 lie after the gate; +200 lies before it.
        QCOMPARE(record.value("rows_after_source_gate").toDouble(), 3.0);
        for (const char *claim : {"authenticated", "shared_clock_verified", "pts_verified", "exposure_time_verified",
                                  "device_time_verified", "speech_timing_verified", "professional_ready"})
            QCOMPARE(record.value(claim), QJsonValue(false));
    }

    void oneRowWithoutGate()
    {
        const QJsonObject record = audit(rowsBytes(captureRows(m_context, 1)), m_context);
        QCOMPARE(record.value("rows").toDouble(), 1.0);
        QCOMPARE(record.value("first_capture_ticks"), record.value("last_capture_ticks"));
        QCOMPARE(record.value("source_gate_known"), QJsonValue(false));
        QCOMPARE(record.value("source_gate_ticks"), QJsonValue(QJsonValue::Null));
        QCOMPARE(record.value("rows_after_source_gate").toDouble(), 0.0);
        for (const char *counter : {"sequence_gap_intervals", "wall_clock_regressions", "video_elapsed_regressions",
                                    "negative_video_elapsed_rows"})
            QCOMPARE(record.value(counter).toDouble(), 0.0);
    }

    void gateOnARowIsNotAfterIt()
    {
        const QJsonObject record = audit(rowsBytes(captureRows(m_context, 3)), m_context, originTicks + 300);
        QCOMPARE(record.value("rows_after_source_gate").toDouble(), 0.0);
    }

    void countedNotRefused()
    {
        QList<QJsonObject> rows = rowsWithSequences(m_context, {1, 2, 5, 9});
        QJsonObject second = rows.at(1);
        second.insert("timestamp_ms", rows.at(0).value("timestamp_ms").toDouble() - 5);
        second.insert("capture_timestamp_ms", second.value("timestamp_ms"));
        QJsonObject recording = second.value("recording").toObject();
        recording.insert("video_elapsed_ms", -40);
        second.insert("recording", recording);
        rows[1] = second;
        // Equal capture ticks are allowed.
        QJsonObject fourth = captureRow(m_context, 3, 9, originTicks + 300);
        rows[3] = fourth;
        const QJsonObject record = audit(rowsBytes(rows), m_context);
        QCOMPARE(record.value("sequence_gap_intervals").toDouble(), 2.0);
        QCOMPARE(record.value("wall_clock_regressions").toDouble(), 1.0);
        QCOMPARE(record.value("video_elapsed_regressions").toDouble(), 1.0);
        QCOMPARE(record.value("negative_video_elapsed_rows").toDouble(), 1.0);
    }

    void rowRefusals_data()
    {
        QTest::addColumn<RowsEdit>("edit");
        QTest::addColumn<QString>("code");
        QTest::newRow("byte-order mark") << RowsEdit([](const QJsonObject &c) { return "\xEF\xBB\xBF" + rowsBytes(captureRows(c, 2)); })
                                         << "camera_capture_incomplete_or_oversized_line";
        QTest::newRow("no final line feed") << RowsEdit([](const QJsonObject &c) { return rowsBytes(captureRows(c, 2)).chopped(1); })
                                            << "camera_capture_incomplete_or_oversized_line";
        QTest::newRow("empty line") << RowsEdit([](const QJsonObject &c) { return rowsBytes(captureRows(c, 2)) + "\n"; })
                                    << "evidence_json_invalid_syntax";
        QTest::newRow("line over 1 MiB") << RowsEdit([](const QJsonObject &) { return QByteArray(1048576, ' ') + "\n"; })
                                         << "camera_capture_incomplete_or_oversized_line";
        QTest::newRow("timestamp 1.0") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes(captureRows(c, 1)).replace("\"timestamp_ms\":1797209352526", "\"timestamp_ms\":1797209352526.0");
        }) << "evidence_json_integer_number_required";
        QTest::newRow("first frame_index 3") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes({captureRow(c, 3, 1, originTicks + 100)}).replace("\"frame_index\":3", "\"frame_index\":3");
        }) << "camera_capture_invalid_recording_reference";
        QTest::newRow("repeated sequence") << RowsEdit([](const QJsonObject &c) { return rowsBytes(rowsWithSequences(c, {1, 1})); })
                                           << "camera_capture_order_regression";
        QTest::newRow("sequence 0") << RowsEdit([](const QJsonObject &c) { return rowsBytes(rowsWithSequences(c, {0})); })
                                    << "camera_capture_invalid_integer";
        QTest::newRow("falling ticks") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes({captureRow(c, 0, 1, originTicks + 200), captureRow(c, 1, 2, originTicks + 199)});
        }) << "camera_capture_order_regression";
        QTest::newRow("changed backend") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes({captureRow(c, 0, 1, originTicks + 100), captureRow(c, 1, 2, originTicks + 200, "opencv_mp4v")});
        }) << "camera_capture_backend_changed";
        QTest::newRow("unknown backend") << RowsEdit([](const QJsonObject &c) { return rowsBytes({captureRow(c, 0, 1, originTicks + 100, "platform_default")}); })
                                         << "camera_capture_invalid_recording_reference";
        QTest::newRow("ticks before origin") << RowsEdit([](const QJsonObject &c) { return rowsBytes({captureRow(c, 0, 1, originTicks - 1)}); })
                                             << "camera_capture_foreign_observation";
        QTest::newRow("foreign session") << RowsEdit([](const QJsonObject &) {
            return rowsBytes({captureRow(context(preparedSession(8)), 0, 1, originTicks + 100)});
        }) << "camera_capture_foreign_observation";
        QTest::newRow("eighth key") << RowsEdit([](const QJsonObject &c) {
            QJsonObject row = captureRow(c, 0, 1, originTicks + 100);
            row.insert("extra", 1);
            return rowsBytes({row});
        }) << "camera_capture_invalid_schema";
        QTest::newRow("analysis present") << RowsEdit([](const QJsonObject &c) {
            QJsonObject row = captureRow(c, 0, 1, originTicks + 100);
            row.insert("analysis_present", true);
            return rowsBytes({row});
        }) << "camera_capture_invalid_schema";
        QTest::newRow("timestamps differ") << RowsEdit([](const QJsonObject &c) {
            QJsonObject row = captureRow(c, 0, 1, originTicks + 100);
            row.insert("capture_timestamp_ms", 5);
            return rowsBytes({row});
        }) << "camera_capture_timestamp_mismatch";
        QTest::newRow("other video") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes(captureRows(c, 1)).replace("session-7_face.mp4", "session-7_Face.mp4");
        }) << "camera_capture_invalid_recording_reference";
        QTest::newRow("duplicate key") << RowsEdit([](const QJsonObject &c) {
            return rowsBytes(captureRows(c, 1)).replace("{\"analysis_present\":false,", "{\"analysis_present\":false,\"analysis_present\":false,");
        }) << "evidence_json_duplicate_key";
    }

    void rowRefusals()
    {
        QFETCH(RowsEdit, edit);
        QFETCH(QString, code);
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(edit(m_context), m_context); }), code);
    }

    void deviceBounds()
    {
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(QByteArray(), m_context); }), QString("camera_capture_input_bound"));
        QBuffer moved;
        moved.setData(rowsBytes(captureRows(m_context, 2)));
        moved.open(QIODevice::ReadOnly);
        moved.seek(1);
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { auditCameraCaptureHost(moved, m_context, 0, CameraCancelCallback()); }),
                 QString("camera_capture_input_bound"));
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(rowsBytes(captureRows(m_context, 1)), m_context, originTicks - 1); }),
                 QString("camera_capture_invalid_source_gate"));
        QJsonObject bad = m_context;
        bad.insert("extra", 1);
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(rowsBytes(captureRows(m_context, 1)), bad); }), QString("camera_capture_invalid_context"));
    }

    void cancelAtEveryPoll()
    {
        // Polls: before each of three rows and once after the last.
        const QByteArray bytes = rowsBytes(captureRows(m_context, 3));
        for (int stopAt = 1; stopAt <= 4; ++stopAt) {
            int calls = 0;
            QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(bytes, m_context, 0, [&] { return ++calls == stopAt; }); }),
                     QString("camera_capture_cancelled"));
            QCOMPARE(calls, stopAt);
        }
        int calls = 0;
        audit(bytes, m_context, 0, [&] { ++calls; return false; });
        QCOMPARE(calls, 4);
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { audit(bytes, m_context, 0, []() -> bool { throw 1; }); }),
                 QString("camera_capture_cancel_callback_failed"));
    }

    void claims_data()
    {
        QTest::addColumn<MutationCameraCaptureHostAudit>("metadataEdit");
        QTest::addColumn<MutationCameraCaptureHostAudit>("receiptEdit");
        QTest::addColumn<QString>("code");
        const MutationCameraCaptureHostAudit none = [](QJsonObject &) {};
        QTest::newRow("accepted") << none << none << QString();
        QTest::newRow("cadence null") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("actual_capture_fps", QJsonValue::Null); }) << QString();
        QTest::newRow("cadence 29.97") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("actual_capture_fps", 29.97); }) << QString();
        QTest::newRow("fps 60") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("fps", 60); }) << none << QString();
        QTest::newRow("fps 61") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("fps", 61); }) << none << "camera_close_fps_bound";
        QTest::newRow("fps 0") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("fps", 0); }) << none << "camera_capture_invalid_integer";
        QTest::newRow("other backend") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("backend", "opencv_mp4v"); }) << none << "camera_close_metadata_mismatch";
        QTest::newRow("frames differ") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("frames_recorded", 4); }) << none << "camera_close_metadata_mismatch";
        QTest::newRow("not finalized") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("finalization_verified", false); }) << none << "camera_close_metadata_mismatch";
        QTest::newRow("created_at empty") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("created_at", ""); }) << none << "camera_close_metadata_mismatch";
        QTest::newRow("metadata extra") << MutationCameraCaptureHostAudit([](QJsonObject &m) { m.insert("x", 1); }) << none << "camera_close_metadata_mismatch";
        QTest::newRow("cadence 0") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("actual_capture_fps", 0); }) << "camera_close_invalid_declared_cadence";
        QTest::newRow("cadence string") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("actual_capture_fps", "30"); }) << "camera_close_invalid_declared_cadence";
        QTest::newRow("receipt rows differ") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("host_clock_rows", 4); }) << "camera_close_receipt_mismatch";
        QTest::newRow("receipt failed") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("state", "failed"); }) << "camera_close_receipt_mismatch";
        QTest::newRow("receipt source write") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("source_write_performed", true); }) << "camera_close_receipt_mismatch";
        QTest::newRow("receipt claim") << none << MutationCameraCaptureHostAudit([](QJsonObject &r) { r.insert("pts_verified", true); }) << "camera_close_invalid_receipt_claim";
    }

    void claims()
    {
        QFETCH(MutationCameraCaptureHostAudit, metadataEdit);
        QFETCH(MutationCameraCaptureHostAudit, receiptEdit);
        QFETCH(QString, code);
        const QJsonObject record = audit(rowsBytes(captureRows(m_context, 5)), m_context);
        QJsonObject meta = metadata(7, 5);
        QJsonObject receipt = recordingReceipt(m_context, 5);
        metadataEdit(meta);
        receiptEdit(receipt);
        QJsonObject claims;
        QCOMPARE(codeOfCameraCaptureHostAudit([&] {
                     claims = closedCameraClaimsFromBytes(record, m_context, QJsonDocument(meta).toJson(),
                                                          QJsonDocument(receipt).toJson());
                 }),
                 code);
        if (code.isEmpty()) {
            QCOMPARE(claims.value("contract").toString(), QString("camera-closed-claims-consistency-1"));
            QCOMPARE(claims.value("rows").toDouble(), 5.0);
            QCOMPARE(claims.value("requested_fps"), meta.value("fps"));
        }
    }

    void claimsOfAnotherAudit()
    {
        QJsonObject record = audit(rowsBytes(captureRows(m_context, 5)), m_context);
        record.insert("authenticated", true);
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { checkClosedCameraClaims(record, m_context, metadata(7, 5), recordingReceipt(m_context, 5)); }),
                 QString("camera_close_invalid_audit_claim"));
        record.insert("context_digest", QString(64, '0'));
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { checkClosedCameraClaims(record, m_context, metadata(7, 5), recordingReceipt(m_context, 5)); }),
                 QString("camera_close_invalid_audit"));
        // A fraction in the receipt's frame count is refused by the strict reader.
        const QJsonObject good = audit(rowsBytes(captureRows(m_context, 5)), m_context);
        const QByteArray receipt = QJsonDocument(recordingReceipt(m_context, 5)).toJson().replace("\"frames_recorded\": 5", "\"frames_recorded\": 5.0");
        QCOMPARE(codeOfCameraCaptureHostAudit([&] { closedCameraClaimsFromBytes(good, m_context, QJsonDocument(metadata(7, 5)).toJson(), receipt); }),
                 QString("evidence_json_integer_number_required"));
    }
};

QTEST_GUILESS_MAIN(tst_CameraCaptureHostAudit)
#include "tst_CameraCaptureHostAudit.moc"
