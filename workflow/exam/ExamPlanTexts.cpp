/*
 * Turns stored exam plan records into the translated texts shown to the operator. The localized
 * functions rebuild the English text from a fixed template and the snapshot's records, compare it
 * with the stored text, and give the translation only on an exact match; otherwise the stored text
 * comes back. The detail and banner builders combine these results with the code labels. The only
 * state kept between calls is in constant lookup tables, so the functions can be called in
 * whatever order is needed.
 */
#include "workflow/exam/ExamPlanTexts.h"

#include "evidence/InterfaceText.h"
#include "evidence/SentenceIsolates.h"

#include <QHash>

namespace {

// Compares the type exactly, including case, and gives null for an unknown one. The pointer leads
// into the static catalogue, so it stays valid after the call.
const ExamPlanStepText *catalogueEntry(const QString &stepType)
{
    for (const ExamPlanStepText &entry : examPlanStepCatalogue()) {
        if (stepType == QLatin1String(entry.stepType))
            return &entry;
    }
    return nullptr;
}

// The catalogue entry when the stored title is still the generated English one.
const ExamPlanStepText *generatedEntry(const ExamPlanStepRecord &step)
{
    const ExamPlanStepText *entry = catalogueEntry(step.step_type);
    // An unknown type and a changed title both end as null, so callers need a single check to fall
    // back to the stored text.
    return entry && step.step_title == QLatin1String(entry->title) ? entry : nullptr;
}

// Null when the snapshot holds no such person. The pointer borrows from the snapshot's vector, so
// it must not outlive the snapshot or a change to that vector.
const CasePersonRecord *findPerson(const IncidentWorkspaceSnapshot &snapshot, int id)
{
    for (const CasePersonRecord &person : snapshot.casePersons) {
        if (person.case_person_id == id)
            return &person;
    }
    return nullptr;
}

// Returns a borrowed pointer under the same lifetime rule as findPerson; a null makes the callers
// show the stored text.
const IncidentIssueRecord *findIssue(const IncidentWorkspaceSnapshot &snapshot, int id)
{
    for (const IncidentIssueRecord &issue : snapshot.issues) {
        if (issue.issue_id == id)
            return &issue;
    }
    return nullptr;
}

// Matches on the id alone, so the name and version it leads to are those the snapshot holds now,
// which may differ from those at the time the plan was generated.
const QuestionSetRecord *findSet(const IncidentWorkspaceSnapshot &snapshot, int id)
{
    for (const QuestionSetRecord &set : snapshot.questionSets) {
        if (set.question_set_id == id)
            return &set;
    }
    return nullptr;
}

QString yesNo(bool flag)
{
    return trInterface(flag ? "yes" : "no");
}

} // namespace

const QVector<ExamPlanStepText> &examPlanStepCatalogue()
{
    // These strings serve both as the text compared with stored steps and as the source handed to
    // translation. Changing even one character makes steps stored with the old wording appear
    // untranslated, and a changed title also stops the instruction from being translated.
    static const QVector<ExamPlanStepText> catalogue = {
        {"confirm_identity", "Confirm examinee identity",
         "Verify the examinee identity for case %1 and confirm that %2 is the intended subject before proceeding."},
        {"confirm_issue_scope", "Confirm issue scope",
         "Read the primary issue aloud, confirm the act under test is '%1', and verify the examinee understands the "
         "defined scope."},
        {"confirm_question_set", "Confirm approved question set",
         "Use question set '%1' version %2 and verify no unreviewed wording changes are pending."},
        {"confirm_pretest_lock", "Confirm pretest lock",
         "Confirm the pretest review is locked or completed and that final wording matches the wording to be used "
         "during the exam."},
        {"confirm_suitability", "Confirm suitability state",
         "Verify suitability remains acceptable immediately before instrumentation and note any cautionary factors."},
        {"confirm_consent", "Confirm consent and compliance",
         "Confirm accepted consent is recorded and note any legal/compliance warnings before entering the protected "
         "runtime."},
        {"prepare_instrumentation", "Prepare instrumentation and markers",
         "Prepare sensors, verify clean baseline setup, and confirm the operator is ready to mark each asked question "
         "event."},
        {"launch_runtime", "Launch protected live runtime",
         "Launch the protected runtime from this workflow only after all prior required steps show confirmed or "
         "documented override status."},
        {"review_post_exam_analytics", "Review post-exam analytics",
         "After the exam, return to Post-Exam Analytics to review per-question, per-issue, and exam-level "
         "machine-assisted interpretations before final findings."},
    };
    return catalogue;
}

