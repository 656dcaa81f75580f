#pragma once

#include "workflow/exam/ui/FormInput.h"

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/QuestionRepository.h"
#include "workflow/repositories/QuestionSetRepository.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class WorkflowService;

// "Question Design": the incident's question sets, one at a time in a form with its questions,
// drafted, edited, saved and deleted through the service. The tab works on copies of the page's
// lists and an in-memory set; after a save or delete it signals, and the page hands it fresh
// lists.
class QuestionDesignTab : public QWidget, public UnsavedInputForm
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` answers the boxes, the reason question and the question
    // editor (the program's boxes when null).
    explicit QuestionDesignTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~QuestionDesignTab() override;

    void setWorkspace(int incidentId, const QVector<IncidentIssueRecord> &issues,
                      const QVector<CasePersonRecord> &casePersons, const QVector<QuestionSetRecord> &questionSets,
                      int currentQuestionSetId);

    const QuestionSetRecord &currentSet() const { return m_currentSet; }
    const QVector<QuestionRecord> &questions() const { return m_questions; }
    QVector<int> removedQuestionIds() const;

    // The set form or its question list differs from the set it shows (a new set included).
    bool hasUnsavedInput() const override;
    bool saveUnsavedInput() override;
    TypedInput typedInput() const override;
    void restoreTypedInput(const TypedInput &typed) override;

signals:
    void questionSetsChanged();

private slots:
    void onQuestionSetSelectionChanged();
    void onQuestionSelectionChanged();
    void onNewQuestionSet();
    void onGenerateDraftQuestions();
    void onSaveQuestionSet();
    void onDeleteQuestionSet();
    void onAddQuestion();
    void onEditQuestion();
    void onRemoveQuestion();

private:
    void resetToNewSet();
    void showCurrentSet();
    void collectForm();
    void refillIssueAndExamineeCombos();
    void refillSetTable();
    void refillQuestionTable();
    void showSelectedQuestionWarnings();
    void refreshGuidanceLabels();
    int selectedQuestionSetId() const;
    void fillLanguages();
    // Runs the question editor on `question`; true with the edited record when accepted and the
    // tab still exists.
    bool editQuestion(QuestionRecord &question);
    void warn(const QString &serviceMessage);
    void inform(const QString &text);

    WorkflowService *m_service;
    AskUser &m_ask;
    int m_incidentId = 0;
    QVector<IncidentIssueRecord> m_issues;
    QVector<CasePersonRecord> m_casePersons;
    QVector<QuestionSetRecord> m_questionSets;
    QuestionSetRecord m_currentSet;
    QVector<QuestionRecord> m_questions;
    QVector<QStringList> m_questionWarnings;
    // Removed from the list as they were read: the save removes only what it read.
    QVector<QuestionRecord> m_removedQuestions;

    QComboBox *m_issue;
    QComboBox *m_examinee;
    QLineEdit *m_name;
    QComboBox *m_examType;
    QLineEdit *m_technique;
    QComboBox *m_language;
    QLineEdit *m_version;
    QPlainTextEdit *m_scope;
    QPlainTextEdit *m_pretest;
    QComboBox *m_operatorStatus;
    QComboBox *m_qaStatus;
    QTableWidget *m_setTable;
    QLabel *m_draftSource;
    QLabel *m_governance;
    QLabel *m_guidance;
    QLabel *m_consistency;
    QTableWidget *m_questionTable;
    QPlainTextEdit *m_warnings;
    FormInput m_input;
    // Questions drafted, added, edited or removed since the set was shown, not yet saved.
    bool m_questionsEdited = false;
};
