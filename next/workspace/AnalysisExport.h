#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// The bytes of the JSON export of a saved analysis: the object exactly as the owner read
// returned it (with its "id"), indented, UTF-8, ending with a line feed.
QByteArray analysisExportBytes(const QJsonObject &analysis);

// Writes an export file so that the target is either untouched or holds the whole new content:
// the bytes go to a new file beside the target (created new, mode 0600), which is synced and then
// renamed onto the target; the folder is synced after. A power cut or a failure before the rename
// leaves any existing target as it was.
//
// `replaceConfirmed` says that the examiner confirmed replacing an existing target. Without it
// the rename never replaces a name, so a target that appeared meanwhile (another process) is left
// alone and the export fails. The folder of the target is resolved to its real path first (the
// examiner chose it); the target itself is never followed if it is a link: the link is replaced.
//
// Throws KestrilonNext::Error "Cannot write export" when the new file cannot be created beside
// the target, and "Export failed" when writing, syncing or renaming fails; the new file is then
// removed again. What an export killed earlier left in the folder (its pending file, under a hidden
// name) is removed first, unless a live export still holds it.
void writeExportFile(const QString &targetPath, const QByteArray &bytes, bool replaceConfirmed);

}
