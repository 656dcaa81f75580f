// The camera helper's capture rows, audited as the close reads them from the held rows file.
#include "FuzzSupport.h"

#include "CameraCloseSeeds.h"
#include "camera/evidence/CameraCaptureHostAudit.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonObject>

#include <stdexcept>

// Feeds arbitrary bytes to the capture audit through an in-memory device and tests what an
// accepted audit claims. The seeds give both well-formed rows and near misses, among them a
// falling value, a missing last line feed and a leading byte order mark. A refusal ends the run
// early. After acceptance, the counts, hash and read position are worked out again from the raw
// input, so the audit is not checked against itself.
Fuzz::Seeds Fuzz::seeds()
{
    using namespace CameraCloseSeeds;
    return {{QStringLiteral("five.jsonl"), rows(5)},
            {QStringLiteral("one.jsonl"), rows(1)},
            {QStringLiteral("gaps.jsonl"), row(0, 1, 1100) + row(1, 2, 1100) + row(2, 5, 1300) + row(3, 9, 1400)},
            {QStringLiteral("backend-changed.jsonl"), row(0, 1, 1100) + row(1, 2, 1200, "opencv_mp4v")},
            {QStringLiteral("falling.jsonl"), row(0, 1, 1200) + row(1, 2, 1199)},
            {QStringLiteral("no-final-lf.jsonl"), rows(2).chopped(1)},
            {QStringLiteral("bom.jsonl"), "\xEF\xBB\xBF" + rows(1)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    QJsonObject audit;
    try {
        audit = auditCameraCaptureHost(buffer, CameraCloseSeeds::context(), 1150, CameraCancelCallback());
    } catch (const std::runtime_error&) {
        return 0; // every refusal is a coded runtime_error; anything else escapes and fails the run
    }
    FUZZ_REQUIRE(input.endsWith('\n'));
    FUZZ_REQUIRE(!input.startsWith("\xEF\xBB\xBF"));
    // Since the input ends in a line feed, the count is at least 1, so a missing "rows", read as
    // 0, fails here too.
    FUZZ_REQUIRE(audit.value("rows").toDouble() == double(input.count('\n')));
    FUZZ_REQUIRE(audit.value("bytes").toDouble() == double(input.size()));
    FUZZ_REQUIRE(audit.value("sha256").toString() == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(buffer.pos() == input.size());
    FUZZ_REQUIRE(audit.value("first_capture_ticks").toString().toULongLong()
                 <= audit.value("last_capture_ticks").toString().toULongLong());
    FUZZ_REQUIRE(audit.value("rows_after_source_gate").toDouble() <= audit.value("rows").toDouble());
    // Comparing with QJsonValue(false) also demands that the key is there: a missing one is
    // undefined, not false, whereas toBool() would hide the difference.
    FUZZ_REQUIRE(audit.value("professional_ready") == QJsonValue(false));
    return 0;
}
