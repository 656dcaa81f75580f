/*
 * Shows the workspace's progress as a row of chips followed by the next action, taking the chips,
 * their states and the action text from a snapshot.
 */
#include "workflow/incident/ui/WorkflowProgressBanner.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/IncidentWorkspaceStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVariant>

WorkflowProgressBanner::WorkflowProgressBanner(QWidget *parent) : QWidget(parent), m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    setLayoutDirection(uiLayoutDirection());
    // A default snapshot gives the banner content before the first real update; m_layout must
    // already exist here.
    setWorkspace(IncidentWorkspaceSnapshot());
}

WorkflowProgressBanner::~WorkflowProgressBanner() = default;

void WorkflowProgressBanner::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    // takeAt hands over the layout item, and deleting that does not delete its widget, so both are
    // deleted. The stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QVector<IncidentWorkspaceAreaState> chips = incidentWorkspaceProgressChips(snapshot);
    for (int i = 0; i < chips.size(); ++i) {
        auto *chip = new QLabel(trInterface(chips.at(i).name), this);
        chip->setStyleSheet(progressChipStyle(chips.at(i).state));
        m_layout->addWidget(chip);
        // Separators go only between chips: three chips get two.
        if (i + 1 < chips.size())
            m_layout->addWidget(new QLabel(QStringLiteral(">"), this));
    }
    auto *next = new QLabel(fillPlaceholders(trInterface("Next: %1"), {trInterface(progressNextActionText(snapshot))}),
                            this);
    next->setStyleSheet(QStringLiteral(
        "padding: 3px 8px; border: 1px solid #4f7da5; background: #eef6fc; color: #20435c; font-weight: bold;"));
    m_layout->addWidget(next);
    m_layout->addStretch(1);
}
