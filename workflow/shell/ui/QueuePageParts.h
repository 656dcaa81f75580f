#pragma once

#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QPair>
#include <QVector>

#include <initializer_list>
#include <utility>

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

// The cell's read-only item showing the text, with `data` by role besides: the item already there
// when there is one, so that a refresh that changes nothing neither allocates nor updates a cell;
// a new cell gets its data before the table holds it, so that the making of thousands of cells
// tells the model of each cell once.
inline QTableWidgetItem *readOnlyCell(QTableWidget *table, int row, int column, const QString &text,
                                      std::initializer_list<std::pair<int, QVariant>> data = {})
{
    QTableWidgetItem *item = table->item(row, column);
    const bool made = !item;
    if (made)
        item = readOnlyItem(text);
    else
        item->setText(text);
    for (const auto &role : data)
        item->setData(role.first, role.second);
    if (made)
        table->setItem(row, column, item);
    return item;
}

// The table with `rows` rows, nothing selected and no current cell, keeping the items of the
// rows it keeps for readOnlyCell.
inline void resetQueueRows(QTableWidget *table, int rows)
{
    table->selectionModel()->clear();
    table->setRowCount(rows);
}

// Refills a table: sized to `rows` as resetQueueRows leaves it, then filled with updates off and
// without a change notice per cell; when the fill ends the model tells its views once that every
// cell may have changed, and the columns are sized to their contents. Thousands of rows then cost
// one notice, not one per cell. No one may count on the table's itemChanged or cellChanged while a
// fill lasts.
class QueueTableFill
{
public:
    QueueTableFill(QTableWidget *table, int rows) : m_table(table)
    {
        m_table->setUpdatesEnabled(false);
        resetQueueRows(m_table, rows);
        m_wasBlocked = m_table->model()->blockSignals(true);
    }
    ~QueueTableFill()
    {
        QAbstractItemModel *model = m_table->model();
        model->blockSignals(m_wasBlocked);
        const int rows = model->rowCount();
        const int columns = model->columnCount();
        if (rows > 0 && columns > 0)
            emit model->dataChanged(model->index(0, 0), model->index(rows - 1, columns - 1));
        m_table->setUpdatesEnabled(true);
        m_table->resizeColumnsToContents();
    }
    QueueTableFill(const QueueTableFill &) = delete;
    QueueTableFill &operator=(const QueueTableFill &) = delete;

private:
    QTableWidget *m_table;
    bool m_wasBlocked = false;
};

// A label function remembered over one fill: each distinct code's label is made once, as a queue
// holds few distinct codes on thousands of rows; past a few dozen codes the rest are made each time.
class LabelMemo
{
public:
    explicit LabelMemo(QString (*label)(const QString &)) : m_label(label) {}
    QString operator()(const QString &code)
    {
        for (const auto &known : qAsConst(m_known))
            if (known.first == code)
                return known.second;
        const QString label = m_label(code);
        if (m_known.size() < 32)
            m_known.append({code, label});
        return label;
    }

private:
    QString (*m_label)(const QString &);
    QVector<QPair<QString, QString>> m_known;
};

// A filter choice per entry: the translated text shown, the English text kept as its data.
inline QComboBox *filterCombo(QWidget *parent, std::initializer_list<const char *> entries)
{
    auto *combo = new QComboBox(parent);
    for (const char *entry : entries)
        combo->addItem(trInterface(entry), QString::fromUtf8(entry));
    return combo;
}
