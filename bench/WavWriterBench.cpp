// Room-audio WAV writing with its running SHA-256, at 48 kHz 16-bit stereo, in the blocks of a
// third of a second that the capture controller hands over.
//
//   build/bench/bench_wav_writer [seconds of audio, default 600]
//
// Prints the writing speed as a multiple of real time (to disk, with the final fsync) and the
// writer's hashing rate against OpenSSL's own SHA-256 over the same bytes in the same run.

#include "BenchTarget.h"
#include "audio/PcmWavWriter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int channels = 2;
constexpr int sampleRate = 48000;
constexpr int blockBytes = sampleRate / 3 * channels * 2; // 64,000
constexpr double bytesPerSecond = double(sampleRate) * channels * 2;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double opensslSeconds(const QByteArray &block, int blocks)
{
    QElapsedTimer t;
    t.start();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (int i = 0; i < blocks; ++i)
        EVP_DigestUpdate(ctx, block.constData(), size_t(block.size()));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    const double s = t.nsecsElapsed() / 1e9;
    if (out[0] == 0x42 && len == 0)
        std::printf("-");
    return s;
}

// The writer with a write operation that stores nothing: what remains is its own work, mostly the hash.
double writerHashSeconds(const QString &folder, const QByteArray &block, int blocks, int run)
{
    PcmWavWriter w(folder + QStringLiteral("/hash-%1.wav").arg(run), channels, sampleRate, 16,
                   [](int, const char *, std::uint32_t length, std::uint32_t *written) {
                       *written = length;
                       return true;
                   },
                   [](int) { return true; });
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < blocks; ++i)
        w.appendPcm(block.constData(), std::uint64_t(block.size()));
    const double s = t.nsecsElapsed() / 1e9;
    w.finalize();
    return s;
}

double writerDiskSeconds(const QString &folder, const QByteArray &block, int blocks, int run, bool *ok)
{
    QElapsedTimer t;
    t.start();
    PcmWavWriter w(folder + QStringLiteral("/disk-%1.wav").arg(run), channels, sampleRate, 16);
    for (int i = 0; i < blocks; ++i)
        w.appendPcm(block.constData(), std::uint64_t(block.size()));
    const PcmFinalState s = w.finalize();
    *ok = s.success;
    return t.nsecsElapsed() / 1e9;
}

}

int main(int argc, char **argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const int blocks = seconds * 3;
    const double audioBytes = double(blocks) * blockBytes;
    QByteArray block(blockBytes, Qt::Uninitialized);
    for (int i = 0; i < blockBytes; ++i)
        block[i] = char((i * 2654435761u) >> 24);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    std::vector<double> openssl, hashing, disk;
    bool allOk = true;
    for (int run = 0; run < 5; ++run) {
        openssl.push_back(opensslSeconds(block, blocks));
        hashing.push_back(writerHashSeconds(dir.path(), block, blocks, run));
        bool ok = false;
        disk.push_back(writerDiskSeconds(dir.path(), block, blocks, run, &ok));
        allOk = allOk && ok;
        QFile::remove(dir.path() + QStringLiteral("/disk-%1.wav").arg(run));
    }
    const double mib = audioBytes / (1024.0 * 1024.0);
    const double opensslRate = mib / median(openssl);
    const double hashRate = mib / median(hashing);
    const double diskSeconds = median(disk);
    std::printf("audio: %d s of 48 kHz 16-bit stereo (%.1f MiB) in %d blocks of %d bytes; median of 5 runs\n",
                seconds, mib, blocks, blockBytes);
    std::printf("writer to disk (create, write, header, fsync): %.3f s = %.0fx real time%s\n", diskSeconds,
                seconds / diskSeconds, allOk ? "" : "  [a write failed]");
    std::printf("writer running digest: %.0f MiB/s; OpenSSL SHA-256 alone: %.0f MiB/s; ratio %.2fx (target >= 0.80)%s\n",
                hashRate, opensslRate, hashRate / opensslRate, BenchTarget::missed(hashRate / opensslRate >= 0.8));
    std::printf("real-time requirement: %.3f MiB/s\n", bytesPerSecond / (1024.0 * 1024.0));
    // A failed write fails the run; a missed target is printed.
    return allOk ? 0 : 2;
}
