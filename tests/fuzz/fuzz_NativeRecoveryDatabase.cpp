// A restored database as the native recovery qualification inspects it: any bytes under the
// restored copy's name, opened read-only by path, its schema compared with this build's before its
// rows are read. The first byte picks the kind: odd, the edition database (its sealed payloads
// opened); even, the classic database. Refusals are the recovery's
// own error; what is accepted passes SQLite's own integrity check on a copy and inspects the same
// again and under another name; and nothing beside the file is changed or added.
#include "FuzzSupport.h"
#include "SqliteCopyProbe.h"

#include "app/ClassicDatabase.h"
#include "app/MigrationRunner.h"
#include "evidence/KestrilonNextError.h"
#include "next/recovery/native/RecoveryDatabaseVerification.h"
#include "next/recovery/native/RecoverySchema.h"
#include "next/recovery/native/ScopedSqlConnection.h"
#include "next/store/Store.h"
#include "tests/next/StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <sqlite3.h>

#include <atomic>
#include <memory>

namespace {

using KestrilonNext::Store;

// The inspection of the file at `path`; false with the refusal's text in `refusal`.
bool inspect(const QString &path, bool edition, QJsonObject &result, QString &refusal)
{
    try {
        KestrilonNext::ScopedSqlConnection connection(path);
        KestrilonNext::requireRecoverySchema(connection.handle(), edition, QString());
        result = KestrilonNext::inspectRecoveryDatabase(connection, edition,
                                                        std::make_shared<std::atomic_bool>(false));
        return true;
    } catch (const KestrilonNext::Error &error) {
        refusal = QString::fromUtf8(error.what());
        FUZZ_REQUIRE(!refusal.isEmpty());
        return false;
    }
}

int check(const QByteArray &input);

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString folder = Fuzz::workFolder() + QStringLiteral("/seed");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/backups"));
    // The edition database as its backup writes it, with sealed payloads.
    QByteArray edition;
    {
        Store store;
        store.open(folder + QStringLiteral("/case.ksnext"), true);
        StoreTest::makeScene(store);
        const QString published = store.createDatabaseBackup(folder + QStringLiteral("/backups"));
        edition = Fuzz::readFile(published + QStringLiteral("/database.ksnext"));
    }
    // The classic database: its tables and the workflow migrations.
    const QString classicPath = folder + QStringLiteral("/classic.db");
    {
        ClassicDatabase classic(classicPath);
        if (!classic.createTables())
            Fuzz::fail("the classic tables are created");
    }
    MigrationRunner::initEmbeddedResources();
    {
        MigrationRunner runner(classicPath, nullptr);
        runner.registerEmbeddedMigrations();
        if (!runner.run().ok)
            Fuzz::fail("the workflow migrations run");
    }
    // Compacted, so that the committed copy holds no free pages, and in rollback-journal mode as
    // a recovery archive holds it (its snapshot is written by VACUUM INTO, whatever the live file's
    // mode).
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(classicPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(db, "PRAGMA journal_mode=DELETE; VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fuzz::fail("the classic database is compacted");
    sqlite3_close_v2(db);
    const QByteArray classic = Fuzz::readFile(classicPath);
    QDir(folder).removeRecursively();
    if (edition.size() < 100 || classic.size() < 100)
        Fuzz::fail("both databases were written");
    // The examination's key in its unique index no longer names the examination's row: only
    // SQLite's integrity check sees it (rows are read by rowid, and nothing refers to the exam).
    const int pageSize = (uchar(edition[16]) << 8) | uchar(edition[17]);
    QByteArray staleIndex = edition;
    const QByteArray examId = Fuzz::firstValue(edition, "SELECT id FROM exams");
    const int indexPage =
        Fuzz::firstValue(edition, "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_exams_1'").toInt();
    const int at = examId.isEmpty() || indexPage < 2 ? -1 : staleIndex.indexOf(examId, (indexPage - 1) * pageSize);
    if (at < 0 || at >= indexPage * pageSize)
        Fuzz::fail("the examination's key is in its index page");
    staleIndex[at] = staleIndex[at] == '0' ? '1' : '0';
    // A trigger planted in each: both intact databases, neither one this build makes.
    const QByteArray plantedClassic = Fuzz::changed(
        classic, "CREATE TRIGGER wipe_audit AFTER INSERT ON sessionanswers BEGIN DELETE FROM audit_log; END");
    const QByteArray plantedEdition =
        Fuzz::changed(edition, "CREATE TRIGGER purge_audit AFTER INSERT ON events BEGIN DELETE FROM audit; END");
    if (plantedClassic.isEmpty() || plantedEdition.isEmpty())
        Fuzz::fail("a trigger is planted in both databases");
    return {{QStringLiteral("classic-planted-trigger.db"), '\x00' + plantedClassic},
            {QStringLiteral("edition-planted-trigger.db"), '\x01' + plantedEdition},{QStringLiteral("edition.db"), '\x01' + edition},
            {QStringLiteral("classic.db"), '\x00' + classic},
            {QStringLiteral("stale-index.db"), '\x01' + staleIndex},
            {QStringLiteral("edition-as-classic.db"), '\x00' + edition},
            {QStringLiteral("classic-cut.db"), '\x00' + classic.left(classic.size() / 3)},
            {QStringLiteral("header-only.db"), '\x01' + edition.left(100)},
            {QStringLiteral("empty.db"), QByteArray()},
            {QStringLiteral("kind-only.db"), QByteArray(1, '\x01')},
            {QStringLiteral("garbage.db"), QByteArray("\x00SQLite format 3\0\xff\xff\x01\x01garbage", 29)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The committed seeds were sealed with another user key: the accepting road is walked once per
    // process with seeds sealed by this one.
    static const bool walked = [] {
        for (const auto &seed : Fuzz::seeds()) {
            const bool accepted = check(seed.second);
            const bool whole = seed.first == QLatin1String("edition.db") || seed.first == QLatin1String("classic.db");
            if (whole != accepted)
                Fuzz::fail("the databases the project writes are inspected, and nothing else of the seeds");
        }
        return true;
    }();
    Q_UNUSED(walked);
    check(Fuzz::bytes(data, size));
    return 0;
}

namespace {

// Answers 1 when the database is accepted.
int check(const QByteArray &input)
{
    if (input.isEmpty())
        return 0;
    const bool edition = (input.at(0) & 1) != 0;
    const QByteArray bytes = input.mid(1);
    const QString folder = Fuzz::workFolder() + QStringLiteral("/restored");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + (edition ? QStringLiteral("/next") : QStringLiteral("/legacy")));
    const QString path = folder + (edition ? QStringLiteral("/next/database.ksnext") : QStringLiteral("/legacy/database.db"));
    FUZZ_REQUIRE(Fuzz::writeFile(path, bytes));
    const QStringList before = Fuzz::listing(folder);

    QJsonObject result;
    QString refusal;
    const bool accepted = inspect(path, edition, result, refusal);
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    if (accepted) {
        FUZZ_REQUIRE(result.value("integrity") == QJsonValue("ok"));
        FUZZ_REQUIRE(result.value("read_only") == QJsonValue(true));
        const QString digest = result.value("logical_sha256").toString();
        FUZZ_REQUIRE(digest.size() == 64 && digest == digest.toLower());
        if (!edition)
            FUZZ_REQUIRE(result.value("payloads_decrypted").toDouble() == 0);
        FUZZ_REQUIRE(Fuzz::sqliteFindsIntact(bytes));
        QJsonObject again;
        FUZZ_REQUIRE(inspect(path, edition, again, refusal) && again == result);
        FUZZ_REQUIRE(Fuzz::listing(folder) == before);
        // The logical digest is of the contents, not of the name.
        const QString other = Fuzz::workFolder() + QStringLiteral("/other-name.sqlite");
        FUZZ_REQUIRE(Fuzz::writeFile(other, bytes));
        QJsonObject elsewhere;
        FUZZ_REQUIRE(inspect(other, edition, elsewhere, refusal) && elsewhere == result);
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(other + QLatin1String(suffix));
    }
    QDir(folder).removeRecursively();
    return accepted ? 1 : 0;
}

}
