#pragma once

#include "workflow/repositories/CasePersonRepository.h"

#include <QVector>
#include <QWidget>

class AskUser;
class CasePersonMasterPanel;
class QTableWidget;
class WorkflowService;

// "Linked Persons": the case participants of the open incident, edited in memory. The page
// reads the edited list and the removed ids back when it saves. A participant that carries a
// preserved person link is never removed here.
class LinkedPersonsTab : public QWidget
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` (the program's boxes when null) answers the boxes and
    // runs the editors.
    explicit LinkedPersonsTab(WorkflowService *service, QWidget *parent = nullptr,
                              AskUser *ask = nullptr);
    ~LinkedPersonsTab() override;

    // A load: replaces the list, forgets the removed ids and the unsaved state.
    void setCasePersons(const QVector<CasePersonRecord> &persons);
    QVector<CasePersonRecord> casePersons() const;
    QVector<int> removedCasePersonIds() const;

signals:
    void casePersonsChanged();

private slots:
    void onAddCasePerson();
    void onEditCasePerson();
    void onRemoveCasePerson();

private:
    void refreshTable();
    void updateMasterPanel();
    int currentEntry() const;

    WorkflowService *service;
    AskUser &ask;
    QTableWidget *table;
    QVector<CasePersonRecord> persons;
    QVector<int> removedIds;
    CasePersonMasterPanel *masterPanel;
    bool hasUnsavedChanges = false;
    // Counts the loads, so that an editor that outlived one changes nothing.
    int loads = 0;
};
