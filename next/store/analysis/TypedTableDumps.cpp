/*
 * Turns SQLite rows into JSON in two shapes. The typed shape, built by typedRow, keeps a type code
 * and text per cell and feeds the exam dumps; the plain shape from rowToJsonObject holds bare
 * values. A dump runs from snapshotExamAnalysisTables, which holds the transaction, through
 * dumpExamAnalysisTables, which picks the tables, to dumpQueryRows, which steps one statement. The
 * cell readers at the end take typed rows: typedCellText finds no text in a plain row, because its
 * cells are not objects.
 */
#include "next/store/analysis/TypedTableDumps.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <sqlite3.h>

#include <cstring>
#include <limits>

namespace {

// The text must be fetched before its size: sqlite3_column_text converts the value to UTF-8, and
// sqlite3_column_bytes then counts those converted bytes. Passing the size keeps text after an
// embedded zero character. A null pointer gives an empty but non-null string.
QString columnText(sqlite3_stmt *statement, int column)
{
    const unsigned char *text = sqlite3_column_text(statement, column);
    const int bytes = sqlite3_column_bytes(statement, column);
    if (!text)
        return QString(QLatin1String(""));
    return QString::fromUtf8(reinterpret_cast<const char *>(text), bytes);
}

QJsonObject typedRow(sqlite3_stmt *statement)
{
    QJsonObject row;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(statement, c));
        // Read before any text or blob call, since SQLite leaves the reported type undefined once
        // a value has been converted.
        const int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_NULL) {
            row.insert(name, QJsonValue::Null);
            continue;
        }
        QJsonObject cell;
        cell.insert(QStringLiteral("sqlite_type"), type);
        if (type == SQLITE_FLOAT) {
            // Taken before the text conversion, which does not change a REAL's stored value.
            const double value = sqlite3_column_double(statement, c);
            quint64 bits = 0;
            // Copying the bits keeps what decimal text can lose, such as the last digits. Padding
            // to 16 hex digits with the highest first makes the result independent of host byte
            // order: 1.0 gives "3ff0000000000000".
            std::memcpy(&bits, &value, sizeof bits);
            cell.insert(QStringLiteral("ieee754_be_hex"),
                        QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0')));
        }
        if (type == SQLITE_BLOB) {
            // The blob's own bytes: in a UTF-16 database the text conversion would read them as
            // UTF-16.
            const char *bytes = static_cast<const char *>(sqlite3_column_blob(statement, c));
            cell.insert(QStringLiteral("text"),
                        QString::fromUtf8(bytes ? bytes : "", sqlite3_column_bytes(statement, c)));
        } else {
            cell.insert(QStringLiteral("text"), columnText(statement, c));
        }
        row.insert(name, cell);
    }
    return row;
}

QByteArray wholeExamStatement(const char *table)
{
    // The table name is joined into the SQL because a name cannot be a bound parameter, so pass
    // only fixed names as the callers here do. Ordering by rowid gives unchanged tables the same
    // row order in each dump, which a comparison of dumps needs.
    return QByteArray("SELECT * FROM ") + table + " WHERE exam_id=?1 ORDER BY rowid";
}

}

bool dumpQueryRows(SqliteConnection &connection, const QByteArray &statementUtf8, int examId,
                   QJsonArray &rows)
{
    if (!connection.handle())
        return false;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(connection.handle(), statementUtf8.constData(), statementUtf8.size(),
                           &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_int(statement, 1, examId);
    // Earlier contents of the array are dropped here, once the statement has been prepared; a
    // failure before this point leaves them in place.
    rows = QJsonArray();
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        rows.append(typedRow(statement));
        // Tested after the append, so 30000 rows pass and row 30001 fails the dump. The array then
        // still holds the rows read so far, so use it only when the result is true.
        if (rows.size() > kTypedDumpRowLimit) {
            sqlite3_finalize(statement);
            return false;
        }
    }
    sqlite3_finalize(statement);
    // The loop also ends on errors such as a busy or corrupt database; only SQLITE_DONE shows that
    // the result was read to its end.
    return rc == SQLITE_DONE;
}

