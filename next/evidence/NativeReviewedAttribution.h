#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace KestrilonNext {

// Proves from a preserved recording ("kestrilon-next-recording-1") alone that every member derived
// from its native reviewed sources (draft, explicit review, evidence summary, binding, frozen
// questions) follows from them. Returns an empty object when the recording makes no native claim,
// else the "native-reviewed-recording-attribution-1" object. Any inconsistency throws
// KestrilonNext::Error "Native reviewed attribution is inconsistent; retain the preserved source".
// An empty expected exam id skips the one comparison with the caller's exam. Reads no file, keeps
// no state; any thread.
QJsonObject verifyNativeReviewedAttribution(const QJsonObject &recording, const QString &expectedExamId);

// A string of exactly 64 characters of 0-9 and a-f.
bool isLowerHexDigest(const QJsonValue &value);

// The checking primitives of the verification; each failure throws the verification's error.
namespace ReviewedAttribution {
extern const char inconsistentMessage[];
void requireAttribution(bool condition);
void requireAttributionKeySet(const QJsonObject &object, const QStringList &names);
void requireAttributionFalseFlags(const QJsonObject &object, const QStringList &names);
int requireAttributionInteger(const QJsonValue &value, int minimum, int maximum);
void requireAttributionText(const QJsonValue &value, int maximumLength);
quint64 requireAttributionTicks(const QJsonValue &value);
}

}

using KestrilonNext::verifyNativeReviewedAttribution;
