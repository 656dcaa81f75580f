#pragma once

#include "workflow/repositories/SchemaStatusRepository.h"

#include <QString>
#include <QVector>

// What the system health page shows about the database, its backups and folders.
struct SystemHealthReport
{
    QString databasePath;
    QString integrityResult;
    QString schemaHealth;
    QString backupStatus;
    QString syncStatus;
    QString attachmentRoot;
    QString exportPath;
    QString logsFolderPath;
    QString restoreSafety;
    QString autosaveStatus;
    qint64 databaseFileSize = 0;
    int missingAttachmentCount = 0;
    int orphanReportSnapshotCount = 0;
    int pendingSyncCount = 0;
    int autosaveCount = 0;
    QVector<MigrationStatusRow> migrations;
};
