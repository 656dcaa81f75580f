// What the analytics tab's cards, cells, detail and state lines say in each state, over
// hand-built layers, including a French default locale for the number format.
#include "workflow/exam/PostExamAnalyticsTexts.h"

#include "tests/next/InterfaceRowsTranslator.h"
#include "workflow/service/AnalyticsComparison.h"

#include <QCoreApplication>
#include <QLocale>
#include <QtTest>

namespace {

// The sequence number equals the event id and no wording is set, so a row's first cell shows the
// id and the question text has to come from the snapshot or a fallback.
ExamQuestionEventRecord event(int id, int questionId, const QString &capture = QStringLiteral("captured"))
{
    ExamQuestionEventRecord e;
    e.event_id = id;
    e.exam_id = 9;
    e.sequence_no = id;
    e.question_id = questionId;
    e.capture_state = capture;
    e.answer_text = QStringLiteral("No");
    return e;
}

// Fills the fields the tests do not vary with fixed values that reappear in the expected cells:
// "mild" becomes "Mild response" and 0.5 becomes "0.50".
QuestionAnalyticsRecord analytics(int eventId, const QString &interpretation, const QString &quality,
                                  const QString &confidence)
{
    QuestionAnalyticsRecord a;
    a.exam_id = 9;
    a.event_id = eventId;
    a.interpretation_state = interpretation;
    a.quality_state = quality;
    a.confidence_level = confidence;
    a.reaction_strength = QStringLiteral("mild");
    a.consistency_score = 0.5;
    // The %2 is deliberate content: if the text were filled into a template by chained arg()
    // calls, a later call would replace it. The detail test expects it back unchanged.
    a.explanation_text = QStringLiteral("Machine saw %2 in it");
    a.limitations_text = QStringLiteral("Short baseline.");
    return a;
}

// The fixed timing and source values show up again in the segmentation text as "confidence=exact"
// and "source=marker".
ExamAlignmentSegmentRecord segment(int eventId, const QString &type, int start, int end)
{
    ExamAlignmentSegmentRecord s;
    s.event_id = eventId;
    s.segment_type = type;
    s.start_package_no = start;
    s.end_package_no = end;
    s.timing_confidence = QStringLiteral("exact");
    s.source_type = QStringLiteral("marker");
    return s;
}

// Start and end are both part of the interval as displayed, so an equal start and end describe a
// single package.
AnalyticsSegmentExclusionRecord exclusion(int eventId, int start, int end, const QString &note)
{
    AnalyticsSegmentExclusionRecord x;
    x.event_id = eventId;
    x.exclusion_type = QStringLiteral("movement_contamination");
    x.exclusion_start = start;
    x.exclusion_end = end;
    x.note = note;
    return x;
}

// The common starting point: exam 9 with two events, of which just event 1 has machine analytics,
// and no reviewed layer. Index 0 therefore tests a filled row and index 1 a row without analytics;
// tests add reviewed data to their own copy.
PostExamAnalyticsData machineOnly()
{
    PostExamAnalyticsData d;
    d.examId = 9;
    d.events = {event(1, 17), event(2, 18, QStringLiteral("backfilled"))};
    d.questionAnalytics = {analytics(1, "inconclusive", "fully_usable", "low")};
    d.examAnalytics.exam_id = 9;
    d.examAnalytics.machine_interpretation = QStringLiteral("Machine says inconclusive.");
    d.examAnalytics.governance_snapshot = QString();
    d.examAnalytics.confidence_level = QStringLiteral("low");
    return d;
}

}

// The tests fill the data structs by hand and compare the texts made from them, so no database is
// involved. Rows are addressed by index and records by event, group or issue id: index 0 is event
// 1.
class tst_PostExamAnalyticsTexts : public QObject
{
    Q_OBJECT

private slots:
    void cardsWithoutAnExam()
    {
        // The exam id keeps its default, which the texts treat as no exam selected.
        PostExamAnalyticsData d;
        const QStringList cards = summaryCardTexts(d, "m", "r");
        QCOMPARE(cards.size(), 4);
        QCOMPARE(cards.at(0), QStringLiteral("Empty state: select an exam before reviewing post-exam analytics."));
        QCOMPARE(cards.at(3),
                 QStringLiteral("Supervisor diff: choose an exam to compare the machine pass and the reviewed pass."));
    }

