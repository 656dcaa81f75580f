#pragma once

#include "next/handoff/identity/PersonMasterStore.h"

#include <QDialog>
#include <QJsonObject>

#include <memory>

class AskUser;
class OfficeReadWorker;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTableWidget;
class WorkflowService;

// "People": the office's person directory. Pages through the people, shows one person's
// sourced facts, saves them as a new revision and links the shown revision explicitly to one
// case participant. Nothing is merged or overwritten; the person store checks every rule.
class PersonDirectoryDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed; `ask` (the program's boxes when null) answers the questions
    // and runs the office guide.
    explicit PersonDirectoryDialog(WorkflowService *service, QWidget *parent = nullptr,
                                   AskUser *ask = nullptr);
    ~PersonDirectoryDialog() override;

    // Closes only when unsaved edits may be discarded.
    void reject() override;
    // True from the dialog's construction until its case list has been read (on a worker).
    bool isReadingCases() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool confirmDiscard();
    void readCases();
    void showPerson(const QJsonObject &person);
    QJsonObject collectFacts() const;
    void reloadPeople();
    void reloadParticipants();
    void refreshLinks();
    void fitFactColumns();
    void onPersonSelected(QListWidgetItem *current, QListWidgetItem *previous);
    void savePersonRevision();
    void linkSelectedParticipant();
    void onNewPerson();
    void onPreviousPage();
    void onNextPage();

    WorkflowService *service;
    PersonMasterStore store;
    AskUser &ask;
    QListWidget *personList;
    QTableWidget *factTable;
    QComboBox *caseCombo;
    QComboBox *participantCombo;
    QLabel *statusLabel;
    QLabel *headerLabel;
    QLabel *linksLabel;
    QString shownUuid;
    int shownRevision = 0;
    int pageOffset = 0;
    QJsonObject baseline;
    // Reads the cases; a dialog closed first gets no answer.
    std::unique_ptr<OfficeReadWorker> m_cases;
};
