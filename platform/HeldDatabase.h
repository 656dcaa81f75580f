#pragma once

#include <QByteArray>
#include <QString>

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
// -wal or -shm file beside it, whatever the header says): a caller first makes sure that no such
// file stands beside it (journalBeside()), or what it reads may not be the database. Null when it cannot be opened; the
// descriptor stays the caller's and must stay open for as long as the connection is used.
// Only for files from outside (backups, .ksnext and recovery databases): never for the live
// Kestrilon.db, which runs with a write-ahead log (its -wal and -shm beside it are expected)
// whose latest commits such a read would not see.
// Also distrusted (see distrust()); null when that cannot be set.
sqlite3 *openReadOnly(int descriptor);

// A connection to a database that this run did not make: functions with side effects never run
// from its triggers, views or defaults, and nothing can write its schema or pages by hand. False
// when SQLite refuses either setting.
bool distrust(sqlite3 *db);

// The first of "<name>-journal", "<name>-wal", "<name>-shm" that exists (anything under that
// name, a link included) in the folder held by 'folderFd', or empty. Such a file may hold a
// transaction that never committed or commits not yet in the main file: what the main file alone
// says is then not the database.
QByteArray journalBeside(int folderFd, const QByteArray &name);
// The same for a path ("/" separated): the folder part is opened without following a final link.
QString journalBeside(const QString &path);

// Whether a folder can be trusted to hold backups: owned by this user or root and writable by
// nobody else. Checked on the held descriptor itself.
enum class FolderTrust { Trusted, Unavailable, NotOwned, OpenToOthers };
FolderTrust folderTrust(int folderFd);
// folderTrust() of the folder holding 'path' (opened O_PATH|O_DIRECTORY, links before it followed).
FolderTrust folderTrustOf(const QString &path);

}
