/*
 * Checks the issue list of a case plan and reports, for one exam, how far each issue is covered by
 * questions. validateIssuePlan looks at the plan alone: first the issues, then the blueprints'
 * bindings to them. checkIssueSourcesCurrent adds the test that needs the store, that cited
 * dossier entries are current and shared. caseIssueCoverage joins the last listed plan with
 * generation decisions, the last plan run, dossier entries and question approvals, and gives each
 * issue one coverage state. The checks throw Error at the first failure, while the report turns a
 * failed manifest build into a state of its own.
 */
#include "next/intake/IssuePlan.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/Store.h"
#include "next/workspace/CasePlan.h"

#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QSet>

#include <algorithm>

namespace KestrilonNext {

namespace {

// The refusal message for the issue list spells out 1-50, so a change here needs that text changed
// too.
constexpr int maximumIssues = 50;
// Also the limit for a source entry id and for a blueprint's issue_key, not just for an issue's
// own key.
constexpr int maximumIssueKey = 64;
constexpr int maximumIssueTitle = 512;
constexpr int maximumRationale = 2000;
constexpr int maximumSourceEntries = 20;

const char sourceNotCurrent[] =
    "Issue source must be a CURRENT shared dossier entry in this case; revise the plan after a source revision";

// Ends a failed check by throwing; callers go on after it as if the condition held, with no return
// of their own.
[[noreturn]] void refuse(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// A missing member and one that is not a string both give an empty string, so a caller that must
// tell them apart has to look at the QJsonValue as well.
QString textOfIssuePlan(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Collects the ids the dossier projection lists when asked with no examinee and with its last
// argument false; both callers take these ids as current and shared. Pass entries to get the full
// objects by id too, or null when the ids are enough.
QSet<QString> currentSharedEntryIds(Store &store, const QString &caseId, QHash<QString, QJsonObject> *entries)
{
    const QJsonArray list =
        store.caseDossierProjection(caseId, QString(), false).value(QStringLiteral("entries")).toArray();
    QSet<QString> ids;
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        ids.insert(textOfIssuePlan(entry, "id"));
        if (entries)
            entries->insert(textOfIssuePlan(entry, "id"), entry);
    }
    return ids;
}

}

bool isBoundedText(const QJsonValue &value, int maximum)
{
    return isBoundedPlanText(value, maximum);
}

// Works in two passes: the first checks each issue and files it under its key in accepted, the
// second looks the blueprints' bindings up there. The second needs the finished map, since a
// blueprint may name any issue in the list.
void validateIssuePlan(const QJsonObject &plan)
{
    const QJsonArray blueprints = plan.value(QStringLiteral("blueprints")).toArray();
    // A plan without the member "issues" is valid as long as no blueprint carries issue_key.
    // Presence is what counts: "issues" set to null or [] does not take this path and is refused
    // below.
    if (!plan.contains(QStringLiteral("issues"))) {
        for (const QJsonValue &blueprint : blueprints) {
            if (blueprint.toObject().contains(QStringLiteral("issue_key")))
                refuse("Issue bindings require an explicit issue list");
        }
        return;
    }
    const QJsonValue issuesValue = plan.value(QStringLiteral("issues"));
    const QJsonArray issues = issuesValue.toArray();
    if (!issuesValue.isArray() || issues.isEmpty() || issues.size() > maximumIssues)
        refuse("Issue plan requires 1-50 explicit issues");

    // A closed list: another member refuses the plan, so a new issue field must be added here
    // before a plan can carry it.
    static const QStringList issueKeys = {QStringLiteral("key"), QStringLiteral("title"), QStringLiteral("scope_state"),
                                          QStringLiteral("source_entry_ids"), QStringLiteral("rationale")};
    QHash<QString, QJsonObject> accepted;
    for (const QJsonValue &element : issues) {
        if (!element.isObject())
            refuse("Issue must be an object");
        const QJsonObject issue = element.toObject();
        for (auto it = issue.constBegin(); it != issue.constEnd(); ++it) {
            if (!issueKeys.contains(it.key()))
                refuse("Unsupported issue field");
        }
        const QJsonValue key = issue.value(QStringLiteral("key"));
        // Keys must match exactly to count as duplicates, so "A1" and "a1" are two issues.
        // accepted holds the issues that have already passed, so the second of two equal keys is
        // the one refused.
        if (!isBoundedText(key, maximumIssueKey) || accepted.contains(key.toString())
            || !isBoundedText(issue.value(QStringLiteral("title")), maximumIssueTitle))
            refuse("Unique issue key and nonempty title required");
        const QString scope = textOfIssuePlan(issue, "scope_state");
        const QJsonValue scopeValue = issue.value(QStringLiteral("scope_state"));
        if (!scopeValue.isString() || (scope != QLatin1String("in_scope") && scope != QLatin1String("excluded")))
            refuse("Issue scope must be in_scope or excluded");
        const QJsonValue rationale = issue.value(QStringLiteral("rationale"));
        // The rationale must be present as a string for every issue, though it may be empty for
        // one in scope; excluded issues face the stricter test below.
        if (!rationale.isString() || rationale.toString().size() > maximumRationale)
            refuse("Bounded issue rationale required");
        const bool excluded = scope == QLatin1String("excluded");
        if (excluded && !isBoundedText(rationale, maximumRationale))
            refuse("Excluded issue requires an explicit rationale");
        const QJsonValue sourcesValue = issue.value(QStringLiteral("source_entry_ids"));
        const QJsonArray sources = sourcesValue.toArray();
        // An empty list passes here because an excluded issue may cite no source; the in-scope
        // case is settled after the ids are checked.
        if (!sourcesValue.isArray() || sources.size() > maximumSourceEntries)
            refuse("Issue requires a bounded source-entry list");
        // Starts empty for each issue: two issues may cite the same entry, but one issue may not
        // cite it twice.
        QSet<QString> seen;
        for (const QJsonValue &id : sources) {
            if (!isBoundedText(id, maximumIssueKey) || seen.contains(id.toString()))
                refuse("Issue source IDs must be distinct bounded strings");
            seen.insert(id.toString());
        }
        if (!excluded && sources.isEmpty())
            refuse("An in-scope issue needs at least one explicit shared dossier source entry");
        accepted.insert(key.toString(), issue);
    }

    for (const QJsonValue &element : blueprints) {
        const QJsonObject blueprint = element.toObject();
        const QJsonValue binding = blueprint.value(QStringLiteral("issue_key"));
        // A binding that is not a string counts as empty, so a relevant blueprint whose issue_key
        // is the number 7 is refused as unbound.
        const QString bindingText = binding.isString() ? binding.toString() : QString();
        const bool relevant = textOfIssuePlan(blueprint, "type") == QLatin1String("relevant");
        if (relevant && bindingText.isEmpty())
            refuse("Every relevant blueprint needs an issue binding when issue planning is enabled");
        // A blueprint of another type passes if it has no issue_key at all. With the member
        // present, even empty, it goes on to the next check and is refused because it is not
        // relevant.
        if (!blueprint.contains(QStringLiteral("issue_key")))
            continue;
        const auto issue = accepted.constFind(bindingText);
        // The iterator has to be compared with constEnd before it is dereferenced, so the scope
        // test stays last. It keeps blueprints from being bound to an excluded issue.
        if (!isBoundedText(binding, maximumIssueKey) || !relevant || issue == accepted.constEnd()
            || textOfIssuePlan(*issue, "scope_state") != QLatin1String("in_scope"))
            refuse("Only relevant blueprints may bind to a declared in-scope issue");
    }
}

// Tests the cited ids and nothing else. A list that is missing or not an array yields no ids to
// test, so the shape of the issues is left to validateIssuePlan. Excluded issues are tested as
// well: what they cite must also be current.
void Store::checkIssueSourcesCurrent(const QString &caseId, const QJsonObject &plan)
{
    if (!plan.contains(QStringLiteral("issues")))
        return;
    // Read once before the loops, so all ids are held against the same projection.
    const QSet<QString> current = currentSharedEntryIds(*this, caseId, nullptr);
    for (const QJsonValue &issue : plan.value(QStringLiteral("issues")).toArray()) {
        for (const QJsonValue &id : issue.toObject().value(QStringLiteral("source_entry_ids")).toArray()) {
            if (!id.isString() || !current.contains(id.toString()))
                refuse(sourceNotCurrent);
        }
    }
}

// Works in stages: the exam leads to its case and the last listed plan, the manifest tells whether
// the last run still fits the present inputs, and then each issue gathers its sources, bound
// blueprints and questions before its state is chosen. Having no plan is an Error, not an empty
// report.
QJsonObject Store::caseIssueCoverage(const QString &examId)
{
    const QJsonObject exam = loadRecord(QStringLiteral("exams"), examId);
    const QString caseId = textOfIssuePlan(exam, "case_id");
    const QJsonArray plans = listRecords(QStringLiteral("case_plans"), caseId);
    if (plans.isEmpty())
        refuse("Save a case question plan first");
    const QJsonObject plan = plans.last().toObject();
    validateCasePlan(plan);

    // professional_ready is a constant false; no coverage result below changes it.
    QJsonObject report{
        {QStringLiteral("contract"), QStringLiteral("case-issue-coverage-1")},
        {QStringLiteral("exam_id"), examId},
        {QStringLiteral("plan_id"), plan.value(QStringLiteral("id"))},
        {QStringLiteral("professional_ready"), false},
        {QStringLiteral("notice"),
         QStringLiteral("Engineering linkage only: a mapped/approved question is not proof of complete methodology, "
                        "established facts, actual speech or clinical validity. Shared issue sources only; "
                        "excluded/role-inapplicable issues remain explicit.")},
    };
    // A plan without an issue list gets a short report: an empty issues array and none of the run,
    // count or unmapped members. Readers must look at status before they use those.
    if (!plan.contains(QStringLiteral("issues"))) {
        report.insert(QStringLiteral("status"), QStringLiteral("not_configured_legacy_plan"));
        report.insert(QStringLiteral("issues"), QJsonArray());
        return report;
    }

    QJsonObject inputs;
    QString reason;
    // Only Error is turned into part of the report; other exceptions leave the function. Its
    // message becomes reason, which gives the status unverified, leaves out draft_state and marks
    // in-scope issues unverified unless a source is missing.
    try {
        inputs = buildPlanGenerationManifest(examId);
    } catch (const Error &error) {
        inputs = QJsonObject();
        reason = QString::fromUtf8(error.what());
    }
    const QJsonArray runs = listRecords(QStringLiteral("plan_runs"), examId);
    // The run counts as current when its stored digest equals the digest of the inputs as they are
    // now. Only the last listed run is compared; an earlier one that would match does not count.
    const bool runMatches = !inputs.isEmpty() && !runs.isEmpty()
                            && runs.last().toObject().value(QStringLiteral("input_digest"))
                                   == inputs.value(QStringLiteral("input_digest"));
    report.insert(QStringLiteral("status"), !reason.isEmpty() ? QStringLiteral("unverified")
                                            : runMatches      ? QStringLiteral("current")
                                                              : QStringLiteral("generation_required"));
    report.insert(QStringLiteral("reason"), reason);
    report.insert(QStringLiteral("current_run_matches"), runMatches);
    if (reason.isEmpty())
        report.insert(QStringLiteral("draft_state"), inputs.value(QStringLiteral("state")));

    // After a failed manifest this map stays empty, and bound blueprints then get the selection
    // unverified.
    QHash<QString, QJsonObject> decisions;
    for (const QJsonValue &value : inputs.value(QStringLiteral("decisions")).toArray())
        decisions.insert(textOfIssuePlan(value.toObject(), "key"), value.toObject());
    QHash<QString, QJsonObject> entries;
    const QSet<QString> currentIds = currentSharedEntryIds(*this, caseId, &entries);
    const QJsonArray questions = listRecords(QStringLiteral("questions"), examId);
    const QJsonArray blueprints = plan.value(QStringLiteral("blueprints")).toArray();

    // Excluded issues add to this set too, so an entry cited only by an excluded issue is not
    // listed as unmapped at the end.
    QSet<QString> referenced;
    QMap<QString, int> stateCounts;
    QJsonArray issuesOut;
    for (const QJsonValue &issueValue : plan.value(QStringLiteral("issues")).toArray()) {
        const QJsonObject issue = issueValue.toObject();

        bool missingSource = false;
        QJsonArray sourceEntries;
        for (const QJsonValue &idValue : issue.value(QStringLiteral("source_entry_ids")).toArray()) {
            const QString id = idValue.toString();
            referenced.insert(id);
            QJsonObject sourceEntry{{QStringLiteral("id"), idValue}};
            if (currentIds.contains(id)) {
                const QJsonObject entry = entries.value(id);
                // Kind, status and reference are taken over from the entry. Its claim text stays
                // out, as unmapped_notice tells the reader.
                sourceEntry.insert(QStringLiteral("state"), QStringLiteral("current_shared"));
                sourceEntry.insert(QStringLiteral("kind"), entry.value(QStringLiteral("kind")));
                sourceEntry.insert(QStringLiteral("claim_status"), entry.value(QStringLiteral("status")));
                sourceEntry.insert(QStringLiteral("source_reference"), entry.value(QStringLiteral("source_reference")));
            } else {
                missingSource = true;
                sourceEntry.insert(QStringLiteral("state"),
                                   QStringLiteral("missing_or_superseded_or_outside_shared_scope"));
            }
            sourceEntries.append(sourceEntry);
        }

        // Tallies for this one issue. bound counts its blueprints whatever their selection;
        // issueQuestions and approved count questions and are set against includes when the state
        // is chosen.
        int bound = 0;
        int includes = 0;
        int clarifications = 0;
        int optionals = 0;
        int issueQuestions = 0;
        int approved = 0;
        QJsonArray boundBlueprints;
        QJsonArray currentQuestions;
        for (const QJsonValue &blueprintValue : blueprints) {
            const QJsonObject blueprint = blueprintValue.toObject();
            if (!blueprint.contains(QStringLiteral("issue_key"))
                || blueprint.value(QStringLiteral("issue_key")) != issue.value(QStringLiteral("key")))
                continue;
            ++bound;
            const QString blueprintKey = textOfIssuePlan(blueprint, "key");
            const auto decision = decisions.constFind(blueprintKey);
            QString selection;
            if (decision != decisions.constEnd())
                selection = textOfIssuePlan(*decision, "state");
            // Covers a blueprint with no decision as well as a decision with an empty state. Like
            // other states not named below, unverified raises bound but none of the three
            // selection tallies.
            if (selection.isEmpty())
                selection = QStringLiteral("unverified");
            if (selection == QLatin1String("include"))
                ++includes;
            else if (selection == QLatin1String("clarification_required"))
                ++clarifications;
            else if (selection == QLatin1String("optional_unavailable"))
                ++optionals;
            QJsonObject blueprintOut{{QStringLiteral("key"), blueprint.value(QStringLiteral("key"))},
                                     {QStringLiteral("selection"), selection}};
            if (decision != decisions.constEnd() && decision->contains(QStringLiteral("reason")))
                blueprintOut.insert(QStringLiteral("reason"), decision->value(QStringLiteral("reason")));
            boundBlueprints.append(blueprintOut);

            for (const QJsonValue &questionValue : questions) {
                const QJsonObject question = questionValue.toObject();
                // A question belongs to the blueprint named in its basis and must carry a
                // plan_run_id; one without it is passed over. The question's own issue_key plays
                // no part in the match.
                if (textOfIssuePlan(question, "basis") != blueprintKey || textOfIssuePlan(question, "plan_run_id").isEmpty())
                    continue;
                const QJsonObject review = questionApprovalState(textOfIssuePlan(question, "id"));
                ++issueQuestions;
                if (review.value(QStringLiteral("approved")).toBool())
                    ++approved;
                QJsonObject questionOut{
                    {QStringLiteral("id"), question.value(QStringLiteral("id"))},
                    {QStringLiteral("blueprint_key"), blueprintKey},
                    {QStringLiteral("wording"), question.value(QStringLiteral("text"))},
                    {QStringLiteral("current_review"), review},
                    {QStringLiteral("manual_override"), question.contains(QStringLiteral("override_of"))},
                };
                // Reported under a separate name so that a reader can see when it differs from the
                // blueprint's present binding.
                if (question.contains(QStringLiteral("issue_key")))
                    questionOut.insert(QStringLiteral("issue_key_at_generation"),
                                       question.value(QStringLiteral("issue_key")));
                currentQuestions.append(questionOut);
            }
        }

        // The first matching state wins, so the order ranks the cases: exclusion comes before a
        // missing source, and that before a failed manifest. Example: selections include, include
        // and optional_unavailable with a matching run give includes 2. One question then means
        // generation_required, two with one approved mean question_review_required, and two
        // approved reach the last state.
        QString coverage;
        if (textOfIssuePlan(issue, "scope_state") == QLatin1String("excluded"))
            coverage = QStringLiteral("excluded_with_rationale");
        else if (missingSource)
            coverage = QStringLiteral("source_revision_required");
        else if (!reason.isEmpty())
            coverage = QStringLiteral("unverified");
        else if (bound == 0)
            coverage = QStringLiteral("mapping_gap");
        else if (clarifications > 0)
            coverage = QStringLiteral("clarification_required");
        else if (includes == 0 && optionals == 0)
            coverage = QStringLiteral("no_applicable_blueprint_for_declared_context");
        else if (includes == 0)
            coverage = QStringLiteral("optional_questions_omitted_due_to_unavailable_input");
        else if (!runMatches || issueQuestions != includes)
            coverage = QStringLiteral("generation_required");
        else if (approved < includes)
            coverage = QStringLiteral("question_review_required");
        else
            coverage = QStringLiteral("mapped_questions_reviewed_not_professional_validation");

        // Starts from the plan's own issue, so its title, scope, rationale and source ids appear
        // in the report beside the computed members.
        QJsonObject issueOut = issue;
        issueOut.insert(QStringLiteral("coverage_state"), coverage);
        issueOut.insert(QStringLiteral("source_entries"), sourceEntries);
        issueOut.insert(QStringLiteral("blueprints"), boundBlueprints);
        issueOut.insert(QStringLiteral("current_questions"), currentQuestions);
        // operator[] starts a new state at 0, so the counts list just the states that occur.
        stateCounts[coverage] += 1;
        issuesOut.append(issueOut);
    }

    QJsonObject counts;
    for (auto it = stateCounts.constBegin(); it != stateCounts.constEnd(); ++it)
        counts.insert(it.key(), it.value());
    QStringList unmapped;
    for (const QString &id : currentIds) {
        if (!referenced.contains(id))
            unmapped.append(id);
    }
    // QSet iterates in no fixed order; sorting gives the same list for the same data.
    std::sort(unmapped.begin(), unmapped.end());

    report.insert(QStringLiteral("issues"), issuesOut);
    report.insert(QStringLiteral("coverage_state_counts"), counts);
    report.insert(QStringLiteral("unmapped_shared_dossier_entry_ids"), QJsonArray::fromStringList(unmapped));
    report.insert(QStringLiteral("unmapped_notice"),
                  QStringLiteral("Unmapped context is not automatically a required question. The examiner must "
                                 "consider relevance; no raw claim text or private entries are copied into this "
                                 "projection."));
    return report;
}

}
