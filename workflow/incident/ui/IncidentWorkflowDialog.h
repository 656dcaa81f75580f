#pragma once

#include "workflow/service/IncidentWorkspaceSnapshot.h"
#include "workflow/service/WorkflowResult.h"

#include <QDialog>
#include <QVector>

class AskUser;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;
class QTabWidget;
class WorkflowService;

// "Incident Workflow": the older single window for the intake and question work of one
// incident. The incident form, persons, facts and issues live in memory until "Save", which
// hands them to the service in one call; question sets, questions and pretest reviews are read
// and written by their own buttons. Its creator runs it modally and destroys it.
class IncidentWorkflowDialog : public QDialog
{
    Q_OBJECT
public:
    // The service is borrowed and must not be null. `ask` answers every box, question, text input and nested editor
    // and is MessageBoxAskUser when null. Reads the vocabulary and the incident list before it
    // returns.
    IncidentWorkflowDialog(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~IncidentWorkflowDialog() override;

    // True once any of its saves was stored: what a caller shows of the incident is then older
    // than the database.
    bool hasSaved() const { return savedSomething; }

private slots:
    void onNewIncident();
    void onSaveIncident();
    void onLoadIncident();
    void onIncidentSelectionChanged();
    void onAddCasePerson();
    void onEditCasePerson();
    void onRemoveCasePerson();
    void onAddFact();
    void onEditFact();
    void onRemoveFact();
    void onAddIssue();
    void onEditIssue();
    void onRemoveIssue();
    void onMarkPrimaryIssue();
    void onQuestionSetSelectionChanged();
    void onNewQuestionSet();
    void onGenerateDraftQuestions();
    void onSaveQuestionSet();
    void onDeleteQuestionSet();
    void onAddQuestion();
    void onEditQuestion();
    void onRemoveQuestion();
    void onEditQuestionReview();
    void onSavePretestReview();
    void onLockPretestReview();

private:
    // Incident, persons, facts and issues.
    void resetIncident();
    void showIncident();
    void collectIncident();
    void refreshIncidentList();
    void refreshCasePersons();
    void refreshFacts();
    void refreshIssues();
    int selectedIncidentId() const;

    // Question sets and pretest review.
    void resetQuestionSet();
    void showQuestionSet();
    void showPretestReview();
    void collectQuestionSet();
    void refreshQuestionSetChoices();
    void refreshQuestionSets();
    void refreshQuestions();
    void refreshPretestReviews();
    int selectedQuestionSetId() const;

    // Warns with the result's message when it failed.
    bool succeeded(const WorkflowResult &result);
    // Reads the incident (and `questionSetId`'s review when above 0) anew and shows it; every
    // save the dialog makes afterwards is checked against this read.
    bool reloadWorkspace(int incidentId, int questionSetId = 0);
    void warn(const QString &text);
    void inform(const QString &text);
    // The outcome of a list editor or removal; tells the person when no row was selected.
    bool edited(int outcome, const char *noSelection);
    bool removed(bool done, const char *noSelection);
    void showPersonsOrIssues(QTableWidget *table);

    WorkflowService *service;
    AskUser &ask;
    IncidentWorkspaceSnapshot snapshot;
    // The incident's persons, facts and issues as last loaded or saved, for the removals' checks.
    IncidentWorkspaceSnapshot loadedIntake;
    QuestionSetRecord workingSet;
    QVector<QuestionRecord> workingQuestions;
    QuestionSetPretestReviewRecord workingReview;
    QVector<QuestionPretestReviewRecord> workingQuestionReviews;
    QVector<int> removedCasePersonIds;
    QVector<int> removedFactIds;
    QVector<int> removedIssueIds;
    // Removed as they were read: the save removes only what the dialog read.
    QVector<QuestionRecord> removedQuestions;
    bool savedSomething = false;

    QTableWidget *incidentList = nullptr;
    QLineEdit *caseNumber = nullptr;
    QLineEdit *incidentTitle = nullptr;
    QComboBox *incidentType = nullptr;
    QLineEdit *allegationSummary = nullptr;
    QPlainTextEdit *fullNarrative = nullptr;
    QLineEdit *incidentFrom = nullptr;
    QLineEdit *incidentTo = nullptr;
    QLineEdit *reportedDatetime = nullptr;
    QLineEdit *locationName = nullptr;
    QLineEdit *locationDetails = nullptr;
    QLineEdit *city = nullptr;
    QLineEdit *country = nullptr;
    QPlainTextEdit *knownFacts = nullptr;
    QPlainTextEdit *disputedFacts = nullptr;
    QPlainTextEdit *unresolvedIssue = nullptr;
    QComboBox *actionVerb = nullptr;
    QLineEdit *targetObject = nullptr;
    QLineEdit *targetPerson = nullptr;
    QPlainTextEdit *scopeStatement = nullptr;
    QPlainTextEdit *outOfScope = nullptr;
    QComboBox *caseStatus = nullptr;
    QTabWidget *pages = nullptr;
    QTableWidget *casePersonsTable = nullptr;
    QTableWidget *factsTable = nullptr;
    QTableWidget *issuesTable = nullptr;

    QComboBox *setIssue = nullptr;
    QComboBox *setExaminee = nullptr;
    QLineEdit *setName = nullptr;
    QComboBox *setExamType = nullptr;
    QLineEdit *setTechnique = nullptr;
    QComboBox *setLanguage = nullptr;
    QLineEdit *setVersion = nullptr;
    QPlainTextEdit *setScope = nullptr;
    QPlainTextEdit *setPretestSummary = nullptr;
    QComboBox *setOperatorStatus = nullptr;
    QComboBox *setQaStatus = nullptr;
    QTableWidget *questionSetsTable = nullptr;
    QTableWidget *questionsTable = nullptr;
    QLineEdit *reviewStatus = nullptr;
    QLineEdit *reviewLockedAt = nullptr;
    QPlainTextEdit *reviewNotes = nullptr;
    QTableWidget *pretestTable = nullptr;
};
