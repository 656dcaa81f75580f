// The camera helper's metadata and recording receipt (one input: metadata, a NUL byte, receipt),
// checked against the audit of five capture rows as the closed media inventory reads them.
#include "FuzzSupport.h"

#include "CameraCloseSeeds.h"
#include "camera/evidence/CameraCaptureHostAudit.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

// Tests the helper's claims against an audit that is built once and shared by all inputs, so that
// each run only pays for parsing the claims. An input is cut at its first NUL into metadata and
// receipt, and both go to the claims check together with the audit. When they are accepted, the
// two parts are parsed again here and must agree with the five audited rows.
QJsonObject fiveRowAudit()
{
    static const QJsonObject audit = [] {
        QBuffer buffer;
        buffer.setData(CameraCloseSeeds::rows(5));
        buffer.open(QIODevice::ReadOnly);
        return auditCameraCaptureHost(buffer, CameraCloseSeeds::context(), 0, CameraCancelCallback());
    }();
    return audit;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    using namespace CameraCloseSeeds;
    QJsonObject fps = metadata(5);
    // One above the highest rate that may be accepted below, 60.
    fps.insert("fps", 61);
    QJsonObject cadence = recordingReceipt(5);
    cadence.insert("actual_capture_fps", QJsonValue::Null);
    // The separator is added as a char: a "\0" string literal would count as empty and add no
    // byte.
    return {{QStringLiteral("accepted.bin"), QJsonDocument(metadata(5)).toJson() + '\0' + QJsonDocument(recordingReceipt(5)).toJson()},
            {QStringLiteral("null-cadence.bin"), QJsonDocument(metadata(5)).toJson() + '\0' + QJsonDocument(cadence).toJson()},
            {QStringLiteral("fps-61.bin"), QJsonDocument(fps).toJson() + '\0' + QJsonDocument(recordingReceipt(5)).toJson()},
            {QStringLiteral("four-frames.bin"), QJsonDocument(metadata(4)).toJson() + '\0' + QJsonDocument(recordingReceipt(4)).toJson()}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    // Later NUL bytes stay in the receipt. For "{}", NUL, "{}" the split is 2: left(2) is the
    // metadata and mid(3) the receipt.
    const int split = input.indexOf('\0');
    if (split < 0)
        return 0;
    QJsonObject claims;
    try {
        claims = closedCameraClaimsFromBytes(fiveRowAudit(), CameraCloseSeeds::context(), input.left(split),
                                             input.mid(split + 1));
    } catch (const std::runtime_error&) {
        return 0;
    }
    const QJsonObject metadata = QJsonDocument::fromJson(input.left(split)).object();
    const QJsonObject receipt = QJsonDocument::fromJson(input.mid(split + 1)).object();
    FUZZ_REQUIRE(claims.value("rows").toDouble() == 5.0);
    FUZZ_REQUIRE(metadata.value("frames_recorded").toDouble() == 5.0);
    FUZZ_REQUIRE(receipt.value("host_clock_rows").toDouble() == 5.0);
    FUZZ_REQUIRE(claims.value("requested_fps").toDouble() >= 1 && claims.value("requested_fps").toDouble() <= 60);
    FUZZ_REQUIRE(receipt.value("state") == QJsonValue("verified"));
    FUZZ_REQUIRE(receipt.value("camera_clock_context") == QJsonValue(CameraCloseSeeds::context()));
    return 0;
}
