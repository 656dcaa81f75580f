#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The one CSV writer of the administration exports. Fields are written so that any CSV reader
// gets back exactly the stored text, and a file on disk is always either the old one or a
// complete new one.

// The text between double quotes, each embedded quote doubled.
QString csvQuotedField(const QString &text);
// The text as it is, unless it holds a comma, a double quote, CR or LF: then quoted.
QString csvBareField(const QString &text);

// Writes `content` to `path` under a temporary name in the same folder (mode 0600) and renames it
// over `path` only once every byte is written and synced; on any failure the temporary file is
// removed and whatever `path` held before stays. False on failure.
bool writeCsvFile(const QString &path, const QByteArray &content);

// Where a test makes the write fail: called before each piece with the bytes written so far;
// returning false stops the write as a failed disk write would.
using CsvWriteFault = std::function<bool(qint64 written)>;
void setCsvWriteFaultForTesting(CsvWriteFault fault);
