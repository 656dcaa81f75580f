#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "platform/HeldFile.h"

#include <memory>
#include <vector>

#include <sys/stat.h>

struct sqlite3;
struct sqlite3_stmt;

namespace KestrilonNext {

// The routines the edition database's backup, isolated restore and COPY upgrades share. Every
// failure is a KestrilonNext::Error with the user message; nothing here replaces or deletes a
// file.

// The eighteen core tables in the fixed walk order; the office tables follow them by version.
QStringList recoveryCoreTables();
// The walk list of a database of this schema version.
QStringList recoveryWalkTables(int schemaVersion);

// An SQLite connection that can only read the file: SQLite's own locks, no lock file, no journal,
// nothing created. Null when the file is not a regular file reached without a final link or does
// not open. With `refuseLinks` SQLite also refuses a path that has a link in any component.
// Only the name is looked at before SQLite opens it: an ordinary open and close of a live
// database would drop the owner connection's POSIX locks.
sqlite3 *openReadOnlyDatabase(const QString &path, bool refuseLinks);

// A read-only connection to one recovery file, never the Store's own: it takes no lock file and
// never writes. The file must be a regular file reached without a final link.
class RecoveryReadConnection
{
public:
    explicit RecoveryReadConnection(const QString &path);
    // The regular file behind a descriptor this process holds, read immutable: SQLite reads that
    // object whatever its name leads to meanwhile. The descriptor must outlive the connection.
    explicit RecoveryReadConnection(int heldDescriptor);
    ~RecoveryReadConnection();
    RecoveryReadConnection(const RecoveryReadConnection &) = delete;
    RecoveryReadConnection &operator=(const RecoveryReadConnection &) = delete;

    sqlite3 *handle() const { return m_db; }
    QString name() const { return m_name; }

private:
    sqlite3 *m_db = nullptr;
    QString m_name;
};

// One statement without parameters, run on a connection. A failure at any step gives
// "Recovery validation query failed" (the SQLite text is not shown).
class RecoveryQuery
{
public:
    RecoveryQuery(sqlite3 *db, const QString &sql);
    ~RecoveryQuery();
    RecoveryQuery(RecoveryQuery &&other) noexcept;
    RecoveryQuery(const RecoveryQuery &) = delete;
    RecoveryQuery &operator=(const RecoveryQuery &) = delete;
    RecoveryQuery &operator=(RecoveryQuery &&) = delete;

    // Steps to the next row; false after the last.
    bool next();
    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString &name) const;
    bool isNull(int column) const;
    // The column's bytes as the SQLite driver returns them: text as UTF-8, integers in decimal,
    // REAL as Qt writes a double, blobs as stored.
    QByteArray bytes(int column) const;
    QString text(int column) const { return QString::fromUtf8(bytes(column)); }
    // The same bytes without a copy where SQLite holds them; valid until the next step.
    QByteArray view(int column) const;
    qint64 integer(int column) const;
    // The row as a compact JSON array: null, or the Base64 text of the column's bytes. Written
    // into `row`, whose memory is kept from row to row (a walk reads rows of megabytes).
    void rowText(QByteArray &row) const;

private:
    enum class State { FirstRowWaiting, OnRow, Done };
    State step();

    sqlite3_stmt *m_statement = nullptr;
    State m_state = State::Done;
};

RecoveryQuery runRecoveryQuery(sqlite3 *db, const QString &sql);

// A recovery folder held from its reservation to its publication: its members are made, read and
// checked through the held descriptor, and it is published only while its pending name still
// leads to it, so a folder put in its place by another process is never verified or published.
struct RecoveryFolder
{
    QString path;    // absolute, under the parent's real path; the pending name until published
    QByteArray name; // its name inside the parent
    HeldFile parent;
    HeldFile folder;
    // The folder's flock while the run that reserved it lives (LeftoverFile::lockOwnFolder), so
    // that settling what other runs left passes it by.
    std::shared_ptr<void> lock;
};

