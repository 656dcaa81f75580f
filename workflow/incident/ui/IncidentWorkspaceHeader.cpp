/*
 * Shows which incident is open and what to do next, with one button that leads there. setIncident
 * fills the title and summary, updateNextStep fills the suggestion and leaves its step code on the
 * button, and a click sends that code out through nextStepRequested. The wording and the choice of
 * step come from functions outside the widget, so it only displays and forwards.
 */
#include "workflow/incident/ui/IncidentWorkspaceHeader.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/incident/IncidentWorkspaceStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

IncidentWorkspaceHeader::IncidentWorkspaceHeader(QWidget *parent)
    : QWidget(parent),
      m_title(new QLabel(this)),
      m_summary(new QLabel(this)),
      m_nextStep(new QLabel(this)),
      m_nextStepButton(new QPushButton(this))
{
    setLayoutDirection(uiLayoutDirection());
    // Plain text, so that a title holding something like "<b>" is shown as typed and not read as
    // markup.
    for (QLabel *label : {m_title, m_summary, m_nextStep})
        label->setTextFormat(Qt::PlainText);
    m_title->setText(trInterface("New Incident Workspace"));
    QFont font = m_title->font();
    font.setPointSize(font.pointSize() + 2);
    font.setWeight(QFont::Bold);
    m_title->setFont(font);
    m_summary->setWordWrap(true);
    m_nextStep->setWordWrap(true);
    m_nextStep->setStyleSheet(QStringLiteral("padding: 4px 8px; border: 1px solid #4f7da5; background: #eef6fc;"));
    m_nextStepButton->setText(trInterface("Go To Next Step"));
    m_nextStepButton->setStyleSheet(QStringLiteral("padding: 4px 12px; font-weight: bold;"));
    // The code is read at the click, not at the connection, so this one connection serves each
    // later step. Before the first updateNextStep the property is unset and the code sent is
    // empty.
    connect(m_nextStepButton, &QPushButton::clicked, this,
            [this] { emit nextStepRequested(m_nextStepButton->property("stepCode").toString()); });

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_nextStep, 1);
    row->addWidget(m_nextStepButton);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    box->addWidget(m_title);
    box->addWidget(m_summary);
    box->addLayout(row);
}

IncidentWorkspaceHeader::~IncidentWorkspaceHeader() = default;

void IncidentWorkspaceHeader::setIncident(const IncidentWorkspaceSnapshot &snapshot,
                                          const QVector<LookupValue> &vocabulary)
{
    m_title->setText(incidentWorkspaceTitle(snapshot.incident));
    m_summary->setText(incidentWorkspaceSummary(snapshot.incident, vocabulary));
}

void IncidentWorkspaceHeader::updateNextStep(const IncidentWorkspaceSnapshot &snapshot)
{
    const IncidentWorkspaceNextStep step = incidentWorkspaceNextStep(snapshot);
    m_nextStep->setText(trInterface(step.text));
    m_nextStepButton->setText(trInterface(step.button));
    m_nextStepButton->setProperty("stepCode", step.stepCode);
}
