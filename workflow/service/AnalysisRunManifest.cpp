/*
 * Builds the JSON object that describes one analysis run. It starts from a copy of the decoded
 * input manifest and adds the run's identity, algorithm and parameters, then a count and digests
 * of the events and features. For the layer "reviewed" it also ties the run to the machine run, by
 * a digest of the machine summary text and the run_uuid found inside it.
 */
#include "workflow/service/AnalysisRunManifest.h"

#include "next/store/analysis/AnalysisRunDigests.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

// The list order is part of the fingerprint, so the same features in another order give another
// digest. feature_json is inserted as it stands, without being parsed. An empty list hashes the
// text "[]".
QString featureJsonFingerprint(const QVector<QuestionSignalFeatureRecord> &features)
{
    QJsonArray array;
    for (const QuestionSignalFeatureRecord &feature : features) {
        QJsonObject entry;
        entry.insert(QStringLiteral("version"), feature.feature_version);
        entry.insert(QStringLiteral("json"), feature.feature_json);
        array.append(entry);
    }
    return sha256HexOfBytes(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QJsonObject buildAnalysisRunManifest(const QJsonObject &decodedAnalysisInput, int examId,
                                     int legacySessionId, const QString &layer,
                                     const QVector<ExamQuestionEventRecord> &events,
                                     const QVector<QuestionSignalFeatureRecord> &features,
                                     const QString &machineSummaryText)
{
    // Works on a copy, so the caller's object stays as it was. insert replaces a key that is
    // already there, so an "exam_id" in the decoded input gives way to the argument.
    QJsonObject manifest = decodedAnalysisInput;
    manifest.insert(QStringLiteral("run_uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    manifest.insert(QStringLiteral("captured_at_utc"),
                    QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    manifest.insert(QStringLiteral("exam_id"), examId);
    manifest.insert(QStringLiteral("legacy_session_id"), legacySessionId);
    manifest.insert(QStringLiteral("layer"), layer);
    manifest.insert(QStringLiteral("algorithm"), layer == QLatin1String("machine")
                                                     ? QStringLiteral("native-heuristic-v2")
                                                     : QStringLiteral("native-reviewed-heuristic-v1"));
    manifest.insert(QStringLiteral("algorithm_validated"), false);

    // These values are literals of this function, so the manifest does not follow a change made to
    // such a number elsewhere; the two have to be kept alike by hand.
    QJsonObject parameters;
    parameters.insert(QStringLiteral("resp_divisor"), 30);
    parameters.insert(QStringLiteral("gsr_divisor"), 20);
    parameters.insert(QStringLiteral("cardio_divisor"), 25);
    parameters.insert(QStringLiteral("movement_divisor"), 250);
    parameters.insert(QStringLiteral("reaction_thresholds"), QJsonArray{0.5, 1.5, 3.0});
    parameters.insert(QStringLiteral("interpretation_thresholds"), QJsonArray{1.0, 2.5});
    parameters.insert(QStringLiteral("default_baseline_packets"), 40);
    parameters.insert(QStringLiteral("default_response_extension_packets"), 160);
    parameters.insert(QStringLiteral("default_recovery_packets"), 100);
    parameters.insert(QStringLiteral("units"), QStringLiteral("decoded_raw_units_not_calibrated"));
    manifest.insert(QStringLiteral("heuristic_parameters"), parameters);

    manifest.insert(QStringLiteral("event_count"), events.size());
    manifest.insert(QStringLiteral("resolved_events_sha256"), resolvedAnalysisEvents(events));
    manifest.insert(QStringLiteral("feature_json_sha256"), featureJsonFingerprint(features));
    manifest.insert(QStringLiteral("scope"),
                    QStringLiteral("decoded_consumed_fields_resolved_events_and_feature_json_only"));
    manifest.insert(QStringLiteral("full_reproduction_manifest"), false);
    manifest.insert(QStringLiteral("whole_run_atomic"), false);

    if (layer == QLatin1String("reviewed")) {
        manifest.insert(QStringLiteral("machine_summary_sha256"),
                        sha256HexOfBytes(machineSummaryText.toUtf8()));
        // Text that is not a JSON object parses to an empty object, and the chained lookups then
        // give an empty machine_run_uuid instead of an error. The digest above covers the raw
        // text, so it is taken either way.
        const QJsonObject machine = QJsonDocument::fromJson(machineSummaryText.toUtf8()).object();
        manifest.insert(QStringLiteral("machine_run_uuid"),
                        machine.value(QStringLiteral("input_manifest"))
                            .toObject()
                            .value(QStringLiteral("run_uuid"))
                            .toString());
    }
    return manifest;
}
