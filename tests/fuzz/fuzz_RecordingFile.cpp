// Recording files read by the recording import: the bytes are the file. Every input is either
// refused with one of the import's messages or gives an analysis that names the file by its
// SHA-256, survives being stored (written and read back unchanged) and reproduces exactly.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "next/store/RecordingAnalysis.h"
#include "platform/Sha256Digest.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace {

// Runs the recording import on the input file and checks either the refusal text or the finished
// analysis. Refusals are matched against a closed list of messages, so an unfamiliar one counts as
// a failure. A successful result is turned into compact JSON and parsed back, and the analysis is
// reproduced from that stored form, not from the file. The question IDs here are shared by the
// import, the reproduction and the seeds, and must stay the same for them.
const QStringList kQuestions = {QStringLiteral("q1"), QStringLiteral("q2"), QStringLiteral("q3")};

// Compared as whole strings, so rewording a message in the import needs the same change here, or
// an ordinary refusal will fail the run.
const QSet<QString> kMessages = {
    QStringLiteral("Cannot open recording JSON"),
    QStringLiteral("Recording JSON must be 1 byte to 32 MiB; use bounded segments for larger data"),
    QStringLiteral("Invalid recording JSON"),
    QStringLiteral("Unsupported recording format"),
    QStringLiteral("Recording identity/time basis required"),
    QStringLiteral("Explicit synthetic/recorded provenance declaration required"),
    QStringLiteral("Invalid channel/presentation count"),
    QStringLiteral("Channel identity/unit/gap tolerance invalid"),
    QStringLiteral("Channel samples must be an array"),
    QStringLiteral("Too many samples"),
    QStringLiteral("Host admission channel requires matching recording time source"),
    QStringLiteral("Duplicate/reversed source sample time"),
    QStringLiteral("Sample validity must be boolean"),
    QStringLiteral("Value must be a finite number or null"),
    QStringLiteral("Analysis work limit exceeded; use smaller attributed recording segments"),
    QStringLiteral("Unknown question or duplicate/missing presentation ID"),
    QStringLiteral("Invalid presentation chronology"),
    QStringLiteral("Question begins before the preceding answer finished"),
    QStringLiteral("Observed/reviewed event provenance required; prompt time alone is insufficient"),
};

// Field names allowed after the "Missing/nonfinite number: " prefix. A newly required numeric
// field has to be added here as well.
const QStringList kNumbers = {"max_gap_seconds", "t", "baseline_start", "question_onset", "question_offset",
                              "answer_onset", "answer_offset", "recovery_end"};

// Accepts a fixed message as it stands, or the number message with a listed field at its end:
// "Missing/nonfinite number: t" passes, while the same prefix with an unlisted name does not.
bool known(const QString& message)
{
    if (kMessages.contains(message))
        return true;
    const QString prefix = QStringLiteral("Missing/nonfinite number: ");
    return message.startsWith(prefix) && kNumbers.contains(message.mid(prefix.size()));
}

QString path()
{
    static const QString p = Fuzz::workFolder() + QStringLiteral("/recording.json");
    return p;
}

QJsonObject recording(const QJsonArray& channels, const QJsonArray& presentations, const QString& timeSource = QString())
{
    QJsonObject o{{"format", "kestrilon-next-recording-1"},
                  {"recording_id", "rec-1"},
                  {"time_basis", "seconds_from_recording_start"},
                  {"source_kind", "recorded_declared"},
                  {"channels", channels},
                  {"presentations", presentations}};
    // The key is left out rather than stored empty, so recordings without a time source show the
    // import a missing field.
    if (!timeSource.isEmpty())
        o.insert("sample_time_source", timeSource);
    return o;
}

// Makes a sine wave at even time steps. With withInvalid set, samples 4, 13, 22 and so on lose
// their value, and samples 6, 17, 28 and so on are marked invalid; sample 94 gets both.
QJsonArray samples(int count, double step, double scale, bool withInvalid)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        QJsonObject s{{"t", i * step}, {"v", scale * std::sin(i * 0.37)}};
        // A default QJsonValue is null, and insert() replaces the number already stored under "v".
        if (withInvalid && i % 9 == 4)
            s.insert("v", QJsonValue());
        if (withInvalid && i % 11 == 6)
            s.insert("valid", false);
        list.append(s);
    }
    return list;
}

