// Native recovery archives against the shell doing the same reading, hashing and copying.
//
//   build/bench/bench_native_recovery [session MiB] [database MiB] [rounds]
//                                     (default 1024 MiB, 128 MiB each, 2 rounds)
//
// Makes a real prepared session (transfer, receipt, journal, markers, finalized chart) whose room
// audio file brings it to the given size, and grows both databases by the given size each. Then
// times createNativeRecoveryArchive (snapshots, staged copies, inventory, qualification, sealed
// write, read-back, isolated restore and its qualification) against `tar -cf - <session files> |
// sha256sum` plus `sqlite3 VACUUM INTO` of both databases (target <= 12), and
// verifyNativeRecoveryArchive against `sha256sum` of the archive (target <= 3), in the same run.
// Prints the best of the rounds, the ratios and the peak resident memory (target < 64 MiB).

#include "BenchTarget.h"
#include "tests/next/handoff/PreparedSessionFixture.h"

#include "next/handoff/NativeSessionEvents.h"
#include "next/handoff/SessionSidecar.h"
#include "next/recovery/native/NativeRecoveryCreation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace KestrilonNext;
using namespace PreparedFixture;

namespace {

// Linux gives ru_maxrss in KiB, so 65536 becomes 64. It is the high-water mark of this process
// alone: the tar, sha256sum and sqlite3 children are not in it. It never falls, so a later reading
// includes every earlier round.
long peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// NewOnly makes the open fail when the path exists, so a file of the session is never overwritten.
// False means it could not be opened, written or flushed.
bool fill(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0; done < bytes; done += block.size()) {
        // Only every eighth byte is set, from the block's MiB index plus its offset; the rest stay
        // zero. In the third block (index 2) byte 0 is 2 and byte 8 is 10. The value wraps at 256,
        // so blocks 256 MiB apart are equal.
        for (int i = 0; i < block.size(); i += 8)
            block[i] = char((done >> 20) + i);
        // The last write is cut to what is left, so a size that is no multiple of 1 MiB is still
        // met exactly.
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    return file.flush();
}

bool sqlite(const QString &database, const QString &sql)
{
    // Waits for the shell to end. A shell that cannot be started or crashes gives a negative code,
    // so it counts as failure like an SQL error. The arguments pass through no command shell and
    // need no quoting.
    return QProcess::execute(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database, sql}) == 0;
}

// Rows of 64 KiB in a table the program makes (a copy holding any other object is refused); the
// classic database stores text as UTF-16, so its rows hold a blob.
bool grow(const QString &database, qint64 mib, bool edition)
{
    // hex() doubles the length: 32768 random bytes become 65536 characters, the same 64 KiB as the
    // blob in the other branch.
    const QString insert = edition
        ? QStringLiteral("INSERT INTO audit(entity_id,action,created_at) SELECT 'bench',hex(randomblob(32768)),"
                         "'2026-01-01T00:00:00Z' FROM n;")
        : QStringLiteral("INSERT INTO customer(name,note) SELECT 'bench',randomblob(65536) FROM n;");
    // Sixteen rows of 64 KiB make one MiB, so 128 MiB asks for 2048 rows. The recursion yields its
    // first row before testing the limit, so a size of 0 still adds one row.
    return sqlite(database, QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<%1) ")
                                    .arg(mib * 16)
                                + insert);
}

