#pragma once

#include "next/handoff/identity/ExamIdentityStore.h"
#include "next/handoff/identity/ExaminerProfileStore.h"

#include <QJsonObject>
#include <QString>
#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QPushButton;
class WorkflowService;

// Freezes, once, who examines whom in one saved exam: the chosen examiner account (with the
// examiner's latest declared profile revision) and the person revision linked to the exam's
// participant. Every state is read again from the stores on each refresh; nothing is kept
// that the database could contradict. Freezing starts no recording and approves nobody.
class ExamIdentityPanel : public QWidget
{
    Q_OBJECT

public:
    // The service is borrowed. `ask` (the program's boxes when null) answers the freeze
    // question and runs the two read-only views.
    explicit ExamIdentityPanel(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ExamIdentityPanel() override;

    // Sets all three ids of the exam shown, then refreshes once.
    void setExamContext(int incidentId, int examId, int casePersonId);
    // Reads the identity state again and rebuilds the panel.
    void refresh();

    // The examiner chosen for freezing and not frozen yet; 0 when none is chosen.
    int chosenExaminer() const;
    // Chooses the examiner again after a refill, when the exam offers that account.
    void chooseExaminer(int userId);
    void dropChosenExaminer();

    int incidentId() const { return m_incidentId; }
    int examId() const { return m_examId; }
    int casePersonId() const { return m_casePersonId; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onExaminerChanged();
    void updateProfileButton();
    void freezeIdentity();
    void showPersonSnapshot();
    void showExaminerProfile();
    int selectedUserId() const;
    // The preview's entry of a user; empty when not listed.
    QJsonObject previewExaminer(int userId) const;

    WorkflowService *m_service;
    ExaminerProfileStore m_profiles;
    ExamIdentityStore m_identities;
    AskUser &m_ask;
    int m_incidentId = 0;
    int m_examId = 0;
    int m_casePersonId = 0;
    QJsonObject m_preview;
    // The exam the examiner list was last filled for: a refresh of the same exam keeps the choice.
    QLabel *m_status;
    QComboBox *m_examiner;
    QPushButton *m_freeze;
    QPushButton *m_viewPerson;
    QPushButton *m_viewProfile;
};

// The read-only view of one examiner profile revision; a revision below 1 or one that cannot
// be read gives a fixed warning instead. `ask` runs the dialog and the warning.
void showExaminerProfileReadDialog(WorkflowService *service, const QString &accountUuid, int revision,
                                   QWidget *parent, AskUser &ask);
