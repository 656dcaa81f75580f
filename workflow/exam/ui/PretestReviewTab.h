#pragma once

#include "workflow/exam/ui/FormInput.h"
#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/QuestionPretestReviewRepository.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetPretestReviewRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Pretest Review": for one question set of the incident, how the examinee understood each
// question, the clarification given and the final approved wording, with the set-level notes,
// completion, lock and unlock. Marks and unsaved texts live in memory until the next reload;
// every write goes through the service, after which the tab reloads itself and signals.
class PretestReviewTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` answers the boxes and the reason questions (the program's
    // boxes when null).
    explicit PretestReviewTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~PretestReviewTab() override;

    void setWorkspace(const QVector<CasePersonRecord> &casePersons, const QVector<IncidentIssueRecord> &issues,
                      const QVector<QuestionSetRecord> &questionSets, int questionSetId,
                      const QuestionSetPretestReviewRecord &setReview, const QVector<QuestionRecord> &questions,
                      const QVector<QuestionPretestReviewRecord> &questionReviews);

    const QuestionSetRecord &currentSet() const { return m_currentSet; }
    const QuestionSetPretestReviewRecord &setReview() const { return m_setReview; }
    const QVector<QuestionPretestReviewRecord> &questionReviews() const { return m_questionReviews; }

    // The review notes, or the selected question's review, differ from what is stored.
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void pretestReviewChanged();

private slots:
    void onQuestionSetSelectionChanged();
    void onReviewSelectionChanged();
    void onMarkUnderstood();
    void onMarkNeedsClarification();
    void onSaveQuestionReview();
    void onUpdateFinalWording();
    void onSaveReviewNotes();
    void onCompleteReview();
    void onLockReview();
    void onUnlockReview();

private:
    void reloadQuestionSet(int questionSetId);
    void refreshSummary();
    void refreshReviewTable();
    void refreshItemPanel();
    void refreshGuidance();
    // The review of the table's current row, or null.
    QuestionPretestReviewRecord *currentReview();
    // The question of the current row's review, or null.
    const QuestionRecord *selectedQuestion() const;
    // Reloads and signals after a successful write; false when the tab is gone.
    void reloadAndSignal();
    QString notesRecordKey() const;
    bool itemEdited() const;
    QString itemRecordKey() const;
    void warn(const QString &serviceMessage);
    // Warns, and reloads when the review changed underneath the tab.
    void refuse(const QString &serviceMessage);
    void mark(const QString &status);

    WorkflowService *m_service;
    AskUser &m_ask;
    QVector<CasePersonRecord> m_casePersons;
    QVector<IncidentIssueRecord> m_issues;
    QVector<QuestionSetRecord> m_questionSets;
    QuestionSetRecord m_currentSet;
    QuestionSetPretestReviewRecord m_setReview;
    QVector<QuestionRecord> m_questions;
    QVector<QuestionPretestReviewRecord> m_questionReviews;

    QComboBox *m_set;
    QLineEdit *m_examinee;
    QLineEdit *m_issue;
    QLineEdit *m_version;
    QLineEdit *m_progress;
    QLineEdit *m_status;
    QLineEdit *m_reviewedBy;
    QLineEdit *m_reviewedAt;
    QLineEdit *m_lock;
    QPlainTextEdit *m_notes;
    QLabel *m_guidance;
    QLabel *m_consistency;
    QTableWidget *m_table;
    QLineEdit *m_sequence;
    QLineEdit *m_type;
    QPlainTextEdit *m_questionText;
    QPlainTextEdit *m_definition;
    QLineEdit *m_timeAnchor;
    QLineEdit *m_locationAnchor;
    QComboBox *m_understood;
    QComboBox *m_clarification;
    QPlainTextEdit *m_clarificationNotes;
    QPlainTextEdit *m_clarificationReason;
    QPlainTextEdit *m_finalWording;
    QLineEdit *m_wordingChanged;
    QLineEdit *m_itemStatus;
    FormInput m_notesInput;
    FormInput m_itemInput;
};