    void cardsWithoutMachineAnalytics()
    {
        PostExamAnalyticsData d;
        // An exam is selected but its analytics record stays empty, which must read differently
        // from having no exam at all.
        d.examId = 4;
        const QStringList cards = summaryCardTexts(d, "m", "r");
        QVERIFY(cards.at(0).startsWith(QStringLiteral("No machine analytics are saved for this exam yet.")));
        QCOMPARE(cards.at(3),
                 QStringLiteral("Supervisor diff is unavailable until there is a machine baseline to compare against."));
    }

    void cardsWithTheMachineLayerOnly()
    {
        const PostExamAnalyticsData d = machineOnly();
        // The last two arguments describe the inputs of the machine and the reviewed run. Without
        // a reviewed layer the second must not appear, which the exact comparison of card 2 below
        // proves.
        const QStringList cards = summaryCardTexts(d, "Analysis run: x", "never shown");
        QCOMPARE(cards.at(0), QStringLiteral("Machine says inconclusive.\n\nReviewed rerun: not recalculated yet."));
        QVERIFY(cards.at(1).endsWith(QStringLiteral("Machine confidence: Low")));
        // An empty governance snapshot still comes first, then the input summary.
        QCOMPARE(cards.at(2), QStringLiteral("\nAnalysis run: x"));
        QCOMPARE(cards.at(3), QStringLiteral("Supervisor diff: no reviewed comparison is available yet."));
    }

    // The comparison's own explanation is shown in Hebrew, not in English.
    void diffExplanationInHebrew()
    {
        PostExamAnalyticsData d = machineOnly();
        // Equal layers lead the comparison to its "remained aligned" explanation, a fixed sentence
        // that has a translation row.
        d.reviewedExamAnalytics = d.examAnalytics;
        buildExamAnalyticsDiff(d.examAnalytics, d.reviewedExamAnalytics, {}, d.examDiff);
        // The English sentence is checked first because it is the key of the translation: if it
        // changes, the failure shows here and not as a puzzling Hebrew mismatch.
        QCOMPARE(d.examDiff.explanation_text,
                 QStringLiteral("Reviewed exam output remained aligned with the machine exam result."));
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString card = summaryCardTexts(d, "M", "R").at(3);
        QCoreApplication::removeTranslator(&translator);
        // Builds the expected start of the card from two pieces: the translated template up to its
        // %1, and the Hebrew explanation that fills that place. Both the template and the inserted
        // sentence must therefore be translated.
        QVERIFY2(card.startsWith(QString::fromUtf8("תוצאת הבדיקה הנבדקת נותרה תואמת לתוצאת הבדיקה של המכונה.")
                                 .prepend(translator.value("Supervisor diff: %1\nChange level: %2\nMachine "
                                                           "interpretation: %3\nReviewed interpretation: %4\n"
                                                           "Machine confidence: %5\nReviewed confidence: %6\n"
                                                           "Physiology delta: %7\nData-quality delta: %8\n"
                                                           "Procedural delta: %9")
                                              .section(QStringLiteral("%1"), 0, 0))),
                 qPrintable(card));
    }

