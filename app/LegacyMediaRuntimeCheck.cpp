/*
 * Builds a one-line JSON report in which a single flag comes from the caller and the other members
 * are constants.
 */
#include "app/LegacyMediaRuntimeCheck.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray legacyMediaRuntimeCheckLine(bool initializationAvailable)
{
    // QJsonObject keeps its members sorted by name, which is the order the contract asks for.
    QJsonObject object;
    // The false values are fixed statements; nothing is opened, decoded or measured here to obtain
    // them.
    object.insert(QStringLiteral("av_synchronization_verified"), false);
    object.insert(QStringLiteral("contract"), QStringLiteral("legacy-media-runtime-check-1"));
    object.insert(QStringLiteral("customer_release_approved"), false);
    object.insert(QStringLiteral("decode_verified"), false);
    object.insert(QStringLiteral("device_capture_requested"), false);
    object.insert(QStringLiteral("initialization_available"), initializationAvailable);
    object.insert(QStringLiteral("media_opened"), false);
    object.insert(QStringLiteral("network_requested"), false);
    // Compact output ends without a line feed, so it is added here.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
