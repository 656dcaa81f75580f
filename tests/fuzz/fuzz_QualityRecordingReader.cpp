// The recording quality section of a preserved recording read back from the database.
// Input: the JSON text of the recording. The reader either refuses with one of its fixed messages
// (or the chart channel parser's) or returns counts that add up: per channel valid plus invalid
// is the sample count, the aggregate is the sum of its channels, and nothing claims more than
// was supplied.
#include "FuzzSupport.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/store/QualityRecordingReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Parses the input as a recording, runs the quality reader on it and checks the result against the
// input and against itself. A refusal must carry one of these texts, so a new message in the
// reader has to be added here. An accepted result is checked channel by channel while totals are
// summed, and the aggregate counts are then compared with those totals. The seeds are built from
// small helpers and cover gaps, nulls, repeated times, an empty channel and a blank name.
const QSet<QString> messages = {
    QStringLiteral("Unsupported quality recording format"),
    QStringLiteral("Quality recording identity/time basis required"),
    QStringLiteral("Explicit quality recording provenance required"),
    QStringLiteral("Quality recording channels must be an array"),
    QStringLiteral("Quality channel limit exceeded"),
    QStringLiteral("Invalid recording time source metadata"),
    QStringLiteral("Quality channel must be an object"),
    QStringLiteral("Missing/duplicate quality channel name"),
    QStringLiteral("Quality channel unit required"),
    QStringLiteral("Quality channel declared gap must be numeric"),
    QStringLiteral("Invalid channel time source metadata"),
    QStringLiteral("Quality channel samples must be an array"),
    QStringLiteral("Quality aggregate sample limit exceeded"),
    QStringLiteral("Host receipt channel requires matching recording time source"),
    QStringLiteral("Host admission channel requires matching recording time source"),
    QStringLiteral("Invalid recording chart channel metadata"),
    QStringLiteral("Chart sample limit exceeded"),
    QStringLiteral("Invalid chart sample or source time (supported range 0..1e9 seconds)"),
};

// JSON numbers are doubles, so a count must be shown to be whole and not negative before the cast.
// A missing key yields an undefined value and fails here too, which makes each call a presence
// check as well.
qint64 integer(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    FUZZ_REQUIRE(value.isDouble() && value.toDouble() >= 0 && std::floor(value.toDouble()) == value.toDouble());
    return qint64(value.toDouble());
}

// Without a time source the key is left out altogether, not written as an empty text.
QJsonObject channel(const QString &name, const QJsonArray &samples, double gap, const char *timeSource = nullptr)
{
    QJsonObject c{{"name", name}, {"unit", "uS"}, {"max_gap_seconds", gap}, {"samples", samples}};
    if (timeSource)
        c.insert("time_source", QLatin1String(timeSource));
    return c;
}

