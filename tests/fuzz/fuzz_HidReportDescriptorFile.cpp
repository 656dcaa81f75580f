// A device's sysfs "report_descriptor" file as the hidraw layer reads it before the Report ID scan:
// any bytes under that name. Taken whole exactly when it holds 1 to 65,536 bytes, so that the scan
// sees the device's own descriptor; the file is never changed.
#include "FuzzSupport.h"

#include "platform/HidRawDeviceLayer.h"
#include "platform/HidReportDescriptor.h"

#include <QFile>

#include <string>
#include <vector>

Fuzz::Seeds Fuzz::seeds()
{
    // A keyboard's descriptor as a device hands it (with and without a Report ID item).
    const QByteArray keyboard("\x05\x01\x09\x06\xa1\x01\x05\x07\x19\xe0\x29\xe7\x15\x00\x25\x01\x75\x01\x95\x08"
                              "\x81\x02\x95\x01\x75\x08\x81\x01\xc0",
                              29);
    const QByteArray numbered = QByteArray("\x05\x01\x09\x06\xa1\x01\x85\x01", 8) + keyboard.mid(6);
    return {{QStringLiteral("keyboard.bin"), keyboard},
            {QStringLiteral("numbered.bin"), numbered},
            {QStringLiteral("empty.bin"), QByteArray()},
            {QStringLiteral("cut-item.bin"), QByteArray("\x05\x01\x85", 3)},
            {QStringLiteral("at-bound.bin"), QByteArray(65536, '\x85')},
            {QStringLiteral("over-bound.bin"), QByteArray(65537, '\x00')}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString path = Fuzz::workFolder() + QStringLiteral("/report_descriptor");
    QFile::remove(path);
    FUZZ_REQUIRE(Fuzz::writeFile(path, input));

    std::vector<std::uint8_t> read{0x55};
    const bool taken = Hid::readReportDescriptorFile(QFile::encodeName(path).toStdString(), read);
    FUZZ_REQUIRE(taken == (input.size() >= 1 && input.size() <= 65536));
    if (taken) {
        FUZZ_REQUIRE(QByteArray(reinterpret_cast<const char *>(read.data()), int(read.size())) == input);
        FUZZ_REQUIRE(Hid::declaresReportIds(read.data(), read.size())
                     == Hid::declaresReportIds(reinterpret_cast<const std::uint8_t *>(input.constData()),
                                               std::size_t(input.size())));
    } else {
        FUZZ_REQUIRE(read.empty());
    }
    if (Fuzz::replaying("numbered.bin"))
        FUZZ_REQUIRE(taken && Hid::declaresReportIds(read.data(), read.size()));
    if (Fuzz::replaying("keyboard.bin"))
        FUZZ_REQUIRE(taken && !Hid::declaresReportIds(read.data(), read.size()));
    FUZZ_REQUIRE(Fuzz::readFile(path) == input);
    QFile::remove(path);
    return 0;
}
