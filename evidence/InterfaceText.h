#pragma once

#include <QString>
#include <QStringList>

#include <initializer_list>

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

// A text that may have been pieced together from one of `forms` (English, values as %1, %2, ...):
// a text with a row of its own is translated as it is; else the first form it fits whole is
// translated and filled with the values it held; else the text comes back.
QString trInterfaceComposed(const QString& text, std::initializer_list<const char*> forms);

// Replaces %1, %2, ... in one left-to-right pass by the argument of that 1-based number.
// A placeholder without an argument stays visible; inserted text is never scanned again.
QString fillPlaceholders(const QString& templateText, const QStringList& args);
