// SHA-256 of a 1 GiB file four folders deep: through LockedEvidenceFile with all its identity
// checks, with sha256sum, and with plain OpenSSL EVP over plain read().
//
//   bench_locked_sha256 [folder] [--rounds N] [--mib M]   (M: the file's MiB, 1024 by default,
//                                                         rounded up to 4 MiB)
//
// The file is written under a temporary folder inside 'folder' (default: the system's temporary
// folder) and removed afterwards. The page cache is warmed first, so the figures compare hashing
// and checking, not the disk.

#include "BenchTarget.h"
#include "evidence/LockedEvidenceFile.h"
#include "platform/NewFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 1 GiB unless --mib says otherwise.
qint64 fileSize = qint64(1) << 30;
// The unit of writing, and the read size of the plain EVP contender. The file size must stay a
// whole multiple of it, because writeTestFile only writes full blocks.
constexpr qint64 blockSize = LockedEvidenceFile::hashBlockSize;

// Flushed line by line, so progress shows during long steps even when the output goes to a pipe.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString seconds(qint64 ns)
{
    return QString::number(double(ns) / 1e9, 'f', 3) + QStringLiteral(" s");
}

// Divides the size of the whole file by the time, so it holds only for a pass over all of it and
// after --mib has been applied. 1 GiB in 0.5 s gives 2048 MiB/s.
QString speed(qint64 ns)
{
    return QString::number(double(fileSize) / (1024.0 * 1024.0) / (double(ns) / 1e9), 'f', 0)
        + QStringLiteral(" MiB/s");
}

// Fills the file under a .part name and asks for the final name only after the last block was
// written, so a failed write never reaches the publishing step.
bool writeTestFile(const QString &path)
{
    NewFile::Status status;
    NewFile file = NewFile::create(path + QStringLiteral(".part"), 0600, status);
    if (status != NewFile::Status::Ok)
        return false;
    QByteArray block(int(blockSize), Qt::Uninitialized);
    // A xorshift generator with a fixed seed: every run of the same size writes the same bytes and
    // gets the same digest. The state must not be zero, since the shifts and xors would then yield
    // zeros for ever.
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 written = 0; written < fileSize; written += blockSize) {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (qint64 i = 0; i < blockSize / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != NewFile::Status::Ok)
            return false;
    }
    return file.publishAs(QStringLiteral("evidence.bin")) == NewFile::Status::Ok;
}

// Serves as warm-up, as the reference digest and as a contender. An empty string means the file
// could not be opened or read.
QString plainEvp(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(static_cast<std::size_t>(blockSize));
    ssize_t got;
    // The last result is kept past the loop: 0 is the end of the file, a negative value an error,
    // which is tested only after the descriptor and context are released.
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(context, buffer.data(), std::size_t(got));
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    if (got < 0)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

// The measured time includes starting the process. Its output begins with the digest, 32 bytes as
// 64 hex characters, and the file name after it is cut off.
QString sha256sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {QStringLiteral("--"), path});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

// Opens the file anew on each call, so opening belongs to the measured time. A failure becomes an
// empty string, which cannot equal the non-empty reference and so ends the run as a mismatch.
QString locked(const QString &path)
{
    try {
        LockedEvidenceFile device(path, LockedEvidenceFile::maximumSize);
        return device.sha256Hex();
    } catch (const LockedEvidenceFile::Error &error) {
        say(QStringLiteral("LockedEvidenceFile failed: ") + QString::fromLatin1(error.what()));
        return QString();
    }
}

// Reads the whole file through the device's read() loop, as callers without a hash do: every
// 64 KiB chunk framed by two identity checks. Answers the bytes read, -1 on failure.
qint64 lockedReadLoop(const QString &path)
{
    try {
        LockedEvidenceFile device(path, LockedEvidenceFile::maximumSize);
        std::vector<char> buffer(static_cast<std::size_t>(LockedEvidenceFile::chunkSize));
        qint64 total = 0;
        while (device.pos() < device.size()) {
            const qint64 got = device.read(buffer.data(), qint64(buffer.size()));
            // Zero bytes before the end counts as a failure too; otherwise the position would
            // stand still and the loop would never finish.
            if (got <= 0)
                return -1;
            total += got;
        }
        return total;
    } catch (const LockedEvidenceFile::Error &) {
        return -1;
    }
}

// Sorts its own copy, so the caller's order stays. An even count takes the upper of the middle
// two: 4, 1, 3, 2 gives 3. The list must not be empty, which main ensures with at least one round.
qint64 median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}

