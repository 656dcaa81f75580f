/*
 * Reads the schema rows of an SQLite database, separates SQLite's own from the rest, and checks
 * bookkeeping rows and row ids against bounds given by the caller. The checks start from a fresh
 * allRows listing, and a row counts as SQLite's own only by its exact definition or by its tie to
 * a table in that listing. The two fault functions answer in two parts: text names the first
 * fault, a null string with `readable` true means none was found, and `readable` false means the
 * check could not be completed.
 */
#include "platform/SchemaListing.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

// The separator keeps field borders in the hashed text: type "ab" with name "c" does not join to
// the same string as "a" with "bc".
uint qHash(const SchemaObject &object, uint seed)
{
    return ::qHash(object.type + QLatin1Char('\x1f') + object.name + QLatin1Char('\x1f') + object.table
                       + QLatin1Char('\x1f') + object.sql,
                   seed);
}

namespace {

QString schemaListingText(sqlite3_stmt *statement, int column)
{
    // The text call must come before the byte count: it converts the value to UTF-16, and the
    // count is then halved to code units. SQL NULL becomes a null string.
    const void *text = sqlite3_column_text16(statement, column);
    return text ? QString::fromUtf16(static_cast<const char16_t *>(text), sqlite3_column_bytes16(statement, column) / 2)
                : QString();
}

// The definitions SQLite itself writes for its internal tables (analyze.c, build.c).
const QHash<QString, QString> &schemaListingInternalTables()
{
    static const QHash<QString, QString> tables{
        {QStringLiteral("sqlite_sequence"), QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)")},
        {QStringLiteral("sqlite_stat1"), QStringLiteral("CREATE TABLE sqlite_stat1(tbl,idx,stat)")},
        {QStringLiteral("sqlite_stat2"), QStringLiteral("CREATE TABLE sqlite_stat2(tbl,idx,sampleno,sample)")},
        {QStringLiteral("sqlite_stat3"), QStringLiteral("CREATE TABLE sqlite_stat3(tbl,idx,neq,nlt,ndlt,sample)")},
        {QStringLiteral("sqlite_stat4"), QStringLiteral("CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)")},
    };
    return tables;
}

// The name alone does not decide: a sqlite_stat1 with other columns counts as an ordinary table.
// The end check must stay ahead of `*found`.
bool schemaListingInternalTable(const SchemaObject &row)
{
    const auto found = schemaListingInternalTables().constFind(row.name);
    return row.type == QLatin1String("table") && found != schemaListingInternalTables().constEnd()
        && row.table == row.name && row.sql == *found;
}

// "sqlite_autoindex_<table>_<N>", N from 1 without leading zeros, with no definition: SQLite
// names it so and refuses to load a definition-less row it did not derive from a constraint.
bool schemaListingAutomaticIndex(const SchemaObject &row, const QVector<SchemaObject> &all)
{
    if (row.type != QLatin1String("index") || !row.sql.isEmpty() || row.table.isEmpty())
        return false;
    const QString prefix = QStringLiteral("sqlite_autoindex_") + row.table + QLatin1Char('_');
    if (!row.name.startsWith(prefix))
        return false;
    const QStringRef number = row.name.midRef(prefix.size());
    // For table t, "sqlite_autoindex_t_1" passes, while endings "_", "_0" and "_01" fail.
    if (number.isEmpty() || number.size() > 9 || number.at(0) == QLatin1Char('0'))
        return false;
    for (const QChar c : number) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // The owning table must be in the listing. Internal tables do not qualify, as their
    // definitions hold no constraint that could produce an index.
    for (const SchemaObject &other : all) {
        if (other.type == QLatin1String("table") && other.name == row.table && other.table == row.table
            && !schemaListingInternalTable(other))
            return true;
    }
    return false;
}

}

