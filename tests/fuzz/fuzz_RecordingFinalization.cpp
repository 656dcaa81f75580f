// A prepared session's recording finalization result (".save-result" beside the receipt) as the
// hand-off and the recovery inspect it against the receipt. The first byte picks the receipt (odd:
// one that requires content digests); the rest is the plaintext record, sealed with this process's
// key into the file, so that the rules behind the seal are reached (the seal and its JSON have
// their own targets). Refusals are the inspection's own errors; an accepted record is the sealed
// record and keeps every promise its readers rely on; nothing in the sessions folder changes.
#include "FuzzSupport.h"

#include "acquisition/RecordingReport.h"
#include "classic/window/PreparedFinalizer.h"
#include "evidence/KestrilonNextError.h"
#include "next/handoff/SessionSidecar.h"
#include "next/handoff/finalization/RecordingFinalization.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <stdexcept>

namespace {

// Seals a JSON record next to the place of a prepared receipt, has it inspected against that
// receipt, and checks what an accepted result may contain. The receipt is passed as an object
// built here, and its digest flag comes from the input's first byte. Seeds come from the project's
// own result builder, some with one field changed afterwards. Input that is not a JSON object
// stops before the inspection. The session number is shared by receipt, report, file path and
// final checks, so they must agree on it.
constexpr int sessionId = 7;

// The contract and the digest flag change together: session-3 requires content digests, while
// session-2 leaves the flag out altogether.
QJsonObject receipt(bool digest)
{
    QJsonObject r{{"contract", digest ? "native-prepared-session-3" : "native-prepared-session-2"},
                  {"session_id", sessionId},
                  {"recording_finalization_required", true}};
    if (digest)
        r.insert("recording_content_digest_required", true);
    return r;
}

// Both variants are finalized. Success is flushed and has two digests; failure has pending records
// and an error but no digests, which are the same differences the final checks look for.
RecordingReport report(bool success)
{
    RecordingReport r;
    r.open = true;
    r.finalized = true;
    r.success = success;
    r.flushed = success;
    r.session_id = sessionId;
    r.accepted_chart_records = 40;
    r.accepted_camera_records = 3;
    // Byte totals follow from the counts, 26 bytes a chart record and 80 a camera record: 40
    // records give 1040 bytes and 3 give 240.
    r.chart_bytes = 26 * 40;
    r.camera_bytes = 80 * 3;
    if (success) {
        r.chart_sha256 = QString(64, QLatin1Char('c'));
        r.camera_sha256 = QString(64, QLatin1Char('d'));
    } else {
        r.pending_chart_records = 2;
        r.error = QStringLiteral("disk full");
    }
    return r;
}

// Puts the receipt choice in front of the JSON, matching how the entry point splits its input:
// lowest bit of the first byte, then the text.
QByteArray seed(bool digest, const QJsonObject &record)
{
    return QByteArray(1, digest ? '\x01' : '\x00') + QJsonDocument(record).toJson();
}

// Accepts whole numbers from 0 to 9007199254740991, the largest range in which a double holds
// every integer apart from its neighbours. A missing or non-numeric value becomes -1 and fails, as
// does 40.5.
bool exactCount(const QJsonValue &value)
{
    const double n = value.toDouble(-1);
    return value.isDouble() && n >= 0 && n <= 9007199254740991.0 && std::floor(n) == n;
}

bool lowerHex64(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    Fuzz::workFolder();
    Fuzz::Seeds out;
    for (const bool digest : {false, true}) {
        for (const bool success : {true, false}) {
            // Yields plain-success, plain-failed, digest-success and digest-failed. The entry
            // point asks for these names when replaying, so they must change in both places.
            const QString name = QStringLiteral("%1-%2.json")
                                     .arg(digest ? QStringLiteral("digest") : QStringLiteral("plain"),
                                          success ? QStringLiteral("success") : QStringLiteral("failed"));
            out.push_back({name, seed(digest, PreparedFinalizer::buildSaveResult(receipt(digest), report(success)))});
        }
    }
    QJsonObject uneven = PreparedFinalizer::buildSaveResult(receipt(true), report(true));
    // Makes 1041 bytes for 40 records, which is no multiple of 26.
    uneven.insert("chart_bytes", 26 * 40 + 1);
    QJsonObject huge = PreparedFinalizer::buildSaveResult(receipt(false), report(true));
    // The literal is 2^53 + 1, which a double cannot hold; it rounds to 2^53, one above the
    // accepted maximum. The byte total is scaled by 26 too, so the size rule still holds and the
    // count alone is out of range.
    huge.insert("accepted_chart_records", 9007199254740993.0);
    huge.insert("chart_bytes", 26 * 9007199254740993.0);
    QJsonObject upper = PreparedFinalizer::buildSaveResult(receipt(true), report(true));
    upper.insert("chart_sha256", QString(64, QLatin1Char('C')));
    QJsonObject otherSession = PreparedFinalizer::buildSaveResult(receipt(false), report(true));
    otherSession.insert("session_id", sessionId + 1);
    const QByteArray whole = seed(true, PreparedFinalizer::buildSaveResult(receipt(true), report(true)));
    out.push_back({QStringLiteral("uneven-chart-bytes.json"), seed(true, uneven)});
    out.push_back({QStringLiteral("over-bound-count.json"), seed(false, huge)});
    out.push_back({QStringLiteral("upper-case-digest.json"), seed(true, upper)});
    out.push_back({QStringLiteral("other-session.json"), seed(false, otherSession)});
    // Swaps just the first byte, so a digest record meets a receipt that asks for none.
    out.push_back({QStringLiteral("plain-receipt-digest-record.json"), QByteArray(1, '\x00') + whole.mid(1)});
    // Half of the JSON text does not parse, so this seed ends at the parse check and never reaches
    // the inspection.
    out.push_back({QStringLiteral("cut.json"), whole.left(whole.size() / 2)});
    out.push_back({QStringLiteral("empty.json"), QByteArray()});
    // The explicit length of 5 is needed because the bytes contain a zero, which would otherwise
    // end the string early.
    out.push_back({QStringLiteral("garbage.json"), QByteArray("\x01\xff\x00{]", 5)});
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    if (input.isEmpty())
        return 0;
    const bool digest = (input.at(0) & 1) != 0;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(input.mid(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject record = document.object();

    const QString folder = Fuzz::workFolder() + QStringLiteral("/sessions");
    // Starts from an empty folder, so leftovers of an earlier run cannot affect the inspection or
    // the listings.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // The name is the receipt's path plus a suffix. No receipt file is written; the inspection
    // gets the receipt as an argument.
    writeSessionSidecar(preparedReceiptPath(folder, sessionId) + QStringLiteral(".save-result"), record);
    // Listed after the sidecar is written, so a difference later can only come from the
    // inspection.
    const QStringList before = Fuzz::listing(folder);

    bool accepted = false;
    QJsonObject result;
    try {
        result = inspectRecordingFinalization(folder, receipt(digest));
        accepted = true;
    } catch (const KestrilonNext::Error &) {
    } catch (const std::runtime_error &) {
    }
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);

    // What the project's writer makes is accepted; each deliberately broken record is refused.
    if (Fuzz::replaying("plain-success.json") || Fuzz::replaying("plain-failed.json")
        || Fuzz::replaying("digest-success.json") || Fuzz::replaying("digest-failed.json"))
        FUZZ_REQUIRE(accepted);
    if (Fuzz::replaying("uneven-chart-bytes.json") || Fuzz::replaying("over-bound-count.json")
        || Fuzz::replaying("upper-case-digest.json") || Fuzz::replaying("other-session.json")
        || Fuzz::replaying("plain-receipt-digest-record.json"))
        FUZZ_REQUIRE(!accepted);

    if (accepted) {
        // The result must equal the record that was sealed, with no field added, dropped or
        // normalised. The checks below therefore describe what the inspection lets through.
        FUZZ_REQUIRE(result == record);
        FUZZ_REQUIRE(result.value("session_id") == QJsonValue(sessionId));
        FUZZ_REQUIRE(result.value("contract").toString()
                     == (digest ? QLatin1String("native-prepared-save-result-2")
                                : QLatin1String("native-prepared-save-result-1")));
        FUZZ_REQUIRE(result.value("finalized") == QJsonValue(true));
        FUZZ_REQUIRE(result.value("professional_ready") == QJsonValue(false));
        for (const char *key : {"accepted_chart_records", "accepted_camera_records", "chart_bytes", "camera_bytes",
                                "pending_chart_records", "pending_camera_records"})
            FUZZ_REQUIRE(exactCount(result.value(QLatin1String(key))));
        // Compared with a JSON true, so a missing value or a number does not count as success; the
        // else branch then demands a real false.
        const bool success = result.value("success") == QJsonValue(true);
        if (success) {
            // The files hold exactly the records counted, all of them flushed.
            FUZZ_REQUIRE(result.value("flushed") == QJsonValue(true));
            FUZZ_REQUIRE(result.value("error").toString().isEmpty());
            FUZZ_REQUIRE(result.value("pending_chart_records").toDouble() == 0
                         && result.value("pending_camera_records").toDouble() == 0);
            FUZZ_REQUIRE(result.value("chart_bytes").toDouble() == 26 * result.value("accepted_chart_records").toDouble());
            FUZZ_REQUIRE(result.value("camera_bytes").toDouble() == 80 * result.value("accepted_camera_records").toDouble());
        } else {
            FUZZ_REQUIRE(result.value("success") == QJsonValue(false));
            FUZZ_REQUIRE(!result.value("error").toString().isEmpty());
        }
        if (digest) {
            for (const char *key : {"chart_sha256", "camera_sha256"}) {
                const QString text = result.value(QLatin1String(key)).toString();
                // Digests belong to successful recordings: there both must be 64 lowercase hex
                // digits, while a failed one must have them empty or absent.
                FUZZ_REQUIRE(success ? lowerHex64(text) : text.isEmpty());
            }
        }
    }
    QDir(folder).removeRecursively();
    return 0;
}
