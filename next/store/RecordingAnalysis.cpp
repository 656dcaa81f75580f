/*
 * Turns a recording of timed channel samples and question presentations into a descriptive
 * analysis as JSON. The recording is checked first: channels are parsed into time-ordered samples,
 * then each presentation's times are checked and its windows measured on every channel. The window
 * code relies on that order to find samples by binary search. Any broken rule throws and yields no
 * partial result, whereas missing or invalid samples only lower a window's status. The recording
 * itself is kept in the result, so the analysis can be run again later and compared.
 */
#include "next/store/RecordingAnalysis.h"

#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/DescriptiveSlopeFit.h"
#include "platform/Sha256Digest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KestrilonNext {

namespace {

[[noreturn]] void refuseRecordingAnalysis(const char *message)
{
    throw Error(QString::fromLatin1(message));
}

const QString hostReceiptRecordingAnalysis = QStringLiteral("host_receipt_monotonic");
const QString hostAdmissionRecordingAnalysis = QStringLiteral("host_admission_monotonic");

const char *const limitationsTextRecordingAnalysis =
    "Descriptive analysis only. A temporal change does not establish causality or deception. No professional "
    "scoring, calibrated blood pressure, HRV or reconstruction of missing data. The supplied windows and "
    "tolerances are not a validated professional protocol.";

// Qt's writer turns a non-finite number into null; the document says so from the start, so
// that a stored analysis reproduces exactly.
QJsonValue number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// A missing or non-text member gives an empty string, so callers need only test for emptiness.
QString textOfRecordingAnalysis(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Times within a channel never decrease once validated, so a window's samples are one run.
QVector<RecordingSample>::const_iterator firstAtOrAfter(const QVector<RecordingSample> &samples, double start)
{
    return std::lower_bound(samples.cbegin(), samples.cend(), start,
                            [](const RecordingSample &sample, double t) { return sample.time < t; });
}

// Takes its own copy to sort, leaving the caller's values in time order. It must not be empty. For
// 1, 2, 4, 9 the two middle values give (2 + 4) * 0.5 = 3.
double medianOf(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    if (n % 2 == 1)
        return values.at(n / 2);
    return (values.at(n / 2 - 1) + values.at(n / 2)) * 0.5;
}

// `available` is stricter than the presence of figures: a partial window has a median in both
// places but stays false, which keeps it out of baseline comparisons.
struct WindowResult
{
    QJsonObject object;
    bool available = false;
    double median = 0;
};

// Measures the half-open window from start up to but not including end, so a sample exactly at
// question onset counts for the question and not for the baseline. The first pass gathers valid
// samples, area and variation; the statistics follow once there are at least three values.
WindowResult describeWindow(const QVector<RecordingSample> &samples, double start, double end, double maxGap,
                            bool experimentalSlope)
{
    bool hasAnchor = false;
    bool gap = false;
    double anchor = 0;
    double previous = 0;
    qint64 invalid = 0;
    QVector<double> times;
    QVector<double> values;
    double area = 0;
    double variation = 0;

    for (auto it = firstAtOrAfter(samples, start); it != samples.cend() && it->time < end; ++it) {
        const RecordingSample &sample = *it;
        if (!sample.valid) {
            ++invalid;
            // An invalid sample ends the current run. Dropping the anchor stops the next valid
            // sample from being joined to the last one across the hole, and the window can no
            // longer be complete.
            gap = true;
            hasAnchor = false;
            continue;
        }
        if (hasAnchor) {
            // Adds one trapezoid between neighbouring valid samples. With maxGap 1, samples of 2
            // at time 0 and 4 at time 0.5 add (2 + 4) * 0.5 * 0.5 = 1.5 to the area and 2 to the
            // variation. Samples sharing one time add no area but still count towards variation.
            if (sample.time - anchor <= maxGap) {
                area += (previous + sample.value) * 0.5 * (sample.time - anchor);
                variation += std::fabs(sample.value - previous);
            } else {
                // Nothing is interpolated over a longer pause; the later sample simply starts a
                // new run.
                gap = true;
            }
        }
        times.append(sample.time);
        values.append(sample.value);
        previous = sample.value;
        anchor = sample.time;
        hasAnchor = true;
    }

    WindowResult result;
    QJsonObject &window = result.object;
    window.insert(QStringLiteral("start"), start);
    window.insert(QStringLiteral("end"), end);
    window.insert(QStringLiteral("status"), QStringLiteral("unavailable"));
    window.insert(QStringLiteral("sample_count"), double(values.size()));
    window.insert(QStringLiteral("invalid_samples"), double(invalid));
    const int n = values.size();
    // Too few values leave the status at "unavailable" with no statistics at all, and the returned
    // median is only its default of 0.
    if (n < 3) {
        window.insert(QStringLiteral("reason"), QStringLiteral("insufficient_samples"));
        return result;
    }

    // Coverage at both ends is held to the same tolerance as gaps inside. For a window from 10 to
    // 20 with maxGap 1, a first sample at 10.8 is near enough, but a last one at 18.9 leaves 1.1
    // uncovered and makes the window partial.
    const bool complete = !gap && times.first() - start <= maxGap && end - times.last() <= maxGap;
    window.insert(QStringLiteral("status"), complete ? QStringLiteral("available") : QStringLiteral("partial"));

    double sum = 0;
    for (double v : values)
        sum += v;
    // Each value is finite, but their sum can still overflow, so the mean goes through number()
    // and becomes null in that case.
    window.insert(QStringLiteral("mean"), number(sum / n));
    const double median = medianOf(values);
    window.insert(QStringLiteral("median"), number(median));

    double minimum = values.first();
    double maximum = values.first();
    int maximumIndex = 0;
    for (int i = 1; i < n; ++i) {
        if (values.at(i) < minimum)
            minimum = values.at(i);
        // The strict comparison keeps the earliest of equal maxima: for 3, 5, 5 the index is 1, so
        // time_to_max_seconds measures to the first peak.
        if (values.at(i) > maximum) {
            maximum = values.at(i);
            maximumIndex = i;
        }
    }
    window.insert(QStringLiteral("minimum"), minimum);
    window.insert(QStringLiteral("maximum"), maximum);
    // Minimum and maximum are finite sample values and are stored directly; their difference can
    // overflow, so it is guarded.
    window.insert(QStringLiteral("range"), number(maximum - minimum));
    window.insert(QStringLiteral("time_to_max_seconds"), number(times.at(maximumIndex) - start));

    // The experimental fit is left to fitDescriptiveSlope, which receives the original times
    // rather than times relative to the window start. Either a slope or a reason is written, never
    // both, and the same holds in the branches below.
    if (experimentalSlope) {
        QVector<QPair<double, double>> observations;
        observations.reserve(n);
        for (int i = 0; i < n; ++i)
            observations.append(qMakePair(times.at(i), values.at(i)));
        const DescriptiveFitResult fit = fitDescriptiveSlope(observations);
        if (fit.available)
            window.insert(QStringLiteral("slope_per_second"), fit.slope);
        else
            window.insert(QStringLiteral("slope_unavailable_reason"), descriptiveFitStatusName(fit.status));
    } else if (times.first() == times.last()) {
        // Times never decrease, so equal first and last times mean that all are equal and no line
        // can be fitted. This happens when host clocks stamp a batch with one time.
        window.insert(QStringLiteral("slope_unavailable_reason"), QStringLiteral("insufficient_distinct_timestamps"));
    } else {
        double sd = 0;
        double sv = 0;
        double sdd = 0;
        double sdv = 0;
        for (int i = 0; i < n; ++i) {
            // Measuring from the window start leaves the slope unchanged but keeps the squares
            // small, so less precision is lost late in a long recording.
            const double d = times.at(i) - start;
            const double v = values.at(i);
            sd += d;
            sv += v;
            sdd += d * d;
            sdv += d * v;
        }
        const double count = n;
        // Least-squares slope from the sums. For times 0, 1, 2 after the start and values 1, 3, 5
        // the sums are 3, 9, 5 and 13, so den = 3 * 5 - 9 = 6, num = 3 * 13 - 9 * 3 = 12 and the
        // slope is 2.
        const double den = count * sdd - sd * sd;
        const double num = count * sdv - sv * sd;
        const double slope = num / den;
        // Very close times can round den to zero or below, and large values can overflow the sums.
        // The checks come after the division because a floating-point division by zero gives a
        // non-finite result that they catch.
        if (!std::isfinite(den) || den <= 0 || !std::isfinite(num) || !std::isfinite(slope))
            window.insert(QStringLiteral("slope_unavailable_reason"),
                          QStringLiteral("nonfinite_or_degenerate_regression"));
        else
            window.insert(QStringLiteral("slope_per_second"), slope);
    }

    window.insert(QStringLiteral("observed_area_value_seconds"), number(area));
    window.insert(QStringLiteral("absolute_variation"), number(variation));
    window.insert(QStringLiteral("flat_window"), minimum == maximum);
    if (!complete)
        window.insert(QStringLiteral("reason"), QStringLiteral("gap_invalid_samples_or_incomplete_coverage"));
    // The figures of a partial window stay in its object for display, but the caller must not use
    // its median for a change from baseline.
    result.available = complete;
    result.median = median;
    return result;
}

// A member of the wrong type counts as an empty array, which the count check in
// analyzeDescriptiveSignals then refuses.
QJsonArray arrayMember(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isArray() ? value.toArray() : QJsonArray();
}

}

// Text such as "5" is not converted; only a JSON number passes. The member name goes into the
// message so the faulty field can be found.
double requireFiniteNumber(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        throw Error(QStringLiteral("Missing/nonfinite number: ") + name);
    return value.toDouble();
}

// Gives the window object alone. Samples must already be in non-decreasing time order, since this
// entry point does not check it and the binary search would otherwise start at the wrong place.
QJsonObject describeSignalWindow(const QVector<RecordingSample> &samples, double start, double end, double maxGap,
                                 bool experimentalSlope)
{
    return describeWindow(samples, start, end, maxGap, experimentalSlope).object;
}

// Validates all channels before any presentation, because every presentation is measured on every
// channel. questionIds is the full set of admitted questions; one that is never presented causes
// no error.
QJsonObject analyzeDescriptiveSignals(const QJsonObject &recording, const QStringList &questionIds,
                                      bool experimentalSlope)
{
    if (recording.value(QStringLiteral("format")) != QJsonValue(QStringLiteral("kestrilon-next-recording-1")))
        refuseRecordingAnalysis("Unsupported recording format");
    if (textOfRecordingAnalysis(recording, "recording_id").trimmed().isEmpty()
        || recording.value(QStringLiteral("time_basis")) != QJsonValue(QStringLiteral("seconds_from_recording_start")))
        refuseRecordingAnalysis("Recording identity/time basis required");
    const QJsonValue sourceKind = recording.value(QStringLiteral("source_kind"));
    if (sourceKind != QJsonValue(QStringLiteral("synthetic")) && sourceKind != QJsonValue(QStringLiteral("recorded_declared")))
        refuseRecordingAnalysis("Explicit synthetic/recorded provenance declaration required");

    const QJsonArray channelEntries = arrayMember(recording, "channels");
    const QJsonArray presentationEntries = arrayMember(recording, "presentations");
    if (channelEntries.isEmpty() || channelEntries.size() > maximumRecordingChannels || presentationEntries.isEmpty()
        || presentationEntries.size() > maximumRecordingPresentations)
        refuseRecordingAnalysis("Invalid channel/presentation count");

    const QJsonValue sampleTimeSourceValue = recording.value(QStringLiteral("sample_time_source"));
    // The original value is kept beside this text so that a missing source can later be told from
    // one given as text, even an empty one.
    const QString sampleTimeSource = sampleTimeSourceValue.isString() ? sampleTimeSourceValue.toString() : QString();

    QVector<RecordingChannel> channels;
    channels.reserve(channelEntries.size());
    QJsonArray coverage;
    QSet<QString> names;
    qint64 totalSamples = 0;
    for (const QJsonValue &entry : channelEntries) {
        const QJsonObject channelObject = entry.toObject();
        RecordingChannel channel;
        channel.name = textOfRecordingAnalysis(channelObject, "name");
        channel.unit = textOfRecordingAnalysis(channelObject, "unit");
        channel.maxGap = requireFiniteNumber(channelObject, QStringLiteral("max_gap_seconds"));
        // Written as !(maxGap > 0) so that anything not positive is refused. A zero tolerance
        // would turn every pause between samples into a gap.
        if (channel.name.isEmpty() || names.contains(channel.name) || channel.unit.isEmpty() || !(channel.maxGap > 0)
            || channel.maxGap > 60)
            refuseRecordingAnalysis("Channel identity/unit/gap tolerance invalid");
        names.insert(channel.name);
        const QJsonValue samplesValue = channelObject.value(QStringLiteral("samples"));
        if (!samplesValue.isArray())
            refuseRecordingAnalysis("Channel samples must be an array");
        const QJsonArray sampleEntries = samplesValue.toArray();
        // The total runs over all channels and is tested before this channel's samples are parsed,
        // so an oversized recording is refused before storage is reserved for them.
        totalSamples += sampleEntries.size();
        if (totalSamples > maximumRecordingSamples)
            refuseRecordingAnalysis("Too many samples");
        const QJsonValue timeSourceValue = channelObject.value(QStringLiteral("time_source"));
        const QString timeSource = timeSourceValue.isString() ? timeSourceValue.toString() : QString();
        if (timeSource == hostAdmissionRecordingAnalysis && sampleTimeSource != hostAdmissionRecordingAnalysis)
            refuseRecordingAnalysis("Host admission channel requires matching recording time source");
        // Host clocks may stamp several samples with one time; declared times must advance.
        const bool mayRepeat = (timeSource == hostReceiptRecordingAnalysis && sampleTimeSource == hostReceiptRecordingAnalysis)
                               || (timeSource == hostAdmissionRecordingAnalysis && sampleTimeSource == hostAdmissionRecordingAnalysis);

        channel.samples.reserve(sampleEntries.size());
        bool first = true;
        double previous = 0;
        for (const QJsonValue &sampleEntry : sampleEntries) {
            const QJsonObject sampleObject = sampleEntry.toObject();
            const double t = requireFiniteNumber(sampleObject, QStringLiteral("t"));
            // With times 0, 1, 1 the third sample passes when mayRepeat holds and is refused
            // otherwise; 0, 2, 1 is refused in both cases. This check establishes the order that
            // firstAtOrAfter relies on.
            if (t < 0 || (!first && (mayRepeat ? t < previous : t <= previous)))
                refuseRecordingAnalysis("Duplicate/reversed source sample time");
            const QJsonValue validValue = sampleObject.value(QStringLiteral("valid"));
            if (!validValue.isUndefined() && !validValue.isBool())
                refuseRecordingAnalysis("Sample validity must be boolean");
            const QJsonValue value = sampleObject.value(QStringLiteral("v"));
            if (!value.isUndefined() && !value.isNull() && !value.isDouble())
                refuseRecordingAnalysis("Value must be a finite number or null");
            RecordingSample sample;
            sample.time = t;
            // A sample without a usable value, or marked false, is kept with its time rather than
            // dropped, so that windows see the hole. {"t":2,"v":5,"valid":false} is therefore
            // stored as invalid with value 0.0, which describeWindow never reads.
            sample.valid = value.isDouble() && std::isfinite(value.toDouble())
                           && (validValue.isUndefined() || validValue.toBool());
            sample.value = sample.valid ? value.toDouble() : 0.0;
            channel.samples.append(sample);
            previous = t;
            first = false;
        }
        // The count includes invalid samples. This must come before the channel is moved into the
        // list below, which leaves its name and unit unspecified.
        coverage.append(QJsonObject{{QStringLiteral("channel"), channel.name},
                                    {QStringLiteral("unit"), channel.unit},
                                    {QStringLiteral("samples"), double(sampleEntries.size())},
                                    {QStringLiteral("role"), QStringLiteral("descriptive_only")}});
        channels.append(std::move(channel));
    }

    // Bounds the cost of the loops below, as each presentation may visit the samples of every
    // channel: 20 presentations over 1000 samples count as 20000. The product is taken in 64 bits
    // so that it is compared without wrapping.
    if (qint64(presentationEntries.size()) * totalSamples > maximumRecordingWork)
        refuseRecordingAnalysis("Analysis work limit exceeded; use smaller attributed recording segments");

    const QString measureTimeSource =
        sampleTimeSourceValue.isString() ? sampleTimeSource : QStringLiteral("declared_source_times");
    const QSet<QString> admitted(questionIds.cbegin(), questionIds.cend());
    QSet<QString> presentationIds;
    QJsonArray presentations;
    bool hasPrevious = false;
    double previousOnset = 0;
    double previousAnswerOffset = 0;
    double previousRecoveryEnd = 0;
    for (const QJsonValue &entry : presentationEntries) {
        const QJsonObject presentation = entry.toObject();
        const QString questionId = textOfRecordingAnalysis(presentation, "question_id");
        const QString presentationId = textOfRecordingAnalysis(presentation, "presentation_id");
        // The same question may be presented several times, but each presentation needs its own
        // id.
        if (!admitted.contains(questionId) || presentationId.isEmpty() || presentationIds.contains(presentationId))
            refuseRecordingAnalysis("Unknown question or duplicate/missing presentation ID");
        presentationIds.insert(presentationId);

        const double baselineStart = requireFiniteNumber(presentation, QStringLiteral("baseline_start"));
        const double questionOnset = requireFiniteNumber(presentation, QStringLiteral("question_onset"));
        const double questionOffset = requireFiniteNumber(presentation, QStringLiteral("question_offset"));
        const double answerOnset = requireFiniteNumber(presentation, QStringLiteral("answer_onset"));
        const double answerOffset = requireFiniteNumber(presentation, QStringLiteral("answer_offset"));
        const double recoveryEnd = requireFiniteNumber(presentation, QStringLiteral("recovery_end"));
        // Only the answer may start at the very moment the preceding phase ends; every other step
        // must advance. Times 0, 10, 13, 13, 15, 25 pass and leave no waiting period.
        // Presentations must also come in order of question onset.
        if (!(baselineStart >= 0) || !(questionOnset > baselineStart) || !(questionOffset > questionOnset)
            || !(answerOnset >= questionOffset) || !(answerOffset > answerOnset) || !(recoveryEnd > answerOffset)
            || (hasPrevious && !(questionOnset > previousOnset)))
            refuseRecordingAnalysis("Invalid presentation chronology");
        // A question may begin exactly when the preceding answer ends, and may cut into the
        // preceding recovery.
        if (hasPrevious && questionOnset < previousAnswerOffset)
            refuseRecordingAnalysis("Question begins before the preceding answer finished");

        // Must be worked out before the previous times are overwritten below. A recovery ending at
        // 30 and a baseline starting at 28 overlap; this is no refusal, but the baseline is then
        // not used for comparison. Only the immediately preceding presentation is considered.
        const bool overlaps = hasPrevious && previousRecoveryEnd > baselineStart;
        previousOnset = questionOnset;
        previousAnswerOffset = answerOffset;
        previousRecoveryEnd = recoveryEnd;
        hasPrevious = true;

        const QJsonValue timing = presentation.value(QStringLiteral("timing_source"));
        // Marks made during capture count only when the samples carry host receipt times; the
        // other two sources are accepted with any sample time source.
        const bool timingAccepted =
            timing == QJsonValue(QStringLiteral("recorded_events"))
            || timing == QJsonValue(QStringLiteral("reviewed_operator_marks"))
            || (timing == QJsonValue(QStringLiteral("capture_operator_marks")) && sampleTimeSource == hostReceiptRecordingAnalysis
                && sampleTimeSourceValue.isString());
        if (!timingAccepted)
            refuseRecordingAnalysis("Observed/reviewed event provenance required; prompt time alone is insufficient");

        // Equal times would make an empty window, which would read as insufficient samples
        // although there was simply no wait. It is reported as "not_applicable" instead.
        const bool hasWaiting = answerOnset > questionOffset;
        QJsonArray measures;
        for (const RecordingChannel &channel : qAsConst(channels)) {
            const WindowResult baseline =
                describeWindow(channel.samples, baselineStart, questionOnset, channel.maxGap, experimentalSlope);
            WindowResult question =
                describeWindow(channel.samples, questionOnset, questionOffset, channel.maxGap, experimentalSlope);
            WindowResult answer =
                describeWindow(channel.samples, answerOnset, answerOffset, channel.maxGap, experimentalSlope);
            WindowResult recovery =
                describeWindow(channel.samples, answerOffset, recoveryEnd, channel.maxGap, experimentalSlope);
            WindowResult waiting;
            if (hasWaiting)
                waiting = describeWindow(channel.samples, questionOffset, answerOnset, channel.maxGap, experimentalSlope);
            else
                waiting.object = QJsonObject{{QStringLiteral("status"), QStringLiteral("not_applicable")}};

            // Changes are written only between complete windows and a baseline free of the
            // previous recovery. With a baseline median of 4 and an answer median of 5.5 the
            // answer gets 1.5. A waiting period that does not apply has `available` false and is
            // skipped.
            if (!overlaps && baseline.available) {
                for (WindowResult *window : {&question, &answer, &recovery, &waiting}) {
                    if (window->available)
                        window->object.insert(QStringLiteral("median_change_from_baseline"),
                                              number(window->median - baseline.median));
                }
            }
            measures.append(QJsonObject{
                {QStringLiteral("channel"), channel.name},
                {QStringLiteral("unit"), channel.unit},
                {QStringLiteral("baseline"), baseline.object},
                {QStringLiteral("question"), question.object},
                {QStringLiteral("waiting_for_answer"), waiting.object},
                {QStringLiteral("answer"), answer.object},
                {QStringLiteral("recovery"), recovery.object},
                {QStringLiteral("baseline_overlaps_previous_recovery"), overlaps},
                {QStringLiteral("time_source"), measureTimeSource},
                {QStringLiteral("device_clock_verified"), false},
                {QStringLiteral("role"), QStringLiteral("descriptive_only")},
            });
        }
        presentations.append(QJsonObject{{QStringLiteral("question_id"), questionId},
                                         {QStringLiteral("presentation_id"), presentationId},
                                         {QStringLiteral("timing_source"), timing},
                                         {QStringLiteral("measures"), measures}});
    }

    // source_recording holds the whole input, which is what buildOpinionAnalysisBinding feeds back
    // in to reproduce the result. A change to engine, coverage or presentations for the same input
    // would make analyses already saved fail that comparison.
    return QJsonObject{
        {QStringLiteral("engine"), QStringLiteral("descriptive-signals-1")},
        {QStringLiteral("recording_id"), recording.value(QStringLiteral("recording_id"))},
        {QStringLiteral("source_kind"), sourceKind},
        {QStringLiteral("source_recording"), recording},
        {QStringLiteral("source_digest"), jsonDigest(recording)},
        {QStringLiteral("opinion_status"), QStringLiteral("not_assessable")},
        {QStringLiteral("clinical_scoring_enabled"), false},
        {QStringLiteral("provenance_verification"), QStringLiteral("import_declaration_only")},
        {QStringLiteral("coverage"), coverage},
        {QStringLiteral("presentations"), presentations},
        {QStringLiteral("limitations"), QString::fromLatin1(limitationsTextRecordingAnalysis)},
    };
}

// Fixes the experimental slope off. Saved analyses are reproduced through this function, so the
// flag must match the one used when they were made.
QJsonObject analyzeRecordingV1(const QJsonObject &recording, const QStringList &questionIds)
{
    return analyzeDescriptiveSignals(recording, questionIds, false);
}

// Reads the file whole within the size bound, parses it, and replaces the digest with that of the
// exact bytes read.
QJsonObject analyzeRecordingFile(const QString &path, const QStringList &questionIds)
{
    // O_NONBLOCK keeps the open itself from waiting when the path is a pipe with no writer, which
    // happens before the file type can be tested.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        refuseRecordingAnalysis("Cannot open recording JSON");
    // Closes the descriptor on every way out, including the exceptions thrown below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // A folder, pipe or device is no recording file; reading a pipe could block for ever.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refuseRecordingAnalysis("Cannot open recording JSON");
    if (st.st_size < 1 || st.st_size > maximumRecordingFileBytes)
        refuseRecordingAnalysis("Recording JSON must be 1 byte to 32 MiB; use bounded segments for larger data");

    // One byte past the bound: a file that grew after the size check is refused, not read whole.
    QByteArray bytes(int(std::min<qint64>(st.st_size, maximumRecordingFileBytes) + 1), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        // A read interrupted by a signal is tried again and leaves the bytes already gathered
        // untouched.
        if (got < 0) {
            if (errno == EINTR)
                continue;
            refuseRecordingAnalysis("Cannot open recording JSON");
        }
        if (got == 0)
            break;
        filled += got;
        // A full buffer means the file holds more than its size said. A file reported as 100 bytes
        // gets 101; if those fill, the buffer grows to 202 and reading goes on. Growth stops one
        // byte past the limit, which is enough to show that the file is too large.
        if (filled == bytes.size() && filled <= maximumRecordingFileBytes)
            bytes.resize(int(std::min<qint64>(filled * 2, maximumRecordingFileBytes + 1)));
    }
    bytes.resize(int(filled));
    // Repeats the size test on what was really read, since the file may have been emptied or
    // extended after fstat.
    if (filled < 1 || filled > maximumRecordingFileBytes)
        refuseRecordingAnalysis("Recording JSON must be 1 byte to 32 MiB; use bounded segments for larger data");

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refuseRecordingAnalysis("Invalid recording JSON");
    QJsonObject result = analyzeDescriptiveSignals(document.object(), questionIds, false);
    // Digests the bytes as read, so spacing and member order count. The digest that
    // analyzeDescriptiveSignals put here comes from the parsed content and is overwritten.
    result.insert(QStringLiteral("source_digest"), Sha256Digest::hexOf(bytes));
    return result;
}

}
