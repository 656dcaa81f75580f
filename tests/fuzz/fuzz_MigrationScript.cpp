// A migration script in the data folder's "migrations/" as the start-up runs it over an up-to-date
// classic database: any bytes as "900_fuzz.sql". The run succeeds exactly when the script's row is
// recorded (from that file); a destructive script is blocked and changes nothing; a failing script
// that does not bring its own transaction leaves neither half of itself nor a row; the database
// stays intact; a second run applies nothing; and no journal is left beside the database.
#include "FuzzSupport.h"

#include "app/ClassicDatabase.h"
#include "app/MigrationRunner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

const QString scriptName = QStringLiteral("900_fuzz.sql");

// Rows of a query as text, or empty when it cannot run.
QByteArrayList rows(sqlite3 *db, const QByteArray &sql)
{
    QByteArrayList out;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        QByteArray row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            row += (text ? QByteArray(text) : QByteArray("<null>")) + '\x1f';
        }
        out << row;
    }
    sqlite3_finalize(statement);
    return out;
}

struct Look
{
    bool intact = false;
    QByteArray content;     // schema and every row of every table, schema_migrations aside
    QByteArrayList applied; // name and origin of each recorded script
};

Look look(const QString &path)
{
    Look result;
    sqlite3 *db = nullptr;
    // Read-write, though it only reads: the file runs with the write-ahead log, and only a
    // connection that may write takes the log and shared-memory files away when it closes last.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        result.intact = rows(db, "PRAGMA integrity_check") == QByteArrayList{QByteArray("ok\x1f")};
        QCryptographicHash digest(QCryptographicHash::Sha256);
        for (const QByteArray &entry : rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"))
            digest.addData(entry);
        for (const QByteArray &table :
             rows(db, "SELECT name FROM sqlite_master WHERE type='table' AND name <> 'schema_migrations' ORDER BY name")) {
            const QByteArray name = table.left(table.size() - 1);
            digest.addData(name);
            for (const QByteArray &row : rows(db, "SELECT * FROM \"" + QByteArray(name).replace('"', "\"\"") + "\""))
                digest.addData(row);
        }
        result.content = digest.result();
        result.applied = rows(db, "SELECT migration_name, origin FROM schema_migrations ORDER BY migration_name");
    }
    sqlite3_close_v2(db);
    return result;
}

// The classic database as the program leaves it: its tables and every embedded migration.
const QByteArray &upToDate()
{
    static const QByteArray bytes = [] {
        const QString path = Fuzz::workFolder() + QStringLiteral("/base.db");
        {
            ClassicDatabase classic(path);
            if (!classic.createTables())
                Fuzz::fail("the classic tables are created");
        }
        MigrationRunner runner(path, nullptr);
        runner.registerEmbeddedMigrations();
        if (!runner.run().ok)
            Fuzz::fail("the embedded migrations run");
        runner.close();
        const QByteArray read = Fuzz::readFile(path);
        QFile::remove(path);
        return read;
    }();
    return bytes;
}

MigrationRunResult runOnce(const QString &database, const QString &dataFolder)
{
    MigrationRunner runner(database, nullptr);
    if (!runner.addStandardSources(dataFolder))
        Fuzz::fail("the data folder is a source");
    return runner.run();
}

}

