#pragma once

#include "workflow/service/IntegrityCheckRunner.h"
#include "workflow/service/SystemHealthReport.h"

#include <QWidget>

class AskUser;
class QLabel;
class QTableWidget;
class WorkflowService;

// What the service reports about the workflow database and its folders, with backup,
// validation and staged restore. Nothing here can overwrite the live database.
class SystemHealthPage : public QWidget
{
    Q_OBJECT

public:
    explicit SystemHealthPage(WorkflowService *service, QWidget *parent = nullptr, AskUser *ask = nullptr);

    void reload();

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
};
