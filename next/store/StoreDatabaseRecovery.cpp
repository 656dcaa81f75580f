// Backup, verification, isolated restore and COPY upgrades of the open edition database. The
// live file is only read (by a second, read-only connection and by VACUUM INTO); every result is
// a new folder, written under a pending name, synced, verified and then published by a rename
// that never replaces a name.
#include "evidence/JsonDigest.h"
#include "evidence/KestrilonNextError.h"
#include "next/store/DatabaseRecovery.h"
#include "next/store/Store.h"
#include "next/store/StoreSchema.h"
#include "platform/HeldDatabase.h"
#include "platform/NewFile.h"
#include "platform/Sha256Digest.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace KestrilonNext {

namespace {

// Does not return, so callers use it to end a branch. The two functions that finish leftover
// folders catch this Error and move on to the next folder.
[[noreturn]] void failStoreDatabaseRecovery(const char *message)
{
    throw Error(QString::fromUtf8(message));
}

// Written into each backup manifest and compared on verification. Changing it makes
// verifyHeldBackupFolder refuse the folders that already exist.
const char kBackupContract[] = "next-database-backup-1";
// Backup, restore and upgrade folders share this member name, and a backup manifest must state it
// exactly.
const char kDatabaseFile[] = "database.ksnext";

// Gives a path for the two places where SQLite has to open the file by name, VACUUM INTO and the
// upgrade connection. The other steps on a new copy go through a held RecoveryMember.
QString databaseIn(const QString &folder)
{
    return folder + QStringLiteral("/") + QLatin1String(kDatabaseFile);
}

// The read-write connection of a COPY upgrade, on the pending copy only; rolled back and closed
// on every exit.
class UpgradeConnection
{
public:
    explicit UpgradeConnection(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        // Without SQLITE_OPEN_CREATE a missing copy is an error instead of a new empty database.
        if (sqlite3_open_v2(native.constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and the destructor does
            // not run for a constructor that throws, so the handle is released here.
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            failStoreDatabaseRecovery("Cannot open isolated upgrade copy");
        }
        sqlite3_busy_timeout(m_db, 3000);
    }
    ~UpgradeConnection() { close(); }
    UpgradeConnection(const UpgradeConnection &) = delete;
    UpgradeConnection &operator=(const UpgradeConnection &) = delete;

    sqlite3 *handle() const { return m_db; }
    void close()
    {
        // May be called twice: the upgrade closes explicitly before it syncs, and the destructor
        // then finds a null handle.
        if (!m_db)
            return;
        // Autocommit is off only while a transaction is open, so this undoes an upgrade that threw
        // between BEGIN and COMMIT and does nothing after a successful COMMIT.
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
};

void runToEnd(sqlite3 *db, const QString &sql)
{
    RecoveryQuery query = runRecoveryQuery(db, sql);
    while (query.next()) {
    }
}

QString peerReviewStatement()
{
    QFile resource(QStringLiteral(":/next/schema.sql"));
    if (!resource.open(QIODevice::ReadOnly))
        failStoreDatabaseRecovery("Missing reviewed schema resource");
    // The split knows nothing of SQL. A semicolon inside the wanted statement would cut it short,
    // and a comment placed before its CREATE in the same piece would stop it from matching below.
    const QStringList pieces = QString::fromUtf8(resource.readAll()).split(QLatin1Char(';'));
    QString chosen;
    for (const QString &piece : pieces) {
        const QString trimmed = piece.trimmed();
        // The match is on the exact spelling, including the bracket right after the table name. If
        // several pieces match, the last one wins.
        if (trimmed.startsWith(QLatin1String("CREATE TABLE office_peer_reviews(")))
            chosen = trimmed;
    }
    if (chosen.isEmpty())
        failStoreDatabaseRecovery("Missing peer review schema statement");
    return chosen;
}

QString nowUtcStoreDatabaseRecovery()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

}

namespace {

// Steps of the verification that read the recovery connection.
QJsonObject walkRecovery(Store &store, sqlite3 *db)
{
    {
        // The application id comes first, so that a database of another program is refused before
        // its schema is compared.
        RecoveryQuery id = runRecoveryQuery(db, QStringLiteral("PRAGMA application_id"));
        if (!id.next() || id.integer(0) != storeApplicationId)
            failStoreDatabaseRecovery("Not a Kestrilon Next recovery database");
    }
    // Before anything reads its tables: only the objects of the current build, named otherwise.
    QString differs = firstSchemaDifference(recoverySchemaListing(store.ownerConnection()),
                                            recoverySchemaListing(db));
    // The counters are looked at only when the schema listings agree, and a fault found there is
    // reported through the same error as a schema difference.
    if (differs.isEmpty())
        differs = storeCounterFault(db);
    if (!differs.isEmpty())
        throw Error(QStringLiteral("Recovery schema differs from the current build; do not restore (%1)").arg(differs));
    {
        RecoveryQuery integrity = runRecoveryQuery(db, QStringLiteral("PRAGMA integrity_check"));
        // A sound database answers with exactly one row, "ok". Problems come as other text,
        // possibly over several rows, so a second row is a failure too.
        if (!integrity.next() || integrity.text(0) != QLatin1String("ok") || integrity.next())
            failStoreDatabaseRecovery("Recovery integrity check failed");
    }
    {
        RecoveryQuery keys = runRecoveryQuery(db, QStringLiteral("PRAGMA foreign_key_check"));
        if (keys.next())
            failStoreDatabaseRecovery("Recovery contains broken foreign-key relationships");
    }
    int version = 0;
    {
        RecoveryQuery schema =
            runRecoveryQuery(db, QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
        // A missing metadata row becomes an empty string, which is not in the accepted list and is
        // therefore refused like an unknown version.
        const QString text = schema.next() ? schema.text(0) : QString();
        static const QStringList accepted = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                             QStringLiteral("5")};
        if (!accepted.contains(text))
            failStoreDatabaseRecovery("Unsupported recovery schema; no migration is attempted");
        // The conversion cannot fail here, because the text is one of "2" to "5". The number then
        // selects the tables to walk.
        version = text.toInt();
    }

    // One digest runs over all the walked tables, so it depends on the table order and on the row
    // order as well as on the values.
    Sha256Digest digest;
    QJsonObject counts;
    qint64 payloads = 0;
    for (const QString &table : recoveryWalkTables(version)) {
        // Without the explicit order SQLite may return rows in any sequence, and equal contents
        // could then give different digests.
        RecoveryQuery rows = runRecoveryQuery(db, QStringLiteral("SELECT * FROM ") + table
                                                      + QStringLiteral(" ORDER BY rowid"));
        const int payloadColumn = rows.columnIndex(QStringLiteral("payload"));
        // The digest column matters for snapshots alone; for other tables -1 switches the lookup
        // off.
        const int digestColumn = table == QLatin1String("snapshots")
                                     ? rows.columnIndex(QStringLiteral("digest")) : -1;
        qint64 count = 0;
        QByteArray row;
        const QByteArray tableName = table.toUtf8();
        while (rows.next()) {
            rows.rowText(row);
            digest.addData(tableName);
            // The length prefix keeps row boundaries distinct. A 12-byte row of the table exams
            // feeds "exams", then "12:", then the 12 bytes, so text moved from one row to the next
            // changes the digest.
            digest.addData(QByteArray::number(row.size()) + ':');
            digest.addData(row);
            ++count;
            if (payloadColumn >= 0) {
                // Payloads are opened through the store, so this walk tests that they can be read
                // with the current workspace and not merely that the bytes are intact.
                const QJsonObject opened = store.unprotectPayload(rows.view(payloadColumn));
                ++payloads;
                // The stored digest is recomputed from the opened payload. A snapshots table
                // without a digest column fails as well, instead of skipping the check.
                if (table == QLatin1String("snapshots")
                    && (digestColumn < 0 || rows.text(digestColumn) != jsonDigest(opened)))
                    failStoreDatabaseRecovery("Recovery frozen snapshot digest mismatch");
            }
        }
        // JSON numbers are held as doubles, which are exact for counts up to 2^53.
        counts.insert(table, double(count));
    }
    // Callers compare this object as a whole with the one in a manifest or with that of another
    // walk. Adding, renaming or dropping a field makes existing backup folders fail verification.
    return QJsonObject{{QStringLiteral("schema_version"), version},
                       {QStringLiteral("integrity"), QStringLiteral("ok")},
                       {QStringLiteral("foreign_keys"), QStringLiteral("ok")},
                       {QStringLiteral("payloads_decrypted"), double(payloads)},
                       {QStringLiteral("table_counts"), counts},
                       {QStringLiteral("logical_digest"), digest.hexDigest()}};
}


// The verification of a file held open (a copy this process wrote, or a member read through a
// held folder): SQLite reads that object, not whatever its name leads to.
QJsonObject verifyHeldRecovery(Store &store, const RecoveryMember &file)
{
    store.checkAccess();
    // The walk needs the open workspace twice: its schema is the reference for the comparison, and
    // its store opens the payloads.
    if (!store.isOpen())
        failStoreDatabaseRecovery("Open the current workspace before checking a recovery copy");
    RecoveryReadConnection connection(file.descriptor());
    return walkRecovery(store, connection.handle());
}

// The result of a folder check together with the files it was made on. Both members stay held, so
// that publication can test that the folder still contains these files.
struct VerifiedFolder
{
    // Computed afresh from the database; when verifyHeldBackupFolder returns, it equals the object
    // stored in the manifest.
    QJsonObject verification;
    QJsonObject manifest;
    RecoveryMember database;
    RecoveryMember manifestFile;
};

// Folder verification through a held folder: the manifest, the digest and the fresh verification
// all read the same two files, which publication then checks are still in place.
VerifiedFolder verifyHeldBackupFolder(Store &store, const HeldFile &folder)
{
    store.checkAccess();
    VerifiedFolder verified;
    verified.manifest = readRecoveryManifest(folder, &verified.manifestFile);
    // Comparing QJsonValue objects makes a missing entry or one of another type differ, without a
    // separate test.
    if (verified.manifest.value(QStringLiteral("contract")) != QJsonValue(QLatin1String(kBackupContract))
        || verified.manifest.value(QStringLiteral("database_file")) != QJsonValue(QLatin1String(kDatabaseFile)))
        failStoreDatabaseRecovery("Unsupported recovery contract or filename");
    verified.database = RecoveryMember::open(folder, kDatabaseFile);
    // A journal beside the copy: what the file alone says may not be the database.
    const QByteArray journal = HeldDatabase::journalBeside(folder.descriptor(), kDatabaseFile);
    if (!journal.isEmpty())
        throw Error(QStringLiteral("Recovery database has a journal file beside it; it is refused (%1)")
                        .arg(QFile::decodeName(journal)));
    // The byte checksum is tested before SQLite opens the file, so a damaged copy is refused
    // without being parsed.
    if (backupFileSha256(verified.database) != verified.manifest.value(QStringLiteral("database_sha256")).toString())
        failStoreDatabaseRecovery("Recovery checksum mismatch");
    verified.verification = verifyHeldRecovery(store, verified.database);
    // A missing verification entry reads as an empty object, which cannot equal the filled one
    // from the walk, so it is refused too.
    if (verified.verification != verified.manifest.value(QStringLiteral("verification")).toObject())
        failStoreDatabaseRecovery("Recovery content differs from its verification manifest");
    return verified;
}

bool sameFile(const RecoveryMember &a, const RecoveryMember &b)
{
    // Device and inode number together identify a file whatever its name. Two members that are not
    // open do not count as the same file.
    return a.isOpen() && b.isOpen() && a.opened().st_dev == b.opened().st_dev && a.opened().st_ino == b.opened().st_ino;
}

// Publishes a verified folder only while its two members are still the files that were verified
// and the copy is the one this operation wrote.
QString publishVerified(RecoveryFolder &pending, const VerifiedFolder &verified, const RecoveryMember &written,
                        const QString &prefix, const char *failure)
{
    if (!sameFile(verified.database, written) || !verified.database.standsIn(pending.folder, kDatabaseFile)
        || !verified.manifestFile.standsIn(pending.folder, "manifest.json"))
        failStoreDatabaseRecovery(failure);
    return publishRecoveryFolder(pending, prefix, failure);
}

// What killed or failed runs of one operation left in the parent under its pending name (a
// visible name, kept for inspection): a folder that verifies as a complete backup folder is
// published under the operation's own prefix, as its run would have done; any other stays as it
// is, as it may hold the only copy of records removed since. A live run's folder is passed by.
void finishPendingBackupFolders(Store &store, const QString &parentPath, const QString &pendingPrefix,
                                const QString &publishedPrefix)
{
    for (RecoveryFolder &pending : unheldPendingRecoveryFolders(parentPath, pendingPrefix)) {
        // The try block is inside the loop, so a folder that does not verify stops neither the
        // remaining ones nor the operation that called this.
        try {
            const VerifiedFolder verified = verifyHeldBackupFolder(store, pending.folder);
            // There is no copy written by this run to compare with, so publishVerified does not
            // fit here; only the names are checked against the files just verified.
            if (verified.database.standsIn(pending.folder, kDatabaseFile)
                && verified.manifestFile.standsIn(pending.folder, "manifest.json"))
                publishRecoveryFolder(pending, publishedPrefix, "Backup verified but publication failed; inspect the pending directory");
        } catch (const Error &) {
            // Not complete, or not publishable now: it stays under its pending name.
        }
    }
}

}

// Checks a database by path. The backup and the upgrades also pass the live file here, so that
// source and copy go through the same walk and their results can be compared.
QJsonObject Store::verifyRecoveryDatabase(const QString &path)
{
    checkAccess();
    if (!isOpen())
        failStoreDatabaseRecovery("Open the current workspace before checking a recovery copy");
    RecoveryReadConnection connection(path);
    return walkRecovery(*this, connection.handle());
}

QJsonObject Store::verifyBackupFolder(const QString &folderPath)
{
    checkAccess();
    // Holding the folder first means that the manifest and the database are read from the same
    // directory even if its name is changed meanwhile.
    const RecoveryFolder folder = holdRecoveryFolder(folderPath);
    if (!folder.folder.isValid())
        failStoreDatabaseRecovery("Missing or oversized recovery manifest");
    return verifyHeldBackupFolder(*this, folder.folder).verification;
}

QString Store::createDatabaseBackup(const QString &parentPath)
{
    checkAccess();
    if (!isOpen())
        failStoreDatabaseRecovery("Open a workspace first");
    // An exam in rehearsal or paused blocks the backup before anything is created in the parent
    // folder.
    if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
        failStoreDatabaseRecovery("Stop active rehearsal before creating a backup");
    // Leftovers are handled before this run reserves its own folder, so the new one is not among
    // those examined.
    finishPendingBackupFolders(*this, parentPath, QStringLiteral("next-backup-pending-"), QStringLiteral("next-backup-"));
    // The pending folder and the copy are held from here on: whatever another process puts under
    // their names, what is verified, hashed and published is this folder and this file.
    RecoveryFolder pending = reserveHeldRecoveryDirectory(parentPath, QStringLiteral("next-backup-pending-"));
    // VACUUM INTO fills an empty file; made here so that it is new and private.
    const RecoveryMember copy =
        reserveRecoveryMember(pending, QLatin1String(kDatabaseFile), "Cannot reserve a unique recovery directory");
    // The target path is bound as a parameter, so quotes in a folder name need no escaping.
    execute(QStringLiteral("VACUUM main INTO ?"), {databaseIn(pending.path)});
    // SQLite does not sync what VACUUM INTO wrote.
    syncRecoveryFile(copy, pending, "Database operation failed (10)");

    const QJsonObject copyVerification = verifyHeldRecovery(*this, copy);
    // VACUUM rewrites the pages, so the file bytes of source and copy may differ; the walk results
    // are compared instead. The source is walked after the copy was made, so a change to walked
    // rows in between also ends the backup without publication.
    if (copyVerification != verifyRecoveryDatabase(connectionDatabaseName()))
        failStoreDatabaseRecovery("Backup logical content differs from the source; incomplete folder is not published");
    const QJsonObject manifest{
        {QStringLiteral("contract"), QLatin1String(kBackupContract)},
        {QStringLiteral("created_at"), nowUtcStoreDatabaseRecovery()},
        {QStringLiteral("database_file"), QLatin1String(kDatabaseFile)},
        {QStringLiteral("database_sha256"), backupFileSha256(copy)},
        {QStringLiteral("verification"), copyVerification},
        {QStringLiteral("protection"),
         QStringLiteral("Windows DPAPI original account; metadata and identifiers are not full-file encrypted")},
        {QStringLiteral("authenticity"),
         QStringLiteral("Checksum is corruption detection, not an authenticated signature")}};
    writeRecoveryManifest(pending, manifest);
    // The finished folder is read back from its own manifest, as verifyBackupFolder would do it.
    // This also covers the manifest just written, which the check of the copy could not.
    const VerifiedFolder verified = verifyHeldBackupFolder(*this, pending.folder);
    return publishVerified(pending, verified, copy, QStringLiteral("next-backup-"),
                           "Backup verified but publication failed; inspect the pending directory");
}

QString Store::stageIsolatedRestore(const QString &backupFolder, const QString &parentPath)
{
    checkAccess();
    if (!queryRow(QStringLiteral("SELECT id FROM exams WHERE state IN ('rehearsal','paused') LIMIT 1")).isEmpty())
        failStoreDatabaseRecovery("Stop active rehearsal before staging restore");
    const RecoveryFolder source = holdRecoveryFolder(backupFolder);
    if (!source.folder.isValid())
        failStoreDatabaseRecovery("Missing or oversized recovery manifest");
    // The source is fully verified before anything is written to the parent. The copy below then
    // reads this same held file instead of opening the name again.
    const VerifiedFolder verified = verifyHeldBackupFolder(*this, source.folder);
    finishPendingBackupFolders(*this, parentPath, QStringLiteral("next-restore-pending-"), QStringLiteral("next-restore-"));
    RecoveryFolder pending = reserveHeldRecoveryDirectory(parentPath, QStringLiteral("next-restore-pending-"));
    const RecoveryMember copy = copyRecoveryFile(verified.database, pending, QLatin1String(kDatabaseFile),
                                                 "Cannot copy recovery database; no current file was overwritten");
    // The copy is checked for its contents here and for its bytes below. Unlike a VACUUM, a plain
    // copy must match the backup checksum exactly.
    if (verifyHeldRecovery(*this, copy) != verified.verification)
        failStoreDatabaseRecovery("Isolated restore verification failed");
    if (backupFileSha256(copy) != verified.manifest.value(QStringLiteral("database_sha256")).toString())
        failStoreDatabaseRecovery("Isolated restore checksum mismatch");
    // The manifest is taken over unchanged, including its contract and creation time. A restore
    // folder therefore verifies as a backup folder, which is what the next line relies on.
    writeRecoveryManifest(pending, verified.manifest);
    const VerifiedFolder again = verifyHeldBackupFolder(*this, pending.folder);
    return publishVerified(pending, again, copy, QStringLiteral("next-restore-"),
                           "Restore verified but publication failed");
}

namespace {

// Holds what distinguishes the two COPY upgrades, so that one function can run both. The target is
// the source schema plus one.
struct UpgradeKind
{
    // The same version as sourceSchema, but as text, because the metadata table stores it that
    // way; the two must agree.
    const char *requiredVersion;
    const char *wrongVersion;
    const char *pendingPrefix;
    const char *publishedPrefix;
    // Stored in the manifest and compared when leftovers are finished, so a folder of one kind is
    // not published as the other.
    const char *contract;
    int sourceSchema;
};

}

// What killed or failed upgrades of this kind left in the parent under the pending name: the
// manifest is written last, after every check, so a folder whose manifest is of this kind and
// names the digest its database has is complete and is published as its run would have done;
// any other stays as it is, for inspection. A live run's folder is passed by.
static void finishPendingUpgradeFolders(const QString &parentPath, const UpgradeKind &kind)
{
    for (RecoveryFolder &pending : unheldPendingRecoveryFolders(parentPath, QString::fromUtf8(kind.pendingPrefix))) {
        try {
            RecoveryMember manifestFile;
            const QJsonObject manifest = readRecoveryManifest(pending.folder, &manifestFile);
            const RecoveryMember database = RecoveryMember::open(pending.folder, kDatabaseFile);
            // A missing source_schema reads as 0, which matches neither 3 nor 4. With any mismatch
            // the folder keeps its pending name and the loop goes on.
            if (manifest.value(QStringLiteral("contract")) != QJsonValue(QString::fromUtf8(kind.contract))
                || manifest.value(QStringLiteral("source_schema")).toInt() != kind.sourceSchema || !database.isOpen()
                || !HeldDatabase::journalBeside(pending.folder.descriptor(), kDatabaseFile).isEmpty()
                || manifest.value(QStringLiteral("upgraded_database_sha256")).toString() != backupFileSha256(database)
                || !database.standsIn(pending.folder, kDatabaseFile) || !manifestFile.standsIn(pending.folder, "manifest.json"))
                continue;
            publishRecoveryFolder(pending, QString::fromUtf8(kind.publishedPrefix), "Upgrade verified but publication failed");
        } catch (const Error &) {
            // Not complete, or not publishable now: it stays under its pending name.
        }
    }
}

// Runs an upgrade in stages: walk the live file, back it up, stage a restore of that backup, copy
// the restored database, change the copy in one transaction, check it, and publish it. The live
// database keeps its schema version throughout.
static QString runCopyUpgrade(Store &store, const QString &parentPath, const UpgradeKind &kind)
{
    store.checkAccess();
    const QVariantList version =
        store.queryRow(QStringLiteral("SELECT value FROM metadata WHERE key='schema_version'"));
    // An absent version row counts as an empty string and is refused with the same message as a
    // wrong version.
    if ((version.isEmpty() ? QString() : version.first().toString()) != QLatin1String(kind.requiredVersion))
        failStoreDatabaseRecovery(kind.wrongVersion);
    const QString live = store.connectionDatabaseName();
    // Kept until the end, where a second walk of the live file must give the same result.
    const QJsonObject source = store.verifyRecoveryDatabase(live);
    const QString backup = store.createDatabaseBackup(parentPath);
    // The upgrade starts from a restored backup, so the way back has been exercised before
    // anything is changed. Both folders are already published here, and a later failure leaves
    // them in the parent.
    const QString restore = store.stageIsolatedRestore(backup, parentPath);
    finishPendingUpgradeFolders(parentPath, kind);
    RecoveryFolder pending = reserveHeldRecoveryDirectory(parentPath, QString::fromUtf8(kind.pendingPrefix));
    const QString copyPath = databaseIn(pending.path);
    const RecoveryFolder restored = holdRecoveryFolder(restore);
    const RecoveryMember restoredDatabase = RecoveryMember::open(restored.folder, kDatabaseFile);
    const RecoveryMember copy = copyRecoveryFile(restoredDatabase, pending, QLatin1String(kDatabaseFile),
                                                 "Cannot reserve upgraded copy");
    if (backupFileSha256(restoredDatabase) != backupFileSha256(copy))
        failStoreDatabaseRecovery("Upgrade copy checksum mismatch");

    // Selects between the two paths: true for 3 to 4, which adds a table, and false for 4 to 5,
    // which changes only the version value.
    const bool toFour = kind.sourceSchema == 3;
    QJsonObject upgradedVerification;
    {
        UpgradeConnection upgrade(copyPath);
        sqlite3 *db = upgrade.handle();
        if (toFour)
            runToEnd(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        // The new table and the version value are committed together, so the copy cannot claim
        // schema 4 without having the table.
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            failStoreDatabaseRecovery("Cannot start isolated upgrade transaction");
        if (toFour) {
            runToEnd(db, peerReviewStatement());
            runToEnd(db, QStringLiteral("UPDATE metadata SET value='4' WHERE key='schema_version'"));
        } else {
            runToEnd(db, QStringLiteral("UPDATE metadata SET value='5' WHERE key='schema_version'"));
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            failStoreDatabaseRecovery("Cannot commit isolated schema upgrade");

        // The tables known to schema 3 exist on both sides in either upgrade. The peer review
        // table is added only for 4 to 5, since a schema 3 source does not have it yet.
        QStringList compared = recoveryWalkTables(3);
        if (!toFour)
            compared << QStringLiteral("office_peer_reviews");
        for (const QString &table : compared) {
            // The reference is the live database, not the backup, so a record changed there since
            // the backup also stops the upgrade.
            if (tableContentDigest(db, table) != tableContentDigest(store.ownerConnection(), table))
                failStoreDatabaseRecovery("Upgrade changed existing records; pending copy is not published");
            if (!toFour)
                continue;
            RecoveryQuery rows = runRecoveryQuery(db, QStringLiteral("SELECT * FROM ") + table);
            const int payload = rows.columnIndex(QStringLiteral("payload"));
            // The column test comes first, so a table without payloads is not stepped through at
            // all. The 4 to 5 path skips this loop because verifyHeldRecovery opens the payloads
            // later.
            while (payload >= 0 && rows.next())
                store.unprotectPayload(rows.view(payload));
        }
        if (toFour) {
            // The peer review table is the one permitted difference, so it is left out of both
            // listings before they are compared.
            if (schemaListingWithoutPeerReviews(store.ownerConnection()) != schemaListingWithoutPeerReviews(db))
                failStoreDatabaseRecovery("Upgrade changed existing schema");
            {
                RecoveryQuery integrity = runRecoveryQuery(db, QStringLiteral("PRAGMA integrity_check"));
                if (!integrity.next() || integrity.text(0) != QLatin1String("ok") || integrity.next())
                    failStoreDatabaseRecovery("Upgraded copy failed integrity check");
            }
            {
                RecoveryQuery keys = runRecoveryQuery(db, QStringLiteral("PRAGMA foreign_key_check"));
                if (keys.next())
                    failStoreDatabaseRecovery("Upgraded copy failed relationship check");
            }
            RecoveryQuery count = runRecoveryQuery(db, QStringLiteral("SELECT COUNT(*) FROM office_peer_reviews"));
            // The table was created in this run and must be empty; an aggregate always gives one
            // row, so a missing row is a failure as well.
            if (!count.next() || count.isNull(0) || count.integer(0) != 0)
                failStoreDatabaseRecovery("Upgrade invented review records");
        }
        // Closed before the sync and the checksum, so that both act on a file this connection no
        // longer writes to.
        upgrade.close();
    }
    syncRecoveryFile(copy, pending, "Cannot commit isolated schema upgrade");
    // The upgrade wrote by name: it must have written the copy held here.
    struct stat named;
    // Symbolic links are not followed, so a link under this name fails the inode test even if it
    // points at the held copy.
    if (::fstatat(pending.folder.descriptor(), kDatabaseFile, &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != copy.opened().st_dev || named.st_ino != copy.opened().st_ino)
        failStoreDatabaseRecovery("Upgrade verified but publication failed");
    if (!toFour) {
        upgradedVerification = verifyHeldRecovery(store, copy);
        if (upgradedVerification.value(QStringLiteral("schema_version")).toDouble() != 5)
            failStoreDatabaseRecovery("Upgraded schema version not verified");
    }
    // The result contains the logical digest, so a row of a walked table changed in the live file
    // during the upgrade is enough to withhold the copy.
    if (store.verifyRecoveryDatabase(live) != source)
        failStoreDatabaseRecovery("Source changed during upgrade; upgraded copy not published");

    // Records how the copy came about. The checksum entry is the one that
    // finishPendingUpgradeFolders compares when a run ended between writing this manifest and
    // publishing.
    QJsonObject manifest{{QStringLiteral("contract"), QString::fromUtf8(kind.contract)},
                         {QStringLiteral("source_schema"), kind.sourceSchema},
                         {QStringLiteral("target_schema"), kind.sourceSchema + 1},
                         {QStringLiteral("source_verification"), source},
                         {QStringLiteral("verified_backup"), backup},
                         {QStringLiteral("verified_isolated_restore"), restore},
                         {QStringLiteral("upgraded_database_sha256"), backupFileSha256(copy)},
                         {QStringLiteral("original_records_preserved"), true},
                         {QStringLiteral("activation"), QStringLiteral("manual_only")},
                         {QStringLiteral("media_included"), false}};
    if (!toFour) {
        manifest.insert(QStringLiteral("verification"), upgradedVerification);
        manifest.insert(QStringLiteral("account_relinked"), false);
    }
    // Has to stay the last write: a later run takes a pending folder with a matching manifest as
    // complete and publishes it without repeating the content checks.
    writeRecoveryManifest(pending, manifest);
    return publishRecoveryFolder(pending, QString::fromUtf8(kind.publishedPrefix),
                                 "Upgrade verified but publication failed");
}

// Makes a schema 4 copy of a schema 3 workspace, with an empty peer review table added, and
// returns what publishing the folder returns.
QString Store::createOfficeUpgradeCopy(const QString &parentPath)
{
    static const UpgradeKind kind{
        "3", "Only an explicit schema-3 COPY upgrade is supported; schema2 and legacy files are not migrated",
        "next-office-upgrade-pending-", "next-office-upgrade-", "next-office-upgrade-1", 3};
    return runCopyUpgrade(*this, parentPath, kind);
}

// Makes a schema 5 copy of a schema 4 workspace. Only the version value is rewritten, and the
// manifest states that no account was relinked.
QString Store::createAccountUpgradeCopy(const QString &parentPath)
{
    static const UpgradeKind kind{
        "4",
        "Only an explicit schema-4 to schema-5 COPY upgrade is supported. No in-place upgrade or automatic "
        "account relinking.",
        "next-account-upgrade-pending-", "next-account-upgrade-", "next-office-account-upgrade-1", 4};
    return runCopyUpgrade(*this, parentPath, kind);
}

}