    void cardsWithBothLayersAndADiff()
    {
        PostExamAnalyticsData d = machineOnly();
        d.examAnalytics.governance_snapshot = QStringLiteral("State=ready");
        d.reviewedExamAnalytics.exam_id = 9;
        // Stored text may hold a placeholder of its own. The expected card still reads "Reviewed:
        // %1 stays", so values inserted later must not land in it.
        d.reviewedExamAnalytics.machine_interpretation = QStringLiteral("Reviewed: %1 stays");
        d.reviewedExamAnalytics.confidence_level = QStringLiteral("moderate");
        d.reviewedExamAnalytics.limitations_text = QStringLiteral("One exclusion.");
        d.reviewedExamAnalytics.governance_snapshot = QStringLiteral("Lineage=machine run");
        // The id is what marks the comparison as present; machineOnly leaves it unset and the card
        // then says that no reviewed comparison is available.
        d.examDiff.exam_id = 9;
        d.examDiff.explanation_text = QStringLiteral("Windows moved.");
        d.examDiff.change_level = QStringLiteral("moderate_change");
        // The reviewed counterparts of the interpretation and confidence stay empty, which sets up
        // the fallback checked below.
        d.examDiff.machine_interpretation = QStringLiteral("A");
        d.examDiff.machine_confidence_level = QStringLiteral("low");
        const QStringList cards = summaryCardTexts(d, "M-input", "R-input");
        QCOMPARE(cards.at(0), QStringLiteral("Machine says inconclusive.\n\nReviewed rerun:\nReviewed: %1 stays\n"
                                             "Confidence: Moderate\nLimitations: One exclusion."));
        QCOMPARE(cards.at(2), QStringLiteral("State=ready\nReviewed governance / lineage: Lineage=machine run\n"
                                             "M-input\nR-input"));
        // Empty reviewed values fall back on the machine ones.
        QVERIFY(cards.at(3).contains(QStringLiteral("\nMachine interpretation: A\nReviewed interpretation: A\n")));
        QVERIFY(cards.at(3).contains(QStringLiteral("\nMachine confidence: Low\nReviewed confidence: Low\n")));
        QVERIFY(cards.at(3).startsWith(QStringLiteral("Supervisor diff: Windows moved.\nChange level: ")));
    }

    void questionRowWithoutMachineAnalytics()
    {
        const PostExamAnalyticsData d = machineOnly();
        IncidentWorkspaceSnapshot s;
        // Index 1 is event 2 with question 18. It has no analytics and the snapshot is empty, so
        // both the question text and the measured cells need their fallbacks.
        const QStringList cells = questionRowCells(d, s, 1);
        QCOMPARE(cells.size(), 12);
        QCOMPARE(cells.at(0), QStringLiteral("2"));
        // Neither in the snapshot nor worded by an event.
        QCOMPARE(cells.at(1), QStringLiteral("Question 18"));
        QCOMPARE(cells.at(4), QStringLiteral("Backfilled"));
        // These columns take their content from the machine analytics of the event, so they share
        // one wording when there is none.
        for (int c : {3, 6, 7, 8, 9})
            QCOMPARE(cells.at(c), QStringLiteral("Unavailable"));
        QCOMPARE(cells.at(10), QStringLiteral("Machine only"));
        QCOMPARE(cells.at(11), QStringLiteral("machine only"));
    }

    void questionRowWithMachineAnalyticsUnderAFrenchLocale()
    {
        // A default-constructed QLocale copies the current default. It is put back right after the
        // cells are read, before a failing comparison could return and leave French active for the
        // other tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        PostExamAnalyticsData d = machineOnly();
        // The snapshot knows no question 17, so the wording recorded with the event is shown in
        // place of "Question 17".
        d.events[0].actual_wording_used = QStringLiteral("Did you take it?");
        IncidentWorkspaceSnapshot s;
        const QStringList cells = questionRowCells(d, s, 0);
        QLocale::setDefault(before);
        QCOMPARE(cells.at(1), QStringLiteral("Did you take it?"));
        QCOMPARE(cells.at(3), QStringLiteral("Fully usable"));
        QCOMPARE(cells.at(5), QStringLiteral("clear"));
        QCOMPARE(cells.at(6), QStringLiteral("Mild response"));
        // The score is expected with a decimal point although French writes a comma, so the cell
        // must not follow the default locale.
        QCOMPARE(cells.at(7), QStringLiteral("0.50"));
        QCOMPARE(cells.at(8), QStringLiteral("Inconclusive"));
    }

