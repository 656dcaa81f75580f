/*
 * Decides whether a governance text may be shown translated. Each work area has its own table of
 * built-in English texts, keyed by hit code or by guidance title. knownHit and guidanceTable
 * choose the table from the area, and listed compares the wording in it. The two public functions
 * translate on a match and otherwise pass the text through, so a mismatch costs the translation
 * but never hides or alters a message.
 */
#include "workflow/incident/RuleHitDisplayText.h"

#include "evidence/InterfaceText.h"

#include <QHash>

namespace {

using TextTable = QHash<QString, QString>;

// Builds one lookup table from literal pairs. The literals are read as Latin-1, so a character
// outside that set would come out wrong and never match. A key given twice keeps the later text,
// because insert replaces the earlier value.
TextTable makeTable(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    TextTable table;
    for (const auto &row : rows)
        table.insert(QString::fromLatin1(row.first), QString::fromLatin1(row.second));
    return table;
}

// Function statics: built on first use, once, also when two threads ask at the same time.
const TextTable &issueHits()
{
    // Keyed by hit code. The text must equal the message the rule produces character for
    // character; rewording it on one side only makes listed fail, and the hit is then shown
    // untranslated.
    static const TextTable table = makeTable({
        {"issue_action_mismatch",
         "The primary issue statement does not clearly repeat its action verb."},
        {"issue_target_mismatch",
         "The primary issue statement does not clearly mention the target object."},
        {"issue_knowledge_mismatch",
         "The issue is framed as a knowledge issue, but the statement does not clearly use "
         "knowledge wording."},
    });
    return table;
}

const TextTable &findingHits()
{
    // These codes count only for hits of area "findings" whose entity is also "findings"; knownHit
    // checks both before it looks here.
    static const TextTable table = makeTable({
        {"findings_governance_block",
         "Findings were finalized while governance blockers remain active in the workflow record."},
        {"findings_limitations_missing", "Findings are drafted without a limitation summary."},
        {"findings_recommendations_missing",
         "Findings are drafted without a recommendation summary."},
    });
    return table;
}

const TextTable &pretestHits()
{
    // The codes here belong to two different entities: "pretest_review_missing" to the question
    // set, the others to the single pretest review. knownHit makes that distinction, so a new code
    // about the set needs a change there as well as a row here.
    static const TextTable table = makeTable({
        {"pretest_unresolved_clarification",
         "A scored question is still marked as not understood in pretest review."},
        {"pretest_incomplete", "A scored question still has no final pretest review outcome."},
        {"wording_change_note_missing",
         "Question wording changed during pretest review without an adequate wording-change "
         "note."},
        {"pretest_action_drift", "Final pretest wording drifts away from the issue action verb."},
        {"pretest_target_drift", "Final pretest wording drifts away from the issue target object."},
        {"pretest_time_drift", "Final pretest wording drifts away from the issue time anchor."},
        {"pretest_review_missing", "Scored questions exist without matching pretest review records."},
    });
    return table;
}

const TextTable &questionDesignHits()
{
    // The action and target codes resemble those of issueHits but begin with "question_". The
    // tables are separate, so a code is looked up only among the texts of its own area.
    static const TextTable table = makeTable({
        {"question_action_mismatch",
         "A scored question no longer clearly carries the issue action verb."},
        {"question_target_mismatch",
         "A scored question does not clearly mention the issue target object."},
        {"time_anchor_mismatch", "A scored question is missing the issue time anchor."},
        {"knowledge_direct_mismatch",
         "A knowledge issue is paired with a question that reads like direct-involvement "
         "wording."},
        {"direct_knowledge_mismatch",
         "A direct-involvement issue is paired with a question that reads like knowledge-only "
         "wording."},
    });
    return table;
}

const TextTable &issueGuidance()
{
    // The guidance tables are keyed by title instead of code. The title is therefore both what
    // identifies the entry and part of what is shown, and a changed title stops the translation
    // just as a changed text does.
    static const TextTable table = makeTable({
        {"Issue framing",
         "Keep one issue focused on one act, one meaning, and one time window. Use the template "
         "when it helps, then tighten the wording manually."},
        {"Primary issue QA",
         "Before moving on, make sure the issue statement, action verb, target object, and time "
         "anchor still match each other exactly."},
    });
    return table;
}

const TextTable &findingGuidance()
{
    static const TextTable table = makeTable({
        {"Findings drafting",
         "Separate physiological outcome from data-quality and procedural concerns. Limitations "
         "should explain what reduces confidence, not restate the result."},
        {"Recommendation drafting",
         "When governance warnings or legal-review flags remain, recommend follow-up review "
         "explicitly rather than implying certainty."},
    });
    return table;
}

const TextTable &pretestGuidance()
{
    // This area has no entity check as its hits do; the area, title and text decide alone.
    static const TextTable table = makeTable({
        {"Pretest assistance",
         "Confirm that the examinee understands each active scored question in plain language. "
         "If wording changes, explain why and preserve scope."},
        {"Review completeness",
         "Unresolved clarification flags, missing wording notes, or pending review items should "
         "be cleared before completion."},
    });
    return table;
}

const TextTable &questionDesignGuidance()
{
    static const TextTable table = makeTable({
        {"Question drafting",
         "Draft scored questions as closed yes/no questions, and keep the issue action, target, "
         "and time anchor visible in the final wording."},
        {"Resolve wording drift",
         "Review triggered warnings before approving the set. Warning-level wording may still be "
         "usable, but it should be deliberate and documented."},
    });
    return table;
}

const TextTable &reportGuidance()
{
    // "report" has guidance but no branch in knownHit, so a rule hit carrying this area is shown
    // as it came.
    static const TextTable table = makeTable({
        {"Report output",
         "The final report should stay aligned with the saved findings, governance state, and "
         "legal/compliance cautions at the moment of finalization."},
    });
    return table;
}

// True when the key exists and its text is identical, including case, spaces and punctuation. A
// known key with another wording is false, which keeps a stale translation from replacing a newer
// message.
bool listed(const TextTable &table, const QString &key, const QString &text)
{
    const auto found = table.constFind(key);
    return found != table.constEnd() && found.value() == text;
}

// Checks area, then entity, then code with message, and all must agree. A hit with area "issues",
// entity "incident_issues" and code "issue_action_mismatch" passes if its message is the listed
// sentence; the same hit with entity "findings" fails.
bool knownHit(const RuleHit &hit)
{
    if (hit.area == QLatin1String("issues"))
        return hit.entityName == QLatin1String("incident_issues")
            && listed(issueHits(), hit.code, hit.message);
    if (hit.area == QLatin1String("findings"))
        return hit.entityName == QLatin1String("findings")
            && listed(findingHits(), hit.code, hit.message);
    if (hit.area == QLatin1String("pretest_review")) {
        // The missing-review hit is expected on the question set, the other pretest hits on a
        // review record. A code that is not in the table gets the review entity here and is then
        // turned down by listed.
        const QLatin1String entity(hit.code == QLatin1String("pretest_review_missing")
                                       ? "question_sets_v2"
                                       : "question_pretest_reviews_v2");
        return hit.entityName == entity && listed(pretestHits(), hit.code, hit.message);
    }
    if (hit.area == QLatin1String("question_design"))
        return hit.entityName == QLatin1String("questions_v2")
            && listed(questionDesignHits(), hit.code, hit.message);
    // An area without a table of hits is not an error; its messages simply stay untranslated.
    return false;
}

// Returns the table for a work area, or null for an area without guidance texts. The pointer
// refers to a function static, so the caller must not delete it and it stays valid after the call.
// A new area needs its table function and a branch here.
const TextTable *guidanceTable(const QString &area)
{
    if (area == QLatin1String("issues"))
        return &issueGuidance();
    if (area == QLatin1String("findings"))
        return &findingGuidance();
    if (area == QLatin1String("pretest_review"))
        return &pretestGuidance();
    if (area == QLatin1String("question_design"))
        return &questionDesignGuidance();
    if (area == QLatin1String("report"))
        return &reportGuidance();
    return nullptr;
}

}

QString ruleHitDisplayText(const RuleHit &hit)
{
    // The message itself is handed to the translation, which is possible because knownHit has just
    // shown it to equal the built-in text.
    return knownHit(hit) ? trInterfaceText(hit.message) : hit.message;
}

QString guidanceItemDisplayText(const GuidanceItem &item)
{
    const TextTable *table = guidanceTable(item.area);
    // The null test must come first, since listed takes the table by reference. Title and text are
    // translated one by one but accepted only as a pair, so the line never mixes a translated
    // title with an untranslated unknown text.
    if (table && listed(*table, item.title, item.text))
        return trInterfaceText(item.title) + QStringLiteral(": ") + trInterfaceText(item.text);
    return item.title + QStringLiteral(": ") + item.text;
}
