#pragma once

#include "workflow/repositories/AppSettingsRepository.h"

#include <QWidget>

class AskUser;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class WorkflowService;

// "Examiner / System Settings": edits the workflow database's application settings record
// through the service (which lets only an administrator save), shows who is signed in and
// opens the examiner profile dialog. A save sends the whole working record, so fields no
// control shows travel back unchanged.
class ExaminerSettingsPage : public QWidget
{
    Q_OBJECT

public:
    // `ask` answers the page's boxes, folder choosers and the profile dialog's run;
    // MessageBoxAskUser when null.
    ExaminerSettingsPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // Loads the newest settings row; on failure warns and leaves the controls as they were.
    void reload();

private slots:
    void onSave();
    void onClear();
    void onBrowseLocalStorage();
    void onBrowseAttachmentRoot();
    void onBrowseBackupPath();

private:
    void applySettings(const WorkflowAppSettings &settings);
    void browseInto(QLineEdit *edit, const QString &title);
    void openExaminerProfiles();

    WorkflowService *m_service;
    AskUser &m_ask;
    WorkflowAppSettings m_settings;

    QComboBox *m_sessionCombo;
    QLabel *m_rolesLabel;
    QLineEdit *m_examinerName;
    QLineEdit *m_organization;
    QLineEdit *m_helpUrl;
    QComboBox *m_language;
    QPlainTextEdit *m_signature;
    QLineEdit *m_localStorage;
    QLineEdit *m_attachmentRoot;
    QLineEdit *m_backupPath;
    QComboBox *m_theme;
};
