/*
 * Checks that a recording document is either refused with an exact message or turned into a
 * descriptive result with predictable numbers. Small builders start from a valid document and swap
 * parts of it; the data tables feed the variants to analyzeRecordingV1, so an expected text also
 * pins which check comes first when several could fail. Window arithmetic is tested directly
 * through describeSignalWindow on hand-made samples, with no document around it. The file tests go
 * through analyzeRecordingFile on files they write themselves, and compare its result with the
 * in-memory path, sha256sum and a Python recomputation. The test class has no data members, so its
 * slots pass nothing to one another through it.
 */
#include "tests/next/RecordingTestSupport.h"
#include "tests/next/StoreTestSupport.h"

#include "evidence/JsonDigest.h"
#include "next/store/RecordingAnalysis.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>

#include <clocale>
#include <sys/stat.h>
#include <cmath>
#include <limits>

using namespace RecordingTest;
using StoreTest::messageOf;
using namespace KestrilonNext;

namespace {

// Stands in the message column for documents that must be accepted. It is compared with what
// messageOf returns, so it has to stay equal to the text messageOf gives when nothing is thrown.
const QString noErrorRecordingAnalysis = QStringLiteral("<no error>");
// The question IDs handed to the analysis as admitted. The match is exact: the acceptance table
// expects both "q9" and "Q1" to be refused.
const QStringList admittedRecordingAnalysis = {QStringLiteral("q1"), QStringLiteral("q2"), QStringLiteral("q3")};

// A small valid document: one channel of 20 Hz over 12 s and one presentation.
QJsonObject base()
{
    // The six numbers are baseline start, question onset, question offset, answer onset, answer
    // offset and recovery end, in seconds. Here the baseline is [1, 3), the question [3, 4.5), the
    // wait [4.5, 5), the answer [5, 6) and the recovery [6, 9), all inside the 12 s of samples.
    // Many rows below change one of these numbers, so a new default here must keep them valid.
    return recording(QJsonArray{channel("eda", wave(20, 12, 0.3))},
                     QJsonArray{presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9)});
}

