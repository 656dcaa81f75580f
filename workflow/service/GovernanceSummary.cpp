/*
 * Grades an incident snapshot in two separate ways. The guidance path evaluates the governance
 * rules anew and lets the block and warning hits of one area set the severity of fixed advice
 * texts. The summary path never evaluates rules: it counts the hits and overrides stored in the
 * snapshot, derives the legal review flag, and only then applies the policies, whose conditions
 * read those results. The status follows from all the counts, so it has to be settled last. Both
 * paths write to an output the caller passes in and discard what it held before.
 */
#include "workflow/service/GovernanceSummary.h"

#include "workflow/service/GovernanceRules.h"
#include "workflow/service/WorkflowService.h"

namespace {

// Title and text are decoded as Latin-1, one character per byte, so the literals passed here must
// stay plain ASCII to read the same whatever the encoding of the source.
void item(QVector<GuidanceItem> &items, const QString &area, const QString &severity,
          const char *title, const char *text)
{
    GuidanceItem g;
    g.area = area;
    g.severity = severity;
    g.title = QString::fromLatin1(title);
    g.text = QString::fromLatin1(text);
    items.append(g);
}

// The first active policy of the code whose scope is the stage or "global".
const WorkflowPolicyRuleRecord *applyingPolicy(const QVector<WorkflowPolicyRuleRecord> &policies,
                                               const char *code, const QString &stage)
{
    // The list order decides when several policies match, as neither scope is preferred. In a list
    // sorted by scope, one for a stage named "findings" comes before a "global" one, and one for
    // "report" after it. The pointer returned refers into the caller's vector and holds only while
    // that vector is unchanged.
    for (const WorkflowPolicyRuleRecord &policy : policies) {
        if (policy.active_flag && policy.policy_code == QLatin1String(code)
            && (policy.policy_scope == stage || policy.policy_scope == QLatin1String("global")))
            return &policy;
    }
    return nullptr;
}

// The values index both the labels and the prepared lines, so a new kind goes before CountLines,
// which is the number of kinds, with its label at the same position.
enum CountLine { ActiveBlockers, ActiveWarnings, Overrides, ApprovalExceptions, PretestUnlocks, CountLines };

// "label: count". The lines of small counts are made once: the office lists summarize every exam,
// and nearly every count there is small.
QString countLine(CountLine which, int count)
{
    static const char *const labels[CountLines] = {"Active blockers: ", "Active warnings: ", "Overrides: ",
                                                   "Approval exceptions: ", "Pretest unlock events: "};
    constexpr int kMade = 16;
    // Built on the first call and only read afterwards. Returning an entry shares its string data
    // rather than allocating a new text.
    static const QVector<QVector<QString>> made = [] {
        QVector<QVector<QString>> lines(CountLines);
        for (int line = 0; line < CountLines; ++line)
            for (int n = 0; n < kMade; ++n)
                lines[line].append(QString::fromLatin1(labels[line]) + QString::number(n));
        return lines;
    }();
    // Counts 0 to 15 come from the table; 16 and above, or a negative count, would index outside
    // it and are put together below.
    if (count >= 0 && count < kMade)
        return made.at(which).at(count);
    return QString::fromLatin1(labels[which]) + QString::number(count);
}

// Adds to the policy counts and messages of a summary whose stage is already set, since the policy
// is chosen by that stage. A condition that does not hold, no applying policy, or a level other
// than "block" or "warn" leaves the summary as it was.
void applyPolicy(const QVector<WorkflowPolicyRuleRecord> &policies, const char *code,
                 bool condition, const char *blockMessage, const char *warnMessage,
                 GovernanceSummary &summary, bool texts)
{
    // The policies are looked through only where the condition holds: the office lists summarize
    // every incident, and for most of them it does not.
    if (!condition)
        return;
    const WorkflowPolicyRuleRecord *policy = applyingPolicy(policies, code, summary.stage);
    if (!policy)
        return;
    if (policy->enforcement_level == QLatin1String("block")) {
        // Counted even without texts, because the status depends on it.
        ++summary.policyBlockCount;
        if (texts)
            summary.blockerMessages.append(QString::fromLatin1(blockMessage));
    } else if (policy->enforcement_level == QLatin1String("warn")) {
        // The policy level is spelled "warn", while the severity of a rule hit is spelled
        // "warning"; the two are not interchangeable.
        ++summary.policyWarningCount;
        if (texts)
            summary.warningMessages.append(QString::fromLatin1(warnMessage));
    }
}

}

