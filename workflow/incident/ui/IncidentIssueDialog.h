#pragma once

#include "workflow/repositories/IncidentIssueRepository.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class WorkflowService;

// "Incident Issue": shows one issue and hands the edited record back (its source travels
// along unchanged). It checks and saves nothing; the vocabulary lists are read once, when it
// is built.
class IncidentIssueDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed and used only here, for the vocabulary.
    explicit IncidentIssueDialog(WorkflowService *service, QWidget *parent = nullptr);
    ~IncidentIssueDialog() override;

    void setIssue(const IncidentIssueRecord &issue);
    IncidentIssueRecord issue() const;

private:
    WorkflowService *service;
    IncidentIssueRecord record;
    QLineEdit *issueCode;
    QLineEdit *issueTitle;
    QComboBox *issueType;
    QPlainTextEdit *issueStatement;
    QComboBox *actionVerb;
    QLineEdit *targetObject;
    QLineEdit *timeAnchor;
    QLineEdit *locationAnchor;
    QComboBox *status;
};
