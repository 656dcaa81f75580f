#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// The interface text table: English source text -> its six texts in the index order of
// supportedInterfaceLanguages(). An empty map means that no text has a translation.
using InterfaceTextMap = QMap<QString, QStringList>;

// All or nothing: the document must be one JSON array of rows, each an array of exactly six
// non-empty strings, with no English text twice; anything else gives an empty map.
InterfaceTextMap parseInterfaceTextTable(const QByteArray& json);

// parseInterfaceTextTable over a file or resource; empty when it cannot be read.
InterfaceTextMap loadInterfaceTextTableFrom(const QString& path);

// The embedded ":/next/interface-text.json".
InterfaceTextMap loadInterfaceTextTable();

// The process-wide table, loaded on the first call and kept until the process ends.
const InterfaceTextMap& interfaceTextTable();

// The text in the language `code`; the English text itself for English (known or not); a null
// text when the code does not resolve or the table lacks the text.
QString translatedInterfaceText(const QString& code, const QString& english);