    void questionRowWithADiff()
    {
        PostExamAnalyticsData d = machineOnly();
        QuestionAnalyticsDiff diff;
        diff.event_id = 1;
        // The reviewed interpretation is left empty here while the reviewed quality is set, so one
        // row covers a real change and a fallback to the machine value.
        diff.machine_interpretation_state = QStringLiteral("inconclusive");
        diff.machine_quality_state = QStringLiteral("fully_usable");
        diff.reviewed_quality_state = QStringLiteral("poor_data_quality");
        // An empty machine confidence in the comparison shows as "n/a", even though the event's
        // own analytics say "low".
        diff.machine_confidence_level = QString();
        diff.reviewed_confidence_level = QStringLiteral("high");
        diff.change_level = QStringLiteral("no_meaningful_change");
        diff.explanation_text = QStringLiteral("Same %1.");
        d.questionDiffs = {diff};
        // An artifact_overlap segment on the event turns cell 5 from "clear" into "overlap"; the
        // span from 5 to 9 does not appear in the cell.
        d.segments = {segment(1, "artifact_overlap", 5, 9)};
        IncidentWorkspaceSnapshot s;
        QuestionRecord q;
        // Matches the question id of event 1, so the snapshot supplies the wording.
        q.question_id = 17;
        q.question_text = QStringLiteral("Snapshot wording");
        s.questions = {q};
        const QStringList cells = questionRowCells(d, s, 0);
        QCOMPARE(cells.at(1), QStringLiteral("Snapshot wording"));
        QCOMPARE(cells.at(3), QStringLiteral("Fully usable -> Poor data quality"));
        QCOMPARE(cells.at(5), QStringLiteral("overlap"));
        // Labels, the machine one on both sides when the reviewed one is empty.
        QCOMPARE(cells.at(8), QStringLiteral("Inconclusive -> Inconclusive"));
        QCOMPARE(cells.at(9), QStringLiteral("n/a -> High"));
        // The explanation closes the cell after a bar, with its own %1 left alone.
        QVERIFY(cells.at(11).endsWith(QStringLiteral(" | Same %1.")));
    }

    // Interpretations of a diff and recorded answers by their labels, in English and Hebrew; a
    // code without a label as stored.
    void codesOfAQuestionRowByTheirLabels_data()
    {
        // The column picks the cell under test: 2 is the recorded answer and 8 the interpretation.
        // Rows for column 2 leave both interpretation codes empty.
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("reviewed");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("hebrew");
        QTest::newRow("answer no") << 2 << "no" << "" << "" << "No" << QString::fromUtf8("לא");
        QTest::newRow("answer yes") << 2 << "yes" << "" << "" << "Yes" << QString::fromUtf8("כן");
        QTest::newRow("answer typed") << 2 << "Maybe" << "" << "" << "Maybe" << "Maybe";
        QTest::newRow("interpretation") << 8 << "no" << "inconclusive" << "poor_data_quality"
                                        << "Inconclusive -> Poor data quality"
                                        << QString::fromUtf8("לא חד-משמעי -> איכות נתונים ירודה");
        QTest::newRow("unknown interpretation") << 8 << "no" << "inconclusive" << "other_state"
                                                << "Inconclusive -> other_state"
                                                << QString::fromUtf8("לא חד-משמעי -> other_state");
    }

