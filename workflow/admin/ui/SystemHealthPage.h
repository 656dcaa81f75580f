#pragma once

#include "workflow/service/IntegrityCheckRunner.h"
#include "workflow/service/SystemHealthReport.h"
#include "workflow/service/WorkflowResult.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <thread>

class AskUser;
class QLabel;
class QProgressDialog;
class QPushButton;
class QTimer;
class WorkflowBackupTask;
class QTableWidget;
class WorkflowService;

// What the service reports about the workflow database and its folders, with backup,
// validation and staged restore. Nothing here can overwrite the live database.
class SystemHealthPage : public QWidget
{
    Q_OBJECT

public:
    explicit SystemHealthPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

    // Cancels a running backup, validation or staging (nothing of it is published) and waits for
    // its worker.
    ~SystemHealthPage() override;

    void reload();
    // True while a backup, validation or staging runs on its worker.
    bool isBusy() const { return m_task != nullptr; }
    // A seam for tests: called with each task before its worker starts.
    void setTaskHook(std::function<void(WorkflowBackupTask &)> hook) { m_taskHook = std::move(hook); }

private slots:
    void onRefresh();
    void onCreateBackup();
    void onValidateBackup();
    void onStageRestore();

private:
    void loadReport(bool freshCheck);
    void showReport();
    void onIntegrityChecked(const IntegrityOutcome &outcome);
    bool chooseBackup(const char *title, QString &chosen);
    // Runs the task on a worker behind a progress dialog with Cancel; the buttons wait meanwhile.
    // A question the task leaves is asked here (No by default) and the task goes on as answered;
    // `done` gets its last result on this thread.
    void runTask(std::shared_ptr<WorkflowBackupTask> task, const QString &label, const QString &questionTitle,
                 std::function<void(const WorkflowResult &)> done);
    void startWorker();
    void onTaskFinished(const WorkflowResult &result);

    WorkflowService *m_service;
    AskUser &m_ask;
    SystemHealthReport m_report;
    // The whole-file check runs on its own thread: until it answers, its line says so.
    bool m_integrityPending = false;
    IntegrityOutcome m_integrityOutcome;
    QLabel *m_databasePath;
    QLabel *m_integrity;
    QLabel *m_schema;
    QLabel *m_backup;
    QLabel *m_restore;
    QLabel *m_sync;
    QLabel *m_autosave;
    QLabel *m_attachmentRoot;
    QLabel *m_exportPath;
    QLabel *m_logs;
    QLabel *m_stagedRestore;
    QTableWidget *m_migrations;
    QList<QPushButton *> m_buttons;
    std::shared_ptr<WorkflowBackupTask> m_task;
    std::thread m_worker;
    QProgressDialog *m_progress = nullptr;
    QTimer *m_progressPoll = nullptr;
    QString m_questionTitle;
    std::function<void(const WorkflowResult &)> m_done;
    std::function<void(WorkflowBackupTask &)> m_taskHook;
};
