#pragma once

#include <QString>

class SqliteConnection;

// What the examiner is told, in the interface language, when a catalogue write asked for in a
// classic dialog was not made: another program's lock, no id left, or the engine's own reason.
// Read it at once after the failed write, before another statement runs on the connection.
class CatalogueWriteRefusal
{
public:
    // A write of what the examiner typed; the editor stays open with it.
    static QString ofEntry(const SqliteConnection &database, bool idWouldNotFit = false);
    // A change made by a click (remove, move, add to a set): nothing was changed.
    static QString ofChange(const SqliteConnection &database, bool idWouldNotFit = false);
};
