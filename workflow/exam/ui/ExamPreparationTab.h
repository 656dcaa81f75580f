#pragma once

#include "workflow/exam/ExamPreparation.h"
#include "workflow/exam/ui/FormInput.h"
#include "workflow/repositories/ExamRepository.h"
#include "workflow/service/IncidentWorkspaceSnapshot.h"

#include <QWidget>

class AskUser;
class CasePersonMasterPanel;
class ExamIdentityPanel;
class LiveExamWindow;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Exam Preparation": one exam record of the incident, saved as a draft or as a prepared exam,
// with the launch checklist, the governance line of the exam path, the examinee's person link
// and the exam's frozen identity; hands a prepared exam to the examination window. Every write
// goes through the service; launching needs a clean checklist or a recorded override reason.
class ExamPreparationTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service and the window are borrowed; `window` may be null (no examination window).
    // `ask` answers the boxes and the override reason (the program's boxes when null).
    ExamPreparationTab(WorkflowService *service, LiveExamWindow *window, QWidget *parent = nullptr,
                       AskUser *ask = nullptr);
    ~ExamPreparationTab() override;

    void setWorkspace(const IncidentWorkspaceSnapshot &snapshot);
    // Shows a stored exam; 0 or less starts an unsaved one without refilling the selectors.
    void loadExam(int examId);
    // True only when the live session started and the exam was read again.
    bool launchLiveExam();

    const ExamRecord &currentExam() const { return m_exam; }

    // The exam form differs from the exam it shows, or an examiner is chosen for freezing.
    bool hasUnsavedInput() const override;
    // Saves a stored exam's form as Save Preparation does. Refuses, with a box, to create an exam
    // record or to freeze an identity on the way out: both are deliberate acts of their buttons.
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;
    void discardUnsavedInput() override;

signals:
    void examsChanged();

private slots:
    void onIssueChanged();
    void onQuestionSetChanged();
    void onCreateExamRecord();
    void onSavePreparation();
    void onOpenLiveExam();
    void onClearSelection();

private:
    void onExamineeChanged();
    void populateSelectors();
    void collectForm();
    void refreshView();
    void showSelectedVersion();
    ExamSelection selection() const;
    // Saves the collected record and reports; true on success.
    bool saveRecord();
    // The launch after the exam is stored as prepared: the override, then the live window.
    bool handOffToLiveWindow(const LaunchCheck &check, const QString &title);
    // Reads the exam back and shows it as stored.
    bool showStoredExam(const QString &title);
    // Save Preparation: stores the form with the status the checklist allows; true when stored.
    bool savePreparation();
    // What is shown now is what the exam record holds.
    void markShown();

    WorkflowService *m_service;
    LiveExamWindow *m_window;
    AskUser &m_ask;
    IncidentWorkspaceSnapshot m_snapshot;
    ExamRecord m_exam;
    FormInput m_input;
    // While the tab fills itself from a record, a selector's change is no person's choice.
    bool m_filling = false;
    QLineEdit *m_incident;
    QComboBox *m_examinee;
    QComboBox *m_issue;
    QComboBox *m_questionSet;
    QLineEdit *m_version;
    QLineEdit *m_dateTime;
    QLineEdit *m_examiner;
    QComboBox *m_status;
    QComboBox *m_mode;
    QPlainTextEdit *m_notes;
    CasePersonMasterPanel *m_personPanel;
    ExamIdentityPanel *m_identityPanel;
    QTableWidget *m_checklist;
    QLabel *m_governance;
};
