/*
 * Applies pending SQL scripts to a SQLite database and records each one by name in
 * schema_migrations. A run collects scripts from the search folders, fills in the registered
 * resources whose names are still free, sorts them by name, and drops those already recorded. Each
 * remaining script passes the safety rules and is then executed and recorded, inside one
 * transaction unless it brings its own. Sources have to be added before run() is called, and the
 * first error ends the run with its message in the result.
 */
#include "app/MigrationRunner.h"

#include "app/LogFile.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <mutex>

#include "workflow/migrations/MigrationResources.h"

const QString MigrationRunner::resourcePrefix = QStringLiteral(":/workflow/migrations/");
const QString MigrationRunner::foundationName = QStringLiteral("001_workflow_foundation.sql");
const QString MigrationRunner::hardeningName =
    QStringLiteral("002_workflow_schema_hardening.sql");
// Searched for in the upper-cased script text, so this constant has to stay upper case. The word
// may stand anywhere in the script, a comment included.
const QString MigrationRunner::hardeningPermission =
    QStringLiteral("WORKFLOW_SCHEMA_HARDENING_ALLOW_REBUILD");

namespace {

// The primary key on migration_name means a second insert of the same name fails, which makes
// applyAndRecord fail for that script. IF NOT EXISTS lets every run issue this statement.
const char trackingTableSql[] =
    "CREATE TABLE IF NOT EXISTS schema_migrations (migration_name TEXT PRIMARY KEY, applied_at "
    "TEXT DEFAULT CURRENT_TIMESTAMP, origin TEXT, success INTEGER DEFAULT 1);";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
           || c == '_';
}

// The first words of one statement, upper-cased, comments and blanks skipped.
QList<QByteArray> leadingWords(const QByteArray &statement, int count)
{
    // For "-- note\nbegin immediate;" and a count of 3 this yields BEGIN and IMMEDIATE: the
    // comment is skipped, and the ';' ends the scan before a third word.
    QList<QByteArray> words;
    int i = 0;
    const int size = statement.size();
    while (i < size && words.size() < count) {
        const char c = statement.at(i);
        if (isBlank(c)) {
            ++i;
        } else if (c == '-' && i + 1 < size && statement.at(i + 1) == '-') {
            while (i < size && statement.at(i) != '\n')
                ++i;
        } else if (c == '/' && i + 1 < size && statement.at(i + 1) == '*') {
            const int end = statement.indexOf("*/", i + 2);
            i = end < 0 ? size : end + 2;
        } else if (isWordChar(c)) {
            const int start = i;
            while (i < size && isWordChar(statement.at(i)))
                ++i;
            words.append(statement.mid(start, i - start).toUpper());
        } else {
            // Any other character, such as a quote, bracket or ';', ends the scan, so only words
            // at the very front are returned.
            break;
        }
    }
    return words;
}

bool endsOrStartsTransaction(const QByteArray &statement)
{
    // Three words are enough for the longest form that matters, ROLLBACK TRANSACTION TO.
    const QList<QByteArray> words = leadingWords(statement, 3);
    if (words.isEmpty())
        return false;
    const QByteArray &first = words.first();
    if (first == "BEGIN" || first == "COMMIT" || first == "END")
        return true;
    if (first == "ROLLBACK") {
        // ROLLBACK [TRANSACTION] TO <savepoint> stays inside the transaction.
        int next = 1;
        if (words.size() > next && words.at(next) == "TRANSACTION")
            ++next;
        // "ROLLBACK TO sp" finds TO at index 1 and gives false. "ROLLBACK TRANSACTION;" moves next
        // to 2, finds no further word and gives true.
        return !(words.size() > next && words.at(next) == "TO");
    }
    return false;
}

} // namespace

MigrationRunner::MigrationRunner(const QString &databasePath, LogFile *log)
    : SqliteConnection(databasePath)
    , m_log(log)
{
}

MigrationRunner::~MigrationRunner()
{
    close();
}

bool MigrationRunner::addSearchFolder(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return false;
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only whole path components are compared, so "/data/../x" is refused while "/data/a..b" is
    // accepted.
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral("..")))
        return false;
    m_searchFolders.append(folder.endsWith(QLatin1Char('/')) ? folder
                                                             : folder + QLatin1Char('/'));
    return true;
}

void MigrationRunner::registerMigration(const QString &fileName, const QString &resourcePath)
{
    // Duplicates are not checked here; gatherRegistered keeps the first registration of a name and
    // skips later ones.
    m_registered.append(qMakePair(fileName, resourcePath));
}

// The 29 scripts in the order they run; the resource library that embeds them names them.
QStringList MigrationRunner::embeddedMigrationNames()
{
    return workflowMigrationFileNames();
}

