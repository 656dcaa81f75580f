#pragma once

#include "workflow/repositories/CasePersonRepository.h"
#include "workflow/repositories/IncidentIssueRepository.h"
#include "workflow/repositories/IncidentRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class QLabel;
class QTableWidget;
class WorkflowService;

// "Issues": the incident's issues, edited in memory, with three live lines above them: the
// readiness of the issue framing, the guidance of the issues area and the consistency hits of
// the governance rules, always computed from what is on screen. The page reads the edited list
// and the removed ids back when it saves.
class IssuesTab : public QWidget
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` (the program's boxes when null) answers the boxes, the
    // template choice and runs the editor.
    explicit IssuesTab(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~IssuesTab() override;

    // A load: the incident and participants (for the rules) and the issues; the removed ids are
    // forgotten.
    void setWorkspace(const IncidentRecord &incident, const QVector<CasePersonRecord> &casePersons,
                      const QVector<IncidentIssueRecord> &issues);
    QVector<IncidentIssueRecord> issues() const;
    QVector<int> removedIssueIds() const;

signals:
    void issuesChanged();

private slots:
    void onAddIssue();
    void onCreateFromTemplate();
    void onEditIssue();
    void onRemoveIssue();
    void onMarkPrimaryIssue();

private:
    void refreshTable();
    void refreshReadiness();
    void changed();
    int currentEntry() const;

    WorkflowService *service;
    AskUser &ask;
    QLabel *readiness;
    QLabel *guidance;
    QLabel *consistency;
    QTableWidget *table;
    IncidentRecord incident;
    QVector<CasePersonRecord> casePersons;
    QVector<IncidentIssueRecord> issueList;
    QVector<int> removedIds;
    // Counts the loads, so that an editor that outlived one changes nothing.
    int loads = 0;
};
