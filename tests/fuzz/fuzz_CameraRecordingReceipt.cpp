// The helper's recording receipt, judged for a face video that may be shown as completed.
#include "FuzzSupport.h"

#include "camera/CameraEvidenceFiles.h"

#include <QJsonDocument>
#include <QJsonObject>

// Judges arbitrary bytes as the receipt of session 12 and, when they are accepted, parses them
// again to confirm the fields that matter. The seeds are one complete receipt and the same one
// marked as failed with an error text. Refused bytes need no further check except the one for
// session 0.
Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject receipt{{"contract", "kestrilon-camera-recording-1.0.0"}, {"session_id", 12}, {"state", "verified"},
                              {"error", ""}, {"frames_recorded", 30}, {"actual_capture_fps", 29.97},
                              {"source_write_performed", false}, {"camera_clock_context", QJsonObject()},
                              {"host_clock_status", "unqualified_plaintext_host_observations"}, {"host_clock_rows", 0},
                              {"shared_clock_verified", false}, {"authenticated", false}, {"pts_verified", false},
                              {"exposure_time_verified", false}, {"speech_timing_verified", false},
                              {"professional_ready", false}};
    QJsonObject failed = receipt;
    failed.insert("state", "failed");
    failed.insert("error", "ffmpeg failed");
    return {{QStringLiteral("verified.json"), QJsonDocument(receipt).toJson()},
            {QStringLiteral("failed.json"), QJsonDocument(failed).toJson()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    const bool verified = CameraEvidenceFiles::isVerifiedRecordingReceipt(bytes, 12);
    if (verified) {
        FUZZ_REQUIRE(bytes.size() <= CameraEvidenceFiles::maxReceiptBytes);
        const QJsonObject receipt = QJsonDocument::fromJson(bytes).object();
        FUZZ_REQUIRE(receipt.value("state") == QJsonValue("verified"));
        // The field must be present and false; a missing one is undefined and does not compare
        // equal.
        FUZZ_REQUIRE(receipt.value("source_write_performed") == QJsonValue(false));
        // A missing or non-numeric count reads as 0 and fails here.
        FUZZ_REQUIRE(receipt.value("frames_recorded").toDouble() > 0);
        // A receipt accepted for session 12 must not serve another session.
        FUZZ_REQUIRE(!CameraEvidenceFiles::isVerifiedRecordingReceipt(bytes, 13));
    }
    // Runs for every input, accepted or not: session 0 never has a verified receipt.
    FUZZ_REQUIRE(!CameraEvidenceFiles::isVerifiedRecordingReceipt(bytes, 0));
    return 0;
}
