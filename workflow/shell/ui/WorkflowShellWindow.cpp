/*
 * Builds and runs the main window of the office shell: a rail of sections beside a stack of scroll
 * areas, whose pages are created on first use. A rail selection goes through onSectionSelected,
 * which asks about unsaved incident work, builds the page, shows it and has it read its data. The
 * incident workspace is the last area of the stack and lies over a section without becoming the
 * current one, so m_currentSection and the widget in view can differ. Questions and dialogs run
 * event loops in which the window may be destroyed, so methods hold a QPointer to it and test it
 * before touching members again. Closing the window is also the sign-out, and m_signedOut keeps
 * that to one run.
 */
#include "workflow/shell/ui/WorkflowShellWindow.h"

#include "classic/ui/MessageBoxAskUser.h"
#include "evidence/InterfaceLanguage.h"
#include "evidence/ui/ScreenFit.h"
#include "evidence/InterfaceText.h"
#include "workflow/admin/ui/AdminPage.h"
#include "workflow/admin/ui/GovernanceDashboardPage.h"
#include "workflow/incident/ui/IncidentWorkflowDialog.h"
#include "workflow/incident/ui/IncidentWorkspacePage.h"
#include "workflow/service/WorkflowService.h"
#include "workflow/service/WorkflowSession.h"
#include "workflow/shell/CompanySetupStore.h"
#include "workflow/shell/OnlineHelp.h"
#include "workflow/shell/WorkflowShellNavigation.h"
#include "workflow/shell/ui/DashboardPage.h"
#include "workflow/shell/ui/ExamsPage.h"
#include "workflow/shell/ui/FindingsPage.h"
#include "workflow/shell/ui/IncidentsPage.h"
#include "workflow/shell/ui/ManagementCenterPage.h"
#include "workflow/shell/ui/OfficeGuideDialog.h"
#include "workflow/shell/ui/OfficePresentationGuard.h"
#include "workflow/shell/ui/PersonDirectoryDialog.h"
#include "workflow/shell/ui/ReportsPage.h"
#include "workflow/shell/ui/WorkflowNavigationRail.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace WorkflowShellNavigation;

namespace {

// Runs a dialog made on the heap over `owner`, which may be destroyed from inside the dialog's
// event loop (the dialog then goes with it); deletes the dialog afterwards.
void runOwnedDialog(AskUser &ask, QDialog *created)
{
    QPointer<QDialog> dialog(created);
    ask.runDialog(*created);
    // After the loop only the QPointer is read, not `created`: it is null when the dialog went
    // with its owner, and deleting null does nothing.
    delete dialog.data();
}

}

