/*
 * Declares the two builders that turn an incident's records into the steps and the summary text of
 * an exam plan; the caller passes the records in and does any storing.
 */
#pragma once

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ExamPlanRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"

#include <QString>
#include <QVector>

// The nine fixed steps of an exam plan, not yet stored, all "pending".
QVector<ExamPlanStepRecord> buildExamPlanSteps(const IncidentRecord &incident,
                                               const CasePersonRecord &examinee,
                                               const IncidentIssueRecord &issue,
                                               const QuestionSetRecord &questionSet);
// Names the issue and the question set; time and location anchors are added only where the issue
// has them.
QString buildExamPlanSummary(const IncidentIssueRecord &issue,
                             const QuestionSetRecord &questionSet);
