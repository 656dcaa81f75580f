// Output lines of the video review helper, as the review reads them.
#include "FuzzSupport.h"

#include "camera/VideoReviewProtocol.h"

#include <QImage>

// The last seed gives a count far below zero and outside the range of any integer type, to try the
// conversion of the number.
Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("metadata.json"), QByteArrayLiteral("{\"kind\":\"video_metadata\",\"frame_count\":300}")},
            {QStringLiteral("frame.json"),
             QByteArrayLiteral("{\"frame_index\":7,\"preview_jpeg\":\"iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAAAAACMmsJgAAAAC0lEQVR4nGNgwAsAABQAAd3CiGcAAAAASUVORK5CYII=\"}")},
            {QStringLiteral("past-end.json"), QByteArrayLiteral("{\"frame_index\":301}")},
            {QStringLiteral("negative-count.json"), QByteArrayLiteral("{\"kind\":\"video_metadata\",\"frame_count\":-1e300}")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray line = Fuzz::bytes(data, size);
    const VideoReviewMessage message = VideoReviewProtocol::parse(line);
    FUZZ_REQUIRE(message.frameCount >= 0);
    // The two kinds of message exclude each other: metadata carries a count but no frame, shown by
    // index -1 and an empty image, and anything else, unparsable lines included, leaves the count
    // at 0.
    if (message.metadata)
        FUZZ_REQUIRE(message.frameIndex == -1 && message.image.isEmpty());
    else
        FUZZ_REQUIRE(message.frameCount == 0);
    // The review decodes the picture only within its declared size.
    if (!message.image.isEmpty() && message.image.size() < 1 << 20)
        (void)QImage::fromData(message.image);
    // A negative index means no frame, so 0 stands in for it. The newline matters because the
    // protocol works in lines.
    FUZZ_REQUIRE(VideoReviewProtocol::frameRequest(message.frameIndex < 0 ? 0 : message.frameIndex).endsWith('\n'));
    return 0;
}