// The connections come before the start section is chosen, because selecting a rail row reaches
// onSectionSelected only through them. `service` may be null; the window then shows the signed-out
// text and picks its start section without a setup. Service, classic window, live exams and `ask`
// are borrowed, and the service is still used in the destructor.
WorkflowShellWindow::WorkflowShellWindow(WorkflowService *service, MainWindow *classicWindow,
                                         LiveExamWindow *liveExams, QWidget *parent, AskUser *ask)
    : QMainWindow(parent)
    , m_service(service)
    , m_classicWindow(classicWindow)
    , m_liveExams(liveExams)
    , m_ask(&MessageBoxAskUser::orDefault(ask))
{
    m_rail = new WorkflowNavigationRail(this);
    m_stack = new QStackedWidget(this);
    m_pageTitle = new QLabel(this);
    m_signedIn = new QLabel(this);
    m_contextHelpButton = new QPushButton(trInterface("Help for This Page"), this);
    m_contextHelpButton->setObjectName(QStringLiteral("officeContextHelp"));
    m_signOutButton = new QPushButton(trInterface("Sign Out"), this);
    m_signOutButton->setObjectName(QStringLiteral("officeSignOut"));
    m_onlineHelpAction = new QAction(trInterface("Open Online Help"), this);
    m_onlineHelpAction->setObjectName(QStringLiteral("onlineHelpAction"));
    m_contextHelpAction = new QAction(trInterface("Help for This Page"), this);
    m_contextHelpAction->setObjectName(QStringLiteral("contextHelpAction"));

    m_currentSection = Dashboard;

    setLayoutDirection(uiLayoutDirection());
    // A display name is shown letter by letter; with QLabel's automatic format, one that looks
    // like markup would be rendered as rich text.
    m_signedIn->setTextFormat(Qt::PlainText);
    // An accepted close deletes the window, so it has to be created on the heap, and its creator
    // must not use a plain pointer to it after a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(trInterface("Kestrilon Workflow Shell"));
    resize(1440, 900);
    setMinimumSize(1180, 700);
    // Within the free area of a smaller screen (frame included) rather than past its edge.
    ScreenFit::watchApplication();
    // Comes after resize and setMinimumSize, which would otherwise override the adjusted size.
    ScreenFit::fit(*this);
    setCentralWidget(new QWidget(this));

    QMenu *help = menuBar()->addMenu(trInterface("Help"));
    help->addAction(m_onlineHelpAction);
    help->addAction(m_contextHelpAction);
    QAction *guide = help->addAction(trInterface("Office guide"));
    guide->setObjectName(QStringLiteral("officeGuideAction"));
    guide->setShortcut(QKeySequence(Qt::Key_F1));

    m_pageTitle->setObjectName(QStringLiteral("officePageTitle"));
    m_pageTitle->setText(trInterface(sectionTitle(Dashboard)));
    QFont titleFont = m_pageTitle->font();
    titleFont.setWeight(75);
    titleFont.setPointSize(titleFont.pointSize() + 1);
    m_pageTitle->setFont(titleFont);
    m_signedIn->setObjectName(QStringLiteral("officeSignedIn"));
    m_signedIn->setStyleSheet(QStringLiteral("color: #466178;"));
    m_signedIn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_signedIn->setMinimumWidth(320);
    m_signedIn->setWordWrap(true);

    WorkflowSession session;
    // The null test comes first, so without a service `session` keeps its default values and
    // signedInText is told that nobody is signed in.
    const bool signedIn = service && service->currentSession(session).ok;
    m_signedIn->setText(signedInText(signedIn, session.displayName, session.roleCodes));

    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    auto *firstRow = new QHBoxLayout;
    firstRow->addWidget(m_pageTitle);
    firstRow->addStretch(1);
    firstRow->addWidget(m_signedIn);
    headerLayout->addLayout(firstRow);
    auto *secondRow = new QHBoxLayout;
    auto *people = new QPushButton(trInterface("People"), header);
    people->setObjectName(QStringLiteral("officePeople"));
    auto *management = new QPushButton(trInterface("Management center"), header);
    management->setObjectName(QStringLiteral("officeManagement"));
    auto *legacy = new QPushButton(trInterface("Open Legacy Workflow Dialog"), header);
    legacy->setObjectName(QStringLiteral("officeLegacyDialog"));
    secondRow->addWidget(people);
    secondRow->addWidget(management);
    secondRow->addWidget(m_contextHelpButton);
    secondRow->addWidget(m_signOutButton);
    secondRow->addWidget(legacy);
    headerLayout->addLayout(secondRow);

    // One scroll area per section and one for the incident workspace; each page is built into its
    // area when it is first shown or asked for, so that signing in builds only the first page.
    for (int index = 0; index <= IncidentWorkspace; ++index)
        m_stack->addWidget(wrapPage(nullptr, false));
    // The loop ends at IncidentWorkspace, so this area is the last in the stack. The pointer is
    // kept because comparing it with the stack's current widget is how other methods tell that an
    // incident is in view; m_currentSection does not say so.
    m_incidentWorkspaceArea = qobject_cast<QScrollArea *>(m_stack->widget(IncidentWorkspace));

    connect(m_rail, &WorkflowNavigationRail::sectionSelected, this, &WorkflowShellWindow::onSectionSelected);
    connect(legacy, &QPushButton::clicked, this, &WorkflowShellWindow::onOpenLegacyDialog);
    connect(m_contextHelpButton, &QPushButton::clicked, this, &WorkflowShellWindow::onOpenContextHelp);
    connect(m_contextHelpAction, &QAction::triggered, this, &WorkflowShellWindow::onOpenContextHelp);
    connect(m_signOutButton, &QPushButton::clicked, this, &WorkflowShellWindow::onSignOut);
    connect(m_onlineHelpAction, &QAction::triggered, this, &WorkflowShellWindow::onOpenOnlineHelp);
    connect(guide, &QAction::triggered, this, &WorkflowShellWindow::openOfficeGuide);
    connect(people, &QPushButton::clicked, this, &WorkflowShellWindow::runPersonDirectory);
    connect(management, &QPushButton::clicked, this,
            [this] { openManagementRoute(QStringLiteral("management")); });

    auto *mainLayout = new QHBoxLayout(centralWidget());
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(m_rail);
    auto *content = new QVBoxLayout;
    content->setContentsMargins(8, 8, 8, 8);
    content->setSpacing(8);
    content->addWidget(header);
    content->addWidget(m_stack, 1);
    mainLayout->addLayout(content, 1);

    // Only an administrator reads the company setup; anyone else starts on the dashboard. Only
    // the first page shown is read now; every other page is read when it is first shown.
    bool read = false;
    // Kept apart from `read` because a setup that could not be loaded may look empty too. A failed
    // load that leaves `setup` untouched gives false and true, a loaded setup without entries
    // gives true and true, and no service gives false and false.
    bool empty = false;
    if (service) {
        CompanySetupStore store(service);
        QJsonObject setup;
        QString error;
        // The error text is not shown: a user who may not read the setup is an ordinary case here,
        // and `read` carries all that the choice of section needs.
        read = store.loadCompanySetup(setup, error);
        empty = setup.isEmpty();
    }
    // Either branch below ends in onSectionSelected once: directly when the rail is already on the
    // row, otherwise through the rail's signal.
    const int start = startSection(read, empty);
    // A rail already on the section selects nothing: the page is shown (and read) here.
    if (m_rail->currentSection() == start)
        onSectionSelected(start);
    else
        m_rail->setCurrentSection(start);
}

