#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Exam Plan": generates a machine-led plan for one examinee, issue and question set, shows its
// header and ordered prelaunch steps, and records a confirmation or a reasoned override of a
// step. The service makes, checks and stores everything; the tab chooses and presents.
class ExamPlanTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed; `ask` answers the boxes and the override reason (the program's
    // boxes when null).
    explicit ExamPlanTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ExamPlanTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);

    const ExamPlanRecord &currentPlan() const { return m_plan; }

    // The examinee, issue and question set chosen for a plan differ from the plan shown;
    // saving them generates that plan.
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void examPlanChanged();

private slots:
    void onGeneratePlan();
    void onReloadPlan();
    void onConfirmStep();
    void onOverrideStep();
    void onStepSelectionChanged();

private:
    void fillContextCombos();
    void reloadPlan();
    void refreshBanners();
    void refreshStepTable();
    int selectedStepId() const;
    static int comboId(const QComboBox *combo);

    WorkflowService *m_service;
    IncidentWorkspaceSnapshot m_snapshot;
    ExamPlanRecord m_plan;
    QVector<ExamPlanStepRecord> m_steps;
    QVector<StepConfirmationRecord> m_confirmations;
    AskUser &m_ask;
    QComboBox *m_examinee;
    QComboBox *m_issue;
    QComboBox *m_questionSet;
    QLabel *m_summary;
    QLabel *m_status;
    QLabel *m_strategy;
    QTableWidget *m_stepTable;
    QPlainTextEdit *m_stepDetail;
    FormInput m_input;
};
