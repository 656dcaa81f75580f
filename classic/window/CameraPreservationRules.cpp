/*
 * Holds the status texts of the camera close job and two stateless decisions: whether a close
 * request belongs to a given receipt, and which text a job result earns.
 */
#include "classic/window/CameraPreservationRules.h"

#include "evidence/JsonDigest.h"

namespace CameraPreservationRules {

const char failedText[] = "Camera media preservation failed or remains incomplete. Keep all session files; no "
                          "automatic retry was performed.";
const char finishingText[] = "Camera media preservation is finishing in the background. Keep all session files; "
                             "synchronization is not yet verified.";
const char preservedText[] = "Camera media bytes preserved. Video/audio synchronization and professional "
                             "validation remain unverified.";
const char leavePendingText[] = "Leave pending";

bool closeRequestMatchesReceipt(const QJsonObject &closeRequest, const QJsonObject &receipt)
{
    if (receipt.isEmpty())
        return false;
    const QJsonValue digest = closeRequest.value(QLatin1String("camera_clock_context"))
                                  .toObject()
                                  .value(QLatin1String("session_digest"));
    // The type is tested first because toString() turns a missing digest into an empty string,
    // which must not take part in the comparison.
    return digest.isString() && digest.toString() == jsonDigest(receipt);
}

const char *resultText(const QJsonObject &result)
{
    // Only this exact status counts as preserved; an empty result or an unknown status falls to
    // the failure text.
    return result.value(QLatin1String("status")) == QJsonValue(QStringLiteral("completed_candidate_preservation"))
        ? preservedText
        : failedText;
}

}
