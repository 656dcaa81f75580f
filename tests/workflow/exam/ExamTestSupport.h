#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Outside views of a workflow database for the exam tests: the sqlite3 shell and sha256sum as
// a user would run them, and one bound statement on a connection of its own.
namespace ExamTestSupport {

// Standard output of the sqlite3 shell, trimmed; its standard error in *error when given.
QString sqliteShell(const QString &path, const QString &sql, QString *error = nullptr);
// The sqlite3 shell run with several arguments in order (dot commands and statements).
QString sqliteShellArgs(const QString &path, const QStringList &arguments);
// The sha256sum digest of a file.
QString sha256sum(const QString &filePath);
// One statement with bound values (int, text or QByteArray blob); empty or the engine's text.
QString execBound(const QString &path, const QString &sql, const QVariantList &values);

}
