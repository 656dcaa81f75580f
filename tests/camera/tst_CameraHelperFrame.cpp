/*
 * Checks which helper frames are accepted and which of their values reach the graphs. validFrame()
 * builds a frame that passes both the envelope and the measurement check, and the tests change its
 * members to find the edge of each rule. The two checks are tried apart because a frame can pass
 * the first and fail the second. The last two tests cover graph values carried in the frame and
 * graph values converted from a parsed payload.
 */
#include "camera/CameraHelperFrame.h"
#include "camera/FaceEmotionClientWorker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

const QString instance = QStringLiteral("6f1c2f4e-5a3b-4c1d-9e8f-0a1b2c3d4e5f");

QJsonObject validFrame()
{
    return {{"instance", instance}, {"contract", "kestrilon-camera-1.0.0"}, {"provider", "computer_camera"},
            {"sequence", 12}, {"source_timestamp_ms", 1700000000000.0}, {"face_count", 1},
            {"measurement_valid", true}, {"camera_ok", true}, {"metrics", QJsonObject()}};
}

}

class tst_CameraHelperFrame : public QObject
{
    Q_OBJECT
private slots:
    // An empty member name means the frame stays as validFrame() built it. Each other row replaces
    // one member, so a failing row points to one rule.
    void envelope_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as sent") << "" << QJsonValue() << true;
        QTest::newRow("sequence 0") << "sequence" << QJsonValue(0) << true;
        QTest::newRow("sequence just below 1e12") << "sequence" << QJsonValue(999999999999.0) << true;
        // The upper limit is exclusive: 999999999999 passes and 1e12 does not.
        QTest::newRow("sequence 1e12") << "sequence" << QJsonValue(1e12) << false;
        QTest::newRow("sequence fractional") << "sequence" << QJsonValue(1.5) << false;
        // Two faces are a well-formed frame; it is measurementValidity() that refuses them.
        QTest::newRow("face_count 2") << "face_count" << QJsonValue(2) << true;
        QTest::newRow("face_count 2.5") << "face_count" << QJsonValue(2.5) << false;
        QTest::newRow("face_count -1") << "face_count" << QJsonValue(-1) << false;
        QTest::newRow("timestamp negative") << "source_timestamp_ms" << QJsonValue(-5) << false;
        QTest::newRow("timestamp text") << "source_timestamp_ms" << QJsonValue("1700000000000") << false;
        QTest::newRow("camera_ok number") << "camera_ok" << QJsonValue(1) << false;
        QTest::newRow("metrics null") << "metrics" << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("instance upper case") << "instance" << QJsonValue(instance.toUpper()) << false;
    }

    void envelope()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(bool, valid);
        QJsonObject frame = validFrame();
        if (!member.isEmpty())
            frame.insert(member, value);
        QCOMPARE(isValidHelperFrame(frame, instance), valid);
        // Even a frame that is otherwise valid must fail when the expected instance is empty.
        QVERIFY(!isValidHelperFrame(frame, QString()));
    }

    void measurementValidity()
    {
        QJsonObject frame = validFrame();
        QVERIFY(isValidMeasurement(frame));
        // The measurement check accepts 1.5 while the envelope refuses fractional counts, so it
        // cannot replace isValidHelperFrame().
        frame.insert("face_count", 1.5);
        QVERIFY(isValidMeasurement(frame));
        frame.insert("face_count", 2);
        QVERIFY(!isValidMeasurement(frame));
        frame = validFrame();
        frame.insert("camera_ok", false);
        QVERIFY(!isValidMeasurement(frame));
        frame = validFrame();
        frame.insert("measurement_valid", false);
        QVERIFY(!isValidMeasurement(frame));
    }

    void graphContractValues()
    {
        QJsonObject frame = validFrame();
        // Values must be numbers from 0 to 65535 under a known name: yaw is half a unit too high,
        // pitch is negative, roll is text and unknown_channel is not in the contract. Stress is in
        // range but goes too, since a confidence of 13106 is one below the 13107 that the next
        // case shows to be enough.
        frame.insert("kestrilon_graph_metrics",
                     QJsonObject{{"face_present", 65535}, {"yaw", 65535.5}, {"pitch", -1}, {"roll", "5"},
                                 {"analysis_confidence", 13106}, {"stress", 100}, {"unknown_channel", 4}});
        QCOMPARE(graphContractMetrics(frame, true),
                 (QJsonObject{{"face_present", 65535}, {"analysis_confidence", 13106}}));
        frame.insert("kestrilon_graph_metrics", QJsonObject{{"analysis_confidence", 13107}, {"stress", 100},
                                                            {"valence", 0}, {"arousal", 1}, {"engagement", 2}});
        QCOMPARE(graphContractMetrics(frame, true).size(), 5);
        // With false as second argument the frame's own values are ignored and face_present alone
        // remains, as 0.
        QCOMPARE(graphContractMetrics(frame, false), (QJsonObject{{"face_present", 0}}));
    }

    void convertedValues()
    {
        const QJsonObject payload{{"timestamp_ms", 5}, {"quality", QJsonObject{{"overall_analysis_confidence", 0.5}}},
                                  {"raw_face", QJsonObject{{"face_detected", true}}},
                                  {"affective_analysis", QJsonObject{{"core", QJsonObject{{"valence_estimate", 0.25}}}}}};
        bool ok = false;
        const FaceEmotionFrame face = parseHelperPayload(QString::fromUtf8(QJsonDocument(payload).toJson()), &ok);
        QVERIFY(ok);
        const QJsonObject values = convertedGraphMetrics(face, true, true);
        QCOMPARE(values.size(), 23);
        QCOMPARE(values.value("face_present").toDouble(), 1.0);
        // The payload holds no blink value, yet the channel is present with 0.
        QCOMPARE(values.value("blink").toDouble(), 0.0);
        QCOMPARE(values.value("valence").toDouble(), 0.25 * 65535);
        FaceEmotionFrame degraded = face;
        degraded.degradedReason = QStringLiteral("degraded_no_modalities");
        // A degraded reason costs four of the 23 values.
        QCOMPARE(convertedGraphMetrics(degraded, true, true).size(), 19);
        FaceEmotionFrame unsure = face;
        unsure.analysisConfidence = 13106;
        QVERIFY(!convertedGraphMetrics(unsure, true, true).contains("valence"));
        // The two flags differ: a false third argument still reports an absent face, a false
        // second one reports nothing.
        QCOMPARE(convertedGraphMetrics(face, true, false), (QJsonObject{{"face_present", 0}}));
        QCOMPARE(convertedGraphMetrics(face, false, true), QJsonObject());
    }
};

QTEST_GUILESS_MAIN(tst_CameraHelperFrame)
#include "tst_CameraHelperFrame.moc"