void MigrationRunner::registerEmbeddedMigrations()
{
    initEmbeddedResources();
    for (const QString &name : embeddedMigrationNames())
        registerMigration(name, resourcePrefix + name);
}

bool MigrationRunner::addStandardSources(const QString &dataFolder)
{
    if (dataFolder.isEmpty() || !QDir::isAbsolutePath(dataFolder))
        return false;
    const QString folder = dataFolder.endsWith(QLatin1Char('/')) ? dataFolder
                                                                 : dataFolder + QLatin1Char('/');
    // The folder goes first because it can still be refused, for example for a ".." component that
    // the test above lets through. Registering the embedded scripts before it would leave half the
    // sources added on a false return.
    if (!addSearchFolder(folder + QStringLiteral("migrations/")))
        return false;
    registerEmbeddedMigrations();
    return true;
}

bool MigrationRunner::initEmbeddedResources()
{
    // The flag is shared by all runners in the process, so the resources are set up once even when
    // several threads get here together.
    static std::once_flag once;
    std::call_once(once, [] { initWorkflowMigrationResources(); });
    return true;
}

void MigrationRunner::log(const QByteArray &line)
{
    if (!m_log)
        return;
    m_log->writeTimestamp();
    m_log->write(line);
    m_log->write("\r\n");
}

bool MigrationRunner::bringsOwnTransaction(const QByteArray &script)
{
    int start = 0;
    for (int i = 0; i < script.size(); ++i) {
        if (script.at(i) != ';')
            continue;
        // The piece grows from start until SQLite calls it complete. In "CREATE TRIGGER ... BEGIN
        // UPDATE ...; END;" the inner ';' does not complete it, so the piece still begins with
        // CREATE and the trigger's BEGIN and END are not taken for transaction statements.
        const QByteArray statement = script.mid(start, i - start + 1);
        // sqlite3_complete knows strings, comments and trigger bodies, so a ';' inside
        // them does not end the statement.
        if (!sqlite3_complete(statement.constData()))
            continue;
        if (endsOrStartsTransaction(statement))
            return true;
        start = i + 1;
    }
    // Covers a last statement without a closing ';', which sqlite3_exec would run as well. If
    // nothing but blanks or comments is left, there are no words and the answer is false.
    return endsOrStartsTransaction(script.mid(start));
}

bool MigrationRunner::isBlocked(const QString &name, const QString &text)
{
    // The rules look at the whole text without parsing it, so a phrase inside a comment or string
    // counts too. ALTER TABLE and " DROP " need not belong to the same statement: a script with
    // both is treated as destructive, while one with just DROP INDEX is not.
    const QString upper = text.toUpper();
    const bool destructive =
        upper.contains(QLatin1String("DROP TABLE")) || upper.contains(QLatin1String("DROP COLUMN"))
        || upper.contains(QLatin1String("TRUNCATE TABLE"))
        || (upper.contains(QLatin1String("ALTER TABLE")) && upper.contains(QLatin1String(" DROP ")));
    if (!destructive)
        return false;
    return !(name == hardeningName && upper.contains(hardeningPermission));
}

