#pragma once

#include <QString>
#include <QStringList>

// The window's two keys of the data folder's Kestrilon.ini ("DeviceModel", "LineThickness",
// no group; the older "DeviceMode" is read as a fall-back and then removed).
namespace WindowSettings {

struct Values {
    QString deviceModel;
    double lineThickness = 1.0;
};

// The ten device models, in the order of the model selector.
QStringList deviceModels();
// The data folder's settings file.
QString settingsPath();

// Reads both keys, corrects them and writes the corrected values back at once.
Values readAndNormalize(const QString& iniPath);
// "LineThickness" as the window keeps it: missing, not a number or not above 0 gives 1;
// otherwise rounded half away from zero and clamped to 1..5.
double normalizeLineThickness(const QString& text);
// A model that is not exactly one of the ten (case counts) becomes "Arvo-2".
QString normalizeDeviceModel(const QString& deviceModel, const QString& deviceMode);

void saveDeviceModel(const QString& iniPath, const QString& model);
void saveLineThickness(const QString& iniPath, double width);

}
