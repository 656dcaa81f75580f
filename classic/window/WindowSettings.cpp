/*
 * Keeps the window's device model and line thickness valid across runs. Reading passes the stored
 * text through the two normalizers and writes their results back to the same ini file, so a
 * damaged or older file is repaired by the first read. The two save functions store what they are
 * given and do not run the normalizers.
 */
#include "classic/window/WindowSettings.h"

#include "app/ApplicationDataFolder.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace WindowSettings {

namespace {

const QString defaultModel = QStringLiteral("Arvo-2");

}

QStringList deviceModels()
{
    return {QStringLiteral("Arvo-1"),  QStringLiteral("Arvo-2"),  QStringLiteral("Arvo-3"),
            QStringLiteral("Arvo-3B"), QStringLiteral("Arvo-3C"), QStringLiteral("Arvo-4"),
            QStringLiteral("Arvo-5"),  QStringLiteral("Arvo-6"),  QStringLiteral("Arvo-7"),
            QStringLiteral("Arvo-7B")};
}

QString settingsPath()
{
    return applicationDataFolder() + QStringLiteral("/Kestrilon.ini");
}

double normalizeLineThickness(const QString& text)
{
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    // Text that is no number, infinite, zero or negative falls to 1 before rounding. For example
    // 2.5 becomes 3, 0.3 rounds to 0 and is raised to 1, and 7.2 is lowered to 5.
    if (!ok || !std::isfinite(v) || !(v > 0))
        v = 1;
    return std::min(5.0, std::max(1.0, std::round(v)));
}

QString normalizeDeviceModel(const QString& deviceModel, const QString& deviceMode)
{
    // The older key counts only when the newer one is blank; an unknown non-blank model goes to
    // the default without trying it.
    QString model = deviceModel.trimmed();
    if (model.isEmpty())
        model = deviceMode.trimmed();
    if (model.isEmpty() || !deviceModels().contains(model, Qt::CaseSensitive))
        return defaultModel;
    return model;
}

Values readAndNormalize(const QString& iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    Values values;
    values.deviceModel = normalizeDeviceModel(ini.value(QStringLiteral("DeviceModel")).toString(),
                                              ini.value(QStringLiteral("DeviceMode")).toString());
    const QVariant thickness = ini.value(QStringLiteral("LineThickness"));
    values.lineThickness = normalizeLineThickness(thickness.isValid() ? thickness.toString() : QString());
    ini.setValue(QStringLiteral("DeviceModel"), values.deviceModel);
    // The thickness is a whole number from 1 to 5 here, so the cast loses nothing.
    ini.setValue(QStringLiteral("LineThickness"), int(values.lineThickness));
    if (ini.contains(QStringLiteral("DeviceMode")))
        ini.remove(QStringLiteral("DeviceMode"));
    ini.sync();
    return values;
}

void saveDeviceModel(const QString& iniPath, const QString& model)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("DeviceModel"), model);
    if (ini.contains(QStringLiteral("DeviceMode")))
        ini.remove(QStringLiteral("DeviceMode"));
    ini.sync();
}

void saveLineThickness(const QString& iniPath, double width)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.setValue(QStringLiteral("LineThickness"), width);
    ini.sync();
}

}
