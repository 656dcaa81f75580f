/*
 * Pins down what recordingSignalQuality() reports about a recording and which malformed recordings
 * it refuses, with the exact message. Small builders nest into each other, from sample to channel
 * to recording, and a test then swaps in the one part it is about. Refusals are compared as text
 * through a wrapper that turns the thrown error into a string; accepted recordings are checked by
 * reading single fields of the returned JSON. The tests share no state and can run in any order.
 */
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/review/store/QualityRecordingReader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using KestrilonNext::recordingSignalQuality;

namespace {

const QString okQualityRecordingReader = QStringLiteral("<no error>");

// Runs the reader for its error text alone and drops the result. It catches just the project's own
// error type, so another exception escapes and fails the test instead of passing as a message.
QString failureQualityRecordingReader(const QJsonObject &recording)
{
    try {
        recordingSignalQuality(recording);
    } catch (const KestrilonNext::Error &error) {
        return QString::fromUtf8(error.what());
    }
    return okQualityRecordingReader;
}

// Takes a QJsonValue rather than a number so that rows can also supply text or, with a default
// QJsonValue(), a null value.
QJsonObject s(double t, const QJsonValue &v)
{
    return QJsonObject{{"t", t}, {"v", v}};
}

// Carries a usable number on purpose: the flag alone makes the sample invalid, which keeps it
// apart from null samples in the counts.
QJsonObject invalid(double t, double v)
{
    return QJsonObject{{"t", t}, {"v", v}, {"valid", false}};
}

QJsonObject channel(const QString &name, const QJsonArray &samples, double gap = 1.0, const QString &timeSource = {})
{
    QJsonObject c{{"name", name}, {"unit", "uS"}, {"max_gap_seconds", gap}, {"samples", samples}};
    // Left out when empty, because an absent source is accepted and reported as
    // declared_source_times.
    if (!timeSource.isEmpty())
        c.insert("time_source", timeSource);
    return c;
}

// The smallest recording the reader accepts. The blanks around the id must come back untouched,
// and the text under presentations would fail if the reader expected an array there. No
// sample_time_source is set; tests that need a host clock insert it.
QJsonObject recording(const QJsonArray &channels)
{
    return QJsonObject{{"format", "kestrilon-next-recording-1"},
                       {"recording_id", " rec-7 "},
                       {"time_basis", "seconds_from_recording_start"},
                       {"source_kind", "recorded_declared"},
                       {"channels", channels},
                       {"presentations", "not looked at"}};
}

QJsonArray regular(int count, double step = 0.1, double first = 0)
{
    QJsonArray samples;
    // Times are multiplied out instead of summed up, so rounding does not build up over long
    // channels. Values cycle through 0 to 6, so neighbours differ and no flat run arises;
    // regular(3) gives times 0, 0.1, 0.2 with values 0, 1, 2.
    for (int i = 0; i < count; ++i)
        samples.append(s(first + i * step, i % 7));
    return samples;
}

// Channels whose sample counts add up to `total`, spread over `channels` entries.
QJsonObject withSamples(qint64 total, int channels)
{
    QJsonArray list;
    for (int c = 0; c < channels; ++c) {
        // The remainder goes to the first channels, one sample for each. 2,000,001 over 2 becomes
        // 1,000,001 and 1,000,000, and 2,000,000 over 32 becomes 62,500 everywhere.
        const qint64 count = total / channels + (c < total % channels ? 1 : 0);
        QJsonArray samples;
        for (qint64 i = 0; i < count; ++i)
            samples.append(QJsonObject{{"t", double(i)}, {"v", 1.0}});
        list.append(channel(QStringLiteral("c%1").arg(c), samples));
    }
    return recording(list);
}

}