Fuzz::Seeds Fuzz::seeds()
{
    MigrationRunner::initEmbeddedResources();
    QFile foundation(MigrationRunner::resourcePrefix + MigrationRunner::foundationName);
    if (!foundation.open(QIODevice::ReadOnly))
        Fuzz::fail("the embedded foundation script is readable");
    return {{QStringLiteral("foundation-again.sql"), foundation.readAll()},
            {QStringLiteral("new-table.sql"),
             QByteArray("CREATE TABLE IF NOT EXISTS office_notes (id INTEGER PRIMARY KEY, note TEXT NOT NULL);\n"
                        "INSERT INTO office_notes (note) VALUES ('first');\n")},
            {QStringLiteral("own-transaction.sql"),
             QByteArray("BEGIN;\nCREATE TABLE office_tags (tag TEXT);\nCOMMIT;\n")},
            {QStringLiteral("fails-half-way.sql"),
             QByteArray("CREATE TABLE office_half (x);\nINSERT INTO office_half VALUES (1);\nINSERT INTO no_such_table VALUES (2);\n")},
            {QStringLiteral("commit-in-string.sql"),
             QByteArray("CREATE TABLE office_words (w);\nINSERT INTO office_words VALUES ('COMMIT;');\nSELECT * FROM nowhere;\n")},
            {QStringLiteral("trigger-body.sql"),
             QByteArray("CREATE TABLE office_log (n);\nCREATE TRIGGER office_log_one AFTER INSERT ON office_log BEGIN\n"
                        "  UPDATE office_log SET n = n + 1 WHERE rowid = new.rowid;\nEND;\nINSERT INTO office_log VALUES (1);\n")},
            {QStringLiteral("destructive.sql"), QByteArray("drop table sessions;\n")},
            {QStringLiteral("hardening-permission-elsewhere.sql"),
             QByteArray("-- WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD\nALTER TABLE sessions DROP COLUMN x;\n")},
            {QStringLiteral("empty.sql"), QByteArray()},
            {QStringLiteral("garbage.sql"), QByteArray("\xff\xfe\x00;;'unterminated", 17)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString dataFolder = Fuzz::workFolder() + QStringLiteral("/office");
    QDir(dataFolder).removeRecursively();
    QDir().mkpath(dataFolder + QStringLiteral("/migrations"));
    // A script may name files of its own (ATTACH, VACUUM INTO): they land in the data folder.
    const QString caller = QDir::currentPath();
    QDir::setCurrent(dataFolder);
    const QString database = dataFolder + QStringLiteral("/Kestrilon.db");
    FUZZ_REQUIRE(Fuzz::writeFile(database, upToDate()));
    const QString script = dataFolder + QStringLiteral("/migrations/") + scriptName;
    FUZZ_REQUIRE(Fuzz::writeFile(script, input));
    const Look before = look(database);
    FUZZ_REQUIRE(before.intact);

    const MigrationRunResult result = runOnce(database, dataFolder);
    const Look after = look(database);
    FUZZ_REQUIRE(after.intact);
    const QByteArray ownRow = scriptName.toUtf8() + '\x1f' + script.toUtf8() + '\x1f';
    FUZZ_REQUIRE(result.ok == after.applied.contains(ownRow));
    FUZZ_REQUIRE(after.applied.size() == before.applied.size() + (result.ok ? 1 : 0));
    const QString text = QString::fromUtf8(input);
    if (MigrationRunner::isBlocked(scriptName, text)) {
        FUZZ_REQUIRE(!result.ok);
        FUZZ_REQUIRE(result.message.startsWith(QLatin1String("Migration blocked by safety rules: ")));
    }
    if (!result.ok && !MigrationRunner::bringsOwnTransaction(input))
        FUZZ_REQUIRE(after.content == before.content);
    if (result.ok) {
        FUZZ_REQUIRE(result.appliedCount == 1);
        const MigrationRunResult again = runOnce(database, dataFolder);
        FUZZ_REQUIRE(again.ok && again.appliedCount == 0);
        FUZZ_REQUIRE(look(database).applied == after.applied);
    }
    if (Fuzz::replaying("new-table.sql") || Fuzz::replaying("own-transaction.sql")
        || Fuzz::replaying("trigger-body.sql"))
        FUZZ_REQUIRE(result.ok);
    if (Fuzz::replaying("destructive.sql") || Fuzz::replaying("hardening-permission-elsewhere.sql")
        || Fuzz::replaying("fails-half-way.sql") || Fuzz::replaying("commit-in-string.sql")
        || Fuzz::replaying("foundation-again.sql") || Fuzz::replaying("empty.sql"))
        FUZZ_REQUIRE(!result.ok);

    // The run ended its transactions: no journal of the database is left.
    const QStringList left = QDir(dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!left.filter(QStringLiteral("Kestrilon.db-")).isEmpty())
        Fuzz::fail("no journal is left beside the database");
    QDir::setCurrent(caller);
    QDir(dataFolder).removeRecursively();
    return 0;
}
