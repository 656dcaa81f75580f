/*
 * Judges the wording of yes/no questions tied to an incident issue, and saves, loads and deletes
 * the question sets that hold them. Built-in checks and stored rules run over the same lowered
 * text; checkQuestionWording reduces them to one pass or refusal with warnings, while
 * recordQuestionRuleHits stores the individual findings as rows. saveQuestionSet settles the
 * user's role first, then does its checks against stored rows and its writes inside one saveWhole
 * call, and finally reloads through loadQuestionSet. Set and question rows must have their ids
 * before provenance, overrides or rule hits can refer to them, which fixes the order of the save
 * steps.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/repositories/RepositoryStatement.h"

namespace {

// Matched with startsWith against lowered text, so entries must be lower case. The trailing space
// keeps a longer word from matching: "island" does not count as "is ".
const QStringList kYesNoOpeners = {
    QStringLiteral("did "),  QStringLiteral("do "),    QStringLiteral("does "),
    QStringLiteral("is "),   QStringLiteral("are "),   QStringLiteral("was "),
    QStringLiteral("were "), QStringLiteral("have "),  QStringLiteral("has "),
    QStringLiteral("can "),  QStringLiteral("could "), QStringLiteral("will "),
    QStringLiteral("would ")};
// Matched as plain substrings, so longer words that contain an entry also match: "uninvolved" is
// caught by "involved".
const QStringList kBroadPhrases = {QStringLiteral("involved"), QStringLiteral("anything"),
                                   QStringLiteral("wrongdoing"), QStringLiteral("dishonest"),
                                   QStringLiteral("in any way")};
// The spaces around the two words keep "hand" or "for" from counting as a join; a semicolon counts
// wherever it stands.
const QStringList kCompoundMarkers = {QStringLiteral(" and "), QStringLiteral(" or "),
                                      QStringLiteral(";")};

// Result of one built-in check. severity is the text stored with a rule hit, while blocking is
// what checkQuestionWording tests; builtInFindings sets both from one flag so that they agree.
struct Finding
{
    QString ruleName;
    QString ruleType;
    QString severity;
    QString message;
    bool blocking = false;
};

// The comparison is case-sensitive and the needle lists are lower case, so callers pass text that
// is already lowered.
bool containsAny(const QString &text, const QStringList &needles)
{
    for (const QString &needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

bool beginsWithOpener(const QString &lowered)
{
    for (const QString &opener : kYesNoOpeners) {
        if (lowered.startsWith(opener))
            return true;
    }
    return false;
}

// An anchor counts as missing when the issue has one, the question's own anchor field is empty and
// the wording does not contain the issue's text. A filled anchor field satisfies the check
// whatever it says; it is not compared with the issue's.
bool missingTimeAnchor(const QuestionRecord &q, const IncidentIssueRecord &issue,
                       const QString &lowered)
{
    return !issue.time_anchor_text.isEmpty() && q.time_anchor_text.isEmpty()
        && !lowered.contains(issue.time_anchor_text.toLower());
}

bool missingLocationAnchor(const QuestionRecord &q, const IncidentIssueRecord &issue,
                           const QString &lowered)
{
    return !issue.location_anchor_text.isEmpty() && q.location_anchor_text.isEmpty()
        && !lowered.contains(issue.location_anchor_text.toLower());
}

bool missingTargetObject(const QuestionRecord &q, const IncidentIssueRecord &issue,
                         const QString &lowered)
{
    // The wording is compared without regard to case, but the operational definition is searched
    // for the exact spelling held by the issue.
    return !issue.target_object.isEmpty() && !lowered.contains(issue.target_object.toLower())
        && !q.operational_definition.contains(issue.target_object);
}

// Every built-in check, in evaluation order; the first five block.
QVector<Finding> builtInFindings(const QuestionRecord &q, const IncidentIssueRecord &issue)
{
    // Findings accumulate rather than stop at the first. Empty text yields the required, too short
    // and not yes/no findings together; checkQuestionWording reports just the first, so the order
    // here decides which message the user sees.
    QVector<Finding> out;
    const QString t = q.question_text.toLower();
    // Sets severity and blocking from the same argument. The texts are decoded as Latin-1, so
    // literals passed here must stay within that range.
    auto add = [&](const char *name, const char *type, bool blocking, const char *message) {
        out.append(Finding{QString::fromLatin1(name), QString::fromLatin1(type),
                           blocking ? QStringLiteral("block") : QStringLiteral("warning"),
                           QString::fromLatin1(message), blocking});
    };
    if (q.question_text.isEmpty())
        add("question_text_required", "required_field", true, "Question text is required.");
    // Lengths are taken from the text as given, without trimming, in UTF-16 units. 11 units are
    // refused and 12 pass; at the other end 220 pass and 221 are refused.
    if (q.question_text.size() < 12)
        add("question_text_too_short", "style_rule", true, "Question text is too short.");
    if (q.question_text.size() > 220)
        add("question_text_too_long", "max_length", true, "Question text is excessively long.");
    if (containsAny(t, kBroadPhrases))
        add("question_wording_too_broad", "hardcoded_validator", true,
            "Question wording is too broad. Please narrow it to one specific act.");
    // Both parts are needed: a known opener at the very start, so a leading space fails, and a
    // question mark anywhere in the text.
    if (!beginsWithOpener(t) || !t.contains(QLatin1Char('?')))
        add("question_not_yes_no", "style_rule", true,
            "Question must be reasonably yes/no answerable.");
    if (containsAny(t, kCompoundMarkers))
        add("question_compound_warning", "style_rule", false,
            "Question may be compound or contain more than one act.");
    if (missingTimeAnchor(q, issue, t))
        add("question_missing_time_anchor", "required_anchor", false,
            "Question is missing the issue time anchor.");
    if (missingTargetObject(q, issue, t))
        add("question_missing_target_object", "required_anchor", false,
            "Question may be missing the issue target object.");
    return out;
}

// Reads digits up to the first other character: "200 chars" gives 200, while "abc", "-5" and empty
// text give 0, which ruleTriggers treats as no limit.
int leadingNumber(const QString &text)
{
    int value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        // Tested before multiplying: the largest value that goes on is 100000000, which becomes at
        // most 1000000009 and still fits an int. "12345678901" therefore stops at 123456789.
        if (value > 100000000)
            return value; // far beyond any stored text; no overflow
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// Decides whether one stored rule applies to a question. Type and pattern are compared in lower
// case, and the pattern is also trimmed; an unknown type or anchor name does not trigger. Severity
// and the active flag are left to the callers.
bool ruleTriggers(const QuestionRuleRecord &rule, const QuestionRecord &q,
                  const IncidentIssueRecord &issue)
{
    const QString t = q.question_text.toLower();
    const QString p = WorkflowService::trimmedText(rule.pattern_text).toLower();
    const QString type = rule.rule_type.toLower();
    // Both word types match in the same way; whether a match blocks is decided by the rule's
    // severity in the callers. The empty test matters because contains() is true for an empty
    // pattern.
    if (type == QLatin1String("banned_word") || type == QLatin1String("warning_word"))
        return !p.isEmpty() && t.contains(p);
    if (type == QLatin1String("required_anchor")) {
        if (p == QLatin1String("time_anchor"))
            return missingTimeAnchor(q, issue, t);
        if (p == QLatin1String("location_anchor"))
            return missingLocationAnchor(q, issue, t);
        if (p == QLatin1String("target_object"))
            return missingTargetObject(q, issue, t);
        return false;
    }
    if (type == QLatin1String("max_length")) {
        const int limit = leadingNumber(p);
        // A pattern of "200" triggers from 201 units upwards. A limit below 1 switches the rule
        // off instead of matching all non-empty text.
        return limit >= 1 && limit < q.question_text.size();
    }
    if (type == QLatin1String("style_rule")) {
        // Looks just at the opener; the question mark is required by the built-in check, not by
        // this rule.
        if (p == QLatin1String("yes_no"))
            return !beginsWithOpener(t);
        if (p == QLatin1String("single_act"))
            return containsAny(t, kCompoundMarkers);
        // A style pattern other than the two named ones is searched for as literal text, like a
        // banned word.
        return !p.isEmpty() && t.contains(p);
    }
    return false;
}

QString ruleMessage(const QuestionRuleRecord &rule)
{
    return rule.message_text.isEmpty() ? QStringLiteral("Question rule triggered.")
                                       : rule.message_text;
}

WorkflowResult refusedWorkflowServiceQuestions(const char *message)
{
    return WorkflowResult::failure(QString::fromLatin1(message));
}

}

// Runs the built-in checks before the stored rules and returns at the first blocking one, so a
// refusal carries a single message. Nothing is written, which lets validateQuestions and
// saveQuestionSet share it.
WorkflowResult WorkflowService::checkQuestionWording(const QuestionRecord &question,
                                                     const IncidentIssueRecord &issue)
{
    QStringList warnings;
    for (const Finding &f : builtInFindings(question, issue)) {
        if (f.blocking)
            return WorkflowResult::failure(f.message);
        // Blocking built-in findings come first in the list, so no warning has been gathered yet
        // when one of them refuses the question. A blocking stored rule, in contrast, returns the
        // warnings collected so far.
        warnings << f.message;
    }
    QVector<QuestionRuleRecord> rules;
    QString ignored;
    // When the rule list cannot be read, the error is dropped and the built-in findings alone
    // decide the result.
    if (m_questionRules.list(rules, ignored)) {
        for (const QuestionRuleRecord &rule : qAsConst(rules)) {
            if (!rule.active_flag || !ruleTriggers(rule, question, issue))
                continue;
            if (isBlockingSeverity(rule.severity))
                return WorkflowResult::failure(ruleMessage(rule), warnings);
            warnings << ruleMessage(rule);
        }
    }
    return WorkflowResult::success(QString(), warnings);
}

// Stores the findings of each question that has an id, evaluating them afresh rather than taking
// results from checkQuestionWording, because that method stops early and keeps only messages. A
// blocking finding is recorded here like a warning and does not make the call fail.
WorkflowResult WorkflowService::recordQuestionRuleHits(int incidentId, int issueId,
                                                       const QVector<QuestionRecord> &questions)
{
    if (issueId <= 0)
        return refusedWorkflowServiceQuestions("Question validation requires a selected issue.");
    IncidentIssueRecord issue;
    QString error;
    if (!m_incidentIssues.get(issueId, issue, error))
        return WorkflowResult::failure(error);
    QVector<QuestionRuleRecord> rules;
    QString ignored;
    // Drops rows that a failed read may have left, so that hits come from a complete rule list or
    // from the built-in checks alone.
    if (!m_questionRules.list(rules, ignored))
        rules.clear();
    const QString entity = QStringLiteral("questions_v2");
    for (const QuestionRecord &question : questions) {
        // A hit refers to its question by id, so a question not yet stored is skipped.
        if (question.question_id <= 0)
            continue;
        QVector<WorkflowRuleHitRecord> hits;
        for (const Finding &f : builtInFindings(question, issue))
            hits.append(makeRuleHitRecord(incidentId, entity, question.question_id, f.ruleName,
                                          f.ruleType, f.severity, f.message));
        for (const QuestionRuleRecord &rule : qAsConst(rules)) {
            if (!rule.active_flag || !ruleTriggers(rule, question, issue))
                continue;
            // Brings stored spellings to the two words the built-in findings use: blocking
            // severities become "block", and "Warn" becomes "warning". Another value is kept as
            // the rule has it.
            const QString lowered = rule.severity.toLower();
            QString severity = rule.severity;
            if (isBlockingSeverity(rule.severity))
                severity = QStringLiteral("block");
            else if (lowered == QLatin1String("warning") || lowered == QLatin1String("warn"))
                severity = QStringLiteral("warning");
            hits.append(makeRuleHitRecord(incidentId, entity, question.question_id,
                                          rule.rule_name, rule.rule_type, severity,
                                          ruleMessage(rule)));
        }
        // Called even when hits is empty, so a question that no longer has findings still goes
        // through the replacement.
        if (!m_workflowRuleHits.replaceActiveHits(incidentId, entity, question.question_id, hits,
                                                  error))
            return WorkflowResult::failure(error);
    }
    return WorkflowResult::success();
}

// Checks questions without saving them. On success warningsPerQuestion has one entry per question,
// in the same order; if the third question is refused, it holds two. Rule hits are recorded only
// after all questions have passed.
WorkflowResult WorkflowService::validateQuestions(int issueId,
                                                  const QVector<QuestionRecord> &questions,
                                                  QVector<QStringList> &warningsPerQuestion)
{
    warningsPerQuestion.clear();
    if (issueId <= 0)
        return refusedWorkflowServiceQuestions("Select an issue before validating questions.");
    IncidentIssueRecord issue;
    QString error;
    if (!m_incidentIssues.get(issueId, issue, error))
        return WorkflowResult::failure(error);
    for (const QuestionRecord &question : questions) {
        const WorkflowResult checked = checkQuestionWording(question, issue);
        if (!checked.ok)
            return checked;
        warningsPerQuestion.append(checked.warnings);
    }
    if (!questions.isEmpty()) {
        const WorkflowResult recorded = recordQuestionRuleHits(issue.incident_id, issueId, questions);
        if (!recorded.ok)
            return recorded;
    }
    return WorkflowResult::success();
}

// A set without an id or source type is a successful no-op, so saving with an empty source type
// leaves the provenance row untouched. The id is required, which is why saveQuestionSet calls this
// after the insert.
WorkflowResult WorkflowService::recordQuestionSetProvenance(const QuestionSetRecord &questionSet)
{
    if (questionSet.question_set_id <= 0 || questionSet.source_type.isEmpty())
        return WorkflowResult::success();
    WorkflowSourceMetadataRecord row;
    row.incident_id = questionSet.incident_id;
    row.entity_name = QStringLiteral("question_sets_v2");
    row.entity_id = questionSet.question_set_id;
    row.source_type = questionSet.source_type;
    row.source_detail = questionSet.source_detail;
    QString error;
    if (!m_workflowSourceMetadata.upsert(row, error))
        return WorkflowResult::failure(error);
    return WorkflowResult::success();
}

// Stores a set with its questions, removals, provenance, overrides and rule hits as one unit. Both
// record arguments are modified: ids, version and sequence numbers are filled in, and after
// success they hold the reloaded rows. approvalReason matters only for an approved or reviewed set
// with wording warnings.
WorkflowResult WorkflowService::saveQuestionSet(QuestionSetRecord &questionSet,
                                                QVector<QuestionRecord> &questions,
                                                const QVector<QuestionRecord> &removedQuestions,
                                                const QString &approvalReason)
{
    if (questionSet.incident_id <= 0)
        return refusedWorkflowServiceQuestions("Question set requires a saved incident.");
    if (questionSet.case_person_id <= 0)
        return refusedWorkflowServiceQuestions("Question set requires a selected examinee candidate.");
    if (questionSet.issue_id <= 0)
        return refusedWorkflowServiceQuestions("Question set requires a selected issue.");
    if (questionSet.set_name.isEmpty())
        return refusedWorkflowServiceQuestions("Question set name is required.");

    QStringList roleWarnings;
    // A copy, used both for the role check here and for the override decision after the questions
    // are written. Statuses other than these two exact words need no role.
    const QString status = questionSet.operator_status;
    if (status == QLatin1String("approved") || status == QLatin1String("reviewed")) {
        const bool approving = status == QLatin1String("approved");
        QStringList roles{QStringLiteral("reviewer"), QStringLiteral("supervisor"),
                          QStringLiteral("admin")};
        // Review is open to one role more than approval: an examiner may mark a set reviewed but
        // not approved.
        if (!approving)
            roles.prepend(QStringLiteral("examiner"));
        const WorkflowResult allowed = authorizeCurrentUser(
            approving ? QStringLiteral("question approval") : QStringLiteral("question review"),
            roles);
        if (!allowed.ok)
            return allowed;
        roleWarnings = allowed.warnings;
    }

    IncidentIssueRecord issue;
    QString error;
    if (!m_incidentIssues.get(questionSet.issue_id, issue, error))
        return WorkflowResult::failure(error);

    QStringList wordingWarnings;
    const WorkflowResult saved = saveWhole([&]() -> WorkflowResult {
        // The list lives outside the lambda because it is returned at the end; clearing it keeps a
        // repeated run from doubling the warnings.
        wordingWarnings.clear();
        const WorkflowResult person = checkCasePersonStored(questionSet.case_person_id);
        if (!person.ok)
            return person;
        // The stored row, read inside the transaction: a set read before it last changed (another
        // program's approval among them) is refused rather than written back over it.
        if (questionSet.question_set_id > 0) {
            QuestionSetRecord stored;
            if (!m_questionSets.get(questionSet.question_set_id, stored, error))
                return WorkflowResult::failure(error);
            if (stored.row_state != questionSet.row_state)
                return refusedWorkflowServiceQuestions("Question set changed or is unavailable. Reload before saving.");
            // A locked pretest review vouches for this wording and state; they change only after
            // its unlock, which leaves its own audit trail.
            QuestionSetPretestReviewRecord review;
            if (!m_questionSetPretestReviews.getByQuestionSet(questionSet.question_set_id, review, error))
                return WorkflowResult::failure(error);
            if (review.is_locked)
                return refusedWorkflowServiceQuestions(
                    "Pretest review is locked. Unlock it before changing the question set's wording or state.");
            // Each stored question is rewritten from this copy: one changed since it was read (its
            // final wording from the pretest among them) is not overwritten.
            for (const QuestionRecord &question : qAsConst(questions)) {
                // A question without an id has no stored row to compare with and will be inserted
                // below.
                if (question.question_id <= 0)
                    continue;
                const WorkflowResult unchanged = checkUnchanged(question, [&](QuestionRecord &stored, QString &e) {
                    return m_questions.get(question.question_id, stored, e);
                }, StaleSaveText::question);
                if (!unchanged.ok)
                    return unchanged;
            }
            // A question removed from this copy goes only as the copy read it; one already gone
            // loses nothing.
            for (const QuestionRecord &removed : removedQuestions) {
                if (removed.question_id <= 0)
                    continue;
                QuestionRecord stored;
                if (!m_questions.get(removed.question_id, stored, error)) {
                    // Already gone is told apart from a real read error by the exact message text,
                    // so this string must stay equal to the one the repository returns.
                    if (error == QLatin1String("Question was not found."))
                        continue;
                    return WorkflowResult::failure(error);
                }
                // The set id is compared too, so a question that now belongs to another set is not
                // deleted through this one.
                if (stored.question_set_id != questionSet.question_set_id || stored.row_state != removed.row_state)
                    return WorkflowResult::failure(QString::fromLatin1(StaleSaveText::question));
            }
        }
        // Versions are numbered per incident, person and issue. A set that already has a version
        // of 1 or more keeps it on later saves.
        if (questionSet.version_no < 1) {
            int next = 1;
            if (!m_questionSets.nextVersionNo(questionSet.incident_id, questionSet.case_person_id,
                                              questionSet.issue_id, next, error))
                return WorkflowResult::failure(error);
            questionSet.version_no = next;
        }
        // Must be read before the insert, since the steps below rely on the insert filling in
        // question_set_id; read afterwards, a new set would look like an existing one.
        const bool existing = questionSet.question_set_id > 0;
        if (existing ? !m_questionSets.update(questionSet, error)
                     : !m_questionSets.insert(questionSet, error))
            return WorkflowResult::failure(error);
        WorkflowResult step = recordQuestionSetProvenance(questionSet);
        if (!step.ok)
            return step;
        // The stored questions first step aside above the set's highest number, so that
        // swaps and moves over removed questions do not meet a number still held.
        if (existing && !m_questions.moveAboveHighest(questionSet.question_set_id, error))
            return WorkflowResult::failure(error);
        // Position in the vector decides the number, and incoming sequence_no values are ignored.
        // When questions 1 and 2 swap, the former 2 is written as 1 first, which works because the
        // old holder of 1 has been moved aside.
        for (int i = 0; i < questions.size(); ++i) {
            QuestionRecord &question = questions[i];
            question.question_set_id = questionSet.question_set_id;
            question.sequence_no = i + 1;
            // The wording is checked again here, whether or not validateQuestions ran before. One
            // blocking question makes the lambda fail and with it the whole save.
            const WorkflowResult checked = checkQuestionWording(question, issue);
            if (!checked.ok)
                return checked;
            wordingWarnings += checked.warnings;
            if (question.question_id > 0 ? !m_questions.update(question, error)
                                         : !m_questions.insert(question, error))
                return WorkflowResult::failure(error);
            // Follows the insert or update because a new question gets its id there, and the
            // provenance row needs it.
            if (!question.source_type.isEmpty()) {
                WorkflowSourceMetadataRecord row;
                row.incident_id = questionSet.incident_id;
                row.entity_name = QStringLiteral("questions_v2");
                row.entity_id = question.question_id;
                row.source_type = question.source_type;
                row.source_detail = question.source_detail;
                if (!m_workflowSourceMetadata.upsert(row, error))
                    return WorkflowResult::failure(error);
            }
        }
        // Approval with wording warnings: the exception and its reason are stored with the
        // set, or nothing is stored.
        if ((status == QLatin1String("approved") || status == QLatin1String("reviewed"))
            && !wordingWarnings.isEmpty()) {
            QVector<WorkflowPolicyRuleRecord> policies;
            if (!m_workflowPolicyRules.list(policies, error))
                return WorkflowResult::failure(error);
            // The reason is required by default: a missing or inactive policy row leaves this
            // false. The first active row with the code decides, and only the exact level "off"
            // lifts the requirement.
            bool policyOff = false;
            for (const WorkflowPolicyRuleRecord &policy : qAsConst(policies)) {
                if (policy.active_flag
                    && policy.policy_code
                        == QLatin1String("question_warning_approval_requires_reason")) {
                    policyOff = policy.enforcement_level == QLatin1String("off");
                    break;
                }
            }
            if (!policyOff) {
                // Trimmed first, so a reason made of blanks counts as none.
                const QString reason = trimmedText(approvalReason);
                if (reason.isEmpty())
                    return refusedWorkflowServiceQuestions("Approval reason is required by current workflow policy.");
                // As a variable name this is legal C++, because override has its special meaning
                // only in member function declarations.
                WorkflowOverrideRecord override;
                override.incident_id = questionSet.incident_id;
                override.entity_name = QStringLiteral("question_sets_v2");
                override.entity_id = questionSet.question_set_id;
                override.override_type = status == QLatin1String("approved")
                    ? QStringLiteral("question_approval_warning")
                    : QStringLiteral("question_review_warning");
                override.override_reason = reason;
                override.performed_by = actorDisplayName();
                // Keeps the wording warnings that were accepted beside the reason. Role warnings
                // are not included and do not call for an override.
                override.notes = wordingWarnings.join(QStringLiteral(" | "));
                step = recordWorkflowOverride(override);
                if (!step.ok)
                    return step;
            }
        }
        for (const QuestionRecord &removed : removedQuestions) {
            if (removed.question_id >= 1 && !m_questions.remove(removed.question_id, error))
                return WorkflowResult::failure(error);
        }
        // Runs after the removals, when deleted questions no longer hold a number in the set.
        if (!m_questions.updateSequenceNo(questions, error))
            return WorkflowResult::failure(error);
        // Comes last because the questions have ids by now; those without one would be skipped.
        // Being inside the lambda, a failure to record hits also fails the save.
        return recordQuestionRuleHits(questionSet.incident_id, questionSet.issue_id, questions);
    }, questionSet, questions);
    if (!saved.ok)
        return saved;

    // Refreshes the caller's copies from storage, including row_state, which the next save
    // compares with the stored rows to detect a stale copy.
    const WorkflowResult loaded =
        loadQuestionSet(questionSet.question_set_id, questionSet, questions);
    if (!loaded.ok)
        return loaded;
    WorkflowAutosaveRecord checkpoint;
    checkpoint.incident_id = questionSet.incident_id;
    checkpoint.entity_name = QStringLiteral("question_design");
    checkpoint.entity_id = questionSet.question_set_id;
    checkpoint.autosave_text = QStringLiteral("Question set checkpoint saved.");
    // The result is not examined, so a checkpoint that could not be written does not turn a
    // finished save into a failure.
    saveCheckpoint(checkpoint);
    return WorkflowResult::success(QString(), wordingWarnings + roleWarnings);
}

// Deletes a set with its questions inside one saveWhole call. The stale-copy check and the lookup
// of uses both come before the first removal, so a refusal has changed nothing.
WorkflowResult WorkflowService::deleteQuestionSet(const QuestionSetRecord &questionSet)
{
    const int questionSetId = questionSet.question_set_id;
    return saveWhole([&]() -> WorkflowResult {
        const WorkflowResult checked = checkRemovable(questionSet, questionSetId, "question_sets_v2",
            "question_set_id", [&](QuestionSetRecord &stored, QString &e) {
                return m_questionSets.get(questionSetId, stored, e);
            }, StaleSaveText::questionSet);
        if (!checked.ok)
            return checked;
        QString error;
        // The exam record and the exam plan hold the set id without an enforced foreign key,
        // and the machine run of that exam and the plan's steps load the set: it must stay.
        RepositoryStatement used(m_connection, QStringLiteral(
            "SELECT EXISTS (SELECT 1 FROM kestrilon_exams WHERE question_set_id=?1), "
            "EXISTS (SELECT 1 FROM exam_plans WHERE question_set_id=?1);"));
        used.integer(questionSetId);
        SqliteRowSet rows;
        if (!used.fetch(QStringLiteral("Failed to prepare question set use lookup"),
                        QStringLiteral("Failed to read question set use"), 1, rows, error))
            return WorkflowResult::failure(error);
        if (!rows.isEmpty() && rows.first().value(0).toInt() > 0)
            return refusedWorkflowServiceQuestions("Question set is used by an exam record and cannot be deleted.");
        if (!rows.isEmpty() && rows.first().value(1).toInt() > 0)
            return refusedWorkflowServiceQuestions("Question set is used by an exam plan and cannot be deleted.");
        QVector<QuestionRecord> listed;
        if (!m_questions.listBySet(questionSetId, listed, error))
            return WorkflowResult::failure(error);
        // Questions go before their set, so at no step does a question row point to a set that is
        // gone.
        for (const QuestionRecord &question : qAsConst(listed)) {
            if (!m_questions.remove(question.question_id, error))
                return WorkflowResult::failure(error);
        }
        if (!m_questionSets.remove(questionSetId, error))
            return WorkflowResult::failure(error);
        return WorkflowResult::success();
    });
}

// Reads into locals and assigns the output arguments at the end, so a failed load leaves the
// caller's records as they were.
WorkflowResult WorkflowService::loadQuestionSet(int questionSetId, QuestionSetRecord &questionSet,
                                                QVector<QuestionRecord> &questions)
{
    QuestionSetRecord set;
    QVector<QuestionRecord> listed;
    QString error;
    if (!m_questionSets.get(questionSetId, set, error))
        return WorkflowResult::failure(error);
    if (!m_questions.listBySet(questionSetId, listed, error))
        return WorkflowResult::failure(error);
    // Closes gaps in the loaded copy, following the listed order: stored numbers 1, 3 and 7 become
    // 1, 2 and 3. The stored rows change only when the set is saved.
    for (int i = 0; i < listed.size(); ++i)
        listed[i].sequence_no = i + 1;
    QVector<WorkflowSourceMetadataRecord> provenance;
    // Provenance is kept per incident, so the list can include rows for other sets and their
    // questions; entity name and id pick out the matching ones. If the read fails, the set still
    // loads, with the source fields as the repositories returned them.
    if (m_workflowSourceMetadata.listByIncident(set.incident_id, provenance, error)) {
        for (const WorkflowSourceMetadataRecord &row : qAsConst(provenance)) {
            if (row.entity_name == QLatin1String("question_sets_v2")
                && row.entity_id == set.question_set_id) {
                set.source_type = row.source_type;
                set.source_detail = row.source_detail;
            } else if (row.entity_name == QLatin1String("questions_v2")) {
                for (QuestionRecord &question : listed) {
                    if (question.question_id == row.entity_id) {
                        question.source_type = row.source_type;
                        question.source_detail = row.source_detail;
                    }
                }
            }
        }
    }
    questionSet = set;
    questions = listed;
    return WorkflowResult::success();
}
