// ffmpeg's "-sources v4l2" and "-sources pulse" output, as the room media device list reads it.
#include "FuzzSupport.h"

#include "next/device/RoomMediaArguments.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

// Feeds two listings of capture devices to parseCaptureDevices and checks the names it returns.
// The input is cut at its first 0x01 byte, and both halves are parsed in one call. Names are then
// checked within their kind and collected over both kinds, so that the labels can be matched
// against them.
Fuzz::Seeds Fuzz::seeds()
{
    // The literal is broken after \x01 because the A of "Auto" is a hex digit and would be read as
    // part of the escape.
    return {{QStringLiteral("both.txt"),
             QByteArray("Auto-detected sources for video4linux2,v4l2:\n* /dev/video0 [Integrated Camera]\n"
                        "  /dev/video2 [USB Cam]\n\x01"
                        "Auto-detected sources for pulse:\n  alsa_output.monitor [Monitor of Speakers]\n"
                        "* alsa_input.mic [Room Mic]\n")},
            {QStringLiteral("twice.txt"), QByteArray("  /dev/video0 [A]\n  /dev/video0 [B]\n\x01\n")},
            {QStringLiteral("none.txt"),
             QByteArray("Auto-detected sources for pulse:\nCannot list sources: Generic error in an external library\n")}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A byte 0x01 splits the input into the v4l2 and the pulse listing.
    const QByteArray bytes = Fuzz::bytes(data, size);
    // With no separator the whole input is the v4l2 text and the pulse text is empty.
    const int split = bytes.indexOf('\x01');
    const QString v4l2 = QString::fromLocal8Bit(split < 0 ? bytes : bytes.left(split));
    const QString pulse = QString::fromLocal8Bit(split < 0 ? QByteArray() : bytes.mid(split + 1));
    const QJsonObject devices = KestrilonNext::parseCaptureDevices(v4l2, pulse);
    const QJsonObject labels = devices.value("labels").toObject();
    QSet<QString> listed;
    for (const char* kind : {"video", "audio"}) {
        QSet<QString> names;
        for (const QJsonValue& name : devices.value(kind).toArray()) {
            FUZZ_REQUIRE(name.isString() && !name.toString().isEmpty());
            FUZZ_REQUIRE(!names.contains(name.toString()));
            FUZZ_REQUIRE(!name.toString().contains('\n'));
            FUZZ_REQUIRE((v4l2 + pulse).contains(name.toString()));
            names.insert(name.toString());
            listed.insert(name.toString());
        }
    }
    // A label may belong to either kind, but not to a device missing from both lists.
    for (const QString& key : labels.keys())
        FUZZ_REQUIRE(listed.contains(key));
    return 0;
}
