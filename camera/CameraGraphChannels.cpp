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

bool isAffectiveCameraChannel(const QString& key)
{
    return key == QLatin1String("engagement") || key == QLatin1String("stress")
        || key == QLatin1String("valence") || key == QLatin1String("arousal");
}

int cameraGraphChannelIndex(const QString& key)
{
    static const QHash<QString, int> indexes = [] {
        QHash<QString, int> map;
        const QStringList& keys = cameraGraphChannelKeys();
        for (int i = 0; i < keys.size(); ++i)
            map.insert(keys.at(i), i);
        return map;
    }();
    return indexes.value(key, -1);
}
