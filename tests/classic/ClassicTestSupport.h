#pragma once

#include <QString>

// The sqlite3 command-line shell's trimmed output for one statement: an independent reader.
QString sqliteShell(const QString &databasePath, const QString &sql);