QString planStepStatusLabel(const QString &statusCode)
{
    if (statusCode == QLatin1String("confirmed"))
        return trInterface("confirmed");
    if (statusCode == QLatin1String("overridden"))
        return trInterface("overridden");
    // Unknown codes fall through to pending, so an unexpected status does not read as a completed
    // step.
    return trInterface("pending");
}

QString examPlanCodeLabel(const QString &code)
{
    // Codes from different plan fields share this one table, so a code has the same label wherever
    // it appears. A new code needs an entry here, or its raw form is what the operator sees.
    static const QHash<QString, const char *> labels = {
        {QStringLiteral("draft"), "Draft"},
        {QStringLiteral("in_progress"), "In progress"},
        {QStringLiteral("ready"), "Ready"},
        {QStringLiteral("incomplete"), "Incomplete"},
        {QStringLiteral("yes_no"), "Yes / No"},
        {QStringLiteral("informational"), "Informational"},
        {QStringLiteral("knowledge_issue_targeted"), "Targeted knowledge issue"},
        {QStringLiteral("direct_issue_targeted"), "Targeted direct issue"},
        {QStringLiteral("baseline_then_targeted_runs"), "Baseline, then targeted runs"},
        {QStringLiteral("repeat_relevant_questions_across_multiple_runs"),
         "Repeat relevant questions across multiple runs"},
    };
    const auto found = labels.constFind(code);
    return found == labels.constEnd() ? code : trInterface(found.value());
}

QString localizedStepTitle(const ExamPlanStepRecord &step)
{
    const ExamPlanStepText *entry = generatedEntry(step);
    return entry ? trInterface(entry->title) : step.step_title;
}

QString localizedStepInstruction(const ExamPlanStepRecord &step, const ExamPlanRecord &plan,
                                 const IncidentWorkspaceSnapshot &snapshot)
{
    const ExamPlanStepText *entry = generatedEntry(step);
    // A changed title alone keeps the instruction as stored, even if the instruction itself was
    // not edited. The incident check prevents arguments from being drawn out of a snapshot that
    // belongs to a different incident.
    if (!entry || plan.incident_id != snapshot.incident.incident_id)
        return step.instruction_text;
    // Only the three step types handled below have placeholders in their catalogue instruction;
    // for the others the list stays empty and the template is compared as it is. A new instruction
    // with placeholders needs its own branch here.
    QStringList args;
    if (step.step_type == QLatin1String("confirm_identity")) {
        const CasePersonRecord *person = findPerson(snapshot, plan.case_person_id);
        if (!person)
            return step.instruction_text;
        // As the generator writes it: not trimmed.
        args << snapshot.incident.case_number << person->first_name + QLatin1Char(' ') + person->last_name;
    } else if (step.step_type == QLatin1String("confirm_issue_scope")) {
        const IncidentIssueRecord *issue = findIssue(snapshot, plan.issue_id);
        if (!issue)
            return step.instruction_text;
        QString act = issue->action_verb;
        // The verb "took" and the object "the cash" give "took the cash". Without an object the
        // verb stands alone, since a trailing space would alter the rebuilt text and with it the
        // exact comparison below.
        if (!issue->target_object.isEmpty())
            act += QLatin1Char(' ') + issue->target_object;
        args << act;
    } else if (step.step_type == QLatin1String("confirm_question_set")) {
        const QuestionSetRecord *set = findSet(snapshot, plan.question_set_id);
        if (!set)
            return step.instruction_text;
        args << set->set_name << QString::number(set->version_no);
    }
    // Compares against the English text built from today's records, not just the template. If the
    // step was stored with version 2 of a question set and the snapshot now has version 3, the
    // texts differ and the stored instruction is shown, so translation cannot silently change what
    // was recorded.
    if (fillPlaceholders(QString::fromLatin1(entry->instruction), args) != step.instruction_text)
        return step.instruction_text;
    return interfaceTextArgs(entry->instruction, args);
}

