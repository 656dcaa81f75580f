/*
 * Validates one recording object and turns it into a descriptive quality section without changing
 * the recording. The recording's own members are checked first, then each channel in array order:
 * its members, its share of the sample limit, its time source, and last its parse into a
 * ChartChannel. The parsed samples and their raw JSON go side by side through one pass that builds
 * the channel's object and fills a small count struct. The outer loop adds those counts into the
 * totals, from which the overall status and reason are chosen. The first failed check throws.
 */
#include "next/review/store/QualityRecordingReader.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/workspace/ChartChannel.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <algorithm>

namespace KestrilonNext {

namespace {

// The channel limit is per recording, and the sample limit covers all its channels together, not
// each one.
constexpr int maximumChannels = 32;
constexpr qint64 maximumSamples = 2000000;

// The first name is also the default when a time source is absent. The two host names are
// stricter: a channel may carry one only if the recording carries the same one.
const QLatin1String declaredTimes("declared_source_times");
const QLatin1String hostReceipt("host_receipt_monotonic");
const QLatin1String hostAdmission("host_admission_monotonic");

// Throws at once when the condition is false, so the lines after a call may rely on it and the
// first failing check decides the message.
void requireQualityRecordingReader(bool condition, const char *message)
{
    if (!condition)
        throw Error(QString::fromLatin1(message));
}

// The member's text, the default when it is absent; present and not a string is refused.
QString timeSourceOf(const QJsonObject &object, const char *message)
{
    // An explicit JSON null is not undefined, so it is refused like a number would be; only a
    // missing member takes the default.
    const QJsonValue value = object.value(QLatin1String("time_source"));
    requireQualityRecordingReader(value.isUndefined() || value.isString(), message);
    return value.isUndefined() ? QString(declaredTimes) : value.toString();
}

// Null keeps "there is no such time" apart from a real time of 0 seconds.
QJsonValue timeOrNull(bool present, double t)
{
    return present ? QJsonValue(t) : QJsonValue(QJsonValue::Null);
}

// What one channel adds to the recording's totals. The two times mean something only when samples
// is above 0; for an empty channel they stay 0 and must not enter the overall range.
struct ChannelCounts
{
    qint64 samples = 0;
    qint64 valid = 0;
    qint64 nulls = 0;
    qint64 gaps = 0;
    qint64 duplicates = 0;
    double first = 0;
    double last = 0;
};

// Walks the samples once, tracking time steps, validity and the current run of equal values
// together. Validity, time and value come from the parsed channel, while null, flag and non-finite
// counts come from the raw JSON at the same index, so both lists must have the same order and
// length.
QJsonObject describeChannel(const QJsonObject &raw, const ChartChannel &channel, const QString &channelSource,
                            const QString &recordingSource, ChannelCounts &counts)
{
    const QJsonArray rawSamples = raw.value(QLatin1String("samples")).toArray();
    const double gap = channel.max_gap_seconds;
    const auto &samples = channel.samples;
    const qint64 n = qint64(samples.size());

    qint64 valid = 0, invalid = 0, nulls = 0, explicitInvalid = 0, nonfinite = 0;
    qint64 advancingGaps = 0, duplicates = 0;
    bool haveLargest = false;
    double largest = 0;
    bool haveValid = false;
    double firstValid = 0, lastValid = 0, reference = 0;
    bool wholeSpanFlat = true;
    qint64 runCount = 0;
    double runStart = 0, runValue = 0;
    qint64 longestCount = 0;
    double longestSeconds = 0;

    // Offers the current run as the longest one. A longer duration wins, and an equal duration is
    // settled by the larger sample count. It reads lastValid as the end of the run, so it must be
    // called before lastValid moves to a sample of the next run.
    auto closeRun = [&]() {
        if (runCount >= 2) {
            const double duration = lastValid - runStart;
            if (duration > longestSeconds || (duration == longestSeconds && runCount > longestCount)) {
                longestSeconds = duration;
                longestCount = runCount;
            }
        }
    };

    const QLatin1String vKey("v");
    const QLatin1String validKey("valid");
    for (qint64 i = 0; i < n; ++i) {
        const ChartSample &s = samples[size_t(i)];
        if (i > 0) {
            const double d = s.t - samples[size_t(i - 1)].t;
            // Equal times count as duplicates and stay out of the gap figures. With times 0, 1, 1,
            // 4 and a declared gap of 2, there is one duplicate, the largest step is 3 and one
            // step exceeds the gap. A step of exactly 2 would not count.
            if (d == 0) {
                ++duplicates;
            } else {
                largest = haveLargest ? std::max(largest, d) : d;
                haveLargest = true;
                if (d > gap)
                    ++advancingGaps;
            }
        }
        // An entry that is not an object reads as an empty one here and so adds to none of the
        // three raw counts.
        const QJsonObject rawSample = rawSamples.at(int(i)).toObject();
        const QJsonValue v = rawSample.value(vKey);
        if (v.isNull())
            ++nulls;
        const QJsonValue flag = rawSample.value(validKey);
        // Any present flag other than true counts, even one that is not a boolean; a missing flag
        // does not. The raw counts overlap: a null value flagged false adds to both, so they need
        // not sum to the invalid count.
        if (!flag.isUndefined() && flag != QJsonValue(true))
            ++explicitInvalid;
        if (v.isDouble() && !std::isfinite(v.toDouble()))
            ++nonfinite;

        if (s.valid) {
            ++valid;
            if (!haveValid) {
                haveValid = true;
                firstValid = s.t;
                // The first valid value is the yardstick for the whole channel, whereas runValue
                // changes with each run.
                reference = s.v;
            } else if (s.v != reference) {
                wholeSpanFlat = false;
            }
            // A step equal to the declared gap still continues the run; only a larger one breaks
            // it, even between equal values.
            const bool continues = i > 0 && samples[size_t(i - 1)].valid && s.t - samples[size_t(i - 1)].t <= gap;
            if (runCount == 0) {
                runStart = s.t;
                runValue = s.v;
            } else if (!continues || s.v != runValue) {
                // Close before resetting, since closing reads the old start and count. For values
                // 5, 5, 7 at 0, 1, 2 s, the third sample records a run of 2 samples over 1 s and
                // then opens a new run at 2 s.
                closeRun();
                runCount = 0;
                runStart = s.t;
                runValue = s.v;
            }
            ++runCount;
            // Moved only after a possible close above, so that the closed run ends at its own last
            // sample.
            lastValid = s.t;
        } else {
            ++invalid;
            // An invalid sample ends the run at the last valid time before it, and equal values on
            // either side are not joined.
            closeRun();
            runCount = 0;
            wholeSpanFlat = false;
        }
    }
    // The loop closes a run only when something breaks it, so one that lasts to the final sample
    // is recorded here.
    closeRun();

    // Two equal values at the same time form a run of 2 samples over 0 s, which is not reported as
    // flat.
    const bool flatObserved = longestCount >= 2 && longestSeconds > 0;
    // Stricter than a flat run: one invalid sample or one step above the declared gap rules it
    // out, even when all valid values are equal. Repeated times are allowed as long as the span is
    // longer than 0 s.
    const bool entireFlat = n > 0 && invalid == 0 && valid >= 2 && advancingGaps == 0 && wholeSpanFlat
                            && lastValid > firstValid;
    // Duplicates are put under a host name only when channel and recording both carry it. A
    // channel on declared times inside a host receipt recording reports 0 there, and its repeats
    // appear only in the general observation count.
    const bool receiptBoth = channelSource == hostReceipt && recordingSource == hostReceipt;
    const bool admissionBoth = channelSource == hostAdmission && recordingSource == hostAdmission;

    counts.samples = n;
    counts.valid = valid;
    counts.nulls = nulls;
    counts.gaps = advancingGaps;
    counts.duplicates = duplicates;
    // Guards front and back, which must not be called on an empty list.
    if (n > 0) {
        counts.first = samples.front().t;
        counts.last = samples.back().t;
    }

    QJsonObject out;
    out.insert(QStringLiteral("channel"), raw.value(QLatin1String("name")).toString());
    out.insert(QStringLiteral("unit"), raw.value(QLatin1String("unit")).toString());
    // No samples at all gives "empty", while samples of which none is valid give "unavailable".
    out.insert(QStringLiteral("status"), n == 0     ? QStringLiteral("empty")
                                         : valid > 0 ? QStringLiteral("observed")
                                                     : QStringLiteral("unavailable"));
    out.insert(QStringLiteral("sample_count"), n);
    out.insert(QStringLiteral("valid_samples"), valid);
    out.insert(QStringLiteral("invalid_samples"), invalid);
    out.insert(QStringLiteral("null_samples"), nulls);
    out.insert(QStringLiteral("explicit_invalid_samples"), explicitInvalid);
    out.insert(QStringLiteral("nonfinite_samples"), nonfinite);
    out.insert(QStringLiteral("first_time_seconds"), timeOrNull(n > 0, counts.first));
    out.insert(QStringLiteral("last_time_seconds"), timeOrNull(n > 0, counts.last));
    out.insert(QStringLiteral("first_valid_time_seconds"), timeOrNull(haveValid, firstValid));
    out.insert(QStringLiteral("last_valid_time_seconds"), timeOrNull(haveValid, lastValid));
    out.insert(QStringLiteral("time_source"), channelSource);
    out.insert(QStringLiteral("declared_max_gap_seconds"), gap);
    out.insert(QStringLiteral("advancing_gap_count"), advancingGaps);
    out.insert(QStringLiteral("largest_advancing_gap_seconds"), timeOrNull(haveLargest, largest));
    out.insert(QStringLiteral("duplicate_host_receipt_times"), receiptBoth ? duplicates : 0);
    out.insert(QStringLiteral("duplicate_host_admission_times"), admissionBoth ? duplicates : 0);
    out.insert(QStringLiteral("duplicate_host_observation_times"), duplicates);
    out.insert(QStringLiteral("flat_valid_run_observed"), flatObserved);
    out.insert(QStringLiteral("entire_observed_span_exactly_flat"), entireFlat);
    // Both longest-run figures drop to 0 unless a flat run was observed, so a run without duration
    // does not show up as a count.
    out.insert(QStringLiteral("longest_exact_flat_run_samples"), flatObserved ? longestCount : 0);
    out.insert(QStringLiteral("longest_exact_flat_run_seconds"), flatObserved ? longestSeconds : 0.0);
    out.insert(QStringLiteral("flat_definition"),
               QStringLiteral("Exact equal consecutive valid recorded values, no declared-gap violation and positive "
                              "observed duration; not a sensor/artifact diagnosis."));
    out.insert(QStringLiteral("device_clock_verified"), false);
    out.insert(QStringLiteral("sensor_presence_verified"), false);
    out.insert(QStringLiteral("role"), QStringLiteral("descriptive_only"));
    return out;
}

}

// Runs the checks in a fixed order, describes the channels in their array order and then derives
// the overall status. The limits are tested before the parser sees a channel, so oversized input
// is refused without parsing its samples.
QJsonObject recordingSignalQuality(const QJsonObject &recording)
{
    // Comparing whole JSON values makes a missing member or one of another type fail just like a
    // wrong text.
    requireQualityRecordingReader(recording.value(QLatin1String("format")) == QJsonValue(QStringLiteral("kestrilon-next-recording-1")),
            "Unsupported quality recording format");
    requireQualityRecordingReader(!recording.value(QLatin1String("recording_id")).toString().trimmed().isEmpty()
                && recording.value(QLatin1String("time_basis"))
                       == QJsonValue(QStringLiteral("seconds_from_recording_start")),
            "Quality recording identity/time basis required");
    const QJsonValue sourceKind = recording.value(QLatin1String("source_kind"));
    requireQualityRecordingReader(sourceKind == QJsonValue(QStringLiteral("synthetic"))
                || sourceKind == QJsonValue(QStringLiteral("recorded_declared")),
            "Explicit quality recording provenance required");
    const QJsonValue channelsValue = recording.value(QLatin1String("channels"));
    requireQualityRecordingReader(channelsValue.isArray(), "Quality recording channels must be an array");
    const QJsonArray channels = channelsValue.toArray();
    requireQualityRecordingReader(channels.size() <= maximumChannels, "Quality channel limit exceeded");
    const QJsonValue recordingSourceValue = recording.value(QLatin1String("sample_time_source"));
    requireQualityRecordingReader(recordingSourceValue.isUndefined() || recordingSourceValue.isString(),
            "Invalid recording time source metadata");
    const QString recordingSource =
        recordingSourceValue.isUndefined() ? QString(declaredTimes) : recordingSourceValue.toString();

    // A refusal anywhere discards what was counted so far: no partial result leaves this call.
    QSet<QString> names;
    // Counts raw array entries ahead of parsing, for the limit only; the reported totals below
    // come from the parsed channels.
    qint64 total = 0;
    qint64 samples = 0, valid = 0, nulls = 0, gaps = 0, duplicates = 0;
    bool anySamples = false;
    double first = 0, last = 0;
    QJsonArray described;
    for (const QJsonValue &entry : channels) {
        requireQualityRecordingReader(entry.isObject(), "Quality channel must be an object");
        const QJsonObject channel = entry.toObject();
        const QString name = channel.value(QLatin1String("name")).toString();
        // Trimming serves only the blank test. Names are compared exactly, so "A" and "A " are two
        // different channels.
        requireQualityRecordingReader(!name.trimmed().isEmpty() && !names.contains(name), "Missing/duplicate quality channel name");
        names.insert(name);
        requireQualityRecordingReader(!channel.value(QLatin1String("unit")).toString().trimmed().isEmpty(), "Quality channel unit required");
        requireQualityRecordingReader(channel.value(QLatin1String("max_gap_seconds")).isDouble(), "Quality channel declared gap must be numeric");
        const QString source = timeSourceOf(channel, "Invalid channel time source metadata");
        const QJsonValue samplesValue = channel.value(QLatin1String("samples"));
        requireQualityRecordingReader(samplesValue.isArray(), "Quality channel samples must be an array");
        const qint64 count = samplesValue.toArray().size();
        // Compared with what remains rather than by adding first. The total never passes the
        // limit, so the right side cannot go negative: after 1500000 samples, a channel may bring
        // at most 500000.
        requireQualityRecordingReader(count <= maximumSamples - total, "Quality aggregate sample limit exceeded");
        total += count;
        // The rule runs one way: a host receipt recording may hold channels on declared times. A
        // recording without a time source counts as declared, so it refuses a host channel.
        requireQualityRecordingReader(source != hostReceipt || recordingSource == hostReceipt,
                "Host receipt channel requires matching recording time source");
        requireQualityRecordingReader(source != hostAdmission || recordingSource == hostAdmission,
                "Host admission channel requires matching recording time source");
        const ChartChannel parsed = ChartChannel::fromJson(channel);

        ChannelCounts counts;
        described.append(describeChannel(channel, parsed, source, recordingSource, counts));
        samples += counts.samples;
        valid += counts.valid;
        nulls += counts.nulls;
        gaps += counts.gaps;
        duplicates += counts.duplicates;
        if (counts.samples > 0) {
            // The first channel with samples sets the range outright; otherwise the initial 0
            // would win the minimum. Channels spanning 5 to 9 s and 3 to 7 s give 3 and 9.
            first = anySamples ? std::min(first, counts.first) : counts.first;
            last = anySamples ? std::max(last, counts.last) : counts.last;
            anySamples = true;
        }
    }

    QString status, reason;
    // Tested first because a recording without channels has no samples either and would otherwise
    // be reported as "empty".
    if (channels.isEmpty()) {
        status = QStringLiteral("unavailable");
        reason = QStringLiteral("no_channels");
    } else if (!anySamples) {
        status = QStringLiteral("empty");
        reason = QStringLiteral("no_samples");
    } else if (valid > 0) {
        status = QStringLiteral("observed");
        reason = QStringLiteral("supplied_samples_inspected");
    } else {
        status = QStringLiteral("unavailable");
        reason = QStringLiteral("no_valid_samples");
    }

    QJsonObject out;
    out.insert(QStringLiteral("contract"), QStringLiteral("recording-signal-quality-1.0.0"));
    out.insert(QStringLiteral("recording_id"), recording.value(QLatin1String("recording_id")));
    out.insert(QStringLiteral("source_kind"), sourceKind);
    // Taken over the whole recording as given, including members that are not inspected here.
    out.insert(QStringLiteral("source_digest"), jsonDigest(recording));
    out.insert(QStringLiteral("status"), status);
    out.insert(QStringLiteral("reason"), reason);
    out.insert(QStringLiteral("channel_count"), channels.size());
    out.insert(QStringLiteral("sample_count"), samples);
    out.insert(QStringLiteral("valid_samples"), valid);
    // Equals the sum over the channels, since each parsed sample is counted as either valid or
    // invalid.
    out.insert(QStringLiteral("invalid_samples"), samples - valid);
    out.insert(QStringLiteral("null_samples"), nulls);
    out.insert(QStringLiteral("advancing_gap_count"), gaps);
    // Chosen by the recording's own time source, so at most one of the two host members is above
    // 0.
    out.insert(QStringLiteral("duplicate_host_receipt_times"), recordingSource == hostReceipt ? duplicates : 0);
    out.insert(QStringLiteral("duplicate_host_admission_times"), recordingSource == hostAdmission ? duplicates : 0);
    out.insert(QStringLiteral("duplicate_host_observation_times"), duplicates);
    out.insert(QStringLiteral("first_time_seconds"), timeOrNull(anySamples, first));
    out.insert(QStringLiteral("last_time_seconds"), timeOrNull(anySamples, last));
    out.insert(QStringLiteral("sample_time_source"), recordingSource);
    out.insert(QStringLiteral("channels"), described);
    out.insert(QStringLiteral("interpolation_performed"), false);
    out.insert(QStringLiteral("source_write_performed"), false);
    out.insert(QStringLiteral("clinical_scoring_enabled"), false);
    out.insert(QStringLiteral("deception_scoring_enabled"), false);
    out.insert(QStringLiteral("role"), QStringLiteral("descriptive_only"));
    out.insert(QStringLiteral("limitations"),
               QStringLiteral("Inspection of supplied values and declared gap tolerances only. No expected sample rate, "
                              "missing-packet estimate, physiological artifact threshold, sensor attachment, physical "
                              "timing, causal attribution or truth/deception conclusion is inferred. Empty and invalid "
                              "data are not zero change. Provenance remains a declaration, not independent device "
                              "verification."));
    return out;
}

}
