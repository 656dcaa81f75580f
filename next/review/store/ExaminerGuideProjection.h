#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

class Store;

// The "examiner-guide-1" object: the one next saved-evidence action of an exam, where to take
// it (a workspace page index or a named destination) and its English instruction text.
using ExaminerGuideProjection = QJsonObject;

// The Store reads the guide rests on. The Store form answers them from one Store; a caller may
// wrap one read to see how the guide treats what it returns.
struct ExaminerGuideReads
{
    std::function<QJsonObject(const QString &examId)> examWorkflowState;
    std::function<QJsonArray(const QString &kind, const QString &parentId)> listRecords;
    std::function<QJsonObject(const QString &questionId)> questionApprovalState;
    std::function<QJsonObject(const QString &examId)> guidedPreparationState;
    std::function<QJsonObject(const QString &examId, const QString &analysisId)> examReviewSummary;

    static ExaminerGuideReads of(Store &store);
};

// Chooses the next action of the exam from its saved workflow state, question approvals,
// guided preparation, saved analyses and review summary; reads only. `selectedAnalysisId` is
// empty when the examiner has selected none. Throws KestrilonNext::Error with the guide's own
// messages; the reads' failures pass through unchanged.
ExaminerGuideProjection buildExaminerGuideProjection(Store &store, const QString &examId,
                                                     const QString &selectedAnalysisId);
ExaminerGuideProjection buildExaminerGuideProjection(const ExaminerGuideReads &reads, const QString &examId,
                                                     const QString &selectedAnalysisId);

}
