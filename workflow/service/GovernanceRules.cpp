/*
 * Checks an incident's issue, questions, pretest reviews and findings against fixed wording and
 * completeness rules and reports each breach as a RuleHit. evaluateGovernanceRuleHits picks the
 * issue and question set, runs the rule functions in a fixed order into one list, and then narrows
 * that list to the area asked for. The wording rules rest on contains, a search for a substring
 * that ignores case, so they compare text and not meaning. Nothing is stored here, and the
 * snapshot is only read.
 */
#include "workflow/service/GovernanceRules.h"

#include "workflow/service/WorkflowService.h"

#include <QHash>
#include <QVarLengthArray>

namespace {

// The area names are written into the hits and later compared exactly with the area argument, so a
// caller must pass the same spelling and case.
const QString kIssues = QStringLiteral("issues");
const QString kQuestionDesign = QStringLiteral("question_design");
const QString kPretestReview = QStringLiteral("pretest_review");
const QString kFindings = QStringLiteral("findings");
const QString kWarning = QStringLiteral("warning");
const QString kBlock = QStringLiteral("block");

// Guards the fast paths below: one character from 0x80 up sends the text to Qt's full
// lower-casing. An empty text counts as ASCII.
bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

ushort asciiLower(ushort c)
{
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The range test is needed because the same
    // bit would turn '@' into a backquote.
    return c >= 'A' && c <= 'Z' ? ushort(c | 0x20) : c;
}

// A search blind to case of an ASCII needle in an ASCII text: what Qt's search blind to case
// finds there, without folding every letter through the Unicode tables (the office lists
// evaluate every incident's rules).
bool asciiContains(const QString &haystack, const QChar *needle, int length)
{
    if (length == 0)
        return true;
    const QChar *text = haystack.constData();
    const ushort first = asciiLower(needle[0].unicode());
    // A needle longer than the text gets no round at all, which also keeps text[i + j] within
    // bounds.
    for (int i = 0; i + length <= haystack.size(); ++i) {
        if (asciiLower(text[i].unicode()) != first)
            continue;
        int j = 1;
        while (j < length && asciiLower(text[i + j].unicode()) == asciiLower(needle[j].unicode()))
            ++j;
        if (j == length)
            return true;
    }
    return false;
}

// Both sides trimmed and lower-cased; an empty needle never matches. ASCII lowers letter by
// letter, so for ASCII texts a search blind to case finds the same without the lowered copies.
bool contains(const QString &haystack, const QString &needle)
{
    const QString n = WorkflowService::trimmedText(needle);
    // Because an empty needle reports no match, the rules test that an issue field is filled
    // before they treat a failed search as a mismatch.
    if (n.isEmpty())
        return false;
    const QString h = WorkflowService::trimmedText(haystack);
    if (isAscii(n) && isAscii(h))
        return asciiContains(h, n.constData(), n.size());
    return h.toLower().contains(n.toLower());
}

// Looks for "knowledge", "know who" or "know for certain" in the type and statement joined by a
// space. A match may span the join: type "know" and statement "who took it" qualify. "Knows who"
// does not, since the s breaks the phrase.
bool isKnowledgeIssue(const IncidentIssueRecord &issue)
{
    const QString &type = issue.issue_type;
    const QString &statement = issue.issue_statement;
    // An ASCII text lowers letter by letter, so a search blind to case finds what a search of
    // the lowered copy finds. The type and statement are read as the one text a space joins them
    // into, lowered on the stack and searched in one pass: the office analytics ask for every
    // incident.
    if (isAscii(type) && isAscii(statement)) {
        const int typeSize = type.size();
        const int size = typeSize + 1 + statement.size();
        // Up to 256 characters stay on the stack; a longer text makes the array allocate.
        QVarLengthArray<ushort, 256> text(size);
        for (int i = 0; i < typeSize; ++i)
            text[i] = asciiLower(type.at(i).unicode());
        text[typeSize] = ' ';
        for (int i = typeSize + 1; i < size; ++i)
            text[i] = asciiLower(statement.at(i - typeSize - 1).unicode());
        // The lowered text has no terminator, so the bound is tested before each character, and a
        // phrase cut off by the end of the text does not match.
        const auto follows = [&](int i, const char *word) {
            for (; *word; ++word, ++i)
                if (i >= size || text[i] != ushort(*word))
                    return false;
            return true;
        };
        // Each wording sought begins with "know".
        for (int i = 0; i + 4 <= size; ++i)
            if (text[i] == 'k' && follows(i + 1, "now")
                && (follows(i + 4, "ledge") || follows(i + 4, " who") || follows(i + 4, " for certain")))
                return true;
        return false;
    }
    // Same three phrases for text outside ASCII; the two paths must be kept in step.
    const QString text = (type + QLatin1Char(' ') + statement).toLower();
    return text.contains(QLatin1String("knowledge")) || text.contains(QLatin1String("know who"))
        || text.contains(QLatin1String("know for certain"));
}

// The text of a rule's code or message, made once per thread: the codes and messages are the
// literals below, each at one address, and the office analytics evaluate every incident's rules.
const QString &ruleText(const char *literal)
{
    // The key is the address, not the characters, so pass string literals only: a reused buffer
    // would get back the text first stored for its address. Being per thread, the table needs no
    // lock.
    thread_local QHash<const char *, QString> made;
    auto found = made.find(literal);
    if (found == made.end())
        found = made.insert(literal, QString::fromLatin1(literal));
    return found.value();
}

void add(QVector<RuleHit> &hits, const QString &area, const QString &entityName, int entityId,
         const char *code, const QString &severity, const char *message)
{
    RuleHit hit;
    hit.area = area;
    hit.entityName = entityName;
    hit.entityId = entityId;
    // The returned reference is used at once, before a later call can insert into the table.
    hit.code = ruleText(code);
    hit.severity = severity;
    hit.message = ruleText(message);
    hits.append(std::move(hit));
}

// Falls back to the first issue when none has the status "primary", so null means that there are
// no issues. The pointer refers into the snapshot and is valid only while that stays unchanged.
const IncidentIssueRecord *primaryIssue(const IncidentWorkspaceSnapshot &snapshot)
{
    for (const IncidentIssueRecord &issue : snapshot.issues) {
        if (issue.status_code == QLatin1String("primary"))
            return &issue;
    }
    return snapshot.issues.isEmpty() ? nullptr : &snapshot.issues.first();
}

const QuestionSetRecord *selectedSet(const IncidentWorkspaceSnapshot &snapshot)
{
    // An unmatched selected id falls back to the first set in the same way; null means that there
    // are no sets.
    for (const QuestionSetRecord &set : snapshot.questionSets) {
        if (set.question_set_id == snapshot.selectedQuestionSetId)
            return &set;
    }
    return snapshot.questionSets.isEmpty() ? nullptr : &snapshot.questionSets.first();
}

void issueRules(const IncidentIssueRecord &issue, QVector<RuleHit> &hits)
{
    const QString entity = QStringLiteral("incident_issues");
    // The statement must hold the verb in its stored form, as the base form is not tried here:
    // "take" is found in "did take the cash" but not in "was taking the cash".
    if (!issue.action_verb.isEmpty() && !contains(issue.issue_statement, issue.action_verb))
        add(hits, kIssues, entity, issue.issue_id, "issue_action_mismatch", kWarning,
            "The primary issue statement does not clearly repeat its action verb.");
    if (!issue.target_object.isEmpty() && !contains(issue.issue_statement, issue.target_object))
        add(hits, kIssues, entity, issue.issue_id, "issue_target_mismatch", kWarning,
            "The primary issue statement does not clearly mention the target object.");
    // All three phrases contain "know", so this hit arises when the type supplied the match and
    // the statement lacks the word.
    if (isKnowledgeIssue(issue) && !contains(issue.issue_statement, QStringLiteral("know")))
        add(hits, kIssues, entity, issue.issue_id, "issue_knowledge_mismatch", kWarning,
            "The issue is framed as a knowledge issue, but the statement does not clearly use "
            "knowledge wording.");
}

// The wording carries the issue's verb in its stored form or in its base form.
bool carriesVerb(const QString &wording, const IncidentIssueRecord &issue, const QString &baseForm)
{
    // With the verb "stole" and the base form "steal", "Did you steal the ring?" passes through
    // the second search. An empty base form never matches, which leaves the stored form alone to
    // decide.
    return contains(wording, issue.action_verb) || contains(wording, baseForm);
}

void questionRules(const QuestionRecord &question, const IncidentIssueRecord &issue, const QString &baseForm,
                   bool knowledgeIssue, QVector<RuleHit> &hits)
{
    const QString entity = QStringLiteral("questions_v2");
    const int id = question.question_id;
    // The question's own anchors are part of the searched text, so a time kept in the anchor field
    // satisfies the time rule even if the question does not say it.
    const QString wording = question.question_text + QLatin1Char(' ') + question.time_anchor_text
        + QLatin1Char(' ') + question.location_anchor_text;
    if (!issue.action_verb.isEmpty() && !carriesVerb(wording, issue, baseForm))
        add(hits, kQuestionDesign, entity, id, "question_action_mismatch", kWarning,
            "A scored question no longer clearly carries the issue action verb.");
    if (!issue.target_object.isEmpty() && !contains(wording, issue.target_object))
        add(hits, kQuestionDesign, entity, id, "question_target_mismatch", kWarning,
            "A scored question does not clearly mention the issue target object.");
    if (!issue.time_anchor_text.isEmpty() && !contains(wording, issue.time_anchor_text))
        add(hits, kQuestionDesign, entity, id, "time_anchor_mismatch", kWarning,
            "A scored question is missing the issue time anchor.");
    // Here the anchors are left out: only the question text decides. The search is for a
    // substring, so "unknown" counts as well. The two rules below are opposites, and a question
    // can raise at most one of them.
    const bool asksKnowledge = contains(question.question_text, QStringLiteral("know"));
    if (knowledgeIssue && !asksKnowledge)
        add(hits, kQuestionDesign, entity, id, "knowledge_direct_mismatch", kWarning,
            "A knowledge issue is paired with a question that reads like direct-involvement "
            "wording.");
    if (!knowledgeIssue && asksKnowledge)
        add(hits, kQuestionDesign, entity, id, "direct_knowledge_mismatch", kWarning,
            "A direct-involvement issue is paired with a question that reads like "
            "knowledge-only wording.");
}

// Hits name the review's id, not the question's. The two status rules block and look at every
// review passed in; the rules after the flag test warn and apply to changed wording only.
void reviewRules(const QuestionRecord &question, const QuestionPretestReviewRecord &review,
                 const IncidentIssueRecord &issue, const QString &baseForm, QVector<RuleHit> &hits)
{
    const QString entity = QStringLiteral("question_pretest_reviews_v2");
    const int id = review.question_review_id;
    if (review.review_status == QLatin1String("not_understood"))
        add(hits, kPretestReview, entity, id, "pretest_unresolved_clarification", kBlock,
            "A scored question is still marked as not understood in pretest review.");
    if (review.review_status == QLatin1String("pending"))
        add(hits, kPretestReview, entity, id, "pretest_incomplete", kBlock,
            "A scored question still has no final pretest review outcome.");
    if (!review.wording_changed_flag)
        return;
    if (WorkflowService::trimmedText(review.wording_change_note).isEmpty())
        add(hits, kPretestReview, entity, id, "wording_change_note_missing", kWarning,
            "Question wording changed during pretest review without an adequate wording-change "
            "note.");
    // Non-empty paraphrase notes are taken as the final wording; otherwise the question text
    // stands in, so the drift rules always have a text to test.
    const QString finalWording =
        review.paraphrase_notes.isEmpty() ? question.question_text : review.paraphrase_notes;
    if (!issue.action_verb.isEmpty() && !carriesVerb(finalWording, issue, baseForm))
        add(hits, kPretestReview, entity, id, "pretest_action_drift", kWarning,
            "Final pretest wording drifts away from the issue action verb.");
    if (!issue.target_object.isEmpty() && !contains(finalWording, issue.target_object))
        add(hits, kPretestReview, entity, id, "pretest_target_drift", kWarning,
            "Final pretest wording drifts away from the issue target object.");
    // The question's time anchor is added because the final wording may leave the time to that
    // field. The location anchor is not added here, unlike in questionRules.
    if (!issue.time_anchor_text.isEmpty()
        && !contains(finalWording + QLatin1Char(' ') + question.time_anchor_text,
                     issue.time_anchor_text))
        add(hits, kPretestReview, entity, id, "pretest_time_drift", kWarning,
            "Final pretest wording drifts away from the issue time anchor.");
}

void findingRules(const IncidentWorkspaceSnapshot &snapshot, QVector<RuleHit> &hits)
{
    // Looks at the hits stored in the snapshot, not at those found in this run, so a blocker
    // raised a moment ago counts only once it is among the stored hits. One active blocker is
    // enough, hence the early exit.
    bool activeBlocker = false;
    for (const WorkflowRuleHitRecord &stored : snapshot.ruleHits) {
        if (stored.is_active && stored.severity == QLatin1String("block")) {
            activeBlocker = true;
            break;
        }
    }
    for (const FindingRecord &finding : snapshot.findings) {
        const int id = finding.finding_id;
        if (!finding.finalized_at.isEmpty() && activeBlocker)
            add(hits, kFindings, kFindings, id, "findings_governance_block", kWarning,
                "Findings were finalized while governance blockers remain active in the workflow "
                "record.");
        // A finding without a final result is not yet held to the two summary rules. A summary of
        // nothing but blanks counts as missing because it is trimmed first.
        if (!finding.final_result.isEmpty()
            && WorkflowService::trimmedText(finding.limitation_summary).isEmpty())
            add(hits, kFindings, kFindings, id, "findings_limitations_missing", kWarning,
                "Findings are drafted without a limitation summary.");
        if (!finding.final_result.isEmpty()
            && WorkflowService::trimmedText(finding.recommendation_summary).isEmpty())
            add(hits, kFindings, kFindings, id, "findings_recommendations_missing", kWarning,
                "Findings are drafted without a recommendation summary.");
    }
}

}

