// The machine pass over synthetic sessions whose windows and channel values are known, so that
// every threshold can be put exactly on its edge.
#include "workflow/service/MachineAnalytics.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// N rows of flat channels: bvp 500, gsr 1000, resp and resp2 2000, pressure 100.
QVector<ClassicDatabase::ChartRow> flatRowsMachineAnalytics(int n)
{
    // With flat channels the baseline equals the response, so a delta can only come from a packet
    // that a test changes.
    QVector<ClassicDatabase::ChartRow> rows(n);
    for (ClassicDatabase::ChartRow &row : rows) {
        row.fill(0);
        // A row holds 16-bit words with the low byte first: 1000 is 0x03E8, stored as E8 and then
        // 03.
        auto put = [&](int word, quint16 v) {
            row[2 * word] = quint8(v & 0xff);
            row[2 * word + 1] = quint8(v >> 8);
        };
        put(MachineAnalytics::Bvp, 500);
        put(MachineAnalytics::Gsr, 1000);
        put(MachineAnalytics::Resp, 2000);
        put(MachineAnalytics::Resp2, 2000);
        put(MachineAnalytics::Pressure, 100);
    }
    return rows;
}

// Overwrites one channel of one packet and leaves the others alone. 'word' counts 16-bit channels,
// not bytes, and the byte order must match that of flatRowsMachineAnalytics.
void setWord(ClassicDatabase::ChartRow &row, int word, quint16 v)
{
    row[2 * word] = quint8(v & 0xff);
    row[2 * word + 1] = quint8(v >> 8);
}

// Builds one asked question. Its packet number also serves as event id and sequence number, so
// events of one run need different 'asked' values.
ExamQuestionEventRecord ask(int asked, const QString &captureState = QStringLiteral("captured"),
                            int questionId = 1, int issueId = 1)
{
    ExamQuestionEventRecord e;
    e.exam_id = 5;
    e.event_id = asked; // distinct per test
    e.sequence_no = asked;
    e.asked_package_no = asked;
    // The answer follows ten packets later. The response window runs 160 packets beyond the
    // answer, so an ask at 100 is analysed from 100 to 270 if the recording is long enough.
    e.answered_package_no = asked + 10;
    e.capture_state = captureState;
    e.question_id = questionId;
    e.issue_id = issueId;
    return e;
}

// Runs the pass without a database. The defaults give no pulse records, default governance and no
// issue records, so a test names only what it is about.
AnalyticsComputation runMachineAnalytics(const QVector<ExamQuestionEventRecord> &events,
                         const QVector<ClassicDatabase::ChartRow> &raw,
                         const QVector<PulseRecord> &heart = {},
                         const GovernanceSummary &governance = GovernanceSummary(),
                         const QVector<IncidentIssueRecord> &issues = {})
{
    ExamRecord exam;
    exam.exam_id = 5;
    exam.legacy_session_id = 9;
    AnalyticsComputation result;
    // The exam id is the same in the exam, its analytics record and the events that ask builds.
    result.examAnalytics.exam_id = 5;
    // The events enter through the same object that carries the results out, so they must be set
    // before the call.
    result.events = events;
    analyseMachineEvents(result, exam, issues, governance, raw, heart, QJsonObject());
    return result;
}

// Text that is not a JSON object gives an empty one, whose lookups return 0 or an empty string.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

}

