// Kestrilon.ini as the examination window reads its device model and line thickness and writes
// them back corrected: one of the ten models and a whole thickness of 1 to 5 whatever the file
// says, the older "DeviceMode" taken only as the fall-back and then gone, every other setting of
// the file kept, and a second read changing nothing.
#include "FuzzSupport.h"

#include "classic/window/WindowSettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cmath>

namespace {

struct Raw
{
    bool parsed = false;
    QVariantMap values;
};

// The file as QSettings sees it, read from a copy so that the reader's own view is not shared.
Raw rawOf(const QByteArray &bytes)
{
    const QString copy = Fuzz::workFolder() + QStringLiteral("/copy.ini");
    QFile::remove(copy);
    Fuzz::writeFreshFile(copy, bytes);
    Raw raw;
    {
        QSettings ini(copy, QSettings::IniFormat);
        raw.parsed = ini.status() == QSettings::NoError;
        for (const QString &key : ini.allKeys())
            raw.values.insert(key, ini.value(key));
    }
    QFile::remove(copy);
    return raw;
}

}

Fuzz::Seeds Fuzz::seeds()
{
    // Files the window's own saves write, and an older file with only "DeviceMode".
    const QString path = Fuzz::workFolder() + QStringLiteral("/seed.ini");
    QFile::remove(path);
    Fuzz::writeFile(path, QByteArray("[Setting]\nLocal_Port=8080\n"));
    WindowSettings::saveDeviceModel(path, QStringLiteral("Arvo-3B"));
    WindowSettings::saveLineThickness(path, 3);
    const QByteArray saved = Fuzz::readFile(path);
    QFile::remove(path);
    return {{QStringLiteral("saved.ini"), saved},
            {QStringLiteral("older-mode.ini"), QByteArray("DeviceMode=Arvo-7B\nLineThickness=2.5\n[Setting]\nLocal_Port=9000\n")},
            {QStringLiteral("unknown-model.ini"), QByteArray("DeviceModel=arvo-2\nDeviceMode=Arvo-5\nLineThickness=-3\n")},
            {QStringLiteral("huge-thickness.ini"), QByteArray("DeviceModel= Arvo-4 \nLineThickness=1e308\n")},
            {QStringLiteral("nan-thickness.ini"), QByteArray("LineThickness=nan\nOther=kept\n")},
            {QStringLiteral("empty.ini"), QByteArray()},
            {QStringLiteral("cut.ini"), saved.left(saved.size() / 2)},
            {QStringLiteral("garbage.ini"), QByteArray("\xff\xfe[\x00]=\nDeviceModel\n\\\\=[General", 28)}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = Fuzz::bytes(data, size);
    const QString path = Fuzz::workFolder() + QStringLiteral("/Kestrilon.ini");
    QFile::remove(path);
    FUZZ_REQUIRE(Fuzz::writeFreshFile(path, input));
    const Raw before = rawOf(input);

    const WindowSettings::Values values = WindowSettings::readAndNormalize(path);
    FUZZ_REQUIRE(WindowSettings::deviceModels().contains(values.deviceModel));
    FUZZ_REQUIRE(values.lineThickness >= 1 && values.lineThickness <= 5
                 && values.lineThickness == std::floor(values.lineThickness));

    // The model: the file's own when it is one of the ten, the older key only when the new one is
    // empty, else the default.
    const QString model = before.values.value(QStringLiteral("DeviceModel")).toString().trimmed();
    const QString mode = before.values.value(QStringLiteral("DeviceMode")).toString().trimmed();
    const QString chosen = model.isEmpty() ? mode : model;
    FUZZ_REQUIRE(values.deviceModel
                 == (WindowSettings::deviceModels().contains(chosen) ? chosen : QStringLiteral("Arvo-2")));
    if (Fuzz::replaying("older-mode.ini"))
        FUZZ_REQUIRE(values.deviceModel == QLatin1String("Arvo-7B") && values.lineThickness == 3);
    if (Fuzz::replaying("huge-thickness.ini"))
        FUZZ_REQUIRE(values.deviceModel == QLatin1String("Arvo-4") && values.lineThickness == 5);
    if (Fuzz::replaying("unknown-model.ini") || Fuzz::replaying("nan-thickness.ini"))
        FUZZ_REQUIRE(values.deviceModel == QLatin1String("Arvo-2") && values.lineThickness == 1);

    const QByteArray written = Fuzz::readFile(path);
    if (before.parsed) {
        // Written back corrected, and nothing else of the file lost or changed.
        const Raw after = rawOf(written);
        FUZZ_REQUIRE(after.parsed);
        FUZZ_REQUIRE(after.values.value(QStringLiteral("DeviceModel")).toString() == values.deviceModel);
        FUZZ_REQUIRE(after.values.value(QStringLiteral("LineThickness")).toString()
                     == QString::number(int(values.lineThickness)));
        FUZZ_REQUIRE(!after.values.contains(QStringLiteral("DeviceMode")));
        // (A line QSettings reads as a key without a readable value holds nothing to keep.)
        QVariantMap rest;
        for (auto it = before.values.cbegin(); it != before.values.cend(); ++it)
            if (it.value().isValid())
                rest.insert(it.key(), it.value());
        for (const char *key : {"DeviceModel", "DeviceMode", "LineThickness"})
            rest.remove(QLatin1String(key));
        for (auto it = rest.cbegin(); it != rest.cend(); ++it)
            FUZZ_REQUIRE(after.values.value(it.key()) == it.value());
        // No setting appears that the file did not hold, but the two written.
        for (const QString &key : after.values.keys())
            FUZZ_REQUIRE(before.values.contains(key) || key == QLatin1String("DeviceModel")
                         || key == QLatin1String("LineThickness"));
    }

    // A second read finds the corrected values and changes nothing.
    const WindowSettings::Values again = WindowSettings::readAndNormalize(path);
    FUZZ_REQUIRE(again.deviceModel == values.deviceModel && again.lineThickness == values.lineThickness);
    if (before.parsed)
        FUZZ_REQUIRE(Fuzz::readFile(path) == written);
    QFile::remove(path);
    return 0;
}
