// A device diagnostic archive read back as the printing tool reads it. The first byte picks what the
// rest is: even, the archive file itself; odd, a JSON record sealed with this process's key. The
// same bytes are then left as the pending archive of a killed save, for the next save to settle.
#include "FuzzSupport.h"

#include "acquisition/tools/FrameGenerator.h"
#include "evidence/KestrilonNextError.h"
#include "evidence/SealedJsonEnvelope.h"
#include "next/device/DeviceCaptureParser.h"
#include "next/device/DiagnosticArchive.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace KestrilonNext;

namespace {

QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/archives");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

QJsonObject diagnostic()
{
    DeviceCaptureParser parser(10);
    QByteArray stream("noise");
    for (int i = 0; i < 3; ++i)
        stream += FrameGenerator::frame(5, 0x1234, FrameGenerator::payload(5, std::uint8_t(i), std::uint16_t(i)));
    parser.consume(stream, 1000);
    return parser.diagnostic(QStringLiteral("operator_stopped"));
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString seedFolder = folder() + QStringLiteral("/seed");
    QDir().mkpath(seedFolder);
    const QString path = saveDiagnosticArchive(seedFolder, diagnostic());
    const QByteArray archive = Fuzz::readFile(path);
    QFile::remove(path);
    return {{QStringLiteral("archive.bin"), QByteArray(1, '\x00') + archive},
            {QStringLiteral("record.bin"),
             QByteArray(1, '\x01') + QJsonDocument(diagnostic()).toJson(QJsonDocument::Compact)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString dir = folder();
    QByteArray contents = Fuzz::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        const QJsonObject record = QJsonDocument::fromJson(contents).object();
        try {
            contents = SealedJsonEnvelope::seal(record);
        } catch (const KestrilonNext::Error &) {
            return 0; // the envelope refuses what is not a diagnostic contract
        }
    }
    const QString path = dir + QStringLiteral("/input.ksnprobe");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, contents));
    const QStringList before = Fuzz::listing(dir);
    try {
        const QJsonObject record = readDiagnosticArchive(path);
        FUZZ_REQUIRE(record.value(QStringLiteral("contract")).toString() == QLatin1String("next-device-diagnostic-1"));
        FUZZ_REQUIRE(record.value(QStringLiteral("frames")).toArray().size()
                     == record.value(QStringLiteral("frame_count")).toInt());
        FUZZ_REQUIRE(readDiagnosticArchive(path) == record);
    } catch (const KestrilonNext::Error &) {
    }
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);
    QFile::remove(path);

    // The same bytes as the pending archive of a killed save, which the next save settles: a whole
    // diagnostic archive is published under its own name, anything else goes; no hidden name stays.
    const QString pendingFolder = dir + QStringLiteral("/pending");
    QDir(pendingFolder).removeRecursively();
    FUZZ_REQUIRE(QDir().mkpath(pendingFolder));
    const QString killedName = QStringLiteral("device-diagnostic-00000000-0000-4000-8000-000000000000.ksnprobe");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(pendingFolder + QStringLiteral("/.") + killedName + QStringLiteral(".pending"),
                                      contents));
    saveDiagnosticArchive(pendingFolder, diagnostic());
    const QStringList settled = QDir(pendingFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : settled)
        FUZZ_REQUIRE(!name.startsWith(QLatin1Char('.')));
    if (settled.contains(killedName)) {
        FUZZ_REQUIRE(settled.size() == 2);
        FUZZ_REQUIRE(Fuzz::readFile(pendingFolder + QLatin1Char('/') + killedName) == contents);
        FUZZ_REQUIRE(readDiagnosticArchive(pendingFolder + QLatin1Char('/') + killedName).value(QStringLiteral("contract"))
                     == QStringLiteral("next-device-diagnostic-1"));
    } else {
        FUZZ_REQUIRE(settled.size() == 1);
    }
    QDir(pendingFolder).removeRecursively();
    return 0;
}
