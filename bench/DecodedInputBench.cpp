// Builds the decoded-input snapshot and manifest of a recording at the readers' limits
// (2,500,000 raw rows, 500,000 heart rows) and, in the same run, has `gzip -6` compress the
// same 39,000,083-byte stream and `sha256sum` hash the same fingerprint records; prints both
// times and their ratio (target: at most 2). Then times workflow sign-ins (Argon2id) on a
// migrated database, kept in the given folder for inspection with sqlite3 (its logs beside it).
//
//   build/bench/bench_decoded_input [rounds] [folder]

#include "BenchTarget.h"
#include "app/MigrationRunner.h"
#include "workflow/service/DecodedAnalysisInput.h"
#include "workflow/service/WorkflowService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace {

// Fills synthetic raw and heart rows, then writes two files for the shell tools: the uncompressed
// snapshot stream and the flat fingerprint records. Each round times both builders on the vectors,
// then gzip and sha256sum on those files, and the smallest time of each side gives the final
// ratio. The second half migrates a database, creates an administrator and times repeated logins
// on it. Each failed stage ends the run with its own exit code.
qint64 runShell(const QString &command)
{
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    // The -1 lifts QProcess's default 30-second limit, so the time covers the whole command
    // however slow it is.
    p.waitForFinished(-1);
    const qint64 ms = timer.elapsed();
    if (p.exitCode() != 0)
        std::fprintf(stderr, "failed: %s\n", qPrintable(command));
    return ms;
}

