/*
 * Checks the JSON manifest that buildAnalysisRunManifest produces for an analysis run: which keys
 * it adds to the decoded input, the exact values and digests it records, and how the layer name
 * and the machine summary change it. The test functions share the small sample events and features
 * built at the top and compare against literal texts or digests computed here. They pin exact JSON
 * text, so a change to a parameter, a key name or the number of keys makes them fail.
 */
#include "workflow/service/AnalysisRunManifest.h"
#include "workflow/service/DecodedAnalysisInput.h"

#include "next/store/analysis/AnalysisRunDigests.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The exam id 4 and session id 12 match the numbers that the machine, comparison and reviewed
// tests pass to the manifest builder.
QVector<ExamQuestionEventRecord> events()
{
    ExamQuestionEventRecord e;
    e.exam_id = 4;
    e.legacy_session_id = 12;
    e.sequence_no = 1;
    e.question_type = QStringLiteral("relevant");
    e.answer_text = QStringLiteral("No");
    return {e};
}

// The first entry contains quotes and the second a non-ASCII letter, so the fingerprint check
// covers both JSON escaping and UTF-8: the letter must be hashed as the bytes c3 a9. Their order
// counts too, as the expected text lists them in the same order.
QVector<QuestionSignalFeatureRecord> features()
{
    QuestionSignalFeatureRecord f;
    f.feature_version = QStringLiteral("native-heuristic-v2");
    f.feature_json = QStringLiteral("{\"gsr\":1.5}");
    QuestionSignalFeatureRecord g;
    g.feature_version = QStringLiteral("v");
    g.feature_json = QStringLiteral("é");
    return {f, g};
}

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}

