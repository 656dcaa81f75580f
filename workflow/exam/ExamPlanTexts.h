#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QVector>

// What the exam plan tab shows of a stored plan. The plan generator stores English; a stored
// text is shown translated only when it is exactly what the generator would write for the
// shown incident, so an operator's edit or another incident's plan is shown as stored.

struct ExamPlanStepText
{
    const char *stepType;
    const char *title;
    const char *instruction;
};

// The nine generated steps in the generator's order; built once.
const QVector<ExamPlanStepText> &examPlanStepCatalogue();

// "confirmed", "overridden", or "pending" for every other code (the empty one included), translated.
QString planStepStatusLabel(const QString &statusCode);
// The translated label of a plan, strategy, timing, repeat, expected-input or readiness code;
// a code outside the table comes back unchanged.
QString examPlanCodeLabel(const QString &code);

QString localizedStepTitle(const ExamPlanStepRecord &step);
QString localizedStepInstruction(const ExamPlanStepRecord &step, const ExamPlanRecord &plan,
                                 const IncidentWorkspaceSnapshot &snapshot);
QString localizedPlanSummary(const ExamPlanRecord &plan, const IncidentWorkspaceSnapshot &snapshot);
QString localizedReadinessMessage(const QString &message, const QVector<ExamPlanStepRecord> &steps);

// The newest confirmation of the step ("Confirmed by … at …", reason appended), or the
// no-confirmation text. `confirmations` is newest first.
QString latestConfirmationText(int examPlanStepId, const QVector<StepConfirmationRecord> &confirmations);
// The detail pane's text for one step.
QString planStepDetailText(const ExamPlanStepRecord &step, const ExamPlanRecord &plan,
                           const IncidentWorkspaceSnapshot &snapshot,
                           const QVector<StepConfirmationRecord> &confirmations);

struct ExamPlanBanners
{
    QString summary;
    QString status;
    QString strategy;
};
// The three header texts. `ready` and `readiness` are what the readiness check gave for a loaded
// plan (ignored otherwise).
ExamPlanBanners examPlanBanners(const IncidentWorkspaceSnapshot &snapshot, const ExamPlanRecord &plan,
                                const QVector<ExamPlanStepRecord> &steps, bool ready, const QString &readiness);