QString localizedPlanSummary(const ExamPlanRecord &plan, const IncidentWorkspaceSnapshot &snapshot)
{
    if (plan.incident_id != snapshot.incident.incident_id)
        return plan.plan_summary;
    const IncidentIssueRecord *issue = findIssue(snapshot, plan.issue_id);
    const QuestionSetRecord *set = findSet(snapshot, plan.question_set_id);
    // Both records feed the first sentence, so without either one the summary cannot be rebuilt
    // for comparison.
    if (!issue || !set)
        return plan.plan_summary;
    const char *const first = "Machine-guided plan for issue '%1' using question set '%2'.";
    const char *const time = " Time anchor: %1.";
    const char *const location = " Location anchor: %1.";
    // The English and the shown text grow side by side from the same templates and arguments. Each
    // part added to one must be added to the other under the same condition, or a match on the
    // English would vouch for a different translation.
    QString english = fillPlaceholders(QString::fromLatin1(first), {issue->issue_title, set->set_name});
    QString shown = interfaceTextArgs(first, {issue->issue_title, set->set_name});
    // An anchor sentence is added only when the issue has that text; the leading space in the
    // template separates it from the sentence before.
    if (!issue->time_anchor_text.isEmpty()) {
        english += fillPlaceholders(QString::fromLatin1(time), {issue->time_anchor_text});
        shown += interfaceTextArgs(time, {issue->time_anchor_text});
    }
    if (!issue->location_anchor_text.isEmpty()) {
        english += fillPlaceholders(QString::fromLatin1(location), {issue->location_anchor_text});
        shown += interfaceTextArgs(location, {issue->location_anchor_text});
    }
    // The whole summary has to match. If a time anchor was added to the issue after the plan was
    // generated, the rebuilt English is longer than the stored summary, and the stored one is
    // returned.
    return english == plan.plan_summary ? shown : plan.plan_summary;
}

QString localizedReadinessMessage(const QString &message, const QVector<ExamPlanStepRecord> &steps)
{
    if (message == QLatin1String("All required exam plan steps are confirmed."))
        return trInterface("All required exam plan steps are confirmed.");
    // Pairs the fixed start of an English message, used for matching, with the placeholder
    // template used for translation. The two strings must keep the same wording.
    struct Prefix
    {
        const char *english;
        const char *source;
    };
    static const Prefix prefixes[] = {
        {"Required plan step is still pending: ", "Required plan step is still pending: %1"},
        {"Plan step cannot be overridden: ", "Plan step cannot be overridden: %1"},
    };
    for (const Prefix &prefix : prefixes) {
        for (const ExamPlanStepRecord &step : steps) {
            // Matching uses the stored title, since that is what the message carries, while the
            // result shows the localized one. "Required plan step is still pending: Confirm
            // suitability state" matches the step with that title; a message naming a title not in
            // the list comes back unchanged. If two steps share a title, the first one is used.
            if (message == QLatin1String(prefix.english) + step.step_title)
                return interfaceTextArgs(prefix.source, {localizedStepTitle(step)});
        }
    }
    return message;
}

