#pragma once

#include <QString>
#include <QStringList>

// The workflow migration scripts are compiled into kestrilon_workflow_migrations
// as Qt resources under ":/workflow/migrations/". A program that reads them
// calls this once before the first read, so that the resources are registered
// even when nothing else of the library is referenced.
void initWorkflowMigrationResources();

// The embedded scripts' file names, in the order they are applied.
QStringList workflowMigrationFileNames();

// ":/workflow/migrations/" followed by the file name.
QString workflowMigrationResourcePath(const QString &fileName);
