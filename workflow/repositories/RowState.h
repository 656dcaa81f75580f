#pragma once

#include "app/SqliteConnection.h"

#include <QString>

// The state a copy of a row was read in: the row's values exactly as the repository read them,
// length-prefixed (NULL kept apart from empty text). A save reads the stored row again
// inside its transaction and writes only when both digests agree, so it never overwrites a
// change it did not read.
QString rowStateOf(const SqliteRow &row);