void computeAreaGuidance(const IncidentWorkspaceSnapshot &snapshot, int questionSetId,
                         const QString &area, QVector<GuidanceItem> &items)
{
    items.clear();
    QVector<RuleHit> hits;
    evaluateGovernanceRuleHits(snapshot, questionSetId, area, hits);
    int blocks = 0;
    int warnings = 0;
    for (const RuleHit &hit : qAsConst(hits)) {
        // For "workspace" the evaluator keeps the hits of every area, so the comparison is needed
        // here as well.
        if (!area.isEmpty() && hit.area != area)
            continue;
        if (hit.severity == QLatin1String("block"))
            ++blocks;
        else if (hit.severity == QLatin1String("warning"))
            ++warnings;
    }
    const QString info = QStringLiteral("info");
    const QString warning = QStringLiteral("warning");
    // Advice knows no "block" level, so blocking hits raise it to "warning". Two warnings and no
    // block leave byBlocks at "info" but turn byWarnings to "warning".
    const QString byBlocks = blocks > 0 ? warning : info;
    const QString byWarnings = warnings > 0 ? warning : info;

    if (area == QLatin1String("issues")) {
        item(items, area, byBlocks, "Issue framing",
             "Keep one issue focused on one act, one meaning, and one time window. Use the "
             "template when it helps, then tighten the wording manually.");
        // Warnings alone are enough to add this item, but its severity still follows the blocks,
        // so it can appear as "info".
        if (blocks > 0 || warnings > 0)
            item(items, area, byBlocks, "Primary issue QA",
                 "Before moving on, make sure the issue statement, action verb, target object, "
                 "and time anchor still match each other exactly.");
    } else if (area == QLatin1String("question_design")) {
        item(items, area, byWarnings, "Question drafting",
             "Draft scored questions as closed yes/no questions, and keep the issue action, "
             "target, and time anchor visible in the final wording.");
        if (warnings > 0)
            item(items, area, byWarnings, "Resolve wording drift",
                 "Review triggered warnings before approving the set. Warning-level wording may "
                 "still be usable, but it should be deliberate and documented.");
    } else if (area == QLatin1String("pretest_review")) {
        item(items, area, byBlocks, "Pretest assistance",
             "Confirm that the examinee understands each active scored question in plain "
             "language. If wording changes, explain why and preserve scope.");
        if (blocks > 0 || warnings > 0)
            item(items, area, byBlocks, "Review completeness",
                 "Unresolved clarification flags, missing wording notes, or pending review items "
                 "should be cleared before completion.");
    } else if (area == QLatin1String("findings")) {
        item(items, area, byWarnings, "Findings drafting",
             "Separate physiological outcome from data-quality and procedural concerns. "
             "Limitations should explain what reduces confidence, not restate the result.");
        item(items, area, byWarnings, "Recommendation drafting",
             "When governance warnings or legal-review flags remain, recommend follow-up review "
             "explicitly rather than implying certainty.");
    } else if (area == QLatin1String("report")) {
        item(items, area, byWarnings, "Report output",
             "The final report should stay aligned with the saved findings, governance state, "
             "and legal/compliance cautions at the moment of finalization.");
    }
}

