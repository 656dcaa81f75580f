#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The room-microphone choice the examiner keeps for the next prepared start. It lives only in
// memory: nothing here opens, arms or starts a microphone, and nothing is written to disk.

// The "off" and "prepared_metadata_only" forms of the "native-audio-setup-1" record.
QJsonObject offAudioSetup();
QJsonObject preparedAudioSetup(qint64 deviceId, const QString& deviceLabel, int channels, int sampleRate);

// The microphone inventory, one {"id", "label"} per input in ascending id order, from the input
// list (keyed "product name [index]" with the index as value).
QJsonArray microphoneInventoryFrom(const QMap<QString, int>& devices);

// Throws std::runtime_error "device bound" (more than 256 entries) or "invalid inventory".
void validateMicrophoneInventory(const QJsonArray& inventory);

// How many entries name exactly this id and label.
int countMicrophoneMatches(const QJsonArray& inventory, qint64 deviceId, const QString& deviceLabel);

// Requires a kept prepared setup that still names exactly one present microphone. Throws
// KestrilonNext::Error with the user sentence.
void requireBoundRoomMicrophone(const QJsonObject& setup, const QJsonArray& inventory);
