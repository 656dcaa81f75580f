#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>

// The pure checks every input of a camera seal passes before any file is touched: the prepared
// receipt (which yields the camera host clock), the camera close request, the prepared save
// result, safe JSON integers and the sessions root. They keep no state and touch no file.
// Unless stated otherwise a failure throws KestrilonNext::Error whose message is the code.

// Answers true when the caller wants long work stopped; an empty one never cancels; it may throw.
using CameraCancelCallback = std::function<bool()>;

constexpr std::uint64_t maximumCameraTicks = 9223372036854775807ULL;

// The "native-camera-host-clock-1" object of a prepared-session receipt, built without any check:
// every builder applies its own checks first and then asks isValidCameraHostClock.
QJsonObject buildCameraHostClock(const QJsonObject &preparedReceipt);

// "camera_seal_invalid_prepared_receipt", "camera_seal_invalid_clock_context".
QJsonObject cameraHostClockFromReceipt(const QJsonObject &preparedReceipt);

// "camera_seal_invalid_close_request", "camera_seal_invalid_stop_ticks"; the ticks reader's own
// std::runtime_error passes.
void checkCameraCloseRequest(const QJsonObject &closeRequest, const QJsonObject &context);

// Returns the source gate ticks. "camera_seal_native_finalization_mismatch",
// "camera_seal_native_count_invalid", "camera_seal_native_count_or_digest_mismatch",
// "camera_seal_native_gate_invalid"; std::runtime_error "camera_capture_invalid_integer".
std::uint64_t checkPreparedSaveResult(const QJsonObject &saveResult, const QJsonObject &preparedReceipt,
                                      const QJsonObject &context);

// A finite integral JSON number of magnitude at most 2^53 - 1 (and above 0 when required);
// std::runtime_error "camera_capture_invalid_integer" otherwise.
qint64 readJsonSafeInteger(const QJsonObject &object, const QString &key, bool positiveRequired);

// The sessions root: "/" or an absolute path of at most 32,699 characters without a control
// character, "//", a trailing '/', or an empty, "." or ".." component. Returned unchanged.
QString checkCameraSealRoot(const QString &root);       // KestrilonNext::Error "camera_seal_invalid_root"
QString checkClosedCameraRoot(const QString &root);     // LockedEvidenceFile::Error "closed_camera_invalid_root"

// The ticks of `key` in the context's source clock origin, through readCanonicalTicks.
std::uint64_t cameraOriginTicks(const QJsonObject &context);
