// How long the window's thread is held in the session list (Edit Sessions / Review Session) over
// 25,002 sessions with a chart file each, in the shown dialog: every event the thread handles is
// timed, and a round's figure is the longest of them (or of the direct call that starts it). The
// rounds: opening the dialog until its list is shown, one key (it only starts the typing pause),
// the search the pause runs until its answer is shown and painted — keeping every session but the
// oldest after a list of one, the same replacing a list of every session, keeping only the oldest —
// and closing the dialog (a first dialog is opened and closed untimed). Each round's figure has its target (<= 100 ms) for the median and for the
// worst round alike. Beside them, without a target: the thread's time on a CPU in that longest hold
// (the rest of it waits for a CPU), how long each search took to be shown, the SQL
// search alone (it runs on the list's worker) and the sqlite3 shell running the list's join.
//   bench_session_list [sessions=25002] [rounds=7] [--load N]
// --load N runs it beside N busy processes (see BusyLoad.h).
#include "app/ClassicDatabase.h"
#include "bench/BenchTarget.h"
#include "bench/BusyLoad.h"
#include "classic/SessionList.h"
#include "classic/ui/EditSessions.h"
#include "classic/ui/EditSessionsModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double worst(const QVector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Times every event the window's thread handles at the outermost level.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        if (msSince(t) > longest) {
            longest = msSince(t);
            longestCpu = threadCpuMs() - cpu;
        }
        return handled;
    }
    // The longest event's wall time and the thread's time on a CPU in it.
    double longest = 0;
    double longestCpu = 0;

private:
    int m_depth = 0;
};

}