// Signs out only when closeEvent has not done so, which m_signedOut records. The pages are child
// widgets, deleted after this body has run, so stopPageReads can still reach them.
WorkflowShellWindow::~WorkflowShellWindow()
{
    // A shell destroyed with its owner (the program ending) still ends its session; no one is
    // left to tell of an audit row not written (or kept to be written at the next start) but the log.
    if (!m_signedOut && m_service) {
        stopPageReads();
        const WorkflowResult out = m_service->signOut();
        if (!out.ok)
            qWarning("Workflow sign-out not recorded in the audit log: %s", qPrintable(out.message));
        for (const QString &warning : out.warnings)
            qWarning("%s", qPrintable(warning));
    }
}

// Both sign-out paths, signOutRecorded and the destructor, call this before signOut. It tests the
// page pointers themselves instead of using the accessors, which would build a missing page merely
// to stop it.
void WorkflowShellWindow::stopPageReads()
{
    // Office-wide reads of the user who leaves: none holds the database while the sign-out is
    // written, and none is waited for.
    // Pages are built when first shown: one never shown reads nothing.
    if (m_incidents)
        m_incidents->stopReading();
    if (m_exams)
        m_exams->stopReading();
    if (m_reports)
        m_reports->stopReading();
    if (m_admin)
        m_admin->stopReading();
}

// Ends the session and tells the user what went wrong. A failed sign-out shows its message alone;
// the warnings appear, one to a line, only when it succeeded. The box runs an event loop in which
// the window may be destroyed, so no member is touched after it and the caller checks that the
// window still exists.
void WorkflowShellWindow::signOutRecorded()
{
    if (!m_service)
        return;
    stopPageReads();
    const WorkflowResult out = m_service->signOut();
    if (!out.ok)
        m_ask->warn(trInterface("The sign-out was not recorded in the audit log: %1").arg(trInterfaceText(out.message)));
    else if (!out.warnings.isEmpty())
        // Kept and written by the service's own writer, also after this window has gone.
        m_ask->warn(out.warnings.join(QLatin1Char('\n')));
}

// The workspace is tested first because opening an incident leaves m_currentSection as it was.
// With an incident opened from Admin, the section still says Admin, yet the help wanted is that of
// the incident tab in view.
QString WorkflowShellWindow::currentHelpPage() const
{
    if (m_stack->currentWidget() == m_incidentWorkspaceArea)
        return incidentTabHelpPage(incidentWorkspacePage()->currentHelpKey());
    if (m_currentSection == Admin)
        return adminSectionHelpPage(adminPage()->currentSectionKey());
    return shellPageHelpPage(sectionHelpTitle(m_currentSection));
}

