#pragma once

#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QTableWidgetItem>

#include <initializer_list>

// Column widths come from the rows in view and this many more: measuring thousands of rows cost
// more than the rest of a refresh.
constexpr int kMeasuredQueueRows = 200;

// A table cell the user can select and copy but not edit.
inline QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A filter choice per entry: the translated text shown, the English text kept as its data.
inline QComboBox *filterCombo(QWidget *parent, std::initializer_list<const char *> entries)
{
    auto *combo = new QComboBox(parent);
    for (const char *entry : entries)
        combo->addItem(trInterface(entry), QString::fromUtf8(entry));
    return combo;
}
