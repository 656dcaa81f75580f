// Sealed record storage against the bare SQLite C API on the same machine and folder.
//
//   build/bench/bench_store_sealed [records]     (default 10000)
//
// The Store inserts each examinee the way it always does (one transaction holding the row
// and its audit row, the payload sealed for the user) and loads each back by id (opened and
// parsed). The baseline inserts the same compact JSON unsealed, one transaction per row, and
// loads and parses it by id with one reused statement. A second baseline puts all rows in
// one transaction, for scale. Prints the times and the ratios Store / baseline.

#include "BenchTarget.h"
#include "next/store/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <sqlite3.h>

namespace {

// The fields depend only on i, so the Store and both baselines get the same JSON for record i. The
// contact number is padded to four digits: record 7 ends in 0007, and from record 10000 on it
// grows to five.
QJsonObject examinee(int i)
{
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("Examinee %1").arg(i)},
                       {QStringLiteral("language"), QStringLiteral("en")},
                       {QStringLiteral("occupation"), QStringLiteral("Warehouse driver, night shift")},
                       {QStringLiteral("contact"), QStringLiteral("+972-3-555-%1").arg(i, 4, 10, QLatin1Char('0'))},
                       {QStringLiteral("source"), QStringLiteral("operator_entry_unverified")}};
}

// Totals over a whole loop in milliseconds, not times per record.
struct Timing
{
    double insertMs = 0;
    double loadMs = 0;
};

// The null callback drops result rows, so this suits only statements run for their effect.
bool run(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Unsealed JSON through the bare C API; oneTransaction puts every insert in one.
Timing bare(const QString &path, int records, bool oneTransaction)
{
    Timing timing;
    sqlite3 *db = nullptr;
    // The table is created only after the open succeeded. CREATE TABLE has no IF NOT EXISTS, so
    // the path must name a new database; main gives each call its own file.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK
        || !run(db, "CREATE TABLE persons(id TEXT PRIMARY KEY, payload BLOB NOT NULL)")) {
        std::fprintf(stderr, "baseline database failed\n");
        std::exit(1);
    }
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *select = nullptr;
    // Both statements are compiled before the clock starts, so the loops time only binding,
    // stepping and resetting them.
    sqlite3_prepare_v2(db, "INSERT INTO persons(id,payload) VALUES(?,?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT payload FROM persons WHERE id=?", -1, &select, nullptr);
    QList<QByteArray> ids;
    QElapsedTimer timer;
    timer.start();
    if (oneTransaction)
        run(db, "BEGIN IMMEDIATE");
    for (int i = 0; i < records; ++i) {
        // Zeros on the left make every key 36 characters wide: 42 becomes 34 zeros followed by 42.
        const QByteArray id = QByteArray::number(i).rightJustified(36, '0');
        // Building the JSON falls inside the timed loop here, as it does in sealed(), so neither
        // side gains by it.
        const QByteArray payload = QJsonDocument(examinee(i)).toJson(QJsonDocument::Compact);
        if (!oneTransaction)
            run(db, "BEGIN IMMEDIATE");
        // SQLITE_TRANSIENT makes SQLite copy the bytes. Resetting a statement keeps its bindings,
        // and id and payload are gone after this pass.
        sqlite3_bind_text(insert, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, payload.constData(), payload.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            std::fprintf(stderr, "baseline insert failed\n");
            std::exit(1);
        }
        // A statement that has been stepped takes new bindings only after a reset.
        sqlite3_reset(insert);
        if (!oneTransaction)
            run(db, "COMMIT");
        ids.append(id);
    }
    if (oneTransaction)
        run(db, "COMMIT");
    // Read after the closing COMMIT, so the single transaction's write to disk counts as insert
    // time.
    timing.insertMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    int names = 0;
    for (const QByteArray &id : qAsConst(ids)) {
        sqlite3_bind_text(select, 1, id.constData(), id.size(), SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW) {
            // The column pointer is valid only until the statement is stepped or reset, so the
            // blob is copied first.
            const QByteArray payload(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                                     sqlite3_column_bytes(select, 0));
            names += QJsonDocument::fromJson(payload).object().contains(QStringLiteral("name"));
        }
        // The key matches at most one row and the statement is never stepped to its end, so this
        // reset is what ends the read.
        sqlite3_reset(select);
    }
    timing.loadMs = timer.nsecsElapsed() / 1e6;
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
    // Each row found with a name added one. A shortfall means the loop timed failed lookups, so
    // the run ends instead of printing a ratio.
    if (names != records) {
        std::fprintf(stderr, "baseline read back %d of %d\n", names, records);
        std::exit(1);
    }
    return timing;
}

