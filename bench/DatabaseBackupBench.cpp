// A verified edition database backup against the shell doing the same copy and checks.
//
//   build/bench/bench_database_backup [MiB] [rounds]     (default 256 MiB, 2 rounds)
//
// Fills a new edition database with sealed examinee records up to the given size, then times
// Store::createDatabaseBackup (copy, three verification walks that open every payload, manifest,
// publication) against `sqlite3 live "VACUUM INTO 'x'"`, `sqlite3 x "PRAGMA integrity_check"`
// and `sha256sum x` in the same run. Prints the best of the rounds and the ratio (target <= 5).

#include "BenchTarget.h"
#include "next/store/Store.h"
#include "next/store/StoreTransaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? std::max(1, atoi(argv[1])) : 256;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(dir.filePath(QStringLiteral("keys"))));
    const QString live = dir.filePath(QStringLiteral("case.ksnext"));
    KestrilonNext::Store store;
    store.open(live, true);
    // 64 KiB of text per record: 4,096 records per 256 MiB.
    const QString bulk = QString(65536, QLatin1Char('x'));
    int records = 0;
    while (QFileInfo(live).size() < mib * 1024 * 1024) {
        KestrilonNext::StoreTransaction transaction(store);
        for (int i = 0; i < 256; ++i, ++records)
            store.insertRecord(QStringLiteral("persons"),
                               QJsonObject{{QStringLiteral("name"), QStringLiteral("Examinee %1").arg(records)},
                                           {QStringLiteral("language"), QStringLiteral("en")},
                                           {QStringLiteral("notes"), bulk}});
        transaction.commit();
    }
    std::printf("edition database %lld bytes, %d sealed records\n",
                static_cast<long long>(QFileInfo(live).size()), records);

    qint64 bestBackup = -1, bestShell = -1;
    for (int r = 0; r < rounds; ++r) {
        const QString parent = dir.filePath(QStringLiteral("round%1").arg(r));
        QDir().mkpath(parent);
        QElapsedTimer t;
        t.start();
        store.createDatabaseBackup(parent);
        const qint64 backup = t.elapsed();
        const QString copy = parent + QStringLiteral("/shell.ksnext");
        t.restart();
        const int rc = QProcess::execute(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("sqlite3 '%1' \"VACUUM INTO '%2'\" && sqlite3 '%2' 'PRAGMA integrity_check' >/dev/null && "
                            "sha256sum '%2' >/dev/null")
                 .arg(live, copy)});
        const qint64 shell = t.elapsed();
        if (rc != 0) {
            std::fprintf(stderr, "shell baseline failed\n");
            return 1;
        }
        bestBackup = bestBackup < 0 ? backup : std::min(bestBackup, backup);
        bestShell = bestShell < 0 ? shell : std::min(bestShell, shell);
    }
    const double ratio = double(bestBackup) / double(std::max<qint64>(1, bestShell));
    std::printf("createDatabaseBackup %lld ms; VACUUM INTO + integrity_check + sha256sum %lld ms; ratio %.2f "
                "(target <= 5)%s\n",
                static_cast<long long>(bestBackup), static_cast<long long>(bestShell), ratio,
                BenchTarget::missed(ratio <= 5));
    return 0;
}