// With a null page it makes an empty area, which builtPage fills later. The area takes ownership
// of a page set on it and stretches it to the space available; scroll bars appear only when the
// page needs more than that.
QScrollArea *WorkflowShellWindow::wrapPage(QWidget *page, bool guarded)
{
    auto *area = new QScrollArea(this);
    if (page)
        area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (page && guarded)
        new OfficePresentationGuard(page);
    return area;
}

// Returns the page at a stack index, creating and connecting it on the first call. After it has
// run for a section or the workspace, the matching member pointer is set, and callers rely on that
// to dereference it. The result is null for an index without a scroll area or without a case in
// the switch. Building does not call refresh; refreshSection does that.
QWidget *WorkflowShellWindow::builtPage(int index)
{
    auto *area = qobject_cast<QScrollArea *>(m_stack->widget(index));
    if (!area)
        return nullptr;
    // Without this return a second call would build another page, and QScrollArea::setWidget would
    // delete the first one together with whatever the user had entered in it.
    if (area->widget())
        return area->widget();
    QWidget *page = nullptr;
    switch (index) {
    case Dashboard:
        m_dashboard = new DashboardPage(m_service, this, m_ask);
        connect(m_dashboard, &DashboardPage::newCaseRequested, this, &WorkflowShellWindow::openNewIncidentWorkspace);
        connect(m_dashboard, &DashboardPage::openExistingRequested, this, &WorkflowShellWindow::onShowIncidentsPage);
        connect(m_dashboard, &DashboardPage::continueDraftRequested, this,
                &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_dashboard, &DashboardPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_dashboard, &DashboardPage::examsRequested, this, &WorkflowShellWindow::onShowExamsPage);
        connect(m_dashboard, &DashboardPage::findingsRequested, this, &WorkflowShellWindow::onShowFindingsPage);
        connect(m_dashboard, &DashboardPage::reviewQueueRequested, this,
                &WorkflowShellWindow::onShowReviewQueuePage);
        connect(m_dashboard, &DashboardPage::reportsRequested, this, &WorkflowShellWindow::onShowReportsPage);
        page = m_dashboard;
        break;
    case Incidents:
        m_incidents = new IncidentsPage(m_service, this, m_ask);
        connect(m_incidents, &IncidentsPage::newIncidentRequested, this,
                &WorkflowShellWindow::openNewIncidentWorkspace);
        connect(m_incidents, &IncidentsPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        page = m_incidents;
        break;
    case Exams:
        m_exams = new ExamsPage(m_service, m_classicWindow, this, m_ask);
        connect(m_exams, &ExamsPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_exams, &ExamsPage::openExamPreparationRequested, this,
                &WorkflowShellWindow::onOpenIncidentExamPreparation);
        connect(m_exams, &ExamsPage::openExamsRequested, this, &WorkflowShellWindow::onOpenIncidentExams);
        connect(m_exams, &ExamsPage::openLiveExamRequested, this, &WorkflowShellWindow::onOpenLiveExamFromShell);
        connect(m_exams, &ExamsPage::openLegacyReviewRequested, this,
                &WorkflowShellWindow::onOpenLegacyReviewFromShell);
        page = m_exams;
        break;
    case Findings:
        m_findings = new FindingsPage(m_service, this, m_ask);
        connect(m_findings, &FindingsPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_findings, &FindingsPage::openFindingsRequested, this, &WorkflowShellWindow::onOpenIncidentFindings);
        connect(m_findings, &FindingsPage::openReportRequested, this, &WorkflowShellWindow::onOpenIncidentReport);
        page = m_findings;
        break;
    case Reports:
        m_reports = new ReportsPage(m_service, this, m_ask);
        connect(m_reports, &ReportsPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_reports, &ReportsPage::openReportRequested, this, &WorkflowShellWindow::onOpenIncidentReport);
        page = m_reports;
        break;
    case ReviewQueue:
        m_reviewQueue = new GovernanceDashboardPage(m_service, this, m_ask);
        connect(m_reviewQueue, &GovernanceDashboardPage::openIncidentRequested, this,
                &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_reviewQueue, &GovernanceDashboardPage::openAnalyticsRequested, this,
                &WorkflowShellWindow::onOpenIncidentAnalytics);
        connect(m_reviewQueue, &GovernanceDashboardPage::openFindingsRequested, this,
                &WorkflowShellWindow::onOpenIncidentFindings);
        connect(m_reviewQueue, &GovernanceDashboardPage::openReportRequested, this,
                &WorkflowShellWindow::onOpenIncidentReport);
        page = m_reviewQueue;
        break;
    case Admin:
        m_admin = new AdminPage(m_service, this, m_ask);
        connect(m_admin, &AdminPage::openIncidentRequested, this, &WorkflowShellWindow::openIncidentWorkspace);
        connect(m_admin, &AdminPage::openAnalyticsRequested, this, &WorkflowShellWindow::onOpenIncidentAnalytics);
        connect(m_admin, &AdminPage::openFindingsRequested, this, &WorkflowShellWindow::onOpenIncidentFindings);
        connect(m_admin, &AdminPage::openReportRequested, this, &WorkflowShellWindow::onOpenIncidentReport);
        page = m_admin;
        break;
    case ManagementCenter: {
        // The route is a plain callback, not a signal connection that Qt cuts when the receiver is
        // destroyed, so it has to check for itself that the window still exists.
        const QPointer<WorkflowShellWindow> self(this);
        const ManagementRouteCallback route = [self](const QString &code) {
            if (self)
                self->openManagementRoute(code);
        };
        m_managementCenter = new ManagementCenterPage(route, this, m_ask);
        page = m_managementCenter;
        break;
    }
    case IncidentWorkspace:
        m_incidentWorkspace = new IncidentWorkspacePage(m_service, m_liveExams, this, m_ask);
        connect(m_incidentWorkspace, &IncidentWorkspacePage::incidentSaved, this,
                &WorkflowShellWindow::onWorkspaceSaved);
        page = m_incidentWorkspace;
        break;
    default:
        return nullptr;
    }
    area->setWidget(page);
    // Done here because wrapPage was called without a page in the constructor and so made no
    // guard. The incident workspace goes without one.
    if (index != IncidentWorkspace)
        new OfficePresentationGuard(page);
    // A widget given to a scroll area already on screen is not shown with it.
    page->show();
    return page;
}

// The page accessors are const but may build their page on the first call, hence the const_cast.
// They return a page without refreshing it or bringing it into view; a caller that only wants to
// know whether a page exists uses isPageBuilt.
DashboardPage *WorkflowShellWindow::dashboardPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Dashboard);
    return m_dashboard;
}

