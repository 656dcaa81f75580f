// runMachineAnalytics over one long recorded session (reads, engine, decoded-input snapshot,
// atomic save) against the sqlite3 shell exporting the same rawpacket and pulse rows as CSV
// through gzip -6, in the same run. Prints both times, their ratio (target: at most 2.5) and
// peak memory (getrusage ru_maxrss).
//
//   build/bench/bench_machine_analytics [raw rows] [heart rows] [asks]

#include "BenchTarget.h"
#include "app/HrvRecord.h"
#include "workflow/service/WorkflowPasswordHash.h"
#include "workflow/service/WorkflowService.h"

#include "tests/workflow/repositories/WorkflowTestDatabase.h"
#include "tests/workflow/service/ServiceTestSupport.h"
#include "tests/workflow/service/WorkspaceFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtEndian>

#include <cstdio>
#include <sys/resource.h>

namespace {

// Ties the parts together: the rows are stored under this id, the exam is linked to it, and the
// shell exports it.
constexpr int kSession = 1;

// On Linux this is in KiB and is the highest value since the process began. It never falls, so a
// reading also covers whatever ran before it.
long maxRssKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Stores everything in one transaction, which spares a commit for each of the millions of rows.
// The first failed insert returns false without reaching the COMMIT.
bool fill(const QString &path, int rawRows, int heartRows, int asks)
{
    ClassicDatabase classic(path);
    if (!classic.execute(QStringLiteral("BEGIN;")))
        return false;
    for (int i = 0; i < rawRows; ++i) {
        ClassicDatabase::ChartRow row{};
        // The varying words repeat after 37, 61, 97, 89 and 23 rows, so a whole row seldom recurs
        // and gzip has real work. Row 40 starts with 500 + 3 = 503 and 1000 + 280 % 61 = 1036.
        const quint16 words[7] = {quint16(500 + i % 37), quint16(1000 + (i * 7) % 61), 300,
                                  quint16(2000 + (i * 13) % 97), quint16(2100 + (i * 17) % 89), 0,
                                  quint16(100 + (i * 5) % 23)};
        // Fills bytes 0 to 13 in little-endian order on any host; the rest of the row stays zero
        // from its initialisation.
        for (int w = 0; w < 7; ++w)
            qToLittleEndian<quint16>(words[w], row.data() + 2 * w);
        if (!classic.insertRawPacket(kSession, i, row))
            return false;
    }
    // Spreads the beats over the session: 2500000 rows and 500000 beats give a step of 5 and ids
    // 0, 5, 10 and so on. Both qMax calls matter: one avoids dividing by zero, the other keeps the
    // step from becoming 0 when beats outnumber rows.
    const int beatStep = qMax(1, rawRows / qMax(1, heartRows));
    for (int j = 0; j < heartRows; ++j) {
        HrvRecord beat;
        beat.hr = quint16(60 + j % 30);
        if (!classic.insertPulse(kSession, j * beatStep, 0, 0, beat))
            return false;
    }
    // Dividing by asks + 1 leaves a stretch free before the first question and after the last.
    // 2500000 rows and 300 asks give a step of 8305, so questions lie at 8305 up to 2491500, each
    // answered 15 ids later.
    const int askStep = rawRows / (asks + 1);
    for (int k = 0; k < asks; ++k) {
        const int at = (k + 1) * askStep;
        if (!classic.insertSessionQuestion(kSession, at, 0, 0, 0)
            || !classic.insertSessionAnswer(kSession, at + 15, 0, k % 2 == 0, 15))
            return false;
    }
    return classic.execute(QStringLiteral("COMMIT;"));
}

// The pulse SELECT of the classic reader: every column but sessionID and epoch_time.
QString pulseQuery(const QString &path)
{
    // The column names come from the database itself, so the export follows the table's actual
    // layout.
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, QStringLiteral("SELECT group_concat(name, ', ') FROM "
                                                             "pragma_table_info('pulse') WHERE name NOT IN "
                                                             "('sessionID', 'epoch_time');")});
    p.waitForFinished(60000);
    return QStringLiteral("SELECT %1 FROM pulse WHERE sessionID=%2;")
        .arg(QString::fromUtf8(p.readAllStandardOutput()).trimmed())
        .arg(kSession);
}

