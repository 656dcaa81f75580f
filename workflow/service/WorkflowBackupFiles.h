#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// A backup's manifest ("<backup>.manifest.txt") is read up to this size; a larger one is refused.
constexpr qint64 kManifestLimit = 65536;
// The digest a manifest records: the value of its one "SHA256=" line when that is 64 lower-case
// hexadecimal digits; empty for anything else (no such line, two of them, another value).
QString manifestDigest(const QByteArray &manifest);
// Whether a manifest is one this program writes, line for line, and vouches for a backup of this
// digest: "DatabaseBackup=" an absolute path to a "Kestrilon_Backup_<stamp>.db", "CreatedAt="
// "yyyy-MM-dd HH:mm:ss" (a real time), "AttachmentRoot=" and "ReportExportPath=" texts without
// control characters, the one "Scope=" text, an optional "FolderSync=not_confirmed", "SHA256="
// the digest; each line ends CR LF, nothing else.
bool manifestVouches(const QByteArray &manifest, const QString &digest);

// A message of the backup service that carries a name (a file, a schema object): the English
// text it was made from and the values in it; false for a fixed message.
bool splitMessage(const QString &message, QByteArray &text, QStringList &values);

}
