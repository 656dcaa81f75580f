// ffprobe's JSON metadata of a captured or exported file, as the verification reads it.
#include "FuzzSupport.h"

#include "evidence/KestrilonNextError.h"
#include "next/device/RoomMediaArguments.h"

#include <cmath>

// Feeds arbitrary bytes to the duration parser, which must either refuse with its own error or
// return a bounded, positive length in milliseconds. The seeds cover a normal file, an unavailable
// duration and an extra data stream.
Fuzz::Seeds Fuzz::seeds()
{
    return {{QStringLiteral("av.json"),
             QByteArray("{\n    \"programs\": [\n\n    ],\n    \"streams\": [\n        {\n            \"codec_type\": \"video\"\n"
                        "        },\n        {\n            \"codec_type\": \"audio\"\n        }\n    ],\n"
                        "    \"format\": {\n        \"duration\": \"2.360000\"\n    }\n}\n")},
            {QStringLiteral("na.json"), QByteArray("{\"streams\": [{\"codec_type\": \"audio\"}], \"format\": {\"duration\": \"N/A\"}}")},
            {QStringLiteral("data-stream.json"),
             QByteArray("{\"streams\": [{\"codec_type\": \"video\"}, {\"codec_type\": \"data\"}], \"format\": {\"duration\": \"1.5\"}}")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Masks 1 to 3 set the two boolean arguments to first only, second only and both; neither is
    // not tried.
    for (int mask = 1; mask <= 3; ++mask) {
        try {
            const double ms = KestrilonNext::probedDurationMs(bytes, mask & 1, mask & 2);
            // The finite test rules out NaN and infinity, which a text duration could otherwise
            // bring in.
            FUZZ_REQUIRE(std::isfinite(ms) && ms > 0 && ms <= 185000);
            FUZZ_REQUIRE(size <= 65536);
        } catch (const KestrilonNext::Error&) {
        }
    }
    return 0;
}
