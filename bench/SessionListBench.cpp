// Times one refill of the session list (database read, customer look-ups, chart file sizes,
// and the table) against `sqlite3` running the equivalent join to /dev/null.
#include "app/ClassicDatabase.h"
#include "classic/SessionList.h"
#include "classic/ui/EditSessions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KESTRILON_DATA_DIR", dir.path().toUtf8());
    qputenv("KESTRILON_KEY_DIR", dir.path().toUtf8());
    QApplication app(argc, argv);
    const QString path = dir.filePath("Kestrilon.db");
    const QString sessions = dir.filePath("sessions") + "/";
    QDir().mkpath(sessions);
    const int customers = 2500, count = 25000;
    ClassicDatabase db(path);
    db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO customer (id, name, note) SELECT i, 'Customer ' || i, 'note' FROM n").arg(customers));
    db.execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                              "INSERT INTO sessions (id, userId, time) SELECT i, 1 + (i * 7) % %2, 1600000000 + i * 37 FROM n")
                   .arg(count).arg(customers));
    for (int id = 1; id <= count; ++id) {
        QFile chart(sessions + QString::number(id));
        chart.open(QIODevice::WriteOnly);
        chart.resize(qint64(26) * 60 * (id % 3600));
    }

    const int rounds = 7;
    QVector<double> logic, refill, shell;
    int sessionId = -1;
    EditSessions dialog(&db, &sessionId, sessions);
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const SessionList::Result result = SessionList::read(db, sessions, QString());
        logic << t.nsecsElapsed() / 1e6;
        if (result.rows.size() != count)
            std::fprintf(stderr, "unexpected row count %d\n", int(result.rows.size()));

        t.restart();
        dialog.fillSessionsTable(QString());
        refill << t.nsecsElapsed() / 1e6;

        QProcess sqlite;
        sqlite.setStandardOutputFile(QStringLiteral("/dev/null"));
        t.restart();
        sqlite.start(QStringLiteral("sqlite3"),
                     {path, QStringLiteral("SELECT s.id, c.name, s.time FROM sessions s LEFT JOIN customer c "
                                           "ON c.id = s.userID ORDER BY s.time DESC")});
        sqlite.waitForFinished(-1);
        shell << t.nsecsElapsed() / 1e6;
    }
    const double base = median(shell);
    std::printf("sessions %d customers %d rounds %d (medians)\n", count, customers, rounds);
    std::printf("sqlite3 shell join          %8.1f ms\n", base);
    std::printf("SessionList::read           %8.1f ms  ratio %.2f\n", median(logic), median(logic) / base);
    std::printf("EditSessions refill (table) %8.1f ms  ratio %.2f\n", median(refill), median(refill) / base);
    return 0;
}
