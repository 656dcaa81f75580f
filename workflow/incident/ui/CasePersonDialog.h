#pragma once

#include "workflow/repositories/CasePersonRepository.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class WorkflowService;

// "Case Person": shows one case participant and hands the edited record back. It checks and
// saves nothing; the vocabulary lists are read once, when it is built.
class CasePersonDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed and used only here, for the vocabulary.
    explicit CasePersonDialog(WorkflowService *service, QWidget *parent = nullptr);
    ~CasePersonDialog() override;

    void setCasePerson(const CasePersonRecord &person);
    CasePersonRecord casePerson() const;

private:
    WorkflowService *service;
    CasePersonRecord record;
    QLineEdit *firstName;
    QLineEdit *lastName;
    QLineEdit *dateOfBirth;
    QLineEdit *governmentId;
    QLineEdit *phone;
    QLineEdit *email;
    QComboBox *role;
    QLineEdit *relationship;
    QCheckBox *examineeCandidate;
    QComboBox *suitabilityStatus;
    QComboBox *examPriority;
    QComboBox *examStatus;
    QPlainTextEdit *accessNotes;
    QPlainTextEdit *opportunityNotes;
    QPlainTextEdit *motiveNotes;
    QPlainTextEdit *alibiNotes;
    QPlainTextEdit *priorStatementNotes;
};
