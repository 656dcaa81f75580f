/*
 * Turns an issue's fields into question text, either by filling a template's placeholders or by
 * building a sentence from fixed wording. The fallback picks its opening by issue type and hands
 * the rest to composeQuestionSentence, which leaves out empty parts.
 */
#include "workflow/service/QuestionDrafting.h"

#include "workflow/service/WorkflowService.h"

QString replaceAllOccurrences(const QString &text, const QString &needle,
                              const QString &replacement)
{
    if (needle.isEmpty())
        return text;
    QString result = text;
    int from = 0;
    while (from + needle.size() <= result.size()) {
        const int at = result.indexOf(needle, from);
        if (at < 0)
            break;
        result.replace(at, needle.size(), replacement);
        // Goes on behind the inserted text: replacing "a" with "aa" in "ba" gives "baa" and the
        // search ends there, where starting again at the match would never finish.
        from = at + replacement.size();
    }
    return result;
}

QString renderQuestionTemplate(const QuestionTemplateRecord &questionTemplate,
                               const IncidentIssueRecord &issue)
{
    // Matching is exact in case, and an empty issue field removes its placeholder; braces naming
    // something else stay in the text.
    QString text = questionTemplate.template_text;
    text = replaceAllOccurrences(text, QStringLiteral("{issue_title}"), issue.issue_title);
    text = replaceAllOccurrences(text, QStringLiteral("{issue_statement}"), issue.issue_statement);
    text = replaceAllOccurrences(text, QStringLiteral("{action_verb}"), issue.action_verb);
    text = replaceAllOccurrences(text, QStringLiteral("{target_object}"), issue.target_object);
    text = replaceAllOccurrences(text, QStringLiteral("{time_anchor}"), issue.time_anchor_text);
    text = replaceAllOccurrences(text, QStringLiteral("{location_anchor}"),
                                 issue.location_anchor_text);
    return WorkflowService::trimmedText(text);
}

bool isKnowledgeIssueType(const QString &issueType)
{
    const QString type = WorkflowService::trimmedText(issueType).toLower();
    // The wider test decides: "Prior Knowledge" counts too, as the type is lower-cased first.
    return type == QLatin1String("knowledge_issue") || type.contains(QLatin1String("knowledge"));
}

QString composeQuestionSentence(const QString &lead, const QString &objectText,
                                const QString &timeAnchor, const QString &locationAnchor)
{
    QString text = lead;
    if (!objectText.isEmpty())
        text += QLatin1Char(' ') + objectText;
    if (!timeAnchor.isEmpty())
        text += QStringLiteral(" during ") + timeAnchor;
    if (!locationAnchor.isEmpty())
        text += QStringLiteral(" at ") + locationAnchor;
    return text + QLatin1Char('?');
}

QString fallbackDraftQuestionText(const IncidentIssueRecord &issue, const QString &baseForm)
{
    if (isKnowledgeIssueType(issue.issue_type)) {
        QString lead = QStringLiteral("Do you know for certain who ") + issue.action_verb;
        if (!issue.target_object.isEmpty())
            lead += QLatin1Char(' ') + issue.target_object;
        // The object is already in the lead, so an empty one is passed here; otherwise it would
        // appear twice.
        return composeQuestionSentence(lead, QString(), issue.time_anchor_text,
                                       issue.location_anchor_text);
    }
    // A blank base form counts as none. With "take", "the cash" and time "the night shift" the
    // result is "Did you take the cash during the night shift?".
    const QString verb = baseForm.trimmed().isEmpty() ? issue.action_verb : baseForm.trimmed();
    return composeQuestionSentence(QStringLiteral("Did you ") + verb,
                                   issue.target_object, issue.time_anchor_text,
                                   issue.location_anchor_text);
}
