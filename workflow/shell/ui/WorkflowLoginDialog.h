#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>
#include <thread>

class AskUser;
class QLabel;
class QLineEdit;
class QPushButton;
struct PendingSignIn;
class PreparedPassword;
class WorkflowService;

// The sign-in dialog in front of the workflow shell. On a database without any credentialed
// user it offers the creation of the first administrator (there is no default account). It
// ends Accepted only after the service has started a session; it never asks for a
// developer-bypass session. The password is checked on a thread of its own (Argon2id takes a
// noticeable time) while the dialog says so and keeps answering.
class WorkflowLoginDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed and outlives the dialog; `ask` (the program's boxes when null)
    // answers the warning box and runs the first-administrator dialog.
    explicit WorkflowLoginDialog(WorkflowService *service, QWidget *parent = nullptr,
                                 AskUser *ask = nullptr);
    // Waits for a password check still running; its answer is not used.
    ~WorkflowLoginDialog() override;

    // True from Sign In until the password check has answered.
    bool isChecking() const { return m_checking; }
    // True from the first administrator's Save until the new password's hash has come back.
    bool isProtectingPassword() const { return m_protecting; }
    // Closing while the password is checked abandons that sign-in: its answer starts no session.
    void done(int result) override;

signals:
    // A sign-in attempt has ended, accepted or refused.
    void signInAnswered(bool accepted);

private slots:
    void onLogin();
    // Opens the first-administrator dialog and nothing else.
    void onDeveloperBypass();

private:
    // The first-administrator dialog's Save: checks, creation, and the look that follows.
    void saveFirstAdministrator(QDialog &dialog);
    // The creation itself, once the password is prepared (on a thread of its own).
    void finishFirstAdministrator(const QString &name, const QString &login, const PreparedPassword &prepared);
    void setProtecting(bool protecting);
    void finishSignIn(const std::shared_ptr<PendingSignIn> &pending);
    void startCheck(const std::shared_ptr<PendingSignIn> &pending);
    void setChecking(bool checking);

    WorkflowService *service;
    AskUser &ask;
    QLabel *intro;
    QLineEdit *loginName;
    QLineEdit *password;
    QPushButton *createFirstAdministrator;
    QPushButton *signIn = nullptr;
    QLabel *checkingNotice = nullptr;
    bool m_checking = false;
    bool m_abandoned = false;
    std::thread m_check;
    // The first administrator's dialog while it is open, and its password's hash.
    QPointer<QDialog> m_adminDialog;
    bool m_protecting = false;
    std::thread m_adminHash;
};
