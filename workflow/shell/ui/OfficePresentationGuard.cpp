#include "workflow/shell/ui/OfficePresentationGuard.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>

OfficePresentationGuard::OfficePresentationGuard(QWidget *root)
    : QObject(root)
    , m_root(root)
{
    if (!root)
        return;
    root->installEventFilter(this);
    for (QTableWidget *table : root->findChildren<QTableWidget *>()) {
        QHeaderView *header = table->horizontalHeader();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::Interactive);
        table->installEventFilter(this);
        header->installEventFilter(this);
        connect(header, &QHeaderView::sectionResized, this, [this] { scheduleApply(); });
        connect(table->model(), &QAbstractItemModel::modelReset, this, [this] { scheduleApply(); });
        connect(table->model(), &QAbstractItemModel::dataChanged, this, [this] { scheduleApply(); });
    }
    apply();
    // Once more after the page has been laid out.
    scheduleApply();
}

bool OfficePresentationGuard::eventFilter(QObject *watched, QEvent *event)
{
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

void OfficePresentationGuard::scheduleApply()
{
    if (m_pending)
        return;
    m_pending = true;
    // The guard as context: a page destroyed before the turn ends takes the call with it.
    QTimer::singleShot(0, this, [this] {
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
            const int needed = metrics.horizontalAdvance(text) + 32;
            if (table->columnWidth(column) < needed)
                table->setColumnWidth(column, needed);
        }
    }
}
