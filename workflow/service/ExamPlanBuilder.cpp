/*
 * Builds the text of an exam plan from case, examinee, issue and question set records. One
 * function returns nine steps in fixed order, the other a short summary; both work only from their
 * arguments and store nothing. Steps 1 to 3 carry text from the records, while the wording of
 * steps 4 to 9 is the same for every exam.
 */
#include "workflow/service/ExamPlanBuilder.h"

// Record texts are inserted as they stand, without trimming or checks, so an empty name or case
// number leaves a gap in the sentence and the step is still added.
QVector<ExamPlanStepRecord> buildExamPlanSteps(const IncidentRecord &incident,
                                               const CasePersonRecord &examinee,
                                               const IncidentIssueRecord &issue,
                                               const QuestionSetRecord &questionSet)
{
    QVector<ExamPlanStepRecord> steps;
    const QString yesNo = QStringLiteral("yes_no");
    // The act is the verb and, if there is one, the object: "take" and "the cash" give "take the
    // cash". Without an object no space is added, so the closing quote in step 2 follows the verb
    // directly.
    QString act = issue.action_verb;
    if (!issue.target_object.isEmpty())
        act += QLatin1Char(' ') + issue.target_object;
    // The step numbers are literals, not derived from the size of the list, so inserting or moving
    // a step means renumbering those after it. The first flag is true for steps 1 to 8 and false
    // for step 9.
    appendPendingPlanStep(steps, 1, QStringLiteral("confirm_identity"),
                          QStringLiteral("Confirm examinee identity"),
                          QStringLiteral("Verify the examinee identity for case ")
                              + incident.case_number + QStringLiteral(" and confirm that ")
                              + examinee.first_name + QLatin1Char(' ') + examinee.last_name
                              + QStringLiteral(" is the intended subject before proceeding."),
                          true, false, yesNo);
    appendPendingPlanStep(steps, 2, QStringLiteral("confirm_issue_scope"),
                          QStringLiteral("Confirm issue scope"),
                          QStringLiteral("Read the primary issue aloud, confirm the act under "
                                         "test is '")
                              + act
                              + QStringLiteral("', and verify the examinee understands the "
                                               "defined scope."),
                          true, false, yesNo);
    // The version is written beside the name because the name alone would not tell two versions of
    // a set apart.
    appendPendingPlanStep(steps, 3, QStringLiteral("confirm_question_set"),
                          QStringLiteral("Confirm approved question set"),
                          QStringLiteral("Use question set '") + questionSet.set_name
                              + QStringLiteral("' version ")
                              + QString::number(questionSet.version_no)
                              + QStringLiteral(" and verify no unreviewed wording changes are "
                                               "pending."),
                          true, false, yesNo);
    appendPendingPlanStep(steps, 4, QStringLiteral("confirm_pretest_lock"),
                          QStringLiteral("Confirm pretest lock"),
                          QStringLiteral("Confirm the pretest review is locked or completed and "
                                         "that final wording matches the wording to be used "
                                         "during the exam."),
                          true, false, yesNo);
    // The second flag is true for this step and the next one, and false for the other seven. These
    // are the two whose instructions ask for cautionary factors or warnings to be noted.
    appendPendingPlanStep(steps, 5, QStringLiteral("confirm_suitability"),
                          QStringLiteral("Confirm suitability state"),
                          QStringLiteral("Verify suitability remains acceptable immediately "
                                         "before instrumentation and note any cautionary "
                                         "factors."),
                          true, true, yesNo);
    appendPendingPlanStep(steps, 6, QStringLiteral("confirm_consent"),
                          QStringLiteral("Confirm consent and compliance"),
                          QStringLiteral("Confirm accepted consent is recorded and note any "
                                         "legal/compliance warnings before entering the "
                                         "protected runtime."),
                          true, true, yesNo);
    appendPendingPlanStep(steps, 7, QStringLiteral("prepare_instrumentation"),
                          QStringLiteral("Prepare instrumentation and markers"),
                          QStringLiteral("Prepare sensors, verify clean baseline setup, and "
                                         "confirm the operator is ready to mark each asked "
                                         "question event."),
                          true, false, yesNo);
    // The condition on the earlier steps exists here as instruction text; this function does not
    // test their state.
    appendPendingPlanStep(steps, 8, QStringLiteral("launch_runtime"),
                          QStringLiteral("Launch protected live runtime"),
                          QStringLiteral("Launch the protected runtime from this workflow only "
                                         "after all prior required steps show confirmed or "
                                         "documented override status."),
                          true, false, yesNo);
    // The one step that differs in kind: it comes after the exam, so its first flag is false and
    // its response type is "informational" instead of "yes_no".
    appendPendingPlanStep(steps, 9, QStringLiteral("review_post_exam_analytics"),
                          QStringLiteral("Review post-exam analytics"),
                          QStringLiteral("After the exam, return to Post-Exam Analytics to "
                                         "review per-question, per-issue, and exam-level "
                                         "machine-assisted interpretations before final "
                                         "findings."),
                          false, false, QStringLiteral("informational"));
    return steps;
}

// The first sentence is always present, even with an empty title or set name. The anchors follow
// as sentences of their own, time before location.
QString buildExamPlanSummary(const IncidentIssueRecord &issue,
                             const QuestionSetRecord &questionSet)
{
    QString summary = QStringLiteral("Machine-guided plan for issue '") + issue.issue_title
        + QStringLiteral("' using question set '") + questionSet.set_name + QStringLiteral("'.");
    // An empty anchor drops its whole sentence, so no bare label is left. An anchor "last Friday"
    // adds " Time anchor: last Friday."; the full stop is added here, so an anchor that already
    // ends in one shows two.
    if (!issue.time_anchor_text.isEmpty())
        summary += QStringLiteral(" Time anchor: ") + issue.time_anchor_text + QLatin1Char('.');
    if (!issue.location_anchor_text.isEmpty())
        summary += QStringLiteral(" Location anchor: ") + issue.location_anchor_text
            + QLatin1Char('.');
    return summary;
}
