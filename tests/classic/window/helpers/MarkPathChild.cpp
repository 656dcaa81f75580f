// A program that takes marks through the mark writer and is killed at a chosen point of a mark's
// path, for the tests of what the next start makes of what it left:
//
//   mark_path_child step <database> <sessions folder> before|kept|stored|settled
//       a question mark goes all the way; the answer mark after it dies at the step named
//   mark_path_child locked <database> <sessions folder> [completion|pulses]
//       two questions asked and answered (with "completion": then the storage stop and workflow
//       exam 12's completion, and the session closed, as at Stop; with "pulses": 25 beats' pulse
//       rows handed over from a thread of their own between them, as the HRV engine does); "kept"
//       on standard output, then it waits to be killed
//   mark_path_child fulldisk <database> <mount point> <copy> [pulses]
//       (in a namespace of its own) a small file system on the mount point, filled to the last
//       block once the session's file is made (with "pulses": once a thousand beats' pulse rows
//       were kept in it and stored); sixty question marks and the storage stop are kept in it
//       anyway, and the file is copied to <copy> before the program ends
//   mark_path_child completed <database> <sessions folder>
//       a start that takes up the files left in the sessions folder, killed once a workflow exam
//       is marked completed and before its machine analytics run
//   mark_path_child rawfill <database> <sessions folder> <record> [inside]
//       Stop's raw fill of session 7 through the mark writer, in slices of 1,000 rows, killed once
//       the slice ending before chart record <record> is committed (with "inside": while that
//       slice still holds the write lock, before its commit)
//   mark_path_child rawfull <database> <mount point> <records>
//       (in a namespace of its own) a 12 MB file system on the mount point holding a copy of the
//       database and session 7's chart of <records> records; Stop's raw fill through the mark
//       writer meets the full disk, then the file system is given room and the writer tries
//       again. Prints what waits and what is stored after each try
//   mark_path_child adopt <database> <sessions folder> <sample> [pulse]
//       a start that takes up the files left in the sessions folder, killed once the mark (with
//       "pulse": the pulse row) of chart row <sample> is stored and before it is settled
//   mark_path_child late <database> <sessions folder> stop|chart
//       beats 0-2 stored and session 7 closed (with "stop": after the storage stop at row 1350;
//       with "chart": its chart holds 1350 rows) until its file is gone; then, behind a write
//       lock of its own connection, beats 3 and 4 come late from a thread of their own, as the
//       HRV engine's worker hands them over; "kept" on standard output, then it waits to be killed
#include "app/ClassicDatabase.h"
#include "app/SessionRawRows.h"
#include "classic/window/MarkWriter.h"
#include "tests/classic/window/helpers/PulseMarks.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

PendingMark classicMark(bool answer, int sample)
{
    PendingMark mark;
    mark.kind = answer ? PendingMark::Kind::Answer : PendingMark::Kind::Question;
    mark.sessionId = 7;
    mark.sample = sample;
    mark.questionId = 5;
    mark.seconds = answer ? 1 : 2;
    mark.gap = 0;
    mark.yes = answer;
    return mark;
}

int step(const QString& database, const QString& sessions, const QString& at)
{
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (!writer.openSession(7))
        return 2;
    writer.submit(classicMark(false, 100));
    if (!writer.drain())
        return 3;
    if (at == QLatin1String("before"))
        ::raise(SIGKILL);
    MarkWriter::Step kill = MarkWriter::Step::Kept;
    if (at == QLatin1String("stored"))
        kill = MarkWriter::Step::Stored;
    else if (at == QLatin1String("settled"))
        kill = MarkWriter::Step::Settled;
    MarkWriter::setStepHookForTesting([kill](MarkWriter::Step s, const PendingMark& mark) {
        if (s == kill && mark.kind == PendingMark::Kind::Answer)
            ::raise(SIGKILL);
    });
    writer.submit(classicMark(true, 110));
    writer.drain();
    return 4; // never reached: the hook killed the program
}

