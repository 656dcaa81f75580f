/*
 * Checks the three parts behind the recording review: readRecordingReview(), which accepts or
 * refuses an analysis, RecordingWindow, which keeps the visible time span and cursor, and
 * recordingMeasuresText(), which describes one presentation. Refusal cases start from the fixture
 * analysis that is accepted and change it in one place, so the message belongs to that change. The
 * window tests use a duration of 25 seconds, the same as the fixture gives, and their numbers can
 * be followed by hand.
 */
#include "RecordingFixture.h"

#include "evidence/KestrilonNextError.h"
#include "next/workspace/RecordingReview.h"

#include <QtTest>

using namespace KestrilonNext;

namespace {

// Turns the outcome into a string for the data table: empty means accepted, otherwise it is the
// message of the refusal. Only Error is caught, so an exception of another kind is not mistaken
// for a refusal.
QString readErrorRecordingReview(const QJsonObject &analysis)
{
    try {
        readRecordingReview(analysis);
    } catch (const Error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Gives each channel its own name, because duplicates are refused for another reason and would
// hide the check of the count.
QJsonArray channels(int count)
{
    QJsonArray result;
    for (int i = 0; i < count; ++i)
        result.append(RecordingFixture::channel(QStringLiteral("C%1").arg(i), "u", 3, 1, 0));
    return result;
}

QJsonArray presentations(int count)
{
    QJsonArray result;
    for (int i = 0; i < count; ++i)
        result.append(RecordingFixture::presentation(QStringLiteral("p%1").arg(i), "q", 0));
    return result;
}

// Replaces the whole list by one presentation with a single altered phase time. The starting times
// include baseline_start 1 and question_onset 3, which the cases below move against.
QJsonObject withPhase(const QString &key, const QJsonValue &value)
{
    QJsonObject p = RecordingFixture::presentation("p1", "q", 1);
    p.insert(key, value);
    return RecordingFixture::withRecording(RecordingFixture::analysis(), "presentations", QJsonArray{p});
}

}

class TestRecordingReview : public QObject
{
    Q_OBJECT

private slots:
    void checks_data()
    {
        QTest::addColumn<QJsonObject>("analysis");
        QTest::addColumn<QString>("error");
        using RecordingFixture::withRecording;
        const QJsonObject good = RecordingFixture::analysis();
        const QString contract = QStringLiteral("Unsupported recording review contract");
        QTest::newRow("accepted") << good << QString();
        QJsonObject otherEngine = good;
        otherEngine.insert("engine", "other-engine-2");
        QTest::newRow("engine") << otherEngine << contract;
        QTest::newRow("format") << withRecording(good, "format", "kestrilon-next-recording-2") << contract;
        QTest::newRow("time basis") << withRecording(good, "time_basis", "host_seconds") << contract;
        QTest::newRow("empty recording id") << withRecording(withRecording(good, "recording_id", ""), "recording_id", "")
                                            << contract;
        QTest::newRow("numeric recording id") << withRecording(good, "recording_id", 5) << contract;
        // Changes the id at the top of the analysis only, so it no longer agrees with the id
        // inside the recording. This keeps measures from being shown with another recording.
        QJsonObject mismatched = good;
        mismatched.insert("recording_id", "rec-other");
        QTest::newRow("recording ids differ") << mismatched << contract;
        QTest::newRow("source kind") << withRecording(good, "source_kind", "live") << contract;
        QTest::newRow("no channels") << withRecording(good, "channels", QJsonArray()) << contract;
        // The accepted range is 1 to 32 channels. The cases sit on both sides of each limit, as
        // they do for 1 to 1000 presentations below.
        QTest::newRow("33 channels") << withRecording(good, "channels", channels(33)) << contract;
        QTest::newRow("32 channels") << withRecording(good, "channels", channels(32)) << QString();
        QTest::newRow("no presentations") << withRecording(good, "presentations", QJsonArray()) << contract;
        QTest::newRow("1001 presentations") << withRecording(good, "presentations", presentations(1001)) << contract;
        QTest::newRow("1000 presentations") << withRecording(good, "presentations", presentations(1000)) << QString();
        // The bad channel is the second one, so a check that stopped after the first channel would
        // let it through.
        QJsonArray bad = channels(2);
        QJsonObject badChannel = bad.at(1).toObject();
        badChannel.insert("max_gap_seconds", 61);
        bad.replace(1, badChannel);
        QTest::newRow("channel refused") << withRecording(good, "channels", bad)
                                         << QStringLiteral("Invalid recording chart channel metadata");
        // The list becomes C0, C1, C0. The copies are not neighbours, so comparing each channel
        // only with the one before it would miss them.
        QJsonArray twins = channels(2);
        twins.append(twins.at(0));
        QTest::newRow("duplicate channel") << withRecording(good, "channels", twins)
                                           << QStringLiteral("Duplicate chart channel");
        // There are two kinds of refusal. The time message is for a value that is not a number,
        // lies out of range or runs backwards; the duration message is for a phase of zero length
        // that must not be empty.
        const QString time = QStringLiteral("Invalid presentation time for chart");
        const QString duration = QStringLiteral("Invalid presentation duration for chart");
        QTest::newRow("phase as text") << withPhase("question_onset", "3") << time;
        // QJsonValue() is a JSON null, so the key stays in the object with a null value.
        QTest::newRow("phase missing") << withPhase("recovery_end", QJsonValue()) << time;
        QTest::newRow("phase negative") << withPhase("baseline_start", -1) << time;
        QTest::newRow("phase past 1e9") << withPhase("recovery_end", 1e9 + 1) << time;
        QTest::newRow("phase backwards") << withPhase("answer_onset", 4.5) << time;
        // With answer_onset at 5 the wait between question and answer has no length, which is
        // allowed because an answer may follow at once. At 4.5, in the case before, the times run
        // backwards and are refused.
        QTest::newRow("waiting may be empty") << withPhase("answer_onset", 5) << QString();
        QTest::newRow("empty answer") << withPhase("answer_offset", 6) << duration;
        // Both baseline_start and question_onset are now 1, which leaves a baseline of zero
        // length. Unlike the wait, that is refused.
        QTest::newRow("empty baseline") << withPhase("question_onset", 1) << duration;
    }
    void checks()
    {
        QFETCH(QJsonObject, analysis);
        QFETCH(QString, error);
        QCOMPARE(readErrorRecordingReview(analysis), error);
    }

    void totalSampleLimit()
    {
        // Two channels of 1,000,001 samples each: every channel is within its own limit.
        QJsonArray samples;
        for (int i = 0; i < 1000001; ++i)
            samples.append(QJsonObject{{"t", i * 0.001}, {"v", 1}});
        QJsonObject a{{"name", "A"}, {"unit", "u"}, {"max_gap_seconds", 1}, {"samples", samples}};
        // The copy shares the sample data until one of them changes it, so the large array is not
        // built twice. The new name is needed, or the duplicate check could refuse the pair first.
        // Together they hold 2,000,002 samples.
        QJsonObject b = a;
        b.insert("name", "B");
        QCOMPARE(readErrorRecordingReview(RecordingFixture::withRecording(RecordingFixture::analysis(), "channels", QJsonArray{a, b})),
                 QStringLiteral("Total chart sample limit exceeded"));
    }

    // The duration is the later end of channels and presentations. The fixture gives 25; a
    // presentation moved to start at 30 reaches 40, past the end of the channels, and the duration
    // has to grow with it.
    void durationCoversChannelsAndPresentations()
    {
        RecordingReviewData data = readRecordingReview(RecordingFixture::analysis());
        QCOMPARE(int(data.channels.size()), 3);
        QCOMPARE(data.duration, 25.0);
        QJsonArray late = QJsonArray{RecordingFixture::presentation("p9", "q", 30)};
        data = readRecordingReview(RecordingFixture::withRecording(RecordingFixture::analysis(), "presentations", late));
        QCOMPARE(data.duration, 40.0);
    }

    void windowArithmetic()
    {
        RecordingWindow window;
        // The window keeps itself between 0 and this duration, so it has to be set before the view
        // is.
        window.duration = 25;
        QVERIFY(window.setView(15, 25));
        // Zooming in halves the width around the centre: 15 to 25 has its centre at 20 and becomes
        // 17.5 to 22.5.
        window.zoomIn();
        QCOMPARE(window.start, 17.5);
        QCOMPARE(window.end, 22.5);
        QVERIFY(window.setView(15, 25));
        // Doubling the width of 10 around 20 would give 10 to 30. The end may not pass 25, so the
        // view is shifted to 5 to 25 and keeps its width of 20.
        window.zoomOut();
        QCOMPARE(window.start, 5.0);
        QCOMPARE(window.end, 25.0);
        QVERIFY(window.setView(0, 6));
        // At the left edge the view stays where it is and does not shrink. The step to the right
        // that follows is a third of the width: 6 / 3 = 2, so 0 to 6 becomes 2 to 8.
        window.panLeft();
        QCOMPARE(window.start, 0.0);
        QCOMPARE(window.end, 6.0);
        window.panRight();
        QCOMPARE(window.start, 2.0);
        QCOMPARE(window.end, 8.0);
        for (int i = 0; i < 40; ++i)
            window.zoomIn();
        // Starting from a width of 6, thirteen halvings would already fall below 0.001. The
        // remaining calls must hold at that smallest width and not shrink it to nothing.
        QCOMPARE(window.end - window.start, 0.001);
        window.fit();
        QCOMPARE(window.start, 0.0);
        QCOMPARE(window.end, 25.0);
        // An empty, undefined or reversed span is refused and the old view stays, which the last
        // line confirms.
        QVERIFY(!window.setView(3, 3));
        QVERIFY(!window.setView(qQNaN(), 3));
        QVERIFY(!window.setView(4, 3));
        QCOMPARE(window.end, 25.0);
    }

    void cursorMovesWindowToCentre()
    {
        RecordingWindow window;
        window.duration = 25;
        window.setView(0, 4);
        // Positions before 0, past the duration or not finite are refused, and the cursor keeps
        // -1, its value while none is placed.
        QVERIFY(!window.placeCursor(-1));
        QVERIFY(!window.placeCursor(25.5));
        QVERIFY(!window.placeCursor(qInf()));
        QCOMPARE(window.cursor, -1.0);
        // The cursor at 3 is already visible in 0 to 4, so the view must not jump.
        QVERIFY(window.placeCursor(3));
        QCOMPARE(window.start, 0.0);
        // Out of view, the cursor pulls the window along: a width of 4 centred on 10 gives 8 to
        // 12.
        QVERIFY(window.placeCursor(10));
        QCOMPARE(window.start, 8.0);
        QCOMPARE(window.end, 12.0);
        // Centred on 25 the view would be 23 to 27. The end is cut at 25, so the view is only 2
        // wide here, whereas zoomOut() shifts the span to keep its width.
        QVERIFY(window.placeCursor(25));
        QCOMPARE(window.start, 23.0);
        QCOMPARE(window.end, 25.0);
    }

    void measuresText()
    {
        const QJsonObject analysis = RecordingFixture::analysis();
        const QString text = recordingMeasuresText(analysis, RecordingFixture::presentation("p1", "q", 1));
        QVERIFY(text.startsWith("Selected presentation: p1 | timing source: manual_operator_marks\n"
                                "Exact imported times (seconds): baseline_start=1; question_onset=3; "));
        // The change is given with seven significant digits, and a phase without a usable result
        // shows its status in place of a number.
        QVERIFY(text.contains("\nEDA [uS] | baseline: measured | question: measured; delta=0.1234568 | "));
        QVERIFY(text.contains("| recovery: insufficient_samples"));
        QVERIFY(text.endsWith("\nDescriptive changes only. No truth/deception recommendation."));
        // The fixture has EDA measures to show for p1 but not for p2, so measures of one
        // presentation must not appear under another.
        const QString other = recordingMeasuresText(analysis, RecordingFixture::presentation("p2", "q", 13));
        QVERIFY(!other.contains("EDA ["));
    }

    // The float noise of two equal medians reads 0; a real change keeps its seven digits.
    void measuresTextRoundsNoise()
    {
        // The Qt JSON classes hand out copies, so each changed piece has to be put back into its
        // parent, from the measure out to the analysis. Leaving out one step would test the
        // unchanged fixture.
        QJsonObject analysis = RecordingFixture::analysis();
        QJsonArray presentations = analysis.value("presentations").toArray();
        QJsonObject presentation = presentations.at(0).toObject();
        QJsonArray measures = presentation.value("measures").toArray();
        QJsonObject measure = measures.at(0).toObject();
        // The medians 64.00000000000001 and 64.0 differ only by rounding in binary arithmetic,
        // which gives a change of about -1.4e-14. That has to read 0, while 2.4999999999999858
        // rounds to 2.5 at seven digits.
        measure.insert("baseline", QJsonObject{{"status", "measured"}, {"median", 64.00000000000001}});
        measure.insert("question", QJsonObject{{"status", "measured"},
                                               {"median", 64.0},
                                               {"median_change_from_baseline", -1.4210854715202004e-14}});
        measure.insert("answer", QJsonObject{{"status", "measured"},
                                             {"median", 66.5},
                                             {"median_change_from_baseline", 2.4999999999999858}});
        measures.replace(0, measure);
        presentation.insert("measures", measures);
        presentations.replace(0, presentation);
        analysis.insert("presentations", presentations);
        const QString text = recordingMeasuresText(analysis, RecordingFixture::presentation("p1", "q", 1));
        QVERIFY2(text.contains("question: measured; delta=0 | "), qPrintable(text));
        QVERIFY2(text.contains("answer: measured; delta=2.5 | "), qPrintable(text));
        // Looks through the whole text, so the tiny exponent may not turn up in another place
        // either.
        QVERIFY(!text.contains("e-14"));
    }
};

QTEST_GUILESS_MAIN(TestRecordingReview)
#include "tst_RecordingReview.moc"
