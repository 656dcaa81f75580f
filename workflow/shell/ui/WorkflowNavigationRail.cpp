#include "workflow/shell/ui/WorkflowNavigationRail.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/shell/WorkflowShellNavigation.h"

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

void WorkflowNavigationRail::onCurrentRowChanged(int row)
{
    emit sectionSelected(row);
}
