// The verified pre-transfer backup against the same work done by the sqlite3 and sha256sum
// programs, on the same file in the same run.
//
//   build/bench/bench_handoff_backup [rawpacket rows]     (default 1000000)
//
// backupClassicDatabase reserves the file, writes it with VACUUM INTO, checks its integrity,
// digests both databases row by row under one read snapshot and syncs the copy. The baseline runs
// `sqlite3 live "VACUUM INTO 'copy'"`, `sqlite3 copy "PRAGMA integrity_check"` and
// `sha256sum live copy`. Prints both times and the ratio (target: at most 4).

#include "BenchTarget.h"
#include "app/ClassicDatabase.h"
#include "next/handoff/ClassicDatabaseAccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sqlite3.h>

namespace {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 1000000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Kestrilon.db"));
    const QString sessions = dir.filePath(QStringLiteral("sessions"));
    QDir().mkpath(sessions);
    {
        ClassicDatabase classic(db);
        if (!classic.createTables()) {
            std::fprintf(stderr, "classic tables failed\n");
            return 1;
        }
    }
    sqlite3 *handle = nullptr;
    sqlite3_open(db.toUtf8().constData(), &handle);
    const QByteArray fill = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
        "INSERT INTO rawpacket(sessionID,time,bvp,gsr,temp,resp,resp2,bheg,pressure,key) "
        "SELECT 1+i/50000, i*8, 30000+i%977, 4000+i%311, 3300, 2000+i%97, 2100+i%89, 500, 120+i%13, i%3 FROM n")
                                .arg(rows)
                                .toUtf8();
    if (sqlite3_exec(handle, fill.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(handle));
        return 1;
    }
    sqlite3_close(handle);

    QElapsedTimer timer;
    timer.start();
    QString backup;
    {
        KestrilonNext::ClassicDatabaseConnection live(db, false);
        backup = KestrilonNext::backupClassicDatabase(live, sessions);
    }
    const double ours = timer.nsecsElapsed() / 1e6;

    const QString copy = dir.filePath(QStringLiteral("copy.db"));
    timer.restart();
    const bool ok = runTool(QStringLiteral("sqlite3"), {db, QStringLiteral("VACUUM INTO '%1'").arg(copy)})
        && runTool(QStringLiteral("sqlite3"), {copy, QStringLiteral("PRAGMA integrity_check")})
        && runTool(QStringLiteral("sha256sum"), {db, copy});
    const double baseline = timer.nsecsElapsed() / 1e6;
    if (!ok) {
        std::fprintf(stderr, "baseline tools failed\n");
        return 1;
    }
    std::printf("rawpacket rows:                     %d\n", rows);
    std::printf("backupClassicDatabase:              %.1f ms\n", ours);
    std::printf("sqlite3 VACUUM INTO + integrity_check + sha256sum: %.1f ms\n", baseline);
    std::printf("ratio:                              %.2f (target <= 4)%s\n", ours / baseline,
                BenchTarget::missed(ours / baseline <= 4));
    return 0;
}
