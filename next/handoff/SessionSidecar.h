#pragma once

#include <QJsonObject>
#include <QString>

namespace KestrilonNext {

// Every document kept beside a prepared session is one sealed envelope
// {"contract": "next-device-diagnostic-1", "kind": "native-session-sidecar-1", "record": document}.
// Sidecars are written once under a name that did not exist, read back independently, and never
// rewritten or deleted. Failures throw KestrilonNext::Error; the envelope's own messages pass.

constexpr int maximumSessionSidecarBytes = 16 * 1024 * 1024;

// <folder>/session-<id>.native-prepared; "Positive original session ID required" for id <= 0.
QString preparedReceiptPath(const QString &folder, qint64 sessionId);

// The record of the sidecar at `path`, which must be an existing regular file reached without a
// link at its end ("An existing local database/file is required") of 1 to 16 MiB
// ("Invalid/bounded encrypted evidence") whose envelope has the sidecar kind ("Wrong evidence kind").
QJsonObject readSessionSidecar(const QString &path);

// Creates the sidecar new only ("Existing evidence is never overwritten"), mode 0600: written and
// synced under a hidden pending name beside it, then published under its name, never replacing one.
// A failed write or flush leaves the partial file under the pending name only ("Evidence write
// failed; retain partial file"), so a later attempt can still write the sidecar; the next write into
// the folder moves such a file (or one a kill left) into "<folder>/quarantine" under a visible name.
// The published file is read back and must hold the record ("Independent evidence reopen failed").
void writeSessionSidecar(const QString &path, const QJsonObject &record);

}

using KestrilonNext::preparedReceiptPath;
using KestrilonNext::readSessionSidecar;
using KestrilonNext::writeSessionSidecar;