IncidentsPage *WorkflowShellWindow::incidentsPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Incidents);
    return m_incidents;
}

ExamsPage *WorkflowShellWindow::examsPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Exams);
    return m_exams;
}

FindingsPage *WorkflowShellWindow::findingsPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Findings);
    return m_findings;
}

ReportsPage *WorkflowShellWindow::reportsPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Reports);
    return m_reports;
}

ManagementCenterPage *WorkflowShellWindow::managementCenterPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(ManagementCenter);
    return m_managementCenter;
}

GovernanceDashboardPage *WorkflowShellWindow::reviewQueuePage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(ReviewQueue);
    return m_reviewQueue;
}

AdminPage *WorkflowShellWindow::adminPage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(Admin);
    return m_admin;
}

IncidentWorkspacePage *WorkflowShellWindow::incidentWorkspacePage() const
{
    const_cast<WorkflowShellWindow *>(this)->builtPage(IncidentWorkspace);
    return m_incidentWorkspace;
}

// Looks without building. An index outside the stack gives a null widget, hence a null area and
// the answer false.
bool WorkflowShellWindow::isPageBuilt(int index) const
{
    const auto *area = qobject_cast<QScrollArea *>(m_stack->widget(index));
    return area && area->widget();
}

// True means that the incident in the workspace may be replaced or left. False means either that
// the user refused or that the window was destroyed during the question, so a caller may simply
// return, but one that wants to touch members after a false needs its own QPointer.
bool WorkflowShellWindow::confirmLeaveIncident()
{
    // A workspace never built holds nothing to leave.
    if (!m_incidentWorkspace)
        return true;
    const QPointer<WorkflowShellWindow> self(this);
    // `self` has to be read after confirmLeave has returned, since the window can disappear while
    // the question is open.
    return m_incidentWorkspace->confirmLeave() && self;
}

