#pragma once

#include <QString>
#include <QStringList>

// The review, seek and subjects texts of the examination window: context "MainWindow" with the
// marker "kestrilon-interface-1", the form under which the interface translator serves that
// context (without the marker it never answers, and Hebrew users would read English).
QString reviewText(const char *source);
// Translated first, then filled, so that a translation may reorder the values.
QString reviewTextArgs(const char *source, const QStringList &args);