void evaluateGovernanceRuleHits(const IncidentWorkspaceSnapshot &snapshot, int questionSetId,
                                const QString &area, QVector<RuleHit> &hits)
{
    Q_UNUSED(questionSetId)
    hits.clear();
    QVector<RuleHit> all;

    // The issue's own wording rules run on the primary issue even when the question set belongs to
    // another one.
    const IncidentIssueRecord *primary = primaryIssue(snapshot);
    if (primary)
        issueRules(*primary, all);

    const QuestionSetRecord *set = selectedSet(snapshot);
    const IncidentIssueRecord *questionIssue = nullptr;
    // Questions are judged against the issue their set names. If that issue is not in the
    // snapshot, questionIssue stays null and the question and review rules are skipped; the
    // primary issue steps in only when there is no set at all.
    if (set) {
        for (const IncidentIssueRecord &issue : snapshot.issues) {
            if (issue.issue_id == set->issue_id) {
                questionIssue = &issue;
                break;
            }
        }
    } else {
        questionIssue = primary;
    }

    // Only scored questions read the issue's wording: the office analytics evaluate every
    // incident, most of them without a question.
    if (questionIssue && !snapshot.questions.isEmpty()) {
        // Both values depend on the issue alone, so they are worked out once before the loop.
        const bool knowledgeIssue = isKnowledgeIssue(*questionIssue);
        const QString baseForm = snapshot.actionVerbBaseForms.value(questionIssue->action_verb);
        const int setId = set ? set->question_set_id : 0;
        for (const QuestionRecord &question : snapshot.questions) {
            // Inactive and unscored questions raise no hits, not even for a missing review.
            if (!question.is_active || !question.is_scored)
                continue;
            questionRules(question, *questionIssue, baseForm, knowledgeIssue, all);
            const QuestionPretestReviewRecord *review = nullptr;
            // The first review with the question's id is used; later ones for the same question
            // are ignored.
            for (const QuestionPretestReviewRecord &candidate : snapshot.questionReviews) {
                if (candidate.question_id == question.question_id) {
                    review = &candidate;
                    break;
                }
            }
            // Raised per question but carrying the set's id (0 without a set): three unreviewed
            // questions give three hits with the same code and entity id.
            if (review)
                reviewRules(question, *review, *questionIssue, baseForm, all);
            else
                add(all, kPretestReview, QStringLiteral("question_sets_v2"), setId,
                    "pretest_review_missing", kBlock,
                    "Scored questions exist without matching pretest review records.");
        }
    }

    // Runs whether or not the incident has issues or questions.
    findingRules(snapshot, all);

    // An empty area or "workspace" returns the full list. The rules have all run by this point, so
    // the area narrows the result and not the work.
    if (area.isEmpty() || area == QLatin1String("workspace")) {
        hits = all;
        return;
    }
    // Filtering keeps the order of evaluation, and an area that no rule uses gives an empty list.
    for (const RuleHit &hit : qAsConst(all)) {
        if (hit.area == area)
            hits.append(hit);
    }
}
