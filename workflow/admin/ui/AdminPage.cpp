/*
 * Hosts the administration sections behind a navigation list, building each section's page on
 * first demand. The navigation list and the stack are filled in step, so one row number addresses
 * a section in both. Selecting a row runs onSectionChanged, which builds the page through section,
 * reads it where needed and then brings it to the front. Two sets of row numbers hold deferred
 * work: m_officeStale for the review queue and analytics, which are costly to read, and
 * m_reloadPending for pages not yet built when a full reload came. Signals from the pages for
 * opening incidents, findings or reports are passed on as the page's own.
 */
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

// The values are positions in both the navigation list and the stack, so they must follow the
// order of the addSection calls in the constructor. kCompany must stay last: the constructor opens
// the last row, and reloadAll loops up to but not including kCompany.
enum Row {
    kManuals = 0,
    kVocabulary = 1,
    kGovernance = 2,
    kAnalytics = 3,
    kQuestionRules = 4,
    kPolicies = 5,
    kEscalations = 6,
    kIssueTemplates = 7,
    kQuestionTemplates = 8,
    kJurisdictions = 9,
    kUsers = 10,
    kSettings = 11,
    kHealth = 12,
    kCompany = 13,
};

}

AdminPage::AdminPage(WorkflowService *service, QWidget *parent, AskUser *ask)
    : QWidget(parent),
      m_service(service),
      m_ask(ask),
      m_navigation(new QListWidget(this)),
      m_stack(new QStackedWidget(this))
{
    setLayoutDirection(uiLayoutDirection());
    m_navigation->setObjectName(QStringLiteral("officeAdminNavigation"));
    // With a fixed width, long titles wrap onto further lines instead of being cut off with dots.
    m_navigation->setTextElideMode(Qt::ElideNone);
    m_navigation->setWordWrap(true);
    m_navigation->setFixedWidth(260);

    auto *helpHome = new QPushButton(trInterface("Open Online Help"), this);
    auto *sectionHelp = new QPushButton(trInterface("Help for This Section"), this);
    connect(helpHome, &QPushButton::clicked, this, &AdminPage::onOpenHelpHome);
    connect(sectionHelp, &QPushButton::clicked, this, &AdminPage::onOpenSectionHelp);

    // Order matters here: the first call creates row 0, kManuals, and the last creates row 13,
    // kCompany.
    addSection("Manuals");
    addSection("Controlled Vocabulary");
    addSection("Governance Dashboard");
    addSection("Operational Analytics");
    addSection("Question Rules");
    addSection("Workflow Policy Controls");
    addSection("Reviewed Change Escalations");
    addSection("Issue Templates");
    addSection("Question Templates");
    addSection("Jurisdiction Rules");
    addSection("Workflow Users / Roles");
    addSection("Examiner / System Settings");
    addSection("System Health / Backup / Sync");
    addSection("Company & Administrator");

    // Must come before setCurrentRow below, since that row change is what builds and loads the
    // first section. By now the stack has a scroll area for each row.
    connect(m_navigation, &QListWidget::currentRowChanged, this, &AdminPage::onSectionChanged);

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

    // Both start out stale, so the first visit to either one reads it.
    m_officeStale = {kGovernance, kAnalytics};
    // Opens on Company & Administrator, which loads the company setup.
    m_navigation->setCurrentRow(m_navigation->count() - 1);
}