void computeGovernanceSummary(const IncidentWorkspaceSnapshot &snapshot, int examId,
                              const QString &stage,
                              const QVector<WorkflowPolicyRuleRecord> &policies,
                              GovernanceSummary &summary, bool texts)
{
    // The counters below are only ever incremented, so a summary used again must start from zero
    // and with empty lists.
    summary = GovernanceSummary();
    summary.incidentId = snapshot.incident.incident_id;
    summary.examId = examId;
    summary.stage = stage;
    summary.status = QStringLiteral("ready");

    // Stored hits count for the whole incident, whatever exam is asked about.
    for (const WorkflowRuleHitRecord &hit : snapshot.ruleHits) {
        if (!hit.is_active)
            continue;
        if (hit.severity == QLatin1String("block"))
            ++summary.activeBlockerCount;
        else if (hit.severity == QLatin1String("warning"))
            ++summary.activeWarningCount;
    }

    for (const WorkflowOverrideRecord &override : snapshot.overrides) {
        // An override with exam id 0 is tied to no single exam and counts for each. With overrides
        // for exams 7, 9 and 0, asking for exam 7 counts two, and asking for exam 0 counts all
        // three.
        if (!(examId < 1 || override.exam_id == examId || override.exam_id == 0))
            continue;
        ++summary.overrideCount;
        // The two narrower counts are subsets of overrideCount, not additions to it.
        if (override.override_type == QLatin1String("question_approval_warning")
            || override.override_type == QLatin1String("question_review_warning"))
            ++summary.approvalExceptionCount;
        if (override.override_type == QLatin1String("pretest_unlock"))
            ++summary.pretestUnlockCount;
    }

    // One active rule that requires legal review is enough. The list is not limited to the
    // incident's own rules, so such a rule sets the flag for whichever incident is summarized.
    for (const JurisdictionRuleRecord &rule : snapshot.jurisdictionRules) {
        if (rule.requires_legal_review && rule.active_flag) {
            summary.legalReviewRequired = true;
            break;
        }
    }

    if (texts && summary.activeBlockerCount > 0)
        summary.blockerMessages.append(
            QStringLiteral("Active governance blockers remain in the workflow."));
    if (texts && summary.activeWarningCount > 0)
        summary.warningMessages.append(
            QStringLiteral("Active governance warnings remain in the workflow."));
    if (texts && summary.approvalExceptionCount > 0)
        summary.warningMessages.append(QStringLiteral(
            "Question sets have been reviewed or approved with recorded warning exceptions."));
    if (texts && summary.pretestUnlockCount > 0)
        summary.warningMessages.append(
            QStringLiteral("Pretest material has been unlocked after review."));

    // The policies come after the counts and the legal flag because their conditions read them.
    // With the flag set and the three policies applying at "block", "block" and "warn",
    // policyBlockCount becomes 2 and policyWarningCount 1, and the status is "blocked".
    applyPolicy(policies, "legal_review_blocks_workflow_launch", summary.legalReviewRequired,
                "Legal review is required before continuing.", "Legal review remains pending.",
                summary, texts);
    applyPolicy(policies, "findings_finalization_requires_governance_clearance",
                summary.activeBlockerCount > 0 || summary.legalReviewRequired,
                "Findings finalization is blocked until governance blockers are resolved.",
                "Findings finalization should be reviewed because governance concerns remain.",
                summary, texts);
    applyPolicy(policies, "report_requires_governance_review_for_legal_flag",
                summary.legalReviewRequired,
                "Report governance review is required before report finalization.",
                "Report governance review is recommended because legal review remains active.",
                summary, texts);

    // A stored blocker blocks without any policy. Overrides alone give "warning": one pretest
    // unlock with no hits is no longer "ready".
    if (summary.policyBlockCount > 0 || summary.activeBlockerCount > 0)
        summary.status = QStringLiteral("blocked");
    else if (summary.policyWarningCount > 0 || summary.activeWarningCount > 0
             || summary.overrideCount > 0 || summary.legalReviewRequired)
        summary.status = QStringLiteral("warning");

    // Everything the status depends on is done by now, so it is the same with and without texts.
    if (!texts)
        return;
    // Always six lines in this order, zero counts included.
    summary.summaryLines.reserve(6);
    summary.summaryLines << countLine(ActiveBlockers, summary.activeBlockerCount)
                         << countLine(ActiveWarnings, summary.activeWarningCount)
                         << countLine(Overrides, summary.overrideCount)
                         << countLine(ApprovalExceptions, summary.approvalExceptionCount)
                         << countLine(PretestUnlocks, summary.pretestUnlockCount)
                         << (summary.legalReviewRequired ? QStringLiteral("Legal review required: yes")
                                                         : QStringLiteral("Legal review required: no"));
}
