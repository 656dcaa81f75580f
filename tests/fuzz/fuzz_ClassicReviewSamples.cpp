// A session's chart and camera files as the recorded-session review reads them. The first two
// bytes of an input split it: that many bytes (little-endian, modulo the rest) go to the chart
// file, the rest to the camera file.
#include "FuzzSupport.h"

#include "acquisition/SaverEngine.h"
#include "classic/window/ClassicReviewLoader.h"

#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// Writes a chart file and a camera file into a work folder, loads them as session 1 and compares
// the samples with the raw bytes. joined() packs both files into one input for the seeds, and the
// entry point reverses that split. The expected values are decoded here directly from the bytes,
// independently of the loader. The folder name must keep its trailing slash, since file names are
// appended to it directly.
QString sessionsFolder()
{
    const QString folder = Fuzz::workFolder() + QStringLiteral("/sessions/");
    QDir().mkpath(folder);
    return folder;
}

// The length prefix is 16 bits, low byte first: a chart of 78 bytes gives 0x4e 0x00. A chart over
// 65535 bytes would not split back at the same place.
QByteArray joined(const QByteArray& chart, const QByteArray& camera)
{
    QByteArray input(2, '\0');
    input[0] = char(chart.size() & 0xff);
    input[1] = char((chart.size() >> 8) & 0xff);
    return input + chart + camera;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    QByteArray chart, camera;
    for (int i = 0; i < 3; ++i) {
        DevicePacket p;
        for (int w = 0; w < 12; ++w)
            p.setU16At(2 * w, std::uint16_t(1000 * i + w));
        const SaverEngine::ChartRowBytes row = SaverEngine::buildChartRow(p, i == 1, i == 2 ? 'A' : 0);
        chart.append(reinterpret_cast<const char*>(row.data()), int(row.size()));
        QByteArray cam(80, '\0');
        for (int k = 0; k < 20; ++k) {
            const float v = float(k) + 0.5f * float(i);
            std::memcpy(cam.data() + 4 * k, &v, 4);
        }
        camera += cam;
    }
    return {{QStringLiteral("three-rows"), joined(chart, camera)},
            {QStringLiteral("torn-tails"), joined(chart + "\x01\x02", camera.left(100))},
            {QStringLiteral("empty"), QByteArray(2, '\0')}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString folder = sessionsFolder();
    const QByteArray input = Fuzz::bytes(data, size);
    int split = 0;
    if (input.size() >= 2)
        split = (std::uint8_t(input[0]) | (std::uint8_t(input[1]) << 8));
    const QByteArray rest = input.mid(2);
    // The modulus is one more than the rest, so the chart may take all of it. With 10 bytes left,
    // a prefix of 10 stays 10 and 25 becomes 3.
    split = rest.isEmpty() ? 0 : split % (rest.size() + 1);
    const QByteArray chart = rest.left(split);
    const QByteArray camera = rest.mid(split);
    FUZZ_REQUIRE(Fuzz::writeFile(folder + QStringLiteral("1"), chart));
    FUZZ_REQUIRE(Fuzz::writeFile(folder + QStringLiteral("cam1"), camera));
    const QStringList before = Fuzz::listing(folder);

    ReviewSamples samples;
    ClassicReviewLoader::loadReviewSamples(folder, 1, ClassicReviewLoader::invalidHandle,
                                           ClassicReviewLoader::invalidHandle, samples);
    // Integer division drops a torn tail: 80 bytes are three rows of 26 with 2 left over.
    const int rows = chart.size() / 26;
    FUZZ_REQUIRE(int(samples.events.size()) == rows);
    for (int s = 0; s < 12; ++s)
        FUZZ_REQUIRE(samples.channels[std::size_t(s)].size() == rows);
    for (int r = 0; r < rows; ++r) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(chart.constData() + 26 * r);
        for (int s = 0; s < 12; ++s)
            FUZZ_REQUIRE(samples.channels[std::size_t(s)][r] == float(row[2 * s] | (row[2 * s + 1] << 8)));
        FUZZ_REQUIRE(samples.events[std::size_t(r)] == row[24]);
    }
    // The first row's last byte decides for the whole session, and the row count guards the index
    // on an empty chart.
    FUZZ_REQUIRE(samples.twelveChannelKind == (rows > 0 && chart[25] != 0));
    const int records = camera.size() / 80;
    for (int k = 0; k < 20; ++k) {
        FUZZ_REQUIRE(samples.camera[std::size_t(k)].size() == records);
        // Bits are compared because fuzzed bytes can form a NaN, which is unequal to itself.
        for (int r = 0; r < records; ++r)
            FUZZ_REQUIRE(std::memcmp(&samples.camera[std::size_t(k)][r], camera.constData() + 80 * r + 4 * k, 4) == 0);
    }
    // Reading leaves the files as they were.
    FUZZ_REQUIRE(Fuzz::listing(folder) == before);
    QFile::remove(folder + QStringLiteral("1"));
    QFile::remove(folder + QStringLiteral("cam1"));
    return 0;
}
