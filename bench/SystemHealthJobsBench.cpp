// The System Health page's long jobs on an office database:
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_system_health_jobs [incidents=10000] [rounds=3] [raw rows=0]
//       [attachments=0] [--load N]
//
// With attachments above 0 it measures only the facts: that many attachment rows (every second
// one naming a file that exists), then for each round Refresh clicked and the page selected again
// (a reload), with the GUI thread's longest stall from the click until the page shows the facts
// (target: at most 100 ms).
//
// For each round: Create Backup and Validate Backup clicked on the page, with the GUI thread's
// longest stall from the click until the page answers (a 5 ms timer's largest gap, and the click's
// own time) (target: at most 100 ms); then another program's saves (the sqlite3 shell, which
// retries for one second) made one after another while the page's integrity check runs, and while
// a backup runs (target: every save succeeds, each within 1 s), with the time the check and that
// backup took. The same saves beside the sqlite3 shell's own whole-file check (one read
// transaction) show what a long read does to them: nothing, now that the live file runs with
// SQLite's write-ahead log (before it, they ran out of their second).

#include "BenchTarget.h"
#include "BusyLoad.h"
#include "WorkflowBenchDatabase.h"
#include "classic/AskUser.h"
#include "workflow/admin/ui/SystemHealthPage.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sqlite3.h>
#include <thread>
#include <sys/wait.h>

namespace {

const QString kLogin = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench password 1");

class BenchAsk : public AskUser
{
public:
    QString fileToChoose;
    QStringList said;
    void warn(const QString &text) override { said << text; }
    void inform(const QString &text) override { said << text; }
    bool confirm(const QString &) override { return true; }
    bool chooseFolder(const QString &, QString &) override { return false; }
    void warnOver(QWidget *, const QString &, const QString &text) override { said << QStringLiteral("warn: ") + text; }
    void informOver(QWidget *, const QString &, const QString &text) override { said << text; }
    bool chooseOpenFile(const QString &, const QString &, const QString &, QString &chosen) override
    {
        chosen = fileToChoose;
        return !chosen.isEmpty();
    }
    bool confirmTitled(const QString &, const QString &, Answer) override { return true; }
};

QPushButton *buttonOf(QWidget &page, const QString &text)
{
    for (QPushButton *b : page.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// The calling thread's time on a CPU and waiting for one, in nanoseconds, as the kernel counts
// them; both 0 where it does not say.
struct ThreadTimes
{
    qint64 onCpu = 0;
    qint64 waiting = 0;
};

ThreadTimes threadTimes()
{
    ThreadTimes times;
    if (FILE *file = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long onCpu = 0;
        long long waiting = 0;
        if (std::fscanf(file, "%lld %lld", &onCpu, &waiting) == 2) {
            times.onCpu = onCpu;
            times.waiting = waiting;
        }
        std::fclose(file);
    }
    return times;
}

struct Stall
{
    qint64 longest = 0;
    // Within the longest gap: the GUI thread's own work, and its wait for a CPU (the machine's load).
    qint64 onCpu = 0;
    qint64 waiting = 0;
    qint64 click = 0;
    qint64 total = 0;
    // The GUI thread's time on a CPU from the click to the answer.
    qint64 busy = 0;
};

// Clicks the button and runs the event loop until `done`; the longest time the GUI thread did not
// get back to its timer (the click itself included). The loop sleeps until an event comes, as the
// program's own does: one that polled would keep the GUI thread on a CPU, and a loaded machine
// would then take it off for whole time slices.
Stall longestStall(QPushButton *button, const std::function<bool()> &done)
{
    Stall stall;
    QElapsedTimer clock;
    qint64 last = 0;
    ThreadTimes lastTimes;
    const auto gap = [&](qint64 now) {
        const ThreadTimes times = threadTimes();
        if (now - last > stall.longest) {
            stall.longest = now - last;
            stall.onCpu = times.onCpu - lastTimes.onCpu;
            stall.waiting = times.waiting - lastTimes.waiting;
        }
        last = now;
        lastTimes = times;
    };
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] { gap(clock.nsecsElapsed()); });
    const ThreadTimes start = threadTimes();
    lastTimes = start;
    clock.start();
    button->click();
    gap(clock.nsecsElapsed());
    stall.click = stall.longest;
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    stall.total = clock.nsecsElapsed();
    gap(stall.total);
    stall.busy = threadTimes().onCpu - start.onCpu;
    return stall;
}

void printStall(const char *job, const Stall &stall, const QString &outcome = QString())
{
    // Every round is held to the target, not only the worst of them.
    std::printf("  %s: %.1f s to the answer%s, GUI thread's longest stall %.1f ms (target <= 100 ms)%s (on a CPU %.1f "
                "ms, waiting for one %.1f ms; the click itself %.1f ms; GUI thread on a CPU %.0f ms in all)\n",
                job, stall.total / 1e9, outcome.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + outcome + QLatin1Char(')')),
                stall.longest / 1e6, BenchTarget::missed(stall.longest <= 100000000LL), stall.onCpu / 1e6,
                stall.waiting / 1e6, stall.click / 1e6, stall.busy / 1e6);
}

