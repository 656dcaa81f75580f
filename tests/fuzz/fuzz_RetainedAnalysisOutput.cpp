// A retained analysis output and a receipt's analytics document as the workflow database hands
// them to the analysis input history: any bytes. Verified only with their own digest and the run
// and exam they name; never with another digest; the manifest line is one of its two forms; and a
// finding history row made of the same object gives the four identity parts.
#include "FuzzSupport.h"

#include "next/store/analysis/AnalysisRunDigests.h"
#include "workflow/exam/AnalysisInputHistory.h"
#include "workflow/exam/FindingHistory.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Takes the run and exam from the input itself and computes its true digest, so that an input of
// the right shape can be verified at all. The same bytes are then offered with a wrong digest and
// a wrong run, both of which must be refused. Last, the bytes and the parsed object go through the
// text functions for the manifest summary and the finding history, whose fixed openings are
// checked whatever the input holds.
QByteArray seed(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString run = QStringLiteral("5b0c7a3e-2f41-4d6a-9f3b-0e8c1d2a4b6f");
    const QJsonObject manifest{{QStringLiteral("contract"), QStringLiteral("native-decoded-analysis-input-1")},
                               {QStringLiteral("run_uuid"), run},
                               {QStringLiteral("raw_count"), 150000},
                               {QStringLiteral("heart_count"), 3000}};
    // The finding row carries a right-to-left override and the place markers %1 and %2 as account
    // values, which could upset text that is shown raw or filled in by repeated arg() calls.
    return {{QStringLiteral("output.json"),
             seed(QJsonObject{{QStringLiteral("contract"), QStringLiteral("native-atomic-analysis-output-1")},
                              {QStringLiteral("run_uuid"), run},
                              {QStringLiteral("exam_id"), 1},
                              {QStringLiteral("input_manifest"), manifest}})},
            {QStringLiteral("finding-row.json"),
             seed(QJsonObject{{QStringLiteral("finding_id"), 3},
                              {QStringLiteral("revision"), 2},
                              {QStringLiteral("saved_by_account_uuid"), QStringLiteral("\u202e0af")},
                              {QStringLiteral("examiner_account_uuid"), QStringLiteral("%1 %2")},
                              {QStringLiteral("person_revision"), QJsonValue::Null}})},
            {QStringLiteral("mistyped.json"),
             seed(QJsonObject{{QStringLiteral("run_uuid"), 5},
                              {QStringLiteral("exam_id"), QStringLiteral("1")},
                              {QStringLiteral("input_manifest"), QStringLiteral("x")}})},
            {QStringLiteral("not-json.txt"), QByteArray("{\"run_uuid\":")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Unreadable input gives an empty object, and mistyped fields give defaults: the mistyped seed
    // yields an empty run and exam 0.
    const QJsonObject parsed = QJsonDocument::fromJson(bytes).object();
    const QString run = parsed.value(QStringLiteral("run_uuid")).toString();
    const int exam = parsed.value(QStringLiteral("exam_id")).toInt();
    const QString digest = sha256HexOfBytes(bytes);

    QJsonObject output;
    const bool verified = verifyRetainedAnalysisOutput(bytes, digest, run, exam, output);
    // The output is filled exactly on success, so an empty object may never count as verified.
    FUZZ_REQUIRE(verified == !output.isEmpty());
    if (verified) {
        FUZZ_REQUIRE(output == parsed);
        // A missing or mistyped exam_id also reads as 0 above and would match itself, so the field
        // must really be a number.
        FUZZ_REQUIRE(output.value(QStringLiteral("exam_id")).isDouble());
    }
    QString other = digest;
    // Changing one digit keeps the length and the hex form: a leading 0 becomes 1, anything else
    // becomes 0.
    other[0] = other.at(0) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    FUZZ_REQUIRE(!verifyRetainedAnalysisOutput(bytes, other, run, exam, output));
    // The output may still hold the object from the first call, so a refusal has to clear it.
    FUZZ_REQUIRE(output.isEmpty());
    FUZZ_REQUIRE(!verifyRetainedAnalysisOutput(bytes, digest, run + QLatin1Char('x'), exam, output));

    const QString summary = inputManifestSummaryText(QString::fromUtf8(bytes));
    FUZZ_REQUIRE(summary.startsWith(QStringLiteral("Analysis run: \u2066"))
                 || summary == QStringLiteral("No recorded input manifest. Do not infer provenance for an older "
                                              "analysis."));

    const QString identity = frozenIdentityText(parsed);
    FUZZ_REQUIRE(identity.startsWith(QStringLiteral("Finding ")));
    // Four parts need three line feeds. More are allowed because the values may contain their own.
    FUZZ_REQUIRE(identity.count(QLatin1Char('\n')) >= 3);
    FUZZ_REQUIRE(findingHistoryDetailsText(parsed).startsWith(identity + QStringLiteral("\n\nFinal result: ")));
    return 0;
}