// Lays out the events at fixed distances from baseline start b: question from b + 1 to b + 2,
// answer from b + 2.5 to b + 3, recovery to b + 5. With b = 0.5 the answer ends at 3.5 and
// recovery at 5.5.
QJsonObject presentation(const char* question, const char* id, double b, const QString& timing = QStringLiteral("recorded_events"))
{
    return QJsonObject{{"question_id", question}, {"presentation_id", id}, {"baseline_start", b},
                       {"question_onset", b + 1},  {"question_offset", b + 2}, {"answer_onset", b + 2.5},
                       {"answer_offset", b + 3},   {"recovery_end", b + 5},    {"timing_source", timing}};
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // The bad samples also make longer gaps: 39 and 40 are neighbours, which leaves 0.3 s between
    // the good samples at 3.8 and 4.1, above the tolerance of 0.25. The second channel swings to
    // nearly 1.7e308, still finite, but adding two neighbouring peaks exceeds the range of a
    // double.
    const QJsonArray channels{QJsonObject{{"name", "eda"}, {"unit", "uS"}, {"max_gap_seconds", 0.25}, {"samples", samples(120, 0.1, 3, true)}},
                              QJsonObject{{"name", "resp"}, {"unit", "a.u."}, {"max_gap_seconds", 0.25}, {"samples", samples(120, 0.1, 1.7e308, false)}}};
    const QJsonArray twoPresentations{presentation("q1", "p1", 0.5), presentation("q2", "p2", 4.5)};
    QJsonArray hostSamples;
    // Integer division gives three samples in a row the same time: i = 0 to 2 fall at 0, i = 3 to
    // 5 at 0.2. The 0.2 s steps stay within this channel's gap tolerance of 0.3.
    for (int i = 0; i < 90; ++i)
        hostSamples.append(QJsonObject{{"t", (i / 3) * 0.2}, {"v", i * 0.5}});
    const QJsonArray hostChannel{QJsonObject{{"name", "bvp"}, {"unit", "mV"}, {"max_gap_seconds", 0.3},
                                             {"time_source", "host_receipt_monotonic"}, {"samples", hostSamples}}};
    // In the overlapping seed the second baseline starts at 3.6, just after the first answer ends
    // at 3.5, and its question begins at 4.6, before the first recovery ends at 5.5. The host seed
    // names the same time source on the recording and on its channel.
    return {
        {QStringLiteral("two-channels.json"), QJsonDocument(recording(channels, twoPresentations)).toJson(QJsonDocument::Indented)},
        {QStringLiteral("host-receipt.json"),
         QJsonDocument(recording(hostChannel, {presentation("q3", "p1", 0.2, "capture_operator_marks")}, "host_receipt_monotonic"))
             .toJson(QJsonDocument::Compact)},
        {QStringLiteral("overlapping-baseline.json"),
         QJsonDocument(recording(channels, {presentation("q1", "p1", 0.5), presentation("q2", "p2", 3.6)})).toJson(QJsonDocument::Compact)},
        {QStringLiteral("array.json"), QByteArray("[1,2,3]")},
        {QStringLiteral("huge-number.json"), QByteArray("{\"format\":\"kestrilon-next-recording-1\",\"t\":1e400}")},
        {QStringLiteral("empty.json"), QByteArray()},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    FUZZ_REQUIRE(Fuzz::writeFile(path(), input));
    QJsonObject result;
    try {
        result = KestrilonNext::analyzeRecordingFile(path(), kQuestions);
    } catch (const KestrilonNext::Error& e) {
        // The refusal has to be one known() recognises; other exception types are not caught here
        // and so end the run.
        FUZZ_REQUIRE(known(QString::fromUtf8(e.what())));
        return 0;
    }
    FUZZ_REQUIRE(result.value("engine").toString() == QLatin1String("descriptive-signals-1"));
    FUZZ_REQUIRE(result.value("opinion_status").toString() == QLatin1String("not_assessable"));
    // Hashed from the input in memory, so the digest must describe the exact bytes of the file and
    // not a reformatted version of its JSON.
    FUZZ_REQUIRE(result.value("source_digest").toString() == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(!result.value("presentations").toArray().isEmpty());
    // Stored as the Store stores it, the analysis reads back the same and reproduces exactly.
    const QJsonObject stored = QJsonDocument::fromJson(QJsonDocument(result).toJson(QJsonDocument::Compact)).object();
    FUZZ_REQUIRE(Fuzz::readsBackAs(result, stored));
    try {
        // Works from the stored copy, so a number that changed on its way through JSON text would
        // show up as different presentations.
        const QJsonObject again = KestrilonNext::reproduceSavedAnalysis(stored, kQuestions);
        FUZZ_REQUIRE(again.value("presentations") == result.value("presentations"));
    } catch (const KestrilonNext::Error&) {
        // A negated string literal is false, so reaching this line fails the run with the text as
        // its explanation.
        FUZZ_REQUIRE(!"an imported analysis did not reproduce");
    }
    return 0;
}