struct Saves
{
    int made = 0;
    int failed = 0;
    qint64 longest = 0;
};

// Another program's saves, one after another, while `running` holds.
Saves savesWhile(const QString &db, const std::function<bool()> &running)
{
    Saves saves;
    const QByteArray command = "sqlite3 -cmd '.timeout 1000' '" + QFile::encodeName(db)
        + "' \"INSERT INTO sync_queue (entity_name, operation_type, payload_text) VALUES ('second copy', "
          "'upsert', 'x');\" >/dev/null 2>&1";
    while (running()) {
        QElapsedTimer clock;
        clock.start();
        const int status = std::system(command.constData());
        saves.longest = std::max(saves.longest, clock.nsecsElapsed());
        ++saves.made;
        if (status != 0)
            ++saves.failed;
    }
    return saves;
}

// `count` attachment rows over the first incident; every second one names a file made in
// `folder`, the others a file that does not exist.
bool addBenchAttachments(const QString &db, const QString &folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    sqlite3 *handle = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return false;
    }
    bool ok = sqlite3_exec(handle, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    ok = ok
        && sqlite3_prepare_v2(handle,
                              "INSERT INTO incident_attachments (incident_id, file_name, storage_reference) "
                              "VALUES (1, ?1, ?2);",
                              -1, &insert, nullptr)
            == SQLITE_OK;
    for (int i = 0; ok && i < count; ++i) {
        const QByteArray name = "attachment-" + QByteArray::number(i) + ".pdf";
        const QByteArray reference = QFile::encodeName(folder + QLatin1Char('/')) + (i % 2 ? "missing-" : "") + name;
        if (i % 2 == 0) {
            QFile file(QFile::decodeName(reference));
            ok = file.open(QIODevice::WriteOnly);
        }
        sqlite3_bind_text(insert, 1, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, reference.constData(), reference.size(), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(handle, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(handle);
    return ok;
}

void printSaves(const char *during, const Saves &saves)
{
    std::printf("  second program's saves during %s: %d made, %d failed, longest %.0f ms\n", during, saves.made,
                saves.failed, saves.longest / 1e6);
}

}

int main(int argc, char **argv)
{
    const int loadProcesses = BusyLoad::takeArgument(argc, argv);
    BusyLoad load(loadProcesses);
    QApplication app(argc, argv);
    const int incidents = argc > 1 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 10000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLatin1(argv[2]).toInt()) : 3;
    const qint64 rawRows = argc > 3 ? std::max<qint64>(0, QString::fromLatin1(argv[3]).toLongLong()) : 0;
    const int attachments = argc > 4 ? std::max(0, QString::fromLatin1(argv[4]).toInt()) : 0;
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.filePath(QStringLiteral("keys")).toUtf8());
    const QString db = benchDatabaseIn(dir);
    QElapsedTimer built;
    built.start();
    if (!makeBenchOffice(db, incidents, WorkflowPasswordHash::hash(kPassword).toUtf8())
        || !addBenchRawPackets(db, rawRows))
        return 1;
    if (attachments > 0 && !addBenchAttachments(db, dir.filePath(QStringLiteral("attachments")), attachments))
        return 1;
    std::printf("%d incidents, %lld raw packets, %d attachments (%.1f MiB, built in %.1f s)\n", incidents, rawRows,
                attachments, QFileInfo(db).size() / 1048576.0, built.nsecsElapsed() / 1e9);

    WorkflowService service(db);
    if (!service.login(kLogin, kPassword).ok) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    BenchAsk ask;
    SystemHealthPage page(&service, nullptr, &ask);
    page.resize(900, 700);
    page.show();
    QCoreApplication::processEvents();
    IntegrityCheckRunner &check = service.integrityCheck();

    if (attachments > 0) {
        BusyLoad::printLoadAverage("at the start");
        // The page selected again: the administration page calls reload() as the section shows.
        QPushButton select;
        QObject::connect(&select, &QPushButton::clicked, &page, [&page] { page.reload(); });
        qint64 worst = 0;
        for (int round = 1; round <= rounds; ++round) {
            std::printf("round %d\n", round);
            const Stall refresh = longestStall(buttonOf(page, QStringLiteral("Refresh")), [&] { return !page.isCounting(); });
            printStall("Refresh, until the facts show", refresh);
            const Stall reload = longestStall(&select, [&] { return !page.isCounting(); });
            printStall("section selected again, until the facts show", reload);
            worst = std::max({worst, refresh.longest, reload.longest});
            while (check.isRunning())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        if (!ask.said.isEmpty())
            std::printf("the page said: %s\n", qPrintable(ask.said.join(QStringLiteral(" / "))));
        std::printf("worst GUI stall %.1f ms (target <= 100 ms)%s\n", worst / 1e6,
                    BenchTarget::missed(worst <= 100000000LL));
        BusyLoad::printLoadAverage("at the end");
        return 0;
    }

    int savesMade = 0;
    int baselineFailed = 0;
    // What a long read does: the shell's whole-file check in one read transaction.
    {
        std::atomic<bool> checking{true};
        std::thread shell([&] {
            const QByteArray command =
                "sqlite3 '" + QFile::encodeName(db) + "' 'PRAGMA integrity_check;' >/dev/null 2>&1";
            std::system(command.constData());
            checking = false;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Saves baseline = savesWhile(db, [&] { return bool(checking); });
        printSaves("the sqlite3 shell's own integrity check (baseline)", baseline);
        savesMade += baseline.made;
        baselineFailed = baseline.failed;
        shell.join();
    }

    // A job's answer: a published backup is said only once the facts counted after it show, so
    // the job's own end is not yet the answer.
    const auto answered = [&page] { return !page.isBusy() && !page.isCounting(); };
    qint64 worstStall = 0;
    int failedSaves = 0;
    qint64 longestSave = 0;
    QVector<qint64> checkTimes;
    QVector<qint64> backupTimes;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d\n", round);
        ask.said.clear();
        const Stall backupStall = longestStall(buttonOf(page, QStringLiteral("Create Backup")), answered);
        if (ask.said.isEmpty() || ask.said.last().startsWith(QStringLiteral("warn"))) {
            std::fprintf(stderr, "backup failed: %s\n", qPrintable(ask.said.join(QStringLiteral(" / "))));
            return 1;
        }
        const QString backup = ask.said.last().section(QLatin1Char('\n'), 1).remove(QChar(0x202A)).remove(QChar(0x202C))
                                   .remove(QChar(0x2066)).remove(QChar(0x2069));
        printStall("Create Backup", backupStall);
        ask.fileToChoose = backup;
        ask.said.clear();
        const Stall validateStall = longestStall(buttonOf(page, QStringLiteral("Validate Backup")), answered);
        printStall("Validate Backup", validateStall,
                   ask.said.isEmpty()                             ? QStringLiteral("no answer")
                       : ask.said.last().startsWith(QStringLiteral("warn")) ? QStringLiteral("refused")
                                                                    : QStringLiteral("verified"));
        worstStall = std::max({worstStall, backupStall.longest, validateStall.longest});

        // Saves while the page's integrity check runs (Refresh takes a new verdict), timed from
        // the click to the check's end.
        std::atomic<bool> checking{true};
        Saves duringCheck;
        std::thread checkSaver([&] { duringCheck = savesWhile(db, [&] { return bool(checking); }); });
        const int started = check.checksStarted();
        QElapsedTimer checkClock;
        checkClock.start();
        buttonOf(page, QStringLiteral("Refresh"))->click();
        while (check.checksStarted() == started)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        while (check.isWorking())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const qint64 checkTook = checkClock.nsecsElapsed();
        checking = false;
        checkSaver.join();
        while (check.isRunning() || check.isWaitingForIdle())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        std::printf("  integrity check: %.1f s from Refresh to its end\n", checkTook / 1e9);
        printSaves("the integrity check", duringCheck);

        // Saves while a backup runs; the page's loop runs on a thread of its own here.
        std::atomic<bool> backingUp{true};
        Saves duringBackup;
        ask.said.clear();
        std::thread saver([&] { duringBackup = savesWhile(db, [&] { return bool(backingUp); }); });
        QElapsedTimer backupClock;
        backupClock.start();
        buttonOf(page, QStringLiteral("Create Backup"))->click();
        while (!answered())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const qint64 backupTook = backupClock.nsecsElapsed();
        backingUp = false;
        saver.join();
        std::printf("  Create Backup beside the saves: %.1f s from the click to the answer\n", backupTook / 1e9);
        printSaves("a backup", duringBackup);
        checkTimes << checkTook;
        backupTimes << backupTook;
        if (ask.said.isEmpty() || ask.said.last().startsWith(QStringLiteral("warn"))) {
            std::printf("  the backup beside the saves answered: %s\n", qPrintable(ask.said.join(QStringLiteral(" / "))));
        } else {
            // Published: its manifest's digest against sha256sum's of the file.
            const QString published = ask.said.last().section(QLatin1Char('\n'), 1).remove(QChar(0x202A))
                                          .remove(QChar(0x202C)).remove(QChar(0x2066)).remove(QChar(0x2069));
            QFile manifest(published + QStringLiteral(".manifest.txt"));
            const QByteArray receipt = manifest.open(QIODevice::ReadOnly) ? manifest.readAll() : QByteArray();
            QProcess sum;
            sum.start(QStringLiteral("sha256sum"), {published});
            sum.waitForFinished(-1);
            const QByteArray digest = sum.readAllStandardOutput().left(64);
            std::printf("  the backup beside the saves: manifest digest %s sha256sum's\n",
                        !digest.isEmpty() && receipt.contains("SHA256=" + digest + "\r\n") ? "equals" : "DIFFERS FROM");
        }
        failedSaves += duringCheck.failed + duringBackup.failed;
        savesMade += duringCheck.made + duringBackup.made;
        longestSave = std::max({longestSave, duringCheck.longest, duringBackup.longest});
    }
    {
        // Every save the second program made is in the file.
        QProcess count;
        count.start(QStringLiteral("sqlite3"),
                    {db, QStringLiteral("SELECT count(*) FROM sync_queue WHERE entity_name='second copy';")});
        count.waitForFinished(-1);
        std::printf("second program's rows in the database: %s (saves made %d, failed %d)\n",
                    count.readAllStandardOutput().trimmed().constData(), savesMade, failedSaves + baselineFailed);
    }
    std::printf("worst GUI stall %.1f ms (target <= 100 ms)%s; second program's saves failed %d (target <= 0)%s, "
                "longest %.0f ms (target <= 1000 ms)%s\n",
                worstStall / 1e6, BenchTarget::missed(worstStall <= 100000000LL), failedSaves,
                BenchTarget::missed(failedSaves == 0), longestSave / 1e6, BenchTarget::missed(longestSave <= 1000000000LL));
    std::sort(checkTimes.begin(), checkTimes.end());
    std::sort(backupTimes.begin(), backupTimes.end());
    std::printf("integrity check %.1f-%.1f s, Create Backup beside the saves %.1f-%.1f s\n", checkTimes.first() / 1e9,
                checkTimes.last() / 1e9, backupTimes.first() / 1e9, backupTimes.last() / 1e9);
    return 0;
}
