// The program's own writers against its window. First the longest time each writer holds
// SQLite's write lock (target <= 50 ms): the session's writer storing question marks, answers and
// the storage stop; the HRV engine storing pulse rows; the kept-rows writer storing sign-in and
// sign-out rows kept while another program held the lock; and Stop's raw fill of a two-hour chart
// through the session's writer. Then, while that raw fill runs, the window's thread (the thread of
// a QGuiApplication, where every statement is tried once) saves a question rule, makes a Start's
// original session row and signs out, one after another until the fill is done: the longest
// stall of each (target <= 100 ms) and how many were refused (target 0). A row committed alone
// first gives the floor: every hold includes its commit's sync of the log.
//
//   build/bench/bench_own_write_lock [records=432000] [marks=400] [beats=600] [kept=200]

#include "BenchTarget.h"
#include "acquisition/HrvEngine.h"
#include "acquisition/tools/PulseWave.h"
#include "app/ClassicDatabase.h"
#include "app/SqliteWriteLock.h"
#include "classic/window/MarkWriter.h"
#include "tests/workflow/repositories/WorkflowTestDatabase.h"
#include "workflow/service/PendingAuditRows.h"
#include "workflow/service/WorkflowService.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QThread>
#include <QtEndian>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The longest hold of the write lock per thread, as the lock layer tells them.
class Holds
{
public:
    void note(qint64 ns)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qint64 &longest = m_longest[std::this_thread::get_id()];
        longest = std::max(longest, ns);
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_longest.clear();
    }
    // The longest hold of any thread but `except`, in milliseconds.
    double longestMsBesides(std::thread::id except)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        qint64 longest = 0;
        for (const auto &entry : m_longest)
            if (entry.first != except)
                longest = std::max(longest, entry.second);
        return longest / 1e6;
    }

private:
    std::mutex m_mutex;
    std::map<std::thread::id, qint64> m_longest;
};

