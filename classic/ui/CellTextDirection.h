#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

// Draws each cell's text in its own direction, taken from its first letter of strong direction:
// in a right-to-left table a date, an id, a path or an English sentence still reads left to
// right, while the cell keeps the table's alignment. A cell without such a letter (a date, a
// number) reads left to right.
class CellTextDirectionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit CellTextDirectionDelegate(QObject *parent = nullptr);

    // The direction in which `text` is laid out.
    static Qt::LayoutDirection textDirection(const QString &text);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// A table follows the layout direction of its page; its cells keep their own, and a
// press on a row's number selects the row in either direction.
void followLayoutDirection(QAbstractItemView *view);

// A table or list that stays left to right whatever the interface language; its cells still
// keep their own direction, so a Hebrew sentence reads right to left inside it.
void keepLeftToRight(QAbstractItemView *view);
