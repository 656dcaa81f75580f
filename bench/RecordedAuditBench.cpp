// The whole-file audit of a recorded device file of 1,000,000 packets.
//
//   build/bench/bench_recorded_audit [folder] [packets=1000000]     (default folder: a temporary one)
//
// Prints the audit's wall time (checked copy kept, as the playback page runs it) as a multiple of
// the file's real time at 60 packets per second (target: at least 1000x), and against two runs of
// `sha256sum` over the same file (the audit reads it twice).

#include "BenchTarget.h"
#include "acquisition/tools/FrameGenerator.h"
#include "next/device/RecordedFileAudit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/BenchWorkFolder.h"

#include <algorithm>
#include <cstdio>

using namespace KestrilonNext;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto work = benchWorkFolder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), "recorded-audit");
    const QString folder = work->path();
    const QString path = folder + QStringLiteral("/recorded-bench.bin");
    const int packets = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 1000000;
    {
        QByteArray bytes;
        bytes.reserve(packets * 40);
        for (int i = 0; i < packets; ++i) {
            QByteArray p = FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(i), std::uint16_t(i)));
            p[6] = 0;
            bytes += p;
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const RecordedFileAuditResult result = auditRecordedFile(path, maximumRecordedPackets, nullptr, true);
    const double audit = timer.nsecsElapsed() / 1e9;
    if (result.status != 0) {
        std::fprintf(stderr, "audit status %d\n", result.status);
        return 1;
    }
    timer.restart();
    for (int run = 0; run < 2; ++run) {
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), {path});
        sum.waitForFinished(-1);
    }
    const double sums = timer.nsecsElapsed() / 1e9;
    const double realTime = packets / 60.0;
    std::printf("audit of %d packets at 60 packets/s: %.3f s; real time / audit %.0fx (target >= 1000x)%s; "
                "two sha256sum runs: %.3f s (audit / sha256sum x2: %.1f)\n",
                packets, audit, realTime / audit, BenchTarget::missed(realTime / audit >= 1000), sums, audit / sums);
    std::printf("digest %s\n", result.digest.toHex().constData());
    return 0;
}
