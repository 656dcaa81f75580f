#pragma once

#include <QDialog>

class AskUser;
class QLabel;
class QLineEdit;
class QPushButton;
class WorkflowService;

// The sign-in dialog in front of the workflow shell. On a database without any credentialed
// user it offers the creation of the first administrator (there is no default account). It
// ends Accepted only after the service has started a session; it never asks for a
// developer-bypass session.
class WorkflowLoginDialog : public QDialog
{
    Q_OBJECT

public:
    // The service is borrowed and outlives the dialog; `ask` (the program's boxes when null)
    // answers the warning box and runs the first-administrator dialog.
    explicit WorkflowLoginDialog(WorkflowService *service, QWidget *parent = nullptr,
                                 AskUser *ask = nullptr);
    ~WorkflowLoginDialog() override;

private slots:
    void onLogin();
    // Opens the first-administrator dialog and nothing else.
    void onDeveloperBypass();

private:
    // The first-administrator dialog's Save: checks, creation, and the look that follows.
    void saveFirstAdministrator(QDialog &dialog);

    WorkflowService *service;
    AskUser &ask;
    QLabel *intro;
    QLineEdit *loginName;
    QLineEdit *password;
    QPushButton *createFirstAdministrator;
};
