/*
 * Builds the fixed row tables of the live chart and the pen and translated name that go with a
 * row. Each call returns fresh rows, and the place of a row in the list is its display order,
 * while its index field says where the data lies. The two must not be mixed up.
 */
#include "classic/window/ChartChannelTable.h"

#include <QCoreApplication>

namespace ChartChannelTable {

QVector<ChartChannelRow> deviceRows(bool twelveChannelKind)
{
    // The actionName strings are identifiers, so their spelling cannot be tidied here alone.
    QVector<ChartChannelRow> rows = {
        {"BVP", "actionBVP", 0, false, Qt::red},
        {"GSR", "actionGSR", 1, false, Qt::darkGreen},
        {"TEMP", "actionTEMP", 2, false, Qt::black},
        {"RESP", "actionRESP", 3, false, Qt::darkCyan},
        {"RESP2", "actionRESP_2", 4, false, Qt::blue},
        {"BPHEG", "actionBPHEG", 5, false, Qt::darkGray},
        {"Pressure", "actionPRESURE", 6, false, Qt::gray},
    };
    // The optional rows go in before CO2 to keep it last. CO2 keeps index 11 either way: with
    // eight rows it stands at position 7, so position and slot differ from there on.
    if (twelveChannelKind) {
        rows.append({"Pressure 2", "actionPRESURE2", 7, false, QColor(153, 153, 0)});
        rows.append({"PRESSURE3", "actionPRESURE3", 8, false, QColor(0, 153, 153)});
        rows.append({"RES1", "actionRESISTANCE1", 9, false, QColor(153, 153, 153)});
        rows.append({"RES2", "actionRESISTANCE_2", 10, false, QColor(153, 153, 77)});
    }
    rows.append({"CO2", "actionCO2", 11, false, QColor(153, 77, 153)});
    return rows;
}

QVector<ChartChannelRow> cameraRows()
{
    // Display order is not index order: Smile at position 4 reads measure 8, and Brow raised L at
    // position 10 reads measure 4. Each index from 0 to 19 appears once, so reordering lines is
    // harmless but renumbering them shows the wrong measure.
    return {
        {"Yaw", "actionYaw", 0, true, QColor(153, 77, 0)},
        {"Pitch", "actionPitch", 1, true, Qt::cyan},
        {"Roll", "actionRoll", 2, true, Qt::green},
        {"Cam HR", "actionHr", 3, true, Qt::magenta},
        {"Smile", "actionSmile", 8, true, QColor(153, 0, 77)},
        {"Kiss", "actionKiss", 9, true, Qt::darkRed},
        {"Mouth open", "actionMouth_open", 10, true, Qt::darkBlue},
        {"Tongue out", "actionTongue_out", 17, true, Qt::darkMagenta},
        {"Puff R", "actionPuff_right", 18, true, QColor(77, 0, 77)},
        {"Puff L", "actionPuff_left", 19, true, QColor(0, 0, 77)},
        {"Brow raised L", "actionBrow_raised_left", 4, true, QColor(77, 0, 0)},
        {"Brow raised R", "actionBrow_raised_right", 5, true, QColor(77, 77, 77)},
        {"Brow lowered L", "actionBrow_lowered_left", 6, true, QColor(77, 77, 0)},
        {"Brow lowered R", "actionBrow_lowered_right", 7, true, QColor(0, 77, 77)},
        {"Eyes closed L", "actionEyes_closed_left", 11, true, QColor(0, 77, 0)},
        {"Eyes closed R", "actionEyes_closed_right", 12, true, QColor(153, 0, 77)},
        {"Eyes turn L", "actionEyes_turn_left", 13, true, QColor(77, 0, 153)},
        {"Eyes turn R", "actionEyes_turn_right", 14, true, QColor(0, 77, 153)},
        {"Eyes up", "actionEyes_up", 15, true, QColor(0, 153, 77)},
        {"Eyes down", "actionEyes_down", 16, true, QColor(153, 0, 153)},
    };
}

QPen lanePen(const QColor& colour)
{
    return QPen(QBrush(colour), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

QString laneName(const char* name)
{
    // Without a matching translation Qt returns the source text, so the lane shows its English
    // name.
    return QCoreApplication::translate("MainWindow", name, "kestrilon-interface-1");
}

}
