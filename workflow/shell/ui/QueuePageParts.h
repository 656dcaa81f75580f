#pragma once

#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <initializer_list>

// Column widths come from this many rows, those in view first: measuring thousands of rows cost
// more than the rest of a refresh.
constexpr int kMeasuredQueueRows = 100;

// A table cell the user can select and copy but not edit.
inline QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The cell's read-only item showing the text: the item already there when there is one, so that
// a refresh that changes nothing neither allocates nor updates a cell.
inline QTableWidgetItem *readOnlyCell(QTableWidget *table, int row, int column, const QString &text)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = readOnlyItem(text);
        table->setItem(row, column, item);
    } else {
        item->setText(text);
    }
    return item;
}

// The table with `rows` rows, nothing selected and no current cell, keeping the items of the
// rows it keeps for readOnlyCell.
inline void resetQueueRows(QTableWidget *table, int rows)
{
    table->selectionModel()->clear();
    table->setRowCount(rows);
}

// A filter choice per entry: the translated text shown, the English text kept as its data.
inline QComboBox *filterCombo(QWidget *parent, std::initializer_list<const char *> entries)
{
    auto *combo = new QComboBox(parent);
    for (const char *entry : entries)
        combo->addItem(trInterface(entry), QString::fromUtf8(entry));
    return combo;
}
