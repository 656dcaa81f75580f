// A kept audit row as a start or the writer thread settles it: any bytes in a row file beside a
// workflow database, in the folder another copy, a cut run or anyone else may have written. An
// input whose first line is "@at-<1 to 10 digits>" also leaves a claim file of that id beside the
// row (a pass cut before it removed its files). A pass either stores the row with exactly the
// file's values and removes its files, or says why not and leaves the folder and the database as
// they were.
#include "FuzzSupport.h"

#include "app/MigrationRunner.h"
#include "workflow/service/PendingAuditRows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <limits>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const char *const rowName = "row-1700000000000000000-4242.json";

// The row a sign-in kept, and two rows already in the database: the same row under a known id
// (as a cut pass leaves it) and one that differs from it only in its note.
AuditLogRecord keptRow()
{
    AuditLogRecord row;
    row.entity_name = QStringLiteral("workflow_users");
    row.entity_id = 7;
    row.action_type = QStringLiteral("login");
    row.new_value = QStringLiteral("Alice Example");
    row.performed_by = QStringLiteral("Alice Example");
    row.performed_at = QStringLiteral("2031-02-03 04:05:06");
    row.note = QStringLiteral("Workflow shell login.");
    return row;
}
const int sameRowId = 5;
const int otherRowId = 6;

sqlite3 *openDatabase(const QString &path, int flags)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    return db;
}

bool insertRow(sqlite3 *db, int id, const AuditLogRecord &row)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO audit_log (audit_id, entity_name, entity_id, action_type, old_value, "
                               "new_value, performed_by, performed_at, note) VALUES (?,?,?,?,?,?,?,?,?);",
                           -1, &s, nullptr) != SQLITE_OK)
        return false;
    int i = 1;
    sqlite3_bind_int(s, i++, id);
    const auto text = [&](const QString &value) {
        const QByteArray utf8 = value.toUtf8();
        sqlite3_bind_text(s, i++, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    };
    text(row.entity_name);
    sqlite3_bind_int(s, i++, row.entity_id);
    for (const QString *value : {&row.action_type, &row.old_value, &row.new_value, &row.performed_by,
                                 &row.performed_at, &row.note})
        text(*value);
    const bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    return done;
}

// A workflow database as the program's migrations make it, with the two rows above; made once.
QString templateDatabase()
{
    static const QString path = [] {
        const QString file = Fuzz::workFolder() + QStringLiteral("/template.db");
        if (!MigrationRunner::initEmbeddedResources())
            Fuzz::fail("the migration scripts are embedded");
        {
            MigrationRunner runner(file, nullptr);
            runner.registerEmbeddedMigrations();
            if (!runner.run().ok)
                Fuzz::fail("the workflow migrations run");
            runner.close();
        }
        sqlite3 *db = openDatabase(file, SQLITE_OPEN_READWRITE);
        AuditLogRecord other = keptRow();
        other.note = QStringLiteral("Workflow shell logout.");
        const bool made = db && insertRow(db, sameRowId, keptRow()) && insertRow(db, otherRowId, other)
            && sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        if (!made)
            Fuzz::fail("the template database takes its rows");
        return file;
    }();
    return path;
}

QByteArray cellBytes(sqlite3_stmt *s, int column)
{
    const int type = sqlite3_column_type(s, column);
    QByteArray cell = QByteArray::number(type) + ':';
    if (type == SQLITE_INTEGER)
        return cell + QByteArray::number(sqlite3_column_int64(s, column));
    if (type == SQLITE_FLOAT)
        return cell + QByteArray::number(sqlite3_column_double(s, column), 'g', 17);
    if (type == SQLITE_NULL)
        return cell;
    const void *data = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_column_text(s, column))
                                           : sqlite3_column_blob(s, column);
    return cell + QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(s, column)).toHex();
}

// What the database holds: every row of every other table (the schema too), sorted; the audit
// rows by id; the autoincrement counters by table.
struct Contents
{
    QStringList others;
    QMap<qint64, QByteArray> audit;
    QMap<QString, QByteArray> counters;
};

