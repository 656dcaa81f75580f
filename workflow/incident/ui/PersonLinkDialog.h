#pragma once

#include "next/handoff/identity/PersonMasterStore.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

class AskUser;
class QLabel;
class QListWidget;
class QPushButton;
class PersonProfileView;
class WorkflowService;

// "Choose person for case participant": pages through the people directory, shows the chosen
// person's newest profile and links the participant to that revision after an explicit
// confirmation. A participant that is already linked, or that cannot be read, can only be
// cancelled.
class PersonLinkDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed; `ask` (the program's boxes when null) asks the confirmation.
    PersonLinkDialog(WorkflowService *service, int incidentId, int casePersonId,
                     const QString &displayName, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~PersonLinkDialog() override;

private:
    void clearChosenPerson();
    void reloadPeople();
    void choosePerson();
    void confirmLink();
    void onPrevious();
    void onNext();

    WorkflowService *service;
    PersonMasterStore store;
    AskUser &ask;
    int incidentId;
    int casePersonId;
    QString displayName;
    int offset = 0;
    QJsonObject chosen;
    QListWidget *people;
    QPushButton *previousButton;
    QPushButton *nextButton;
    PersonProfileView *profileView;
    QLabel *status;
    QPushButton *confirmButton;
};
