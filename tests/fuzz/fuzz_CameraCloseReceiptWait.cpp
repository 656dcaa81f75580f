// The recording receipt as the camera close job reads it while it waits: accepted or not, never thrown.
#include "FuzzSupport.h"

#include "CameraCloseSeeds.h"
#include "camera/evidence/NativeCameraCloseJob.h"

#include <QJsonDocument>
#include <QJsonObject>

// Asks the close job whether it accepts arbitrary receipt bytes for session 7, then parses
// accepted bytes again to confirm size, session and state. No exception is caught, so one thrown
// by the check fails the run.
Fuzz::Seeds Fuzz::seeds()
{
    QJsonObject failed = CameraCloseSeeds::recordingReceipt(5);
    failed.insert("state", "failed");
    // The fractional seed needs compact JSON: the indented form puts a space after the colon, so
    // the replacement of 5 by 5.5 would find nothing.
    return {{QStringLiteral("verified.json"), QJsonDocument(CameraCloseSeeds::recordingReceipt(5)).toJson()},
            {QStringLiteral("failed.json"), QJsonDocument(failed).toJson()},
            {QStringLiteral("fraction.json"),
             QJsonDocument(CameraCloseSeeds::recordingReceipt(5)).toJson(QJsonDocument::Compact).replace("\"frames_recorded\":5", "\"frames_recorded\":5.5")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    if (NativeCameraCloseJob::acceptsRecordingReceipt(input, 7)) {
        const QJsonObject receipt = QJsonDocument::fromJson(input).object();
        FUZZ_REQUIRE(input.size() <= 65536);
        FUZZ_REQUIRE(receipt.value("session_id") == QJsonValue(7));
        FUZZ_REQUIRE(receipt.value("state") == QJsonValue("verified"));
        // Acceptance is bound to the session: the same bytes must fail for 8.
        FUZZ_REQUIRE(!NativeCameraCloseJob::acceptsRecordingReceipt(input, 8));
    }
    return 0;
}
