// The reviewed pass over known windows, exclusions and rows, its window-input digest recomputed
// by python3, and the reviewed-versus-machine comparison rules.
#include "workflow/service/AnalyticsComparison.h"
#include "workflow/service/MachineAnalytics.h"
#include "workflow/service/ReviewedAnalytics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// Builds n identical rows of seven 16-bit words stored low byte first. With no variation between
// rows, a window over them shows no rise, so a reaction in a test comes from the packets it
// changes itself.
QVector<ClassicDatabase::ChartRow> flatRowsReviewedAnalytics(int n)
{
    QVector<ClassicDatabase::ChartRow> rows(n);
    for (ClassicDatabase::ChartRow &row : rows) {
        // The bytes are cleared first, so whatever lies past the seven words written below is
        // zero.
        row.fill(0);
        const quint16 words[7] = {500, 1000, 0, 2000, 2000, 0, 100};
        for (int w = 0; w < 7; ++w) {
            // Low byte, then high byte: 500 is 0x01F4 and is stored as 0xF4, 0x01. setGsr writes
            // in the same order, and the two must stay alike or a changed packet would decode to a
            // different size.
            row[2 * w] = quint8(words[w] & 0xff);
            row[2 * w + 1] = quint8(words[w] >> 8);
        }
    }
    return rows;
}

// Overwrites the GSR word of one packet and leaves the other channels flat, so a score that
// follows is due to GSR. 1060 is 0x0424 and becomes the bytes 0x24, 0x04.
void setGsr(ClassicDatabase::ChartRow &row, quint16 v)
{
    row[2 * MachineAnalytics::Gsr] = quint8(v & 0xff);
    row[2 * MachineAnalytics::Gsr + 1] = quint8(v >> 8);
}

// The event id doubles as the sequence number, so events run in the order of their ids. A question
// id of 0 leaves the event to be grouped by its wording, and an issue id of 0 leaves it out of the
// issue results.
ExamQuestionEventRecord askEvent(int id, int questionId, int issueId, const QString &wording = QString())
{
    ExamQuestionEventRecord e;
    e.exam_id = 5;
    e.event_id = id;
    e.sequence_no = id;
    e.question_id = questionId;
    e.issue_id = issueId;
    e.actual_wording_used = wording;
    return e;
}

// The exam id 5 is the one askEvent, exclusion and reviewed use, so the records of a test belong
// to one exam.
ExamAlignmentSegmentRecord segment(int eventId, const QString &type, int start, int end)
{
    ExamAlignmentSegmentRecord s;
    s.exam_id = 5;
    s.event_id = eventId;
    s.sequence_no = eventId;
    s.segment_type = type;
    s.start_package_no = start;
    s.end_package_no = end;
    return s;
}

// Baseline [start-40, start), response [start, start+length), recovery after it.
QVector<ExamAlignmentSegmentRecord> windows(int eventId, int start, int length)
{
    // Callers rely on this order: in a list joined from two events, indexes 3, 4 and 5 are the
    // second event's baseline, response and recovery. For start 100 and length 50 the windows are
    // 60-100, 100-150 and 150-250.
    return {segment(eventId, "baseline_window", start - 40, start),
            segment(eventId, "response_window", start, start + length),
            segment(eventId, "recovery_window", start + length, start + length + 100)};
}

// Both ends of an exclusion count as excluded, unlike the end of a window: 205 to 225 takes out 21
// positions, and 20 to 20 takes out one.
AnalyticsSegmentExclusionRecord exclusion(int eventId, int start, int end)
{
    AnalyticsSegmentExclusionRecord x;
    x.exam_id = 5;
    x.event_id = eventId;
    x.exclusion_type = QStringLiteral("movement");
    x.exclusion_start = start;
    x.exclusion_end = end;
    return x;
}

