#pragma once

struct sqlite3;

// SQLite reads of a file this process holds open: the connection opens the very object behind the
// descriptor, never a name that another process could have exchanged in the meantime.
//
// SQLite's own file layer turns every path into a canonical one and follows links on the way, so
// even "/proc/self/fd/N" would become whatever name the object has at that moment. The connection
// goes through a file layer of ours whose main database file reads a duplicate of the descriptor;
// SQLite's temporary files and everything else stay SQLite's own.
namespace HeldDatabase {

// Opens the regular file behind 'descriptor' read-only and immutable (no lock, no journal, no
// -wal or -shm file beside it, whatever the header says). Null when it cannot be opened; the
// descriptor stays the caller's and must stay open for as long as the connection is used.
sqlite3 *openReadOnly(int descriptor);

}