// Holds no state: each slot builds its own rows and events. The packet numbers are chosen so that
// a window or score falls exactly on, or one step beyond, a limit.
class tst_MachineAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void channelStatisticsOfEmptyRanges()
    {
        const auto raw = flatRowsMachineAnalytics(5);
        // A range whose end is not beyond its start is empty and yields 0, not a division by zero.
        // The same goes for a start at or past the last row, as in the next check.
        QCOMPARE(meanChannel(raw, 3, 3, MachineAnalytics::Gsr), 0.0);
        QCOMPARE(meanChannel(raw, 5, 9, MachineAnalytics::Gsr), 0.0);
        QCOMPARE(maxChannel(raw, 4, 2, MachineAnalytics::Gsr), 0.0);
        // An end past the recording is cut to the five rows there are, so the mean covers rows 3
        // and 4.
        QCOMPARE(meanChannel(raw, 3, 99, MachineAnalytics::Gsr), 1000.0);
        QCOMPARE(meanHeartRate({}, 0, 10), 0.0);
        PulseRecord a, b;
        a.time = 4;
        a.hr = 60;
        a.hrRaw = 0; // hr stands in
        b.time = 10;
        b.hrRaw = 80;
        // Both ends belong to a pulse range: the records at 4 and 10 count, and (60 + 80) / 2 is
        // 70. This differs from the packet ranges above, where the end is left out.
        QCOMPARE(meanHeartRate({a, b}, 4, 10), 70.0);
        // Both records lie just outside 5 to 9, so no heart rate is found.
        QCOMPARE(meanHeartRate({a, b}, 5, 9), 0.0);
        QCOMPARE(meanHeartRate({a, b}, 10, 4), 0.0);
        // Starting from -1 shows that the function sets both numbers even when there is nothing to
        // search.
        int first = -1, last = -1;
        findArtifactWindow({}, 0, 10, 1, first, last);
        QCOMPARE(first, 0);
        QCOMPARE(last, 0);
    }

    void responseLength_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("quality");
        // The response should run from 100 to 270 but is cut at the end of the recording: 110 rows
        // leave ten packets and 111 leave eleven, the first usable length.
        QTest::newRow("10 packets is poor") << 110 << "poor_data_quality";
        QTest::newRow("11 packets is usable") << 111 << "fully_usable";
    }

    void responseLength()
    {
        QFETCH(int, rows);
        QFETCH(QString, quality);
        const AnalyticsComputation r = runMachineAnalytics({ask(100)}, flatRowsMachineAnalytics(rows));
        QVERIFY(r.ok);
        const QuestionAnalyticsRecord &q = r.questionAnalytics.first();
        QCOMPARE(q.quality_state, quality);
        // The stored window is checked too, so the verdict is known to come from the cut length.
        const QJsonObject f = json(r.signalFeatures.first().feature_json);
        QCOMPARE(f.value("response_start_package").toInt(), 100);
        QCOMPARE(f.value("response_end_package").toInt(), rows);
        if (quality == QLatin1String("poor_data_quality")) {
            // A short response is reported as not assessable, which keeps it apart from a measured
            // but minimal reaction.
            QCOMPARE(q.reaction_strength, QStringLiteral("not_assessable"));
            QCOMPARE(q.interpretation_state, QStringLiteral("poor_data_quality"));
            QCOMPARE(q.confidence_level, QStringLiteral("low"));
            QCOMPARE(f.value("composite_score").toDouble(), 0.0);
        }
    }

    void askBeyondTheRecording()
    {
        // A = 200 > N + 40 with N = 150: baseline start above its end, everything clamped to N.
        const AnalyticsComputation r = runMachineAnalytics({ask(200)}, flatRowsMachineAnalytics(150));
        const QJsonObject f = json(r.signalFeatures.first().feature_json);
        // The baseline start is the ask less 40 and stays at 160, beyond the end at 150.
        QCOMPARE(f.value("baseline_start_package").toInt(), 160);
        QCOMPARE(f.value("baseline_end_package").toInt(), 150);
        QCOMPARE(f.value("recovery_end_package").toInt(), 150);
        QCOMPARE(r.questionAnalytics.first().interpretation_state, QStringLiteral("poor_data_quality"));
        // Such an inverted range has no packets, so both values are 0 although the channel itself
        // is flat at 2000.
        QCOMPARE(r.signalFeatures.first().respiration_summary,
                 QStringLiteral("Respiration suppression=0.0, baseline=0.0"));
    }

    void compositeThresholds_data()
    {
        QTest::addColumn<int>("gsrRise");
        QTest::addColumn<int>("pressureRise");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("strength");
        QTest::addColumn<QString>("interpretation");
        QTest::addColumn<QString>("confidence");
        // The score is the GSR rise over 20, so a rise of 10 gives 0.5. Strength and
        // interpretation have separate limits, and the rows step over them one at a time.
        QTest::newRow("0.5 mild") << 10 << 0 << "captured" << "mild" << "no_significant_response_pattern" << "moderate";
        // At 1.0 the interpretation changes while the strength stays mild.
        QTest::newRow("1.0 inconclusive") << 20 << 0 << "captured" << "mild" << "inconclusive" << "moderate";
        // At 1.5 the strength changes while the interpretation stays inconclusive.
        QTest::newRow("1.5 moderate") << 30 << 0 << "captured" << "moderate" << "inconclusive" << "moderate";
        // At 2.5 the interpretation becomes significant, though the strength turns strong only at
        // 3.0.
        QTest::newRow("2.5 significant, high") << 50 << 0 << "exact_runtime_marker" << "moderate"
                                               << "significant_response_pattern" << "high";
        // The signal is that of the row above; only the capture state differs, and it lowers the
        // confidence.
        QTest::newRow("2.5 partial is moderate") << 50 << 0 << "partial_capture" << "moderate"
                                                 << "significant_response_pattern" << "moderate";
        // Backfilled timing lowers the confidence further and also changes the quality state,
        // which the test checks apart from the table.
        QTest::newRow("2.5 reconstructed") << 50 << 0 << "backfilled" << "moderate"
                                           << "significant_response_pattern" << "low_to_moderate";
        QTest::newRow("3.0 strong") << 60 << 0 << "captured" << "strong" << "significant_response_pattern" << "high";
        // A pressure rise of 20 gives 0 - 20/250 = -0.08. It stays under the artifact floor, so
        // the quality is still fully usable.
        QTest::newRow("negative") << 0 << 20 << "captured" << "minimal" << "no_significant_response_pattern" << "moderate";
    }

    void compositeThresholds()
    {
        QFETCH(int, gsrRise);
        QFETCH(int, pressureRise);
        QFETCH(QString, capture);
        QFETCH(QString, strength);
        QFETCH(QString, interpretation);
        QFETCH(QString, confidence);
        // 400 rows leave room for the response to 270 and the recovery after it, so no window is
        // cut.
        auto raw = flatRowsMachineAnalytics(400);
        // Packets 150 and 160 lie in the response and after the baseline of 60 to 100, so the
        // baseline stays flat and the rise is exactly the delta.
        setWord(raw[150], MachineAnalytics::Gsr, quint16(1000 + gsrRise));
        setWord(raw[160], MachineAnalytics::Pressure, quint16(100 + pressureRise));
        const AnalyticsComputation r = runMachineAnalytics({ask(100, capture)}, raw);
        const QuestionAnalyticsRecord &q = r.questionAnalytics.first();
        QCOMPARE(q.reaction_strength, strength);
        QCOMPARE(q.interpretation_state, interpretation);
        if (capture == QLatin1String("backfilled"))
            QCOMPARE(q.quality_state, QStringLiteral("low_confidence_alignment"));
        else
            QCOMPARE(q.quality_state, QStringLiteral("fully_usable"));
        QCOMPARE(q.confidence_level, confidence);
        // For example, a GSR rise of 50 without pressure gives 2.5. The rows change no other
        // channel, so nothing else adds to the score.
        const double expected = gsrRise / 20.0 - pressureRise / 250.0;
        QCOMPARE(json(q.analytics_json).value("composite_score").toDouble(), expected);
    }

    void movementLevels_data()
    {
        QTest::addColumn<int>("rise");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<QString>("severity");
        // A delta of 24 is still reported in the movement summary but makes no artifact segment;
        // the empty severity stands for that.
        QTest::newRow("24 below the artifact floor") << 24 << "fully_usable" << "";
        QTest::newRow("60") << 60 << "partially_contaminated" << "moderate";
        QTest::newRow("120") << 120 << "partially_contaminated" << "moderate";
        // Severity turns high just above 120, while the ask remains usable.
        QTest::newRow("121") << 121 << "partially_contaminated" << "high";
        QTest::newRow("150 still usable") << 150 << "partially_contaminated" << "high";
        // Just above 150 the ask as a whole counts as poor. Quality and severity thus have
        // different limits.
        QTest::newRow("151 poor") << 151 << "poor_data_quality" << "high";
    }

    void movementLevels()
    {
        QFETCH(int, rise);
        QFETCH(QString, quality);
        QFETCH(QString, severity);
        auto raw = flatRowsMachineAnalytics(400);
        // Two neighbouring packets are raised, so the artifact window must be 170 to 171, with its
        // end being the last raised packet and not the one after it.
        setWord(raw[170], MachineAnalytics::Pressure, quint16(100 + rise));
        setWord(raw[171], MachineAnalytics::Pressure, quint16(100 + rise));
        const AnalyticsComputation r = runMachineAnalytics({ask(100)}, raw);
        QCOMPARE(r.questionAnalytics.first().quality_state, quality);
        // Stays empty if no artifact segment is found, which is what the row with 24 expects.
        QString artifact;
        for (const ExamAlignmentSegmentRecord &s : r.alignmentSegments)
            if (s.segment_type == QLatin1String("artifact_window")) {
                QCOMPARE(s.start_package_no, 170);
                QCOMPARE(s.end_package_no, 171);
                QCOMPARE(s.source_type, QStringLiteral("pressure_artifact_detection"));
                artifact = json(s.segment_json).value("severity").toString();
                QCOMPARE(json(s.segment_json).value("movement_delta").toInt(), rise);
            }
        QCOMPARE(artifact, severity);
        QCOMPARE(r.signalFeatures.first().movement_summary,
                 QStringLiteral("Movement/artifact delta=%1.0").arg(rise));
        // The artifact must also reach the text shown with the result, whether the ask is still
        // usable or poor.
        if (!severity.isEmpty())
            QVERIFY(r.questionAnalytics.first().limitations_text.contains(
                "An explicit artifact window overlaps the analyzed response segment."));
    }

    void runGaps_data()
    {
        QTest::addColumn<int>("secondAsk");
        QTest::addColumn<int>("secondRun");
        // The gap is counted from ask to ask: 550 - 100 = 450 still belongs to the first run, and
        // one packet more starts the next.
        QTest::newRow("450 apart: one run") << 550 << 1;
        QTest::newRow("451 apart: a new run") << 551 << 2;
    }

    void runGaps()
    {
        QFETCH(int, secondAsk);
        QFETCH(int, secondRun);
        // With 1200 rows the windows of the second ask fit as well, so only the gap differs
        // between the rows.
        const AnalyticsComputation r = runMachineAnalytics({ask(100), ask(secondAsk)}, flatRowsMachineAnalytics(1200));
        QCOMPARE(json(r.questionAnalytics[0].analytics_json).value("run_no").toInt(), 1);
        QCOMPARE(json(r.questionAnalytics[1].analytics_json).value("run_no").toInt(), secondRun);
        QVector<ExamAlignmentSegmentRecord> runs;
        for (const ExamAlignmentSegmentRecord &s : r.alignmentSegments)
            if (s.segment_type == QLatin1String("run_context"))
                runs << s;
        // Each ask gets its own run_context segment, so there are two even when both belong to one
        // run.
        QCOMPARE(runs.size(), 2);
        // A run starts with the baseline of its first ask: 100 - 40 = 60 if shared, or 551 - 40 =
        // 511 for a new run.
        QCOMPARE(runs[1].start_package_no, secondRun == 1 ? 60 : secondAsk - 40);
        QCOMPARE(runs[1].timing_confidence, QStringLiteral("reconstructed"));
        QCOMPARE(runs[1].segment_json, QStringLiteral("{\"run_no\":%1}").arg(secondRun));
    }

    void segmentsAndTextsOfOneAsk()
    {
        auto raw = flatRowsMachineAnalytics(600);
        // One raised GSR packet and one lowered respiration packet are enough, because the peak
        // and the lowest value count and not the window's mean.
        setWord(raw[150], MachineAnalytics::Gsr, 1050);
        setWord(raw[140], MachineAnalytics::Resp, 1400);
        PulseRecord before, after;
        // Packet 80 falls in the baseline and 200 in the response, so each window has exactly one
        // heart rate and the delta is 85 - 70.
        before.time = 80;
        before.hrRaw = 70;
        after.time = 200;
        after.hrRaw = 85;
        ExamQuestionEventRecord e = ask(100);
        // Zero means that no answer was marked. The pass then assumes one 25 packets after the
        // ask, at 125.
        e.answered_package_no = 0;
        e.capture_note = QStringLiteral("Operator note.");
        const AnalyticsComputation r = runMachineAnalytics({e}, raw, {before, after});
        // Baseline, response, recovery and run context. The pressure channel is flat, so no
        // artifact segment joins them.
        QCOMPARE(r.alignmentSegments.size(), 4);
        QCOMPARE(r.alignmentSegments[0].segment_type, QStringLiteral("baseline_window"));
        QCOMPARE(r.alignmentSegments[0].start_package_no, 60);
        QCOMPARE(r.alignmentSegments[0].end_package_no, 100);
        QCOMPARE(r.alignmentSegments[1].end_package_no, 285); // B = A + 25, + 160
        // Recovery begins where the response ends and lasts 100 packets.
        QCOMPARE(r.alignmentSegments[2].start_package_no, 285);
        QCOMPARE(r.alignmentSegments[2].end_package_no, 385);
        QCOMPARE(r.alignmentSegments[0].source_type, QStringLiteral("runtime_capture"));
        const QuestionSignalFeatureRecord &f = r.signalFeatures.first();
        // The suppression is the baseline of 2000 less the lowest response value of 1400.
        QCOMPARE(f.respiration_summary, QStringLiteral("Respiration suppression=600.0, baseline=2000.0"));
        QCOMPARE(f.cardio_summary, QStringLiteral("Cardio delta=15.0, baseline HR=70.0, reaction HR=85.0"));
        QCOMPARE(f.electrodermal_summary, QStringLiteral("GSR delta=50.0, baseline=1000.0, peak=1050.0"));
        QCOMPARE(f.baseline_summary, QStringLiteral("Baseline deviation composite=614.0"));
        // The assumed answer packet is used for the windows only; the stored number stays 0, so it
        // cannot be mistaken for a captured marker.
        QCOMPARE(json(f.feature_json).value("answered_package_no").toInt(), 0);
        // The operator's note comes first and the generated limitation is added after it.
        QCOMPARE(r.questionAnalytics.first().limitations_text,
                 QStringLiteral("Operator note. No explicit answer marker was captured for this ask; "
                                "the analytic response window is approximate."));
    }

    void repeatGroupsIssuesAndExam()
    {
        auto raw = flatRowsMachineAnalytics(3000);
        // Three askings of question 7: significant, significant, inconclusive.
        const int asks[] = {100, 700, 1300};
        // Over 20 these give scores of 3.0, 3.0 and 1.5, so two askings agree and the third does
        // not.
        const int rises[] = {60, 60, 30};
        QVector<ExamQuestionEventRecord> events;
        for (int i = 0; i < 3; ++i) {
            // Fifty packets after each ask is inside its own response and outside the windows of
            // the other asks.
            setWord(raw[asks[i] + 50], MachineAnalytics::Gsr, quint16(1000 + rises[i]));
            events << ask(asks[i], QStringLiteral("captured"), 7, 1);
        }
        // Two unmapped asks whose wordings differ in case and blanks; question 10 sorts before 7.
        ExamQuestionEventRecord a = ask(1900, QStringLiteral("captured"), 0, 2);
        // Question id 0 makes the wording the key of the group. Trimmed and in lower case, this
        // text equals the one of the next ask.
        a.actual_wording_used = QStringLiteral("  Did You Take It?\t");
        ExamQuestionEventRecord b = ask(2500, QStringLiteral("captured"), 0, 2);
        b.actual_wording_used = QStringLiteral("did you take it?");
        // Issue id 0 means no issue: this ask counts in the exam and in the repeat groups but in
        // no issue.
        events << a << b << ask(2800, QStringLiteral("captured"), 10, 0);
        GovernanceSummary governance;
        governance.status = QStringLiteral("warning");
        governance.legalReviewRequired = true;
        governance.activeBlockerCount = 1;
        governance.policyBlockCount = 2;
        governance.activeWarningCount = 3;
        governance.overrideCount = 4;
        IncidentIssueRecord issue;
        issue.issue_id = 1;
        issue.issue_title = QStringLiteral("Cash box");
        // Only issue 1 is given a record, so issue 2 has to be described without a title.
        const AnalyticsComputation r = runMachineAnalytics(events, raw, {}, governance, {issue});

        QCOMPARE(r.repeatGroups.size(), 3);
        // Keys are ordered as text, which puts "question_id:10" before "question_id:7" and the
        // wording keys last.
        QCOMPARE(r.repeatGroups[0].canonical_key, QStringLiteral("question_id:10"));
        QCOMPARE(r.repeatGroups[0].consistency_state, QStringLiteral("single"));
        QCOMPARE(r.repeatGroups[1].canonical_key, QStringLiteral("question_id:7"));
        QCOMPARE(r.repeatGroups[1].consistency_state, QStringLiteral("mixed_repeat_consistency"));
        // Two of three askings agree: 2/3 is shown as 67% and lies between the limits for weak and
        // strong.
        QCOMPARE(r.repeatGroups[1].summary_text,
                 QStringLiteral("Repeat presentations=3, consistency=67% (mixed_repeat_consistency)."));
        QCOMPARE(r.repeatGroups[2].canonical_key, QStringLiteral("wording:did you take it?"));
        QCOMPARE(r.repeatGroups[2].repeat_count, 2);
        // Both asks have flat signals and so the same interpretation: two of two agree.
        QCOMPARE(r.repeatGroups[2].consistency_state, QStringLiteral("strong_repeat_consistency"));
        // Group key and count are written back into each member, so one question's record can be
        // read without its group.
        const QJsonObject member = json(r.questionAnalytics[0].analytics_json);
        QCOMPARE(member.value("repeat_group_key").toString(), QStringLiteral("question_id:7"));
        QCOMPARE(member.value("repeat_count").toInt(), 3);
        QCOMPARE(r.questionAnalytics[0].consistency_score, 2.0 / 3.0);

        // Six asks, but only issues 1 and 2; the ask without an issue forms no entry.
        QCOMPARE(r.issueAnalytics.size(), 2);
        const IssueAnalyticsRecord &first = r.issueAnalytics[0];
        QCOMPARE(first.issue_id, 1);
        // Two significant responses outweigh the single inconclusive one for the issue as a whole.
        QCOMPARE(first.interpretation_state, QStringLiteral("significant_response_pattern"));
        QCOMPARE(first.confidence_level, QStringLiteral("moderate"));
        QCOMPARE(first.reaction_pattern_summary,
                 QStringLiteral("Question events analyzed=3, significant=2, no-significant=0, "
                                "inconclusive=1, poor-quality=0."));
        QCOMPARE(first.consistency_summary, QStringLiteral("Repeated-question consistency=67%"));
        QCOMPARE(first.explanation_text,
                 QStringLiteral("Issue 'Cash box' was aggregated from the machine-assisted "
                                "per-question signal summaries."));
        // Without a record there is no title to quote, so a general sentence is used.
        QCOMPARE(r.issueAnalytics[1].explanation_text,
                 QStringLiteral("This issue was aggregated from the machine-assisted per-question "
                                "signal summaries."));

        const ExamAnalyticsRecord &x = r.examAnalytics;
        // All six asks count here, including the one that belongs to no issue, and single askings
        // count as repeat groups.
        QCOMPARE(x.physiological_summary,
                 QStringLiteral("Analyzed 6 asked-question event(s) across 2 issue grouping(s), with 3 "
                                "repeat-group comparison(s)."));
        QVERIFY(x.machine_interpretation.startsWith("Machine-assisted analytics show at least one issue"));
        QCOMPARE(x.confidence_level, QStringLiteral("low"));
        // The blockers shown are the active ones and the policy blocks together, 1 + 2 = 3;
        // warnings and overrides pass through unchanged.
        QCOMPARE(x.governance_snapshot,
                 QStringLiteral("State=warning; active_blockers=3; active_warnings=3; overrides=4; "
                                "legal_review_required=yes"));
        QCOMPARE(x.procedural_quality_summary,
                 QStringLiteral("Workflow governance shows active legal/compliance review context; "
                                "interpret analytics within that procedural limitation."));
        QCOMPARE(x.limitations_text, QStringLiteral("Legal/compliance review remains active in the workflow path."));
        const QJsonObject summary = json(x.analytics_json);
        QCOMPARE(summary.value("question_event_count").toInt(), 6);
        QCOMPARE(summary.value("significant_issues").toInt(), 1);
        // Only the wording group is strong: question 7 is mixed and question 10 was asked once.
        QCOMPARE(summary.value("strong_repeat_group_count").toInt(), 1);
        // The result names the layer and algorithm that made it, so a stored analysis can be told
        // from one made another way.
        const QJsonObject manifest = summary.value("input_manifest").toObject();
        QCOMPARE(manifest.value("layer").toString(), QStringLiteral("machine"));
        QCOMPARE(manifest.value("algorithm").toString(), QStringLiteral("native-heuristic-v2"));
        QCOMPARE(r.message, QStringLiteral("Post-exam analytics were generated."));
    }

    void examWithoutIssues()
    {
        // The ask itself is usable, but issue id 0 leaves the exam without an issue to judge.
        const AnalyticsComputation r = runMachineAnalytics({ask(100, "captured", 1, 0)}, flatRowsMachineAnalytics(400));
        QVERIFY(r.issueAnalytics.isEmpty());
        // Having no issues must read as inconclusive, not as an absence of reactions.
        QCOMPARE(r.examAnalytics.machine_interpretation,
                 QStringLiteral("Machine-assisted analytics remain inconclusive due to mixed "
                                "question-level responses and/or quality limitations."));
        QCOMPARE(r.examAnalytics.confidence_level, QStringLiteral("low"));
    }

    void repeatConsistencyEdges_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("agreeing");
        QTest::addColumn<QString>("state");
        // A single asking has nothing to agree with, so it gets its own state and a neutral score
        // of 0.5 instead of 1/1.
        QTest::newRow("single") << 1 << 1 << "single";
        // 4/5 is exactly the limit and already strong, while 3/4 in the next row is mixed.
        QTest::newRow("0.8") << 5 << 4 << "strong_repeat_consistency";
        QTest::newRow("0.75") << 4 << 3 << "mixed_repeat_consistency";
        // 11/20 is exactly the lower limit and still mixed; 1/2 in the next row falls below it.
        QTest::newRow("0.55") << 20 << 11 << "mixed_repeat_consistency";
        QTest::newRow("0.5") << 2 << 1 << "weak_repeat_consistency";
    }

    void repeatConsistencyEdges()
    {
        QFETCH(int, members);
        QFETCH(int, agreeing);
        QFETCH(QString, state);
        // A value outside the range of 0 to 1, so a score that was never set would be noticed.
        double score = -1;
        QString got;
        repeatConsistency(members, agreeing, score, got);
        QCOMPARE(got, state);
        QCOMPARE(score, members == 1 ? 0.5 : double(agreeing) / members);
    }

    void numbersIgnoreTheLocale()
    {
        // French writes a decimal comma, which would show up in the texts if the formatting
        // followed the default locale.
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        QCOMPARE(formatFixed(1234.56, 1), QStringLiteral("1234.6"));
        // Rounding -0.04 to one place could leave "-0.0"; the sign of a zero must be dropped.
        QCOMPARE(formatFixed(-0.04, 1), QStringLiteral("0.0"));
        QCOMPARE(formatFixed(66.6667, 0), QStringLiteral("67"));
        // The default locale belongs to the whole process, so it is set back to the C locale.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(tst_MachineAnalytics)
#include "tst_MachineAnalytics.moc"