QJsonObject recording(const QJsonArray &channels, const char *sampleTimeSource = nullptr)
{
    QJsonObject r{{"format", "kestrilon-next-recording-1"},
                  {"recording_id", "rec-0001"},
                  {"time_basis", "seconds_from_recording_start"},
                  {"source_kind", "recorded_declared"},
                  {"channels", channels}};
    if (sampleTimeSource)
        r.insert("sample_time_source", QLatin1String(sampleTimeSource));
    return r;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QJsonArray wave, flat, gaps, host;
    double t = 0;
    for (int i = 0; i < 40; ++i) {
        // Steps of 0.05 s stay under this channel's declared gap of 0.1 s, so it has no gaps.
        wave.append(QJsonObject{{"t", i * 0.05}, {"v", std::sin(i * 0.3) * 4}});
        QJsonObject f{{"t", i * 0.25}, {"v", 5.0}};
        // One invalid sample splits the constant channel into runs of 17 and 22 samples, so it is
        // not flat over its whole span.
        if (i == 17)
            f.insert("valid", false);
        flat.append(f);
        // The step is added before the sample is stored, so the long step at i = 0 only moves the
        // start to 1.5. The gaps between samples fall at i = 5, 10 and so on up to 35, seven in
        // all; at i = 5 the time goes from 3.5 to 5.0.
        t += i % 5 == 0 ? 1.5 : 0.5; // a step above the 1 s gap every fifth sample
        // A default QJsonValue is null, so every third sample, 14 of the 40, has a time but no
        // value.
        gaps.append(QJsonObject{{"t", t}, {"v", i % 3 == 0 ? QJsonValue() : QJsonValue(i * 0.5)}});
        // Integer division gives neighbouring samples the same time (0, 0, 0.1, 0.1, ...), which
        // makes 20 repeated observation times.
        host.append(QJsonObject{{"t", (i / 2) * 0.1}, {"v", 2.0 + (i % 4)}});
    }
    // The first two names differ only by a leading space, which sets this seed close to the
    // duplicate-name rule.
    const QJsonObject declared = recording({channel("EDA", wave, 0.1), channel(" EDA", flat, 0.5),
                                            channel("Resp", gaps, 1.0)});
    // Channel and recording name the same time source, as the reader demands for host receipts.
    // The second channel has no samples and reaches the empty status.
    const QJsonObject receipt = recording({channel("BVP", host, 0.2, "host_receipt_monotonic"), channel("Empty", {}, 1)},
                                          "host_receipt_monotonic");
    QJsonObject synthetic = recording({});
    synthetic.insert("source_kind", "synthetic");
    QJsonObject badName = declared;
    // Qt hands out the array by value, so the extended copy must be inserted again to take effect.
    QJsonArray named = badName.value("channels").toArray();
    named.append(channel("   ", wave, 0.1));
    badName.insert("channels", named);
    return {{QStringLiteral("declared.json"), QJsonDocument(declared).toJson(QJsonDocument::Indented)},
            {QStringLiteral("host-receipt.json"), QJsonDocument(receipt).toJson(QJsonDocument::Compact)},
            {QStringLiteral("no-channels.json"), QJsonDocument(synthetic).toJson(QJsonDocument::Compact)},
            {QStringLiteral("blank-name.json"), QJsonDocument(badName).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size));
    // Text that does not parse gives a null document and ends here, as does a top-level array.
    if (!document.isObject())
        return 0;
    const QJsonObject input = document.object();
    QJsonObject quality;
    try {
        quality = KestrilonNext::recordingSignalQuality(input);
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(messages.contains(QString::fromUtf8(error.what())));
        return 0;
    }
    FUZZ_REQUIRE(quality.value("contract").toString() == QLatin1String("recording-signal-quality-1.0.0"));
    // Ties the result to exactly this recording, whole object included, not just to its channels.
    FUZZ_REQUIRE(quality.value("source_digest").toString() == KestrilonNext::jsonDigest(input));
    const QJsonArray channels = quality.value("channels").toArray();
    FUZZ_REQUIRE(channels.size() == input.value("channels").toArray().size() && channels.size() <= 32);
    FUZZ_REQUIRE(integer(quality, "channel_count") == channels.size());
    qint64 samples = 0, valid = 0, gaps = 0, duplicates = 0;
    for (int i = 0; i < channels.size(); ++i) {
        const QJsonObject c = channels.at(i).toObject();
        // The field count is fixed, so a field added to or dropped from the reader's channel
        // result must change this number.
        FUZZ_REQUIRE(c.size() == 28);
        const qint64 n = integer(c, "sample_count");
        FUZZ_REQUIRE(n == input.value("channels").toArray().at(i).toObject().value("samples").toArray().size());
        FUZZ_REQUIRE(integer(c, "valid_samples") + integer(c, "invalid_samples") == n);
        // Nulls and explicitly invalid samples are each bounded on their own, not as a sum, so the
        // check still holds if one sample counts as both.
        FUZZ_REQUIRE(integer(c, "null_samples") <= integer(c, "invalid_samples"));
        FUZZ_REQUIRE(integer(c, "explicit_invalid_samples") <= integer(c, "invalid_samples"));
        // n samples have n - 1 steps between them, and a step either advances past the gap or
        // repeats the time, not both. The maximum keeps the bound at 0 for an empty channel, where
        // n - 1 would be -1.
        FUZZ_REQUIRE(integer(c, "advancing_gap_count") + integer(c, "duplicate_host_observation_times") <= std::max<qint64>(n - 1, 0));
        FUZZ_REQUIRE(integer(c, "longest_exact_flat_run_samples") <= integer(c, "valid_samples"));
        if (c.value("entire_observed_span_exactly_flat").toBool())
            FUZZ_REQUIRE(c.value("flat_valid_run_observed").toBool() && integer(c, "invalid_samples") == 0);
        // The order matters: no samples means empty, one valid sample is enough for observed, and
        // samples without a valid one mean unavailable.
        FUZZ_REQUIRE(c.value("status").toString() == (n == 0 ? "empty" : integer(c, "valid_samples") > 0 ? "observed" : "unavailable"));
        samples += n;
        valid += integer(c, "valid_samples");
        gaps += integer(c, "advancing_gap_count");
        duplicates += integer(c, "duplicate_host_observation_times");
    }
    // The limit applies to the sum over the channels, not to each one.
    FUZZ_REQUIRE(samples <= 2000000);
    FUZZ_REQUIRE(integer(quality, "sample_count") == samples && integer(quality, "valid_samples") == valid);
    FUZZ_REQUIRE(integer(quality, "invalid_samples") == samples - valid);
    FUZZ_REQUIRE(integer(quality, "advancing_gap_count") == gaps);
    FUZZ_REQUIRE(integer(quality, "duplicate_host_observation_times") == duplicates);
    // Comparing with a JSON false also fails when the key is absent, so the result must state each
    // of these denials outright.
    for (const char *flag : {"interpolation_performed", "source_write_performed", "clinical_scoring_enabled",
                             "deception_scoring_enabled"})
        FUZZ_REQUIRE(quality.value(QLatin1String(flag)) == QJsonValue(false));
    return 0;
}
