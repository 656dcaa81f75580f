#include "workflow/shell/ui/WorkflowNavigationRail.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/shell/WorkflowShellNavigation.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QVBoxLayout>

WorkflowNavigationRail::WorkflowNavigationRail(QWidget *parent)
    : QWidget(parent)
    , m_list(new QListWidget(this))
{
    for (int section = 0; section < WorkflowShellNavigation::railSectionCount; ++section)
        m_list->addItem(trInterface(WorkflowShellNavigation::sectionTitle(section)));
    m_list->setObjectName(QStringLiteral("officeNavigation"));
    m_list->setWordWrap(true);
    m_list->setTextElideMode(Qt::ElideNone);
    m_list->setLayoutDirection(uiLayoutDirection());
    m_list->setCurrentRow(0);
    m_list->setSpacing(6);
    m_list->setMinimumWidth(180);
    connect(m_list, &QListWidget::currentRowChanged, this, &WorkflowNavigationRail::onCurrentRowChanged);
    m_list->viewport()->installEventFilter(this);
    // The row shown chosen is always the current section's. A press selects its row only after
    // the change it made was reported; when that change was refused (the leave question
    // cancelled) and the current row put back, the pressed row would otherwise stay highlighted
    // while another page is in view.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const int row = m_list->currentRow();
        const QModelIndexList selected = m_list->selectionModel()->selectedIndexes();
        if (row >= 0 && (selected.size() != 1 || selected.first().row() != row))
            m_list->selectionModel()->select(m_list->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
    });
    connect(m_list, &QListWidget::clicked, this, [this](const QModelIndex &index) {
        // A click that moved the row was reported as the change.
        if (index.isValid() && index.row() == m_rowAtPress && index.row() == m_list->currentRow())
            emit sectionSelected(index.row());
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

void WorkflowNavigationRail::setCurrentSection(int row)
{
    m_list->setCurrentRow(row);
}

int WorkflowNavigationRail::currentSection() const
{
    return m_list->currentRow();
}

bool WorkflowNavigationRail::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonPress)
        m_rowAtPress = m_list->currentRow();
    return QWidget::eventFilter(watched, event);
}

void WorkflowNavigationRail::onCurrentRowChanged(int row)
{
    emit sectionSelected(row);
}
