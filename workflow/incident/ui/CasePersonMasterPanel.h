#pragma once

#include "next/handoff/identity/PersonMasterStore.h"

#include <QString>
#include <QWidget>

class AskUser;
class QLabel;
class QPushButton;
class WorkflowService;

// The person master link of one case participant: a summary line with the pinned person and
// revision, a button to view that pinned profile and, where linking is allowed, buttons to
// choose a person (once per participant) and to manage the people directory. Every state is
// read again from the person store on each refresh; nothing is matched by name.
class CasePersonMasterPanel : public QWidget
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` (the program's boxes when null) runs the nested windows.
    CasePersonMasterPanel(WorkflowService *service, bool linkingAllowed, QWidget *parent = nullptr,
                          AskUser *ask = nullptr);
    ~CasePersonMasterPanel() override;

    // Shows that participant (0, 0 and an empty name clear the panel) and refreshes.
    void setParticipant(int incidentId, int casePersonId, const QString &displayName);
    // Reads the link again and redraws the summary and the buttons.
    void refreshLinkStatus();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onChoose();
    void onManage();
    void onView();

    WorkflowService *service;
    PersonMasterStore store;
    AskUser &ask;
    int incidentId = 0;
    int casePersonId = 0;
    QString displayName;
    QLabel *summary;
    QPushButton *viewButton;
    QPushButton *chooseButton;
    QPushButton *refreshButton;
    QPushButton *manageButton = nullptr;
};
