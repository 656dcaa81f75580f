// What the window's thread holds per key in the session list (Edit Sessions / Review Session) over
// 25,002 sessions with a chart file each: the key itself (it only starts the typing pause) and the
// search the pause then runs (the SQL search over every session with the names joined in, and the
// table, whose dates and lengths are made as rows are shown, laid out and painted in the shown
// dialog), for a filter that keeps every session (after a list of one and after a list of every
// session) and one that keeps only the oldest; beside them `sqlite3` running the list's join.
//   bench_session_list [sessions=25002] [rounds=7]
#include "app/ClassicDatabase.h"
#include "bench/BenchTarget.h"
#include "classic/SessionList.h"
#include "classic/ui/EditSessions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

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
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.path().toUtf8());
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 25002;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 7;
    const QString path = dir.filePath("Kestrilon.db");
    const QString sessions = dir.filePath("sessions") + "/";
    QDir().mkpath(sessions);
    const int customers = 2500;
    ClassicDatabase db(path);
    // Customer 1 holds only the oldest session; the others share the rest.
    db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO customer (id, name, note) SELECT i, 'Customer ' || i, 'note' FROM n").arg(customers));
    db.execute(QStringLiteral("UPDATE customer SET name = 'Oldest examinee' WHERE id = 1"));
    db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO sessions (id, userId, time) SELECT i, CASE WHEN i = 1 THEN 1 "
                              "ELSE 2 + (i * 7) % %2 END, 1600000000 + i * 37 FROM n")
                   .arg(count).arg(customers - 1));
    for (int id = 1; id <= count; ++id) {
        QFile chart(sessions + QString::number(id));
        chart.open(QIODevice::WriteOnly);
        chart.resize(qint64(26) * 60 * (id % 3600));
    }

    QVector<double> key, afterEveryRow, everyRow, oldestOnly, listRead, shell;
    int sessionId = -1;
    EditSessions dialog(&db, &sessionId, sessions);
    // Shown, so that each search's figure holds the layout and paint of the rows it shows.
    dialog.show();
    QApplication::processEvents();
    auto *filter = dialog.findChild<QLineEdit *>(QStringLiteral("sessionsEdit"));
    auto *table = dialog.findChild<QTableView *>(QStringLiteral("sessionsTable"));
    const auto checkRows = [&](int wanted, const char *what) {
        if (!table || table->model()->rowCount() != wanted)
            std::fprintf(stderr, "%s: %d rows, not %d\n", what, table ? table->model()->rowCount() : -1, wanted);
    };
    const int listed = std::min(count, ClassicDatabase::sessionListLimit);
    for (int r = 0; r < rounds; ++r) {
        // One key: what the window's thread does before the pause ends.
        QElapsedTimer t;
        t.start();
        filter->setText(r % 2 ? QStringLiteral("Cus") : QStringLiteral("Cu"));
        key << t.nsecsElapsed() / 1e6;

        // The search the pause runs, keeping every session but the oldest.
        t.restart();
        dialog.fillSessionsTable(QStringLiteral("Customer"));
        QApplication::processEvents();
        everyRow << t.nsecsElapsed() / 1e6;
        checkRows(std::min(count - 1, ClassicDatabase::sessionListLimit), "every row");

        // Again, now replacing a list of every session.
        t.restart();
        dialog.fillSessionsTable(QStringLiteral("Customer"));
        QApplication::processEvents();
        afterEveryRow << t.nsecsElapsed() / 1e6;

        // Of which the search itself (the rows' dates and lengths are made as they are shown).
        t.restart();
        const SessionList::Found found = SessionList::search(db, QStringLiteral("Customer"));
        listRead << t.nsecsElapsed() / 1e6;
        if (found.ids.size() != std::min(count - 1, ClassicDatabase::sessionListLimit))
            std::fprintf(stderr, "search: %d rows\n", int(found.ids.size()));

        t.restart();
        dialog.fillSessionsTable(QStringLiteral("Oldest"));
        QApplication::processEvents();
        oldestOnly << t.nsecsElapsed() / 1e6;
        checkRows(1, "oldest");

        QProcess sqlite;
        sqlite.setStandardOutputFile(QStringLiteral("/dev/null"));
        t.restart();
        sqlite.start(QStringLiteral("sqlite3"),
                     {path, QStringLiteral("SELECT s.id, c.name, s.time FROM sessions s LEFT JOIN customer c "
                                           "ON c.id = s.userID WHERE instr(c.name, 'Customer') "
                                           "ORDER BY s.time DESC, s.id DESC LIMIT %1").arg(listed)});
        sqlite.waitForFinished(-1);
        shell << t.nsecsElapsed() / 1e6;
    }
    std::printf("sessions %d customers %d rounds %d (medians, worst of the rounds after it)\n", count, customers,
                rounds);
    std::printf("sqlite3 shell join, %d rows  %8.1f ms\n", listed, median(shell));
    std::printf("one key (starts the pause)    %8.3f ms (target <= 100 ms)%s; worst %.3f ms\n", median(key),
                BenchTarget::missed(median(key) <= 100), worst(key));
    std::printf("search at the pause, %d rows %8.1f ms (target <= 100 ms)%s; worst %.1f ms\n", listed,
                median(everyRow), BenchTarget::missed(median(everyRow) <= 100), worst(everyRow));
    std::printf("the same, replacing %d rows   %8.1f ms (target <= 100 ms)%s; worst %.1f ms\n", listed,
                median(afterEveryRow), BenchTarget::missed(median(afterEveryRow) <= 100), worst(afterEveryRow));
    std::printf("  of which the SQL search        %8.1f ms\n", median(listRead));
    std::printf("search at the pause, oldest only %8.1f ms (target <= 100 ms)%s; worst %.1f ms\n", median(oldestOnly),
                BenchTarget::missed(median(oldestOnly) <= 100), worst(oldestOnly));
    return 0;
}
