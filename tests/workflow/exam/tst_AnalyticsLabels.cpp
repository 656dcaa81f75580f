// Code labels, the review-state rules, the issue label and the lookups of the post-exam
// analytics tab.
#include "workflow/exam/AnalyticsLabels.h"

#include <QtTest>

namespace {

// Every record made here carries the same event id and a non-empty note. Rows that expect
// "Confirmed" therefore also show that a note alone does not turn a review into a correction.
AnalyticsEventReviewRecord eventReview(const QString &machineTiming, const QString &reviewedTiming,
                                       const QString &machineQuality, const QString &reviewedQuality,
                                       const QString &artifact, const QString &reason)
{
    AnalyticsEventReviewRecord r;
    r.event_id = 4;
    r.machine_timing_confidence = machineTiming;
    r.reviewed_timing_confidence = reviewedTiming;
    r.machine_quality_state = machineQuality;
    r.reviewed_quality_state = reviewedQuality;
    r.artifact_review_state = artifact;
    r.override_reason = reason;
    r.review_note = QStringLiteral("looked at it");
    return r;
}

}

// QTest::addColumn and QFETCH carry the record through the Qt meta-type system, so the type is
// declared to it before its first use as a column. The macro has to stand at global scope, which
// is why it follows the closed anonymous namespace.
Q_DECLARE_METATYPE(AnalyticsEventReviewRecord)