// A file opened through a held folder for reading (never blocking, never following a link),
// with the state it had when it was opened; closed with the object.
class RecoveryMember
{
public:
    RecoveryMember() = default;
    RecoveryMember(RecoveryMember &&other) noexcept;
    RecoveryMember &operator=(RecoveryMember &&other) noexcept;
    RecoveryMember(const RecoveryMember &) = delete;
    RecoveryMember &operator=(const RecoveryMember &) = delete;
    ~RecoveryMember();

    // Empty (not open) when the name is missing, a link, or anything but a regular file.
    static RecoveryMember open(const HeldFile &folder, const char *name);
    // A read-only description of a file this process created (NewFile), reached through its
    // descriptor.
    static RecoveryMember reopen(int descriptor);

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    const struct stat &opened() const { return m_opened; }
    // Whether 'name' in 'folder' still leads to this file, unchanged (size and times) since it
    // was opened.
    bool standsIn(const HeldFile &folder, const char *name) const;

private:
    int m_fd = -1;
    struct stat m_opened {};
};

// Creates prefix + a fresh UUID inside the (existing) parent, mode 0700; returns its absolute
// path under the parent's real path.
QString reserveRecoveryDirectory(const QString &parentPath, const QString &prefix);
// The same, holding the new folder and its parent, and the folder locked.
RecoveryFolder reserveHeldRecoveryDirectory(const QString &parentPath, const QString &prefix);
// Holds an existing folder (links before it resolved; the folder itself not a link); invalid
// folder when it cannot be held.
RecoveryFolder holdRecoveryFolder(const QString &folderPath);
// The folders named 'pendingPrefix' + a UUID directly in the parent that no live run holds
// locked, each held and locked; what a killed or failed run left.
std::vector<RecoveryFolder> unheldPendingRecoveryFolders(const QString &parentPath, const QString &pendingPrefix);
QJsonObject readRecoveryManifest(const QString &folderPath);
// The manifest.json of a held folder; 'member' receives the file that was read.
QJsonObject readRecoveryManifest(const HeldFile &folder, RecoveryMember *member = nullptr);
// Writes the folder's manifest.json new (never replacing), 0600, synced with its folder.
void writeRecoveryManifest(const QString &folderPath, const QJsonObject &manifest);
void writeRecoveryManifest(const RecoveryFolder &folder, const QJsonObject &manifest);
QString backupFileSha256(const QString &path);
QString backupFileSha256(const RecoveryMember &file);
// Every sqlite_master row but SQLite's own (SchemaListing), as [type, name, tbl_name, sql] rows
// ordered by type and name.
QJsonArray recoverySchemaListing(sqlite3 *db);
QJsonArray schemaListingWithoutPeerReviews(sqlite3 *db);
// SHA-256 (32 bytes) of one table's rows; metadata without its schema_version row.
QByteArray tableContentDigest(sqlite3 *db, const QString &table);

// A byte copy of an open file into a new member of a held folder; answers the copy, open for
// reading. Throws `failure` when anything goes wrong, the copy landing elsewhere included.
RecoveryMember copyRecoveryFile(const RecoveryMember &from, const RecoveryFolder &to, const QString &name,
                                const char *failure);
// A new, empty member of a held folder (0600) for a writer that works by name (SQLite), answered
// open for reading so that what the writer left is read through this very file.
RecoveryMember reserveRecoveryMember(const RecoveryFolder &folder, const QString &name, const char *failure);
// Makes a file written by somebody else (SQLite) durable with its folder.
void syncRecoveryFile(const RecoveryMember &file, const RecoveryFolder &folder, const char *failure);
// Publishes a finished held folder under prefix + a fresh UUID in the same parent, never
// replacing a name, only while its pending name leads to it, and syncs the parent; answers the
// published path.
QString publishRecoveryFolder(RecoveryFolder &pending, const QString &prefix, const char *failure);

}