int locked(const QString& database, const QString& sessions, bool completion, bool pulses)
{
    MarkWriter writer(database, sessions);
    if (!writer.openSession(7))
        return 2;
    writer.submit(classicMark(false, 100));
    if (pulses) {
        std::thread beats([&writer] {
            for (int k = 0; k < 25; ++k)
                writer.submit(pulseMark(k));
        });
        beats.join();
    }
    writer.submit(classicMark(true, 110));
    writer.submit(classicMark(false, 130));
    writer.submit(classicMark(true, 140));
    if (completion) {
        PendingMark stop;
        stop.kind = PendingMark::Kind::StorageStop;
        stop.sessionId = 7;
        stop.row = 150;
        writer.submit(stop);
        PendingMark exam;
        exam.kind = PendingMark::Kind::ExamCompletion;
        exam.sessionId = 7;
        exam.event.exam_id = 12;
        exam.performedBy = QStringLiteral("Rick Reviewer");
        writer.submit(exam);
        writer.closeSession(7);
    }
    std::fputs("kept\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

int adopt(const QString& database, const QString& sessions, int sample, bool pulse)
{
    MarkWriter::setStepHookForTesting([sample, pulse](MarkWriter::Step s, const PendingMark& mark) {
        const bool it = pulse ? mark.kind == PendingMark::Kind::Pulse && mark.row == sample : mark.sample == sample;
        if (s == MarkWriter::Step::Stored && it)
            ::raise(SIGKILL);
    });
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (writer.adoptLeftovers() < 1)
        return 2;
    writer.drain();
    return 4; // never reached: the hook killed the program
}

int late(const QString& database, const QString& sessions, bool stop)
{
    if (!stop) {
        QFile chart(sessions + QStringLiteral("7"));
        if (!chart.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || chart.write(QByteArray(int(1350 * ClassicDatabase::chartRowSize), '\0'))
                   != qint64(1350 * ClassicDatabase::chartRowSize))
            return 12;
    }
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (!writer.openSession(7))
        return 2;
    for (int k = 0; k < 3; ++k)
        writer.submit(pulseMark(k));
    if (stop) {
        PendingMark at;
        at.kind = PendingMark::Kind::StorageStop;
        at.sessionId = 7;
        at.row = 1350;
        writer.submit(at);
    }
    if (!writer.drain())
        return 3;
    writer.closeSession(7);
    // The writer's thread removes the settled file on its own.
    while (QFile::exists(sessions + PendingMarksFile::fileName(7)))
        QThread::msleep(10);
    sqlite3* other = nullptr;
    if (sqlite3_open(QFile::encodeName(database).constData(), &other) != SQLITE_OK
        || sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 5;
    std::thread beats([&writer] {
        writer.submit(pulseMark(3));
        writer.submit(pulseMark(4));
    });
    beats.join();
    std::fputs("kept\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

int rawFill(const QString& database, const QString& sessions, qint64 record, bool inside)
{
    ClassicDatabase::setRawFillSliceForTesting(1000, [record, inside](qint64 next, bool holding) {
        if (next == record && holding == inside)
            ::raise(SIGKILL);
    });
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (!writer.openSession(7))
        return 2;
    PendingMark fill;
    fill.kind = PendingMark::Kind::RawFill;
    fill.sessionId = 7;
    writer.submit(fill);
    writer.drain();
    return 4; // never reached: the hook killed the program
}

int completed(const QString& database, const QString& sessions)
{
    MarkWriter::setStepHookForTesting([](MarkWriter::Step s, const PendingMark&) {
        if (s == MarkWriter::Step::Completed)
            ::raise(SIGKILL);
    });
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (writer.adoptLeftovers() < 1)
        return 2;
    while (writer.waiting() > 0)
        writer.drain();
    return 4; // never reached: the hook killed the program
}

int fullDisk(const QString& database, const QString& mountPoint, const QString& copy, bool pulses)
{
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=512k") != 0) {
        std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
        return 10;
    }
    const QString sessions = mountPoint + QStringLiteral("/sessions/");
    if (!QDir().mkpath(sessions))
        return 11;
    MarkWriter writer(database, sessions);
    writer.setRetryPauseMs(-1);
    if (!writer.openSession(7))
        return 12;
    if (pulses) {
        for (int k = 0; k < 1000; ++k)
            if (!writer.submit(pulseMark(k)))
                return 17;
        if (!writer.drain())
            return 18;
    }
    // The chart's disk fills to its last block.
    const int filler = ::open(QFile::encodeName(sessions + QStringLiteral("7")).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (filler < 0)
        return 13;
    static char block[4096];
    std::memset(block, 0x5a, sizeof block);
    for (;;) {
        const ssize_t n = ::write(filler, block, sizeof block);
        if (n < 0 && errno == ENOSPC)
            break;
        if (n <= 0)
            return 14;
    }
    ::close(filler);
    const int probe = ::open(QFile::encodeName(sessions + QStringLiteral("probe")).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (probe >= 0) {
        if (::write(probe, block, sizeof block) == ssize_t(sizeof block))
            return 15; // not full after all
        ::close(probe);
    }
    // More than the blocks the file had before the disk filled can hold.
    int kept = 0;
    for (int k = 0; k < 60; ++k)
        kept += writer.submit(classicMark(false, 1000 + k)) ? 1 : 0;
    PendingMark stop;
    stop.kind = PendingMark::Kind::StorageStop;
    stop.sessionId = 7;
    stop.row = 1383;
    kept += writer.submit(stop) ? 1 : 0;
    // The database refuses it too (full as well).
    const bool stored = writer.drain();
    QFile source(sessions + PendingMarksFile::fileName(7));
    QFile target(copy);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return 16;
    target.write(source.readAll());
    target.close();
    std::printf("kept=%d stored=%d\n", kept, stored ? 1 : 0);
    std::fflush(stdout);
    // The program ends as by a kill: nothing more is settled or removed.
    ::_exit(0);
}

}

// One number the database answers, -1 when it cannot.
qint64 scalar(ClassicDatabase& db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (!db.handle() || sqlite3_prepare_v2(db.handle(), sql, -1, &statement, nullptr) != SQLITE_OK)
        return -1;
    const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return value;
}

int rawFull(const QString& database, const QString& mountPoint, qint64 records)
{
    const QByteArray mount = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", mount.constData(), "tmpfs", 0, "size=12m") != 0) {
        std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
        return 10;
    }
    const QString sessions = mountPoint + QStringLiteral("/sessions/");
    const QString copy = mountPoint + QStringLiteral("/Kestrilon.db");
    if (!QDir().mkpath(sessions) || !QFile::copy(database, copy))
        return 11;
    {
        QFile chart(sessions + QStringLiteral("7"));
        if (!chart.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return 12;
        ClassicDatabase::ChartRow row{};
        for (qint64 r = 0; r < records; ++r) {
            qToLittleEndian<quint16>(quint16(r), row.data());
            qToLittleEndian<quint16>(quint16(r * 3 + 1), row.data() + 2);
            row[24] = uchar(r & 1);
            if (chart.write(reinterpret_cast<const char*>(row.data()), qint64(row.size())) != qint64(row.size()))
                return 13;
        }
    }
    const auto report = [&](const char* when, MarkWriter& writer) {
        ClassicDatabase db(copy);
        bool stored = false;
        qint64 rows = 0;
        const bool settled = writer.rawFillResult(7, stored, rows);
        const qint64 count = scalar(db, "SELECT count(*) FROM rawpacket WHERE sessionID=7");
        // The stored rows are the chart's first records, each once and with its own values.
        const qint64 prefix = scalar(db, "SELECT count(*) FROM (SELECT time, bvp, gsr, key, row_number() OVER "
                                         "(ORDER BY id) - 1 AS k FROM rawpacket WHERE sessionID=7) WHERE time = k "
                                         "AND bvp = k % 65536 AND gsr = (k * 3 + 1) % 65536 AND key = k % 2");
        const int state = int(SessionRawRows::state(db, sessions, 7));
        std::printf("%s waiting=%d settled=%d stored=%d count=%lld prefix=%d state=%d\n", when, writer.waitingFor(7),
                    settled ? 1 : 0, stored ? 1 : 0, count, count > 0 && prefix == count ? 1 : 0, state);
        std::fflush(stdout);
    };
    MarkWriter writer(copy, sessions);
    writer.setRetryPauseMs(-1);
    if (!writer.openSession(7))
        return 14;
    PendingMark fill;
    fill.kind = PendingMark::Kind::RawFill;
    fill.sessionId = 7;
    writer.submit(fill);
    writer.closeSession(7);
    writer.drain();
    report("full:", writer);
    if (::mount("tmpfs", mount.constData(), "tmpfs", MS_REMOUNT, "size=256m") != 0) {
        std::fprintf(stderr, "remount: %s\n", std::strerror(errno));
        return 15;
    }
    writer.retryNow();
    writer.drain();
    report("room:", writer);
    return 0;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("step"))
        return step(args[2], args[3], args[4]);
    if (args.size() >= 4 && args[1] == QLatin1String("locked"))
        return locked(args[2], args[3], args.size() >= 5 && args[4] == QLatin1String("completion"),
                      args.size() >= 5 && args[4] == QLatin1String("pulses"));
    if (args.size() >= 5 && args[1] == QLatin1String("fulldisk"))
        return fullDisk(args[2], args[3], args[4], args.size() >= 6 && args[5] == QLatin1String("pulses"));
    if (args.size() >= 4 && args[1] == QLatin1String("completed"))
        return completed(args[2], args[3]);
    if (args.size() >= 5 && args[1] == QLatin1String("rawfill"))
        return rawFill(args[2], args[3], args[4].toLongLong(), args.size() >= 6 && args[5] == QLatin1String("inside"));
    if (args.size() >= 5 && args[1] == QLatin1String("rawfull"))
        return rawFull(args[2], args[3], args[4].toLongLong());
    if (args.size() >= 5 && args[1] == QLatin1String("adopt"))
        return adopt(args[2], args[3], args[4].toInt(), args.size() >= 6 && args[5] == QLatin1String("pulse"));
    if (args.size() >= 5 && args[1] == QLatin1String("late"))
        return late(args[2], args[3], args[4] == QLatin1String("stop"));
    std::fputs("usage: mark_path_child step|locked|fulldisk|completed|rawfill|rawfull|adopt|late ...\n", stderr);
    return 1;
}
