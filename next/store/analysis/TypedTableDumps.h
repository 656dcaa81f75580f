#pragma once

#include "app/SqliteConnection.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

struct sqlite3_stmt;

// The lossless JSON form of workflow-database rows that analysis runs are compared and archived
// in: per cell its SQLite type code, its text form and, for a double, its exact bits.

// Most rows one dump accepts; bounds the size of an input context and of an archived output.
constexpr int kTypedDumpRowLimit = 30000;

// Runs the UTF-8 statement with the exam id bound as parameter 1 and appends one typed row
// object per result row. False when it cannot be prepared, a step fails, or the rows exceed
// the limit.
bool dumpQueryRows(SqliteConnection &connection, const QByteArray &statementUtf8, int examId,
                   QJsonArray &rows);

// The tables an analysis run of the exam depends on (four members; twelve with the analytics
// tables). False on the first failed dump or unless the exam table yields exactly one row.
bool dumpExamAnalysisTables(SqliteConnection &connection, int examId, bool includeAnalytics,
                            QJsonObject &context);

// dumpExamAnalysisTables on a connection of its own inside one read transaction.
bool snapshotExamAnalysisTables(const QString &databasePath, int examId, bool includeAnalytics,
                                QJsonObject &context);

// The statement's current row: NULL as null, an integer as a number, anything else as text.
QJsonObject rowToJsonObject(sqlite3_stmt *statement);

// True only for text that parses whole as a JSON object.
bool parseJsonObjectText(const QString &text, QJsonObject &object);

// The "text" member of the column's typed cell; empty when missing or null.
QString typedCellText(const QJsonObject &row, const QString &column);

// A 32-bit integer cell of a typed row: null reads as 0; anything but an integer-typed cell in
// the 32-bit range fails.
bool readTypedIntegerCell(const QJsonObject &row, const QString &column, int &value);