// Returns true only when the requested incident has been read and is in view. The rail and
// m_currentSection stay on the section it was opened from: a refused leave, the context help and a
// later click on that same row depend on it.
bool WorkflowShellWindow::openIncidentWorkspace(int incidentId)
{
    const QPointer<WorkflowShellWindow> self(this);
    if (!confirmLeaveIncident())
        return false;
    builtPage(IncidentWorkspace);
    const bool opened = m_incidentWorkspace->reloadIncident(incidentId);
    // The page's warning box may have outlived the shell. An incident that could not be read
    // leaves the examiner where they were: the page still holds the incident shown before.
    if (!self || !opened)
        return false;
    m_pageTitle->setText(trInterface(sectionTitle(IncidentWorkspace)));
    m_stack->setCurrentWidget(m_incidentWorkspaceArea);
    return true;
}

void WorkflowShellWindow::openNewIncidentWorkspace()
{
    // One test covers both a refusal and a window destroyed during the question, because both give
    // false.
    if (!confirmLeaveIncident())
        return;
    builtPage(IncidentWorkspace);
    m_incidentWorkspace->startNewIncident();
    m_pageTitle->setText(trInterface(sectionTitle(IncidentWorkspace)));
    m_stack->setCurrentWidget(m_incidentWorkspaceArea);
}

// Common entry for route codes from the management center, the office guide and the header button.
// Each kind of target asks the leave question at most once: the admin route here, a section inside
// onSectionSelected, while the person directory opens over the current page and needs none.
void WorkflowShellWindow::openManagementRoute(const QString &route)
{
    const RouteTarget target = routeTarget(route);
    switch (target.kind) {
    case RouteTarget::Ignored:
        return;
    case RouteTarget::PersonDirectory:
        runPersonDirectory();
        return;
    case RouteTarget::AdminRoute: {
        if (!confirmLeaveIncident())
            return;
        // Set by hand because the rail is silenced below, so onSectionSelected does not run on
        // this path.
        m_currentSection = Admin;
        builtPage(Admin);
        // An unblocked rail would call onSectionSelected, asking the leave question again and
        // reloading the page before showSection. Only the rail's own signal is held back; its
        // inner list still keeps the highlighted row right. The former state is restored instead
        // of plain false, so that a block set further out survives.
        const bool blocked = m_rail->blockSignals(true);
        m_rail->setCurrentSection(Admin);
        m_stack->setCurrentIndex(Admin);
        m_pageTitle->setText(trInterface(sectionTitle(Admin)));
        m_admin->showSection(route);
        m_rail->blockSignals(blocked);
        return;
    }
    case RouteTarget::Section: {
        // Silencing the rail and calling onSectionSelected directly gives exactly one call whether
        // or not the row changes. With an incident opened from Exams the rail is already on Exams,
        // so a route to Exams would give no signal and the incident would stay in view.
        const bool blocked = m_rail->blockSignals(true);
        m_rail->setCurrentSection(target.section);
        m_rail->blockSignals(blocked);
        onSectionSelected(target.section);
        return;
    }
    }
}

void WorkflowShellWindow::openOfficeGuide()
{
    const QPointer<WorkflowShellWindow> self(this);
    // Links followed in the guide come back as route codes. The callback holds a QPointer because
    // it may be called after the window has gone.
    openOfficeGuideDialog(QStringLiteral("company"), this, [self](const QString &code) {
        if (self)
            self->openManagementRoute(code);
    }, m_ask);
}

// Both questions come first, and nothing is changed until they are answered with yes. Then the
// session ends, shellClosed is emitted, and the base class accepts the close. Each step that can
// run foreign code is followed by a test of `self`.
void WorkflowShellWindow::closeEvent(QCloseEvent *event)
{
    // A close that arrives after the sign-out, for example while its warning box is open, asks
    // nothing and does not sign out again.
    if (m_signedOut) {
        QMainWindow::closeEvent(event);
        return;
    }
    const QPointer<WorkflowShellWindow> self(this);
    // The order of the operands matters: confirmAdministrationClose answers false when the window
    // was destroyed, so confirmLeaveIncident is never called on a dead object.
    const bool mayClose = confirmAdministrationClose() && confirmLeaveIncident();
    // Tested before mayClose, since a false there can also mean that the window no longer exists.
    if (!self)
        return;
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Set before the sign-out, whose warning boxes run an event loop. A second close, or the
    // destructor, reached from there would otherwise sign out again.
    m_signedOut = true;
    signOutRecorded();
    if (!self)
        return;
    // Listeners hear of the close after the sign-out has been attempted, so they must not count on
    // a session.
    emit shellClosed();
    // A handler of shellClosed may have deleted the shell.
    if (!self)
        return;
    QMainWindow::closeEvent(event);
}

