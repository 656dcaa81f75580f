#pragma once

#include <QString>

class QTextDocument;

// Renders the document as an A4 PDF and publishes it at `targetPath` only once it is complete:
// true only then. The rendering goes to a temporary file beside the target (mode 0600) that is
// gone again when the call returns; on any failure an existing file at the target is left as
// it was. The published file is mode 0600 (examination data).
bool writePdfFile(const QTextDocument &document, const QString &targetPath);
