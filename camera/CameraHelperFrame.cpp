/*
 * Decides whether a helper's JSON frame is usable and which graph values it yields. The envelope
 * check belongs first, since the measurement check relies on the face count it has bounded. Both
 * converters then take the measurement verdict as an argument: one filters numbers the frame
 * itself carries, the other builds them from a parsed analysis payload. Either way the affective
 * channels go when the confidence is below the floor.
 */
#include "camera/CameraHelperFrame.h"

#include "camera/CameraGraphChannels.h"

#include <QJsonValue>

#include <cmath>

const char* const cameraGraphUnitsContract = "kestrilon-camera-graph-2.0.0";
const char* const cameraFrameContract = "kestrilon-camera-1.0.0";

namespace {

QJsonValue at(const QJsonObject& frame, const char* name)
{
    return frame.value(QLatin1String(name));
}

// Stores the number before testing it, so *out can hold a non-finite value when this returns
// false.
bool finiteNumber(const QJsonValue& value, double* out)
{
    if (!value.isDouble())
        return false;
    *out = value.toDouble();
    return std::isfinite(*out);
}

void dropAffective(QJsonObject* metrics)
{
    for (const char* key : {"engagement", "stress", "valence", "arousal"})
        metrics->remove(QLatin1String(key));
}

}

bool isValidHelperFrame(const QJsonObject& frame, const QString& expectedInstance)
{
    // QJsonValue equality compares the type as well as the content, so a number or null here never
    // matches.
    if (expectedInstance.isEmpty() || at(frame, "instance") != QJsonValue(expectedInstance))
        return false;
    if (at(frame, "contract") != QJsonValue(QLatin1String(cameraFrameContract))
        || at(frame, "provider") != QJsonValue(QLatin1String("computer_camera")))
        return false;
    double sequence = 0;
    // The floor test admits whole numbers only: 7 passes, 7.5 does not.
    if (!finiteNumber(at(frame, "sequence"), &sequence) || sequence < 0 || sequence >= 1e12
        || std::floor(sequence) != sequence)
        return false;
    double timestamp = 0;
    if (!finiteNumber(at(frame, "source_timestamp_ms"), &timestamp) || timestamp <= 0)
        return false;
    double faces = 0;
    if (!finiteNumber(at(frame, "face_count"), &faces) || faces < 0 || faces > 2)
        return false;
    return at(frame, "measurement_valid").isBool() && at(frame, "camera_ok").isBool()
        && at(frame, "metrics").isObject();
}

bool isValidMeasurement(const QJsonObject& frame)
{
    const double faces = at(frame, "face_count").toDouble();
    // A missing count reads as 0 and fails. The finite test must precede the cast, because
    // converting NaN or infinity to an integer is undefined.
    return at(frame, "camera_ok").toBool() && std::isfinite(faces) && static_cast<qint64>(faces) == 1
        && at(frame, "measurement_valid").toBool();
}

QJsonObject graphContractMetrics(const QJsonObject& frame, bool validMeasurement)
{
    if (!validMeasurement)
        return QJsonObject{{QStringLiteral("face_present"), 0}};
    const QJsonObject given = at(frame, "kestrilon_graph_metrics").toObject();
    QJsonObject metrics;
    // Frames carry few channels: walk what is there rather than every channel.
    for (auto it = given.constBegin(); it != given.constEnd(); ++it) {
        double value = 0;
        if (cameraGraphChannelIndex(it.key()) >= 0 && finiteNumber(it.value(), &value) && value >= 0
            && value <= cameraGraphScale)
            metrics.insert(it.key(), value);
    }
    // Read from the filtered object, so a confidence outside 0..65535 counts as missing. Exactly
    // 13107 keeps the affective channels; 13106 drops them.
    const QJsonValue confidence = metrics.value(QLatin1String("analysis_confidence"));
    if (!confidence.isDouble() || confidence.toDouble() < cameraAffectiveConfidenceFloor)
        dropAffective(&metrics);
    return metrics;
}

QJsonObject convertedGraphMetrics(const FaceEmotionFrame& p, bool parsed, bool validMeasurement)
{
    // An unparsed payload yields no channels, while a parsed one without a valid measurement still
    // reports the absent face.
    if (!parsed)
        return QJsonObject();
    if (!validMeasurement)
        return QJsonObject{{QStringLiteral("face_present"), 0}};
    // The order must be that of cameraGraphChannelKeys(): the loop below pairs value and key by
    // position, so a swapped entry would land under the wrong channel without any error.
    const double values[cameraGraphChannelCount] = {
        p.facePresent ? 1.0 : 0.0, p.trackingQuality, p.detectionConfidence, p.analysisConfidence,
        p.fusionQuality, p.yaw, p.pitch, p.roll, p.eyeOpenness, p.gazeStability, p.eyeContact,
        p.blink ? 1.0 : 0.0, p.mouthActivity, p.smile, p.mouthTension, p.browFurrow, p.headJitter,
        p.positiveAffect, p.suppression, p.engagement, p.stress, p.valence, p.arousal,
    };
    QJsonObject metrics;
    const QStringList& keys = cameraGraphChannelKeys();
    for (int c = 0; c < cameraGraphChannelCount; ++c)
        metrics.insert(keys.at(c), values[c]);
    if (!p.facePresent || p.analysisConfidence < cameraAffectiveConfidenceFloor
        || p.degradedReason == QLatin1String("degraded_no_modalities"))
        dropAffective(&metrics);
    return metrics;
}
