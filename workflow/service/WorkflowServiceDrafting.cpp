/*
 * Drafts one question for an incident, a person and an issue, and fills the blanks of the question
 * set around it. The wording comes from the first matching template that renders to some text,
 * otherwise from fallback logic, and is checked before success is reported. The results reach the
 * caller through the two arguments; no save is made here.
 */
#include "workflow/service/WorkflowService.h"

#include "workflow/service/QuestionDrafting.h"

// The id checks and the reading of the issue come before any change, so a refusal there leaves
// both arguments as they came. From the version number on, the set is changed in place.
WorkflowResult WorkflowService::generateDraftQuestionSet(QuestionSetRecord &questionSet,
                                                         QVector<QuestionRecord> &questions)
{
    if (questionSet.incident_id <= 0)
        return WorkflowResult::failure(
            QStringLiteral("Save the incident before generating a question set."));
    if (questionSet.case_person_id <= 0)
        return WorkflowResult::failure(
            QStringLiteral("Select an examinee candidate before generating draft questions."));
    if (questionSet.issue_id <= 0)
        return WorkflowResult::failure(
            QStringLiteral("Select an issue before generating draft questions."));

    IncidentIssueRecord issue;
    QString error;
    if (!m_incidentIssues.get(questionSet.issue_id, issue, error))
        return WorkflowResult::failure(error);
    // A version of 1 or more is kept. The number has to be settled before the name below is built
    // from it: the title "Entry" with version 3 gives "Entry v3".
    if (questionSet.version_no < 1) {
        int next = 1;
        if (!m_questionSets.nextVersionNo(questionSet.incident_id, questionSet.case_person_id,
                                          questionSet.issue_id, next, error))
            return WorkflowResult::failure(error);
        questionSet.version_no = next;
    }

    // Defaults go into empty fields alone, so whatever the caller has filled in stays.
    if (questionSet.set_name.isEmpty())
        questionSet.set_name =
            issue.issue_title + QStringLiteral(" v") + QString::number(questionSet.version_no);
    if (questionSet.exam_type.isEmpty())
        questionSet.exam_type = issue.issue_type;
    if (questionSet.technique_name.isEmpty())
        questionSet.technique_name = QStringLiteral("single_issue");
    if (questionSet.language_code.isEmpty())
        questionSet.language_code = QStringLiteral("en");
    if (questionSet.operator_status.isEmpty())
        questionSet.operator_status = QStringLiteral("draft");
    if (questionSet.qa_status.isEmpty())
        questionSet.qa_status = QStringLiteral("draft");
    if (questionSet.scope_statement.isEmpty())
        questionSet.scope_statement = issue.issue_statement;

    questions.clear();
    // The fallback is assumed until a template has rendered. This value then decides the question
    // text, the warning and the closing message.
    QString sourceType = QStringLiteral("fallback_generator");
    QString sourceDetail;
    QString templateText;

    QVector<QuestionTemplateRecord> templates;
    // An unreadable template list counts as an empty one, so the fallback still delivers a
    // question.
    if (!m_questionTemplates.list(templates, error))
        templates.clear();
    const QString wantedType = lowerCasedText(trimmedText(issue.issue_type));
    const QString wantedLanguage = lowerCasedText(questionSet.language_code);
    for (const QuestionTemplateRecord &t : qAsConst(templates)) {
        if (!t.active_flag || lowerCasedText(trimmedText(t.issue_type)) != wantedType
            || lowerCasedText(t.question_type) != QLatin1String("relevant")
            || lowerCasedText(t.language_code) != wantedLanguage)
            continue;
        // A template that renders to nothing is passed over, and the search goes on; among the
        // rest the order of the list decides.
        const QString rendered = renderQuestionTemplate(t, issue);
        if (rendered.isEmpty())
            continue;
        templateText = rendered;
        sourceType = QStringLiteral("question_template");
        sourceDetail = t.template_name;
        break;
    }

    QString baseForm;
    if (sourceType != QLatin1String("question_template")) {
        QHash<QString, QString> forms;
        // When the lookup itself fails, baseForm stays empty just as for an unknown verb, and the
        // error is not passed on.
        QString formError;
        // A verb without a known base form is used as stored.
        if (m_workflowLookupValues.listActionVerbBaseForms(forms, formError))
            baseForm = forms.value(issue.action_verb);
    }

    QuestionRecord draft;
    draft.sequence_no = 1;
    draft.question_type = QStringLiteral("relevant");
    draft.question_text =
        sourceType == QLatin1String("question_template") ? templateText
                                                         : fallbackDraftQuestionText(issue, baseForm);
    draft.short_label = issue.issue_title.isEmpty() ? issue.action_verb : issue.issue_title;
    draft.operational_definition = issue.issue_statement;
    draft.time_anchor_text = issue.time_anchor_text;
    draft.location_anchor_text = issue.location_anchor_text;
    draft.target_issue_code = issue.issue_code;
    draft.is_scored = true;
    draft.is_active = true;
    draft.source_type = sourceType;
    draft.source_detail = sourceDetail;
    questions.append(draft);
    questionSet.source_type = sourceType;
    questionSet.source_detail = sourceDetail;

    // The arguments are already filled at this point. After a failed check the caller holds the
    // refused draft, so it must go by the result and not by whether questions is empty.
    const WorkflowResult checked = checkQuestionWording(draft, issue);
    if (!checked.ok)
        return checked;
    const bool fromTemplate = sourceType == QLatin1String("question_template");
    QStringList warnings;
    // The source comes first in the list, ahead of the warnings from the wording check.
    warnings << (fromTemplate
                     ? QStringLiteral("Draft source: template '") + sourceDetail
                         + QStringLiteral("'.")
                     : QStringLiteral("Draft source: fallback logic used."));
    warnings += checked.warnings;
    return WorkflowResult::success(
        fromTemplate ? QStringLiteral("Draft questions generated from template.")
                     : QStringLiteral("Draft questions generated from fallback logic."),
        warnings);
}
