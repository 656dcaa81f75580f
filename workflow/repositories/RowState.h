#pragma once

#include "app/SqliteConnection.h"

#include <QString>

// The state a copy of a row was read in: the row's values exactly as the repository read them,
// length-prefixed (NULL kept apart from empty text). A save reads the stored row again
// inside its transaction and writes only when both digests agree, so it never overwrites a
// change it did not read.
QString rowStateOf(const SqliteRow &row);

// A record's state widened by the rows that hang off it (a plan's steps and confirmations, a
// review's per-question rows): `sql`, run with ?1 bound to `parentId`, reads those rows in a
// fixed order, and their states follow `state`, counted, so that a child row added, removed or
// rewritten changes the record's state even when the record's own row reads the same. Left
// alone (true) when `state` is empty: a copy read without its state stays one. A failed read
// gives `readFailed`.
bool appendChildRowsState(SqliteConnection &connection, const QString &sql, int parentId,
                          const QString &readFailed, QString &state, QString &error);

// While one lives on this thread, rows are read without their state: for office-wide lists that
// show rows and never save them (an edit loads its record afresh). A save from such a copy is
// refused, since an empty state matches no stored row.
class RowStatesLeftOut
{
public:
    RowStatesLeftOut();
    ~RowStatesLeftOut();
    RowStatesLeftOut(const RowStatesLeftOut &) = delete;
    RowStatesLeftOut &operator=(const RowStatesLeftOut &) = delete;

private:
    bool m_before;
};
