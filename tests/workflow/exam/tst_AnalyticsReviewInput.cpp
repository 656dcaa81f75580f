// The records the analytics tab hands to the service: package fields parsed strictly, the first
// bad field named, existing reviews and corrections carried over, texts passed as typed.
#include "workflow/exam/AnalyticsReviewInput.h"

#include <QtTest>

namespace {

// Builds a fresh exam for each call, with one event at index 0 and machine segments for baseline
// and response. It has no recovery segment, no stored reviews and no repeat groups, and the tests
// below rely on those gaps or fill them.
PostExamAnalyticsData exam()
{
    PostExamAnalyticsData d;
    d.examId = 12;
    ExamQuestionEventRecord e;
    e.event_id = 40;
    e.chart_id = 3;
    e.capture_state = QStringLiteral("captured");
    d.events = {e};
    QuestionAnalyticsRecord a;
    a.event_id = 40;
    a.quality_state = QStringLiteral("fully_usable");
    d.questionAnalytics = {a};
    ExamAlignmentSegmentRecord base;
    base.event_id = 40;
    base.segment_type = QStringLiteral("baseline_window");
    base.start_package_no = 100;
    base.end_package_no = 140;
    // Copying the baseline segment keeps event id 40, so both segments belong to the same event.
    // The response starts at 140, where the baseline ends.
    ExamAlignmentSegmentRecord response = base;
    response.segment_type = QStringLiteral("response_window");
    response.start_package_no = 140;
    response.end_package_no = 300;
    d.segments = {base, response};
    return d;
}

// Six texts in boundary order, a start and an end for each window. The first four equal the
// machine segments of exam(), while the recovery pair 300 to 420 has no machine segment behind it.
QStringList goodFields()
{
    return {"100", "140", "140", "300", "300", "420"};
}

}

