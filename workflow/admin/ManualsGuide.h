#pragma once

#include <QHash>
#include <QString>

// Chapter file of the operating guide → section anchor of the hosted online guide.
const QHash<QString, QString> &manualGuideAnchors();

// The anchor for a chapter file; "contents" for a chapter the table does not know.
QString manualGuideAnchor(const QString &chapterFile);

// "docs/kestrilon-guide" under `baseFolder` as an absolute path when it is an existing folder,
// else empty.
QString manualsFolderPath(const QString &baseFolder);