void writeMarkers(const Session &s)
{
    const QJsonArray mapping = s.transfer.value(QStringLiteral("mapping")).toArray();
    for (int q = 0; q < mapping.size(); ++q) {
        const qint64 id = qint64(mapping.at(q).toObject().value(QStringLiteral("legacy_question_id")).toDouble());
        // Each question gets a row at 100q+20 and its answer 10 later, with answers alternating
        // from 1. For q = 2 that is 220, 230 and answer 1. %1 and %3 are used in both inserts, so
        // the session and question ids agree.
        sqlite(s.classicDatabase,
               QStringLiteral("INSERT INTO sessionquestions(sessionID,time,question) VALUES(%1,%2,%3);"
                              "INSERT INTO sessionanswers(sessionID,time,question,answer) VALUES(%1,%4,%3,%5)")
                   .arg(s.sessionId).arg(100 * q + 20).arg(id).arg(100 * q + 30).arg(q % 2 == 0 ? 1 : 0));
    }
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 sessionMiB = args.size() > 1 ? args.at(1).toLongLong() : 1024;
    const qint64 databaseMiB = args.size() > 2 ? args.at(2).toLongLong() : 128;
    // At least one round always runs, even for 0 or text that is no number, so the best times
    // below are always set before the ratios use them.
    const int rounds = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 2;

    StoreTest::Folders folders;
    Session s = transferred(folders, 3);
    reserve(s, sourceClockRequirements());
    writeJournal(s);
    writeMarkers(s);
    recordAndFinalize(s, 2000);
    const QString audio = s.sessionsFolder + QStringLiteral("/audio-%1.native.wav").arg(s.sessionId);
    if (!fill(audio, sessionMiB << 20) || !grow(s.prepDatabase, databaseMiB, true) || !grow(s.classicDatabase, databaseMiB, false)) {
        std::fprintf(stderr, "cannot make the session\n");
        return 1;
    }
    // Listed after the audio file is made, so that it is among them. These are bare names, without
    // subfolders, which tar resolves against the folder given to -C.
    QStringList sessionFiles = QDir(s.sessionsFolder).entryList(QDir::Files);
    std::printf("session of %lld MiB (%lld files), databases of %lld and %lld MiB; peak before the runs %ld MiB\n",
                static_cast<long long>(sessionMiB), static_cast<long long>(sessionFiles.size()),
                static_cast<long long>(QFileInfo(s.prepDatabase).size() >> 20),
                static_cast<long long>(QFileInfo(s.classicDatabase).size() >> 20), peakMiB());

    const QString out = folders.path(QStringLiteral("out"));
    QDir().mkpath(out);
    QFile::setPermissions(out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // -1 marks a figure that has no round yet; 0 ms is a valid time.
    qint64 bestCreate = -1, bestShell = -1, bestVerify = -1, bestSum = -1;
    for (int r = 0; r < rounds; ++r) {
        const QString archive = out + QStringLiteral("/round%1.ksnnative").arg(r);
        QElapsedTimer t;
        t.start();
        // Where the time goes, at the creation's own steps.
        setRecoveryStepHookForTesting([&t](const QString &step, const QString &) {
            std::printf("  %s at %lld ms\n", qPrintable(step), static_cast<long long>(t.elapsed()));
        });
        createNativeRecoveryArchive(preparedReceiptPath(s.sessionsFolder, s.sessionId), s.prepDatabase, s.examId,
                                    archive, true, RecoveryCancelFlag());
        const qint64 create = t.elapsed();
        // The hook holds a reference to this round's timer, so it must be cleared before the timer
        // goes out of scope.
        setRecoveryStepHookForTesting({});
        const long createPeak = peakMiB();

        t.restart();
        // After -c, sh takes the next argument as $0, here the folder, and the rest as "$@", the
        // file names. The quotes keep names with spaces whole.
        QStringList tarArgs{QStringLiteral("-c"), QStringLiteral("tar -cf - -C \"$0\" \"$@\" | sha256sum >/dev/null"),
                            s.sessionsFolder};
        tarArgs += sessionFiles;
        const int tarRc = QProcess::execute(QStringLiteral("sh"), tarArgs);
        // VACUUM INTO refuses a target that already has content, hence a name for each round. The
        // copies are removed only after the time is taken.
        const QString copyA = out + QStringLiteral("/a%1.db").arg(r);
        const QString copyB = out + QStringLiteral("/b%1.db").arg(r);
        const bool vacuum = sqlite(s.prepDatabase, QStringLiteral("VACUUM INTO '%1'").arg(copyA))
            && sqlite(s.classicDatabase, QStringLiteral("VACUUM INTO '%1'").arg(copyB));
        const qint64 shell = t.elapsed();
        QFile::remove(copyA);
        QFile::remove(copyB);

        t.restart();
        verifyNativeRecoveryArchive(archive, RecoveryCancelFlag());
        const qint64 verify = t.elapsed();
        t.restart();
        const int sumRc = QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sha256sum \"$0\" >/dev/null"), archive});
        const qint64 sum = t.elapsed();
        if (tarRc != 0 || !vacuum || sumRc != 0) {
            std::fprintf(stderr, "shell comparison failed\n");
            return 1;
        }
        std::printf("round %d: create %lld ms (peak %ld MiB), tar|sha256sum + VACUUM INTO %lld ms; verify %lld ms, "
                    "sha256sum %lld ms; archive %lld MiB\n",
                    r, static_cast<long long>(create), createPeak, static_cast<long long>(shell),
                    static_cast<long long>(verify), static_cast<long long>(sum),
                    static_cast<long long>(QFileInfo(archive).size() >> 20));
        // Must follow the line above, which reads the archive's size. Removing it keeps one
        // archive on disk at a time.
        QFile::remove(archive);
        // Each minimum is kept by itself, so a ratio may pair different rounds: creates of 900 and
        // 800 ms with shells of 100 and 120 ms give 800 / 100 = 8.
        bestCreate = bestCreate < 0 ? create : std::min(bestCreate, create);
        bestShell = bestShell < 0 ? shell : std::min(bestShell, shell);
        bestVerify = bestVerify < 0 ? verify : std::min(bestVerify, verify);
        bestSum = bestSum < 0 ? sum : std::min(bestSum, sum);
    }
    // A small archive can be hashed in under 1 ms, which elapsed() gives as 0; the floor of 1
    // avoids dividing by it.
    const double createRatio = double(bestCreate) / double(std::max<qint64>(1, bestShell));
    const double verifyRatio = double(bestVerify) / double(std::max<qint64>(1, bestSum));
    std::printf("createNativeRecoveryArchive %lld ms vs tar|sha256sum + VACUUM INTO %lld ms: ratio %.2f "
                "(target <= 12)%s\n",
                static_cast<long long>(bestCreate), static_cast<long long>(bestShell), createRatio,
                BenchTarget::missed(createRatio <= 12));
    std::printf("verifyNativeRecoveryArchive %lld ms vs sha256sum %lld ms: ratio %.2f (target <= 3)%s\n",
                static_cast<long long>(bestVerify), static_cast<long long>(bestSum), verifyRatio,
                BenchTarget::missed(verifyRatio <= 3));
    std::printf("peak resident memory %ld MiB (target < 64 MiB)%s\n", peakMiB(), BenchTarget::missed(peakMiB() < 64));
    // A missed target changes only the printed lines. The exit code is 1 just when the session
    // cannot be made or a shell comparison fails.
    return 0;
}
