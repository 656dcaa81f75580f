// Face-emotion frames as the analysis client takes its socket's text messages.
#include "FuzzSupport.h"

#include "camera/CameraGraphChannels.h"
#include "camera/FaceEmotionClientWorker.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

// Feeds one text message to the parser with a known frame counter, then checks the result on both
// outcomes: a refused message must leave the counter alone, and an accepted one must give a
// positive time and measures within the graph's range. The measures are listed by hand in the
// final loop, so a new one in FaceEmotionFrame goes unchecked until it is added there. The larger
// seed deliberately holds values far outside any sensible range, such as a roll of 1e300.
Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject payload{
        {"timestamp_ms", 1700000000123.0}, {"mode", "full"}, {"version", "1.2"},
        {"quality", QJsonObject{{"overall_analysis_confidence", 0.8}, {"face_quality", 0.9}, {"fusion_quality", 0.7}}},
        {"health", QJsonObject{{"face_tracking_ok", true}, {"degraded_reason", ""}}},
        {"raw_face", QJsonObject{{"face_count", 1}, {"tracking_quality", 0.95},
                                 {"face", QJsonObject{{"detection_confidence", 0.99}, {"face_bbox", QJsonObject{{"x", 1}}}}},
                                 {"eyes", QJsonObject{{"blink", true}, {"combined_eye_openness", 0.4}}},
                                 {"head", QJsonObject{{"yaw", 12.5}, {"pitch", -200}, {"roll", 1e300}, {"head_jitter_score", 3}}},
                                 {"mouth", QJsonObject{{"speaking_activity_proxy", 0.1}}}}},
        {"affective_analysis", QJsonObject{{"core", QJsonObject{{"valence_estimate", -0.5}, {"arousal_estimate", 2}}},
                                           {"state_proxies", QJsonObject{{"stress_proxy", 0.3}}}}},
        {"recording", QJsonObject{{"frame_index", 41}}}};
    return {{QStringLiteral("payload.json"), QJsonDocument(payload).toJson(QJsonDocument::Compact)},
            {QStringLiteral("minimal.json"), "{\"timestamp_ms\":5,\"quality\":{},\"raw_face\":{}}"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Invalid UTF-8 becomes replacement characters here, so the rawPayload check compares with
    // this decoded string and not with the input bytes.
    const QString message = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    int counter = 3;
    // Starts as false, so a parser that returns without setting it counts as a refusal.
    bool ok = false;
    const FaceEmotionFrame frame = FaceEmotionClientWorker::parsePayload(message, &counter, &ok);
    FUZZ_REQUIRE(frame.rawPayload == message);
    if (!ok) {
        // A refused message must not use up a frame number: the counter went in as 3 and has to
        // come back as 3.
        FUZZ_REQUIRE(counter == 3);
        return 0;
    }
    FUZZ_REQUIRE(frame.timestampMs > 0);
    // A negative index is tolerated only if the counter was left at 3; once the counter has moved,
    // the frame must carry an index of zero or more.
    FUZZ_REQUIRE(frame.frameIndex >= 0 || counter == 3);
    // Every measure lands on the graph scale.
    for (double v : {frame.detectionConfidence, frame.trackingQuality, frame.analysisConfidence, frame.engagement,
                     frame.stress, frame.valence, frame.arousal, frame.yaw, frame.pitch, frame.roll, frame.eyeOpenness,
                     frame.gazeStability, frame.eyeContact, frame.mouthActivity, frame.smile, frame.mouthTension,
                     frame.browFurrow, frame.headJitter, frame.positiveAffect, frame.suppression, frame.faceQuality,
                     frame.fusionQuality})
        FUZZ_REQUIRE(std::isfinite(v) && v >= 0 && v <= cameraGraphScale);
    return 0;
}