// Asks about unsaved administration work, staff changes first and then company changes. False
// means a refusal or a destroyed window. It belongs to closing only: onSectionSelected does not
// call it, so moving to another section does not bring up these questions.
bool WorkflowShellWindow::confirmAdministrationClose()
{
    // Administration never built holds no unsaved change.
    if (!m_admin)
        return true;
    const QPointer<WorkflowShellWindow> self(this);
    // The page asks its own question first; `self` is read afterwards, so that
    // hasUnsavedCompanyChanges is not called on a page that went with the window.
    if (!m_admin->confirmDiscardStaffChanges() || !self)
        return false;
    if (!m_admin->hasUnsavedCompanyChanges())
        return true;
    return m_ask->confirmDiscardOver(this, trInterface("Company & Administrator"),
                                     trInterface("Discard unsaved company changes and close the office? Saved "
                                                 "revisions are kept."))
        && self;
}

// Reached from the rail's signal, and directly where the rail would stay silent. It also runs for
// the section that is already current, which is how a click on that row leads back from an
// incident to its section and reads the page again.
void WorkflowShellWindow::onSectionSelected(int section)
{
    const QPointer<WorkflowShellWindow> self(this);
    if (!confirmLeaveIncident()) {
        // A handler of the question or of a save may have deleted the shell.
        if (!self)
            return;
        // The rail already moved: put it back on the section the workspace was opened from.
        if (m_rail) {
            // With an incident opened from Incidents, a click on Reports and a cancelled question,
            // the rail returns to Incidents and the incident stays in view. Unblocked, this move
            // would call the method again and repeat the question.
            const bool blocked = m_rail->blockSignals(true);
            m_rail->setCurrentSection(m_currentSection);
            m_rail->blockSignals(blocked);
        }
        return;
    }
    m_currentSection = section;
    // The last stack index is the incident workspace, which is not a section, so it is left out
    // here. A row of -1, a list's value for no current row, changes no page either.
    if (section >= 0 && section < m_stack->count() - 1) {
        builtPage(section);
        m_stack->setCurrentIndex(section);
    }
    if (section >= Dashboard && section <= ManagementCenter) {
        m_pageTitle->setText(trInterface(sectionTitle(section)));
        refreshSection(section);
    }
}

// The switch dereferences the member pointers without a test, which holds because builtPage has
// set them just before.
void WorkflowShellWindow::refreshSection(int section)
{
    builtPage(section);
    switch (section) {
    case Dashboard: m_dashboard->refresh(); break;
    case Incidents: m_incidents->refresh(); break;
    case Exams: m_exams->refresh(); break;
    case Findings: m_findings->refresh(); break;
    case Reports: m_reports->refresh(); break;
    case ReviewQueue: m_reviewQueue->refresh(); break;
    case Admin: m_admin->reloadAll(); break;
    // The management center only has its title.
    default: break;
    }
}

void WorkflowShellWindow::onOpenLegacyDialog()
{
    QPointer<WorkflowShellWindow> alive(this);
    // Not run through runOwnedDialog, which deletes the dialog before it could be asked whether it
    // saved.
    QPointer<IncidentWorkflowDialog> dialog = new IncidentWorkflowDialog(m_service, this, m_ask);
    m_ask->runDialog(*dialog);
    // Read before the dialog is deleted. A dialog that was destroyed together with the window
    // counts as not saved.
    const bool saved = dialog && dialog->hasSaved();
    delete dialog.data();
    // A workspace never built holds no copy that the save could have made stale.
    if (alive && saved && m_incidentWorkspace)
        m_incidentWorkspace->showChangesSavedElsewhere();
}

void WorkflowShellWindow::onOpenOnlineHelp()
{
    openOnlineHelpTarget(m_service, this, QString(), *m_ask);
}

