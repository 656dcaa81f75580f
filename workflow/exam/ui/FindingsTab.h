#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/repositories/ChartScoreRepository.h"
#include "workflow/repositories/FindingRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class WorkflowService;

// "Findings": for one exam of the incident at a time, the evidence the examiner drafts
// findings from (chart scoring outcomes, machine-assisted analytics with the reviewed
// comparison, governance, guidance and cross-entity warnings) beside the findings form. Every
// read and write goes through the service, which decides what a save means and keeps the
// optimistic revision; the loaded finding's id and revision go back with the next save.
class FindingsTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` answers the boxes and runs the history dialog (the
    // program's boxes when null).
    explicit FindingsTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~FindingsTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);
    // Selects the exam when listed, then loads the selected exam.
    void selectExam(int examId);

    int selectedExamId() const;
    const FindingRecord &currentFinding() const { return m_finding; }

    // The findings form differs from the finding of the chosen exam. Saving it stores the form
    // as it stands: a draft stays a draft and a finalized finding is not reopened.
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void findingsChanged();
    void openReportRequested(int examId);

private slots:
    void onExamChanged();
    void onSaveDraft();
    void onFinalize();
    void onReopen();
    void onOpenReport();

private:
    void loadSelectedExam();
    void refreshView();
    void updateFinalizeAvailability();
    FindingRecord collectFinding() const;
    // True when stored.
    bool saveCollected(FindingRecord finding);

    WorkflowService *m_service;
    AskUser &m_ask;
    IncidentWorkspaceSnapshot m_snapshot;
    FindingRecord m_finding;
    QVector<ChartScoreRecord> m_chartScores;
    QComboBox *m_exam;
    QLabel *m_physiological;
    QLabel *m_dataQuality;
    QLabel *m_proceduralQuality;
    QLabel *m_analytics;
    QLabel *m_governance;
    QLabel *m_guidance;
    QLabel *m_crossEntity;
    QComboBox *m_result;
    QComboBox *m_confidence;
    QPlainTextEdit *m_limitations;
    QPlainTextEdit *m_recommendations;
    QLineEdit *m_finalizedBy;
    QLineEdit *m_finalizedAt;
    QPushButton *m_finalize;
    FormInput m_input;
};
