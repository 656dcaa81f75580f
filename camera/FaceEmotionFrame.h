/*
 * Plain value that carries one parsed payload from the worker thread to the client's listeners,
 * declared as a metatype so that queued signals can copy it.
 */
#pragma once

#include <QMetaType>
#include <QString>

// One analysis payload flattened: every measure on the graph scale 0..65535.
struct FaceEmotionFrame
{
    // Stays 0 when the payload has no usable timestamp; parsePayload accepts only values above 0.
    qint64 timestampMs = 0;
    qint64 receivedAtMs = 0;
    // Negative means no index yet; an accepted frame then takes one from the counter.
    int frameIndex = -1;
    bool facePresent = false;
    bool blink = false;
    double detectionConfidence = 0;
    double trackingQuality = 0;
    double analysisConfidence = 0;
    double engagement = 0;
    double stress = 0;
    double valence = 0;
    double arousal = 0;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    double eyeOpenness = 0;
    double gazeStability = 0;
    double eyeContact = 0;
    double mouthActivity = 0;
    double smile = 0;
    double mouthTension = 0;
    double browFurrow = 0;
    double headJitter = 0;
    double positiveAffect = 0;
    double suppression = 0;
    double faceQuality = 0;
    double fusionQuality = 0;
    QString mode;
    QString degradedReason;
    QString source = QStringLiteral("face_tracking_helper");
    QString version;
    QString model = QStringLiteral("harrowfield_face_v1");
    QString rawPayload;
};

Q_DECLARE_METATYPE(FaceEmotionFrame)
