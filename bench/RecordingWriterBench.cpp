// Sustained rate of the recording writer for a prepared session with a source clock (every byte
// hashed, a source-clock row with its own SHA-256 per chart row), as a multiple of the device's
// 60 rows per second, and its hashing rate against OpenSSL's SHA-256 measured in the same run.
//
//   bench_recording_writer [rows] [folder]
#include "acquisition/SaverEngine.h"
#include "camera/ClockContracts.h"

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Feeds rows to a SaverEngine as fast as it takes them and relates the bytes it hashed per second
// to what OpenSSL's SHA-256 reaches on a plain buffer. The OpenSSL rate is measured first, before
// the engine exists, so the two don't compete for the processor. The session then has to be
// opened, fed, closed at its source gate and finalized in that order, and the report from the last
// step supplies the byte counts.
double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Gives bytes per second from the fastest of three passes over 64 MiB, since the fastest is the
// least disturbed by other load. The huge starting value makes the first pass count.
double opensslRate()
{
    std::vector<unsigned char> data(64 * 1024 * 1024, 0x5a);
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        // Initialising again restarts the digest, so one context serves all three passes.
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        best = std::min(best, seconds(start));
    }
    EVP_MD_CTX_free(context);
    return double(data.size()) / best;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    // The X's are replaced to make a unique folder below the given one. It is removed when this
    // object goes, which is after the saver, declared later, has been destroyed.
    QTemporaryDir temporary(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/rec-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/rec-XXXXXX"));
    const QString folder = temporary.path() + QLatin1Char('/');

    const double openssl = opensslRate();

    // The origin comes from the same clock as the receipts and is read before the first of them.
    // It travels as text because a JSON number held as a double is exact only up to 2^53.
    const QJsonObject binding{
        {QStringLiteral("contract"), QStringLiteral("native-source-clock-1")},
        {QStringLiteral("clock"), QStringLiteral("windows_qpc_host_receipt_not_device_time")},
        {QStringLiteral("clock_id"), QStringLiteral("5b1d2f2e-9a0c-4d6b-8f3e-1c2d3e4f5a6b")},
        {QStringLiteral("origin_ticks"), QString::number(qpcNow())},
        {QStringLiteral("frequency"), QStringLiteral("1000000000")},
    };
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash("bench", QCryptographicHash::Sha256).toHex());

    SaverEngine saver(folder);
    if (!saver.openPreparedSession(1, binding, digest)) {
        std::fprintf(stderr, "cannot open the recording\n");
        return 1;
    }
    DevicePacket packet;
    CameraRow camera;
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < rows; ++i) {
        // Row numbers wrap to the field width: row 300 writes 44 into byte 31, and the receipt's
        // counter below must carry the same 44.
        packet.setU16At(0, std::uint16_t(i));
        packet.setU8At(31, std::uint8_t(i));
        HostReceipt receipt;
        receipt.hostTicks = qpcNow();
        receipt.runGeneration = 1;
        receipt.origin = HostReceipt::Decoded;
        receipt.kind4 = 1;
        receipt.counter = std::uint8_t(i);
        receipt.counterAvailable = 1;
        // Even rows bring the camera row and odd ones a null pointer, so 1,000,000 rows carry
        // 500,000 camera rows.
        saver.notifyKind4Packet(packet, i % 2 == 0 ? &camera : nullptr, &receipt);
    }
    // Taken before the gate closes, this covers only handing the rows over; the total also
    // includes finishing the files.
    const double admitted = seconds(start);
    saver.closeSourceGate();
    const RecordingReport report = saver.finalizeSession();
    const double total = seconds(start);
    if (!report.success) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(report.error));
        return 1;
    }
    // File bytes only: the digests hashed for each row are left out of the rate and the ratio.
    const double hashedBytes = double(report.chart_bytes + report.camera_bytes + report.source_clock_bytes);
    // Based on the total time: 1,000,000 rows in 2 s would be 500,000 rows/s, or 8,333 times the
    // device's 60.
    const double rowRate = double(rows) / total;
    std::printf("%ld rows (camera row on every second one) admitted in %.3f s, written, flushed and "
                "hashed by %.3f s\n", rows, admitted, total);
    std::printf("sustained %.0f rows/s = %.0f x the device's 60 rows/s\n", rowRate, rowRate / 60.0);
    std::printf("writer hashed %.1f MB in %.3f s = %.1f MB/s (file bytes; plus one 26-byte digest "
                "per row); OpenSSL SHA-256 alone: %.1f MB/s; writer/OpenSSL = %.3f\n",
                hashedBytes / 1e6, total, hashedBytes / total / 1e6, openssl / 1e6,
                (hashedBytes / total) / openssl);
    return 0;
}