class tst_AnalysisRunManifest : public QObject
{
    Q_OBJECT

private slots:
    void machineManifest()
    {
        const QJsonObject input = buildDecodedAnalysisInput({}, {}, {}, true);
        const QJsonObject m = buildAnalysisRunManifest(input, 4, 12, QStringLiteral("machine"),
                                                       events(), features(), QStringLiteral("ignored"));
        // What the decoded input holds must pass into the manifest unchanged, so none of the added
        // keys may overwrite an input key.
        for (auto it = input.begin(); it != input.end(); ++it)
            QCOMPARE(m.value(it.key()), it.value());
        // The 14 added keys are the ones checked one by one below, from run_uuid to
        // heuristic_parameters. A new key in the manifest needs this number raised and a check of
        // its own.
        QCOMPARE(m.keys().size(), input.keys().size() + 14);
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(m.value("run_uuid").toString()).hasMatch());
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(m.value("captured_at_utc").toString()).hasMatch());
        QCOMPARE(m.value("exam_id").toInt(), 4);
        QCOMPARE(m.value("legacy_session_id").toInt(), 12);
        QCOMPARE(m.value("layer").toString(), QStringLiteral("machine"));
        QCOMPARE(m.value("algorithm").toString(), QStringLiteral("native-heuristic-v2"));
        // The default of true makes a missing or non-boolean key fail, since toBool() alone would
        // return false for it. The two flags further down are read in the same way.
        QCOMPARE(m.value("algorithm_validated").toBool(true), false);
        QCOMPARE(m.value("event_count").toInt(), 1);
        // Compares with the digest function applied to the same events, so this shows that the two
        // agree and does not pin a fixed digest.
        QCOMPARE(m.value("resolved_events_sha256").toString(), resolvedAnalysisEvents(events()));
        QCOMPARE(m.value("scope").toString(),
                 QStringLiteral("decoded_consumed_fields_resolved_events_and_feature_json_only"));
        QCOMPARE(m.value("full_reproduction_manifest").toBool(true), false);
        QCOMPARE(m.value("whole_run_atomic").toBool(true), false);
        // The builder was given the summary text "ignored"; the machine layer must leave no trace
        // of it.
        QVERIFY(!m.contains("machine_summary_sha256"));
        QVERIFY(!m.contains("machine_run_uuid"));

        // The feature fingerprint over the exact compact text.
        QCOMPARE(m.value("feature_json_sha256").toString(),
                 sha("[{\"json\":\"{\\\"gsr\\\":1.5}\",\"version\":\"native-heuristic-v2\"},"
                     "{\"json\":\"\xc3\xa9\",\"version\":\"v\"}]"));

        // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared as
        // a whole. Changing a divisor, threshold or default packet count breaks this comparison.
        const QByteArray parameters =
            QJsonDocument(m.value("heuristic_parameters").toObject()).toJson(QJsonDocument::Compact);
        QCOMPARE(parameters, QByteArray(
            "{\"cardio_divisor\":25,\"default_baseline_packets\":40,"
            "\"default_recovery_packets\":100,\"default_response_extension_packets\":160,"
            "\"gsr_divisor\":20,\"interpretation_thresholds\":[1,2.5],\"movement_divisor\":250,"
            "\"reaction_thresholds\":[0.5,1.5,3],\"resp_divisor\":30,"
            "\"units\":\"decoded_raw_units_not_calibrated\"}"));
    }

    void twoBuildsDifferInIdentityOnly()
    {
        const QJsonObject input = buildDecodedAnalysisInput({}, {}, {}, true);
        QJsonObject a = buildAnalysisRunManifest(input, 4, 12, "machine", events(), features(), QString());
        // The capture time has millisecond resolution, so without a pause both builds could fall
        // in the same millisecond and the time comparison below would fail.
        QThread::msleep(2);
        QJsonObject b = buildAnalysisRunManifest(input, 4, 12, "machine", events(), features(), QString());
        QVERIFY(a.value("run_uuid") != b.value("run_uuid"));
        QVERIFY(a.value("captured_at_utc") != b.value("captured_at_utc"));
        // With the id and the time taken out, the rest must be equal, which shows that the same
        // input always gives the same content.
        for (QJsonObject *m : {&a, &b}) {
            m->remove("run_uuid");
            m->remove("captured_at_utc");
        }
        QCOMPARE(a, b);
    }

    // Only the first row holds a run id under input_manifest. The others cover text that does not
    // parse, JSON without that object, and an empty summary; each expects an empty id and no
    // failure.
    void reviewedManifest_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("machineRunUuid");
        QTest::newRow("machine summary") << "{\"input_manifest\":{\"run_uuid\":\"abc-1\"},\"x\":1}" << "abc-1";
        QTest::newRow("not JSON") << "not json {" << "";
        QTest::newRow("no manifest") << "{\"x\":1}" << "";
        QTest::newRow("empty") << "" << "";
    }

    void reviewedManifest()
    {
        QFETCH(QString, summary);
        QFETCH(QString, machineRunUuid);
        const QJsonObject m = buildAnalysisRunManifest(buildDecodedAnalysisInput({}, {}, {}, true), 4,
                                                       12, "reviewed", events(), features(), summary);
        QCOMPARE(m.value("algorithm").toString(), QStringLiteral("native-reviewed-heuristic-v1"));
        // The digest is taken over the summary's raw text, so it is expected even for the rows
        // that are not valid JSON.
        QCOMPARE(m.value("machine_summary_sha256").toString(), sha(summary.toUtf8()));
        // toString() also returns an empty text for a missing key, so this makes sure the key is
        // present as a string even when no run id was found.
        QVERIFY(m.value("machine_run_uuid").isString());
        QCOMPARE(m.value("machine_run_uuid").toString(), machineRunUuid);
    }

    // The layer name is compared with its exact case. "Reviewed" still gets the reviewed algorithm
    // name, but the summary keys are added only for "reviewed", so the "{}" passed here is not
    // hashed.
    void otherLayerNamesAreNotReviewed()
    {
        const QJsonObject m = buildAnalysisRunManifest(buildDecodedAnalysisInput({}, {}, {}, true), 1,
                                                       2, "Reviewed", {}, {}, "{}");
        QCOMPARE(m.value("algorithm").toString(), QStringLiteral("native-reviewed-heuristic-v1"));
        QVERIFY(!m.contains("machine_summary_sha256"));
        QCOMPARE(m.value("event_count").toInt(), 0);
        // With no features the fingerprint is that of an empty JSON array, not of an empty text.
        QCOMPARE(m.value("feature_json_sha256").toString(), sha("[]"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_AnalysisRunManifest)
#include "tst_AnalysisRunManifest.moc"
