#pragma once

#include <QtGlobal>

// Inserts refused on the calling thread so far because their new row's id would not fit the ids
// the program stores: a caller tells that refusal (no retry frees an id) from a passing failure
// by the count, without reading any text.
namespace RepositoryId {
quint64 refusalsOnThisThread();
void noteRefusal();
}
