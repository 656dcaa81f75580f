#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace KestrilonNext {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
QString sha256Hex(const QByteArray &bytes);

// Writes one new file (mode 0600, one write, fsync) into the staging folder and reads it back
// through a fresh descriptor that follows no link; the bytes and the file's identity must match.
// Throws KestrilonNext::Error "Draft export write failed; no completed export published" when the
// file cannot be created new, written in full or synced, and "Draft export independent readback
// failed; no completed export published" when it cannot be reopened or reads back different. A
// file it created and could not verify stays for the caller, which removes the staging folder.
void writeStagedExportFile(const QString &stagingFolder, const QString &fileName, const QByteArray &bytes);

// Exports the summary as a new plaintext folder "kestrilon-development-summary-<UTC>-<uuid>"
// (mode 0700) inside the parent: "development-summary.html", "development-summary.json",
// "graphical-evidence-review.pdf" and "manifest.json" (contract "exam-review-export-1"). All content
// is built before anything is created; the folder is assembled under ".kestrilon-summary-XXXXXX"
// and published by one rename that never replaces. Returns the canonical parent joined with the
// published name. On any failure the parent holds exactly what it held before (only what this
// call created is removed, and nothing is reached through a link); throws KestrilonNext::Error.
// Staging folders that killed exports left in the parent are removed first; one a live export
// holds stays.
QString exportExamSummaryFolder(const QJsonObject &summary, const QString &parentPath, const QJsonObject &analysis);

// Called with each staging folder's path just after it is made and before it is locked, where
// another export's sweep may meet it; empty: none.
void setStagingMadeForTesting(std::function<void(const QString &)> made);

}
