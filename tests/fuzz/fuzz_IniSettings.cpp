// Kestrilon.ini as the program reads it: each value through a fresh read of the file.
#include "FuzzSupport.h"

#include "app/IniSettings.h"

#include <QDir>
#include <QFile>

namespace {

struct Key {
    const char* section;
    const char* key;
};
// Keys the program reads, and a few that the fuzzer can reach by a short name.
const Key kKeys[] = {{"Setting", "Local_Port"}, {"Setting", "logs"}, {"General", "a"}, {"a", "b"}, {"Setting", "a"}};

QString folder()
{
    static const QString path = [] {
        const QString p = Fuzz::workFolder() + QStringLiteral("/ini");
        QDir().mkpath(p);
        return p;
    }();
    return path;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    const QString path = folder() + QStringLiteral("/seed.ini");
    QFile::remove(path);
    IniSettings ini(path);
    ini.writeInt(QStringLiteral("Setting"), QStringLiteral("Local_Port"), 8080);
    ini.writeBool(QStringLiteral("Setting"), QStringLiteral("logs"), false);
    ini.writeDouble(QStringLiteral("Setting"), QStringLiteral("a"), 2.5f);
    ini.writeString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("x, y \"q\" \u00e9\\"));
    return {{QStringLiteral("written.ini"), Fuzz::readFile(path)},
            {QStringLiteral("profile.ini"), "[Setting]\r\nlogs=1\r\nLocal_Port= -12abc\r\n; comment\r\n[a]\r\nb=1,2,,3\r\n"}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString dir = folder();
    const QString path = dir + QStringLiteral("/Kestrilon.ini");
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, Fuzz::bytes(data, size)));
    const QStringList before = Fuzz::listing(dir);
    IniSettings ini(path);
    for (const Key& k : kKeys) {
        const QString section = QLatin1String(k.section);
        const QString key = QLatin1String(k.key);
        const QString absent = QStringLiteral("\x01absent");
        const QString text = ini.readString(section, key, absent);
        const int number = ini.readInt(section, key, -7);
        ini.readBool(section, key, true);
        ini.readDouble(section, key, 1.5f);
        if (text == absent) {
            FUZZ_REQUIRE(number == -7);
        } else {
            FUZZ_REQUIRE(number == IniSettings::profileInt(text, -7));
        }
    }
    // Reading leaves the file and its folder as they were.
    FUZZ_REQUIRE(Fuzz::listing(dir) == before);

    // A value written back reads as itself, and the other keys keep their values.
    const QString text = ini.readString(QStringLiteral("a"), QStringLiteral("b"), QString());
    const QString other = ini.readString(QStringLiteral("Setting"), QStringLiteral("Local_Port"), QStringLiteral("\x01"));
    if (ini.writeString(QStringLiteral("a"), QStringLiteral("b"), text)) {
        FUZZ_REQUIRE(ini.readString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("\x01")) == text);
        FUZZ_REQUIRE(ini.readString(QStringLiteral("Setting"), QStringLiteral("Local_Port"), QStringLiteral("\x01")) == other);
    }
    QFile::remove(path);
    return 0;
}