void AdminPage::addSection(const char *title)
{
    auto *item = new QListWidgetItem(trInterface(title), m_navigation);
    // The English title is kept beside the translated text as a key that does not change with the
    // language; currentSectionKey returns it.
    item->setData(Qt::UserRole, QString::fromLatin1(title));
    // An empty scroll area stands in for the page until section fills it, which keeps stack
    // positions equal to navigation rows from the start.
    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("officeAdminSection"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(scroll);
}

QWidget *AdminPage::section(int row)
{
    // The stack returns null for a row out of range, and the cast passes that on, so such a row
    // ends here without building anything.
    auto *scroll = qobject_cast<QScrollArea *>(m_stack->widget(row));
    if (!scroll)
        return nullptr;
    // A filled scroll area marks the section as built. Returning its page keeps the member
    // pointers valid and avoids connecting the signals twice.
    if (QWidget *built = scroll->widget())
        return built;
    WorkflowService *service = m_service;
    AskUser *ask = m_ask;
    QWidget *page = nullptr;
    switch (row) {
    case kManuals: page = m_manuals = new ManualsPage(this, ask); break;
    case kVocabulary: page = m_vocabulary = new ControlledVocabularyPage(service, this, ask); break;
    case kGovernance:
        page = m_governance = new GovernanceDashboardPage(service, this, ask);
        connect(m_governance, &GovernanceDashboardPage::openIncidentRequested, this, &AdminPage::openIncidentRequested);
        // The administration's review queue offers the same drill-downs as the shell's own.
        connect(m_governance, &GovernanceDashboardPage::openAnalyticsRequested, this,
                &AdminPage::openAnalyticsRequested);
        connect(m_governance, &GovernanceDashboardPage::openFindingsRequested, this,
                &AdminPage::openFindingsRequested);
        connect(m_governance, &GovernanceDashboardPage::openReportRequested, this, &AdminPage::openReportRequested);
        break;
    case kAnalytics:
        page = m_analytics = new OperationalAnalyticsPage(service, this, ask);
        connect(m_analytics, &OperationalAnalyticsPage::openIncidentRequested, this,
                &AdminPage::openIncidentRequested);
        break;
    case kQuestionRules: page = m_questionRules = new QuestionRulesPage(service, this, ask); break;
    case kPolicies: page = m_policies = new WorkflowPolicyRulesPage(service, this, ask); break;
    case kEscalations: page = m_escalations = new ReviewedChangeEscalationRulesPage(service, this, ask); break;
    case kIssueTemplates: page = m_issueTemplates = new IssueTemplatesPage(service, this, ask); break;
    case kQuestionTemplates: page = m_questionTemplates = new QuestionTemplatesPage(service, this, ask); break;
    case kJurisdictions: page = m_jurisdictions = new JurisdictionRulesPage(service, this, ask); break;
    case kUsers: page = m_users = new WorkflowUsersPage(service, this, ask); break;
    case kSettings: page = m_settings = new ExaminerSettingsPage(service, this, ask); break;
    case kHealth: page = m_health = new SystemHealthPage(service, this, ask); break;
    case kCompany:
        // The callback lets the company page send the user to the users section, taking the same
        // path as an outside route request.
        page = m_company = new CompanySetupPage(service, [this] { showSection(QStringLiteral("users")); }, this);
        break;
    default: return nullptr;
    }
    // The scroll area takes over ownership of the page here, replacing the parent given at
    // construction.
    scroll->setWidget(page);
    new OfficePresentationGuard(page);
    // remove returns true only if the row was waiting, so a postponed reload runs once. It comes
    // after the switch because reloadSection uses the member pointer set there.
    if (m_reloadPending.remove(row))
        reloadSection(row);
    return page;
}

// Uses the page pointers unchecked, so the section must have been built before this is called for
// its row.
void AdminPage::reloadSection(int row)
{
    switch (row) {
    case kVocabulary: m_vocabulary->reload(); break;
    case kQuestionRules: m_questionRules->reload(); break;
    case kPolicies: m_policies->reload(); break;
    case kEscalations: m_escalations->reload(); break;
    case kIssueTemplates: m_issueTemplates->reload(); break;
    case kQuestionTemplates: m_questionTemplates->reload(); break;
    case kJurisdictions: m_jurisdictions->reload(); break;
    case kUsers: m_users->reload(); break;
    case kSettings: m_settings->reload(); break;
    case kHealth: m_health->reload(); break;
    case kCompany: m_company->reload(); break;
    // The manuals read nothing; the review queue and analytics go by m_officeStale.
    default: break;
    }
}

void AdminPage::onSectionChanged(int row)
{
    // The list reports row -1 when it has no current item.
    if (row < 0)
        return;
    // These four are read afresh at each visit. The review queue and analytics are read only when
    // stale, and the rest are not reloaded by a mere visit.
    const bool readsWhenShown = row == kCompany || row == kUsers || row == kVocabulary || row == kHealth;
    // Such a section reads now anyway: once is enough.
    if (readsWhenShown)
        m_reloadPending.remove(row);
    if (!section(row))
        return;
    if (readsWhenShown)
        reloadSection(row);
    else if (row == kGovernance || row == kAnalytics)
        reloadOfficeSection(row, false);
    // Switching comes last, so the section is built and its reload has been called before it comes
    // to the front.
    m_stack->setCurrentIndex(row);
}

void AdminPage::stopReading()
{
    // A section never shown was never built and reads nothing.
    if (m_analytics)
        m_analytics->stopReading();
}

bool AdminPage::showSection(const QString &routeKey)
{
    // The route keys do not mirror the enum names: "settings" leads to the vocabulary section and
    // "backup" to system health.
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
    // Setting the row that is already current emits no signal, so the handler is called directly
    // to have the section read again.
    if (m_navigation->currentRow() == row)
        onSectionChanged(row);
    else
        m_navigation->setCurrentRow(row);
    return true;
}

void AdminPage::reloadOfficeSection(int row, bool force)
{
    // For example, a second visit to the review queue with no reloadAll in between returns here
    // and keeps what was read before.
    if (!force && !m_officeStale.contains(row))
        return;
    m_officeStale.remove(row);
    if (row == kGovernance && m_governance)
        m_governance->refresh();
    else if (row == kAnalytics && m_analytics)
        m_analytics->reload();
}

void AdminPage::reloadAll()
{
    // The company page is always built by now, because the constructor opens on it.
    reloadSection(kCompany);
    // The review queue and the analytics read the whole office: the one shown now, the other
    // when it is next shown.
    m_officeStale = {kGovernance, kAnalytics};
    // The section on screen was built when it was selected, so a forced read finds its page. The
    // other one keeps its stale mark until visited.
    const int shown = m_navigation->currentRow();
    if (shown == kGovernance || shown == kAnalytics)
        reloadOfficeSection(shown, true);
    // The other sections read now if built, else when they are built.
    for (int row = kVocabulary; row < kCompany; ++row) {
        if (row == kGovernance || row == kAnalytics)
            continue;
        // Looks at the scroll area directly, because calling section would build the page.
        // Repeated reloads of an unbuilt section leave one entry in the set, hence one read later.
        if (qobject_cast<QScrollArea *>(m_stack->widget(row))->widget())
            reloadSection(row);
        else
            m_reloadPending.insert(row);
    }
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
    // A company page that was never built has no edits to lose.
    return m_company && m_company->hasUnsavedCompanyChanges();
}

bool AdminPage::confirmDiscardStaffChanges()
{
    // Staff changes exist only in a users section that was built.
    return !m_users || m_users->confirmDiscard();
}

void AdminPage::onOpenSectionHelp()
{
    // Passes the untranslated key, so the help page chosen does not depend on the interface
    // language.
    openOnlineHelp(m_service, this, adminSectionHelpPage(currentSectionKey()));
}

void AdminPage::onOpenHelpHome()
{
    openOnlineHelpHome(m_service, this);
}