QString latestConfirmationText(int examPlanStepId, const QVector<StepConfirmationRecord> &confirmations)
{
    // Stops at the first record for the step, so the result is the newest only because the caller
    // passes the list in that order.
    for (const StepConfirmationRecord &confirmation : confirmations) {
        if (confirmation.exam_plan_step_id != examPlanStepId)
            continue;
        QString text = interfaceTextArgs(
            "%1 by %2 at %3", {trInterface(confirmation.confirmed_flag ? "Confirmed" : "Overridden"),
                               confirmation.confirmed_by, leftToRightValue(confirmation.confirmed_at)});
        // The reason depends on its own text and not on the flag, so a confirmed record that
        // carries a reason shows it too.
        if (!confirmation.override_reason.isEmpty())
            text += interfaceTextArgs(" | Reason: %1", {ownDirectionText(confirmation.override_reason)});
        return text;
    }
    return trInterface("No confirmation recorded yet.");
}

QString planStepDetailText(const ExamPlanStepRecord &step, const ExamPlanRecord &plan,
                           const IncidentWorkspaceSnapshot &snapshot,
                           const QVector<StepConfirmationRecord> &confirmations)
{
    // The argument order must follow the placeholder numbers. Status and expected input use
    // different label functions on purpose of their fallback: an unknown status reads as pending,
    // while an unknown input code is shown raw.
    return interfaceTextArgs("Step: %1\nStatus: %2\nRequired confirmation: %3\nOperator override allowed: %4\n"
                             "Expected input: %5\n\nInstruction:\n%6\n\nLatest confirmation:\n%7",
                             {localizedStepTitle(step), planStepStatusLabel(step.status_code),
                              yesNo(step.required_confirmation), yesNo(step.allow_override),
                              examPlanCodeLabel(step.expected_input_type),
                              localizedStepInstruction(step, plan, snapshot),
                              latestConfirmationText(step.exam_plan_step_id, confirmations)});
}

ExamPlanBanners examPlanBanners(const IncidentWorkspaceSnapshot &snapshot, const ExamPlanRecord &plan,
                                const QVector<ExamPlanStepRecord> &steps, bool ready, const QString &readiness)
{
    ExamPlanBanners banners;
    // An id of zero or less counts as an unsaved incident. This is tested before the plan, so the
    // save-first texts win even if a plan is passed in.
    if (snapshot.incident.incident_id <= 0) {
        banners.summary = trInterface("Save the incident first, then generate a machine-led exam plan from the "
                                      "selected examinee, issue, and question set.");
        banners.status = trInterface("The plan layer leads the operator through a command-and-confirm workflow "
                                     "before exam launch.");
        banners.strategy = trInterface("This phase reuses the protected runtime and existing post-exam analytics "
                                       "rather than replacing them.");
        return banners;
    }
    // The incident exists but no plan is loaded; the steps and the readiness values are not looked
    // at on this path.
    if (plan.exam_plan_id <= 0) {
        banners.summary = trInterface("No exam plan exists yet. Generate one to create a machine-led sequence of "
                                      "prelaunch instructions and confirmations.");
        banners.status = trInterface("Required launch steps will stay blocked until their confirmations are "
                                     "recorded here.");
        banners.strategy = trInterface("The operator still controls execution, but the workflow now acts as the "
                                       "procedural lead.");
        return banners;
    }
    // A readiness message takes precedence over the flag. The flag decides between the ready and
    // incomplete labels only when the message is empty.
    const QString readinessText = !readiness.isEmpty()
        ? localizedReadinessMessage(readiness, steps)
        : examPlanCodeLabel(ready ? QStringLiteral("ready") : QStringLiteral("incomplete"));
    banners.summary = localizedPlanSummary(plan, snapshot);
    banners.status = interfaceTextArgs("Plan status: %1\nReadiness: %2",
                                       {examPlanCodeLabel(plan.plan_status), readinessText});
    banners.strategy = interfaceTextArgs("Strategy: %1\nTiming profile: %2\nRepeat strategy: %3",
                                         {examPlanCodeLabel(plan.strategy_type),
                                          examPlanCodeLabel(plan.timing_profile),
                                          examPlanCodeLabel(plan.repeat_strategy)});
    return banners;
}
