#pragma once

#include "workflow/admin/StaffEditorRules.h"
#include "workflow/repositories/WorkflowUserRepository.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

class AskUser;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTableWidget;
class WorkflowService;

// Staff accounts: names, login, password (typed here, hashed by the service), active flag and
// roles. Replacing an edited account asks first; nothing is saved unasked.
class WorkflowUsersPage : public QWidget
{
    Q_OBJECT

public:
    explicit WorkflowUsersPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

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
};
