// The classic start-up check for sessions without raw packets over a large file (5,000,000
// packets in 2,000 sessions, one in ten without packets): the first check on a file made
// without the sessionID index (it makes the index, once), then the check on every later start,
// against the sqlite3 shell on the same file running the one pass over every packet that each
// start made before, and the same probe query as the check, in the same run.
//
//   build/bench/bench_startup_check [raw rows=5000000] [sessions=2000] [rounds=5]

#include "app/ClassicDatabase.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

bool fill(const QString &path, int rows, int sessions)
{
    { ClassicDatabase create(path); }
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    // Sessions recorded one after another, each its block of packets; every tenth has none.
    const int withPackets = sessions - sessions / 10;
    const QByteArray sql = QStringLiteral(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
        "INSERT INTO sessions (id, userID, time) SELECT i, 1 + i % 50, 1600000000 + i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1 - 1) "
        "INSERT INTO rawpacket (sessionID, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key) "
        "SELECT (i * %3 / %1) / 9 * 10 + (i * %3 / %1) % 9 + 1, i, (i * 7919) % 65536, "
        "(i * 104729) % 65536, 30000 + i % 500, (i * 31) % 65536, (i * 37) % 65536, "
        "(i * 41) % 4096, (i * 43) % 65536, i % 3 FROM n;"
        "COMMIT;").arg(rows).arg(sessions).arg(withPackets).toUtf8();
    const bool ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Seconds of one sqlite3 shell run of sql on the file, output discarded; -1 on failure.
double shell(const QString &path, const QString &sql, QString *firstLine = nullptr)
{
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral("sqlite3"), {path, sql});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (firstLine)
        *firstLine = QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    return seconds;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args.at(1).toInt() : 5000000;
    const int sessions = args.size() > 2 ? args.at(2).toInt() : 2000;
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 5;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.path().toUtf8());
    const QString path = dir.filePath(QStringLiteral("Kestrilon.db"));
    if (!fill(path, rows, sessions)) {
        std::fprintf(stderr, "database not filled\n");
        return 1;
    }

    const QString onePass = QStringLiteral(
        "SELECT count(*), group_concat(id) FROM (SELECT id FROM sessions WHERE id NOT IN (SELECT "
        "DISTINCT sessionID FROM rawpacket WHERE sessionID IS NOT NULL) ORDER BY id);");
    const QString probe = QStringLiteral(
        "SELECT count(*), group_concat(id) FROM (SELECT id FROM sessions WHERE NOT EXISTS (SELECT 1 "
        "FROM rawpacket WHERE rawpacket.sessionID = sessions.id) ORDER BY id);");
    QString expected;
    const double beforeShell = shell(path, onePass, &expected);

    QVector<int> ids;
    QElapsedTimer timer;
    timer.start();
    {
        ClassicDatabase db(path);
        if (!db.sessionsWithoutRawPackets(ids)) {
            std::fprintf(stderr, "first check failed\n");
            return 1;
        }
    }
    const double first = timer.nsecsElapsed() / 1e9;

    QVector<double> ours, passes, probes;
    for (int r = 0; r < rounds; ++r) {
        timer.restart();
        ClassicDatabase db(path);
        if (!db.sessionsWithoutRawPackets(ids)) {
            std::fprintf(stderr, "check failed\n");
            return 1;
        }
        ours.append(timer.nsecsElapsed() / 1e9);
        QString answer;
        passes.append(shell(path, onePass, &answer));
        if (answer != expected) {
            std::fprintf(stderr, "one pass differs\n");
            return 1;
        }
        probes.append(shell(path, probe, &answer));
        if (answer != expected) {
            std::fprintf(stderr, "probe differs\n");
            return 1;
        }
    }
    QStringList listed;
    for (int id : qAsConst(ids))
        listed << QString::number(id);
    if (QStringLiteral("%1|%2").arg(ids.size()).arg(listed.join(QLatin1Char(','))) != expected) {
        std::fprintf(stderr, "the check's sessions differ from the shell's\n");
        return 1;
    }

    std::printf("raw rows %d, sessions %d (%d without packets), rounds %d\n", rows, sessions,
                int(ids.size()), rounds);
    std::printf("first check (makes the index once)   %8.3f s\n", first);
    std::printf("check, open included (median)        %8.4f s\n", median(ours));
    std::printf("sqlite3: one pass, no index (before)  %8.3f s\n", beforeShell);
    std::printf("sqlite3: one pass, index present      %8.3f s\n", median(passes));
    std::printf("sqlite3: the check's probe query      %8.4f s\n", median(probes));
    std::printf("ratio to the probe query              %8.2f\n", median(ours) / median(probes));
    return 0;
}