// The QFile goes out of scope here, which flushes and closes it, so the complete file is on disk
// before a shell command opens it by path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0 and is raised to 1, so there is at least one round and both
    // best times get set.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int rawCount = DecodedAnalysisInput::rawRowLimit;
    const int heartCount = DecodedAnalysisInput::heartRowLimit;

    QVector<int> numbers(rawCount);
    QVector<ClassicDatabase::ChartRow> raw(rawCount);
    QVector<PulseRecord> heart(heartCount);
    // Signal-like values: slowly varying channels, as a recording compresses.
    for (int i = 0; i < rawCount; ++i) {
        numbers[i] = i;
        // Seven little-endian 16-bit words per row, each a ramp of its own slope plus 0 to 15 of
        // noise. Row 100, word 0: 100 / 4 * 3 = 75, noise 12, value 20087. The largest possible
        // value, 20000 + 8999 + 15 = 29014, fits 16 bits.
        for (int word = 0; word < 7; ++word)
            qToLittleEndian<quint16>(quint16(20000 + ((i / (4 + word)) * (word + 3)) % 9000
                                             + (i * 2654435761u >> 28)),
                                     raw[i].data() + 2 * word);
    }
    for (int j = 0; j < heartCount; ++j) {
        // Five apart, so the last heart time is 2,499,995 and the heart rows span the same range
        // as the raw numbers.
        heart[j].time = j * 5;
        heart[j].hr = quint16(60 + (j / 50) % 40);
        heart[j].hrRaw = quint16(600 + j % 300);
    }

    QTemporaryDir dir;
    const QString streamPath = dir.filePath(QStringLiteral("stream.bin"));
    const QString recordsPath = dir.filePath(QStringLiteral("records.bin"));
    {
        // qUncompress expects the four-byte length before the zlib data, so the snapshot goes in
        // whole. The enclosing block frees the stream and the records before timing starts.
        const QByteArray stream = qUncompress(buildDecodedInputSnapshot(numbers, raw, heart, true));
        std::printf("stream bytes: %d\n", stream.size());
        writeFile(streamPath, stream);
        QByteArray records;
        // 22 bytes per raw record, 16 per heart record and 27 + 29 = 56 for the two labels, so
        // appending never has to reallocate.
        records.reserve(22 * rawCount + 16 * heartCount + 56);
        records.append("native-decoded-raw-fields-1");
        for (int i = 0; i < rawCount; ++i) {
            // Big-endian layout: row index in bytes 0 to 7, number in 8 to 11, then five words in
            // 12 to 21.
            char r[22];
            qToBigEndian<qint64>(i, r);
            qToBigEndian<qint32>(numbers[i], r + 8);
            int at = 12;
            // Words 2 and 5 stay out of the records, though the raw rows and the snapshot input
            // hold them.
            for (int word : {0, 1, 3, 4, 6}) {
                qToBigEndian<quint16>(qFromLittleEndian<quint16>(raw[i].data() + 2 * word), r + at);
                at += 2;
            }
            records.append(r, 22);
        }
        records.append("native-decoded-heart-fields-1");
        for (int j = 0; j < heartCount; ++j) {
            char r[16];
            qToBigEndian<qint64>(j, r);
            qToBigEndian<qint32>(heart[j].time, r + 8);
            qToBigEndian<quint16>(heart[j].hr, r + 12);
            qToBigEndian<quint16>(heart[j].hrRaw, r + 14);
            records.append(r, 16);
        }
        writeFile(recordsPath, records);
    }

    // -1 means no round has finished, as a real time can be 0 ms.
    qint64 bestOurs = -1, bestTools = -1;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray snapshot = buildDecodedInputSnapshot(numbers, raw, heart, true);
        const QJsonObject manifest = buildDecodedAnalysisInput(numbers, raw, heart, true);
        const qint64 ours = timer.elapsed();
        // The && runs the tools one after the other, so their times add up just as those of the
        // two builders do.
        const qint64 tools = runShell(QStringLiteral("gzip -6 -c '%1' > /dev/null && sha256sum '%2' > /dev/null")
                                          .arg(streamPath, recordsPath));
        std::printf("round %d: builders %lld ms (snapshot %d bytes), gzip -6 + sha256sum %lld ms, ratio %.2f\n",
                    round + 1, static_cast<long long>(ours), snapshot.size(),
                    static_cast<long long>(tools), double(ours) / double(std::max<qint64>(tools, 1)));
        if (manifest.isEmpty())
            return 1;
        bestOurs = bestOurs < 0 ? ours : std::min(bestOurs, ours);
        bestTools = bestTools < 0 ? tools : std::min(bestTools, tools);
    }
    // Times are whole milliseconds; the floor of 1 prevents a division by zero.
    const double ratio = double(bestOurs) / double(std::max<qint64>(bestTools, 1));
    std::printf("best: builders %lld ms, tools %lld ms, ratio %.2f (target <= 2)%s\n",
                static_cast<long long>(bestOurs), static_cast<long long>(bestTools), ratio, BenchTarget::missed(ratio <= 2));

    // One sign-in on a migrated database.
    qputenv("KESTRILON_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    // Without a folder argument the database lies in the temporary directory and is deleted with
    // it at exit.
    const QString databasePath = (argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.path())
        + QStringLiteral("/Kestrilon.db");
    MigrationRunner::initEmbeddedResources();
    {
        MigrationRunner runner(databasePath, nullptr);
        runner.registerEmbeddedMigrations();
        if (!runner.run().ok)
            return 2;
        // The runner lets go of the database before the service is given the same path.
        runner.close();
    }
    WorkflowService service(databasePath);
    WorkflowUserRecord admin;
    admin.display_name = QStringLiteral("Admin");
    admin.login_name = QStringLiteral("admin");
    admin.password = QStringLiteral("a long enough password");
    if (!service.createFirstAdministrator(admin).ok)
        return 3;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool ok = service.login(QStringLiteral("admin"), QStringLiteral("a long enough password")).ok;
        std::printf("sign-in %d: %lld ms%s\n", round + 1, static_cast<long long>(timer.elapsed()),
                    ok ? "" : " (refused)");
    }
    WorkflowAutosaveRecord checkpoint;
    checkpoint.incident_id = 1;
    checkpoint.entity_name = QStringLiteral("incident_workspace");
    checkpoint.autosave_text = QStringLiteral("{}");
    const WorkflowResult checkpointed = service.saveAutosave(checkpoint);
    // A refused checkpoint is only printed; the exit code stays 0.
    if (!checkpointed.ok)
        std::printf("checkpoint refused: %s\n", qPrintable(checkpointed.message));
    std::printf("database: %s\n", qPrintable(databasePath));
    return 0;
}
