#include "workflow/admin/ui/AdminPage.h"

#include "evidence/InterfaceLanguage.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/CompanySetupPage.h"
#include "workflow/admin/ui/ControlledVocabularyPage.h"
#include "workflow/admin/ui/ExaminerSettingsPage.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/admin/ui/IssueTemplatesPage.h"
#include "workflow/admin/ui/JurisdictionRulesPage.h"
#include "workflow/admin/ui/ManualsPage.h"
#include "workflow/admin/ui/OfficeFlowRow.h"
#include "workflow/admin/ui/OperationalAnalyticsPage.h"
#include "workflow/admin/ui/QuestionRulesPage.h"
#include "workflow/admin/ui/QuestionTemplatesPage.h"
#include "workflow/admin/ui/ReviewedChangeEscalationRulesPage.h"
#include "workflow/admin/ui/SystemHealthPage.h"
#include "workflow/admin/ui/WorkflowPolicyRulesPage.h"
#include "workflow/admin/ui/WorkflowUsersPage.h"
#include "workflow/shell/OnlineHelp.h"
#include "workflow/shell/ui/OfficePresentationGuard.h"
#include "workflow/shell/ui/OnlineHelpActions.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

enum Row {
    kManuals = 0,
    kVocabulary = 1,
    kGovernance = 2,
    kAnalytics = 3,
    kUsers = 10,
    kHealth = 12,
    kCompany = 13,
};

}

AdminPage::AdminPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_navigation(new QListWidget(this)),
      m_stack(new QStackedWidget(this)),
      m_manuals(new ManualsPage(this, ask)),
      m_vocabulary(new ControlledVocabularyPage(service, this, ask)),
      m_governance(new GovernanceDashboardPage(service, this, ask)),
      m_analytics(new OperationalAnalyticsPage(service, this, ask)),
      m_questionRules(new QuestionRulesPage(service, this, ask)),
      m_policies(new WorkflowPolicyRulesPage(service, this, ask)),
      m_escalations(new ReviewedChangeEscalationRulesPage(service, this, ask)),
      m_issueTemplates(new IssueTemplatesPage(service, this, ask)),
      m_questionTemplates(new QuestionTemplatesPage(service, this, ask)),
      m_jurisdictions(new JurisdictionRulesPage(service, this, ask)),
      m_users(new WorkflowUsersPage(service, this, ask)),
      m_settings(new ExaminerSettingsPage(service, this, ask)),
      m_health(new SystemHealthPage(service, this, ask))
{
    setLayoutDirection(uiLayoutDirection());
    m_navigation->setObjectName(QStringLiteral("officeAdminNavigation"));
    m_navigation->setTextElideMode(Qt::ElideNone);
    m_navigation->setWordWrap(true);
    m_navigation->setFixedWidth(260);

    auto *helpHome = new QPushButton(trInterface("Open Online Help"), this);
    auto *sectionHelp = new QPushButton(trInterface("Help for This Section"), this);
    connect(helpHome, &QPushButton::clicked, this, &AdminPage::onOpenHelpHome);
    connect(sectionHelp, &QPushButton::clicked, this, &AdminPage::onOpenSectionHelp);

    addSection("Manuals", m_manuals);
    addSection("Controlled Vocabulary", m_vocabulary);
    addSection("Governance Dashboard", m_governance);
    addSection("Operational Analytics", m_analytics);
    addSection("Question Rules", m_questionRules);
    addSection("Workflow Policy Controls", m_policies);
    addSection("Reviewed Change Escalations", m_escalations);
    addSection("Issue Templates", m_issueTemplates);
    addSection("Question Templates", m_questionTemplates);
    addSection("Jurisdiction Rules", m_jurisdictions);
    addSection("Workflow Users / Roles", m_users);
    addSection("Examiner / System Settings", m_settings);
    addSection("System Health / Backup / Sync", m_health);
    m_company = new CompanySetupPage(service, [this] { showSection(QStringLiteral("users")); }, this);
    addSection("Company & Administrator", m_company);

    connect(m_navigation, &QListWidget::currentRowChanged, this, &AdminPage::onSectionChanged);
    connect(m_governance, &GovernanceDashboardPage::openIncidentRequested, this, &AdminPage::openIncidentRequested);
    connect(m_analytics, &OperationalAnalyticsPage::openIncidentRequested, this, &AdminPage::openIncidentRequested);
    // The administration's review queue offers the same drill-downs as the shell's own.
    connect(m_governance, &GovernanceDashboardPage::openAnalyticsRequested, this, &AdminPage::openAnalyticsRequested);
    connect(m_governance, &GovernanceDashboardPage::openFindingsRequested, this, &AdminPage::openFindingsRequested);
    connect(m_governance, &GovernanceDashboardPage::openReportRequested, this, &AdminPage::openReportRequested);

    auto *helpRow = new OfficeFlowRow;
    helpRow->setContentsMargins(0, 0, 0, 0);
    helpRow->setSpacing(8);
    helpRow->addWidget(helpHome);
    helpRow->addWidget(sectionHelp);
    auto *right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->addLayout(helpRow, 0);
    right->addWidget(m_stack, 1);
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_navigation, 0);
    layout->addLayout(right, 1);

    m_officeStale = {kGovernance, kAnalytics};
    // Opens on Company & Administrator, which loads the company setup.
    m_navigation->setCurrentRow(m_navigation->count() - 1);
}