// Writes one file, hashes it once for the reference, then lets the three contenders hash it in
// turn in every round, so that a slow spell on the machine touches all of them. Every digest is
// compared with the reference, and the figures are printed only if all agree. It returns 2 when
// the setup fails and 1 on a mismatch.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rounds = 3;
    const int roundsAt = args.indexOf(QStringLiteral("--rounds"));
    if (roundsAt >= 0 && roundsAt + 1 < args.size()) {
        // Text that is not a number reads as 0 and becomes 1 round.
        rounds = std::max(1, args.at(roundsAt + 1).toInt());
        // The value goes before its flag, as removing the flag first would shift the value's
        // index. What remains in the list is the folder.
        args.removeAt(roundsAt + 1);
        args.removeAt(roundsAt);
    }
    const int mibAt = args.indexOf(QStringLiteral("--mib"));
    if (mibAt >= 0 && mibAt + 1 < args.size()) {
        // Whole hash blocks (4 MiB), as the file is written.
        const qint64 asked = std::max<qint64>(1, args.at(mibAt + 1).toLongLong()) << 20;
        // Rounds up to whole blocks: --mib 5 gives 8 MiB, --mib 8 stays at 8.
        fileSize = (asked + blockSize - 1) / blockSize * blockSize;
        args.removeAt(mibAt + 1);
        args.removeAt(mibAt);
    }
    const QString parent = args.isEmpty() ? QDir::tempPath() : args.first();

    // Deleted with its contents when main returns, on the failure paths as well.
    QTemporaryDir temp(QDir(parent).canonicalPath() + QStringLiteral("/locked-sha256-XXXXXX"));
    if (!temp.isValid()) {
        say(QStringLiteral("cannot make a temporary folder in ") + parent);
        return 2;
    }
    const QString folder = temp.path() + QStringLiteral("/a/b/c/d");
    if (!QDir().mkpath(folder)) {
        say(QStringLiteral("cannot make ") + folder);
        return 2;
    }
    const QString path = folder + QStringLiteral("/evidence.bin");
    say(QStringLiteral("file: ") + path + QStringLiteral(" (") + QString::number(fileSize)
        + QStringLiteral(" bytes)"));

    QElapsedTimer timer;
    timer.start();
    if (!writeTestFile(path)) {
        say(QStringLiteral("cannot write the test file"));
        return 2;
    }
    say(QStringLiteral("written in ") + seconds(timer.nsecsElapsed()));

    // Warm the page cache so that every contender reads from memory.
    timer.restart();
    const QString reference = plainEvp(path);
    say(QStringLiteral("warm-up (plain EVP) ") + seconds(timer.nsecsElapsed()));

    std::vector<qint64> ours, tool, plain;
    // Without a reference there is nothing to agree with, so the run is already lost.
    bool agree = !reference.isEmpty();
    for (int round = 0; round < rounds; ++round) {
        timer.restart();
        // After a mismatch the && skips the remaining hashing, and the times pushed from then on
        // mean nothing. They are never shown, because main leaves before printing them.
        agree = agree && locked(path) == reference;
        ours.push_back(timer.nsecsElapsed());

        timer.restart();
        agree = agree && sha256sum(path) == reference;
        tool.push_back(timer.nsecsElapsed());

        timer.restart();
        agree = agree && plainEvp(path) == reference;
        plain.push_back(timer.nsecsElapsed());
    }
    timer.restart();
    // Run once and outside the rounds, so this figure is a single sample and not a median.
    const bool readAll = lockedReadLoop(path) == fileSize;
    const qint64 readLoop = timer.nsecsElapsed();
    if (!agree || !readAll) {
        say(QStringLiteral("DIGESTS DIFFER"));
        return 1;
    }

    const qint64 o = median(ours), t = median(tool), p = median(plain);
    say(QStringLiteral("sha256: ") + reference);
    say(QStringLiteral("rounds: ") + QString::number(rounds) + QStringLiteral(" (medians below)"));
    say(QStringLiteral("LockedEvidenceFile::sha256Hex  ") + seconds(o) + QStringLiteral("  ") + speed(o));
    say(QStringLiteral("sha256sum                      ") + seconds(t) + QStringLiteral("  ") + speed(t));
    say(QStringLiteral("plain EVP over read()          ") + seconds(p) + QStringLiteral("  ") + speed(p));
    say(QStringLiteral("(for scale) read() loop through the device, 64 KiB chunks, no hash: ")
        + seconds(readLoop) + QStringLiteral("  ") + speed(readLoop));
    // The exit says whether the digests were measured; a missed target is printed.
    say(QStringLiteral("ours vs sha256sum, how many times faster: ") + QString::number(double(t) / double(o), 'f', 2)
        + QStringLiteral("x (target > 1.00x)") + QString::fromLatin1(BenchTarget::missed(o < t)));
    // Speeds are compared through the inverse of the times: plain EVP at 0.5 s and ours at 1.0 s
    // give 0.50x.
    say(QStringLiteral("ours relative to plain EVP: ") + QString::number(double(p) / double(o), 'f', 2)
        + QStringLiteral("x (target >= 0.30x)") + QString::fromLatin1(BenchTarget::missed(double(p) / double(o) >= 0.3)));
    return 0;
}