namespace SchemaListing {

// On failure `rows` may hold what was read before the error, so test the result before using it.
bool allRows(sqlite3 *db, QVector<SchemaObject> &rows)
{
    rows.clear();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name", -1,
                           &statement, nullptr)
        != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        rows.append({schemaListingText(statement, 0), schemaListingText(statement, 1),
                     schemaListingText(statement, 2), schemaListingText(statement, 3)});
    sqlite3_finalize(statement);
    // Any code other than a row ends the loop; only SQLITE_DONE proves the listing complete.
    return code == SQLITE_DONE;
}

bool sqliteOwn(const SchemaObject &row, const QVector<SchemaObject> &all)
{
    return schemaListingInternalTable(row) || schemaListingAutomaticIndex(row, all);
}

bool madeObjects(sqlite3 *db, QVector<SchemaObject> &objects)
{
    objects.clear();
    QVector<SchemaObject> rows;
    if (!allRows(db, rows))
        return false;
    // Filtering needs the full listing first: rows are sorted by type, so an automatic index comes
    // before the table that vouches for it.
    for (const SchemaObject &row : qAsConst(rows)) {
        if (!sqliteOwn(row, rows))
            objects.append(row);
    }
    return true;
}

QString counterFault(sqlite3 *db, qint64 highestId, bool &readable)
{
    readable = false;
    QVector<SchemaObject> rows;
    if (!allRows(db, rows))
        return QString();
    QSet<QString> tables;
    QHash<QString, QString> indexTable;
    QStringList internal;
    for (const SchemaObject &row : qAsConst(rows)) {
        // Internal tables stay out of `tables`, so a bookkeeping row that names one of them is
        // reported as a fault.
        if (schemaListingInternalTable(row))
            internal.append(row.name);
        else if (row.type == QLatin1String("table"))
            tables.insert(row.name);
        else if (row.type == QLatin1String("index"))
            indexTable.insert(row.name, row.table);
    }
    QString fault;
    for (const QString &name : qAsConst(internal)) {
        const bool sequence = name == QLatin1String("sqlite_sequence");
        // The name can be joined into the SQL unquoted because `internal` holds only keys of the
        // constant table.
        const QByteArray sql = sequence ? QByteArrayLiteral("SELECT name, seq FROM sqlite_sequence ORDER BY rowid")
                                        : "SELECT tbl, idx FROM " + name.toLatin1() + " ORDER BY rowid";
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return QString();
        }
        QSet<QString> counted;
        int code = SQLITE_DONE;
        while (fault.isEmpty() && (code = sqlite3_step(statement)) == SQLITE_ROW) {
            const QString first = schemaListingText(statement, 0);
            bool sound = sqlite3_column_type(statement, 0) == SQLITE_TEXT && tables.contains(first);
            if (sequence) {
                // Two rows for one table, or a counter that is no integer, are not SQLite's.
                const qint64 seq = sqlite3_column_int64(statement, 1);
                // The upper bound is exclusive: with highestId 1000, a counter of 999 passes and
                // 1000 is a fault.
                sound = sound && !counted.contains(first) && sqlite3_column_type(statement, 1) == SQLITE_INTEGER
                    && seq >= 0 && seq < highestId;
                counted.insert(first);
            } else if (sqlite3_column_type(statement, 1) != SQLITE_NULL) {
                // The index must belong to the table in the first column: a row pairing t1 with an
                // index of t2 is a fault. A NULL index leaves only the table check.
                sound = sound && sqlite3_column_type(statement, 1) == SQLITE_TEXT
                    && indexTable.value(schemaListingText(statement, 1)) == first;
            }
            // The fault begins with the internal table's name, so it is non-empty even when the
            // stored text is empty, and the loop condition relies on that.
            if (!sound)
                fault = name + QLatin1Char(' ') + first.left(80);
        }
        sqlite3_finalize(statement);
        // This test must precede the one on `code`, which is still SQLITE_ROW when a fault stopped
        // the loop.
        if (!fault.isEmpty()) {
            readable = true;
            return fault;
        }
        if (code != SQLITE_DONE)
            return QString();
    }
    readable = true;
    return QString();
}