void AdminPage::addSection(const char *title, QWidget *page)
{
    auto *item = new QListWidgetItem(trInterface(title), m_navigation);
    item->setData(Qt::UserRole, QString::fromLatin1(title));
    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("officeAdminSection"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    new OfficePresentationGuard(page);
    m_stack->addWidget(scroll);
}

void AdminPage::onSectionChanged(int row)
{
    if (row + 1 == m_navigation->count())
        m_company->reload();
    if (row == kUsers)
        m_users->reload();
    else if (row == kVocabulary)
        m_vocabulary->reload();
    else if (row == kHealth)
        m_health->reload();
    else if (row == kGovernance || row == kAnalytics)
        reloadOfficeSection(row, false);
    else if (row < 0)
        return;
    if (row < m_stack->count())
        m_stack->setCurrentIndex(row);
}

void AdminPage::stopReading()
{
    m_analytics->stopReading();
}

bool AdminPage::showSection(const QString &routeKey)
{
    int row = -1;
    if (routeKey == QLatin1String("company"))
        row = kCompany;
    else if (routeKey == QLatin1String("users"))
        row = kUsers;
    else if (routeKey == QLatin1String("settings"))
        row = kVocabulary;
    else if (routeKey == QLatin1String("backup"))
        row = kHealth;
    else
        return false;
    if (m_navigation->currentRow() == row)
        onSectionChanged(row);
    else
        m_navigation->setCurrentRow(row);
    return true;
}

void AdminPage::reloadOfficeSection(int row, bool force)
{
    if (!force && !m_officeStale.contains(row))
        return;
    m_officeStale.remove(row);
    if (row == kGovernance)
        m_governance->refresh();
    else if (row == kAnalytics)
        m_analytics->reload();
}

void AdminPage::reloadAll()
{
    m_company->reload();
    // The review queue and the analytics read the whole office: the one shown now, the other
    // when it is next shown.
    m_officeStale = {kGovernance, kAnalytics};
    const int shown = m_navigation->currentRow();
    if (shown == kGovernance || shown == kAnalytics)
        reloadOfficeSection(shown, true);
    m_vocabulary->reload();
    m_questionRules->reload();
    m_policies->reload();
    m_escalations->reload();
    m_issueTemplates->reload();
    m_questionTemplates->reload();
    m_jurisdictions->reload();
    m_users->reload();
    m_settings->reload();
    m_health->reload();
}

QString AdminPage::currentSectionKey() const
{
    const QListWidgetItem *item = m_navigation->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

QString AdminPage::currentSectionTitle() const
{
    const QListWidgetItem *item = m_navigation->currentItem();
    return item ? item->text() : QString();
}

bool AdminPage::hasUnsavedCompanyChanges() const
{
    return m_company->hasUnsavedCompanyChanges();
}

bool AdminPage::confirmDiscardStaffChanges()
{
    return m_users->confirmDiscard();
}

void AdminPage::onOpenSectionHelp()
{
    openOnlineHelp(m_service, this, adminSectionHelpPage(currentSectionKey()));
}

void AdminPage::onOpenHelpHome()
{
    openOnlineHelpHome(m_service, this);
}