class tst_QualityRecordingReader : public QObject
{
    Q_OBJECT

private slots:
    void badInput_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("message");
        const QJsonObject good = recording({channel("EDA", regular(5))});
        // Edits a top-level key of a copy of the good recording; an undefined value removes the
        // key, which gives the rows for absent fields.
        auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject r = good;
            if (value.isUndefined())
                r.remove(QLatin1String(key));
            else
                r.insert(QLatin1String(key), value);
            return r;
        };
        // The channel under test comes second, behind a valid "EDA" one, so a row can also provoke
        // a name clash.
        auto withChannel = [&](const QJsonObject &c) { return recording({channel("EDA", regular(5)), c}); };
        auto changed = [&](const char *key, const QJsonValue &value) {
            QJsonObject c = channel("Resp", regular(5));
            if (value.isUndefined())
                c.remove(QLatin1String(key));
            else
                c.insert(QLatin1String(key), value);
            return withChannel(c);
        };
        QTest::newRow("as written") << good << okQualityRecordingReader;
        QTest::newRow("other format") << with("format", "kestrilon-next-recording-2") << "Unsupported quality recording format";
        QTest::newRow("no format") << with("format", QJsonValue::Undefined) << "Unsupported quality recording format";
        QTest::newRow("blank recording id") << with("recording_id", " \t") << "Quality recording identity/time basis required";
        QTest::newRow("numeric recording id") << with("recording_id", 7) << "Quality recording identity/time basis required";
        QTest::newRow("other time basis") << with("time_basis", "device_ticks") << "Quality recording identity/time basis required";
        QTest::newRow("no provenance") << with("source_kind", QJsonValue::Undefined) << "Explicit quality recording provenance required";
        QTest::newRow("imported provenance") << with("source_kind", "imported") << "Explicit quality recording provenance required";
        QTest::newRow("channels object") << with("channels", QJsonObject()) << "Quality recording channels must be an array";
        QTest::newRow("sample time source number") << with("sample_time_source", 1) << "Invalid recording time source metadata";
        // An explicit null is refused, whereas leaving the key out is fine, as the first row
        // shows.
        QTest::newRow("sample time source null") << with("sample_time_source", QJsonValue::Null) << "Invalid recording time source metadata";
        QTest::newRow("channel not object") << recording({channel("EDA", regular(3)), "EDA"}) << "Quality channel must be an object";
        QTest::newRow("blank name") << withChannel(channel("   ", regular(3))) << "Missing/duplicate quality channel name";
        QTest::newRow("repeated name") << withChannel(channel("EDA", regular(3))) << "Missing/duplicate quality channel name";
        // Names are trimmed for the blank check at most, not for the comparison: " EDA" and "EDA"
        // are two channels.
        QTest::newRow("leading blank is another name") << withChannel(channel(" EDA", regular(3))) << okQualityRecordingReader;
        QTest::newRow("other case is another name") << withChannel(channel("eda", regular(3))) << okQualityRecordingReader;
        QTest::newRow("blank unit") << changed("unit", "  ") << "Quality channel unit required";
        QTest::newRow("gap as text") << changed("max_gap_seconds", "1") << "Quality channel declared gap must be numeric";
        QTest::newRow("gap absent") << changed("max_gap_seconds", QJsonValue::Undefined) << "Quality channel declared gap must be numeric";
        QTest::newRow("gap zero") << changed("max_gap_seconds", 0) << "Invalid recording chart channel metadata";
        QTest::newRow("gap above 60") << changed("max_gap_seconds", 60.5) << "Invalid recording chart channel metadata";
        QTest::newRow("channel time source bool") << changed("time_source", true) << "Invalid channel time source metadata";
        QTest::newRow("samples object") << changed("samples", QJsonObject()) << "Quality channel samples must be an array";
        QTest::newRow("host receipt channel in declared recording")
            << changed("time_source", "host_receipt_monotonic") << "Host receipt channel requires matching recording time source";
        QTest::newRow("host admission channel in declared recording")
            << changed("time_source", "host_admission_monotonic") << "Host admission channel requires matching recording time source";
        // Both sides name a host clock here, but not the same one. The row shows that the sources
        // must match, not merely both be host times.
        QJsonObject admissionRecording = changed("time_source", "host_receipt_monotonic");
        admissionRecording.insert("sample_time_source", "host_admission_monotonic");
        QTest::newRow("host receipt channel in admission recording")
            << admissionRecording << "Host receipt channel requires matching recording time source";
        // Declared times must strictly increase. Host clocks are treated differently:
        // hostDuplicates() has the same kind of repeat accepted and counted.
        QTest::newRow("equal declared times") << withChannel(channel("Resp", {s(1, 1), s(1, 2)}))
                                              << "Invalid chart sample or source time (supported range 0..1e9 seconds)";
        QTest::newRow("time beyond 1e9") << withChannel(channel("Resp", {s(1e9 + 1, 1)}))
                                         << "Invalid chart sample or source time (supported range 0..1e9 seconds)";
        QTest::newRow("value as text") << withChannel(channel("Resp", {s(1, "1")}))
                                       << "Invalid chart sample or source time (supported range 0..1e9 seconds)";

        QJsonArray many;
        for (int i = 0; i < 33; ++i)
            many.append(channel(QStringLiteral("c%1").arg(i), regular(2)));
        QTest::newRow("33 channels") << recording(many) << "Quality channel limit exceeded";
        // The limit is checked before any channel is read: the broken entry is never reached.
        many.replace(0, 7);
        QTest::newRow("33 channels, first broken") << recording(many) << "Quality channel limit exceeded";
        // Drops the count to the limit of 32 and repairs the broken first entry, so that this row
        // is accepted. The rows above keep their own contents, since a JSON array is copied on
        // change.
        many.removeLast();
        many.replace(0, channel("c0", regular(2)));
        QTest::newRow("32 channels") << recording(many) << okQualityRecordingReader;
    }
    void badInput()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, message);
        QCOMPARE(failureQualityRecordingReader(input), message);
    }

    void aggregateSampleBound_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("message");
        QTest::newRow("2,000,000 in one channel") << qint64(2000000) << 1 << okQualityRecordingReader;
        QTest::newRow("2,000,000 over 32") << qint64(2000000) << 32 << okQualityRecordingReader;
        // Neither channel is above the limit by itself, so the refusal has to come from the
        // running total over the channels.
        QTest::newRow("2,000,001 over 2") << qint64(2000001) << 2 << "Quality aggregate sample limit exceeded";
        QTest::newRow("2,000,001 in one channel") << qint64(2000001) << 1 << "Quality aggregate sample limit exceeded";
    }
    void aggregateSampleBound()
    {
        QFETCH(qint64, total);
        QFETCH(int, channels);
        QFETCH(QString, message);
        const QJsonObject input = withSamples(total, channels);
        QCOMPARE(failureQualityRecordingReader(input), message);
        // Accepted totals are read a second time to check that the reported count covers all the
        // channels and not just one.
        if (message == okQualityRecordingReader)
            QCOMPARE(recordingSignalQuality(input).value("sample_count").toDouble(), double(total));
    }

    // Goes through three kinds of nothing. No channels and no valid samples both give
    // "unavailable" and differ in the reason alone, while channels without samples give "empty".
    // Code that reads the status must look at the reason to tell the first two apart.
    void emptyRecordings()
    {
        const QJsonObject none = recordingSignalQuality(recording({}));
        QCOMPARE(none.value("status").toString(), QStringLiteral("unavailable"));
        QCOMPARE(none.value("reason").toString(), QStringLiteral("no_channels"));
        // The default of -1 makes a missing or non-numeric field fail; a plain toInt() would turn
        // it into the expected 0.
        QCOMPARE(none.value("channel_count").toInt(-1), 0);
        QCOMPARE(none.value("channels").toArray(), QJsonArray());
        // isNull() is false for an absent key, so the fields must be present and explicitly null
        // when there is no time to report.
        QVERIFY(none.value("first_time_seconds").isNull() && none.value("last_time_seconds").isNull());
        QCOMPARE(none.value("recording_id").toString(), QStringLiteral(" rec-7 "));
        QCOMPARE(none.value("sample_time_source").toString(), QStringLiteral("declared_source_times"));
        // Fixes the number of keys, so a field added to or dropped from the result shows up here.
        // The channel objects are held to 28 in the same way.
        QCOMPARE(none.size(), 25);

        const QJsonObject empty = recordingSignalQuality(recording({channel("A", {}), channel("B", {})}));
        QCOMPARE(empty.value("status").toString(), QStringLiteral("empty"));
        QCOMPARE(empty.value("reason").toString(), QStringLiteral("no_samples"));
        QVERIFY(empty.value("first_time_seconds").isNull());
        for (const QJsonValue &value : empty.value("channels").toArray()) {
            const QJsonObject c = value.toObject();
            QCOMPARE(c.value("status").toString(), QStringLiteral("empty"));
            QVERIFY(c.value("first_time_seconds").isNull() && c.value("last_valid_time_seconds").isNull());
            QVERIFY(c.value("largest_advancing_gap_seconds").isNull());
            // Compared as a JSON value because toBool() would also read a missing key as false.
            QCOMPARE(c.value("entire_observed_span_exactly_flat"), QJsonValue(false));
            QCOMPARE(c.size(), 28);
        }

        const QJsonObject unavailable = recordingSignalQuality(
            recording({channel("A", {s(0, QJsonValue()), invalid(1, 5)}), channel("B", {})}));
        QCOMPARE(unavailable.value("status").toString(), QStringLiteral("unavailable"));
        QCOMPARE(unavailable.value("reason").toString(), QStringLiteral("no_valid_samples"));
        QCOMPARE(unavailable.value("channels").toArray().at(0).toObject().value("status").toString(),
                 QStringLiteral("unavailable"));
        // The overall time range includes samples that are not valid: 0 belongs to the null sample
        // and 1 to the flagged one.
        QCOMPARE(unavailable.value("first_time_seconds").toDouble(), 0.0);
        QCOMPARE(unavailable.value("last_time_seconds").toDouble(), 1.0);
    }

    // One declared-time channel exercising every counter; the aggregate sums two channels.
    void countsOfOneRecording()
    {
        // Ten samples, two of them not valid: the one at 3.2 is flagged and the one at 4 is null.
        // That leaves 8 valid ones, and the two in channel B bring the totals to 12 samples, 10
        // valid and 2 invalid.
        const QJsonArray a{s(2, 1),           s(2.5, 1), s(3, 1),        invalid(3.2, 9), s(4, QJsonValue()),
                           s(5.5, 4),         s(6, 4),   s(6.5, 4),      s(7, 4),         s(9, 2)};
        QJsonObject input = recording({channel("A", a, 1.0), channel("B", {s(1, 3), s(8, 3)}, 0.5)});
        input.insert("sample_time_source", "host_admission_monotonic");
        const QJsonObject q = recordingSignalQuality(input);
        // The digest covers the recording as passed in, including the time source inserted just
        // before.
        QCOMPARE(q.value("source_digest").toString(), KestrilonNext::jsonDigest(input));
        QCOMPARE(q.value("status").toString(), QStringLiteral("observed"));
        QCOMPARE(q.value("reason").toString(), QStringLiteral("supplied_samples_inspected"));
        QCOMPARE(q.value("sample_count").toInt(), 12);
        QCOMPARE(q.value("valid_samples").toInt(), 10);
        QCOMPARE(q.value("invalid_samples").toInt(), 2);
        // The flagged sample counts as invalid but not as null, so this stays at 1 while the
        // invalid total is 2.
        QCOMPARE(q.value("null_samples").toInt(), 1);
        // A: 4 -> 5.5 and 7 -> 9 exceed 1 s; B: 1 -> 8 exceeds 0.5 s.
        QCOMPARE(q.value("advancing_gap_count").toInt(), 3);
        QCOMPARE(q.value("duplicate_host_admission_times").toInt(), 0);
        // The range spans both channels: the start comes from B, the end from A.
        QCOMPARE(q.value("first_time_seconds").toDouble(), 1.0);
        QCOMPARE(q.value("last_time_seconds").toDouble(), 9.0);
        QCOMPARE(q.value("sample_time_source").toString(), QStringLiteral("host_admission_monotonic"));

        const QJsonObject c = q.value("channels").toArray().at(0).toObject();
        QCOMPARE(c.value("sample_count").toInt(), 10);
        QCOMPARE(c.value("valid_samples").toInt(), 8);
        QCOMPARE(c.value("invalid_samples").toInt(), 2);
        QCOMPARE(c.value("null_samples").toInt(), 1);
        QCOMPARE(c.value("explicit_invalid_samples").toInt(), 1);
        QCOMPARE(c.value("nonfinite_samples").toInt(), 0);
        QCOMPARE(c.value("first_valid_time_seconds").toDouble(), 2.0);
        QCOMPARE(c.value("last_valid_time_seconds").toDouble(), 9.0);
        QCOMPARE(c.value("advancing_gap_count").toInt(), 2);
        // Steps are measured between neighbouring samples whether valid or not. The largest is 7
        // -> 9. Had the samples at 3.2 and 4 been skipped, the step 3 -> 5.5 would have given 2.5
        // instead.
        QCOMPARE(c.value("largest_advancing_gap_seconds").toDouble(), 2.0);
        QCOMPARE(c.value("time_source").toString(), QStringLiteral("declared_source_times"));
        QCOMPARE(c.value("declared_max_gap_seconds").toDouble(), 1.0);
        // 5.5 .. 7 at value 4 (4 samples, 1.5 s) outlasts 2 .. 3 at value 1 (3 samples, 1 s).
        QCOMPARE(c.value("flat_valid_run_observed"), QJsonValue(true));
        QCOMPARE(c.value("longest_exact_flat_run_samples").toInt(), 4);
        QCOMPARE(c.value("longest_exact_flat_run_seconds").toDouble(), 1.5);
        QCOMPARE(c.value("entire_observed_span_exactly_flat"), QJsonValue(false));
        QCOMPARE(c.value("device_clock_verified"), QJsonValue(false));
        QCOMPARE(c.value("sensor_presence_verified"), QJsonValue(false));
        QCOMPARE(c.value("role").toString(), QStringLiteral("descriptive_only"));

        const QJsonObject b = q.value("channels").toArray().at(1).toObject();
        // Equal values across a gap above the tolerance are two runs of one sample each.
        QCOMPARE(b.value("flat_valid_run_observed"), QJsonValue(false));
        QCOMPARE(b.value("longest_exact_flat_run_samples").toInt(), 0);
        QCOMPARE(b.value("entire_observed_span_exactly_flat"), QJsonValue(false));
    }

    void flatRuns_data()
    {
        QTest::addColumn<QJsonArray>("samples");
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("observed");
        QTest::addColumn<int>("runSamples");
        QTest::addColumn<double>("runSeconds");
        QTest::addColumn<bool>("entire");
        QTest::addColumn<int>("advancingGaps");
        QTest::newRow("two equal values 0.5 s apart") << QJsonArray{s(1, 2), s(1.5, 2)} << 1.0 << true << 2 << 0.5 << true << 0;
        QTest::newRow("step equal to the gap continues the run")
            << QJsonArray{s(1, 2), s(2, 2), s(3, 2)} << 1.0 << true << 3 << 2.0 << true << 0;
        // The step 1 -> 2 equals the tolerance and holds the run together; 2 -> 3.25 is 1.25 s and
        // ends it. The second run lasts 0.25 s, so the first wins with 2 samples over 1 s, and the
        // span is not flat as a whole.
        QTest::newRow("step above the gap breaks the run and counts")
            << QJsonArray{s(1, 2), s(2, 2), s(3.25, 2), s(3.5, 2)} << 1.0 << true << 2 << 1.0 << false << 1;
        // Both runs last 1 s, from 0 to 1 with 2 samples and from 2 to 3 with 3, so the sample
        // count breaks the tie.
        QTest::newRow("equal durations: more samples win")
            << QJsonArray{s(0, 1), s(1, 1), s(2, 5), s(2.5, 5), s(3, 5)} << 1.0 << true << 3 << 1.0 << false << 0;
        // One sample has no duration, so it is neither a flat run nor a flat span.
        QTest::newRow("single valid sample") << QJsonArray{s(4, 2)} << 1.0 << false << 0 << 0.0 << false << 0;
        // The sample at 0.6 has the same value as its neighbours, so it is the flag that splits
        // the run in two. Each half has 2 samples over 0.5 s, and since no step exceeds 1 s there
        // is no gap either.
        QTest::newRow("invalid sample inside an otherwise flat span")
            << QJsonArray{s(0, 3), s(0.5, 3), invalid(0.6, 3), s(1, 3), s(1.5, 3)} << 1.0 << true << 2 << 0.5 << false << 0;
        QTest::newRow("changing values") << QJsonArray{s(0, 1), s(0.5, 2), s(1, 3)} << 1.0 << false << 0 << 0.0 << false << 0;
    }
    void flatRuns()
    {
        QFETCH(QJsonArray, samples);
        QFETCH(double, gap);
        QFETCH(bool, observed);
        QFETCH(int, runSamples);
        QFETCH(double, runSeconds);
        QFETCH(bool, entire);
        QFETCH(int, advancingGaps);
        const QJsonObject c = recordingSignalQuality(recording({channel("A", samples, gap)}))
                                  .value("channels").toArray().at(0).toObject();
        QCOMPARE(c.value("flat_valid_run_observed").toBool(), observed);
        // Rows without a run expect 0 here, which the -1 default tells apart from a field that is
        // missing.
        QCOMPARE(c.value("longest_exact_flat_run_samples").toInt(-1), runSamples);
        QCOMPARE(c.value("longest_exact_flat_run_seconds").toDouble(-1), runSeconds);
        QCOMPARE(c.value("entire_observed_span_exactly_flat").toBool(), entire);
        QCOMPARE(c.value("advancing_gap_count").toInt(-1), advancingGaps);
    }

    // Host clocks may stamp two neighbours alike: a duplicate, not a gap, and not a flat run.
    void hostDuplicates()
    {
        // Two pairs share a time, 1 and 1.2, which makes two duplicates. The first pair also has
        // equal values, but no time passes between them, so it must not count as a flat run. The
        // declared channel beside it adds no duplicates to the totals.
        QJsonObject input = recording({channel("H", {s(1, 5), s(1, 5), s(1.2, 6), s(1.2, 7)}, 1.0, "host_receipt_monotonic"),
                                       channel("D", regular(3))});
        // Needed for the recording to be accepted at all: a host receipt channel requires the same
        // source on the recording.
        input.insert("sample_time_source", "host_receipt_monotonic");
        const QJsonObject q = recordingSignalQuality(input);
        const QJsonObject h = q.value("channels").toArray().at(0).toObject();
        QCOMPARE(h.value("duplicate_host_observation_times").toInt(), 2);
        QCOMPARE(h.value("duplicate_host_receipt_times").toInt(), 2);
        QCOMPARE(h.value("duplicate_host_admission_times").toInt(), 0);
        QCOMPARE(h.value("advancing_gap_count").toInt(), 0);
        // The largest step is reported even when it is within the tolerance and no gap is counted.
        // 1.2 - 1 is not exactly 0.2 in floating point; QCOMPARE compares doubles with a small
        // relative tolerance, so this holds.
        QCOMPARE(h.value("largest_advancing_gap_seconds").toDouble(), 0.2);
        QCOMPARE(h.value("flat_valid_run_observed"), QJsonValue(false));
        QCOMPARE(h.value("time_source").toString(), QStringLiteral("host_receipt_monotonic"));
        QCOMPARE(q.value("duplicate_host_receipt_times").toInt(), 2);
        QCOMPARE(q.value("duplicate_host_admission_times").toInt(), 0);
        QCOMPARE(q.value("duplicate_host_observation_times").toInt(), 2);

        // An admission recording of declared-time channels only is accepted and counts nothing.
        QJsonObject admission = recording({channel("D", regular(3))});
        admission.insert("sample_time_source", "host_admission_monotonic");
        const QJsonObject a = recordingSignalQuality(admission);
        // The count must be present as 0 and not left out, which is why the default is -1.
        QCOMPARE(a.value("duplicate_host_admission_times").toInt(-1), 0);
        QCOMPARE(a.value("channels").toArray().at(0).toObject().value("duplicate_host_admission_times").toInt(-1), 0);
    }

    // A value that is not finite (possible in memory, not in JSON text) is invalid and counted.
    void nonFiniteValue()
    {
        const QJsonObject c = recordingSignalQuality(
            recording({channel("A", {s(0, 1), s(1, std::numeric_limits<double>::infinity()), s(2, 1)})}))
                                  .value("channels").toArray().at(0).toObject();
        // The infinite value counts both as nonfinite and as invalid, but not as null, so the
        // separate counters do not add it twice to the invalid total.
        QCOMPARE(c.value("nonfinite_samples").toInt(), 1);
        QCOMPARE(c.value("invalid_samples").toInt(), 1);
        QCOMPARE(c.value("null_samples").toInt(), 0);
    }

    // The recording itself is never changed by the reading.
    void inputUnchanged()
    {
        const QJsonObject input = recording({channel("A", regular(20))});
        const QJsonObject copy = input;
        recordingSignalQuality(input);
        QCOMPARE(input, copy);
    }
};

// No GUI is needed to read JSON, so the test can run without a display. The moc include that
// follows is required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_QualityRecordingReader)
#include "tst_QualityRecordingReader.moc"