int main(int argc, char **argv)
{
    const int load = BusyLoad::takeArgument(argc, argv);
    BusyLoad busy(load);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.path().toUtf8());
    TimedApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 25002;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 7;
    BusyLoad::printLoadAverage("at the start");
    const QString path = dir.filePath("Kestrilon.db");
    const QString sessions = dir.filePath("sessions") + "/";
    QDir().mkpath(sessions);
    const int customers = 2500;
    ClassicDatabase db(path);
    // Customer 1 holds only the oldest session; the others share the rest.
    if (!db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                   "INSERT INTO customer (id, name, note) SELECT i, 'Customer ' || i, 'note' FROM n")
                        .arg(customers))
        || !db.execute(QStringLiteral("UPDATE customer SET name = 'Oldest examinee' WHERE id = 1"))
        || !db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                      "INSERT INTO sessions (id, userId, time) SELECT i, CASE WHEN i = 1 THEN 1 "
                                      "ELSE 2 + (i * 7) % %2 END, 1600000000 + i * 37 FROM n")
                           .arg(count)
                           .arg(customers - 1))) {
        std::fprintf(stderr, "could not fill the database\n");
        return 1;
    }
    for (int id = 1; id <= count; ++id) {
        QFile chart(sessions + QString::number(id));
        if (!chart.open(QIODevice::WriteOnly) || !chart.resize(qint64(26) * 60 * (id % 3600))) {
            std::fprintf(stderr, "could not make chart file %d\n", id);
            return 1;
        }
    }

    const int listed = std::min(count, ClassicDatabase::sessionListLimit);
    const int everyButOldest = std::min(count - 1, ClassicDatabase::sessionListLimit);
    bool measured = true;
    std::unique_ptr<EditSessions> dialog;
    QTableView *table = nullptr;
    EditSessionsModel *model = nullptr;
    // Until the newest search's answer is shown and the rows in view are painted.
    const auto settle = [&] {
        while (dialog->isSearching())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    const auto checkShown = [&](int wanted, const char *what) {
        if (model->rowCount() != wanted || (wanted > 0 && model->textsMade() == 0)) {
            std::fprintf(stderr, "%s: %d rows (not %d), %d texts made\n", what, model->rowCount(), wanted,
                         model->textsMade());
            measured = false;
        }
    };
    // One round: the longest hold of the window's thread, and how long until the rows were shown.
    // Of each round: the longest hold, the thread's time on a CPU in it, and how long until shown.
    struct Rounds
    {
        QVector<double> holds, onCpu, shown;
    };
    const auto round = [&](const std::function<void()> &start, Rounds &rounds) {
        app.longest = 0;
        app.longestCpu = 0;
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        start();
        const double call = msSince(t);
        const double callCpu = threadCpuMs() - cpu;
        if (dialog)
            settle();
        rounds.shown << msSince(t);
        rounds.holds << std::max(call, app.longest);
        rounds.onCpu << (call >= app.longest ? callCpu : app.longestCpu);
    };

    // One dialog opened, shown and closed untimed first: the process's first widget loads the fonts
    // and the style, which the program has done long before it opens this list.
    int sessionId = -1;
    dialog.reset(new EditSessions(&db, &sessionId, sessions));
    dialog->show();
    settle();
    dialog.reset();

    Rounds open, key, afterOne, afterEvery, oldestOnly, close;
    QVector<double> listRead, shell;
    for (int r = 0; r < rounds && measured; ++r) {
        round(
            [&] {
                dialog.reset(new EditSessions(&db, &sessionId, sessions));
                dialog->show();
                table = dialog->findChild<QTableView *>(QStringLiteral("sessionsTable"));
                model = table ? qobject_cast<EditSessionsModel *>(table->model()) : nullptr;
            },
            open);
        if (!model) {
            std::fprintf(stderr, "no session table\n");
            return 1;
        }
        checkShown(listed, "open");
        auto *filter = dialog->findChild<QLineEdit *>(QStringLiteral("sessionsEdit"));

        // One key: what the window's thread does before the pause ends.
        round([&] { filter->setText(r % 2 ? QStringLiteral("Cus") : QStringLiteral("Cu")); }, key);

        // The searches the pause runs.
        round([&] { dialog->fillSessionsTable(QStringLiteral("Oldest")); }, oldestOnly);
        checkShown(1, "oldest");
        round([&] { dialog->fillSessionsTable(QStringLiteral("Customer")); }, afterOne);
        checkShown(everyButOldest, "every session after one");
        round([&] { dialog->fillSessionsTable(QStringLiteral("Custom")); }, afterEvery);
        checkShown(everyButOldest, "every session again");

        round([&] { dialog.reset(); }, close);

        // The search itself, as the worker runs it.
        QElapsedTimer t;
        t.start();
        const SessionList::Found found = SessionList::search(db, QStringLiteral("Customer"));
        listRead << msSince(t);
        if (found.ids.size() != everyButOldest) {
            std::fprintf(stderr, "search: %d rows\n", int(found.ids.size()));
            measured = false;
        }

        QProcess sqlite;
        sqlite.setStandardOutputFile(QStringLiteral("/dev/null"));
        t.restart();
        sqlite.start(QStringLiteral("sqlite3"),
                     {path, QStringLiteral("SELECT s.id, c.name, s.time FROM sessions s LEFT JOIN customer c "
                                           "ON c.id = s.userID WHERE instr(c.name, 'Customer') "
                                           "ORDER BY s.time DESC, s.id DESC LIMIT %1").arg(listed)});
        if (!sqlite.waitForFinished(-1) || sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed\n");
            return 1;
        }
        shell << msSince(t);
    }
    if (!measured)
        return 1;

    bool met = true;
    const auto line = [&met](const char *what, const Rounds &rounds, bool shows) {
        const double m = median(rounds.holds);
        const double w = worst(rounds.holds);
        met = met && m <= 100 && w <= 100;
        std::printf("%-44s longest hold %7.1f ms (target <= 100 ms)%s, worst round %7.1f ms (target <= 100 ms)%s",
                    what, m, BenchTarget::missed(m <= 100), w, BenchTarget::missed(w <= 100));
        std::printf("; on a CPU %.1f ms, worst %.1f ms", median(rounds.onCpu), worst(rounds.onCpu));
        if (shows)
            std::printf("; shown after %.1f ms, worst %.1f ms", median(rounds.shown), worst(rounds.shown));
        std::printf("\n");
    };
    std::printf("sessions %d customers %d rounds %d --load %d (medians of the rounds, then the worst round)\n", count,
                customers, rounds, load);
    line("open the dialog, its list of every session", open, true);
    line("one key (starts the pause)", key, false);
    line("search at the pause, oldest only", oldestOnly, true);
    line("search at the pause, every session after one", afterOne, true);
    line("the same, replacing every session", afterEvery, true);
    line("close the dialog", close, false);
    std::printf("the SQL search alone (on the worker)         %7.1f ms, worst %.1f ms\n", median(listRead),
                worst(listRead));
    std::printf("sqlite3 shell join, %d rows               %7.1f ms\n", listed, median(shell));
    std::printf("every target met: %s\n", met ? "yes" : "no");
    BusyLoad::printLoadAverage("at the end");
    return 0;
}
