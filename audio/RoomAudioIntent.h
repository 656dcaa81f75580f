#pragma once

#include "evidence/LockedEvidenceFile.h"

#include <QJsonObject>
#include <QString>

#include <memory>

// The room-audio intent the examination window writes beside the prepared receipt before it
// admits the room microphone: "native-room-audio-intent-1" for "native-prepared-session-4"/-5,
// "native-room-audio-intent-2" for "native-prepared-session-6".

struct RoomAudioIntentAdmission
{
    QString path;
    QJsonObject intent;
    // Host-clock sessions: the intent held locked (the intent reservation) and the SHA-256 of its
    // stored bytes (the admission digest). Legacy sessions keep neither.
    std::unique_ptr<LockedEvidenceFile> reservation;
    QString admissionSha256;
};

// The intent document for a session and a room-input format (with "device_id", "device_label",
// "channels", "sample_rate", "bits_per_sample"). Throws KestrilonNext::Error: the session and
// format rules, "Fresh session recording authorization is required", "Invalid room audio host offset".
QJsonObject buildRoomAudioIntent(const QJsonObject &preparedSession, const QJsonObject &format,
                                 qint64 hostRequestMs, bool freshAuthorizationDeclared);

// Builds the intent, writes it new as <receipt>.audio-intent and, for a host-clock session, holds
// it locked, reads it back ("Audio intent changed before input admission") and takes its digest.
// The sidecar writer's refusals pass through; a written file is never removed.
RoomAudioIntentAdmission writeRoomAudioIntent(const QString &folder, const QJsonObject &preparedSession,
                                              const QJsonObject &format, qint64 hostRequestMs,
                                              bool freshAuthorizationDeclared);
