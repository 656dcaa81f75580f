#pragma once

#include "workflow/service/IntegrityCheckRunner.h"
#include "workflow/service/SystemHealthReport.h"
#include "workflow/service/WorkflowResult.h"

#include <QStringList>
#include <QVector>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class AskUser;
class OfficeReadWorker;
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
    // its worker; stops counting the facts.
    ~SystemHealthPage() override;

    // The facts are counted on a worker of the page's own; the rows keep what they show, and the
    // page says that it is counting, until the newest reload's answer comes.
    void reload();
    // True while a backup, validation or staging runs on its worker.
    bool isBusy() const { return m_task != nullptr; }
    // True from a reload until its facts are shown (or their failure said).
    bool isCounting() const;
    // A seam for tests: called with each task before its worker starts.
    void setTaskHook(std::function<void(WorkflowBackupTask &)> hook) { m_taskHook = std::move(hook); }
    // A seam for tests: called on the facts worker after each count, before its answer goes back,
    // with what says that no one waits for that answer any more.
    using CountHook = std::function<void(const std::function<bool()> &stopped)>;
    void setCountHook(CountHook hook) { m_countHook = std::move(hook); }

private slots:
    void onRefresh();
    void onCreateBackup();
    void onValidateBackup();
    void onStageRestore();

private:
    // `then` runs once the newest count is shown or its failure said.
    void loadReport(bool freshCheck, std::function<void()> then = nullptr);
    void onFactsCounted(const WorkflowResult &loaded, const SystemHealthReport &report);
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
    QLabel *m_counting;
    QTableWidget *m_migrations;
    // What the migrations table shows, row by row.
    QVector<QStringList> m_migrationsShown;
    QList<QPushButton *> m_buttons;
    std::shared_ptr<WorkflowBackupTask> m_task;
    std::thread m_worker;
    QProgressDialog *m_progress = nullptr;
    QTimer *m_progressPoll = nullptr;
    QString m_questionTitle;
    std::function<void(const WorkflowResult &)> m_done;
    std::function<void(WorkflowBackupTask &)> m_taskHook;
    CountHook m_countHook;
    // Made at the first reload. Only the newest count is shown; one it replaced stops early.
    std::unique_ptr<OfficeReadWorker> m_factsWorker;
    std::shared_ptr<std::atomic<bool>> m_countStopped;
    // A Refresh asked while counting still takes a new verdict once the newest count is in.
    bool m_freshAsked = false;
    QVector<std::function<void()>> m_afterCounted;
};
