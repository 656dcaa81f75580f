// Camera helper frames as the camera link takes them from its socket: one text message, parsed,
// its secret checked, the envelope judged, then its graph values taken by either path.
#include "FuzzSupport.h"

#include "camera/CameraGraphChannels.h"
#include "camera/CameraHelperFrame.h"
#include "camera/FaceEmotionClientWorker.h"

#include <QJsonDocument>

#include <cmath>

namespace {

// Takes a frame through the same steps in order: text limit, parsing, token, envelope,
// measurement, graph values. Each stage returns early on refusal, so later checks may rely on what
// earlier ones accepted. The seeds and the target share the instance and token below, without
// which no seed would get past the first gates. Both ways of getting graph values end in
// checkGraphValues, which holds them to one set of rules.
const QString kInstance = QStringLiteral("6f1c2f4e-5a3b-4c1d-9e8f-0a1b2c3d4e5f");
const QString kToken = QStringLiteral("tok");

// Each key must be a known channel with a finite number from 0 to cameraGraphScale. The four
// affective values may appear only beside a numeric confidence at or above the floor; a missing
// confidence counts as too low. An empty object passes.
void checkGraphValues(const QJsonObject& metrics)
{
    for (auto it = metrics.constBegin(); it != metrics.constEnd(); ++it) {
        FUZZ_REQUIRE(cameraGraphChannelIndex(it.key()) >= 0);
        FUZZ_REQUIRE(it.value().isDouble());
        const double v = it.value().toDouble();
        FUZZ_REQUIRE(std::isfinite(v) && v >= 0 && v <= cameraGraphScale);
    }
    const QJsonValue confidence = metrics.value(QLatin1String("analysis_confidence"));
    if (!confidence.isDouble() || confidence.toDouble() < cameraAffectiveConfidenceFloor) {
        for (const char* key : {"engagement", "stress", "valence", "arousal"})
            FUZZ_REQUIRE(!metrics.contains(QLatin1String(key)));
    }
}

// Builds a frame that is complete by default. Keys in 'extra' replace those of the same name,
// which is how a seed turns measurement_valid to false.
QJsonObject frameOf(const QJsonObject& extra)
{
    QJsonObject f{{"instance", kInstance}, {"instance_token", kToken}, {"contract", "kestrilon-camera-1.0.0"},
                  {"provider", "computer_camera"}, {"sequence", 12}, {"source_timestamp_ms", 1700000000000.0},
                  {"face_count", 1}, {"measurement_valid", true}, {"camera_ok", true}, {"metrics", QJsonObject()}};
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        f.insert(it.key(), it.value());
    return f;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject graph = frameOf({{"graph_units_contract", "kestrilon-camera-graph-2.0.0"},
                                       {"kestrilon_graph_metrics",
                                        QJsonObject{{"analysis_confidence", 20000}, {"stress", 100}, {"yaw", 70000},
                                                    {"face_present", 1}, {"unknown", 5}}}});
    const QJsonObject payload{{"timestamp_ms", 5},
                              {"quality", QJsonObject{{"overall_analysis_confidence", 0.5}}},
                              {"raw_face", QJsonObject{{"face_detected", true},
                                                       {"head", QJsonObject{{"yaw", -30}, {"roll", 400}}}}},
                              {"affective_analysis", QJsonObject{{"core", QJsonObject{{"valence_estimate", 0.25}}}}}};
    const QJsonObject converted = frameOf({{"harrowfield_payload", payload}});
    return {{QStringLiteral("graph-contract.json"), QJsonDocument(graph).toJson(QJsonDocument::Compact)},
            {QStringLiteral("converted.json"), QJsonDocument(converted).toJson(QJsonDocument::Compact)},
            {QStringLiteral("invalid-measurement.json"),
             QJsonDocument(frameOf({{"measurement_valid", false}, {"harrowfield_payload", payload}})).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Malformed UTF-8 becomes replacement characters, so the parser below always gets well-formed
    // text. The limit counts UTF-16 units, not bytes: a two-byte "é" counts as one.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (text.size() > cameraMaxFrameCodeUnits)
        return 0;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return 0;
    QJsonObject frame = document.object();
    if (frame.value(QLatin1String("instance_token")) != QJsonValue(kToken))
        return 0;
    // The token has served its purpose once compared, and the envelope is judged without it.
    frame.remove(QStringLiteral("instance_token"));
    const bool envelope = isValidHelperFrame(frame, kInstance);
    // An empty expected instance must match no frame, even one whose envelope is otherwise good.
    FUZZ_REQUIRE(!isValidHelperFrame(frame, QString()));
    if (!envelope)
        return 0;
    const double sequence = frame.value(QLatin1String("sequence")).toDouble();
    // A whole number from 0 up to, but not including, 1e12: 12 passes, 12.5 and -1 do not.
    FUZZ_REQUIRE(sequence >= 0 && sequence < 1e12 && std::floor(sequence) == sequence);
    const bool valid = isValidMeasurement(frame);
    if (valid)
        FUZZ_REQUIRE(frame.value(QLatin1String("face_count")).toDouble() >= 1
                     && frame.value(QLatin1String("face_count")).toDouble() < 2);

    const QJsonObject graph = graphContractMetrics(frame, valid);
    // Without a valid measurement the result is exactly face_present 0, whatever graph values the
    // frame carried.
    if (!valid)
        FUZZ_REQUIRE(graph == QJsonObject({{"face_present", 0}}));
    checkGraphValues(graph);

    if (frame.value(QLatin1String("harrowfield_payload")).isObject()) {
        const QJsonObject payload = frame.value(QLatin1String("harrowfield_payload")).toObject();
        bool parsed = false;
        const FaceEmotionFrame face = parseHelperPayload(
            QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)), &parsed);
        // This path gets the frame's own measurement_valid flag, not the verdict in 'valid'; a
        // missing flag reads as false.
        const QJsonObject converted =
            convertedGraphMetrics(face, parsed, frame.value(QLatin1String("measurement_valid")).toBool());
        if (!parsed)
            FUZZ_REQUIRE(converted.isEmpty());
        checkGraphValues(converted);
    }
    return 0;
}