// Runs the reviewed pass in memory, without a database. The events go in through the result
// itself, because the call has no separate argument for them, so they must be set before it.
AnalyticsComputation reviewed(const QVector<ExamQuestionEventRecord> &events,
                              const QVector<ExamAlignmentSegmentRecord> &segments,
                              const QVector<AnalyticsWindowCorrectionRecord> &corrections,
                              const QVector<AnalyticsSegmentExclusionRecord> &exclusions,
                              const QVector<ClassicDatabase::ChartRow> &raw)
{
    ExamRecord exam;
    exam.exam_id = 5;
    exam.legacy_session_id = 9;
    AnalyticsComputation result;
    result.events = events;
    // No pulse records are given, and the last argument does not parse as JSON. The pass still has
    // to finish: exclusionsAndCorrections expects an empty machine_run_uuid and a full-length
    // digest in the manifest.
    analyseReviewedEvents(result, exam, segments, corrections, exclusions, raw, {}, QJsonObject(),
                          QStringLiteral("not json"));
    return result;
}

// Sets just the fields the change level is judged on, plus the event id that pairs a machine
// result with its reviewed one.
QuestionAnalyticsRecord result(int eventId, const QString &interpretation, const QString &confidence,
                               const QString &quality)
{
    QuestionAnalyticsRecord r;
    r.event_id = eventId;
    r.interpretation_state = interpretation;
    r.confidence_level = confidence;
    r.quality_state = quality;
    return r;
}

}

