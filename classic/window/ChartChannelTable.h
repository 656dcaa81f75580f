#pragma once

#include <QColor>
#include <QPen>
#include <QString>
#include <QVector>

// The fixed rows of the live chart: the device channels (slot of the sample buffer) and the
// twenty camera measures (index into the latest camera row), in display order.
struct ChartChannelRow {
    const char* name;       // English lane name; shown translated
    const char* actionName; // object name of the channel toggle of the window's form
    int index;              // device slot, or camera measure index
    bool camera;
    QColor colour;
};

namespace ChartChannelTable {

// Twelve rows for the twelve-channel packet kind, eight otherwise (slots 7 to 10 only for kind 4).
QVector<ChartChannelRow> deviceRows(bool twelveChannelKind);
QVector<ChartChannelRow> cameraRows();
// Width 1, solid, square cap, bevel join; the width is replaced by the line-width setting.
QPen lanePen(const QColor& colour);
// The lane name as the window shows it (requested with the interface marker, so every
// language is served).
QString laneName(const char* name);

}
