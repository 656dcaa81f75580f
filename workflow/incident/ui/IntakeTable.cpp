/*
 * Creates the intake tables and writes their cells, keeping a raw value beside the shown text
 * where one is given.
 */
#include "workflow/incident/ui/IntakeTable.h"
#include "classic/ui/CellTextDirection.h"

#include <QHeaderView>
#include <QTableWidget>

QTableWidget *makeIntakeTable(QWidget *parent, const QStringList &headers)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setHorizontalHeaderLabels(headers);
    keepLeftToRight(table);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return table;
}

void setIntakeCell(QTableWidget *table, int row, int column, const QString &text,
                   const QVariant &data)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    // Only an invalid variant is skipped; 0 or an empty string is valid and is stored.
    if (data.isValid())
        item->setData(Qt::UserRole, data);
    // The table owns the item and deletes the one it replaces, so refilling a cell is fine.
    table->setItem(row, column, item);
}
