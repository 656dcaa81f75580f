// Camera clock contracts from outside: a context, and the helper's capture host-clock record
// judged against it. The validators answer without throwing, and what they accept has the shape
// the close evidence relies on.
#include "FuzzSupport.h"

#include "camera/ClockContracts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Takes a JSON array whose first element is a clock context and whose second is a capture record,
// and judges the second against the first. The session number comes from the context itself, so
// that changed inputs can still be accepted. The seed is one matching pair: digest, clock id,
// origin and frequency agree in both objects.
Fuzz::Seeds Fuzz::seeds()
{
    const QJsonObject source{{"contract", "native-source-clock-1"}, {"clock", "windows_qpc_host_receipt_not_device_time"},
                             {"clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"}, {"origin_ticks", "100"},
                             {"frequency", "1000000000"}};
    const QJsonObject context{{"contract", "native-camera-host-clock-1"}, {"session_id", 7},
                              {"session_digest", QString(64, QLatin1Char('a'))}, {"source_clock", source}};
    const QJsonObject capture{{"contract", "native-camera-capture-host-qpc-1"}, {"session_id", 7},
                              {"session_digest", QString(64, QLatin1Char('a'))},
                              {"source_clock_id", "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f"},
                              {"source_clock_origin_ticks", "100"}, {"frequency", "1000000000"},
                              {"capture_read_completion_ticks", "150"},
                              {"timing", "windows_qpc_capture_read_completion_not_exposure_or_pts"},
                              {"shared_clock_verified", false}, {"exposure_time_verified", false},
                              {"pts_verified", false}, {"device_time_verified", false},
                              {"speech_timing_verified", false}, {"professional_ready", false}};
    return {{QStringLiteral("pair.json"), QJsonDocument(QJsonArray{context, capture}).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    if (!document.isArray())
        return 0;
    // A missing element or one that is no object becomes an empty object, so "[]" still reaches
    // both validators.
    const QJsonObject context = document.array().at(0).toObject();
    const QJsonObject capture = document.array().at(1).toObject();
    // Yields 0 for a missing, textual or fractional id; the check for session >= 1 below then
    // requires that such a context was refused.
    const int session = context.value("session_id").toInt();
    const bool validContext = isValidCameraHostClock(context, session);
    if (validContext) {
        FUZZ_REQUIRE(session >= 1);
        FUZZ_REQUIRE(hasExactKeys(context, {"contract", "session_id", "session_digest", "source_clock"}));
        FUZZ_REQUIRE(requireNativeSourceClock(context.value("source_clock").toObject()) > 0);
        FUZZ_REQUIRE(!isValidCameraHostClock(context, session + 1));
    }
    // Asked even when the context was refused, to prove that no capture is accepted against a bad
    // context.
    if (isValidCameraCaptureHostQpc(capture, context)) {
        FUZZ_REQUIRE(validContext);
        // The seed's capture has exactly these 14 keys, so an accepted record has no room for an
        // extra one.
        FUZZ_REQUIRE(capture.size() == 14);
        // Ticks are text in the JSON and must be compared as numbers: as strings, "99" would sort
        // after "100". In the seed, 150 is not before the origin 100.
        FUZZ_REQUIRE(capture.value("capture_read_completion_ticks").toString().toULongLong()
                     >= context.value("source_clock").toObject().value("origin_ticks").toString().toULongLong());
    }
    return 0;
}
