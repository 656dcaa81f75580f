// The reviewed attribution verification of a preserved recording read back from the database.
// Input: the JSON text of the recording. The verification either finds no native claim (empty),
// attributes every reviewed presentation, or refuses with its one message; the caller's exam id
// equal to the binding's never changes the outcome.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/evidence/NativeReviewedAttribution.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef KESTRILON_FUZZ_SEEDS
#include "DesignedRecording.h"
#include "ReviewedInputFixture.h"
#include "next/evidence/indexed/NativeRecordingEvidence.h"
#include "next/handoff/SessionSidecar.h"
#include "next/store/Store.h"
#endif

namespace {

// The one text a refusal may carry. outcome() compares the caught error with it word for word, so
// a reworded message in the verifier has to be changed here too.
const QString kMessage = QStringLiteral("Native reviewed attribution is inconsistent; retain the preserved source");

// A second reading, separate from the verifier's own, of whether a recording claims native origin:
// the id prefix or a single one of the listed members is enough. The test uses it to decide
// whether an empty result is right or wrong.
bool claims(const QJsonObject &recording)
{
    const QJsonValue id = recording.value(QStringLiteral("recording_id"));
    if (id.isString() && id.toString().startsWith(QStringLiteral("native-reviewed-")))
        return true;
    // Presence of the key decides, not its value: a member set to null or holding the wrong type
    // is still a claim, so it may not pass as a plain recording.
    for (const char *member : {"native_review_contract", "native_source_binding", "native_source_draft",
                               "native_source_draft_digest", "native_explicit_review", "native_review_digest",
                               "native_frozen_questions", "native_evidence_summary"})
        if (recording.contains(QLatin1String(member)))
            return true;
    return false;
}

// The outcome as text: the attribution's compact JSON, or the refusal.
QByteArray outcome(const QJsonObject &recording, const QString &exam)
{
    // An exception of another type is not caught here and ends the run, so the verifier may refuse
    // malformed input through this error type alone.
    try {
        // QJsonObject keeps its keys sorted, so equal attributions give equal bytes and outcomes
        // can be compared as text. An empty attribution becomes "{}".
        return QJsonDocument(verifyNativeReviewedAttribution(recording, exam)).toJson(QJsonDocument::Compact);
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(QString::fromUtf8(error.what()) == kMessage);
        return QByteArrayLiteral("refused");
    }
}

}

Fuzz::Seeds Fuzz::seeds()
{
#ifdef KESTRILON_FUZZ_SEEDS
    PreparedFixture::TransferredExam exam;
    exam.make(3);
    exam.useFolders();
    const PreparedFixture::Session s = DesignedRecording::record(exam, PreparedFixture::sourceClockRequirements(), 400,
                                                                 DesignedRecording::plotDesign);
    // Declared outside the block because it outlives the store, which is destroyed at the closing
    // brace; both reviewed inputs below are built from the evidence alone.
    std::shared_ptr<const NativeRecordingEvidence> evidence;
    {
        KestrilonNext::Store store;
        store.open(s.prepDatabase, false);
        evidence = NativeRecordingEvidence::load(store, s.examId, preparedReceiptPath(s.sessionsFolder, s.sessionId));
    }
    const QJsonObject one = ReviewedInputFixture::reviewedInput(evidence, {QStringLiteral("pressure2")}, 0, 399);
    const QJsonObject three = ReviewedInputFixture::reviewedInput(
        evidence, {QStringLiteral("co2"), QStringLiteral("bvpAmp"), QStringLiteral("gsrAmp")}, 5, 300);
    // Both recordings must be attributed before they become seeds; otherwise the corpus would lack
    // an accepted starting point.
    FUZZ_REQUIRE(outcome(one, s.examId) != "refused" && outcome(three, s.examId) != "refused");
    // The id lacks the native prefix, so the frozen questions alone make this a claim. With no
    // source binding, the test reads an empty exam id and skips the second verification.
    QJsonObject partial{{QStringLiteral("format"), QStringLiteral("kestrilon-next-recording-1")},
                        {QStringLiteral("recording_id"), QStringLiteral("imported-1")},
                        {QStringLiteral("native_frozen_questions"), one.value(QStringLiteral("native_frozen_questions"))}};
    const QJsonObject plain{{QStringLiteral("format"), QStringLiteral("kestrilon-next-recording-1")},
                            {QStringLiteral("recording_id"), QStringLiteral("bench-1")},
                            {QStringLiteral("source_kind"), QStringLiteral("synthetic")}};
    Fuzz::Seeds seeds{{QStringLiteral("one-field.json"), QJsonDocument(one).toJson(QJsonDocument::Compact)},
                      {QStringLiteral("three-fields.json"), QJsonDocument(three).toJson(QJsonDocument::Indented)},
                      {QStringLiteral("partial-claim.json"), QJsonDocument(partial).toJson(QJsonDocument::Compact)},
                      {QStringLiteral("no-claim.json"), QJsonDocument(plain).toJson(QJsonDocument::Compact)}};
    exam.release();
    return seeds;
#else
    return {};
#endif
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Text that does not parse gives a null document, which fails this check just as a top-level
    // array does.
    if (!document.isObject())
        return 0;
    const QJsonObject recording = document.object();
    // Verified first without an exam id; the later calls are measured against this outcome.
    const QByteArray plain = outcome(recording, QString());
    if (!claims(recording)) {
        FUZZ_REQUIRE(plain == "{}");
        return 0;
    }
    FUZZ_REQUIRE(plain != "{}");
    // A missing binding or an id of the wrong type falls through to an empty string instead of
    // failing.
    const QString exam = recording.value(QStringLiteral("native_source_binding")).toObject()
                             .value(QStringLiteral("exam_id")).toString();
    if (!exam.isEmpty())
        FUZZ_REQUIRE(outcome(recording, exam) == plain);
    if (plain != "refused") {
        const QJsonObject attribution = QJsonDocument::fromJson(plain).object();
        // A missing list counts as an empty array on both sides, so 0 equals 0 there.
        FUZZ_REQUIRE(attribution.value(QStringLiteral("presentations")).toArray().size()
                     == recording.value(QStringLiteral("presentations")).toArray().size());
        FUZZ_REQUIRE(attribution.value(QStringLiteral("source_binding"))
                     == recording.value(QStringLiteral("native_source_binding")));
        // A foreign exam id has to turn an accepted recording into a refusal. An input that itself
        // names "another exam" is left out, since there the two ids agree.
        if (exam != QLatin1String("another exam"))
            FUZZ_REQUIRE(outcome(recording, QStringLiteral("another exam")) == "refused");
    }
    return 0;
}
