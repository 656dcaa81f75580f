#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Writes the diagnostic record 'expected' as a new sealed archive
// "device-diagnostic-<uuid>.ksnprobe" directly in 'folder', and returns its path. The archive is
// written under a pending name created new-only (0600), synced, published under its final name
// by a link that never replaces a name, the folder synced, and then read back through a held
// file and compared with 'expected'. Throws KestrilonNext::Error; nothing is ever replaced.
// Pending archives that killed saves left in the folder are settled first: a complete one (it
// opens as a diagnostic record) is published under its own final name, a torn one is removed.
QString saveDiagnosticArchive(const QString &folder, const QJsonObject &expected);

// Opens a diagnostic archive through a held, identity-checked file and returns its record.
QJsonObject readDiagnosticArchive(const QString &path);

}
