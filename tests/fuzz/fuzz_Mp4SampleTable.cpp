// A camera MP4's boxes and sample tables, audited as the MP4 inspections and correspondences do.
#include "FuzzSupport.h"

#include "camera/media/Mp4Bytes.h"
#include "camera/media/Mp4SampleTableAudit.h"
#include "platform/Sha256Digest.h"

#include <QBuffer>
#include <QJsonObject>

#include <algorithm>
#include <cstring>

using namespace Mp4Bytes;

Fuzz::Seeds Fuzz::seeds()
{
    // Two samples go in each chunk, and the second chunk is stored first: its 7 + 8 bytes start at
    // 32, so the first chunk starts at 47.
    Movie reordered;
    reordered.sizes = {5, 6, 7, 8};
    reordered.stsc = table("stsc", {{1, 2, 1}});
    reordered.stss = table("stss", {{1}, {3}});
    reordered.ctts = table("ctts", {{1, quint32(-1)}, {3, 20}}, 1);
    reordered.stco = table("stco", {{24 + 8 + 15}, {24 + 8}});
    Movie moovFirst;
    moovFirst.moovFirst = true;
    Movie open;
    // A box size of zero means the box runs to the end of the file.
    open.mdatSizeZero = true;
    open.tracksBefore = trackBox(2, "soun", box("minf", {}));
    Movie edited;
    edited.trackChildrenExtra = box("edts", fullBox("elst", 0, 0, u32(0)));
    Movie mp4v;
    mp4v.entry = visualEntry("mp4v", box("esds", "x"));
    return {{QStringLiteral("plain.mp4"), build(Movie())},
            {QStringLiteral("reordered-chunks.mp4"), build(reordered)},
            {QStringLiteral("moov-first.mp4"), build(moovFirst)},
            {QStringLiteral("open-mdat-sound-first.mp4"), build(open)},
            {QStringLiteral("edit-box.mp4"), build(edited)},
            {QStringLiteral("mp4v.mp4"), build(mp4v)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray input = Fuzz::bytes(data, size);
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);
    Mp4SampleTableAudit::Result result;
    try {
        result = Mp4SampleTableAudit::audit(device, {});
    } catch (const Mp4SampleTableAudit::Error &error) {
        // The 10 is the length of the prefix that every audit error must carry.
        FUZZ_REQUIRE(std::strncmp(error.what(), "mp4_table_", 10) == 0);
        return 0;
    }
    // Only the audit's own error may come out; anything else ends the replay as a crash would.
    FUZZ_REQUIRE(device.pos() == input.size());
    FUZZ_REQUIRE(result.sourceSha256 == Sha256Digest::hexOf(input));
    FUZZ_REQUIRE(result.mediaTimescale != 0);
    FUZZ_REQUIRE(!result.samples.empty() && result.samples.size() <= 500000);
    // A double holds these counts exactly, so comparing with == is sound here.
    FUZZ_REQUIRE(result.report.value("sample_count").toDouble() == double(result.samples.size()));
    std::vector<std::pair<qint64, qint64>> ranges;
    qint64 time = 0;
    for (std::size_t i = 0; i < result.samples.size(); ++i) {
        const Mp4SampleTableAudit::Sample &s = result.samples[i];
        FUZZ_REQUIRE(s.index == i && s.size >= 1);
        FUZZ_REQUIRE(s.offset >= 0 && s.offset + qint64(s.size) <= input.size());
        // Decode times start at zero and leave no gaps: each one is the sum of the durations
        // before it.
        FUZZ_REQUIRE(s.decodeTime == time && s.duration > 0);
        time += qint64(s.duration);
        ranges.emplace_back(s.offset, s.offset + qint64(s.size));
    }
    // The total is compared as text, which keeps all 64 bits.
    FUZZ_REQUIRE(result.report.value("decode_duration_ticks").toString() == QString::number(time));
    // Samples may be stored out of decode order, so they are sorted by offset; after that,
    // comparing neighbours is enough to find an overlap.
    std::sort(ranges.begin(), ranges.end());
    // Ranges exclude their end, so touching samples pass: in the reordered seed 39 to 47 is
    // followed by 47 to 52.
    for (std::size_t i = 1; i < ranges.size(); ++i)
        FUZZ_REQUIRE(ranges[i].first >= ranges[i - 1].second);
    return 0;
}
