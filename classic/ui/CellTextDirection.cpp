#include "classic/ui/CellTextDirection.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

CellTextDirectionDelegate::CellTextDirectionDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

Qt::LayoutDirection CellTextDirectionDelegate::textDirection(const QString &text)
{
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

void CellTextDirectionDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const Qt::LayoutDirection table = option->direction;
    const Qt::LayoutDirection text = textDirection(option->text);
    // A check box or an icon keeps the table's side, so such a cell keeps the table's direction.
    if (text == table || option->text.isEmpty()
        || (option->features & (QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration)))
        return;
    // The style lays the text out in the option's direction; the alignment is fixed first to the
    // side the table's own direction gives it.
    option->displayAlignment = QStyle::visualAlignment(table, option->displayAlignment);
    option->direction = text;
}

void followLayoutDirection(QAbstractItemView *view)
{
    if (!view)
        return;
    // Inherited, so the table takes its page's direction whenever the page sets it.
    view->unsetLayoutDirection();
    view->setItemDelegate(new CellTextDirectionDelegate(view));
    auto *table = qobject_cast<QTableView *>(view);
    if (!table)
        return;
    // Qt's own answer to a press on a row's number looks for the row's first cell past the last
    // column when the table runs right to left, and selects nothing; the row is chosen here after it.
    QObject::connect(table->verticalHeader(), &QHeaderView::sectionPressed, table, [table](int row) {
        if (!table->isRightToLeft() || !table->model())
            return;
        const QModelIndex index =
            table->model()->index(row, table->horizontalHeader()->logicalIndex(0), table->rootIndex());
        if (index.isValid() && table->currentIndex() != index)
            table->setCurrentIndex(index);
    });
}

void keepLeftToRight(QAbstractItemView *view)
{
    if (!view)
        return;
    view->setLayoutDirection(Qt::LeftToRight);
    view->setItemDelegate(new CellTextDirectionDelegate(view));
}
