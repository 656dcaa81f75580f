// The database of an edition backup folder as the open workspace verifies the folder (before a
// restore is staged from it): any bytes under "database.ksnext", with a manifest that names their
// digest and what a plain reading of the same bytes by path verified. The folder is verified
// exactly when that reading verified, to the same result, refusals are the store's own error,
// what is accepted passes SQLite's own integrity check on a copy, and nothing in the folder is
// changed or added.
#include "FuzzSupport.h"
#include "SqliteCopyProbe.h"

#include "evidence/KestrilonNextError.h"
#include "next/store/DatabaseRecovery.h"
#include "next/store/Store.h"
#include "tests/next/StoreTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>


#include <memory>

#include <sqlite3.h>

namespace {

using KestrilonNext::Store;

// The open workspace the copies are checked against; its schema is the current build's.
Store &workspace()
{
    static std::unique_ptr<Store> store = [] {
        const QString folder = Fuzz::workFolder() + QStringLiteral("/workspace");
        QDir().mkpath(folder);
        auto created = std::make_unique<Store>();
        created->open(folder + QStringLiteral("/current.ksnext"), true);
        return created;
    }();
    return *store;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

int check(const QByteArray &input);

}

Fuzz::Seeds Fuzz::seeds()
{
    // A workspace with a case, a person and an examination, backed up by the store's own writer.
    const QString folder = Fuzz::workFolder() + QStringLiteral("/seed");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/backups"));
    QByteArray backup;
    {
        Store store;
        store.open(folder + QStringLiteral("/case.ksnext"), true);
        StoreTest::makeScene(store);
        const QString published = store.createDatabaseBackup(folder + QStringLiteral("/backups"));
        backup = Fuzz::readFile(published + QStringLiteral("/database.ksnext"));
    }
    QDir(folder).removeRecursively();
    if (backup.size() < 100)
        Fuzz::fail("the store's backup wrote its database");
    QByteArray wal = backup;
    wal[18] = 2; // write and read versions of a database in WAL mode
    wal[19] = 2;
    QByteArray otherApplication = backup;
    otherApplication[68] = char(otherApplication[68] ^ 1);
    // The second page's kind byte: a b-tree page SQLite can no longer read.
    const int pageSize = (uchar(backup[16]) << 8) | uchar(backup[17]);
    QByteArray changedPage = backup;
    changedPage[pageSize] = char(0x55);
    // The examination's key in its unique index no longer names the examination's row: only
    // SQLite's integrity check sees it (rows are read by rowid, and nothing refers to the exam).
    QByteArray staleIndex = backup;
    const QByteArray examId = Fuzz::firstValue(backup, "SELECT id FROM exams");
    const int indexPage =
        Fuzz::firstValue(backup, "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_exams_1'").toInt();
    const int at = examId.isEmpty() || indexPage < 2 ? -1 : staleIndex.indexOf(examId, (indexPage - 1) * pageSize);
    if (at < 0 || at >= indexPage * pageSize)
        Fuzz::fail("the examination's key is in its index page");
    staleIndex[at] = staleIndex[at] == '0' ? '1' : '0';
    // Objects a person plants by hand under names near SQLite's own, and a counter with no next id.
    const auto planted = [&](const char *sql) {
        const QString path = Fuzz::workFolder() + QStringLiteral("/planted.ksnext");
        QFile::remove(path);
        sqlite3 *db = nullptr;
        const bool changed = Fuzz::writeFile(path, backup)
            && sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
            && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        const QByteArray bytes = Fuzz::readFile(path);
        QFile::remove(path);
        if (!changed || bytes == backup)
            Fuzz::fail("the seed was planted");
        return bytes;
    };
    const QByteArray plantedTrigger = planted(
        "PRAGMA writable_schema=ON; INSERT INTO sqlite_master(type,name,tbl_name,rootpage,sql) VALUES "
        "('trigger','sqlite_x','audit',0,'CREATE TRIGGER sqlite_x AFTER INSERT ON audit BEGIN DELETE FROM audit; END');");
    const QByteArray plantedCounter =
        planted("UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='audit';");
    return {{QStringLiteral("backup.ksnext"), backup},
            {QStringLiteral("planted-sqlite-trigger.ksnext"), plantedTrigger},
            {QStringLiteral("counter-at-top.ksnext"), plantedCounter},
            {QStringLiteral("stale-index.ksnext"), staleIndex},
            {QStringLiteral("wal-mode.ksnext"), wal},
            {QStringLiteral("other-application.ksnext"), otherApplication},
            {QStringLiteral("changed-page.ksnext"), changedPage},
            {QStringLiteral("cut.ksnext"), backup.left(backup.size() / 2)},
            {QStringLiteral("header-only.ksnext"), backup.left(100)},
            {QStringLiteral("empty.ksnext"), QByteArray()},
            {QStringLiteral("garbage.ksnext"), QByteArray("SQLite format 3\0\xff\xff\x01\x01garbage", 28)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The committed seeds were sealed with another user key: the accepting road is walked once per
    // process with seeds sealed by this one.
    static const bool walked = [] {
        for (const auto &seed : Fuzz::seeds()) {
            const int accepted = check(seed.second);
            if (seed.first == QLatin1String("backup.ksnext") && !accepted)
                Fuzz::fail("a backup the store wrote is accepted");
            if (seed.first == QLatin1String("other-application.ksnext") && accepted)
                Fuzz::fail("a database of another application is refused");
            if (seed.first == QLatin1String("stale-index.ksnext") && accepted)
                Fuzz::fail("a backup whose index disagrees with its rows is refused");
            if (seed.first == QLatin1String("changed-page.ksnext") && accepted)
                Fuzz::fail("a backup with a page SQLite cannot read is refused");
            if (seed.first == QLatin1String("planted-sqlite-trigger.ksnext") && accepted)
                Fuzz::fail("a backup with a trigger planted under a name near SQLite's own is refused");
            if (seed.first == QLatin1String("counter-at-top.ksnext") && accepted)
                Fuzz::fail("a backup whose audit counter leaves no next id is refused");
        }
        return true;
    }();
    Q_UNUSED(walked);
    check(Fuzz::bytes(data, size));
    return 0;
}

namespace {

// Answers 1 when the copy is accepted.
int check(const QByteArray &input)
{
    Store &store = workspace();

    // What the bytes hold, learned by path from a scratch copy (that road is the one the store uses
    // on its own live file: SQLite may put its -wal and -shm files beside it).
    const QString scratch = Fuzz::workFolder() + QStringLiteral("/scratch");
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const QString path = scratch + QStringLiteral("/recovery.ksnext");
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));
    bool byPath = false;
    QJsonObject verification;
    try {
        verification = store.verifyRecoveryDatabase(path);
        byPath = true;
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(qstrlen(error.what()) > 0);
    }
    QDir(scratch).removeRecursively();
    if (byPath) {
        FUZZ_REQUIRE(verification.value("integrity") == QJsonValue("ok"));
        FUZZ_REQUIRE(verification.value("foreign_keys") == QJsonValue("ok"));
        const QString digest = verification.value("logical_digest").toString();
        FUZZ_REQUIRE(digest.size() == 64 && digest == digest.toLower());
        FUZZ_REQUIRE(Fuzz::sqliteFindsIntact(input));
    }

    // Through a backup folder whose manifest names these bytes and what the path road found.
    const QString folder = Fuzz::workFolder() + QStringLiteral("/backup");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    FUZZ_REQUIRE(Fuzz::writeFile(folder + QStringLiteral("/database.ksnext"), input));
    KestrilonNext::writeRecoveryManifest(folder, QJsonObject{{"contract", "next-database-backup-1"},
                                                             {"created_at", "2026-12-15T09:00:00.000Z"},
                                                             {"database_file", "database.ksnext"},
                                                             {"database_sha256", sha256(input)},
                                                             {"verification", verification}});
    const QStringList heldBefore = Fuzz::listing(folder);
    bool byFolder = false;
    try {
        FUZZ_REQUIRE(store.verifyBackupFolder(folder) == verification);
        byFolder = true;
    } catch (const KestrilonNext::Error &error) {
        FUZZ_REQUIRE(qstrlen(error.what()) > 0);
    }
    FUZZ_REQUIRE(byFolder == byPath);
    FUZZ_REQUIRE(Fuzz::listing(folder) == heldBefore);
    if (byFolder) {
        // The digest is of the bytes read: a manifest naming other bytes refuses the same file.
        QFile::remove(folder + QStringLiteral("/manifest.json"));
        KestrilonNext::writeRecoveryManifest(folder, QJsonObject{{"contract", "next-database-backup-1"},
                                                                 {"created_at", "2026-12-15T09:00:00.000Z"},
                                                                 {"database_file", "database.ksnext"},
                                                                 {"database_sha256", sha256(input + 'x')},
                                                                 {"verification", verification}});
        try {
            store.verifyBackupFolder(folder);
            Fuzz::fail("a backup whose manifest names other bytes is refused");
        } catch (const KestrilonNext::Error &error) {
            FUZZ_REQUIRE(QLatin1String(error.what()) == QLatin1String("Recovery checksum mismatch"));
        }
    }
    QDir(folder).removeRecursively();
    return byPath ? 1 : 0;
}

}
