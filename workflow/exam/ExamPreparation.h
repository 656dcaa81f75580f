#pragma once

#include "classic/window/LiveExamWindow.h"
#include "workflow/repositories/WorkflowOverrideRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QString>
#include <QStringList>
#include <QVector>

class WorkflowService;

// What the exam preparation and exams tabs compute: the launch checklist and its texts, the
// governance line, the launch record handed to the examination window and the exams table.

// One row of the launch checklist; state is "ready", "warning" or "blocked".
struct ReadinessRow
{
    QString code;
    QString label;
    QString state;
    QString detail;
};

// The examinee, issue and question set a readiness evaluation is judged against.
struct ExamSelection
{
    int casePersonId = 0;
    int issueId = 0;
    int questionSetId = 0;
};

// The checklist as the service evaluates it without recording; a failed evaluation is one
// blocked "readiness_unavailable" row carrying the service's message.
QVector<ReadinessRow> readinessRows(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                    const ExamSelection &selection, int examId);

// The translated label of a known check whose label is the service's own; otherwise the
// row's label unchanged.
QString readinessCheckLabel(const QString &code, const QString &label);

// The detail of a check, translated only when it is one of the service's fixed texts for that
// check in the current selection; texts that carry user data stay as they are.
QString readinessMessageText(const IncidentWorkspaceSnapshot &snapshot, const ExamSelection &selection,
                             const ReadinessRow &row);

struct LaunchCheck
{
    bool passed = false;
    QString message;           // the blocker text or the service's error; empty when passed
    bool hasWarnings = false;
    QStringList warningLines;  // "label: detail" of every warning row, untranslated
    QStringList shownWarningLines;  // the same lines as the checklist shows them
};

// Evaluates once with recording (the service stores the open items as rule hits), then reads
// the rows again without recording to decide. Blocked rows fail the check.
LaunchCheck checkLaunchReadiness(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                 const ExamSelection &selection, int examId);

struct GovernanceLine
{
    QString text;
    QString styleSheet;
};

// The governance label of the tab for the exam path at the "exam_preparation" stage.
GovernanceLine examPreparationGovernanceLine(WorkflowService *service, const IncidentWorkspaceSnapshot &snapshot,
                                             int examId, int warningRows);

// The override a launch with warnings records on the exam.
WorkflowOverrideRecord launchWarningOverride(const IncidentWorkspaceSnapshot &snapshot, int examId,
                                             const QString &reason, const QStringList &warningLines);

// The record handed to the examination window: the exam's ids, the selected set's version (0
// when not listed), the incident's case number and title and the selected examinee's name.
LiveExamLaunch liveExamLaunch(const ExamRecord &exam, const IncidentWorkspaceSnapshot &snapshot,
                              int selectedCasePersonId, int selectedQuestionSetId);

// The status a launch stores before its hand-off: "prepared", except that an exam already in
// progress, completed or under review keeps its stored status until a session really starts.
QString launchStatus(const QString &storedStatus);

// "%1 (v%2)" of a question set, the set name and version left untranslated.
QString questionSetChoiceText(const QuestionSetRecord &set);

// The eight texts of an exam's row in the exams table, in column order.
QStringList examTableRow(const IncidentWorkspaceSnapshot &snapshot, const ExamRecord &exam);
