// The workflow database backup against the same work done by the sqlite3 and sha256sum
// programs, on the same database in the same run.
//
//   build/bench/bench_workflow_backup [MiB] [rounds]     (default 256 MiB, 3 rounds)
//
// createBackup reserves the name, copies the live database with SQLite's online backup,
// checks the copy's integrity and tables, publishes it without replacing anything, and writes
// its manifest with the SHA-256 of the copy. The baseline runs `sqlite3 db ".backup copy"`,
// `sqlite3 copy "PRAGMA integrity_check"` and `sha256sum copy`. Prints the best time of each
// and the ratio (target: at most 1.5).

#include "BenchTarget.h"
#include "WorkflowBenchDatabase.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int mib = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 256;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 3;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString db = dir.filePath(QStringLiteral("Kestrilon.db"));
    if (!migrateBenchDatabase(db))
        return 1;
    sqlite3 *handle = nullptr;
    sqlite3_open(QFile::encodeName(db).constData(), &handle);
    const QString hash = WorkflowPasswordHash::hash(QStringLiteral("bench password"));
    const QByteArray fill = QStringLiteral(
        "INSERT INTO workflow_users (display_name, login_name, password_hash, password_salt) "
        "VALUES ('Bench Admin', 'bench', '%1', 's');"
        "INSERT INTO workflow_user_roles (workflow_user_id, role_code) VALUES (1, 'admin');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%2) "
        "INSERT INTO sync_queue (entity_name, operation_type, payload_text) "
        "SELECT 'bench', 'upsert', randomblob(1900) FROM n;")
                                .arg(hash)
                                .arg(qint64(mib) * 1024 * 1024 / 2048)
                                .toUtf8();
    if (sqlite3_exec(handle, fill.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fill failed: %s\n", sqlite3_errmsg(handle));
        return 1;
    }
    sqlite3_close(handle);
    std::printf("database: %lld bytes\n", static_cast<long long>(QFileInfo(db).size()));

    WorkflowService service(db);
    if (!service.login(QStringLiteral("bench"), QStringLiteral("bench password")).ok) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    qint64 best = -1;
    qint64 baseline = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QString backup;
        const WorkflowResult made = service.createBackup(backup);
        const qint64 ours = timer.nsecsElapsed();
        if (!made.ok) {
            std::fprintf(stderr, "createBackup failed: %s\n", qPrintable(made.message));
            return 1;
        }
        const QString copy = dir.filePath(QStringLiteral("copy-%1.db").arg(round));
        timer.restart();
        if (!runTool(QStringLiteral("sqlite3"), {db, QStringLiteral(".backup '%1'").arg(copy)})
            || !runTool(QStringLiteral("sqlite3"), {copy, QStringLiteral("PRAGMA integrity_check")})
            || !runTool(QStringLiteral("sha256sum"), {copy})) {
            std::fprintf(stderr, "baseline tools failed\n");
            return 1;
        }
        const qint64 theirs = timer.nsecsElapsed();
        std::printf("round %d: createBackup %.3f s, sqlite3+sha256sum %.3f s\n", round + 1,
                    ours / 1e9, theirs / 1e9);
        best = best < 0 ? ours : std::min(best, ours);
        baseline = baseline < 0 ? theirs : std::min(baseline, theirs);
        QFile::remove(backup);
        QFile::remove(backup + QStringLiteral(".manifest.txt"));
        QFile::remove(copy);
    }
    const double ratio = double(best) / double(baseline);
    std::printf("best: createBackup %.3f s, baseline %.3f s, ratio %.2f (target <= 1.5)%s\n", best / 1e9,
                baseline / 1e9, ratio, BenchTarget::missed(ratio <= 1.5));
    return 0;
}
