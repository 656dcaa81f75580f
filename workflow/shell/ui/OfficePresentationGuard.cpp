/*
 * Keeps table headings wide enough to read and long form rows wrapped for everything under one
 * root widget. Resizes, font changes and model changes ask for an apply() pass, and many requests
 * in one turn of the event loop share a single pass. Separately, tables whose rows, columns or
 * layout changed are collected and laid out when their window is about to paint. Signals are
 * hooked up once, for the tables present at construction, whereas apply() searches the root again
 * on every pass.
 */
#include "workflow/shell/ui/OfficePresentationGuard.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

#include <utility>

// The root is the parent, so the guard is deleted with it. A null root leaves the guard idle.
OfficePresentationGuard::OfficePresentationGuard(QWidget *root)
    : QObject(root)
    , m_root(root)
{
    if (!root)
        return;
    root->installEventFilter(this);
    for (QTableWidget *table : root->findChildren<QTableWidget *>()) {
        QHeaderView *header = table->horizontalHeader();
        // A stretched section would ignore the widths apply() sets, so any stretching chosen
        // earlier by the page is turned off.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::Interactive);
        table->installEventFilter(this);
        header->installEventFilter(this);
        // A column dragged too narrow is widened again on the next pass. That widening also emits
        // sectionResized, but the extra pass finds nothing left to widen, so the cycle ends.
        connect(header, &QHeaderView::sectionResized, this, [this] { scheduleApply(); });
        connect(table->model(), &QAbstractItemModel::modelReset, this, [this] { scheduleApply(); });
        connect(table->model(), &QAbstractItemModel::dataChanged, this, [this] { scheduleApply(); });
        // Each of these leaves the table's layout for later; it must not be left to the paint.
        for (QHeaderView *counted : {table->verticalHeader(), header})
            connect(counted, &QHeaderView::sectionCountChanged, this, [this, table] { layOutBeforePaint(table); });
        connect(table->model(), &QAbstractItemModel::modelReset, this, [this, table] { layOutBeforePaint(table); });
        connect(table->model(), &QAbstractItemModel::layoutChanged, this, [this, table] { layOutBeforePaint(table); });
    }
    apply();
    // Once more after the page has been laid out.
    scheduleApply();
}

bool OfficePresentationGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest) {
        // The window is about to paint what changed.
        if (watched == m_window.data())
            layOutChangedViews();
        return QObject::eventFilter(watched, event);
    }
    // The window is watched for its paint requests; its other events count only when it is the
    // root itself.
    if (watched == m_window.data() && watched != m_root.data())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::FontChange:
        scheduleApply();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void OfficePresentationGuard::layOutBeforePaint(QAbstractItemView *view)
{
    // One change can raise several of the connected signals, so a view is listed once.
    if (!m_changedViews.contains(view))
        m_changedViews.append(view);
    QWidget *window = m_root ? m_root->window() : nullptr;
    if (window && window != m_window.data()) {
        // Looked up at each change because the page can be moved to another window. The root's
        // filter is never removed, as it also reports the root's own resize, show and font events.
        if (m_window && m_window.data() != m_root.data())
            m_window->removeEventFilter(this);
        m_window = window;
        window->installEventFilter(this);
    }
}

void OfficePresentationGuard::layOutChangedViews()
{
    // The list is emptied first, so changes raised during the layout are collected for the next
    // paint. Views deleted in the meantime have become null and are skipped.
    const QVector<QPointer<QAbstractItemView>> changed = std::exchange(m_changedViews, {});
    for (const QPointer<QAbstractItemView> &view : changed)
        if (view)
            view->doItemsLayout();
}

void OfficePresentationGuard::scheduleApply()
{
    if (m_pending)
        return;
    m_pending = true;
    // The guard as context: a page destroyed before the turn ends takes the call with it.
    QTimer::singleShot(0, this, [this] {
        // Cleared before apply(), so that a resize caused by the pass can schedule another.
        m_pending = false;
        apply();
    });
}

void OfficePresentationGuard::apply()
{
    QWidget *root = m_root.data();
    if (!root)
        return;
    ++m_passes;
    for (QFormLayout *form : root->findChildren<QFormLayout *>()) {
        form->setRowWrapPolicy(QFormLayout::WrapLongRows);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    }
    for (QTableWidget *table : root->findChildren<QTableWidget *>()) {
        QHeaderView *header = table->horizontalHeader();
        const QFontMetrics metrics(header->font());
        for (int column = 0; column < table->columnCount(); ++column) {
            QTableWidgetItem *item = table->horizontalHeaderItem(column);
            if (!item)
                continue;
            const QString text = item->text();
            if (item->toolTip() != text)
                item->setToolTip(text);
            // A heading 90 pixels wide needs 122: a column of 100 grows to 122, one of 150 stays.
            // Columns are never narrowed here, even after a shorter heading or smaller font.
            const int needed = metrics.horizontalAdvance(text) + 32;
            if (table->columnWidth(column) < needed)
                table->setColumnWidth(column, needed);
        }
    }
}
