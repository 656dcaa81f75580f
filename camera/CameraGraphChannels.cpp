/*
 * Holds the fixed list of camera graph channels and translates between key, index and label. The
 * position in the key list is the channel's index, and the labels are a parallel array, so both
 * must keep the same order: "yaw" is key 5 and label 5 is "Yaw".
 */
#include "camera/CameraGraphChannels.h"

#include <QHash>

const QStringList& cameraGraphChannelKeys()
{
    static const QStringList keys = {
        QStringLiteral("face_present"), QStringLiteral("tracking_quality"),
        QStringLiteral("detection_confidence"), QStringLiteral("analysis_confidence"),
        QStringLiteral("fusion_quality"), QStringLiteral("yaw"), QStringLiteral("pitch"),
        QStringLiteral("roll"), QStringLiteral("eye_openness"), QStringLiteral("gaze_stability"),
        QStringLiteral("eye_contact"), QStringLiteral("blink"), QStringLiteral("mouth_activity"),
        QStringLiteral("smile"), QStringLiteral("mouth_tension"), QStringLiteral("brow_furrow"),
        QStringLiteral("head_jitter"), QStringLiteral("positive_affect"),
        QStringLiteral("suppression"), QStringLiteral("engagement"), QStringLiteral("stress"),
        QStringLiteral("valence"), QStringLiteral("arousal"),
    };
    return keys;
}

const char* cameraGraphChannelLabel(int index)
{
    // The declared size makes a surplus label a compile error, but a shortfall compiles and leaves
    // null entries at the end.
    static const char* const labels[cameraGraphChannelCount] = {
        "Face present", "Tracking quality", "Detection confidence", "Analysis confidence", "Fusion quality",
        "Yaw", "Pitch", "Roll", "Eye openness", "Gaze stability", "Eye contact", "Blink", "Mouth activity",
        "Smile", "Mouth tension", "Brow furrow", "Head jitter", "Positive affect", "Suppression", "Engagement",
        "Stress", "Valence", "Arousal",
    };
    return index >= 0 && index < cameraGraphChannelCount ? labels[index] : nullptr;
}

// Matches four exact keys; "positive_affect" and "suppression" are not among them.
bool isAffectiveCameraChannel(const QString& key)
{
    return key == QLatin1String("engagement") || key == QLatin1String("stress")
        || key == QLatin1String("valence") || key == QLatin1String("arousal");
}

int cameraGraphChannelIndex(const QString& key)
{
    // Built from the key list on the first call and reused, so later lookups need no scan. An
    // unknown key gives -1, for which cameraGraphChannelLabel returns null.
    static const QHash<QString, int> indexes = [] {
        QHash<QString, int> map;
        const QStringList& keys = cameraGraphChannelKeys();
        for (int i = 0; i < keys.size(); ++i)
            map.insert(keys.at(i), i);
        return map;
    }();
    return indexes.value(key, -1);
}
