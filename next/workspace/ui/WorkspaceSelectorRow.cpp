#include "next/workspace/ui/WorkspaceSelectorRow.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidgetItem>

#include <algorithm>

namespace KestrilonNext {

WorkspaceSelectorRow::WorkspaceSelectorRow(QWidget *parent)
    : QWidget(parent)
    , m_firstLine(new QHBoxLayout)
    , m_secondLine(new QHBoxLayout)
{
    setObjectName(QStringLiteral("workspaceSelectorRow"));
    auto *lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addLayout(m_firstLine);
    lines->addLayout(m_secondLine);
}

void WorkspaceSelectorRow::addSelection(QWidget *widget)
{
    m_selection << widget;
    // Before the trailing group on the first line, whichever way the row is laid out.
    m_firstLine->insertWidget(m_selection.size() - 1, widget);
}

void WorkspaceSelectorRow::addTrailing(QWidget *widget)
{
    m_trailing << widget;
    (m_wrapped ? m_secondLine : m_firstLine)->addWidget(widget);
}

int WorkspaceSelectorRow::spacing() const
{
    return std::max(0, m_firstLine->spacing());
}

int WorkspaceSelectorRow::minimumWidthOf(const QList<QWidget *> &group) const
{
    int width = 0;
    int shown = 0;
    for (QWidget *widget : group) {
        // What the line's layout itself gives the widget at the least (its explicit minimum
        // or its hint, as its size policy says; nothing when hidden).
        const QWidgetItem item(widget);
        if (item.isEmpty())
            continue;
        width += item.minimumSize().width();
        ++shown;
    }
    return width + spacing() * std::max(0, shown - 1);
}

QSize WorkspaceSelectorRow::minimumSizeHint() const
{
    // As narrow as the wider group: below one line's width the row takes two lines.
    QSize hint = QWidget::minimumSizeHint();
    hint.setWidth(std::max(minimumWidthOf(m_selection), minimumWidthOf(m_trailing)));
    return hint;
}

void WorkspaceSelectorRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool wrapped =
        event->size().width() < minimumWidthOf(m_selection) + spacing() + minimumWidthOf(m_trailing);
    if (wrapped != m_wrapped)
        place(wrapped);
}

void WorkspaceSelectorRow::place(bool wrapped)
{
    m_wrapped = wrapped;
    QHBoxLayout *from = wrapped ? m_firstLine : m_secondLine;
    QHBoxLayout *to = wrapped ? m_secondLine : m_firstLine;
    for (QWidget *widget : qAsConst(m_trailing)) {
        from->removeWidget(widget);
        to->addWidget(widget);
    }
    // The height the row asks changes with the number of lines.
    updateGeometry();
}

}