// The management center is answered with the office guide; whatever else is in view gets the
// online page that currentHelpPage names.
void WorkflowShellWindow::onOpenContextHelp()
{
    // The incident workspace is recognised first: it can be shown from any section.
    if (m_stack->currentWidget() != m_incidentWorkspaceArea && m_currentSection == ManagementCenter) {
        openOfficeGuide();
        return;
    }
    openOnlineHelpTarget(m_service, this, currentHelpPage(), *m_ask);
}

// Signing out is closing the window: closeEvent asks the questions and ends the session. If one of
// them is refused, the window stays open and the user stays signed in.
void WorkflowShellWindow::onSignOut()
{
    close();
}

void WorkflowShellWindow::onWorkspaceSaved()
{
    // Every section re-reads its page when it is selected, so only a queue page on screen now
    // needs the save; the hidden ones would be read for nothing.
    const int shown = m_stack->currentIndex();
    // Refreshes only when a section page is in view and it is the current section. Admin and the
    // management center are left alone even then. The range test relies on Dashboard to Reports
    // being consecutive numbers.
    if (m_stack->currentWidget() != m_incidentWorkspaceArea && shown == m_currentSection
        && ((shown >= Dashboard && shown <= Reports) || shown == ReviewQueue))
        refreshSection(shown);
}

// This slot and the other onShow slots only move the rail; its signal leads to onSectionSelected,
// which asks, builds and refreshes. A row that is already current would give no signal, but these
// slots serve the dashboard, which is in view with the rail on its own row.
void WorkflowShellWindow::onShowIncidentsPage()
{
    m_rail->setCurrentSection(Incidents);
}

void WorkflowShellWindow::onShowExamsPage()
{
    m_rail->setCurrentSection(Exams);
}

void WorkflowShellWindow::onShowFindingsPage()
{
    m_rail->setCurrentSection(Findings);
}

void WorkflowShellWindow::onShowReviewQueuePage()
{
    m_rail->setCurrentSection(ReviewQueue);
}

void WorkflowShellWindow::onShowReportsPage()
{
    m_rail->setCurrentSection(Reports);
}

// Opens the incident and runs `operation` on it, or does nothing when the user stays, the incident
// cannot be read or the window is gone. The operation runs before this method returns, so it may
// capture `this` plainly, and it may use m_incidentWorkspace, which has been built by then.
void WorkflowShellWindow::openIncidentThen(int incidentId, const std::function<void()> &operation)
{
    const QPointer<WorkflowShellWindow> self(this);
    // Never an operation on another incident than the one asked for.
    if (openIncidentWorkspace(incidentId) && self)
        operation();
}

// This slot and the similar ones below differ only in the call made on the workspace. The incident
// is always opened first, because the exam number is looked up in the workspace holding that
// incident.
void WorkflowShellWindow::onOpenIncidentExamPreparation(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openExamInPreparation(examId); });
}

void WorkflowShellWindow::onOpenIncidentExams(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openExamInExams(examId); });
}

void WorkflowShellWindow::onOpenIncidentFindings(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openExamInFindings(examId); });
}

void WorkflowShellWindow::onOpenIncidentAnalytics(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openExamInAnalytics(examId); });
}

void WorkflowShellWindow::onOpenIncidentReport(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openExamInReport(examId); });
}

void WorkflowShellWindow::onOpenLiveExamFromShell(int incidentId, int examId)
{
    // The preparation tab shows its own readiness messages.
    openIncidentThen(incidentId, [this, examId] { m_incidentWorkspace->openLiveExam(examId); });
}

void WorkflowShellWindow::onOpenLegacyReviewFromShell(int incidentId, int examId)
{
    openIncidentThen(incidentId, [this, examId] {
        // The test in openIncidentThen was made before this operation started; this one covers the
        // time spent in openLegacyReview, after which the message needs a living window as its
        // parent.
        const QPointer<WorkflowShellWindow> self(this);
        if (!m_incidentWorkspace->openLegacyReview(examId) && self)
            m_ask->informOver(this, trInterface("Exams"),
                              trInterface("No linked legacy session review is available for the selected exam yet."));
    });
}

// A new dialog is made for each call and handed to runOwnedDialog, which deletes it. It opens over
// the current page without a leave question, since neither the section nor the incident changes.
void WorkflowShellWindow::runPersonDirectory()
{
    runOwnedDialog(*m_ask, new PersonDirectoryDialog(m_service, this, m_ask));
}