// Mirrors the loops of bare(), with opening the store left outside the clock. An exception from
// the Store passes through to the handler in main.
Timing sealed(const QString &path, int records)
{
    Timing timing;
    KestrilonNext::Store store;
    store.open(path, true);
    QStringList ids;
    ids.reserve(records);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < records; ++i)
        ids.append(store.createPerson(examinee(i)));
    timing.insertMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    int names = 0;
    for (const QString &id : qAsConst(ids))
        names += store.loadRecord(QStringLiteral("persons"), id).contains(QStringLiteral("name"));
    timing.loadMs = timer.nsecsElapsed() / 1e6;
    // Counted after both timings are taken. One audit row per record shows that the timed inserts
    // included the audit work.
    const qlonglong audits =
        store.queryRow(QStringLiteral("SELECT COUNT(*) FROM audit WHERE action='create_persons'")).value(0).toLongLong();
    if (names != records || audits != records) {
        std::fprintf(stderr, "store read back %d of %d (audit rows %lld)\n", names, records, audits);
        std::exit(1);
    }
    return timing;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a whole number converts to 0, which the check below refuses with the usage
    // line.
    const int records = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    // Made under the current folder, not the system's temporary one, so the caller chooses the
    // disk by where the program is started.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/store-bench-XXXXXX"));
    if (records <= 0 || !folder.isValid()) {
        std::fprintf(stderr, "usage: %s [records]  (run from a folder on the disk to measure)\n", argv[0]);
        return 2;
    }
    // Set before sealed() constructs the Store. Both paths lie inside the temporary folder, so
    // what is written there goes with it.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(folder.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(folder.filePath(QStringLiteral("keys"))));

    try {
        const Timing store = sealed(folder.filePath(QStringLiteral("sealed.ksnext")), records);
        const Timing perRow = bare(folder.filePath(QStringLiteral("bare.sqlite")), records, false);
        const Timing batch = bare(folder.filePath(QStringLiteral("bare-batch.sqlite")), records, true);
        std::printf("records: %d, folder: %s\n", records, qPrintable(folder.path()));
        std::printf("store sealed      insert %10.1f ms  load %8.1f ms\n", store.insertMs, store.loadMs);
        std::printf("bare per-row txn  insert %10.1f ms  load %8.1f ms\n", perRow.insertMs, perRow.loadMs);
        std::printf("bare one txn      insert %10.1f ms  load %8.1f ms\n", batch.insertMs, batch.loadMs);
        // A ratio of sums, so the slower phase weighs more: inserts of 400 against 100 ms and
        // loads of 60 against 10 ms give 460 / 110, about 4.2, not the mean of 4 and 6. Only this
        // figure is held to the target.
        const double both = (store.insertMs + store.loadMs) / (perRow.insertMs + perRow.loadMs);
        std::printf("ratio store / bare per-row txn: insert %.2fx  load %.2fx  insert+load %.2fx (target <= 5x)%s\n",
                    store.insertMs / perRow.insertMs, store.loadMs / perRow.loadMs, both, BenchTarget::missed(both <= 5));
        // For scale only: no target applies to it.
        std::printf("ratio store / bare one txn:     insert %.2fx  load %.2fx\n", store.insertMs / batch.insertMs,
                    store.loadMs / batch.loadMs);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        // 1 means a failed run and 2 bad arguments or no folder; a missed target is only printed
        // and still ends with 0.
        return 1;
    }
    return 0;
}
