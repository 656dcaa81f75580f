#pragma once

#include <QString>

// The ids the program stores: 32-bit integers counted from 1, in every table of the database the
// office and the examination window share. Lists, charts, marks and the window carry them as
// 32-bit integers, and a table must keep a next id that still fits, so the inserts stop one below
// the 32-bit top; a backup's check refuses a table whose largest id or counter passes `highest`.
namespace StoredId {

constexpr qint64 highest = 2147483646;

inline bool fits(qint64 id)
{
    return id >= 1 && id <= highest;
}

// One row into `table` under the id AUTOINCREMENT would give (past the largest id, the table's
// counter and the integer the SQL expression `above` names), and none when that id would pass
// `highest`: the statement then changes no row. `values` are the SQL of the columns' values, in
// order. Table and columns are the program's own names, never input.
QString insertStatement(const QString &table, const QString &columns, const QString &values, const QString &above);

// The id AUTOINCREMENT would give next in `table`, or the integer `above` names when that is past it.
QString nextIdExpression(const QString &table, const QString &above);

}
