#pragma once

#include "next/handoff/identity/ExaminerProfileStore.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

class AskUser;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class WorkflowService;

// "Examiner professional profiles": lists the examiner accounts the signed-in user may see,
// shows any stored revision of an account's declared profile and appends a new revision. The
// store checks every right and every field; the dialog only shows its own texts, never the
// store's, but for the busy text of another program's lock. Replacing an edited draft always
// asks first.
class ExaminerProfileDialog : public QDialog
{
public:
    // `ask` answers the discard question; MessageBoxAskUser when null.
    ExaminerProfileDialog(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~ExaminerProfileDialog() override;

    // Close, Escape and the window's close button: only after the discard check.
    void reject() override;

private:
    void showProfile(const QJsonObject &profile, bool editable);
    void showUnavailable();
    QJsonObject collectFields() const;
    bool confirmDiscard();
    void reloadAccounts(const QString &preferredAccount);
    void loadAccount();
    void loadSelectedRevision();
    void onAccountChanged(int index);
    void onRevisionChanged(int index);
    void onRefresh();
    void onSave();

    WorkflowService *m_service;
    AskUser &m_ask;
    ExaminerProfileStore m_store;
    QMap<QString, QPlainTextEdit *> m_editors;
    QJsonArray m_accounts;
    QJsonObject m_loadedFields;
    QString m_currentAccount;
    int m_loadedRevision = 0;
    int m_accountIndex = 0;
    int m_revisionIndex = 0;
    bool m_editable = false;
    bool m_questionOpen = false;

    QComboBox *m_accountCombo = nullptr;
    QComboBox *m_revisionCombo = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_status = nullptr;
};
