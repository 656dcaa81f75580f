#pragma once

#include "workflow/repositories/AnalyticsEventReviewRepository.h"
#include "workflow/repositories/AuditLogRepository.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/ConsentRepository.h"
#include "workflow/repositories/ExamPlanRepository.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/repositories/IncidentAttachmentRepository.h"
#include "workflow/repositories/IncidentFactRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/IncidentRepository.h"
#include "workflow/repositories/JurisdictionRuleRepository.h"
#include "workflow/repositories/QuestionPretestReviewRepository.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"
#include "workflow/repositories/RepeatGroupReviewRepository.h"
#include "workflow/repositories/SuitabilityReviewRepository.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/repositories/WorkflowRuleHitRepository.h"
#include "workflow/repositories/WorkflowSourceMetadataRepository.h"

#include <QHash>
#include <QString>
#include <QVector>

// Everything the office workflow holds about one incident, as one value. It owns its records,
// keeps no database handle and no pointer into the service; the default value is a new,
// unsaved incident. The questions, reviews and plan steps are those of the selected set and
// plan, which the loader always takes as the newest (the first entry of their lists).
struct IncidentWorkspaceSnapshot
{
    IncidentRecord incident;
    QVector<CasePersonRecord> casePersons;
    QVector<IncidentFactRecord> facts;
    QVector<IncidentIssueRecord> issues;
    QVector<QuestionSetRecord> questionSets;
    QVector<QuestionRecord> questions;
    QuestionSetPretestReviewRecord pretestReview;
    QVector<QuestionPretestReviewRecord> questionReviews;
    QVector<SuitabilityReviewRecord> suitabilityReviews;
    QVector<ConsentRecord> consents;
    // Every active rule of the database, not only the incident's.
    QVector<JurisdictionRuleRecord> jurisdictionRules;
    QVector<ExamRecord> exams;
    QVector<ExamPlanRecord> examPlans;
    QVector<ExamPlanStepRecord> planSteps;
    QVector<StepConfirmationRecord> stepConfirmations;
    QVector<FindingRecord> findings;
    QVector<IncidentAttachmentRecord> attachments;
    QVector<AuditLogRecord> auditEntries;
    QVector<AnalyticsEventReviewRecord> eventReviews;
    QVector<RepeatGroupReviewRecord> repeatGroupReviews;
    QVector<WorkflowOverrideRecord> overrides;
    QVector<WorkflowRuleHitRecord> ruleHits;
    QVector<WorkflowSourceMetadataRecord> sourceMetadata;
    int selectedQuestionSetId = 0;
    int selectedExamPlanId = 0;
    // Base form of each action verb code that has one ("took" -> "take"): wording may use either.
    QHash<QString, QString> actionVerbBaseForms;
};

// The copies in `loaded` of the rows with `ids`, in the order of `ids`: what a save that removes
// them compares with the stored rows. An id `loaded` lacks stands for a row never read here; its
// copy carries no state, so the save refuses to remove that row while it is stored.
template <typename Record>
QVector<Record> loadedRowsWithIds(const QVector<Record> &loaded, const QVector<int> &ids, int Record::*idField)
{
    QVector<Record> rows;
    for (int id : ids) {
        Record row;
        row.*idField = id;
        for (const Record &candidate : loaded) {
            if (candidate.*idField == id) {
                row = candidate;
                break;
            }
        }
        rows.append(row);
    }
    return rows;
}
