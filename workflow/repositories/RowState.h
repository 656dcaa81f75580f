#pragma once

#include "app/SqliteConnection.h"

#include <QString>

// The state a copy of a row was read in: the row's values exactly as the repository read them,
// length-prefixed (NULL kept apart from empty text). A save reads the stored row again
// inside its transaction and writes only when both digests agree, so it never overwrites a
// change it did not read.
QString rowStateOf(const SqliteRow &row);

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