// Takes the object by value and returns the changed copy, so calls can be nested and the caller's
// object stays as it was. An existing key is overwritten. Passing QJsonValue() stores a JSON null
// and leaves the key present; a test that needs the key absent has to call remove() instead.
QJsonObject withRecordingAnalysis(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

// Replaces the whole channel list, so the given channel is the sole one and its index in the
// measures is 0.
QJsonObject withChannel(const QJsonObject &channelObject)
{
    return withRecordingAnalysis(base(), "channels", QJsonArray{channelObject});
}

QJsonObject withPresentations(const QJsonArray &list)
{
    return withRecordingAnalysis(base(), "presentations", list);
}

// The channel and the document carry their own time source, and rules depend on the pair, so the
// two are set separately. An empty string leaves that object as its builder made it, which is how
// the rows called "declared" are formed.
QJsonObject withSamples(const QJsonArray &samples, const QString &channelTimeSource = QString(),
                        const QString &documentTimeSource = QString())
{
    QJsonObject c = channel("eda", samples);
    if (!channelTimeSource.isEmpty())
        c.insert("time_source", channelTimeSource);
    QJsonObject document = withChannel(c);
    if (!documentTimeSource.isEmpty())
        document.insert("sample_time_source", documentTimeSource);
    return document;
}

// Keeps the order of the pairs and marks each sample valid. Nothing is sorted here, so callers
// list the times in ascending order; a test that needs an invalid sample clears the flag
// afterwards.
QVector<RecordingSample> samplesOf(const QVector<QPair<double, double>> &pairs)
{
    QVector<RecordingSample> samples;
    for (const auto &p : pairs)
        samples.append(RecordingSample{p.first, p.second, true});
    return samples;
}

// Looks up presentation first, then channel. A wrong index or a missing member gives an empty
// object and no crash, because Qt's JSON accessors fall back to empty values. A check that a key
// is absent would therefore pass on a bad index, so pair it with a check that some expected value
// is present.
QJsonObject measure(const QJsonObject &result, int presentationIndex, int channelIndex = 0)
{
    return result.value("presentations").toArray().at(presentationIndex).toObject().value("measures").toArray()
        .at(channelIndex).toObject();
}

// Runs a program to its end and returns its standard output followed by its standard error,
// trimmed. Output comes first so that callers can parse its beginning, while error text still
// shows up in a failure message.
QString runProgramRecordingAnalysis(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // -1 removes the time limit, so a hanging program hangs the test. On this early return
    // exitCode is not written, which is why the caller starts it at -1: a run that never finished
    // then cannot look like success.
    if (!process.waitForFinished(-1))
        return QStringLiteral("<timeout>");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

}

// Qt Test calls the private slots as tests. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once for each row, so the two names must stay in
// step.
class tst_RecordingAnalysis : public QObject
{
    Q_OBJECT

private slots:
    // Rows follow the order in which the analysis checks a document: header, counts, channels,
    // samples, work limit, presentations. Where a row breaks two rules at once, the expected
    // message shows which is checked first.
    void acceptance_data()
    {
        QTest::addColumn<QJsonObject>("document");
        // Plain string literals can be streamed into this QString column because Qt Test converts
        // const char * to QString; the QString constants below merely avoid repeating a text.
        QTest::addColumn<QString>("message");

        QTest::newRow("valid") << base() << noErrorRecordingAnalysis;
        QTest::newRow("format") << withRecordingAnalysis(base(), "format", "kestrilon-next-recording-2") << "Unsupported recording format";
        // The member is present with a null value here, not absent, and must be refused like a
        // wrong format.
        QTest::newRow("format missing") << withRecordingAnalysis(base(), "format", QJsonValue()) << "Unsupported recording format";
        // Spaces and a tab count as no identity, so testing the ID for an empty string alone would
        // not satisfy this row.
        QTest::newRow("blank id") << withRecordingAnalysis(base(), "recording_id", "  \t ") << "Recording identity/time basis required";
        QTest::newRow("numeric id") << withRecordingAnalysis(base(), "recording_id", 7) << "Recording identity/time basis required";
        QTest::newRow("time basis") << withRecordingAnalysis(base(), "time_basis", "milliseconds") << "Recording identity/time basis required";
        QTest::newRow("provenance") << withRecordingAnalysis(base(), "source_kind", "live")
                                    << "Explicit synthetic/recorded provenance declaration required";
        QTest::newRow("synthetic accepted") << withRecordingAnalysis(base(), "source_kind", "synthetic") << noErrorRecordingAnalysis;

        const QString countMessage = QStringLiteral("Invalid channel/presentation count");
        QTest::newRow("no channels") << withRecordingAnalysis(base(), "channels", QJsonArray()) << countMessage;
        QTest::newRow("channels not array") << withRecordingAnalysis(base(), "channels", QJsonObject()) << countMessage;
        QJsonArray many;
        // Names run c0 to c32 and must differ, since a repeated name is refused with another
        // message and would spoil the 32-channel row.
        for (int i = 0; i < 33; ++i)
            many.append(channel(QStringLiteral("c%1").arg(i), wave(2, 12, i)));
        QTest::newRow("33 channels") << withRecordingAnalysis(base(), "channels", many) << countMessage;
        // The row above holds its own copy of the array, so shortening it here leaves 33 channels
        // there and gives 32 to the next row. The pair fixes the limit: 32 is accepted, 33
        // refused.
        many.removeLast();
        QTest::newRow("32 channels") << withRecordingAnalysis(base(), "channels", many) << noErrorRecordingAnalysis;
        QTest::newRow("no presentations") << withPresentations(QJsonArray()) << countMessage;
        QTest::newRow("presentations missing") << withRecordingAnalysis(base(), "presentations", QJsonValue()) << countMessage;
        QJsonArray tooMany;
        // Empty objects are enough: the count has to be refused before any presentation is read,
        // otherwise the message would concern a question ID.
        for (int i = 0; i < 1001; ++i)
            tooMany.append(QJsonObject());
        QTest::newRow("1001 presentations") << withPresentations(tooMany) << countMessage;

        const QString identity = QStringLiteral("Channel identity/unit/gap tolerance invalid");
        // Two faults in one channel, a missing tolerance and an empty name. The expected message
        // names the tolerance, so that number has to be read before the name is judged.
        QJsonObject noGap = channel("eda", wave(20, 12, 0));
        noGap.remove("max_gap_seconds");
        noGap.insert("name", "");
        QTest::newRow("gap missing before name") << withChannel(noGap) << "Missing/nonfinite number: max_gap_seconds";
        QTest::newRow("gap text") << withChannel(withRecordingAnalysis(channel("eda", wave(20, 12, 0)), "max_gap_seconds", "0.5"))
                                  << "Missing/nonfinite number: max_gap_seconds";
        // The number 1 read as an object is empty, so the failure appears at the first member
        // looked up, max_gap_seconds, and there is no separate message for a wrong type.
        QTest::newRow("channel not object") << withRecordingAnalysis(base(), "channels", QJsonArray{1})
                                            << "Missing/nonfinite number: max_gap_seconds";
        // The tolerance must be above 0 and at most 60 seconds: 0, -1 and 60.5 are refused, 60
        // itself is accepted. These are readable numbers out of range, hence the identity message
        // and not the "Missing/nonfinite" one.
        QTest::newRow("gap 0") << withChannel(channel("eda", wave(20, 12, 0), 0)) << identity;
        QTest::newRow("gap negative") << withChannel(channel("eda", wave(20, 12, 0), -1)) << identity;
        QTest::newRow("gap 60.5") << withChannel(channel("eda", wave(20, 12, 0), 60.5)) << identity;
        QTest::newRow("gap 60") << withChannel(channel("eda", wave(20, 12, 0), 60)) << noErrorRecordingAnalysis;
        QTest::newRow("empty name") << withChannel(channel("", wave(20, 12, 0))) << identity;
        QTest::newRow("empty unit") << withChannel(channel("eda", wave(20, 12, 0), 0.5, "")) << identity;
        QTest::newRow("duplicate name")
            << withRecordingAnalysis(base(), "channels", QJsonArray{channel("eda", wave(20, 12, 0)), channel("eda", wave(20, 12, 1))})
            << identity;
        // Channel names are compared with case, so "eda" and "EDA" are two channels.
        QTest::newRow("names differ by case")
            << withRecordingAnalysis(base(), "channels", QJsonArray{channel("eda", wave(20, 12, 0)), channel("EDA", wave(20, 12, 1))})
            << noErrorRecordingAnalysis;
        QTest::newRow("samples object") << withChannel(withRecordingAnalysis(channel("eda", {}), "samples", QJsonObject()))
                                        << "Channel samples must be an array";
        QTest::newRow("samples missing") << withChannel(withRecordingAnalysis(channel("eda", {}), "samples", QJsonValue()))
                                         << "Channel samples must be an array";

        // A channel on the admission clock needs a document that names the same clock. The rule
        // has no counterpart for the receipt clock: a receipt channel in a document with declared
        // times is accepted two rows further on.
        QTest::newRow("admission channel, declared document")
            << withSamples(wave(20, 12, 0), "host_admission_monotonic") << "Host admission channel requires matching recording time source";
        QTest::newRow("admission channel, receipt document")
            << withSamples(wave(20, 12, 0), "host_admission_monotonic", "host_receipt_monotonic")
            << "Host admission channel requires matching recording time source";
        QTest::newRow("receipt channel, declared document") << withSamples(wave(20, 12, 0), "host_receipt_monotonic") << noErrorRecordingAnalysis;

        const QString order = QStringLiteral("Duplicate/reversed source sample time");
        QJsonArray equal = wave(20, 12, 0);
        // Sample 4 of a 20 Hz wave is at 0.2 s and sample 5 at 0.25 s; the fifth is given the time
        // of the fourth. The time is read back from the array and not typed as 0.2, so the two
        // doubles are identical.
        equal.replace(5, sample(equal.at(4).toObject().value("t").toDouble(), 11));
        QTest::newRow("equal times declared") << withSamples(equal) << order;
        // Equal neighbouring times pass when channel and document name the same host clock. With a
        // mismatch, or with declared times, the same samples are refused, as the rows around this
        // one show.
        QTest::newRow("equal times both receipt") << withSamples(equal, "host_receipt_monotonic", "host_receipt_monotonic") << noErrorRecordingAnalysis;
        QTest::newRow("equal times both admission")
            << withSamples(equal, "host_admission_monotonic", "host_admission_monotonic") << noErrorRecordingAnalysis;
        QTest::newRow("equal times receipt channel only") << withSamples(equal, "host_receipt_monotonic") << order;
        QTest::newRow("equal times receipt under admission")
            << withSamples(equal, "host_receipt_monotonic", "host_admission_monotonic") << order;
        QJsonArray reversed = wave(20, 12, 0);
        // Puts 0.1 s after the 0.2 s of sample 4. The host clocks excuse equal times but not a
        // step backwards.
        reversed.replace(5, sample(0.1, 11));
        QTest::newRow("reversed under receipt") << withSamples(reversed, "host_receipt_monotonic", "host_receipt_monotonic") << order;
        QJsonArray negative = wave(20, 12, 0);
        // The first sample has no predecessor to be compared with, so this row shows that times
        // below zero are refused in their own right, under the same message.
        negative.replace(0, sample(-0.5, 1));
        QTest::newRow("negative time") << withSamples(negative) << order;
        QJsonArray noTime = wave(20, 12, 0);
        noTime.replace(3, QJsonObject{{"v", 1}});
        QTest::newRow("time missing") << withSamples(noTime) << "Missing/nonfinite number: t";
        QJsonArray textTime = wave(20, 12, 0);
        textTime.replace(3, QJsonObject{{"t", "0.15"}, {"v", 1}});
        QTest::newRow("time text") << withSamples(textTime) << "Missing/nonfinite number: t";
        QJsonArray notObject = wave(20, 12, 0);
        notObject.replace(3, 4);
        QTest::newRow("sample not object") << withSamples(notObject) << "Missing/nonfinite number: t";
        // A missing or null value is a legal way to record a lost sample and the document is
        // accepted; text and booleans are errors. Compare the missing time above, which is
        // refused: a sample without a value is usable, one without a time is not.
        QJsonArray noValue = wave(20, 12, 0);
        noValue.replace(3, QJsonObject{{"t", 0.15}});
        QTest::newRow("value missing is invalid") << withSamples(noValue) << noErrorRecordingAnalysis;
        QJsonArray nullValue = wave(20, 12, 0);
        nullValue.replace(3, QJsonObject{{"t", 0.15}, {"v", QJsonValue()}});
        QTest::newRow("value null is invalid") << withSamples(nullValue) << noErrorRecordingAnalysis;
        QJsonArray textValue = wave(20, 12, 0);
        textValue.replace(3, QJsonObject{{"t", 0.15}, {"v", "1"}});
        QTest::newRow("value text") << withSamples(textValue) << "Value must be a finite number or null";
        QJsonArray boolValue = wave(20, 12, 0);
        boolValue.replace(3, QJsonObject{{"t", 0.15}, {"v", true}});
        QTest::newRow("value bool") << withSamples(boolValue) << "Value must be a finite number or null";
        QJsonArray numericValid = wave(20, 12, 0);
        // The flag must be a real JSON boolean; the number 1 is not taken as true.
        numericValid.replace(3, QJsonObject{{"t", 0.15}, {"v", 1}, {"valid", 1}});
        QTest::newRow("validity numeric") << withSamples(numericValid) << "Sample validity must be boolean";

        // Rule 6 comes before any presentation is looked at.
        QJsonArray thousand;
        // 1000 is the largest count that gets past the count check, and the empty objects would
        // fail as soon as one was read. The message therefore tells whether the work limit or the
        // presentation check was reached first.
        for (int i = 0; i < 1000; ++i)
            thousand.append(QJsonObject());
        QJsonArray samples20001;
        // The limit concerns presentations times samples. 1000 x 20001 = 20,001,000 is refused,
        // while 1000 x 20000 = 20,000,000 passes and the analysis goes on to stumble over the
        // first empty presentation. Times rise by 0.001 s so that the order check stays quiet.
        for (int i = 0; i < 20001; ++i)
            samples20001.append(sample(i * 0.001, 1));
        QTest::newRow("work limit")
            << withRecordingAnalysis(withPresentations(thousand), "channels", QJsonArray{channel("eda", samples20001)})
            << "Analysis work limit exceeded; use smaller attributed recording segments";
        QJsonArray samples20000 = samples20001;
        samples20000.removeLast();
        QTest::newRow("work limit reached, not exceeded")
            << withRecordingAnalysis(withPresentations(thousand), "channels", QJsonArray{channel("eda", samples20000)})
            << "Unknown question or duplicate/missing presentation ID";

        const QString unknown = QStringLiteral("Unknown question or duplicate/missing presentation ID");
        QTest::newRow("question not admitted") << withPresentations({presentation("q9", "p1", 1, 3, 4.5, 5, 6, 9)}) << unknown;
        QTest::newRow("question id case") << withPresentations({presentation("Q1", "p1", 1, 3, 4.5, 5, 6, 9)}) << unknown;
        QTest::newRow("presentation id empty") << withPresentations({presentation("q1", "", 1, 3, 4.5, 5, 6, 9)}) << unknown;
        // Both presentations are chronologically valid and their questions differ, which leaves
        // the repeated "p1" as the one thing to refuse.
        QTest::newRow("presentation id repeated")
            << withPresentations({presentation("q1", "p1", 0, 1, 2, 2, 3, 4), presentation("q2", "p1", 4, 5, 6, 6, 7, 8)})
            << unknown;
        // Two times are removed and the message names question_offset, the earlier of the two, so
        // the members are read in chronological order.
        QJsonObject noOffset = presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9);
        noOffset.remove("question_offset");
        noOffset.remove("recovery_end");
        QTest::newRow("time member missing") << withPresentations({noOffset}) << "Missing/nonfinite number: question_offset";

        // The rule pinned by these rows is 0 <= baseline < onset < offset <= answer onset < answer
        // offset < recovery end. The one equality allowed between neighbours is an answer that
        // starts exactly at the question's end (4.5 and 4.5), which leaves no waiting phase.
        const QString chronology = QStringLiteral("Invalid presentation chronology");
        QTest::newRow("negative baseline") << withPresentations({presentation("q1", "p1", -1, 3, 4.5, 5, 6, 9)}) << chronology;
        QTest::newRow("onset equals baseline") << withPresentations({presentation("q1", "p1", 3, 3, 4.5, 5, 6, 9)}) << chronology;
        QTest::newRow("onset equals offset") << withPresentations({presentation("q1", "p1", 1, 3, 3, 5, 6, 9)}) << chronology;
        QTest::newRow("answer before offset") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 4, 6, 9)}) << chronology;
        QTest::newRow("answer equals offset") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 4.5, 6, 9)}) << noErrorRecordingAnalysis;
        QTest::newRow("answer offset equals onset") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 5, 9)}) << chronology;
        QTest::newRow("recovery equals answer offset") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 6)}) << chronology;
        // The second onset, 3, equals the first and also lies before the first answer's end at 6.
        // The chronology message is expected, so the comparison of onsets comes before the
        // comparison with the previous answer.
        QTest::newRow("onset not after previous onset")
            << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9), presentation("q2", "p2", 2, 3, 7, 7.5, 8, 9)})
            << chronology;
        // Onset 5.5 is later than the previous onset 3 but earlier than the previous answer's end
        // at 6, which gets past the onset comparison and reaches this separate message.
        QTest::newRow("onset before previous answer ended")
            << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9), presentation("q2", "p2", 4, 5.5, 7, 7.5, 8, 9)})
            << "Question begins before the preceding answer finished";
        // The baseline starts at 6.5, inside the first recovery [6, 9). This overlap is not an
        // error; it is flagged in the result and suppresses the changes from baseline, see
        // baselineRules.
        QTest::newRow("baseline inside previous recovery")
            << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9), presentation("q2", "p2", 6.5, 7, 8, 8.5, 9, 11)})
            << noErrorRecordingAnalysis;

        const QString provenance = QStringLiteral("Observed/reviewed event provenance required; prompt time alone is insufficient");
        QTest::newRow("prompt timing") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9, "prompt_schedule")}) << provenance;
        QTest::newRow("reviewed marks") << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9, "reviewed_operator_marks")}) << noErrorRecordingAnalysis;
        // Capture marks are accepted with the host receipt clock alone among the three time
        // sources tried here: declared and admission times are both refused.
        QTest::newRow("capture marks, declared times")
            << withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9, "capture_operator_marks")}) << provenance;
        QTest::newRow("capture marks, host receipt")
            << withRecordingAnalysis(withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9, "capture_operator_marks")}),
                    "sample_time_source", "host_receipt_monotonic")
            << noErrorRecordingAnalysis;
        QTest::newRow("capture marks, host admission")
            << withRecordingAnalysis(withPresentations({presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9, "capture_operator_marks")}),
                    "sample_time_source", "host_admission_monotonic")
            << provenance;
    }

    void acceptance()
    {
        QFETCH(QJsonObject, document);
        QFETCH(QString, message);
        // The whole message is compared, not a part of it, so rewording an error in the analysis
        // needs the same change in the table.
        QCOMPARE(messageOf([&] { analyzeRecordingV1(document, admittedRecordingAnalysis); }), message);
    }

    void tooManySamplesRefusedBeforeReading()
    {
        // The second channel's 1,999,998 entries are not even samples: the running count refuses
        // them before any is read.
        QJsonArray nulls;
        // Channel "a" has 3 samples (1 Hz over 3 s), so 3 + 1,999,998 = 2,000,001 goes one past
        // the limit. Its tolerance of 2 s covers the 1 s spacing.
        for (int i = 0; i < 1999998; ++i)
            nulls.append(QJsonValue());
        const QJsonObject document = withRecordingAnalysis(base(), "channels",
                                          QJsonArray{channel("a", wave(1, 3, 0), 2), channel("b", nulls)});
        QCOMPARE(messageOf([&] { analyzeRecordingV1(document, admittedRecordingAnalysis); }), QStringLiteral("Too many samples"));
        // One entry fewer makes exactly 2,000,000, which is allowed. The analysis then reads the
        // first null as a sample and fails on its time, which shows that the earlier refusal came
        // from the count.
        nulls.removeLast();
        const QJsonObject fewer = withRecordingAnalysis(base(), "channels", QJsonArray{channel("a", wave(1, 3, 0), 2), channel("b", nulls)});
        QCOMPARE(messageOf([&] { analyzeRecordingV1(fewer, admittedRecordingAnalysis); }), QStringLiteral("Missing/nonfinite number: t"));
    }

    void resultDocument()
    {
        // Two channels at 20 Hz and three presentations; the sizes checked below follow from these
        // arguments.
        const QJsonObject document = regularRecording(admittedRecordingAnalysis, 2, 20, 3);
        const QJsonObject result = analyzeRecordingV1(document, admittedRecordingAnalysis);
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
        // full list makes an added or dropped member of the result fail here.
        QCOMPARE(result.keys(), (QStringList{"clinical_scoring_enabled", "coverage", "engine", "limitations",
                                             "opinion_status", "presentations", "provenance_verification",
                                             "recording_id", "source_digest", "source_kind", "source_recording"}));
        QCOMPARE(result.value("engine").toString(), QStringLiteral("descriptive-signals-1"));
        QCOMPARE(result.value("opinion_status").toString(), QStringLiteral("not_assessable"));
        QCOMPARE(result.value("clinical_scoring_enabled"), QJsonValue(false));
        QCOMPARE(result.value("provenance_verification").toString(), QStringLiteral("import_declaration_only"));
        QCOMPARE(result.value("limitations").toString(),
                 QStringLiteral("Descriptive analysis only. A temporal change does not establish causality or deception. "
                                "No professional scoring, calibrated blood pressure, HRV or reconstruction of missing data. "
                                "The supplied windows and tolerances are not a validated professional protocol."));
        // Unknown members of the document travel withRecordingAnalysis it unchanged.
        QCOMPARE(result.value("source_recording").toObject(), document);
        QCOMPARE(result.value("source_digest").toString(), jsonDigest(document));
        const QJsonArray coverage = result.value("coverage").toArray();
        QCOMPARE(coverage.size(), 2);
        // 640 samples at 20 Hz are 32 s of signal. The object is compared whole, so a coverage
        // entry may hold no further members.
        QCOMPARE(coverage.at(1).toObject(), (QJsonObject{{"channel", "ch2"}, {"unit", "uS"}, {"samples", 640}, {"role", "descriptive_only"}}));
        const QJsonArray presentations = result.value("presentations").toArray();
        QCOMPARE(presentations.size(), 3);
        const QJsonObject first = presentations.at(0).toObject();
        QCOMPARE(first.value("question_id").toString(), QStringLiteral("q1"));
        QCOMPARE(first.value("presentation_id").toString(), QStringLiteral("p1"));
        QCOMPARE(first.value("timing_source").toString(), QStringLiteral("recorded_events"));
        // Second presentation, second channel: indices that are not 0 would reveal a mix-up of the
        // two levels of nesting.
        const QJsonObject m = measure(result, 1, 1);
        QCOMPARE(m.value("channel").toString(), QStringLiteral("ch2"));
        QCOMPARE(m.value("time_source").toString(), QStringLiteral("declared_source_times"));
        QCOMPARE(m.value("device_clock_verified"), QJsonValue(false));
        QCOMPARE(m.value("role").toString(), QStringLiteral("descriptive_only"));
        QCOMPARE(m.value("baseline_overlaps_previous_recovery"), QJsonValue(false));
        const QJsonObject question = m.value("question").toObject();
        QCOMPARE(question.value("status").toString(), QStringLiteral("available"));
        QCOMPARE(question.value("start").toDouble(), 13.0);
        QCOMPARE(question.value("end").toDouble(), 14.5);
        // The window [13, 14.5) lasts 1.5 s, and 1.5 x 20 Hz = 30 samples; counting the one at
        // 14.5 as well would give 31.
        QCOMPARE(question.value("sample_count").toInt(), 30);
        // A missing key would read as 0 in the comparison that follows, so its presence is checked
        // first.
        QVERIFY(question.contains("median_change_from_baseline"));
        QCOMPARE(question.value("median_change_from_baseline").toDouble(),
                 question.value("median").toDouble() - m.value("baseline").toObject().value("median").toDouble());
        // The same document always gives the same result.
        QCOMPARE(analyzeRecordingV1(document, admittedRecordingAnalysis), result);
        // A text sample time source is repeated; a non-text one reads as declared.
        QCOMPARE(measure(analyzeRecordingV1(withRecordingAnalysis(document, "sample_time_source", "host_receipt_monotonic"), admittedRecordingAnalysis), 0)
                     .value("time_source").toString(), QStringLiteral("host_receipt_monotonic"));
        QCOMPARE(measure(analyzeRecordingV1(withRecordingAnalysis(document, "sample_time_source", 5), admittedRecordingAnalysis), 0)
                     .value("time_source").toString(), QStringLiteral("declared_source_times"));
    }

    void windowBoundaries()
    {
        // Samples at 0, 0.1, ... 1.0: the one at 0.5 opens [0.5, 1) and is not in [0, 0.5).
        QVector<QPair<double, double>> pairs;
        // Dividing i by 10 makes 5 / 10.0 exactly 0.5 and 10 / 10.0 exactly 1. Adding up 0.1 could
        // miss these values by a rounding error, and the test depends on samples lying exactly on
        // the borders.
        for (int i = 0; i <= 10; ++i)
            pairs.append(qMakePair(i / 10.0, double(i)));
        const QVector<RecordingSample> samples = samplesOf(pairs);
        const QJsonObject before = describeSignalWindow(samples, 0, 0.5, 0.2, false);
        const QJsonObject after = describeSignalWindow(samples, 0.5, 1.0, 0.2, false);
        QCOMPARE(before.value("sample_count").toInt(), 5);
        QCOMPARE(before.value("maximum").toDouble(), 4.0);
        QCOMPARE(after.value("sample_count").toInt(), 5);
        QCOMPARE(after.value("minimum").toDouble(), 5.0);
        QCOMPARE(after.value("maximum").toDouble(), 9.0); // the sample at the end belongs to no window
        // Values rise by 1 every 0.1 s, which is 10 per second.
        QCOMPARE(after.value("slope_per_second").toDouble(), 10.0);
        QCOMPARE(after.value("status").toString(), QStringLiteral("available"));
    }

    void twoSamplesAreUnavailable()
    {
        // Two samples would be enough for a slope or a mean, yet none is given. The object is
        // compared whole, so the test also fails if an unavailable window gains any statistic.
        const QJsonObject window = describeSignalWindow(samplesOf({{1, 2}, {1.1, 3}}), 1, 2, 1, false);
        QCOMPARE(window, (QJsonObject{{"start", 1}, {"end", 2}, {"status", "unavailable"}, {"sample_count", 2},
                                      {"invalid_samples", 0}, {"reason", "insufficient_samples"}}));
    }

    void invalidSampleBreaksContinuity()
    {
        // The values double so that each step has its own size (1, 2, 4, 8), and the total tells
        // which steps were counted.
        QVector<RecordingSample> samples = samplesOf({{0, 1}, {0.1, 2}, {0.2, 4}, {0.3, 8}, {0.4, 16}});
        const QJsonObject dense = describeSignalWindow(samples, 0, 0.5, 0.15, false);
        QCOMPARE(dense.value("status").toString(), QStringLiteral("available"));
        // The value is set to 0 as well, so using it by mistake would show. Taken as a real sample
        // it gives 1 + 2 + 8 + 8 = 19, and bridging from 2 to 8 gives 1 + 6 + 8 = 15; the expected
        // variation is 9.
        samples[2].valid = false;
        samples[2].value = 0;
        const QJsonObject window = describeSignalWindow(samples, 0, 0.5, 0.15, false);
        QCOMPARE(window.value("status").toString(), QStringLiteral("partial"));
        QCOMPARE(window.value("reason").toString(), QStringLiteral("gap_invalid_samples_or_incomplete_coverage"));
        QCOMPARE(window.value("invalid_samples").toInt(), 1);
        QCOMPARE(window.value("sample_count").toInt(), 4);
        // Only 0-0.1 and 0.3-0.4 count: nothing across the invalid sample.
        QCOMPARE(window.value("absolute_variation").toDouble(), 1.0 + 8.0);
        QCOMPARE(window.value("observed_area_value_seconds").toDouble(), (1.0 + 2.0) * 0.5 * 0.1 + (8.0 + 16.0) * 0.5 * (0.4 - 0.3));
    }

    void coverageTolerance_data()
    {
        // G is the gap tolerance, 0.25 s here. It and its multiples are exact in binary, so
        // "exactly G" is a true equality, and the rows with 0.2500001 sit just beyond it. The
        // limit itself is included, both between samples and from the window's start to the first
        // sample.
        QTest::addColumn<double>("firstTime");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<QString>("status");
        QTest::newRow("spaced exactly G") << 0.0 << 0.25 << "available";
        QTest::newRow("spaced beyond G") << 0.0 << 0.2500001 << "partial";
        QTest::newRow("first sample at start + G") << 0.25 << 0.25 << "available";
        QTest::newRow("first sample later than start + G") << 0.2500001 << 0.2 << "partial";
    }

    void coverageTolerance()
    {
        QFETCH(double, firstTime);
        QFETCH(double, spacing);
        QFETCH(QString, status);
        QVector<QPair<double, double>> pairs;
        // The third row yields 0.25, 0.5 and 0.75, just the three samples that a window needs; a
        // larger first time or spacing could make it unavailable instead of available or partial.
        for (double t = firstTime; t < 1.0; t += spacing)
            pairs.append(qMakePair(t, t * 2));
        // The window ends G after the last sample at most, so only the start and the spacing decide.
        const double end = pairs.last().first + 0.25;
        QCOMPARE(describeSignalWindow(samplesOf(pairs), 0, end, 0.25, false).value("status").toString(), status);
    }

    void statistics()
    {
        // Deliberately unsorted values: in order they are 1, 2, 3, 10, so the median is (2 + 3) /
        // 2 = 2.5, the mean 16 / 4 = 4 and the range 10 - 1 = 9.
        const QJsonObject even = describeSignalWindow(samplesOf({{0, 3}, {0.1, 1}, {0.2, 10}, {0.3, 2}}), 0, 0.4, 0.2, false);
        QCOMPARE(even.value("median").toDouble(), 2.5);
        QCOMPARE(even.value("mean").toDouble(), 4.0);
        QCOMPARE(even.value("range").toDouble(), 9.0);
        QCOMPARE(even.value("flat_window"), QJsonValue(false));
        // The maximum 9 occurs at 1.1 and at 1.2. The earlier one counts, and the result is a
        // duration of about 0.1 s from the window's start, not the time 1.1 itself.
        const QJsonObject firstMax = describeSignalWindow(samplesOf({{1.0, 5}, {1.1, 9}, {1.2, 9}}), 1.0, 1.3, 0.2, false);
        QCOMPARE(firstMax.value("time_to_max_seconds").toDouble(), 1.1 - 1.0);
        QCOMPARE(firstMax.value("median").toDouble(), 9.0);
        const QJsonObject flat = describeSignalWindow(samplesOf({{0, 7}, {0.1, 7}, {0.2, 7}}), 0, 0.3, 0.2, false);
        QCOMPARE(flat.value("flat_window"), QJsonValue(true));
        // QCOMPARE allows doubles a small relative difference, which shrinks to nothing at 0, so a
        // flat signal must give a true zero.
        QCOMPARE(flat.value("range").toDouble(), 0.0);
        QCOMPARE(flat.value("absolute_variation").toDouble(), 0.0);
        // Host-clock samples that share one time have no slope.
        const QJsonObject sameTime = describeSignalWindow(samplesOf({{0.5, 1}, {0.5, 2}, {0.5, 3}}), 0, 1, 1, false);
        QCOMPARE(sameTime.value("slope_unavailable_reason").toString(), QStringLiteral("insufficient_distinct_timestamps"));
        QVERIFY(!sameTime.contains("slope_per_second"));
    }

    void hugeValuesStoreAsTheyAreWritten()
    {
        // The plain least-squares slope of these overflows, and so do the range and the sums.
        const QJsonObject window =
            describeSignalWindow(samplesOf({{0, -1.7e308}, {1, 0}, {2, 1.7e308}}), 0, 3, 2, false);
        QCOMPARE(window.value("slope_unavailable_reason").toString(), QStringLiteral("nonfinite_or_degenerate_regression"));
        // isNull() is true for a stored null but false for an absent key, so the member must be
        // there and be null. The range would be 1.7e308 + 1.7e308 = 3.4e308, beyond the largest
        // double of about 1.8e308; the variation overflows in the same way.
        QVERIFY(window.value("range").isNull());
        // The two trapezoids are about -0.85e308 and +0.85e308, so the area stays finite, and so
        // does the mean, since the values cancel out.
        QVERIFY(window.value("observed_area_value_seconds").isDouble());
        QVERIFY(window.value("absolute_variation").isNull());
        QCOMPARE(window.value("minimum").toDouble(), -1.7e308);
        QVERIFY(window.value("mean").isDouble());
        // What the writer stores reads back as the same document.
        const QJsonObject again = QJsonDocument::fromJson(QJsonDocument(window).toJson(QJsonDocument::Compact)).object();
        QCOMPARE(again, window);

        const QJsonObject sumOverflow =
            describeSignalWindow(samplesOf({{0, 1.7e308}, {1, 1.7e308}, {2, 1.7e308}}), 0, 3, 2, false);
        // The values add up to 5.1e308, so the mean becomes null although 1.7e308 itself fits a
        // double. The median takes the middle value without adding and survives.
        QVERIFY(sumOverflow.value("mean").isNull());
        QCOMPARE(sumOverflow.value("median").toDouble(), 1.7e308);
        QVERIFY(sumOverflow.value("observed_area_value_seconds").isNull());
        QCOMPARE(QJsonDocument::fromJson(QJsonDocument(sumOverflow).toJson()).object(), sumOverflow);
    }

    void baselineRules()
    {
        // Second presentation's baseline begins inside the first one's recovery.
        const QJsonObject overlapping = withPresentations(
            {presentation("q1", "p1", 0.5, 2, 3, 3.5, 4.5, 7), presentation("q2", "p2", 6, 8, 9, 9, 10, 11.5)});
        const QJsonObject result = analyzeRecordingV1(overlapping, admittedRecordingAnalysis);
        const QJsonObject first = measure(result, 0);
        const QJsonObject second = measure(result, 1);
        QCOMPARE(first.value("baseline_overlaps_previous_recovery"), QJsonValue(false));
        QVERIFY(first.value("question").toObject().contains("median_change_from_baseline"));
        QVERIFY(first.value("waiting_for_answer").toObject().contains("median_change_from_baseline"));
        QCOMPARE(second.value("baseline_overlaps_previous_recovery"), QJsonValue(true));
        for (const char *window : {"question", "answer", "recovery"}) {
            // The status is checked before the absent key: it proves that the window exists and
            // has data, so the change is missing because of the overlap and not for lack of
            // samples.
            QCOMPARE(second.value(window).toObject().value("status").toString(), QStringLiteral("available"));
            QVERIFY(!second.value(window).toObject().contains("median_change_from_baseline"));
        }
        // No waiting phase: exactly {"status": "not_applicable"}.
        QCOMPARE(second.value("waiting_for_answer").toObject(), (QJsonObject{{"status", "not_applicable"}}));

        // A partial baseline gives no change anywhere in that presentation.
        QJsonArray samples = wave(20, 12, 0.3);
        // Sample 30 at 20 Hz is at 1.5 s, inside the baseline [1, 3). Its null value makes the
        // baseline partial while the later windows keep their samples.
        samples.replace(30, QJsonObject{{"t", 1.5}, {"v", QJsonValue()}});
        const QJsonObject partial = analyzeRecordingV1(withSamples(samples), admittedRecordingAnalysis);
        const QJsonObject m = measure(partial, 0);
        QCOMPARE(m.value("baseline").toObject().value("status").toString(), QStringLiteral("partial"));
        for (const char *window : {"question", "waiting_for_answer", "answer", "recovery"})
            QVERIFY(!m.value(window).toObject().contains("median_change_from_baseline"));
    }

    // A file's digest covers the bytes as stored, so the same document with other whitespace has
    // another digest. The in-memory path uses jsonDigest, and the two must differ here.
    void importedFileIsDigestedByItsBytes()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("recording.json");
        const QJsonObject document = regularRecording(admittedRecordingAnalysis, 3, 20, 3, 17);
        QVERIFY(writeJson(path, document));
        const QJsonObject result = analyzeRecordingFile(path, admittedRecordingAnalysis);
        // sha256sum prints the digest, blanks and the file name; the first field is the digest.
        // The length check that follows stops the test if an error text came back instead.
        const QString sha = runProgramRecordingAnalysis("sha256sum", {path}).section(' ', 0, 0);
        QCOMPARE(sha.size(), 64);
        QCOMPARE(result.value("source_digest").toString(), sha);
        QVERIFY(result.value("source_digest").toString() != jsonDigest(document));
        // After the digest is replaced the two results must be identical, which shows that reading
        // from a file changes nothing else.
        QJsonObject inMemory = analyzeRecordingV1(document, admittedRecordingAnalysis);
        inMemory.insert("source_digest", sha);
        QCOMPARE(result, inMemory);
    }

    void pythonRecomputesEveryWindow()
    {
        StoreTest::Folders folders;
        const QString recordingPath = folders.path("recording.json");
        const QString analysisPath = folders.path("analysis.json");
        QJsonObject document = regularRecording(admittedRecordingAnalysis, 4, 60, 5, 23);
        // Host-clock channel withRecordingAnalysis repeated times and a channel of huge values for the null rule.
        QJsonArray repeated;
        // Integer division gives three successive samples the same time: i = 0, 1, 2 at 0, then 3,
        // 4, 5 at 0.1, which makes 200 distinct times up to 19.9 s. The thirds in the values have
        // no short decimal form, so they also test number precision through the JSON files.
        for (int i = 0; i < 600; ++i)
            repeated.append(sample((i / 3) * 0.1, 0.37 * i - 11.0 / 3.0));
        QJsonArray channels = document.value("channels").toArray();
        QJsonObject host = channel("pressure", repeated, 0.2, "mmHg");
        // Repeated times are refused unless channel and document both name the same host clock, so
        // this line and the sample_time_source set below belong together.
        host.insert("time_source", "host_receipt_monotonic");
        channels.append(host);
        document.insert("channels", channels);
        document.insert("sample_time_source", "host_receipt_monotonic");
        QVERIFY(writeJson(recordingPath, document));
        const QJsonObject result = analyzeRecordingFile(recordingPath, admittedRecordingAnalysis);
        QVERIFY(writeJson(analysisPath, result, QJsonDocument::Compact));
        int exitCode = -1;
        const QString output = runProgramRecordingAnalysis("/usr/bin/python3",
                                          {QStringLiteral(KESTRILON_TEST_DATA_DIR "/recording/recompute_windows.py"),
                                           recordingPath, analysisPath},
                                          &exitCode);
        QVERIFY2(exitCode == 0, qPrintable(output));
        // The script reports "ok " and a number. Requiring more than 1000 keeps a run that
        // compared next to nothing from passing; text that is no number converts to 0 and fails
        // too.
        QVERIFY2(output.startsWith("ok ") && output.mid(3).toInt() > 1000, qPrintable(output));
    }

    void fileRefusals_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("message");
        const QString size = QStringLiteral("Recording JSON must be 1 byte to 32 MiB; use bounded segments for larger data");
        QTest::newRow("empty") << QByteArray() << size;
        // 32 x 1024 x 1024 = 33,554,432 bytes is the largest size allowed. One byte more gets the
        // size message, while exactly that many blanks gets past the size check and fails in the
        // parser.
        QTest::newRow("one byte past 32 MiB") << QByteArray(33554433, ' ') << size;
        QTest::newRow("32 MiB of blanks") << QByteArray(33554432, ' ') << "Invalid recording JSON";
        // This is well-formed JSON with a familiar format inside, but the top level must be an
        // object.
        QTest::newRow("array") << QByteArray("[{\"format\":\"kestrilon-next-recording-1\"}]") << "Invalid recording JSON";
        QTest::newRow("number") << QByteArray("17") << "Invalid recording JSON";
        QTest::newRow("trailing garbage") << QByteArray("{} x") << "Invalid recording JSON";
        // An empty object parses, so it passes the file checks and is refused by the first check
        // of the analysis itself.
        QTest::newRow("empty object") << QByteArray("{}") << "Unsupported recording format";
        QByteArray valid = QJsonDocument(base()).toJson(QJsonDocument::Compact);
        QTest::newRow("valid") << valid << noErrorRecordingAnalysis;
        // The three bytes are the UTF-8 byte-order mark; a file that starts with it must be read
        // like one without it.
        QTest::newRow("valid, byte-order mark") << QByteArray("\xEF\xBB\xBF") + valid << noErrorRecordingAnalysis;
    }

    void fileRefusals()
    {
        QFETCH(QByteArray, contents);
        QFETCH(QString, message);
        StoreTest::Folders folders;
        const QString path = folders.path("recording.json");
        QVERIFY(writeBytes(path, contents));
        // The hash is taken before and after the call so that the test notices any change to the
        // file, in refused and accepted cases alike.
        const QByteArray before = StoreTest::fileSha256(path);
        QCOMPARE(messageOf([&] { analyzeRecordingFile(path, admittedRecordingAnalysis); }), message);
        QCOMPARE(StoreTest::fileSha256(path), before);
    }

    void unreadablePaths()
    {
        StoreTest::Folders folders;
        const QString open = QStringLiteral("Cannot open recording JSON");
        QCOMPARE(messageOf([&] { analyzeRecordingFile(folders.path("missing.json"), admittedRecordingAnalysis); }), open);
        QCOMPARE(messageOf([&] { analyzeRecordingFile(folders.path("data"), admittedRecordingAnalysis); }), open);
        QCOMPARE(messageOf([&] { analyzeRecordingFile(QString(), admittedRecordingAnalysis); }), open);
        // A pipe would block the reader for ever; it is refused at once.
        const QString fifo = folders.path("pipe.json");
        // Mode 0600 lets the owner read the pipe, so the refusal cannot come from missing
        // permission. No one writes to it: an ordinary blocking open would wait here and the test
        // would hang instead of failing.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(messageOf([&] { analyzeRecordingFile(fifo, admittedRecordingAnalysis); }), open);
    }

    void everyPrefixIsRefusedWithAMessage()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("prefix.json");
        // Kept small, 24 samples at 2 Hz, because the loop writes and parses the file once for
        // each byte of it. The spacing is 0.5 s, within the tolerance of 1.
        const QJsonObject small = recording(QJsonArray{channel("eda", wave(2, 12, 0.3), 1)},
                                            QJsonArray{presentation("q1", "p1", 1, 3, 4.5, 5, 6, 9)});
        const QByteArray whole = QJsonDocument(small).toJson(QJsonDocument::Compact);
        // Length 0 is the empty file. Each longer prefix lacks at least the closing brace of the
        // outer object, so it can never be a full document.
        for (int length = 0; length < whole.size(); ++length) {
            QVERIFY(writeBytes(path, whole.left(length)));
            const QString message = messageOf([&] { analyzeRecordingFile(path, admittedRecordingAnalysis); });
            // The length of the failing prefix is the failure message, which is enough to
            // reproduce the case.
            QVERIFY2(message != noErrorRecordingAnalysis && !message.isEmpty(), qPrintable(QString::number(length)));
        }
        // The full text is accepted, so the refusals above came from the cut and not from a fault
        // in the document.
        QVERIFY(writeBytes(path, whole));
        QCOMPARE(messageOf([&] { analyzeRecordingFile(path, admittedRecordingAnalysis); }), noErrorRecordingAnalysis);
    }

    void localeDoesNotChangeTheResult()
    {
        StoreTest::Folders folders;
        const QString path = folders.path("recording.json");
        QVERIFY(writeJson(path, regularRecording(admittedRecordingAnalysis, 2, 20, 2)));
        const QJsonObject plain = analyzeRecordingFile(path, admittedRecordingAnalysis);
        // With nullptr setlocale merely reports the current locale. The text belongs to the C
        // library and may be overwritten by the next call, so it is copied into a QByteArray
        // first.
        const QByteArray previous = std::setlocale(LC_ALL, nullptr);
        QVERIFY2(std::setlocale(LC_ALL, "fr_FR.UTF-8"), "scripts/deps generates the fr_FR.UTF-8 locale");
        // Makes sure that the locale really uses a decimal comma; without one the test would pass
        // without proving anything. C functions such as strtod and printf follow this setting,
        // which is how a locale could leak into parsed or written numbers.
        QCOMPARE(QString::fromLatin1(std::localeconv()->decimal_point), QStringLiteral(","));
        const QJsonObject french = analyzeRecordingFile(path, admittedRecordingAnalysis);
        // Restored before the results are compared, so a difference between them does not leave
        // the French locale set, and both are written out under the same locale.
        std::setlocale(LC_ALL, previous.constData());
        QCOMPARE(QJsonDocument(french).toJson(QJsonDocument::Compact), QJsonDocument(plain).toJson(QJsonDocument::Compact));
    }
};

// Runs the slots under QCoreApplication, so no display is needed. The generated .moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_RecordingAnalysis)
#include "tst_RecordingAnalysis.moc"