bool select(sqlite3 *db, const QByteArray &sql, const std::function<void(sqlite3_stmt *)> &each)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK)
        return false;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW)
        each(s);
    sqlite3_finalize(s);
    return step == SQLITE_DONE;
}

Contents contents(const QString &path)
{
    Contents c;
    sqlite3 *db = openDatabase(path, SQLITE_OPEN_READONLY);
    FUZZ_REQUIRE(db != nullptr);
    QStringList tables;
    FUZZ_REQUIRE(select(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;", [&](sqlite3_stmt *s) {
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    }));
    tables << QStringLiteral("sqlite_master");
    for (const QString &table : qAsConst(tables)) {
        if (table == QLatin1String("audit_log") || table == QLatin1String("sqlite_sequence"))
            continue;
        FUZZ_REQUIRE(select(db, "SELECT * FROM \"" + table.toUtf8() + "\";", [&](sqlite3_stmt *s) {
            QByteArray row = table.toUtf8();
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                row += '|' + cellBytes(s, i);
            c.others << QString::fromLatin1(QCryptographicHash::hash(row, QCryptographicHash::Sha256).toHex());
        }));
    }
    c.others.sort();
    FUZZ_REQUIRE(select(db, "SELECT audit_id, * FROM audit_log;", [&](sqlite3_stmt *s) {
        QByteArray row;
        for (int i = 1; i < sqlite3_column_count(s); ++i)
            row += '|' + cellBytes(s, i);
        c.audit.insert(sqlite3_column_int64(s, 0), row);
    }));
    FUZZ_REQUIRE(select(db, "SELECT name, seq FROM sqlite_sequence;", [&](sqlite3_stmt *s) {
        c.counters.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))),
                          cellBytes(s, 1));
    }));
    sqlite3_close(db);
    return c;
}

// The stored audit row `id` holds exactly these values, each with the type it was given.
bool storedExactly(const QString &path, qint64 id, const QJsonObject &row)
{
    sqlite3 *db = openDatabase(path, SQLITE_OPEN_READONLY);
    FUZZ_REQUIRE(db != nullptr);
    bool same = false;
    int found = 0;
    FUZZ_REQUIRE(select(db, "SELECT entity_id, entity_name, action_type, old_value, new_value, performed_by, "
                            "performed_at, note FROM audit_log WHERE audit_id=" + QByteArray::number(id) + ";",
                        [&](sqlite3_stmt *s) {
        ++found;
        same = sqlite3_column_type(s, 0) == SQLITE_INTEGER
            && double(sqlite3_column_int64(s, 0)) == row.value(QStringLiteral("entity_id")).toDouble();
        int i = 1;
        for (const char *key : {"entity_name", "action_type", "old_value", "new_value", "performed_by", "performed_at", "note"}) {
            const QString stored = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)),
                                                     sqlite3_column_bytes(s, i));
            same = same && sqlite3_column_type(s, i) == SQLITE_TEXT
                && stored == row.value(QLatin1String(key)).toString();
            ++i;
        }
    }));
    sqlite3_close(db);
    return found == 1 && same;
}

// A second reading of the row file by the format's rules: a JSON object of at most 64 KiB whose
// seven text fields are strings, whose entity_id is a whole number that fits a stored id, and whose
// sign-in stamp, when present, is true or false.
bool wellFormed(const QByteArray &bytes, QJsonObject &row)
{
    if (bytes.size() > 64 * 1024)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    row = document.object();
    for (const char *key : {"entity_name", "action_type", "old_value", "new_value", "performed_by", "performed_at", "note"})
        if (!row.value(QLatin1String(key)).isString())
            return false;
    const QJsonValue stamps = row.value(QStringLiteral("stamps_last_login"));
    if (!stamps.isUndefined() && !stamps.isBool())
        return false;
    const QJsonValue id = row.value(QStringLiteral("entity_id"));
    return id.isDouble() && id.toDouble() >= 1 && id.toDouble() <= std::numeric_limits<qint32>::max()
        && std::floor(id.toDouble()) == id.toDouble();
}