    void codesOfAQuestionRowByTheirLabels()
    {
        QFETCH(int, column);
        QFETCH(QString, answer);
        QFETCH(QString, machine);
        QFETCH(QString, reviewed);
        QFETCH(QString, english);
        QFETCH(QString, hebrew);
        PostExamAnalyticsData d = machineOnly();
        d.events[0].answer_text = answer;
        // The comparison is added just for the interpretation rows. For the answer rows the event
        // stays without one, as in machineOnly.
        if (!machine.isEmpty()) {
            QuestionAnalyticsDiff diff;
            diff.event_id = d.events[0].event_id;
            diff.machine_interpretation_state = machine;
            diff.reviewed_interpretation_state = reviewed;
            d.questionDiffs = {diff};
        }
        const IncidentWorkspaceSnapshot s;
        // The English text is read before the translator is installed, so the same data is shown
        // to give both languages. The arrow between the two interpretations is the same in each.
        QCOMPARE(questionRowCells(d, s, 0).at(column), english);
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        const QString shown = questionRowCells(d, s, 0).at(column);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, hebrew);
    }

    void repeatAndIssueRows()
    {
        PostExamAnalyticsData d = machineOnly();
        RepeatGroupAnalyticsRecord g;
        g.question_repeat_group_id = 4;
        g.canonical_key = QStringLiteral("cash box");
        g.repeat_count = 3;
        g.consistency_state = QStringLiteral("mixed_repeat_consistency");
        g.summary_text = QStringLiteral("Three asks.");
        d.repeatGroups = {g};
        // Without a reviewed group the reviewed cell says "not recalculated" and the status says
        // "Machine only", while the stored key, count and summary appear as they are.
        QCOMPARE(repeatRowCells(d, 0),
                 QStringList({"cash box", "3", "Mixed repeat consistency", "not recalculated", "Three asks.",
                              "Machine only"}));
        // Copying keeps the group id, which lets the reviewed group be matched to the machine one;
        // the consistency state alone differs.
        RepeatGroupAnalyticsRecord rg = g;
        rg.consistency_state = QStringLiteral("strong_repeat_consistency");
        d.reviewedRepeatGroups = {rg};
        // A review record that sets no more than the group id and the machine state is enough to
        // turn the status into "Confirmed". The reviewed consistency in cell 3 comes from the
        // reviewed group.
        RepeatGroupReviewRecord review;
        review.repeat_group_id = 4;
        review.machine_consistency_state = g.consistency_state;
        d.repeatReviews = {review};
        QCOMPARE(repeatRowCells(d, 0).at(3), QStringLiteral("Strong repeat consistency"));
        QCOMPARE(repeatRowCells(d, 0).at(5), QStringLiteral("Confirmed"));

        IssueAnalyticsRecord issue;
        issue.issue_id = 6;
        issue.interpretation_state = QStringLiteral("inconclusive");
        issue.confidence_level = QStringLiteral("low");
        d.issueAnalytics = {issue};
        IncidentWorkspaceSnapshot s;
        // The snapshot holds no issues, so the name is built from the id, and without a comparison
        // both question counts are 0.
        QCOMPARE(issueRowCells(d, s, 0),
                 QStringList({"Issue 6", "Inconclusive", "not recalculated", "Low", "not recalculated", "0", "0",
                              "machine only"}));
        IssueAnalyticsRecord first = issue;
        first.interpretation_state = QStringLiteral("poor_data_quality");
        IssueAnalyticsRecord later = issue;
        later.interpretation_state = QStringLiteral("significant_response_pattern");
        // Two reviewed records share issue 6. Cell 2 is expected to show the second one, so the
        // later record wins and the order of this list matters.
        d.reviewedIssueAnalytics = {first, later};
        IssueAnalyticsDiff diff;
        diff.issue_id = 6;
        diff.machine_confidence_level = QStringLiteral("low");
        // The unchanged count of 2 goes to cell 5 and the changed count of 1 to cell 6; they are
        // different so that swapped columns would be noticed.
        diff.unchanged_question_count = 2;
        diff.changed_question_count = 1;
        diff.explanation_text = QStringLiteral("One question moved.");
        diff.change_level = QStringLiteral("moderate_change");
        d.issueDiffs = {diff};
        const QStringList cells = issueRowCells(d, s, 0);
        QCOMPARE(cells.at(2), QStringLiteral("Significant Response Pattern"));
        QCOMPARE(cells.at(4), QStringLiteral("Low"));
        QCOMPARE(cells.at(5), QStringLiteral("2"));
        QCOMPARE(cells.at(6), QStringLiteral("1"));
        QVERIFY(cells.at(7).endsWith(QStringLiteral(" | One question moved.")));
    }

    void detailWithoutReviewedLayer()
    {
        const PostExamAnalyticsData d = machineOnly();
        const QString text = questionDetailText(d, 0);
        // The missing reviewed layer is spelled out line by line instead of leaving lines away, so
        // the text keeps the same layout before and after a recalculation.
        QVERIFY(text.startsWith(QStringLiteral("Machine interpretation: Inconclusive\nMachine confidence: Low\n"
                                               "Reviewed interpretation: not recalculated yet\n"
                                               "Reviewed confidence: not recalculated yet\n")));
        // A placeholder inside a stored text stays as stored.
        QVERIFY(text.contains(QStringLiteral("Machine explanation:\nMachine saw %2 in it\n")));
        QVERIFY(text.contains(QStringLiteral("Reviewed explanation:\nNo reviewed recalculation saved yet.\n")));
        QVERIFY(text.contains(QStringLiteral("Reviewed limitations:\nNo reviewed limitations saved yet.\n")));
        QVERIFY(text.contains(QStringLiteral("Machine features:\nNo machine feature summary exists for this event yet.")));
        QVERIFY(text.contains(
            QStringLiteral("Segmentation / Alignment:\nNo saved segmentation metadata exists for this event yet.")));
        QVERIFY(text.endsWith(QStringLiteral("Excluded intervals:\nNo reviewed exclusions saved for this event.\n\n"
                                             "Supervisor diff:\nNo reviewed diff summary is available for this event "
                                             "yet.")));
        // There are two events, so index 2 is just past the end. It and -1, the usual value for no
        // selection, must give the placeholder text and not read outside the list.
        QCOMPARE(questionDetailText(d, 2), noQuestionSelectedDetailText());
        QCOMPARE(questionDetailText(d, -1), noQuestionSelectedDetailText());
    }

    void segmentationAndExclusions()
    {
        PostExamAnalyticsData d = machineOnly();
        // The second segment belongs to event 2 and must not show up in the text for event 1,
        // although both are in one list.
        d.segments = {segment(1, "baseline_window", 100, 140), segment(2, "response_window", 1, 2)};
        AnalyticsWindowCorrectionRecord c;
        c.event_id = 1;
        // The reviewed baseline starts at 90 where the machine segment starts at 100. Both spans
        // appear in the text, since a correction is listed beside the machine segment and does not
        // replace it.
        c.reviewed_baseline_start = 90;
        c.reviewed_baseline_end = 140;
        c.reviewed_response_start = 140;
        c.reviewed_response_end = 200;
        c.reviewed_recovery_start = 200;
        c.reviewed_recovery_end = 300;
        c.correction_reason = QStringLiteral("Marker late");
        d.corrections = {c};
        // The middle exclusion belongs to event 2, so event 1 has two and not three. The last one
        // covers a single package and has an empty note, which leaves the bar with nothing after
        // it.
        d.exclusions = {exclusion(1, 150, 160, "cough"), exclusion(2, 1, 1, "x"), exclusion(1, 170, 170, "")};
        QCOMPARE(segmentationText(d, 1),
                 QStringLiteral("baseline_window: 100-140 | confidence=exact | source=marker\nReviewed windows:\n"
                                "Baseline: 90-140\nResponse: 140-200\nRecovery: 200-300\nCorrection reason: Marker late"));
        // The delta names the corrected windows first and then the count, joined by a comma. No
        // reviewed rerun exists here, so corrections and exclusions are reported without one.
        QCOMPARE(reviewedDeltaText(d, 1), QStringLiteral("windows corrected, 2 exclusion(s)"));
        QVERIFY(questionDetailText(d, 0).contains(
            QStringLiteral("Excluded intervals:\nmovement_contamination: 150-160 | cough\n"
                           "movement_contamination: 170-170 | \n\n")));
        // A hover package of -1 means that the pointer is on no package. Event 1 is in no repeat
        // group, hence "single presentation".
        const QString state = visualReviewStateText(d, 0, -1);
        QCOMPARE(state, QStringLiteral("Hover package: Unavailable | Repeat context: single presentation | "
                                       "Contamination: 2 reviewed exclusion interval(s)."));
    }

    void reviewedDeltaParts_data()
    {
        QTest::addColumn<bool>("withMachine");
        QTest::addColumn<QString>("reviewedInterpretation");
        QTest::addColumn<QString>("delta");
        QTest::newRow("matched") << true << "inconclusive" << "reviewed rerun matched machine result";
        QTest::newRow("changed") << true << "poor_data_quality" << "interpretation changed";
        // With nothing from the machine to compare against, the text can state just that a rerun
        // was saved, not that it matched or changed.
        QTest::newRow("no machine row") << false << "inconclusive" << "reviewed rerun saved";
    }

    void reviewedDeltaParts()
    {
        QFETCH(bool, withMachine);
        QFETCH(QString, reviewedInterpretation);
        QFETCH(QString, delta);
        PostExamAnalyticsData d = machineOnly();
        if (!withMachine)
            d.questionAnalytics.clear();
        // Quality and confidence equal those of the machine record, so the interpretation is the
        // one thing that can differ.
        d.reviewedQuestionAnalytics = {analytics(1, reviewedInterpretation, "fully_usable", "low")};
        QCOMPARE(reviewedDeltaText(d, 1), delta);
    }

    void visibleRange_data()
    {
        QTest::addColumn<int>("baselineStart");
        QTest::addColumn<int>("responseStart");
        QTest::addColumn<int>("responseEnd");
        QTest::addColumn<int>("recoveryEnd");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::newRow("no windows, short") << 0 << 0 << 0 << 0 << 50 << 0 << 49;
        // With every window at 0 the range starts at row 0 and ends 120 rows after the recovery
        // end, so a long recording is not shown whole. In the short case above, the last row, 49,
        // is the limit.
        QTest::newRow("no windows, long") << 0 << 0 << 0 << 0 << 5000 << 0 << 120;
        // The range starts 80 rows before the baseline, 400 - 80 = 320, and ends 120 rows after
        // the recovery, 600 + 120 = 720.
        QTest::newRow("inside") << 400 << 440 << 480 << 600 << 5000 << 320 << 720;
        // The baseline starts beyond the 2100 rows. The range begins 40 rows before the response,
        // 2000 - 40 = 1960, and ends at the last row, 2099, instead of 3300 + 120.
        QTest::newRow("baseline past the end") << 3000 << 2000 << 2050 << 3300 << 2100 << 1960 << 2099;
    }

    void visibleRange()
    {
        QFETCH(int, baselineStart);
        QFETCH(int, responseStart);
        QFETCH(int, responseEnd);
        QFETCH(int, recoveryEnd);
        QFETCH(int, rows);
        QFETCH(int, first);
        QFETCH(int, last);
        AnalyticsWindows w;
        w.baselineStart = baselineStart;
        w.responseStart = responseStart;
        w.responseEnd = responseEnd;
        w.recoveryEnd = recoveryEnd;
        // No data row expects -7, so a call that leaves either output unset fails the comparison.
        int f = -7;
        int l = -7;
        signalVisibleRange(w, rows, f, l);
        QCOMPARE(f, first);
        QCOMPARE(l, last);
    }

    void machineWindowsTakeTheLastSegmentOfAType()
    {
        // Event 1 has two baseline segments, and 30 to 40 wins as the later one. The segment from
        // 70 to 80 stands between them but belongs to event 2 and must be passed over.
        const QVector<ExamAlignmentSegmentRecord> segments = {
            segment(1, "baseline_window", 10, 20), segment(2, "baseline_window", 70, 80),
            segment(1, "baseline_window", 30, 40), segment(1, "recovery_window", 50, 60)};
        // Supplies the windows for which the event has no segment: no response_window is listed,
        // so 5 and 6 must come through unchanged.
        AnalyticsWindows kept;
        kept.responseStart = 5;
        kept.responseEnd = 6;
        const AnalyticsWindows w = machineWindows(segments, 1, kept);
        QCOMPARE(w.baselineStart, 30);
        QCOMPARE(w.baselineEnd, 40);
        QCOMPARE(w.responseStart, 5);
        QCOMPARE(w.responseEnd, 6);
        QCOMPARE(w.recoveryEnd, 60);
    }

    // In Hebrew the review time stays whole, left to right, inside the translated sentence.
    void reviewTimeIsolatedInHebrew()
    {
        PostExamAnalyticsData d = machineOnly();
        AnalyticsEventReviewRecord r;
        r.event_id = 1;
        r.reviewed_by = QStringLiteral("Rick Reviewer");
        r.reviewed_at = QStringLiteral("2026-12-14 10:00:00");
        d.eventReviews = {r};
        RowsTranslator translator(1);
        QCoreApplication::installTranslator(&translator);
        // The isolate marks are expected while the translator and this locale property are both
        // set. Both are undone before the first check, so an early return leaves nothing behind
        // for later tests.
        qApp->setProperty("kestrilonUiLocale", QStringLiteral("he"));
        const QString shown = eventReviewStateText(d, 0);
        qApp->setProperty("kestrilonUiLocale", QVariant());
        QCoreApplication::removeTranslator(&translator);
        // Read after the reset, from the same data, to show that the English line carries the time
        // without isolate marks.
        const QString english = eventReviewStateText(d, 0);
        // Fills the translated template by hand. The time alone is put between the isolate marks;
        // the reviewer's name goes in as stored.
        const QString line = translator.value("Reviewed by %1 at %2")
                                 .replace(QLatin1String("%1"), r.reviewed_by)
                                 .replace(QLatin1String("%2"), QChar(0x2066) + r.reviewed_at + QChar(0x2069));
        // The line breaks around the expected line make sure that it stands on its own between its
        // neighbours.
        QVERIFY2(shown.contains(QLatin1Char('\n') + line + QLatin1Char('\n')), qPrintable(shown));
        QVERIFY(english.contains(QStringLiteral("\nReviewed by Rick Reviewer at 2026-12-14 10:00:00\n")));
    }

    void stateLines()
    {
        PostExamAnalyticsData d = machineOnly();
        QCOMPARE(eventReviewStateText(d, 0), QStringLiteral("Machine timing: Captured | Machine quality: Fully usable\n"
                                                            "This event is still unreviewed."));
        // Event 2 has a capture state but no analytics, so its timing is known while its quality
        // is "not available".
        QCOMPARE(eventReviewStateText(d, 1), QStringLiteral("Machine timing: Backfilled | Machine quality: not "
                                                            "available\nThis event is still unreviewed."));
        AnalyticsEventReviewRecord r;
        r.event_id = 1;
        r.reviewed_by = QStringLiteral("Rick Reviewer");
        r.reviewed_at = QStringLiteral("2026-12-14 10:00:00");
        // The reviewed quality is not set, and the expected line keeps its label with nothing
        // after the equals sign.
        r.reviewed_timing_confidence = QStringLiteral("exact");
        r.artifact_review_state = QStringLiteral("needs_manual_review");
        d.eventReviews = {r};
        QVERIFY(eventReviewStateText(d, 0).endsWith(
            QStringLiteral("\nReviewed by Rick Reviewer at 2026-12-14 10:00:00\nReviewed timing=Exact timing | "
                           "Reviewed quality= | Artifact review=Needs manual review")));
        // machineOnly has no repeat groups, so even index 0 is out of range and must give the text
        // for no selection.
        QVERIFY(repeatReviewStateLineText(d, 0).startsWith(QStringLiteral("No repeat group selected yet.")));
        // The arguments are the hover package and the two ends of the range, with -1 for unknown.
        // With no range the text explains what clicking and dragging do; with one it shows the
        // range instead.
        QCOMPARE(visualReviewHoverText(-1, -1, -1),
                 QStringLiteral("Hover package: Unavailable. Click to set the selected boundary target, or drag to "
                                "mark an exclusion interval."));
        QCOMPARE(visualReviewHoverText(12, 5, 9), QStringLiteral("Hover package: 12 | Selected range: 5-9"));
        QCOMPARE(visualReviewSelectionText(-1, 4, 4), QStringLiteral("Hover package: Unavailable | Selected range: 4-4"));
        // A range with one end missing counts as no selection, so the initial text comes back
        // although the hover package is known.
        QCOMPARE(visualReviewSelectionText(3, -1, 4), visualReviewInitialText());
    }
};

QTEST_GUILESS_MAIN(tst_PostExamAnalyticsTexts)
#include "tst_PostExamAnalyticsTexts.moc"
