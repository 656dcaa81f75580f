/*
 * Builds the display strings of the incident workflow dialog and finds records by id for its
 * cells. The functions share no changing state: each works from its arguments and translates its
 * English literals on every call. Codes or ids without a match lead to a fallback value, not an
 * error. The record lookups hand back pointers into the caller's vector, so the caller keeps
 * ownership.
 */
#include "workflow/incident/IncidentWorkflowTexts.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/service/WorkflowResultText.h"

namespace {

QStringList translated(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *text : texts)
        out << trInterface(text);
    return out;
}

} // namespace

QStringList incidentWorkflowHeaders(IncidentWorkflowTable table)
{
    // Each case returns and there is no default label, so a compiler can warn when a new
    // enumerator lacks its headers. The empty list after the switch covers values outside the
    // enum.
    switch (table) {
    case IncidentWorkflowTable::Incidents:
        return translated({"ID", "Case Number", "Title"});
    case IncidentWorkflowTable::CasePersons:
        return translated({"ID", "First Name", "Last Name", "Role"});
    case IncidentWorkflowTable::Facts:
        return translated({"ID", "Type", "Fact", "Relevant"});
    case IncidentWorkflowTable::Issues:
        return translated({"ID", "Title", "Type", "Action", "Status"});
    case IncidentWorkflowTable::QuestionSets:
        return translated({"ID", "Set Name", "Issue", "Examinee", "Version", "Status"});
    case IncidentWorkflowTable::Questions:
        return translated({"Seq", "Type", "Question", "Time", "Scored", "Active"});
    case IncidentWorkflowTable::PretestReviews:
        return translated({"Seq", "Question", "Status", "Reviewed At"});
    }
    return QStringList();
}

const CodeTable &incidentWorkflowExamTypeCodes()
{
    // Built once and kept for the whole run, so the labels stay English here; codeTableLabel
    // translates them at each lookup.
    static const CodeTable table = {
        {QStringLiteral("specific_issue"), "Specific Issue"},
        {QStringLiteral("knowledge_issue"), "Knowledge Issue"},
        {QStringLiteral("single_issue"), "Single Issue"},
    };
    return table;
}

QVector<QPair<QString, QString>> incidentWorkflowLanguageItems()
{
    QVector<QPair<QString, QString>> items;
    for (const InterfaceLanguage &language : supportedInterfaceLanguages())
        items.append({trInterfaceText(language.englishName), language.code});
    return items;
}

QString codeTableLabel(const CodeTable &table, const QString &code)
{
    for (const CodeOption &option : table) {
        if (option.code == code)
            return trInterface(option.label);
    }
    return code;
}

QString incidentWorkflowYesNo(bool value)
{
    return value ? trInterface("Yes") : trInterface("No");
}

QString incidentWorkflowWarningsBlock(const QStringList &warnings)
{
    // An empty result lets callers append the block to a message without leaving stray line
    // breaks.
    if (warnings.isEmpty())
        return QString();
    QString block = QStringLiteral("\n\n") + trInterface("Warnings:") + QLatin1Char('\n');
    for (const QString &warning : warnings)
        block += workflowResultText(warning) + QLatin1Char('\n');
    return block;
}

QString questionSetIssueChoiceText(const IncidentIssueRecord &issue)
{
    QString text = issue.issue_title;
    // The suffix brings its own leading space, and that space is part of the translation key. A
    // primary issue titled "Theft" reads "Theft [primary]" in English.
    if (issue.status_code == QLatin1String("primary"))
        text += trInterface(" [primary]");
    return text;
}

QString questionSetExamineeChoiceText(const QString &displayName, const QString &roleLabel)
{
    // Without a name the separator is dropped too: "Ann" and "Witness" give "Ann - Witness", an
    // empty name gives just "Witness".
    return displayName.isEmpty() ? roleLabel : displayName + QStringLiteral(" - ") + roleLabel;
}

QString issueTitleById(const QVector<IncidentIssueRecord> &issues, int issueId)
{
    // Id 0 is never stored: it must not pick an unsaved row.
    if (issueId <= 0)
        return QString();
    for (const IncidentIssueRecord &issue : issues) {
        if (issue.issue_id == issueId)
            return issue.issue_title;
    }
    return QString();
}

const CasePersonRecord *casePersonById(const QVector<CasePersonRecord> &persons, int casePersonId)
{
    if (casePersonId <= 0)
        return nullptr;
    // Iterating by reference matters: the returned address must be that of the vector's own
    // element, not of a loop copy. It stays valid only until the caller changes or destroys the
    // vector.
    for (const CasePersonRecord &person : persons) {
        if (person.case_person_id == casePersonId)
            return &person;
    }
    return nullptr;
}

const QuestionRecord *questionById(const QVector<QuestionRecord> &questions, int questionId)
{
    if (questionId <= 0)
        return nullptr;
    for (const QuestionRecord &question : questions) {
        if (question.question_id == questionId)
            return &question;
    }
    return nullptr;
}

QPair<QString, QString> pretestReviewRowQuestion(int row, int questionId, const QVector<QuestionRecord> &questions)
{
    if (const QuestionRecord *question = questionById(questions, questionId))
        return {QString::number(question->sequence_no), question->question_text};
    // Rows count from 0 but are shown from 1, so row 0 without a matching question shows "1".
    return {QString::number(row + 1), QString()};
}