// Names the first table with a row id outside the range, lowestId included and highestId excluded:
// for 100 and 200, ids 100 and 199 pass and 200 does not.
QString rowIdFault(sqlite3 *db, qint64 lowestId, qint64 highestId, bool &readable)
{
    readable = false;
    QVector<SchemaObject> rows;
    if (!allRows(db, rows))
        return QString();
    // Calls `read` for every row, however many there are, and returns true only if the statement
    // ran to its end. A null name means there is no parameter to bind.
    auto oneRow = [db](const QByteArray &sql, const QString &name, auto read) {
        sqlite3_stmt *statement = nullptr;
        bool ok = sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK;
        if (ok && !name.isNull())
            ok = sqlite3_bind_text16(statement, 1, name.utf16(), name.size() * 2, SQLITE_TRANSIENT) == SQLITE_OK;
        int code = SQLITE_DONE;
        while (ok && (code = sqlite3_step(statement)) == SQLITE_ROW)
            read(statement);
        sqlite3_finalize(statement);
        return ok && code == SQLITE_DONE;
    };
    for (const SchemaObject &row : qAsConst(rows)) {
        if (row.type != QLatin1String("table") || schemaListingInternalTable(row))
            continue;
        // A table without row ids (WITHOUT ROWID, virtual) gives none to cut.
        bool plain = false;
        // No matching row leaves `plain` false, so the table is skipped; a failed query ends the
        // whole check as unreadable.
        if (!oneRow("SELECT type = 'table' AND wr = 0 FROM pragma_table_list WHERE schema = 'main' AND name = ?1",
                    row.name, [&](sqlite3_stmt *s) { plain = sqlite3_column_int(s, 0) != 0; }))
            return QString();
        if (!plain)
            continue;
        // A column may hide one of the row id's names; a table that hides all three cannot be
        // checked.
        QSet<QString> columns;
        // table_xinfo also lists hidden and generated columns, which can take a row id name too.
        // Names are lowered because SQLite ignores their case and the aliases below are lower
        // case.
        if (!oneRow("SELECT lower(name) FROM pragma_table_xinfo(?1, 'main')", row.name,
                    [&](sqlite3_stmt *s) { columns.insert(schemaListingText(s, 0)); }))
            return QString();
        QByteArray rowId;
        // A table with a column "RowID" is read through "_rowid_" instead.
        for (const char *alias : {"rowid", "_rowid_", "oid"}) {
            if (!columns.contains(QLatin1String(alias))) {
                rowId = alias;
                break;
            }
        }
        // Such a table is reported like a fault, not skipped.
        if (rowId.isEmpty()) {
            readable = true;
            return row.name;
        }
        // The name is quoted as an identifier; each end is read apart so SQLite takes it from the
        // row id's b-tree instead of a scan.
        QString quoted = row.name;
        // A table named a"b becomes "a""b" in the statement.
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        const QByteArray from = " FROM main.\"" + quoted.toUtf8() + '"';
        bool outside = false;
        const auto end = [&](const char *function, bool below) {
            return oneRow(QByteArray("SELECT ") + function + '(' + rowId + ')' + from, QString(), [&](sqlite3_stmt *s) {
                // min and max over an empty table give one NULL row, which must not be read as id
                // 0.
                if (sqlite3_column_type(s, 0) == SQLITE_NULL)
                    return;
                const qint64 id = sqlite3_column_int64(s, 0);
                outside = outside || (below ? id < lowestId : id >= highestId);
            });
        };
        if (!end("min", true) || !end("max", false))
            return QString();
        if (outside) {
            readable = true;
            return row.name;
        }
    }
    // Reached only after every listed table was checked or deliberately skipped.
    readable = true;
    return QString();
}

}
