/*
 * Checks how a helper's JSON text becomes a FaceEmotionFrame, with no server involved. The scaling
 * functions are tested directly, then again through parseHelperPayload(), which also shows default
 * texts, flexible booleans and the rule for a present face. payload() supplies the least a payload
 * needs, and the tests add or replace members. Frame numbering needs state between calls, so that
 * test keeps one worker and calls its parsePayload() in a fixed order, whereas
 * parseHelperPayload() starts afresh on each call.
 */
#include "camera/FaceEmotionClientWorker.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Members of extra go in last and replace a top-level member of the same name as a whole; nothing
// is merged. Passing raw_face thus discards the empty default, and a timestamp_ms in extra wins
// over the standard one.
QString payload(const QJsonObject& extra, bool withTimestamp = true)
{
    QJsonObject root{{"quality", QJsonObject()}, {"raw_face", QJsonObject()}};
    if (withTimestamp)
        root.insert("timestamp_ms", 1700000000000.0);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QJsonObject rawFace(const QJsonObject& members)
{
    return {{"raw_face", members}};
}

}

class tst_FaceEmotionClientWorker : public QObject
{
    Q_OBJECT
private slots:
    void normalisations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("expected");
        // (-45 + 90) / 180 * 65535 = 16383.75. A yaw of 45 in the next row is taken as already
        // scaled and passes unchanged.
        QTest::newRow("yaw -45") << "yaw" << -45.0 << 16383.75;
        QTest::newRow("yaw 45 is a graph value") << "yaw" << 45.0 << 45.0;
        QTest::newRow("yaw near the middle") << "yaw" << 32767.0 << 65535.0;
        QTest::newRow("yaw not finite") << "yaw" << qInf() << 0.0;
        // 0.5 is read as a fraction and 50 as a percentage, so both give 32767.5. 150 stands as it
        // is, 70000 is capped at 65535, and -0.5 loses its sign.
        QTest::newRow("magnitude 0.5") << "magnitude" << 0.5 << 32767.5;
        QTest::newRow("magnitude 50") << "magnitude" << 50.0 << 32767.5;
        QTest::newRow("magnitude 150") << "magnitude" << 150.0 << 150.0;
        QTest::newRow("magnitude 70000") << "magnitude" << 70000.0 << 65535.0;
        QTest::newRow("magnitude -0.5") << "magnitude" << -0.5 << 32767.5;
        QTest::newRow("magnitude NaN") << "magnitude" << qQNaN() << 0.0;
        // Up to 2.5 the score is scaled by 65535 / 2.5, so 2 gives 52428. Above that, 3 is read as
        // a percentage: 3 / 100 * 65535 = 1966.05, less than the result for 2.
        QTest::newRow("jitter 2") << "jitter" << 2.0 << 52428.0;
        QTest::newRow("jitter 2.5") << "jitter" << 2.5 << 65535.0;
        QTest::newRow("jitter 3") << "jitter" << 3.0 << 1966.05;
        QTest::newRow("jitter 70000") << "jitter" << 70000.0 << 65535.0;
    }

    void normalisations()
    {
        QFETCH(QString, kind);
        QFETCH(double, x);
        QFETCH(double, expected);
        double got = 0;
        if (kind == QLatin1String("yaw"))
            got = FaceEmotionClientWorker::angle(x, 90);
        else if (kind == QLatin1String("magnitude"))
            got = FaceEmotionClientWorker::magnitude(x);
        else
            got = FaceEmotionClientWorker::jitter(x);
        QVERIFY2(qAbs(got - expected) < 1e-6, qPrintable(QString::number(got, 'g', 17)));
    }

    void membersThroughTheParser()
    {
        bool ok = false;
        const FaceEmotionFrame f = parseHelperPayload(payload({
            {"raw_face", QJsonObject{{"head", QJsonObject{{"yaw", -45}, {"head_jitter_score", 2}}},
                                     {"eyes", QJsonObject{{"blink", " TRUE "}, {"eye_contact_proxy", 0.5}}},
                                     {"rolling", QJsonObject{{"head_jitter_score", 3}}},
                                     {"tracking_quality", "0.5"}}},
            {"affective_analysis", QJsonObject{{"state_proxies", QJsonObject{{"engagement_proxy", 0}, {"positive_affect_proxy", 0.25}}}}},
            {"health", QJsonObject{{"degraded_reason", 7}}},
            {"mode", 2.5},
        }), &ok);
        QVERIFY(ok);
        QCOMPARE(f.yaw, 16383.75);
        // The score under head wins over the one under rolling: 3 would have given 1966.05.
        QCOMPARE(f.headJitter, 52428.0);
        QVERIFY(f.blink);
        QCOMPARE(f.eyeContact, 32767.5);
        QCOMPARE(f.trackingQuality, 32767.5);
        QCOMPARE(f.positiveAffect, 0.25 * 65535);
        QCOMPARE(f.engagement, 0.0);
        QCOMPARE(f.degradedReason, QStringLiteral("7"));
        // A whole number becomes its own text, as with 7 above, but the fractional 2.5 becomes
        // "0".
        QCOMPARE(f.mode, QStringLiteral("0"));
        QCOMPARE(f.version, QStringLiteral("unknown"));
        QCOMPARE(f.source, QStringLiteral("face_tracking_helper"));
        QCOMPARE(f.model, QStringLiteral("harrowfield_face_v1"));
        // No detection flag, count or box is given here; the tracking quality is enough to make
        // the face present.
        QVERIFY(f.facePresent);
    }

    void flexibleBooleans_data()
    {
        QTest::addColumn<QJsonValue>("blink");
        QTest::addColumn<bool>("expected");
        QTest::newRow("padded TRUE") << QJsonValue(" TRUE ") << true;
        QTest::newRow("1 text") << QJsonValue("1") << true;
        // A text that is not recognised leaves the default, false here, and an object in place of
        // a boolean also reads as false.
        QTest::newRow("yes keeps the default") << QJsonValue("yes") << false;
        QTest::newRow("number") << QJsonValue(2) << true;
        QTest::newRow("zero") << QJsonValue(0) << false;
        QTest::newRow("object") << QJsonValue(QJsonObject()) << false;
    }

    void flexibleBooleans()
    {
        QFETCH(QJsonValue, blink);
        QFETCH(bool, expected);
        bool ok = false;
        const FaceEmotionFrame f = parseHelperPayload(payload(rawFace({{"eyes", QJsonObject{{"blink", blink}}}})), &ok);
        QCOMPARE(f.blink, expected);
    }

    void facePresence_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("present");
        QTest::newRow("nothing") << QJsonObject() << false;
        QTest::newRow("detected") << rawFace({{"face_detected", "true"}}) << true;
        QTest::newRow("tracking ok") << QJsonObject{{"health", QJsonObject{{"face_tracking_ok", 1}}}} << true;
        QTest::newRow("face count") << rawFace({{"face_count", 1}}) << true;
        QTest::newRow("fractional face count") << rawFace({{"face_count", 0.5}}) << false;
        QTest::newRow("box") << rawFace({{"face", QJsonObject{{"face_bbox", QJsonObject{{"x", 1}}}}}}) << true;
        QTest::newRow("empty box") << rawFace({{"face", QJsonObject{{"face_bbox", QJsonObject()}}}}) << false;
        // The limit applies after scaling: 0.0000002 * 65535 is about 0.0131, just above 0.01.
        QTest::newRow("tracking above 0.01") << rawFace({{"tracking_quality", 0.0000002}}) << true;
    }

    void facePresence()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(bool, present);
        bool ok = false;
        QCOMPARE(parseHelperPayload(payload(extra), &ok).facePresent, present);
    }

    void timestampsAndFrameIndexes()
    {
        FaceEmotionClientWorker worker(QStringLiteral("ws://127.0.0.1:1/"));
        bool ok = false;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        FaceEmotionFrame f = worker.parsePayload(payload({{"timestamp_ms", "1700000000123.9"}}), &ok);
        QVERIFY(ok);
        // The fraction is cut off, not rounded: a time ending in 123.9 gives 123.
        QCOMPARE(f.timestampMs, qint64(1700000000123));
        QCOMPARE(f.frameIndex, 0);
        QVERIFY(f.receivedAtMs >= before);
        f = worker.parsePayload(payload({{"recording", QJsonObject{{"frame_index", 12.5}}}}), &ok);
        // 12.5 is no whole number, so the worker's own counter supplies the index.
        QCOMPARE(f.frameIndex, 1);
        f = worker.parsePayload(payload({{"recording", QJsonObject{{"frame_index", 12}}}}), &ok);
        QCOMPARE(f.frameIndex, 12);
        // Without a time stamp the fields are read but the payload is not delivered.
        f = worker.parsePayload(payload({{"version", "2.1"}}, false), &ok);
        QVERIFY(!ok);
        QCOMPARE(f.version, QStringLiteral("2.1"));
        // A payload that is not delivered has index -1 and uses up no number.
        QCOMPARE(f.frameIndex, -1);
        f = worker.parsePayload(payload(QJsonObject()), &ok);
        // The counter had given out 0 and 1; neither the supplied index 12 nor the refused payload
        // moved it, so the next is 2.
        QCOMPARE(f.frameIndex, 2);
        // A fresh parse starts its counter at 0 every time.
        QCOMPARE(parseHelperPayload(payload(QJsonObject()), &ok).frameIndex, 0);
        QCOMPARE(parseHelperPayload(payload(QJsonObject()), &ok).frameIndex, 0);
    }

    void refusedPayloads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << "{";
        QTest::newRow("array") << "[]";
        QTest::newRow("no quality") << "{\"raw_face\":{},\"timestamp_ms\":5}";
        QTest::newRow("no raw face") << "{\"quality\":{},\"timestamp_ms\":5}";
        QTest::newRow("negative time") << "{\"quality\":{},\"raw_face\":{},\"timestamp_ms\":-5}";
    }

    void refusedPayloads()
    {
        QFETCH(QString, text);
        // Starts as true so that the parser has to clear it itself.
        bool ok = true;
        const FaceEmotionFrame f = parseHelperPayload(text, &ok);
        QVERIFY(!ok);
        // Refused text is still handed back unchanged, even when it is not JSON.
        QCOMPARE(f.rawPayload, text);
        QCOMPARE(f.frameIndex, -1);
    }
};

QTEST_GUILESS_MAIN(tst_FaceEmotionClientWorker)
#include "tst_FaceEmotionClientWorker.moc"
