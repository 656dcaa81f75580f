// Protected session bundles against the shell doing the same reading and hashing.
//
//   build/bench/bench_session_bundle [MiB] [rounds]     (default 1024 MiB, 2 rounds)
//
// Makes a session of the given size (a real journal, a recording and an audio file in its media
// folder), then times writeSessionBundle (inventory, sealed copy, second inventory, read-back)
// against `tar -cf` of the same files plus `sha256sum` of the tar (target <= 6), and
// verifySessionBundle against `sha256sum` of the member files (target <= 3), in the same run.
// Prints the best of the rounds, the ratios and the peak resident memory (target < 64 MiB).

#include "BenchTarget.h"
#include "next/device/SessionJournal.h"
#include "next/recovery/SessionBundle.h"
#include "next/recovery/SessionBundleOperations.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

// Creates a file of exactly the given size; NewOnly makes it fail rather than overwrite an
// existing one. Returns false on any failed open, write or flush.
bool fill(const QString &path, qint64 bytes, int seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray block(1 << 20, '\0');
    for (qint64 done = 0; done < bytes; done += block.size()) {
        // Sets every eighth byte and leaves the rest zero. The value depends on the MiB index, the
        // position and the seed, modulo 256: with seed 1 the first block has 1, 9, 17 at offsets
        // 0, 8, 16, and the next block 2, 10, 18. The pattern comes round again after 256 MiB.
        for (int i = 0; i < block.size(); i += 8)
            block[i] = char((done >> 20) + i + seed);
        if (file.write(block.constData(), std::min<qint64>(block.size(), bytes - done)) < 0)
            return false;
    }
    // Data still in QFile's buffer is written here, so a late failure such as a full disk is
    // reported too.
    return file.flush();
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, and RUSAGE_SELF leaves
// out child processes, so tar and sha256sum do not count.
long peakMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}

