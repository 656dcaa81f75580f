/*
 * Places items from left to right and starts a new line when the next one no longer fits. One
 * routine, doLayout(), both measures and places, so the height reported for a width matches the
 * lines setGeometry() later produces.
 */
#include "workflow/admin/ui/OfficeFlowRow.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

// A layout owns its items, so they are deleted here; widgets behind them belong to their parent.
OfficeFlowRow::~OfficeFlowRow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

QSize OfficeFlowRow::sizeHint() const
{
    return minimumSize();
}

// Only the largest item's room: height-for-width asks for the further lines.
QSize OfficeFlowRow::minimumSize() const
{
    QSize size(-1, -1);
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

Qt::Orientations OfficeFlowRow::expandingDirections() const
{
    return {};
}

void OfficeFlowRow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

bool OfficeFlowRow::hasHeightForWidth() const
{
    return true;
}

int OfficeFlowRow::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

void OfficeFlowRow::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *OfficeFlowRow::itemAt(int index) const
{
    // Null past the end is required: Qt walks a layout until it gets null.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *OfficeFlowRow::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int OfficeFlowRow::count() const
{
    return m_items.size();
}

int OfficeFlowRow::doLayout(const QRect &rect, bool measureOnly) const
{
    const QMargins m = contentsMargins();
    const QRect effective = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    const int gap = std::max(spacing(), 0);
    const QWidget *owner = parentWidget();
    const Qt::LayoutDirection direction = owner ? owner->layoutDirection() : Qt::LeftToRight;

    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        const QSize hint = item->sizeHint();
        const int width = std::min(hint.width(), std::max(effective.width(), 1));
        // The first item of a line stays even when it is too wide.
        if (x > effective.x() && x + width > effective.right() + 1) {
            // With width 200, gap 8 and three items 90 wide, the second ends at 188 and stays; the
            // third would end at 286 and wraps.
            x = effective.x();
            y += lineHeight + gap;
            lineHeight = 0;
        }
        // Positions are computed left to right and mirrored only here, so measuring needs no
        // direction.
        if (!measureOnly)
            item->setGeometry(QStyle::visualRect(direction, rect, QRect(QPoint(x, y), QSize(width, hint.height()))));
        x += width + gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}
