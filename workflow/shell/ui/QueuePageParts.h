#pragma once

#include "evidence/InterfaceText.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QPair>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

// Column widths come from this many rows, those in view first: measuring thousands of rows cost
// more than the rest of a refresh, and a hundred rows of every column a third of a first showing.
constexpr int kMeasuredQueueRows = 40;

// A table cell the user can select and copy but not edit.
inline QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// A role a column's cells carry besides the text, with a blank value of the type the page sets:
// setting a value of another type would first try to convert the blank. A page stocks only the
// roles it sets on every cell of the column: a stocked cell whose role is left unset reads the
// blank, not an unset role.
struct QueueCellRole
{
    int column;
    int role;
    QVariant blank;
};

// Blank read-only cells made ahead on a page's worker, where the office is read: the window's
// thread then fills the new rows of a table from them instead of making thousands of cells itself,
// which cost more than the rest of a first showing. Each column's cells already hold the roles
// the page sets on them besides the text, so that setting those makes nothing either. Made on one
// thread and handed whole to another; the cells left over go with the stock.
class QueueCellStock
{
public:
    QueueCellStock() = default;
    // Cells for `rows` new rows of `columns` columns.
    QueueCellStock(int rows, int columns, const QVector<QueueCellRole> &roles = {})
        : m_columns(std::size_t(std::max(0, columns)))
    {
        add(rows, roles);
    }
    // Cells for `rows` more rows, each column's with its roles.
    void add(int rows, const QVector<QueueCellRole> &roles = {})
    {
        for (std::size_t column = 0; column < m_columns.size(); ++column) {
            std::vector<QTableWidgetItem *> &cells = m_columns[column];
            cells.reserve(cells.size() + std::size_t(std::max(0, rows)));
            for (int row = 0; row < rows; ++row) {
                QTableWidgetItem *item = readOnlyItem(QString());
                for (const QueueCellRole &role : roles)
                    if (role.column == int(column))
                        item->setData(role.role, role.blank);
                cells.push_back(item);
            }
        }
    }
    // The rows whose cells every column holds.
    int rows() const
    {
        std::size_t fewest = m_columns.empty() ? 0 : m_columns.front().size();
        for (const auto &column : m_columns)
            fewest = std::min(fewest, column.size());
        return int(fewest);
    }
    ~QueueCellStock()
    {
        for (const auto &cells : m_columns)
            qDeleteAll(cells);
    }
    QueueCellStock(const QueueCellStock &) = delete;
    QueueCellStock &operator=(const QueueCellStock &) = delete;

    // The new rows a table showing `rows` rows needs beyond the `held` rows it has.
    static int needed(int rows, int held) { return std::max(0, rows - held); }
    // A blank cell for the column, or null once the column's are used up.
    QTableWidgetItem *take(int column)
    {
        if (column < 0 || std::size_t(column) >= m_columns.size() || m_columns[std::size_t(column)].empty())
            return nullptr;
        std::vector<QTableWidgetItem *> &cells = m_columns[std::size_t(column)];
        QTableWidgetItem *item = cells.back();
        cells.pop_back();
        return item;
    }
    // The cells not yet taken.
    int size() const
    {
        std::size_t cells = 0;
        for (const auto &column : m_columns)
            cells += column.size();
        return int(cells);
    }

private:
    std::vector<std::vector<QTableWidgetItem *>> m_columns;
};

// A page's blank cells made on a thread of their own while its worker reads the office, so that
// the first showing of thousands of rows waits for the read alone, not for the read and then the
// cells. Cells are made, a few rows at a time, for up to `expectedRows` rows until take() says how
// many the read gave; take() then makes whatever is still missing. Cells made beyond those go with
// the stock, unused. Used by one thread (the worker); the destructor stops and waits for the
// making.
class QueueCellStockAhead
{
public:
    QueueCellStockAhead(int expectedRows, int columns, QVector<QueueCellRole> roles)
        : m_stock(std::make_shared<QueueCellStock>(0, columns)), m_roles(std::move(roles))
    {
        if (expectedRows > 0)
            m_maker = std::thread([this, expectedRows] {
                constexpr int chunk = 64;
                for (int made = 0; made < expectedRows && !m_stop.load(std::memory_order_relaxed); made += chunk)
                    m_stock->add(std::min(chunk, expectedRows - made), m_roles);
            });
    }
    ~QueueCellStockAhead() { stop(); }
    QueueCellStockAhead(const QueueCellStockAhead &) = delete;
    QueueCellStockAhead &operator=(const QueueCellStockAhead &) = delete;

    // The stock, holding cells for `rows` rows at least.
    std::shared_ptr<QueueCellStock> take(int rows)
    {
        stop();
        const int made = m_stock->rows();
        if (made < rows)
            m_stock->add(rows - made, m_roles);
        return m_stock;
    }

private:
    void stop()
    {
        m_stop = true;
        if (m_maker.joinable())
            m_maker.join();
    }

    std::shared_ptr<QueueCellStock> m_stock;
    const QVector<QueueCellRole> m_roles;
    std::atomic<bool> m_stop{false};
    std::thread m_maker;
};

// The cell's read-only item showing the text, with `data` by role besides: the item already there
// when there is one, so that a refresh that changes nothing neither allocates nor updates a cell;
// else one of `stock`, else a new one. A new cell gets its data before the table holds it, so that
// the making of thousands of cells tells the model of each cell once.
inline QTableWidgetItem *readOnlyCell(QTableWidget *table, int row, int column, const QString &text,
                                      std::initializer_list<std::pair<int, QVariant>> data = {},
                                      QueueCellStock *stock = nullptr)
{
    QTableWidgetItem *item = table->item(row, column);
    const bool made = !item;
    if (made && stock && (item = stock->take(column)))
        item->setText(text);
    else if (made)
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
    // New cells are taken from `stock` while it lasts.
    QueueTableFill(QTableWidget *table, int rows, QueueCellStock *stock = nullptr) : m_table(table), m_stock(stock)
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

    // readOnlyCell on this fill's table, its new cells from the fill's stock.
    QTableWidgetItem *cell(int row, int column, const QString &text,
                           std::initializer_list<std::pair<int, QVariant>> data = {})
    {
        return readOnlyCell(m_table, row, column, text, data, m_stock);
    }

private:
    QTableWidget *m_table;
    QueueCellStock *m_stock = nullptr;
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