bool MigrationRunner::gatherFolder(const QString &folder, QList<MigrationScript> &scripts,
                                   QString &error)
{
    const QDir dir(folder);
    // A folder that does not exist supplies no scripts and is not an error, so the embedded
    // scripts can serve on their own.
    if (!dir.exists())
        return true;
    const QFileInfoList files =
        dir.entryInfoList(QStringList{QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : files) {
        QFile file(info.absoluteFilePath());
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            bytes = file.readAll();
        // An empty file counts as a read failure and stops the run. Skipping it would let the
        // embedded script of the same name run in place of the override.
        if (bytes.isEmpty() || file.error() != QFileDevice::NoError) {
            error = QStringLiteral("Failed to read migration file: ") + info.absoluteFilePath();
            return false;
        }
        scripts.append({info.fileName(), QString::fromUtf8(bytes), info.absoluteFilePath()});
    }
    return true;
}

bool MigrationRunner::gatherRegistered(QList<MigrationScript> &scripts, QString &error)
{
    // The resources must be available before the files below are opened, also when scripts were
    // added through registerMigration alone.
    if (!m_registered.isEmpty())
        initEmbeddedResources();
    QSet<QString> supplied;
    for (const MigrationScript &script : qAsConst(scripts))
        supplied.insert(script.name);
    for (const auto &registered : qAsConst(m_registered)) {
        // Names that came from a folder are already in the set, which is how a folder file
        // overrides the embedded script.
        if (supplied.contains(registered.first))
            continue;
        QFile file(registered.second);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            bytes = file.readAll();
        if (bytes.isEmpty()) {
            error = QStringLiteral("Failed to read resource migration: ") + registered.second;
            return false;
        }
        scripts.append({registered.first, QString::fromUtf8(bytes), registered.second});
        supplied.insert(registered.first);
    }
    return true;
}

bool MigrationRunner::appliedNames(QStringList &names, QString &error)
{
    sqlite3_stmt *statement = prepare(QStringLiteral(
        "SELECT migration_name FROM schema_migrations WHERE success=1 ORDER BY migration_name "
        "ASC;"));
    if (!statement) {
        error = QStringLiteral("Failed to prepare applied migrations query.");
        return false;
    }
    SqliteRowSet rows;
    if (!fetchRows(statement, rows, appliedNamesLimit)) {
        error = QStringLiteral("Failed to read applied migrations.");
        return false;
    }
    for (const SqliteRow &row : qAsConst(rows)) {
        if (!row.isEmpty())
            names.append(row.first());
    }
    return true;
}

QString MigrationRunner::engineFailure(const QString &name, const QString &engineMessage) const
{
    QString message = QStringLiteral("Failed to execute migration ") + name;
    if (!engineMessage.isEmpty())
        message += QStringLiteral(": ") + engineMessage;
    return message;
}

void MigrationRunner::rollbackIfOpen()
{
    // With autocommit off a transaction is open. SQLite ends the transaction itself on some
    // errors, and a ROLLBACK would then fail. Callers fetch lastErrorMessage() before coming here,
    // since another statement on the connection can replace it.
    if (handle() && !sqlite3_get_autocommit(handle()))
        execute(QStringLiteral("ROLLBACK;"));
}

bool MigrationRunner::record(const MigrationScript &script, QString &error)
{
    sqlite3_stmt *statement = prepare(QStringLiteral(
        "INSERT INTO schema_migrations (migration_name, origin, success) VALUES (?1, ?2, 1);"));
    if (!statement) {
        error = QStringLiteral("Failed to prepare schema migration insert.");
        return false;
    }
    // SQLite numbers bound parameters from 1, matching ?1 and ?2 in the statement.
    bindText(statement, 1, script.name);
    bindText(statement, 2, script.origin);
    if (!stepAndFinalize(statement)) {
        error = QStringLiteral("Failed to mark migration as applied.");
        return false;
    }
    return true;
}

bool MigrationRunner::applyAndRecord(const MigrationScript &script, QString &error,
                                     bool &tracking)
{
    tracking = false;
    if (isBlocked(script.name, script.text)) {
        error = QStringLiteral("Migration blocked by safety rules: ") + script.name;
        return false;
    }

    const QByteArray sql = script.text.toUtf8();
    const bool hardening = script.name == hardeningName;

    // The rebuild drops and recreates referenced tables. Foreign keys can only be switched
    // outside a transaction, so this happens here rather than in the script; the previous
    // setting comes back afterwards.
    bool foreignKeysWereOn = false;
    if (hardening) {
        SqliteRowSet rows;
        if (fetchRows(prepare(QStringLiteral("PRAGMA foreign_keys;")), rows, 1)
            && !rows.isEmpty())
            foreignKeysWereOn = rows.first().value(0) == QLatin1String("1");
        // Switched off only when it was on, so that a connection working without foreign keys is
        // not left with them enabled afterwards.
        if (foreignKeysWereOn && !execute(QStringLiteral("PRAGMA foreign_keys=OFF;"))) {
            error = engineFailure(script.name, lastErrorMessage());
            return false;
        }
    }
    const auto restoreForeignKeys = [&] {
        if (foreignKeysWereOn)
            execute(QStringLiteral("PRAGMA foreign_keys=ON;"));
    };

    const bool ownTransaction = bringsOwnTransaction(sql);
    // IMMEDIATE takes the write lock at once, so a competing writer makes this step fail before
    // any statement of the script has run.
    if (!ownTransaction && !execute(QStringLiteral("BEGIN IMMEDIATE;"))) {
        error = engineFailure(script.name, lastErrorMessage());
        restoreForeignKeys();
        return false;
    }

    char *engineMessage = nullptr;
    // Runs the statements one after another and stops at the first error. What ran before it stays
    // in the open transaction until rollbackIfOpen discards it.
    const int code = sqlite3_exec(handle(), sql.constData(), nullptr, nullptr, &engineMessage);
    if (code != SQLITE_OK) {
        // The text is copied before sqlite3_free releases SQLite's buffer, and before the rollback
        // can replace the connection's last error. Freeing a null pointer does nothing.
        const QString message = engineMessage ? QString::fromUtf8(engineMessage)
                                              : lastErrorMessage();
        sqlite3_free(engineMessage);
        rollbackIfOpen();
        error = engineFailure(script.name, message);
        restoreForeignKeys();
        return false;
    }
    sqlite3_free(engineMessage);

    // A script run as it stands may have committed already; its row then follows on its own.
    const bool inTransaction = !sqlite3_get_autocommit(handle());

    if (hardening && inTransaction) {
        sqlite3_stmt *check = prepare(QStringLiteral("PRAGMA foreign_key_check;"));
        SqliteRowSet violations;
        const bool checked = check && fetchRows(check, violations, 1);
        if (!checked || !violations.isEmpty()) {
            const QString message = checked ? QStringLiteral("FOREIGN KEY constraint failed")
                                            : lastErrorMessage();
            rollbackIfOpen();
            error = engineFailure(script.name, message);
            restoreForeignKeys();
            return false;
        }
    }

    // The row goes into the transaction that is still open, so a failed insert also undoes the
    // script. Setting tracking only changes the wording of the log line in run().
    if (!record(script, error)) {
        tracking = true;
        rollbackIfOpen();
        restoreForeignKeys();
        return false;
    }

    // A failed COMMIT, for instance on a busy database, can leave the transaction open, so it is
    // rolled back before the next statement on this connection.
    if (inTransaction && !execute(QStringLiteral("COMMIT;"))) {
        const QString message = lastErrorMessage();
        rollbackIfOpen();
        error = engineFailure(script.name, message);
        restoreForeignKeys();
        return false;
    }
    restoreForeignKeys();
    return true;
}

MigrationRunResult MigrationRunner::run()
{
    MigrationRunResult result;
    if (!handle()) {
        result.message = QStringLiteral("Migration runner database is not available.");
        return result;
    }
    // Must come before appliedNames, which would otherwise query a missing table on a new
    // database.
    if (!execute(QString::fromLatin1(trackingTableSql))) {
        result.message = QStringLiteral("Failed to create schema_migrations table.");
        return result;
    }

    QList<MigrationScript> candidates;
    QString error;
    QSet<QString> folderNames;
    for (const QString &folder : qAsConst(m_searchFolders)) {
        QList<MigrationScript> found;
        if (!gatherFolder(folder, found, error)) {
            result.message = error;
            return result;
        }
        // The first folder that supplies a name wins; a later copy would only run again
        // and fail on its record.
        for (const MigrationScript &script : qAsConst(found)) {
            if (!folderNames.contains(script.name)) {
                folderNames.insert(script.name);
                candidates.append(script);
            }
        }
    }
    if (!gatherRegistered(candidates, error)) {
        result.message = error;
        return result;
    }

    // Names are compared as text, so the numbers need their leading zeros: "010_a.sql" sorts after
    // "002_b.sql", but "10_a.sql" would sort before "2_b.sql".
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MigrationScript &a, const MigrationScript &b) {
                         return a.name < b.name;
                     });

    // Looks at the gathered scripts, not at the recorded ones: the foundation script has to be
    // present even when it was applied long ago.
    const bool haveFoundation =
        std::any_of(candidates.cbegin(), candidates.cend(),
                    [](const MigrationScript &s) { return s.name == foundationName; });
    if (!haveFoundation) {
        result.message = QStringLiteral("Required migration 001_workflow_foundation.sql was "
                                        "not found.");
        return result;
    }

    QStringList applied;
    if (!appliedNames(applied, error)) {
        result.message = error;
        return result;
    }
    const QSet<QString> appliedSet(applied.cbegin(), applied.cend());

    for (const MigrationScript &script : qAsConst(candidates)) {
        // Only the name decides. Changing the text of a script that is already recorded does not
        // run it again.
        if (appliedSet.contains(script.name))
            continue;
        log((QStringLiteral("Applying migration ") + script.name + QStringLiteral(" from ")
             + script.origin)
                .toUtf8());
        bool tracking = false;
        // The first failure ends the run because later scripts may build on this one. Scripts
        // applied earlier stay committed and counted, and the next run resumes at the one that
        // failed.
        if (!applyAndRecord(script, error, tracking)) {
            log(((tracking ? QStringLiteral("Migration tracking failed: ")
                           : QStringLiteral("Migration failed: "))
                 + error)
                    .toUtf8());
            result.message = error;
            return result;
        }
        ++result.appliedCount;
        log((QStringLiteral("Migration applied successfully: ") + script.name).toUtf8());
    }

    result.ok = true;
    result.message = QStringLiteral("Workflow migrations are up to date.");
    return result;
}
