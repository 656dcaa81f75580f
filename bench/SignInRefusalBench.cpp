// A refused sign-in against a wrong password: a name that has no Argon2id hash to verify must
// answer about as slowly as one that has, so that the time does not tell which names exist.
//
//   build/bench/bench_sign_in_refusal [pairs=15]
//
// Tries are interleaved in pairs (refused, wrong password) and the median of the pairs' ratios of
// the signing-in thread's processor time is printed per refused kind (target: within 0.8-1.2),
// with the mean wall times beside it.

#include "BenchTarget.h"
#include "tests/workflow/repositories/WorkflowTestDatabase.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

bool addUser(const QString &path, const char *login, const QString &hash, const char *salt, int active)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *s = nullptr;
    bool ok = sqlite3_prepare_v2(db,
                                 "INSERT INTO workflow_users (display_name, login_name, password_hash, "
                                 "password_salt, active_flag) VALUES (?1, ?1, ?2, ?3, ?4);",
                                 -1, &s, nullptr)
        == SQLITE_OK;
    if (ok) {
        const QByteArray h = hash.toUtf8();
        sqlite3_bind_text(s, 1, login, -1, SQLITE_TRANSIENT);
        if (hash.isNull())
            sqlite3_bind_null(s, 2);
        else
            sqlite3_bind_text(s, 2, h.constData(), h.size(), SQLITE_TRANSIENT);
        if (salt)
            sqlite3_bind_text(s, 3, salt, -1, SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(s, 3);
        sqlite3_bind_int(s, 4, active);
        ok = sqlite3_step(s) == SQLITE_DONE;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return ok;
}

qint64 spent(WorkflowService &service, const QString &login, qint64 &wallNs)
{
    timespec before{}, after{};
    QElapsedTimer wall;
    wall.start();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    const WorkflowResult r = service.login(login, QStringLiteral("correct horse 8"));
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    wallNs = wall.nsecsElapsed();
    const qint64 cpu = (qint64(after.tv_sec) - qint64(before.tv_sec)) * 1000000000 + (after.tv_nsec - before.tv_nsec);
    return r.ok ? -1 : cpu;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    WorkflowTestDatabase db;
    if (!db.isValid()) {
        std::fprintf(stderr, "database not built: %s\n", qPrintable(WorkflowTestDatabase::setupError()));
        return 1;
    }
    const QString hash = WorkflowPasswordHash::hash(QStringLiteral("correct horse 7"));
    if (hash.isEmpty() || !addUser(db.path(), "alice", hash, "salt-a", 1)
        || !addUser(db.path(), "inactive", hash, "salt-i", 0)
        || !addUser(db.path(), "nopass", QString(), nullptr, 1)
        || !addUser(db.path(), "neither", QStringLiteral("plain-text-password"), "salt-n", 1)) {
        std::fprintf(stderr, "users not added\n");
        return 1;
    }
    WorkflowService service(db.path());
    int failures = 0;
    for (const char *name : {"bob", "inactive", "nopass", "neither"}) {
        QVector<double> ratios;
        qint64 refusedWall = 0, wrongWall = 0;
        for (int i = 0; i < pairs; ++i) {
            qint64 a = 0, b = 0;
            const qint64 refused = spent(service, QString::fromLatin1(name), a);
            const qint64 wrong = spent(service, QStringLiteral("alice"), b);
            if (refused <= 0 || wrong <= 0) {
                std::fprintf(stderr, "a sign-in was not refused\n");
                return 1;
            }
            ratios << double(refused) / double(wrong);
            refusedWall += a;
            wrongWall += b;
        }
        std::sort(ratios.begin(), ratios.end());
        const double median = ratios.at(ratios.size() / 2);
        const bool met = median > 0.8 && median < 1.2;
        failures += met ? 0 : 1;
        std::printf("%-9s median processor-time ratio %.3f (target > 0.8, < 1.2)%s; mean wall %.1f ms refused, "
                    "%.1f ms wrong password\n",
                    name, median, BenchTarget::missed(met), refusedWall / (pairs * 1e6), wrongWall / (pairs * 1e6));
    }
    // Every sign-in was refused and measured; a ratio outside its bounds is printed above.
    if (failures > 0)
        std::printf("%d of the refused kinds outside 0.8-1.2 (target missed)\n", failures);
    return 0;
}
