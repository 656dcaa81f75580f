/*
 * Shows a workspace's readiness as a coloured badge beside a detail text. The two labels are
 * created once, and setWorkspace only replaces their text and style.
 */
#include "workflow/incident/ui/WorkspaceReadinessBanner.h"

#include "evidence/InterfaceLanguage.h"
#include "workflow/incident/IncidentWorkspaceStatus.h"

#include <QHBoxLayout>
#include <QLabel>

WorkspaceReadinessBanner::WorkspaceReadinessBanner(QWidget *parent)
    : QWidget(parent), m_badge(new QLabel(this)), m_detail(new QLabel(this))
{
    // Plain text shows any markup characters in the texts literally, and wrapping lets long texts
    // run over several lines.
    for (QLabel *label : {m_badge, m_detail}) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
    }
    setLayoutDirection(uiLayoutDirection());
    auto *box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    // The stretch factors 1 and 2 favour the detail label when the width is shared out.
    box->addWidget(m_badge, 1);
    box->addWidget(m_detail, 2);
    setWorkspace(IncidentWorkspaceSnapshot());
}

WorkspaceReadinessBanner::~WorkspaceReadinessBanner() = default;

void WorkspaceReadinessBanner::setWorkspace(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspaceReadiness readiness = incidentWorkspaceReadiness(snapshot);
    // The colour goes straight into the style sheet, so it must be written in a form Qt style
    // sheets accept.
    m_badge->setStyleSheet(
        QStringLiteral("padding: 6px 10px; color: white; background: %1; border-radius: 4px; font-weight: bold;")
            .arg(readiness.colour));
    m_badge->setText(incidentWorkspaceBadgeText(readiness));
    m_detail->setStyleSheet(
        QStringLiteral("padding: 6px 10px; border: 1px solid #d0d7de; background: #f8fafc; border-radius: 4px;"));
    m_detail->setText(incidentWorkspaceDetailText(readiness));
}