// Builds one session, then in each round times the bundle calls and their shell counterparts on
// it. Exits with 1 if the session cannot be written or a shell command fails; a missed target is
// only printed.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number reads as 0 and so becomes the minimum of 2 MiB.
    const qint64 mib = argc > 1 ? std::max(2, atoi(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
    QTemporaryDir dir;
    // Must come before the journal is created, so that the whole run uses the same data and key
    // folders.
    qputenv("KESTRILON_DATA_DIR", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("KESTRILON_KEY_DIR", QFile::encodeName(dir.filePath(QStringLiteral("keys"))));

    const QString journalPath = dir.filePath(QStringLiteral("session.ksnsession"));
    QJsonObject binding{{QStringLiteral("contract"), QStringLiteral("next-session-binding-1")},
                        {QStringLiteral("exam_id"), QStringLiteral("exam-1")},
                        {QStringLiteral("snapshot_digest"), QStringLiteral("snap-1")},
                        {QStringLiteral("questions"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("q1")}}}}};
    {
        // The block ends the journal object's life before anything reads the file for a bundle.
        KestrilonNext::SessionJournal journal;
        journal.create(journalPath, binding);
        // The session id exists only once the journal is created. It is copied from the header so
        // that the binding given to writeSessionBundle names this session.
        binding.insert(QStringLiteral("session_id"),
                       journal.summary().value(QStringLiteral("header")).toObject().value(QStringLiteral("session_id")));
    }
    const QString media = journalPath + QStringLiteral(".media");
    QDir().mkpath(media);
    const qint64 total = mib * 1024 * 1024;
    // A quarter goes to the audio and the rest to the recording, each capped at 1 GiB: 1024 MiB
    // splits into 256 and 768, while 4096 gives 1024 and 1024.
    const qint64 audio = std::min<qint64>(total / 4, 1073741824LL);
    if (!fill(media + QStringLiteral("/recording.mp4"), std::min<qint64>(total - audio, 1073741824LL), 1)
        || !fill(media + QStringLiteral("/audio-original.wav"), audio, 2)) {
        std::fprintf(stderr, "cannot write the session\n");
        return 1;
    }
    // The peak so far is printed because the final figure includes what building the session used.
    std::printf("session of %lld MiB; peak before the runs %ld MiB\n", static_cast<long long>(mib), peakMiB());

    qint64 bestWrite = -1, bestTar = -1, bestVerify = -1, bestSum = -1;
    for (int r = 0; r < rounds; ++r) {
        const QString bundle = dir.filePath(QStringLiteral("round%1.ksnbundle").arg(r));
        QElapsedTimer t;
        t.start();
        // Nothing here sets the cancel flag, so the call runs to its end.
        KestrilonNext::writeSessionBundle(journalPath, binding, bundle, KestrilonNext::BundleCancelFlag());
        const qint64 write = t.elapsed();
        const QString tar = dir.filePath(QStringLiteral("round%1.tar").arg(r));
        t.restart();
        // Paths are relative to the temporary directory through -C. The exit code is checked only
        // after the round's last timing.
        const int tarRc = QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-cf"), tar, QStringLiteral("-C"),
                                                                    dir.path(), QStringLiteral("session.ksnsession"),
                                                                    QStringLiteral("session.ksnsession.media")});
        // The path is passed as $0 rather than pasted into the script, so it needs no escaping.
        // The shell drops the output, which QProcess::execute would otherwise forward to the
        // console.
        const int tarSumRc = QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sha256sum \"$0\" >/dev/null"), tar});
        const qint64 shellWrite = t.elapsed();
        t.restart();
        KestrilonNext::verifySessionBundle(bundle, KestrilonNext::BundleCancelFlag());
        const qint64 verify = t.elapsed();
        t.restart();
        const int sumRc = QProcess::execute(
            QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sha256sum \"$0\" \"$1\" \"$2\" >/dev/null"), journalPath,
                                   media + QStringLiteral("/recording.mp4"), media + QStringLiteral("/audio-original.wav")});
        const qint64 shellVerify = t.elapsed();
        if (tarRc != 0 || tarSumRc != 0 || sumRc != 0) {
            std::fprintf(stderr, "shell comparison failed\n");
            return 1;
        }
        // Removed every round, so the disk has to hold only one bundle and one tar besides the
        // session.
        QFile::remove(bundle);
        QFile::remove(tar);
        // -1 means no round yet; each of the four figures keeps its own minimum, possibly from
        // different rounds.
        bestWrite = bestWrite < 0 ? write : std::min(bestWrite, write);
        bestTar = bestTar < 0 ? shellWrite : std::min(bestTar, shellWrite);
        bestVerify = bestVerify < 0 ? verify : std::min(bestVerify, verify);
        bestSum = bestSum < 0 ? shellVerify : std::min(bestSum, shellVerify);
        std::printf("round %d: write %lld ms, tar+sha256sum %lld ms; verify %lld ms, sha256sum %lld ms\n", r,
                    static_cast<long long>(write), static_cast<long long>(shellWrite), static_cast<long long>(verify),
                    static_cast<long long>(shellVerify));
    }
    // Times are whole milliseconds, so a tiny session can measure 0; the floor of 1 keeps the
    // division defined.
    const double writeRatio = double(bestWrite) / double(std::max<qint64>(1, bestTar));
    const double verifyRatio = double(bestVerify) / double(std::max<qint64>(1, bestSum));
    std::printf("writeSessionBundle %lld ms vs tar+sha256sum %lld ms: ratio %.2f (target <= 6)%s\n",
                static_cast<long long>(bestWrite), static_cast<long long>(bestTar), writeRatio,
                BenchTarget::missed(writeRatio <= 6));
    std::printf("verifySessionBundle %lld ms vs sha256sum %lld ms: ratio %.2f (target <= 3)%s\n",
                static_cast<long long>(bestVerify), static_cast<long long>(bestSum), verifyRatio,
                BenchTarget::missed(verifyRatio <= 3));
    // Covers the whole process, the building of the session included, not just the bundle calls.
    std::printf("peak resident memory %ld MiB (target < 64 MiB)%s\n", peakMiB(), BenchTarget::missed(peakMiB() < 64));
    return 0;
}
