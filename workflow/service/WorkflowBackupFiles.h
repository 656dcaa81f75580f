#pragma once

#include <QString>

#include <functional>

// The soundness check shared by backups, backup validation and restore staging: a regular
// file with the SQLite header that the engine opens read-only, whose integrity check answers a
// single "ok" and which holds the tables schema_migrations, incidents and workflow_users.
// Never call it on the live database (it opens the file with an ordinary descriptor).
bool inspectBackupDatabase(const QString &filePath);

namespace WorkflowBackupFiles {

// The time stamp and identifier part of the names ("yyyyMMdd_HHmmss_zzz" UTC, "_", a fresh
// UUID); a test may fix it to make two saves meet on one name. Empty function: the real one.
QString nameStamp();
void setNameStampForTesting(std::function<QString()> stamp);

}
