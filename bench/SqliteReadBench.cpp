// Reads 1,000,000 rawpacket rows and has the sqlite3 shell run the same query on the same file
// to /dev/null, in the same run; prints both times, their ratio (target: at most 2) and peak
// memory (getrusage ru_maxrss). The reader is ClassicDatabase::rawPackets (typed cells, the
// default) or SqliteConnection::fetchRows (every cell as text, for comparison); one reader per
// run, so that the peak is that reader's.
//
//   build/bench/bench_sqlite_read [rows] [rounds] [typed|text]

#include "BenchTarget.h"
#include "app/ClassicDatabase.h"
#include "app/SqliteConnection.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Both the shell and readThroughConnection run this exact text, so those two are compared on the
// same columns and rows. The filter picks session 1, which fillDatabase gives exactly the
// requested number of rows.
const char query[] = "SELECT id, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key FROM "
                     "rawpacket WHERE sessionID=1;";

// ru_maxrss is a high-water mark, in KiB on Linux, and never falls during a process's life. For
// RUSAGE_CHILDREN it is the largest single child already waited for, not a sum.
long maxRssKiB(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// The scoped ClassicDatabase makes the tables and is destroyed before the plain connection opens,
// since the inserts need rawpacket to exist. The modulo keeps values in range: row 9 gets time 153
// and bvp 71271 % 65536 = 5735. The lone session 2 row must not be read back, or the row count in
// main would be one too many.
bool fillDatabase(const QString &path, int rows)
{
    { ClassicDatabase create(path); }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // Realistic shapes: a steadily rising time and 16-bit channel values.
    const QByteArray fill = QStringLiteral(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key) "
        "SELECT 1, i * 17, (i * 7919) % 65536, (i * 104729) % 65536, 30000 + i % 500, "
        "(i * 31) % 65536, (i * 37) % 65536, (i * 41) % 4096, (i * 43) % 65536, i % 3 FROM n;"
        "INSERT INTO rawpacket (sessionID, time, bvp) VALUES (2, 1, 1);"
        "COMMIT;").arg(rows).toUtf8();
    // The explicit transaction in the text makes all the inserts one commit instead of one per
    // statement. sqlite3_exec stops at the first error, and closing then rolls back what was not
    // committed.
    const bool ok = sqlite3_exec(db, fill.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The time covers opening the database and filling both vectors, but not freeing them, because it
// is taken before the locals are destroyed. A failed read reports -1 rows, which can't match the
// expected count of at least 1.
qint64 readTyped(const QString &path, int *rowCount)
{
    QElapsedTimer timer;
    timer.start();
    ClassicDatabase database(path);
    QVector<int> times;
    QVector<ClassicDatabase::ChartRow> rows;
    const bool ok = database.rawPackets(1, times, rows);
    const qint64 elapsed = timer.nsecsElapsed();
    *rowCount = ok ? rows.size() : -1;
    return elapsed;
}

qint64 readThroughConnection(const QString &path, int *rowCount)
{
    QElapsedTimer timer;
    timer.start();
    SqliteConnection connection(path);
    SqliteRowSet rows;
    const bool ok = connection.fetchRows(connection.prepare(QString::fromLatin1(query)), rows,
                                         ClassicDatabase::rawPacketLimit);
    const qint64 elapsed = timer.nsecsElapsed();
    *rowCount = ok ? rows.size() : -1;
    return elapsed;
}

// The timer starts before the process does, so launching the shell counts, just as opening the
// file counts for the readers. Returns -1 if it doesn't finish within ten minutes or exits with an
// error.
qint64 readThroughShell(const QString &shell, const QString &path)
{
    QProcess process;
    process.setProgram(shell);
    process.setArguments({QStringLiteral("-csv"), path, QString::fromLatin1(query)});
    process.setStandardOutputFile(QStringLiteral("/dev/null"));
    QElapsedTimer timer;
    timer.start();
    process.start();
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument ends up as 1 row, not the
    // default.
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    // Only the exact word "text" selects fetchRows; anything else reads typed cells.
    const bool typed = argc <= 3 || qstrcmp(argv[3], "text") != 0;
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::fprintf(stderr, "sqlite3 shell not found\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Kestrilon.db"));
    if (!dir.isValid() || !fillDatabase(path, rows)) {
        std::fprintf(stderr, "could not build the database\n");
        return 1;
    }
    // Taken after the fill, so the peak printed at the end can be told apart from what building
    // the database already needed.
    const long rssBefore = maxRssKiB(RUSAGE_SELF);

    // Both readers see the file in the page cache: one unmeasured pass of the shell first.
    readThroughShell(shell, path);
    QVector<qint64> ours, theirs;
    int rowCount = 0;
    for (int round = 0; round < rounds; ++round) {
        // Reader and shell alternate within a round, so a slow spell of the machine tends to touch
        // both.
        ours.append(typed ? readTyped(path, &rowCount) : readThroughConnection(path, &rowCount));
        theirs.append(readThroughShell(shell, path));
        if (rowCount != rows || theirs.last() < 0) {
            std::fprintf(stderr, "read failed (rows %d of %d)\n", rowCount, rows);
            return 1;
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // With 5 rounds this is the third smallest time; with an even number, such as 4, it is the
    // upper of the middle two.
    const double oursMs = ours.at(ours.size() / 2) / 1e6;
    const double theirsMs = theirs.at(theirs.size() / 2) / 1e6;

    std::printf("rows read:                    %d\n", rowCount);
    std::printf("%-30s%.1f ms (median of %d)\n",
                typed ? "ClassicDatabase::rawPackets:" : "SqliteConnection::fetchRows:", oursMs,
                rounds);
    std::printf("sqlite3 -csv > /dev/null:     %.1f ms (median of %d)\n", theirsMs, rounds);
    std::printf("ratio:                        %.2fx (target <= 2x)%s\n", oursMs / theirsMs,
                BenchTarget::missed(oursMs / theirsMs <= 2));
    std::printf("peak RSS of this process:     %.1f MiB (%.1f MiB before reading)\n",
                maxRssKiB(RUSAGE_SELF) / 1024.0, rssBefore / 1024.0);
    std::printf("peak RSS of the sqlite3 shell: %.1f MiB\n", maxRssKiB(RUSAGE_CHILDREN) / 1024.0);
    // A ratio above 2 still exits with 0; only a failed setup or read gives 1.
    return 0;
}