// Answers the nanoseconds until both programs have ended, or -1 when either fails or exceeds ten
// minutes. The query text is built before the timer starts, so the extra sqlite3 run inside
// pulseQuery is not counted.
qint64 shellExport(const QString &path)
{
    const QString sql = QStringLiteral("SELECT id, time, bvp, gsr, temp, resp, resp2, bheg, pressure, key "
                                       "FROM rawpacket WHERE sessionID=%1;").arg(kSession)
        + pulseQuery(path);
    QProcess shell;
    QProcess gzip;
    shell.setProgram(QStringLiteral("sqlite3"));
    shell.setArguments({QStringLiteral("-csv"), path, sql});
    gzip.setProgram(QStringLiteral("gzip"));
    gzip.setArguments({QStringLiteral("-6")});
    // The pipe has to be set up before either process starts. gzip sees the end of its input when
    // sqlite3 exits, which is why the shell is awaited first.
    shell.setStandardOutputProcess(&gzip);
    gzip.setStandardOutputFile(QStringLiteral("/dev/null"));
    QElapsedTimer timer;
    timer.start();
    gzip.start();
    shell.start();
    if (!shell.waitForFinished(600000) || shell.exitCode() != 0 || !gzip.waitForFinished(600000)
        || gzip.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed();
}

}

// Builds a database with a user and a seeded incident, links the exam to the session, and only
// then stores the long recording. The analytics run is timed on it first, the shell export second,
// so both read the same rows. Any failed step returns 1; a missed ratio is only printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rawRows = args.size() > 1 ? args.at(1).toInt() : 2500000;
    const int heartRows = args.size() > 2 ? args.at(2).toInt() : 500000;
    const int asks = args.size() > 3 ? args.at(3).toInt() : 300;

    WorkflowTestDatabase db;
    if (!db.isValid()) {
        std::fprintf(stderr, "database not built: %s\n", qPrintable(WorkflowTestDatabase::setupError()));
        return 1;
    }
    const char password[] = "correct horse 1";
    ServiceTestSupport::addUser(db.path(), QStringLiteral("rev"), QStringLiteral("Rick Reviewer"),
                                WorkflowPasswordHash::hash(QString::fromLatin1(password)),
                                QStringLiteral("s"), true, {QStringLiteral("reviewer")});
    WorkspaceFixture::FullIncident full;
    {
        // Lives in its own block, so it is gone before the measured service is created, and that
        // one starts without anything the seeding left in the object.
        WorkflowService seeding(db.path());
        if (!seeding.login(QStringLiteral("rev"), QString::fromLatin1(password)).ok
            || !WorkspaceFixture::seedFullIncident(seeding, full).isEmpty()
            || !seeding.linkLegacySession(full.examId, kSession,
                                         WorkspaceFixture::examState(seeding, full.examId)).ok) {
            std::fprintf(stderr, "incident not seeded\n");
            return 1;
        }
    }
    if (!fill(db.path(), rawRows, heartRows, asks)) {
        std::fprintf(stderr, "session not stored\n");
        return 1;
    }
    // Already contains the peak of seeding and filling. If the figure after the run is no higher,
    // the run stayed below that earlier peak.
    const long rssBefore = maxRssKiB();

    WorkflowService service(db.path());
    // Started after the service is constructed, so opening it is not part of the measured time.
    QElapsedTimer timer;
    timer.start();
    const WorkflowResult result = service.runMachineAnalytics(full.examId);
    const qint64 ours = timer.nsecsElapsed();
    if (!result.ok) {
        std::fprintf(stderr, "run failed: %s\n", qPrintable(result.message));
        return 1;
    }
    const long rssAfter = maxRssKiB();
    const qint64 shell = shellExport(db.path());
    if (shell <= 0) {
        std::fprintf(stderr, "shell export failed\n");
        return 1;
    }
    std::printf("raw rows %d, heart rows %d, asks %d\n", rawRows, heartRows, asks);
    std::printf("runMachineAnalytics            %8.3f s\n", ours / 1e9);
    std::printf("sqlite3 -csv | gzip -6          %8.3f s\n", shell / 1e9);
    // Below 1 means the analytics run was the faster one; 5 s against an export of 2.5 s gives
    // 2.00 and meets the target.
    std::printf("ratio                           %8.2f (target <= 2.5)%s\n", double(ours) / double(shell),
                BenchTarget::missed(double(ours) / double(shell) <= 2.5));
    std::printf("peak RSS before the run         %8ld KiB\n", rssBefore);
    std::printf("peak RSS (ru_maxrss)            %8ld KiB\n", rssAfter);
    return 0;
}
