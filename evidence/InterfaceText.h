#pragma once

#include <QString>
#include <QStringList>

// Every user text of the program's own code is requested through these, in the translation
// context "KestrilonInterface" without disambiguation; Qt's installed translators answer.

// `source` is UTF-8, normally a literal. Without a translation the source text comes back.
QString trInterface(const char* source);

// Same behaviour as trInterface; the entry point of the workflow edition's pages.
QString interfaceText(const char* source);

// trInterface on the UTF-8 encoding of `source`.
QString trInterfaceText(const QString& source);

// Translates first, then fills the translation, so a translation may reorder the values.
QString interfaceTextArgs(const char* source, const QStringList& args);

// Replaces %1, %2, ... in one left-to-right pass by the argument of that 1-based number.
// A placeholder without an argument stays visible; inserted text is never scanned again.
QString fillPlaceholders(const QString& templateText, const QStringList& args);