class tst_AnalyticsReviewInput : public QObject
{
    Q_OBJECT

private slots:
    void packageNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "120" << true << 120;
        QTest::newRow("zero") << "0" << true << 0;
        // The parser decides only whether the text is a whole number. A negative one is accepted,
        // and whether it makes sense as a package is not judged here.
        QTest::newRow("negative") << "-3" << true << -3;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("letters after") << "12a" << false << 0;
        QTest::newRow("blank") << " " << false << 0;
        // Blanks are not trimmed away: a number with one in front is refused just like a blank
        // alone.
        QTest::newRow("leading blank") << " 12" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("decimal") << "1.5" << false << 0;
        // These characters are decimal digits in Unicode, and QChar::isDigit accepts them, so a
        // digit check has to be limited to ASCII for this row to fail as expected.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢") << false << 0;
        // The value exceeds the int maximum of 2147483647. It is refused, not wrapped or clamped
        // to a nearby number.
        QTest::newRow("too large") << "99999999999" << false << 0;
    }

    void packageNumbers()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        int parsed = 0;
        QCOMPARE(parsePackageNumber(text, parsed), ok);
        // The variable starts at 0 and the refused rows expect 0, so a failed parse must not leave
        // a partial value such as the 12 of "12a".
        QCOMPARE(parsed, value);
    }

    void firstBadBoundaryIsNamed_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // The position in this array is the field index, so the messages must keep the boundary
        // order. The loop makes two rows per field; field 2, for example, must name the response
        // start for both "12a" and an empty text.
        const char *const errors[6] = {
            "Enter a valid reviewed baseline start package number.",
            "Enter a valid reviewed baseline end package number.",
            "Enter a valid reviewed response start package number.",
            "Enter a valid reviewed response end package number.",
            "Enter a valid reviewed recovery start package number.",
            "Enter a valid reviewed recovery end package number.",
        };
        for (int i = 0; i < 6; ++i) {
            QTest::addRow("field %d 12a", i) << i << "12a" << errors[i];
            QTest::addRow("field %d empty", i) << i << "" << errors[i];
        }
    }

    void firstBadBoundaryIsNamed()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // Fields before the tested one keep valid numbers, so parsing reaches it and the message
        // can only come from there or from a later field.
        QStringList fields = goodFields();
        fields[field] = text;
        // Later fields are not read: a second bad field changes nothing.
        for (int later = field + 1; later < 6; ++later)
            fields[later] = QStringLiteral("x");
        AnalyticsWindowCorrectionRecord record;
        // A marker value: if it survives the failed call, the caller's record was not overwritten
        // along the way.
        record.correction_reason = QStringLiteral("untouched");
        QString message;
        QVERIFY(!buildWindowCorrection(exam(), 0, fields, "reason", record, message));
        QCOMPARE(message, error);
        QCOMPARE(record.correction_reason, QStringLiteral("untouched"));
    }

    void correctionCarriesTheStoredRowAndMachineWindows()
    {
        PostExamAnalyticsData d = exam();
        AnalyticsWindowCorrectionRecord stored;
        stored.analytics_window_correction_id = 5;
        stored.event_id = 40;
        stored.reviewed_at = QStringLiteral("2026-12-01 08:00:00");
        // The stored recovery end of 400 differs from the reviewed 420, so the checks can tell a
        // carried machine value from a reviewed one.
        stored.machine_recovery_start = 300;
        stored.machine_recovery_end = 400;
        // The stored row belongs to event 40, the event at index 0, so its id and review time must
        // carry over. It has no exam id, chart id or baseline set; the expected 12, 3 and 100 come
        // from the exam data.
        d.corrections = {stored};
        AnalyticsWindowCorrectionRecord record;
        QString error;
        QVERIFY(buildWindowCorrection(d, 0, goodFields(), "  ", record, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(record.analytics_window_correction_id, 5);
        QCOMPARE(record.reviewed_at, QStringLiteral("2026-12-01 08:00:00"));
        QCOMPARE(record.exam_id, 12);
        QCOMPARE(record.chart_id, 3);
        QCOMPARE(record.machine_baseline_start, 100);
        QCOMPARE(record.machine_response_end, 300);
        // No recovery segment: the stored machine values stay.
        QCOMPARE(record.machine_recovery_start, 300);
        QCOMPARE(record.machine_recovery_end, 400);
        QCOMPARE(record.reviewed_recovery_end, 420);
        // Texts pass as typed; the service judges a reason of blanks.
        QCOMPARE(record.correction_reason, QStringLiteral("  "));
    }

    void nothingIsBuiltWithoutASelection()
    {
        AnalyticsWindowCorrectionRecord c;
        // The old message must be cleared even though the call fails. False with an empty error
        // means there was nothing to build, while false with a text names a bad field.
        QString error = QStringLiteral("old");
        // The exam has a single event, so index 1 is the first one past the end; -1 covers the
        // other side of the range.
        QVERIFY(!buildWindowCorrection(exam(), 1, goodFields(), "r", c, error));
        QVERIFY(error.isEmpty());
        QVERIFY(!buildWindowCorrection(exam(), -1, goodFields(), "r", c, error));
        AnalyticsSegmentExclusionRecord x;
        QVERIFY(!buildSegmentExclusion(exam(), -1, "manual_exclusion", "1", "2", "", x, error));
        QVERIFY(error.isEmpty());
        AnalyticsEventReviewRecord r;
        QVERIFY(!buildEventReview(exam(), 3, EventReviewInput(), r));
        RepeatGroupReviewRecord g;
        // No repeat groups were added to the exam, so even index 0 is out of range.
        QVERIFY(!buildRepeatReview(exam(), 0, RepeatReviewInput(), g));
    }

    void eventReviewNeedsMachineAnalytics()
    {
        PostExamAnalyticsData d = exam();
        // The event itself is still there and index 0 is valid, so the refusal comes from the
        // missing analytics row alone.
        d.questionAnalytics.clear();
        AnalyticsEventReviewRecord r;
        QVERIFY(!buildEventReview(d, 0, EventReviewInput(), r));
    }

    void eventReviewCopiesTheStoredReview()
    {
        PostExamAnalyticsData d = exam();
        AnalyticsEventReviewRecord stored;
        stored.analytics_event_review_id = 9;
        stored.event_id = 40;
        stored.reviewed_at = QStringLiteral("2026-12-02 09:00:00");
        stored.review_note = QStringLiteral("old note");
        d.eventReviews = {stored};
        EventReviewInput input;
        input.reviewedTiming = QStringLiteral("exact");
        input.reviewedQuality = QStringLiteral("fully_usable");
        input.note = QStringLiteral(" new note ");
        AnalyticsEventReviewRecord r;
        QVERIFY(buildEventReview(d, 0, input, r));
        QCOMPARE(r.analytics_event_review_id, 9);
        QCOMPARE(r.reviewed_at, QStringLiteral("2026-12-02 09:00:00"));
        // The two machine values have different sources: timing is the capture state of the event,
        // while quality comes from its question analytics row.
        QCOMPARE(r.machine_timing_confidence, QStringLiteral("captured"));
        QCOMPARE(r.machine_quality_state, QStringLiteral("fully_usable"));
        // The typed note replaces the stored one and keeps its outer blanks, while the id and
        // review time above come from the stored review.
        QCOMPARE(r.review_note, QStringLiteral(" new note "));
        QCOMPARE(r.exam_id, 12);
        QCOMPARE(r.chart_id, 3);
    }

    void exclusionBounds_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("start letters") << "a100" << "120" << "Enter a valid exclusion start package number.";
        // Both bounds are bad here and the start is the one named, which fixes the order of the
        // checks.
        QTest::newRow("start empty") << "" << "x" << "Enter a valid exclusion start package number.";
        QTest::newRow("end letters") << "100" << "12a" << "Enter a valid exclusion end package number.";
        QTest::newRow("end empty") << "100" << "" << "Enter a valid exclusion end package number.";
        QTest::newRow("equal") << "100" << "100" << "";
        // Only the number format is checked at this stage, so 100 to 99 still builds a record, as
        // does the equal pair above.
        QTest::newRow("reversed, for the service to refuse") << "100" << "99" << "";
    }

    void exclusionBounds()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, error);
        AnalyticsSegmentExclusionRecord x;
        QString message;
        // An empty error column doubles as the expected success, so the return value and the
        // message must always agree.
        QCOMPARE(buildSegmentExclusion(exam(), 0, "artifact_interval", start, end, "n", x, message), error.isEmpty());
        QCOMPARE(message, error);
        if (error.isEmpty()) {
            QCOMPARE(x.exclusion_start, start.toInt());
            QCOMPARE(x.exclusion_end, end.toInt());
            QCOMPARE(x.exclusion_type, QStringLiteral("artifact_interval"));
            // The id stays 0 because the exam holds no earlier exclusion.
            QCOMPARE(x.analytics_segment_exclusion_id, 0);
        }
    }

    void panelDrawsTheMachineValueOfABadField()
    {
        AnalyticsWindows machine;
        for (int i = 0; i < 6; ++i)
            machine.set(i, 10 * (i + 1));
        // Unlike building a correction, this does not stop at a bad field; each one falls back by
        // itself to the machine value at its index. The machine windows are 10 to 60 in steps of
        // ten, so "12a" at index 1 gives 20, the empty text gives 30 and "x" gives 60, while "-1"
        // parses and is kept.
        const AnalyticsWindows w = reviewedWindowsFromFields({"5", "12a", "", "33", "-1", "x"}, machine);
        QCOMPARE(w.baselineStart, 5);
        QCOMPARE(w.baselineEnd, 20);
        QCOMPARE(w.responseStart, 30);
        QCOMPARE(w.responseEnd, 33);
        QCOMPARE(w.recoveryStart, -1);
        QCOMPARE(w.recoveryEnd, 60);
    }
};

QTEST_GUILESS_MAIN(tst_AnalyticsReviewInput)
#include "tst_AnalyticsReviewInput.moc"