class tst_AnalyticsLabels : public QObject
{
    Q_OBJECT

private slots:
    void optionLabelShowsUnknownCodesAsStored_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        QTest::newRow("machine capture state") << "captured" << "Captured";
        QTest::newRow("reviewed choice") << "reconstructed" << "Reconstructed timing";
        QTest::newRow("last entry") << "backfilled" << "Backfilled";
        // A code missing from the table comes back as it was stored, so an unexpected value stays
        // visible instead of turning into a blank or a wrong label.
        QTest::newRow("not listed") << "sensor_drift" << "sensor_drift";
        QTest::newRow("case counts") << "Captured" << "Captured";
        // The lookup matches case exactly: "exact" is a listed code, yet "EXACT" is treated as
        // unknown and returned unchanged.
        QTest::newRow("case counts, lower") << "EXACT" << "EXACT";
        QTest::newRow("empty") << "" << "";
    }

    void optionLabelShowsUnknownCodesAsStored()
    {
        QFETCH(QString, code);
        QFETCH(QString, label);
        QCOMPARE(optionLabel(timingConfidenceOptions(), code), label);
    }

    void selectorListsKeepTheirOrder()
    {
        // Reduces a table to its codes in table order, so the comparisons below fix the sequence
        // while leaving the labels free to change.
        auto codes = [](const CodeTable &t) {
            QStringList out;
            for (const CodeOption &o : t)
                out << o.code;
            return out;
        };
        QCOMPARE(codes(reviewedTimingOptions()), QStringList({"exact", "partial", "reconstructed"}));
        // The full timing list must open with the three codes a reviewer can choose, in the same
        // order. A further machine state has to go after them, or this comparison fails.
        QCOMPARE(codes(timingConfidenceOptions()).mid(0, 3), codes(reviewedTimingOptions()));
        // Start comes before end, and baseline before response before recovery. The review input
        // tests pass their six boundary texts in this same sequence.
        QCOMPARE(codes(boundaryTargetOptions()),
                 QStringList({"baseline_start", "baseline_end", "response_start", "response_end", "recovery_start",
                              "recovery_end"}));
        // Only the number of exclusion types is fixed here, so adding or dropping one means
        // changing this line, while a renamed code would still pass.
        QCOMPARE(codes(exclusionTypeOptions()).size(), 6);
        QCOMPARE(optionLabel(repeatConsistencyOptions(), "single"), QStringLiteral("Single presentation"));
        QCOMPARE(optionLabel(artifactReviewOptions(), "false_artifact"), QStringLiteral("False artifact"));
        QCOMPARE(optionLabel(analyticsQualityCodes(), "low_confidence_alignment"),
                 QStringLiteral("Low-confidence alignment"));
    }

    void interpretationAndReaction()
    {
        QCOMPARE(interpretationStateLabel("no_significant_response_pattern"),
                 QStringLiteral("No Significant Response Pattern"));
        QCOMPARE(interpretationStateLabel("deceptive"), QStringLiteral("deceptive"));
        // "strong" gains the word "response" but "moderate" does not, so these labels cannot be
        // made by one rule that capitalizes the code or adds a suffix.
        QCOMPARE(reactionStrengthLabel("strong"), QStringLiteral("Strong response"));
        QCOMPARE(reactionStrengthLabel("moderate"), QStringLiteral("Moderate"));
        QCOMPARE(reactionStrengthLabel("huge"), QStringLiteral("huge"));
    }

    void windowRangeHasNoSpacesAroundTheHyphen()
    {
        QCOMPARE(windowRangeText("Baseline", 120, 300), QStringLiteral("Baseline: 120-300"));
        // A name containing "%2" must survive as text. Filling a template with chained arg() calls
        // could put a number in its place. The minus of -5 also stays next to the separating
        // hyphen, giving "-5-0" for the range from -5 to 0.
        QCOMPARE(windowRangeText("%2", -5, 0), QStringLiteral("%2: -5-0"));
    }

    void issueLabelTakesTheSnapshotTitle()
    {
        IncidentWorkspaceSnapshot s;
        IncidentIssueRecord a;
        a.issue_id = 3;
        a.issue_title = QStringLiteral("Cash box");
        IncidentIssueRecord untitled;
        untitled.issue_id = 5;
        IncidentIssueRecord later;
        later.issue_id = 3;
        later.issue_title = QStringLiteral("Second");
        // Two issues share id 3, and the earlier one supplies the label, so "Second" is never
        // returned. Id 7 is in no entry and falls back to a text built from the number.
        s.issues = {a, untitled, later};
        QCOMPARE(analyticsIssueLabel(s, 3), QStringLiteral("Cash box"));
        // Present with an empty title: the empty title, not the fallback.
        QCOMPARE(analyticsIssueLabel(s, 5), QString());
        QCOMPARE(analyticsIssueLabel(s, 7), QStringLiteral("Issue 7"));
    }

    void eventReviewState_data()
    {
        QTest::addColumn<AnalyticsEventReviewRecord>("review");
        QTest::addColumn<QString>("state");
        // The artifact judgment takes no part in the state: timing and quality agree with the
        // machine and there is no reason, so "material_artifact" still leaves the review
        // confirmed.
        QTest::newRow("artifact judgment only")
            << eventReview("exact", "exact", "fully_usable", "fully_usable", "material_artifact", "") << "Confirmed";
        // An empty reviewed value means the machine value stands. It is not compared as a
        // different value, otherwise this row would read "Corrected".
        QTest::newRow("no reviewed values, no reason")
            << eventReview("exact", "", "fully_usable", "", "", "") << "Confirmed";
        QTest::newRow("no reviewed values, a reason")
            << eventReview("exact", "", "fully_usable", "", "", "checked by hand") << "Corrected";
        // The reason is tested without trimming, so two blanks are enough to make a review a
        // correction even though both value pairs agree.
        QTest::newRow("a reason of blanks counts") << eventReview("exact", "exact", "q", "q", "", "  ") << "Corrected";
        QTest::newRow("timing differs") << eventReview("exact", "partial", "q", "q", "", "") << "Corrected";
        // One differing pair is enough. Timing was left unreviewed here, and the quality change
        // alone decides the state.
        QTest::newRow("quality differs")
            << eventReview("exact", "", "fully_usable", "poor_data_quality", "", "") << "Corrected";
        QTest::newRow("case counts") << eventReview("exact", "Exact", "q", "q", "", "") << "Corrected";
    }

    void eventReviewState()
    {
        QFETCH(AnalyticsEventReviewRecord, review);
        QFETCH(QString, state);
        QCOMPARE(eventReviewStatusText(&review), state);
        // A null pointer stands for an event without a review. This check does not depend on the
        // row and simply runs again with each one.
        QCOMPARE(eventReviewStatusText(nullptr), QStringLiteral("Machine only"));
    }

    void repeatReviewState_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("reviewed");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("state");
        QTest::newRow("same") << "single" << "single" << "" << "Confirmed";
        QTest::newRow("kept") << "single" << "" << "" << "Confirmed";
        QTest::newRow("changed") << "single" << "repeat_grouping_concern" << "" << "Corrected";
        // Repeat groups follow the same rule as events: a reason marks a correction even when no
        // reviewed state was entered.
        QTest::newRow("reason only") << "single" << "" << "grouped wrongly" << "Corrected";
    }

    void repeatReviewState()
    {
        QFETCH(QString, machine);
        QFETCH(QString, reviewed);
        QFETCH(QString, reason);
        QFETCH(QString, state);
        RepeatGroupReviewRecord r;
        r.machine_consistency_state = machine;
        r.reviewed_consistency_state = reviewed;
        r.override_reason = reason;
        QCOMPARE(repeatReviewStateText(&r), state);
        QCOMPARE(repeatReviewStateText(nullptr), QStringLiteral("Machine only"));
    }

    void runTexts()
    {
        QCOMPARE(analysisRunFailureText("Analysis run could not be saved; no partial analysis was retained."),
                 QStringLiteral("Analysis run could not be saved; no partial analysis was retained."));
        // The failure text is passed through as it is, so a "%1" inside a database message must
        // not be taken for a placeholder.
        QCOMPARE(analysisRunFailureText("disk I/O error %1"), QStringLiteral("disk I/O error %1"));
        // With no warnings the heading is left out too. With warnings, a blank line precedes the
        // heading and each warning ends in its own newline, so the text below finishes with one.
        QCOMPARE(machineRunDoneText({}), QStringLiteral("Machine analytics refreshed."));
        QCOMPARE(machineRunDoneText({"Chart 2 is short.", "No pulse rows."}),
                 QStringLiteral("Machine analytics refreshed.\n\nLimitations / warnings:\nChart 2 is short.\n"
                                "No pulse rows.\n"));
    }

    void lookupsReturnTheFirstMatch()
    {
        AnalyticsWindowCorrectionRecord a;
        a.event_id = 8;
        a.correction_reason = QStringLiteral("first");
        // The copy keeps event id 8, so the two corrections differ only in their reason, and the
        // reason shows which one was found.
        AnalyticsWindowCorrectionRecord b = a;
        b.correction_reason = QStringLiteral("second");
        const QVector<AnalyticsWindowCorrectionRecord> corrections = {a, b};
        QCOMPARE(findWindowCorrection(corrections, 8)->correction_reason, QStringLiteral("first"));
        QVERIFY(!findWindowCorrection(corrections, 9));

        RepeatGroupAnalyticsRecord g1;
        g1.canonical_key = QStringLiteral("cash box");
        g1.question_repeat_group_id = 1;
        RepeatGroupAnalyticsRecord g2;
        g2.canonical_key = QStringLiteral("Cash box");
        g2.question_repeat_group_id = 2;
        // The group that differs only in case comes first, so getting id 2 proves the key
        // comparison is case-sensitive. The list is a temporary, so the result is used within the
        // same expression and not kept.
        QCOMPARE(findRepeatGroup({g1, g2}, "Cash box")->question_repeat_group_id, 2);
        // The key is not trimmed either: one trailing blank is enough to miss.
        QVERIFY(!findRepeatGroup({g1, g2}, "cash box "));
        RepeatGroupReviewRecord rr;
        rr.repeat_group_id = 2;
        QVERIFY(findRepeatGroupReview({rr}, 2));
        // The search goes by the id of the repeat group, and a list without that id yields a null
        // result, not its first entry.
        QVERIFY(!findRepeatGroupReview({rr}, 1));
        QuestionAnalyticsDiff d;
        d.event_id = 3;
        QVERIFY(findQuestionDiff({d}, 3));
        // Zero is an ordinary id that is not in the list, not a wildcard.
        QVERIFY(!findQuestionDiff({d}, 0));
    }
};


// The guiless main runs the tests with a QCoreApplication, so no display is needed. The moc
// include after it is required because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_AnalyticsLabels)
#include "tst_AnalyticsLabels.moc"
