#pragma once

#include "workflow/admin/VocabularyLabels.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/QuestionRepository.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// The fixed texts of the incident workflow dialog's tables and lists, and the small rules
// that pick what a cell shows. No widgets.

enum class IncidentWorkflowTable { Incidents, CasePersons, Facts, Issues, QuestionSets, Questions, PretestReviews };

// Translated column headers of one table, left to right.
QStringList incidentWorkflowHeaders(IncidentWorkflowTable table);

// "specific_issue", "knowledge_issue", "single_issue" with their untranslated labels.
const CodeTable &incidentWorkflowExamTypeCodes();

// (translated English name, code) of each interface language, in the languages' own order.
QVector<QPair<QString, QString>> incidentWorkflowLanguageItems();

// The translated label of `code` in a fixed table, or the code as stored when it has none.
QString codeTableLabel(const CodeTable &table, const QString &code);

// Translated "Yes" or "No".
QString incidentWorkflowYesNo(bool value);

// Nothing without warnings; else two line breaks, the translated "Warnings:", a line break and
// each warning followed by a line break.
QString incidentWorkflowWarningsBlock(const QStringList &warnings);

// An issue in the question set's "Issue" list: its title, marked when it is the primary one.
QString questionSetIssueChoiceText(const IncidentIssueRecord &issue);
// A candidate in the "Examinee" list: the display name, " - " when there is one, the role label.
QString questionSetExamineeChoiceText(const QString &displayName, const QString &roleLabel);

// Lookups by a stored id (above 0); an unsaved row (id 0) is never found.
// The title of the first issue with `issueId`; empty when none has it.
QString issueTitleById(const QVector<IncidentIssueRecord> &issues, int issueId);
// The first case person with `casePersonId`, or null.
const CasePersonRecord *casePersonById(const QVector<CasePersonRecord> &persons, int casePersonId);
// The first question with `questionId`, or null.
const QuestionRecord *questionById(const QVector<QuestionRecord> &questions, int questionId);

// Sequence and text shown on pretest review row `row` (from 0): those of the first question
// carrying the review's question id, else row + 1 and an empty text.
QPair<QString, QString> pretestReviewRowQuestion(int row, int questionId, const QVector<QuestionRecord> &questions);
