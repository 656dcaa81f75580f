#pragma once

#include <QString>

class QAbstractItemView;
class QTableWidget;
class QWidget;

// What every classic dialog shares: its form texts, its direction and its table look.
namespace ClassicDialogLook {
// A form text of `context`, with the disambiguation "kestrilon-interface-1".
QString formText(const char *context, const char *text);
// The interface language's direction, a point size and the English (United States) locale.
void applyDialogLook(QWidget *dialog, int pointSize);
// Whole rows, one at a time, not editable, left to right.
void prepareItemView(QAbstractItemView *view);
// The catalogue tables: alternating rows, wrap, 34-pixel rows, header sections 30..75.
void prepareCatalogueTable(QTableWidget *table);
void closeQueued(QWidget *dialog);
}
