/*
 * Decides whether the JSON payload of a camera inspection may be reported as a success, and
 * supplies the texts and codes for both kinds of check. A payload faces two separate gates:
 * requiredFieldsHold tests the contract name and the flags, successArguments tests the counts and
 * returns the values for the success text. Neither calls the other, so a caller needs both before
 * it shows a success. No state is kept, and a missing field that is tested closes its gate.
 */
#include "classic/window/CameraEvidenceCheckRules.h"

#include <cmath>

namespace CameraEvidenceCheckRules {

namespace {

// Filled by position, so the strings must stay in the member order of Texts. The placeholders %1
// to %5 take the list from successArguments in that same order.
const Texts referenceTexts{
    "Checking recorded camera references in the background. This does not verify video/audio synchronization.",
    "Camera reference check: %1 linked frame(s), %2 unreferenced, %3 cached or degraded, %4 before context "
    "acknowledgement, %5 unsupported. No video/audio synchronization or professional acceptance is certified.",
    "Camera reference check failed or remains incomplete. Original files were retained; no Replay qualification "
    "was granted.",
    "referenceAuditCompleted",
    "camera_reference_selection_changed",
    "camera_reference_inspection_incomplete",
    "camera_reference_counts_missing",
};

const Texts videoTexts{
    "Checking recorded video in a bounded background process. Leaving this check does not qualify Replay.",
    "Recorded video check: %1 decoded output packet(s) match %2 recorded capture submission(s). Selected video "
    "only; no image identity, source-clock, audio/video synchronization or professional acceptance is certified.",
    "Recorded video check failed or remains incomplete. Original files were retained; no Replay qualification "
    "was granted.",
    "encodedVideoAuditCompleted",
    "video_check_selection_changed",
    "video_check_incomplete",
    "video_check_count_missing",
};

// Comparing with a QJsonValue tests type and value together, so a missing key, null or 0 does not
// pass as false. toBool() would turn each of those into false and let an incomplete payload
// through.
bool isFalse(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(false);
}

bool isTrue(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)) == QJsonValue(true);
}

QJsonObject referenceAudit(const QJsonObject &payload)
{
    // toObject() yields an empty object when a level is missing or is not an object, so every
    // count read from it becomes -1.
    return payload.value(QLatin1String("reference_consistency"))
        .toObject()
        .value(QLatin1String("reference_audit"))
        .toObject();
}

}

const Texts &textsOf(Check check)
{
    return check == Check::CameraReferences ? referenceTexts : videoTexts;
}

// A stored negative integer comes back unchanged, so callers test for a negative result, not for
// -1 alone. 12.0 gives 12, while 12.5 and the string "12" give -1.
qint64 countOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    // Exact integers only; a JSON double holds them exactly up to 2^53.
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9007199254740992.0)
        return -1;
    return qint64(number);
}

bool requiredFieldsHold(Check check, const QJsonObject &payload)
{
    if (check == Check::CameraReferences)
        return payload.value(QLatin1String("contract")) == QJsonValue(QStringLiteral("native-camera-reference-inspection-1"))
            && isFalse(payload, "professional_ready") && isFalse(payload, "activation_allowed");
    const QJsonObject readback = payload.value(QLatin1String("encoded_readback")).toObject();
    return payload.value(QLatin1String("contract")) == QJsonValue(QStringLiteral("native-camera-encoded-inspection-1"))
        && isFalse(payload, "media_accepted") && isFalse(payload, "activation_allowed")
        && isFalse(payload, "professional_ready") && isTrue(readback, "decoder_executed")
        && isTrue(readback, "owned_child_signaled") && isTrue(readback, "owned_outputs_complete")
        && isTrue(readback, "selected_output_packet_count_consistent");
}

QStringList successArguments(Check check, const QJsonObject &payload)
{
    if (check == Check::CameraReferences) {
        const QJsonObject audit = referenceAudit(payload);
        const qint64 anchored = countOf(audit, "anchored_rows");
        const qint64 unreferenced = countOf(audit, "unreferenced_capture_rows");
        const qint64 cached = countOf(audit, "cached_unanchored_rows");
        const qint64 degraded = countOf(audit, "unanchored_degraded_rows");
        const qint64 preContext = countOf(audit, "pre_context_rows");
        const qint64 unsupported = countOf(audit, "unsupported_payload_rows");
        // Zero is a valid count here, but one unreadable count drops the whole line. Counts of
        // 120, 3, 2, 1, 4 and 0 give "120", "3", "3", "4", "0", because cached and degraded rows
        // share %3.
        if (anchored < 0 || unreferenced < 0 || cached < 0 || degraded < 0 || preContext < 0 || unsupported < 0)
            return {};
        return {QString::number(anchored), QString::number(unreferenced), QString::number(cached + degraded),
                QString::number(preContext), QString::number(unsupported)};
    }
    const QJsonObject readback = payload.value(QLatin1String("encoded_readback")).toObject();
    const qint64 selected = countOf(readback, "selected_output_packet_count");
    const qint64 expected = countOf(readback, "expected_capture_submissions");
    // Zero is refused here, since 0 packets matching 0 submissions shows nothing. The test also
    // catches two missing counts, which are both -1 and would otherwise pass as equal.
    if (selected <= 0 || selected != expected)
        return {};
    return {QString::number(selected), QString::number(expected)};
}

}
