// Reads a decoded-input snapshot at the readers' limits (2,500,000 raw rows, 500,000 heart rows,
// a 39,000,083-byte payload) with the strict reader, and in the same run has
// `gzip -dc | sha256sum` decompress and hash the same payload compressed with `gzip -6`; prints
// the best of the rounds for both and their ratio (target: at most 2).
//
//   build/bench/bench_decoded_input_read [rounds]

#include "BenchTarget.h"
#include "next/store/analysis/DecodedInputSnapshotReader.h"
#include "workflow/service/DecodedAnalysisInput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>

// Builds one snapshot and its manifest from patterned rows, then unpacks the snapshot with zlib to
// get the payload that gzip compresses to a file. All of this happens before timing. Each round
// then times the reader on the blob in memory and the shell pipeline on the gzip file, and the
// smallest time of each side enters the ratio.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int rawRows = 2500000;
    const int heartRows = 500000;
    QVector<int> packages(rawRows);
    QVector<ClassicDatabase::ChartRow> raw(rawRows);
    QVector<PulseRecord> heart(heartRows);
    for (int i = 0; i < rawRows; ++i) {
        packages[i] = i + 1;
        // Byte b of row i is the low byte of 7i + 13b: row 2, byte 3 gives 14 + 39 = 53. The
        // pattern repeats every 256 rows.
        for (int b = 0; b < 14; ++b)
            raw[i][size_t(b)] = quint8((i * 7 + b * 13) & 0xff);
    }
    for (int i = 0; i < heartRows; ++i) {
        heart[i].time = 5 * i;
        heart[i].hr = quint16(60 + i % 40);
        heart[i].hrRaw = quint16(600 + i % 400);
    }
    const QByteArray blob = buildDecodedInputSnapshot(packages, raw, heart, true);
    const QJsonObject manifest = buildDecodedAnalysisInput(packages, raw, heart, true);
    if (blob.isEmpty()) {
        std::fprintf(stderr, "snapshot not built\n");
        return 1;
    }
    // The payload itself, for gzip.
    QByteArray payload(int(39000083), Qt::Uninitialized);
    // Holds the buffer's capacity going in and the number of bytes written coming out. The source
    // starts at offset 4 because zlib does not understand the length prefix that Qt puts first.
    uLongf produced = uLongf(payload.size());
    if (uncompress(reinterpret_cast<Bytef *>(payload.data()), &produced,
                   reinterpret_cast<const Bytef *>(blob.constData() + 4), uLong(blob.size() - 4)) != Z_OK
        || produced != 39000083) {
        std::fprintf(stderr, "payload size %lu\n", static_cast<unsigned long>(produced));
        return 1;
    }
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("payload.bin")));
    f.open(QIODevice::WriteOnly);
    f.write(payload);
    // Closing flushes the payload, so gzip reads the complete file.
    f.close();
    // Writes payload.bin.gz beside the payload, and -k keeps the input.
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -6 -k '%1'").arg(f.fileName())});
    qint64 bestRead = -1;
    qint64 bestShell = -1;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // A new target each round, so no round reuses what an earlier one filled.
        DecodedPlotSource plot;
        // The reader must accept the blob for its time to count; a refusal ends the run with 1.
        if (!readDecodedInputSnapshot(blob, manifest, QJsonArray(), plot)) {
            std::fprintf(stderr, "reader refused the snapshot\n");
            return 1;
        }
        const qint64 read = t.elapsed();
        t.restart();
        QProcess p;
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("gzip -dc '%1.gz' | sha256sum >/dev/null").arg(f.fileName())});
        p.waitForFinished(-1);
        const qint64 shell = t.elapsed();
        bestRead = bestRead < 0 ? read : std::min(bestRead, read);
        bestShell = bestShell < 0 ? shell : std::min(bestShell, shell);
    }
    // The floor of 1 ms keeps the division defined.
    const double ratio = double(bestRead) / double(std::max<qint64>(1, bestShell));
    std::printf("blob %d bytes; readDecodedInputSnapshot %lld ms; gzip -dc | sha256sum %lld ms; ratio %.2f "
                "(target <= 2)%s\n",
                blob.size(), static_cast<long long>(bestRead), static_cast<long long>(bestShell), ratio,
                BenchTarget::missed(ratio <= 2));
    return 0;
}