bool dumpExamAnalysisTables(SqliteConnection &connection, int examId, bool includeAnalytics,
                            QJsonObject &context)
{
    context = QJsonObject();
    // Stores a table under its own name only after its dump succeeded. When a later table fails,
    // the context keeps the earlier ones, so a false result means partial content.
    const auto dump = [&](const char *table, const QByteArray &sql) {
        QJsonArray rows;
        if (!dumpQueryRows(connection, sql, examId, rows))
            return false;
        context.insert(QString::fromUtf8(table), rows);
        return true;
    };
    if (!dump("kestrilon_exams", wholeExamStatement("kestrilon_exams"))
        || !dump("exam_question_events", wholeExamStatement("exam_question_events")))
        return false;
    // An unknown exam would otherwise pass as a set of empty arrays. The check also comes before
    // the next two statements, whose subqueries take the question set and the incident from this
    // one row.
    if (context.value(QStringLiteral("kestrilon_exams")).toArray().size() != 1)
        return false;
    if (!dump("questions_v2",
              "SELECT * FROM questions_v2 WHERE question_set_id=(SELECT question_set_id FROM "
              "kestrilon_exams WHERE exam_id=?1) ORDER BY rowid")
        || !dump("incident_issues",
                 "SELECT * FROM incident_issues WHERE incident_id=(SELECT incident_id FROM "
                 "kestrilon_exams WHERE exam_id=?1) ORDER BY rowid"))
        return false;
    if (!includeAnalytics)
        return true;
    static const char *const analyticsTables[] = {
        "exam_analytics",          "question_signal_features",     "question_analytics",
        "exam_alignment_segments", "question_repeat_groups",       "issue_analytics",
        "analytics_window_corrections", "analytics_segment_exclusions"};
    for (const char *table : analyticsTables) {
        if (!dump(table, wholeExamStatement(table)))
            return false;
    }
    return true;
}

bool snapshotExamAnalysisTables(const QString &databasePath, int examId, bool includeAnalytics,
                                QJsonObject &context)
{
    SqliteConnection connection(databasePath);
    if (!connection.isOpen())
        return false;
    // Without the transaction each SELECT would see its own state of the database, and a write
    // between two of them could mix old and new rows. If opening or BEGIN fails, the context is
    // left as the caller passed it.
    if (!connection.execute(QStringLiteral("BEGIN;"))) {
        connection.close();
        return false;
    }
    const bool ok = dumpExamAnalysisTables(connection, examId, includeAnalytics, context);
    // Ends the read on success and failure alike; there is nothing to commit, as the dumps only
    // select.
    connection.execute(QStringLiteral("ROLLBACK;"));
    connection.close();
    return ok;
}

QJsonObject rowToJsonObject(sqlite3_stmt *statement)
{
    QJsonObject row;
    if (!statement)
        return row;
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(statement, c));
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
            row.insert(name, QJsonValue::Null);
            break;
        case SQLITE_INTEGER:
            // A JSON number is held as a double here, so integers are exact up to 2^53
            // (9007199254740992). The typed form carries integers as text and has no such bound.
            row.insert(name, double(sqlite3_column_int64(statement, c)));
            break;
        default:
            row.insert(name, columnText(statement, c));
            break;
        }
    }
    return row;
}

// A valid array such as "[]" is refused, while "{}" is accepted. On failure the output object
// keeps its previous value.
bool parseJsonObjectText(const QString &text, QJsonObject &object)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    object = document.object();
    return true;
}

QString typedCellText(const QJsonObject &row, const QString &column)
{
    const QJsonValue cell = row.value(column);
    if (!cell.isObject())
        return QString();
    const QJsonValue text = cell.toObject().value(QStringLiteral("text"));
    return text.isString() ? text.toString() : QString();
}

bool readTypedIntegerCell(const QJsonObject &row, const QString &column, int &value)
{
    // A missing column fails while a null cell succeeds with 0, so a misspelled name is not
    // mistaken for an empty value. On failure the output is left unchanged.
    if (!row.contains(column))
        return false;
    const QJsonValue cell = row.value(column);
    if (cell.isNull()) {
        value = 0;
        return true;
    }
    if (!cell.isObject())
        return false;
    const QJsonObject object = cell.toObject();
    const QJsonValue type = object.value(QStringLiteral("sqlite_type"));
    // 1 is SQLITE_INTEGER, so a REAL cell holding 5.0 (type 2) fails even though its value is
    // whole.
    if (!type.isDouble() || type.toDouble() != 1.0)
        return false;
    bool ok = false;
    // Parsed as 64 bits first so that the range can be tested before narrowing: "2147483648"
    // parses but is refused, "2147483647" is accepted. Missing text reads as an empty string and
    // fails the parse.
    const qlonglong parsed = object.value(QStringLiteral("text")).toString().toLongLong(&ok, 10);
    if (!ok || parsed < std::numeric_limits<qint32>::min()
        || parsed > std::numeric_limits<qint32>::max())
        return false;
    value = int(parsed);
    return true;
}