// QtTest calls the private slots one by one, and a slot with a partner ending in _data runs once
// for each row of it. The slots share no members, so they can run alone or in another order. One
// of them needs python3.
class tst_ReviewedAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void usablePackets_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<int>("usable");
        // The limit lies between these two rows: 9 usable packets are too few to assess, 10 are
        // enough.
        QTest::newRow("9 positions") << 9 << 1000 << "poor_data_quality" << 9;
        QTest::newRow("10 positions") << 10 << 1000 << "fully_usable" << 10;
        // Only recorded packets count: a window past the recording is not usable data.
        QTest::newRow("past the recording") << 60 << 205 << "poor_data_quality" << 5;
        // Positions 200 to 214 are recorded, 15 of the 60 asked for. That is a quarter of the
        // window and still fully_usable, so the number of packets decides and not their share.
        QTest::newRow("half past the recording") << 60 << 215 << "fully_usable" << 15;
    }

    void usablePackets()
    {
        QFETCH(int, length);
        QFETCH(int, rows);
        QFETCH(QString, quality);
        QFETCH(int, usable);
        // The response starts at 200 and the baseline covers 160 to 199, which both row counts of
        // the table's short recordings contain. Only the response window is cut short by the end
        // of the recording.
        const AnalyticsComputation r = reviewed({askEvent(1, 3, 1)}, windows(1, 200, length), {}, {}, flatRowsReviewedAnalytics(rows));
        QCOMPARE(r.questionAnalytics.first().quality_state, quality);
        const QJsonObject f = QJsonDocument::fromJson(r.signalFeatures.first().feature_json.toUtf8()).object();
        QCOMPARE(f.value("usable_response_packets").toInt(), usable);
        // A poor window is reported but not scored: the reaction is not_assessable and the
        // composite stays at 0.0, so that a few stray packets do not look like a reaction.
        if (quality == QLatin1String("poor_data_quality")) {
            QCOMPARE(r.questionAnalytics.first().reaction_strength, QStringLiteral("not_assessable"));
            QCOMPARE(r.signalFeatures.first().data_quality_summary,
                     QStringLiteral("Reviewed window has too few usable packets."));
            QCOMPARE(f.value("composite_score").toDouble(), 0.0);
        }
    }

    void eventWithoutWindows()
    {
        // An event that has no segments at all still gets a question result and a feature row,
        // with packet counts of 0, instead of being dropped from the lists.
        const AnalyticsComputation r = reviewed({askEvent(1, 3, 1)}, {}, {}, {}, flatRowsReviewedAnalytics(500));
        QCOMPARE(r.questionAnalytics.first().quality_state, QStringLiteral("poor_data_quality"));
        QCOMPARE(r.signalFeatures.first().baseline_summary,
                 QStringLiteral("Reviewed baseline packets=0, response packets=0"));
    }

    // Two events with the same rise of 60 are treated in opposite ways: event 1 loses its rise to
    // an exclusion, while event 2 gains its rise through a window correction.
    void exclusionsAndCorrections()
    {
        auto raw = flatRowsReviewedAnalytics(1000);
        for (int p = 210; p < 220; ++p)
            setGsr(raw[p], 1060); // composite 3.0 from GSR alone
        for (int p = 610; p < 620; ++p)
            setGsr(raw[p], 1060);
        // Index 4 is the response window of event 2. Moved to 400-500 it covers flat rows alone,
        // so without the correction the event would show no reaction.
        QVector<ExamAlignmentSegmentRecord> segments = windows(1, 200, 100) + windows(2, 600, 100);
        // Event 2's machine windows miss its rise; the correction moves them onto it.
        segments[4].start_package_no = 400;
        segments[4].end_package_no = 500;
        // A correction stands in for the whole set of windows, not for single bounds, so the six
        // bounds are given even where they equal the machine's. A pair left unset counts as 0-0,
        // as changeLevels shows.
        AnalyticsWindowCorrectionRecord c;
        c.event_id = 2;
        c.reviewed_baseline_start = 560;
        c.reviewed_baseline_end = 600;
        c.reviewed_response_start = 600;
        c.reviewed_response_end = 700;
        c.reviewed_recovery_start = 700;
        c.reviewed_recovery_end = 800;
        // Event 1's rise is excluded; an exclusion of another event over the same positions of
        // event 2 would do nothing to it.
        const QVector<AnalyticsSegmentExclusionRecord> exclusions{exclusion(1, 205, 225),
                                                                  exclusion(3, 600, 700)};
        const AnalyticsComputation r = reviewed({askEvent(1, 3, 1), askEvent(2, 4, 1)}, segments, {c},
                                                exclusions, raw);
        const QuestionAnalyticsRecord &first = r.questionAnalytics[0];
        // The excluded positions 205 to 225 contain the whole rise at 210 to 219. What remains is
        // flat, and the loss of packets marks the event as partially contaminated and lowers its
        // confidence.
        QCOMPARE(first.quality_state, QStringLiteral("partially_contaminated"));
        QCOMPARE(first.interpretation_state, QStringLiteral("no_significant_response_pattern"));
        QCOMPARE(first.confidence_level, QStringLiteral("low_to_moderate"));
        QCOMPARE(r.signalFeatures[0].movement_summary,
                 QStringLiteral("Reviewed movement delta=0.0, excluded intervals=1"));
        // The response window has 100 positions and loses 21, which leaves 79. The baseline 160 to
        // 199 is untouched and keeps its 40.
        QCOMPARE(r.signalFeatures[0].baseline_summary,
                 QStringLiteral("Reviewed baseline packets=40, response packets=79"));
        const QuestionAnalyticsRecord &second = r.questionAnalytics[1];
        QCOMPARE(second.quality_state, QStringLiteral("fully_usable"));
        QCOMPARE(second.reaction_strength, QStringLiteral("strong"));
        QCOMPARE(second.interpretation_state, QStringLiteral("significant_response_pattern"));
        QCOMPARE(second.confidence_level, QStringLiteral("moderate"));
        // The delta is the peak less the baseline, 1060 - 1000 = 60, read from the corrected
        // response window 600-700.
        QCOMPARE(r.signalFeatures[1].electrodermal_summary,
                 QStringLiteral("Reviewed GSR delta=60.0, baseline=1000.0, peak=1060.0"));
        // One significant and one non-significant member: the issue is inconclusive.
        QCOMPARE(r.issueAnalytics.size(), 1);
        QCOMPARE(r.issueAnalytics[0].interpretation_state, QStringLiteral("inconclusive"));
        QCOMPARE(r.issueAnalytics[0].confidence_level, QStringLiteral("moderate"));
        // Two exclusions were passed, but the one for event 3 matches none of the events, so the
        // count of events with exclusions is 1.
        QCOMPARE(r.examAnalytics.data_quality_summary,
                 QStringLiteral("Reviewed corrections applied to 1 event(s); exclusions applied to 1 event(s)."));
        QCOMPARE(r.examAnalytics.confidence_level, QStringLiteral("low_to_moderate"));
        QCOMPARE(r.examAnalytics.analytics_status, QStringLiteral("reviewed"));
        const QJsonObject manifest = QJsonDocument::fromJson(r.examAnalytics.analytics_json.toUtf8())
                                         .object().value("input_manifest").toObject();
        QCOMPARE(manifest.value("layer").toString(), QStringLiteral("reviewed"));
        QCOMPARE(manifest.value("algorithm").toString(), QStringLiteral("native-reviewed-heuristic-v1"));
        QCOMPARE(manifest.value("machine_run_uuid").toString(), QString());
        // A SHA-256 digest written in hex has 64 characters, and it is present although the
        // machine summary was not JSON.
        QCOMPARE(manifest.value("machine_summary_sha256").toString().size(), 64);
    }

    void repeatGroupsAndIssues()
    {
        auto raw = flatRowsReviewedAnalytics(3000);
        // Question 2 asked three times: significant, significant, inconclusive.
        const int starts[] = {200, 700, 1200};
        const quint16 rises[] = {1060, 1060, 1030};
        QVector<ExamQuestionEventRecord> events;
        QVector<ExamAlignmentSegmentRecord> segments;
        for (int i = 0; i < 3; ++i) {
            // One raised packet in a window of 100 is enough, as the rise is taken from the peak
            // and not from an average. A rise of 60 is significant, a rise of 30 inconclusive.
            setGsr(raw[starts[i] + 5], rises[i]);
            events << askEvent(i + 1, 2, 1);
            segments += windows(i + 1, starts[i], 100);
        }
        // Events 5 and 6 have no question id, so their wording is trimmed and lower-cased to form
        // the key. Both become "did you?" and land in one group of two.
        events << askEvent(4, 10, 2) << askEvent(5, 0, 0, " Did you? ") << askEvent(6, 0, 0, "did YOU?");
        // Five positions are below the limit of 10 usable packets, which makes the sole event of
        // issue 2 poor.
        segments += windows(4, 1700, 5); // poor
        const AnalyticsComputation r = reviewed(events, segments, {}, {}, raw);
        QCOMPARE(r.repeatGroups.size(), 3);
        // Groups come in text order of their keys, where "question_id:10" sorts before
        // "question_id:2" because 1 comes before 2.
        QCOMPARE(r.repeatGroups[0].canonical_key, QStringLiteral("question_id:10"));
        // One asking has nothing to agree with and is given 50%, not 100%.
        QCOMPARE(r.repeatGroups[0].summary_text, QStringLiteral("Reviewed repeat consistency=50% across 1 askings."));
        QCOMPARE(r.repeatGroups[1].canonical_key, QStringLiteral("question_id:2"));
        QCOMPARE(r.repeatGroups[1].consistency_state, QStringLiteral("mixed_repeat_consistency"));
        // Two of the three askings agree: 2 / 3 is 66.7%, rounded to 67%.
        QCOMPARE(r.repeatGroups[1].summary_text, QStringLiteral("Reviewed repeat consistency=67% across 3 askings."));
        QCOMPARE(r.repeatGroups[2].canonical_key, QStringLiteral("wording:did you?"));
        QCOMPARE(r.repeatGroups[2].repeat_count, 2);
        // Events 5 and 6 have issue id 0 and produce no issue row, so just issues 1 and 2 are
        // left.
        QCOMPARE(r.issueAnalytics.size(), 2);
        // Two significant askings outweigh one inconclusive asking. An even split, as in
        // exclusionsAndCorrections, ends as inconclusive.
        QCOMPARE(r.issueAnalytics[0].interpretation_state, QStringLiteral("significant_response_pattern"));
        QCOMPARE(r.issueAnalytics[0].consistency_summary, QStringLiteral("Reviewed repeat consistency=67%"));
        QCOMPARE(r.issueAnalytics[1].interpretation_state, QStringLiteral("poor_data_quality"));
        QCOMPARE(r.issueAnalytics[1].confidence_level, QStringLiteral("low"));
        QCOMPARE(r.issueAnalytics[1].limitations_text,
                 QStringLiteral("Some reviewed question windows remained poor-quality after correction."));
        // The significant issue sets the exam's headline even though the other issue has poor
        // data.
        QVERIFY(r.examAnalytics.machine_interpretation.startsWith(
            "Reviewed analytics show at least one issue with a significant response pattern"));
    }

    void noIssuesIsInconclusive()
    {
        // Issue id 0 leaves the exam without issue rows, and the exam text then falls back to the
        // inconclusive wording.
        const AnalyticsComputation r = reviewed({askEvent(1, 2, 0)}, windows(1, 200, 100), {}, {}, flatRowsReviewedAnalytics(500));
        QCOMPARE(r.examAnalytics.machine_interpretation,
                 QStringLiteral("Reviewed analytics remain inconclusive after applying corrected windows and exclusions."));
    }

    void heartRateSkipsExcludedBeats()
    {
        // One beat has its rate in hrRaw and the other in hr, so either field has to be accepted.
        // The mean of 60 and 90 is 75.
        PulseRecord a, b;
        a.time = 10;
        a.hrRaw = 60;
        b.time = 20;
        b.hr = 90;
        QCOMPARE(meanHeartRateExcluding({a, b}, 10, 20, {}), 75.0);
        // The beat at 20 is at the very end of the range and counted above, so the range includes
        // its end. Excluding it leaves 60.
        QCOMPARE(meanHeartRateExcluding({a, b}, 10, 20, {exclusion(1, 20, 20)}), 60.0);
        // A range whose start lies after its end contains no beats and gives 0.0 instead of a
        // division by zero.
        QCOMPARE(meanHeartRateExcluding({a, b}, 20, 10, {}), 0.0);
        // Positions below 0 are cut off and the end 5 is not included, which leaves 0 to 4. Taking
        // out 2 and 3 leaves three.
        QCOMPARE(countUsablePackets(-5, 5, 100, {exclusion(1, 2, 3)}), 3);
    }

    // The digest is rebuilt in another language from the byte layout alone, so a change to field
    // order, integer width or text encoding fails here. Such a change would also make digests
    // stored earlier stop matching.
    void windowInputDigestMatchesAnIndependentEncoder()
    {
        AnalyticsWindowCorrectionRecord c;
        c.event_id = 7;
        c.chart_id = 2;
        // The negative bound and the one above 65535 need signed 32-bit fields, and the accented
        // letter below needs real UTF-16.
        c.reviewed_baseline_start = -1;
        c.reviewed_recovery_end = 70000;
        AnalyticsSegmentExclusionRecord x = exclusion(7, 5, 9);
        x.exclusion_type = QStringLiteral("tousse é");
        const QVector<ExamAlignmentSegmentRecord> segments{segment(7, "response_window", 3, 4)};
        // The layout is a tag, then corrections, exclusions and segments, each list led by a
        // 64-bit count. Numbers are big-endian, and text is led by its length in bytes: the eight
        // characters of the exclusion type give a length of 16.
        const QString script = QStringLiteral(
            "import hashlib,struct\n"
            "def s(t):\n"
            "    b=t.encode('utf-16-be')\n"
            "    return struct.pack('>I',len(b))+b\n"
            "d=s('native-review-window-inputs-1')+struct.pack('>q',1)+struct.pack('>8i',7,2,-1,0,0,0,0,70000)\n"
            "d+=struct.pack('>q',1)+struct.pack('>4i',7,0,5,9)+s('tousse \\u00e9')\n"
            "d+=struct.pack('>q',1)+struct.pack('>5i',7,0,7,3,4)+s('response_window')\n"
            "print(hashlib.sha256(d).hexdigest())\n");
        QProcess p;
        p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script});
        // There is no time limit on the wait. It returns false when python3 cannot be started, and
        // the length check below catches a script that ended without printing a digest.
        QVERIFY(p.waitForFinished(-1));
        const QString expected = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        QCOMPARE(expected.size(), 64);
        QCOMPARE(buildReviewWindowInputs({c}, {x}, segments), expected);
        // Leaving out the correction must change the digest, which shows that the list is really
        // part of it.
        QVERIFY(buildReviewWindowInputs({}, {x}, segments) != expected);
    }

    void changeLevels_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("reviewed");
        QTest::addColumn<bool>("corrected");
        QTest::addColumn<int>("exclusions");
        QTest::addColumn<QString>("level");
        // interpretation|confidence|quality
        QTest::newRow("no reviewed layer, low") << "inconclusive|low|fully_usable" << "||" << false << 0 << "no_meaningful_change";
        QTest::newRow("no reviewed layer, moderate") << "inconclusive|moderate|fully_usable" << "||" << false << 0 << "major_change";
        QTest::newRow("no reviewed layer, low, excluded") << "inconclusive|low|fully_usable" << "||" << false << 1 << "moderate_change";
        QTest::newRow("quality changed") << "inconclusive|moderate|fully_usable" << "inconclusive|moderate|partially_contaminated"
                                         << false << 0 << "major_change";
        // The steps of confidence are low, low_to_moderate and moderate. One step down is a
        // moderate change, two steps a major one.
        QTest::newRow("confidence one step") << "inconclusive|moderate|fully_usable" << "inconclusive|low_to_moderate|fully_usable"
                                             << false << 0 << "moderate_change";
        QTest::newRow("confidence two steps") << "inconclusive|moderate|fully_usable" << "inconclusive|low|fully_usable"
                                              << false << 0 << "major_change";
        // A corrected window or an exclusion is worth reporting by itself, even when the three
        // results are equal.
        QTest::newRow("corrected only") << "inconclusive|moderate|fully_usable" << "inconclusive|moderate|fully_usable"
                                        << true << 0 << "moderate_change";
        QTest::newRow("two exclusions") << "inconclusive|moderate|fully_usable" << "inconclusive|moderate|fully_usable"
                                        << false << 2 << "moderate_change";
        QTest::newRow("interpretation flipped") << "inconclusive|moderate|fully_usable" << "significant_response_pattern|moderate|fully_usable"
                                                << false << 0 << "interpretation_state_change";
        QTest::newRow("unchanged") << "inconclusive|moderate|fully_usable" << "inconclusive|moderate|fully_usable"
                                   << false << 0 << "no_meaningful_change";
    }

    void changeLevels()
    {
        QFETCH(QString, machine);
        QFETCH(QString, reviewed);
        QFETCH(bool, corrected);
        QFETCH(int, exclusions);
        QFETCH(QString, level);
        const QStringList m = machine.split('|');
        const QStringList r = reviewed.split('|');
        QVector<AnalyticsWindowCorrectionRecord> corrections;
        if (corrected) {
            AnalyticsWindowCorrectionRecord c;
            c.event_id = 1;
            c.reviewed_response_start = 5;
            c.reviewed_response_end = 9;
            corrections << c;
        }
        QVector<AnalyticsSegmentExclusionRecord> xs;
        for (int i = 0; i < exclusions; ++i)
            xs << exclusion(1, i, i);
        QVector<QuestionAnalyticsRecord> reviewedResults;
        // An empty first part leaves the reviewed list empty, which is the case of a pass that has
        // not been run.
        if (!r[0].isEmpty())
            reviewedResults << result(1, r[0], r[1], r[2]);
        QVector<QuestionAnalyticsDiff> diffs;
        buildQuestionAnalyticsDiffs({askEvent(1, 3, 1)}, windows(1, 100, 50), {result(1, m[0], m[1], m[2])},
                                    reviewedResults, corrections, xs, diffs);
        QCOMPARE(diffs.size(), 1);
        QCOMPARE(diffs[0].change_level, level);
        QCOMPARE(diffs[0].material_change, level != QLatin1String("no_meaningful_change"));
        QCOMPARE(diffs[0].machine_window_summary, QStringLiteral("baseline 60-100, response 100-150, recovery 150-250"));
        // The correction sets the response bounds alone, so the other two pairs show as 0-0 and
        // are not filled from the machine windows. Without a correction both summaries are the
        // same.
        QCOMPARE(diffs[0].reviewed_window_summary,
                 corrected ? QStringLiteral("baseline 0-0, response 5-9, recovery 0-0") : diffs[0].machine_window_summary);
        QCOMPARE(diffs[0].exclusion_summary, exclusions ? QStringLiteral("%1 reviewed exclusion interval(s)").arg(exclusions)
                                                        : QStringLiteral("No exclusions"));
    }

    void issueAndExamDiffs()
    {
        QuestionAnalyticsDiff material;
        material.issue_id = 1;
        material.material_change = true;
        IssueAnalyticsRecord machine;
        machine.issue_id = 1;
        machine.interpretation_state = QStringLiteral("inconclusive");
        machine.confidence_level = QStringLiteral("moderate");
        IssueAnalyticsRecord other = machine;
        other.issue_id = 2;
        IssueAnalyticsRecord reviewedTwo = other;
        reviewedTwo.confidence_level = QStringLiteral("low_to_moderate");
        QVector<IssueAnalyticsDiff> issues;
        // Issue 1 has equal results and is raised by the material question diff. Issue 2 has no
        // question diff and is raised by one step of confidence.
        buildIssueAnalyticsDiffs({machine, other}, {machine, reviewedTwo}, {material}, issues);
        QCOMPARE(issues.size(), 2);
        QCOMPARE(issues[0].change_level, QStringLiteral("moderate_change"));
        QCOMPARE(issues[0].explanation_text,
                 QStringLiteral("One or more reviewed question diffs conflict with the machine issue support pattern."));
        QCOMPARE(issues[0].changed_question_count, 1);
        QCOMPARE(issues[1].change_level, QStringLiteral("moderate_change"));
        QCOMPARE(issues[1].explanation_text,
                 QStringLiteral("Reviewed issue summary remained aligned with the machine issue result."));
        // The same list is passed again, and index 0 must now be the new diff: the call replaces
        // what the list held.
        buildIssueAnalyticsDiffs({machine}, {}, {}, issues);
        QCOMPARE(issues[0].reviewed_availability_text, QStringLiteral("No reviewed issue recalculation is available yet."));
        QCOMPARE(issues[0].change_level, QStringLiteral("major_change"));

        ExamAnalyticsRecord m, r;
        // The machine record has no exam id, so the diff has to take the 8 from the reviewed
        // record.
        m.exam_id = 0;
        r.exam_id = 8;
        m.machine_interpretation = r.machine_interpretation = QStringLiteral("same");
        m.confidence_level = r.confidence_level = QStringLiteral("moderate");
        m.physiological_summary = QStringLiteral("a");
        r.physiological_summary = QStringLiteral("b");
        ExamAnalyticsDiff exam;
        exam.material_change = true;
        buildExamAnalyticsDiff(m, r, {material}, exam);
        QCOMPARE(exam.exam_id, 8);
        QCOMPARE(exam.change_level, QStringLiteral("moderate_change"));
        QVERIFY(exam.material_change);
        QCOMPARE(exam.explanation_text,
                 QStringLiteral("Reviewed pass changed one or more question-level outcomes without fully "
                                "reversing the overall exam interpretation."));
        QCOMPARE(exam.physiological_change_text, QStringLiteral("Reviewed physiological summary differs from machine summary."));
        QCOMPARE(exam.data_quality_change_text, QStringLiteral("No data-quality summary change."));
        // Without a material question diff the level returns to no change, although the
        // physiological summaries still differ. The flag left true by the call before must be
        // cleared too.
        buildExamAnalyticsDiff(m, r, {}, exam);
        QVERIFY(!exam.material_change);
        QCOMPARE(exam.change_level, QStringLiteral("no_meaningful_change"));
    }
};

// Runs the slots with a core application only, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_ReviewedAnalytics)
#include "tst_ReviewedAnalytics.moc"