// A well-formed row the database has no reason to refuse: Unicode text without NUL characters,
// within the lengths the audit_log table checks.
bool storable(const QJsonObject &row)
{
    const auto fits = [&](const char *key, int least, int most) {
        const QString text = row.value(QLatin1String(key)).toString();
        const int length = text.toUcs4().size();
        return text.isValidUtf16() && !text.contains(QChar(0)) && length >= least && length <= most;
    };
    return fits("entity_name", 1, 50) && fits("action_type", 1, 30) && fits("old_value", 0, 1 << 20)
        && fits("new_value", 0, 1 << 20) && fits("performed_by", 0, 150) && fits("performed_at", 0, 1 << 20)
        && fits("note", 0, 1000);
}

QString officeFolder()
{
    return Fuzz::workFolder() + QStringLiteral("/office");
}

// An empty office folder holding a copy of the template database; its database's path.
QString freshOffice(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString database = folder + QStringLiteral("/Kestrilon.db");
    FUZZ_REQUIRE(QFile::copy(templateDatabase(), database));
    return database;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // Rows as a sign-in keeps them, through the real keep().
    const QString folder = officeFolder();
    const QString database = freshOffice(folder);
    const QString kept = PendingAuditRows::folderFor(database);
    const auto keepOne = [&](const AuditLogRecord &row, bool stampsLastLogin = false) {
        PendingAuditRows rows(database, kept);
        QString error;
        FUZZ_REQUIRE(rows.keep(row, error, stampsLastLogin));
        const QStringList names = QDir(kept).entryList(QDir::Files);
        FUZZ_REQUIRE(names.size() == 1);
        const QByteArray bytes = Fuzz::readFile(kept + QLatin1Char('/') + names.first());
        QDir(kept).removeRecursively();
        return bytes;
    };
    const QByteArray login = keepOne(keptRow());
    AuditLogRecord named = keptRow();
    named.entity_id = 2147483647;
    named.action_type = QStringLiteral("logout");
    named.old_value = QStringLiteral("\"quoted\" \\ back\\slash\ttab");
    named.new_value = QString::fromUtf8("\xd7\x93\xd7\x95\xd7\xa0\xd7\x94 \xd7\x9b\xd7\x94\xd7\x9f \xf0\x9f\x94\x92");
    named.performed_by = named.new_value;
    named.note = QStringLiteral("Workflow shell logout.");
    const QByteArray logout = keepOne(named);
    const QByteArray stamped = keepOne(keptRow(), true);
    QDir(folder).removeRecursively();
    return {{QStringLiteral("kept-login.json"), login},
            {QStringLiteral("kept-logout-hebrew-top-id.json"), logout},
            {QStringLiteral("kept-login-stamped.json"), stamped},
            {QStringLiteral("kept-login-stamp-not-bool.json"),
             QByteArray(stamped).replace("\"stamps_last_login\":true", "\"stamps_last_login\":1")},
            {QStringLiteral("kept-torn.json"), login.left(login.size() / 2)},
            {QStringLiteral("claimed-same-row.json"), "@at-" + QByteArray::number(sameRowId) + '\n' + login},
            {QStringLiteral("claimed-other-row.json"), "@at-" + QByteArray::number(otherRowId) + '\n' + login},
            {QStringLiteral("claimed-id-beyond-range.json"), "@at-4294967295\n" + login}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = Fuzz::bytes(data, size);
    QString claim;
    static const QRegularExpression claimLine(QStringLiteral("\\A@at-([0-9]{1,10})\n"));
    const QRegularExpressionMatch claimed = claimLine.match(QString::fromLatin1(input.left(16)));
    if (claimed.hasMatch()) {
        claim = QLatin1String(rowName) + QStringLiteral(".at-") + claimed.captured(1);
        input.remove(0, claimed.capturedLength(0));
    }

    const QString folder = officeFolder();
    const QString database = freshOffice(folder);
    const QString kept = PendingAuditRows::folderFor(database);
    // The examiner's own folder and row, as the program makes them: only the bytes are outside input.
    FUZZ_REQUIRE(::mkdir(QFile::encodeName(kept).constData(), 0700) == 0);
    const QString rowPath = kept + QLatin1Char('/') + QLatin1String(rowName);
    FUZZ_REQUIRE(Fuzz::writeFile(rowPath, input));
    FUZZ_REQUIRE(::chmod(QFile::encodeName(rowPath).constData(), 0600) == 0);
    if (!claim.isEmpty())
        FUZZ_REQUIRE(Fuzz::writeFile(kept + QLatin1Char('/') + claim, QByteArray()));
    const QStringList keptBefore = Fuzz::listing(kept);
    const Contents before = contents(database);

    QString error;
    bool stored = false;
    {
        PendingAuditRows rows(database, kept);
        stored = rows.settle(&error);
    }

    QJsonObject row;
    const bool formed = wellFormed(input, row);
    const Contents after = contents(database);
    // Nothing but audit_log and its counter may change, ever (the template holds no user: a
    // sign-in's stamp has no row to change).
    FUZZ_REQUIRE(after.others == before.others);
    if (stored) {
        FUZZ_REQUIRE(error.isEmpty());
        FUZZ_REQUIRE(formed);
        // The row and its claim are gone, and nothing else is left in their place.
        FUZZ_REQUIRE(Fuzz::listing(kept).isEmpty());
        QMap<qint64, QByteArray> added = after.audit;
        for (auto it = before.audit.constBegin(); it != before.audit.constEnd(); ++it) {
            FUZZ_REQUIRE(added.value(it.key()) == it.value());
            added.remove(it.key());
        }
        FUZZ_REQUIRE(added.size() <= 1);
        if (added.size() == 1) {
            FUZZ_REQUIRE(storedExactly(database, added.firstKey(), row));
            QMap<QString, QByteArray> counters = before.counters;
            counters.insert(QStringLiteral("audit_log"), QByteArray::number(SQLITE_INTEGER) + ':'
                                                         + QByteArray::number(added.firstKey()));
            FUZZ_REQUIRE(after.counters == counters);
        } else {
            // Stored by an earlier pass: only a claim of an id holding the very row says so.
            FUZZ_REQUIRE(!claim.isEmpty());
            FUZZ_REQUIRE(storedExactly(database, claimed.captured(1).toLongLong(), row));
            FUZZ_REQUIRE(after.counters == before.counters);
        }
    } else {
        FUZZ_REQUIRE(!error.isEmpty());
        // The row stays byte for byte, with its claim, and nothing is stored.
        FUZZ_REQUIRE(Fuzz::listing(kept) == keptBefore);
        FUZZ_REQUIRE(after.audit == before.audit);
        FUZZ_REQUIRE(after.counters == before.counters);
        FUZZ_REQUIRE(!(formed && storable(row)));
    }

    if (Fuzz::replaying("kept-login.json") || Fuzz::replaying("kept-logout-hebrew-top-id.json")
        || Fuzz::replaying("kept-login-stamped.json")
        || Fuzz::replaying("claimed-other-row.json") || Fuzz::replaying("claimed-id-beyond-range.json")
        || Fuzz::replaying("at-read-limit.json"))
        FUZZ_REQUIRE(stored && after.audit.size() == before.audit.size() + 1);
    if (Fuzz::replaying("claimed-same-row.json"))
        FUZZ_REQUIRE(stored && after.audit.size() == before.audit.size());
    // Text that is not Unicode cannot be stored as the file gives it; nor can an id beyond 64 bits.
    if (Fuzz::replaying("kept-torn.json") || Fuzz::replaying("over-read-limit.json")
        || Fuzz::replaying("lone-surrogate-in-name.json") || Fuzz::replaying("reversed-surrogates-in-value.json")
        || Fuzz::replaying("entity-id-huge.json") || Fuzz::replaying("kept-login-stamp-not-bool.json"))
        FUZZ_REQUIRE(!stored);
    QDir(folder).removeRecursively();
    return 0;
}
