#pragma once

#include "workflow/admin/StaffEditorRules.h"
#include "workflow/repositories/WorkflowUserRepository.h"
#include "workflow/service/PreparedPassword.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <thread>

class AskUser;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class WorkflowService;

// Staff accounts: names, login, password (typed here, hashed by the service), active flag and
// roles. Replacing an edited account asks first; nothing is saved unasked. A new password is
// hashed on a thread of its own (Argon2id is slow on purpose) while the page says so.
class WorkflowUsersPage : public QWidget
{
    Q_OBJECT

public:
    explicit WorkflowUsersPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);
    // Waits for a password still being hashed; that save is not made.
    ~WorkflowUsersPage() override;
    // True from Save User until a new password's hash has come back and the save is made.
    bool isSaving() const { return m_saving; }

    void reload();
    // True when the editor may be replaced (clean, or the user chose Discard).
    bool confirmDiscard();

private slots:
    void onSelectionChanged();
    void onSave();
    void onNewUser();
    void onDuplicateUser();
    void onFilterChanged();

private:
    void populateTable();
    const WorkflowUserRecord *selectedUser() const;
    void loadIntoEditor(const WorkflowUserRecord &user);
    StaffDraft draft() const;
    bool isDirty() const;
    void restoreSelection();
    void selectSavedUser(int userId);
    void setSaving(bool saving);
    // The save itself, once the new password (if any) is prepared.
    void finishSave(const QStringList &roles, const PreparedPassword &prepared);

    WorkflowService *m_service;
    AskUser &m_ask;
    QVector<WorkflowUserRecord> m_users;
    WorkflowUserRecord m_editor;
    QStringList m_baseline;
    bool m_editorLoaded = false;

    QComboBox *m_filter;
    QTableWidget *m_table;
    QLineEdit *m_displayName;
    QLineEdit *m_loginName;
    QLineEdit *m_password;
    QCheckBox *m_examiner;
    QCheckBox *m_reviewer;
    QCheckBox *m_supervisor;
    QCheckBox *m_admin;
    QCheckBox *m_active;
    QPushButton *m_saveUser = nullptr;
    QLabel *m_protecting = nullptr;
    QList<QWidget *> m_lockedWhileSaving;
    bool m_saving = false;
    std::thread m_hash;
};