int count(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

QByteArray chartRecords(int records)
{
    QByteArray bytes(records * ClassicDatabase::chartRowSize, '\0');
    for (int k = 0; k < records; ++k) {
        uchar *row = reinterpret_cast<uchar *>(bytes.data()) + ClassicDatabase::chartRowSize * k;
        for (int w = 0; w < 7; ++w)
            qToLittleEndian<quint16>(quint16((k * (31 + w)) & 0xFFFF), row + 2 * w);
        row[24] = k % 600 < 60 ? 'A' : 0;
    }
    return bytes;
}

struct Stall {
    const char *name;
    double longestMs = 0;
    int tries = 0;
    int refused = 0;
    QString lastRefusal;
    void note(qint64 ns, bool ok, const QString &why)
    {
        longestMs = std::max(longestMs, ns / 1e6);
        ++tries;
        if (!ok) {
            ++refused;
            lastRefusal = why;
        }
    }
};

bool met(double value, double bound, int &missed)
{
    const bool ok = value <= bound;
    missed += ok ? 0 : 1;
    return ok;
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int records = argc > 1 ? std::max(1, atoi(argv[1])) : 432000;
    const int marks = argc > 2 ? std::max(1, atoi(argv[2])) : 400;
    const int beats = argc > 3 ? std::max(5, atoi(argv[3])) : 600;
    const int kept = argc > 4 ? std::max(1, atoi(argv[4])) : 200;

    WorkflowTestDatabase workflowDb;
    if (!workflowDb.isValid()) {
        std::fprintf(stderr, "database not built: %s\n", qPrintable(WorkflowTestDatabase::setupError()));
        return 1;
    }
    const QString path = workflowDb.path();
    const QString sessions = workflowDb.folder() + QStringLiteral("/sessions/");
    if (!QDir().mkpath(sessions))
        return 1;
    ClassicDatabase classic(path);
    QString identity;
    if (!classic.createTables() || !classic.insertCustomer(QStringLiteral("Dana Levi"), QString())
        || !classic.databaseIdentity(identity)) {
        std::fprintf(stderr, "classic tables not made: %s\n", qPrintable(classic.lastErrorMessage()));
        return 1;
    }
    WorkflowService service(path);
    WorkflowUserRecord admin;
    admin.display_name = QStringLiteral("Bench Admin");
    admin.login_name = QStringLiteral("Admin");
    admin.password = QStringLiteral("bench password 12");
    const QString password = admin.password;
    const WorkflowResult created = service.createFirstAdministrator(admin);
    const WorkflowResult signedIn = created.ok ? service.login(admin.login_name, password) : created;
    if (!signedIn.ok) {
        std::fprintf(stderr, "no administrator signed in: %s\n", qPrintable(signedIn.message));
        return 1;
    }

    Holds holds;
    SqliteWriteLock::setHoldObserver([&holds](qint64 ns) { holds.note(ns); });
    const std::thread::id window = std::this_thread::get_id();
    int missed = 0;

    // The floor every writer's hold includes: one row committed alone (the commit syncs the log).
    holds.reset();
    {
        std::thread lone([&path, marks] {
            ClassicDatabase db(path);
            for (int k = 0; k < marks; ++k) {
                if (!db.writeOption(QStringLiteral("bench-floor"), k))
                    std::fprintf(stderr, "floor row %d not stored\n", k);
            }
        });
        lone.join();
    }
    std::printf("one row committed alone, %d times: longest hold %7.1f ms (no target: the commit's sync, which every "
                "hold below includes)\n",
                marks, holds.longestMsBesides(window));

    // The session's writer: question marks and answers, then the storage stop.
    const int markSession = classic.insertSession(1);
    if (markSession < 1)
        return 2;
    holds.reset();
    {
        MarkWriter writer(path, sessions);
        if (!writer.openSession(markSession))
            return 2;
        for (int k = 0; k < marks; ++k) {
            PendingMark mark;
            mark.kind = k % 2 ? PendingMark::Kind::Answer : PendingMark::Kind::Question;
            mark.sessionId = markSession;
            mark.sample = 100 + 10 * k;
            mark.questionId = 1 + k / 2;
            mark.seconds = 2;
            mark.yes = k % 4 == 1;
            writer.submit(mark);
        }
        PendingMark stop;
        stop.kind = PendingMark::Kind::StorageStop;
        stop.sessionId = markSession;
        stop.row = 100 + 10 * marks;
        writer.submit(stop);
        if (!writer.drain())
            return 2;
        writer.closeSession(markSession);
    }
    const double markHold = holds.longestMsBesides(window);
    std::printf("session's writer, %d marks and the storage stop: longest hold %7.1f ms (target <= 50)%s\n", marks,
                markHold, BenchTarget::missed(met(markHold, 50, missed)));

    // The HRV engine's pulse rows.
    const int pulseSession = classic.insertSession(1);
    holds.reset();
    {
        ClassicDatabase engineDb(path);
        HrvEngine engine(&engineDb);
        engine.setSessionId(pulseSession);
        const PulseWave wave = PulseWave::regular(beats, 7);
        for (const std::uint16_t sample : wave.samples)
            engine.pushSample(sample);
        const QString rows = QStringLiteral("SELECT count(*) FROM pulse WHERE sessionID=%1").arg(pulseSession);
        QElapsedTimer waited;
        waited.start();
        // Done once the rows stop growing with nothing left unstored.
        int last = -1;
        int same = 0;
        for (;;) {
            QThread::msleep(200);
            const int now = count(path, rows.toUtf8().constData());
            same = now == last && engine.unstoredRecords() == 0 ? same + 1 : 0;
            if (same >= 3)
                break;
            if (waited.elapsed() > 600000)
                return 3;
            last = now;
        }
        engine.stop();
        std::printf("HRV engine, %d pulse rows: ", last);
    }
    const double pulseHold = holds.longestMsBesides(window);
    std::printf("longest hold %7.1f ms (target <= 50)%s\n", pulseHold, BenchTarget::missed(met(pulseHold, 50, missed)));

    // The kept-rows writer: rows kept while another program held the lock, stored once it let go.
    holds.reset();
    {
        PendingAuditRows rows(path, PendingAuditRows::folderFor(path));
        for (int k = 0; k < kept; ++k) {
            AuditLogRecord row;
            row.entity_name = QStringLiteral("workflow_session");
            row.entity_id = 1;
            row.action_type = k % 2 ? QStringLiteral("sign_out") : QStringLiteral("sign_in");
            row.performed_by = QStringLiteral("Admin");
            row.performed_at = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QString error;
            if (!rows.keep(row, error)) {
                std::fprintf(stderr, "row not kept: %s\n", qPrintable(error));
                return 4;
            }
        }
        std::thread writer([&rows] {
            QString error;
            if (!rows.settle(&error))
                std::fprintf(stderr, "kept rows not settled: %s\n", qPrintable(error));
        });
        writer.join();
        if (rows.waiting() != 0)
            return 4;
    }
    const double keptHold = holds.longestMsBesides(window);
    std::printf("kept-rows writer, %d rows: longest hold %7.1f ms (target <= 50)%s\n", kept, keptHold,
                BenchTarget::missed(met(keptHold, 50, missed)));

    // Stop's raw fill of a long chart through the session's writer, and the window meanwhile.
    const int fillSession = classic.insertSession(1);
    {
        const QByteArray bytes = chartRecords(records);
        QFile chart(sessions + QString::number(fillSession));
        if (!chart.open(QIODevice::WriteOnly) || chart.write(bytes) != bytes.size())
            return 5;
    }
    Stall save{"save of a question rule"}, start{"Start's original session row"}, signOut{"sign-out"};
    holds.reset();
    QElapsedTimer fillTime;
    {
        MarkWriter writer(path, sessions);
        if (!writer.openSession(fillSession))
            return 5;
        PendingMark fill;
        fill.kind = PendingMark::Kind::RawFill;
        fill.sessionId = fillSession;
        fillTime.start();
        writer.submit(fill);
        bool stored = false;
        qint64 rows = 0;
        int act = 0;
        while (!writer.rawFillResult(fillSession, stored, rows)) {
            QElapsedTimer t;
            switch (act++ % 3) {
            case 0: {
                QuestionRuleRecord rule;
                rule.rule_name = QStringLiteral("Bench rule %1").arg(act);
                rule.rule_type = QStringLiteral("banned_word");
                rule.severity = QStringLiteral("warning");
                rule.pattern_text = QStringLiteral("word%1").arg(act);
                rule.message_text = QStringLiteral("Avoid it.");
                t.start();
                const WorkflowResult r = service.saveQuestionRule(rule);
                save.note(t.nsecsElapsed(), r.ok, r.message);
                break;
            }
            case 1: {
                t.start();
                const int id = classic.insertSession(1);
                start.note(t.nsecsElapsed(), id > 0, classic.lastErrorMessage());
                break;
            }
            default: {
                t.start();
                const WorkflowResult r = service.signOut();
                // A sign-out row the database did not take at once is kept for later: refused now.
                signOut.note(t.nsecsElapsed(), r.ok && r.warnings.isEmpty(),
                             r.ok ? r.warnings.join(QLatin1Char(' ')) : r.message);
                if (!service.login(admin.login_name, password).ok)
                    return 6;
                break;
            }
            }
            QThread::msleep(5);
        }
        if (!stored || rows != records)
            return 7;
    }
    const double fillMs = fillTime.elapsed();
    const double fillHold = holds.longestMsBesides(window);
    std::printf("raw fill, %d records (%.0f min of chart), through the session's writer in %.0f ms: longest hold "
                "%7.1f ms (target <= 50)%s\n",
                records, records / 3600.0, fillMs, fillHold, BenchTarget::missed(met(fillHold, 50, missed)));
    if (count(path, QStringLiteral("SELECT count(*) FROM rawpacket WHERE sessionID=%1").arg(fillSession).toUtf8().constData())
        != records)
        return 8;
    for (const Stall *s : {&save, &start, &signOut}) {
        std::printf("window during the fill, %-28s: %3d tries, longest stall %7.1f ms (target <= 100)%s, refused %d "
                    "(target <= 0)%s\n",
                    s->name, s->tries, s->longestMs, BenchTarget::missed(met(s->longestMs, 100, missed)), s->refused,
                    BenchTarget::missed(met(s->refused, 0, missed)));
        if (s->refused > 0)
            std::printf("  last refusal: %s\n", qPrintable(s->lastRefusal));
    }
    std::printf("every target met: %s\n", missed == 0 ? "yes" : "no");
    SqliteWriteLock::setHoldObserver(nullptr);
    return 0;
}
