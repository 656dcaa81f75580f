#pragma once

#include <QMainWindow>

#include <functional>

class AdminPage;
class AskUser;
class DashboardPage;
class ExamsPage;
class GovernanceDashboardPage;
class FindingsPage;
class IncidentWorkspacePage;
class IncidentsPage;
class LiveExamWindow;
class MainWindow;
class ManagementCenterPage;
class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class ReportsPage;
class WorkflowNavigationRail;
class WorkflowService;

// The window a signed-in user works in: a rail of eight sections, one page per section in a
// stack, the incident workspace reached from the pages, a header with the page title, the
// signed-in user and the office buttons, and a Help menu. It checks no roles itself (every
// page and dialog applies its own) and signs the user out when it closes. Deleted on close.
class WorkflowShellWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The service is borrowed and outlives the shell. `classicWindow` is only handed on to the
    // exams page; `liveExams` (the same examination window, seen through what the office asks
    // of it) to the incident workspace; either may be null. `ask` answers every box, question
    // and nested dialog of the shell and its pages; the program's boxes when null.
    WorkflowShellWindow(WorkflowService *service, MainWindow *classicWindow, LiveExamWindow *liveExams,
                        QWidget *parent = nullptr, AskUser *ask = nullptr);
    ~WorkflowShellWindow() override;

    // The manual page of what is shown (incident tab, section page).
    QString currentHelpPage() const;
    int currentSection() const { return m_currentSection; }

    // For tests and benchmarks: the parts the shell owns. A page is built into its place in the
    // stack when it is first shown or asked for here; building one reads nothing.
    WorkflowNavigationRail *rail() const { return m_rail; }
    QStackedWidget *pageStack() const { return m_stack; }
    QLabel *pageTitleLabel() const { return m_pageTitle; }
    QLabel *signedInLabel() const { return m_signedIn; }
    DashboardPage *dashboardPage() const;
    IncidentsPage *incidentsPage() const;
    ExamsPage *examsPage() const;
    FindingsPage *findingsPage() const;
    ReportsPage *reportsPage() const;
    ManagementCenterPage *managementCenterPage() const;
    GovernanceDashboardPage *reviewQueuePage() const;
    AdminPage *adminPage() const;
    IncidentWorkspacePage *incidentWorkspacePage() const;
    QScrollArea *incidentWorkspaceArea() const { return m_incidentWorkspaceArea; }
    // Whether the page at this stack index has been built.
    bool isPageBuilt(int index) const;

signals:
    // Once, when the shell has signed its user out and is closing.
    void shellClosed();

public slots:
    // False when it was not opened (left unconfirmed, or not read): the shell stays where it was.
    bool openIncidentWorkspace(int incidentId);
    void openNewIncidentWorkspace();
    void openManagementRoute(const QString &route);
    void openOfficeGuide();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onSectionSelected(int section);
    void onOpenLegacyDialog();
    void onOpenOnlineHelp();
    void onOpenContextHelp();
    void onSignOut();
    void onWorkspaceSaved();
    void onShowIncidentsPage();
    void onShowExamsPage();
    void onShowFindingsPage();
    void onShowReviewQueuePage();
    void onShowReportsPage();
    void onOpenIncidentExamPreparation(int incidentId, int examId);
    void onOpenIncidentExams(int incidentId, int examId);
    void onOpenIncidentFindings(int incidentId, int examId);
    void onOpenIncidentAnalytics(int incidentId, int examId);
    void onOpenIncidentReport(int incidentId, int examId);
    void onOpenLiveExamFromShell(int incidentId, int examId);
    void onOpenLegacyReviewFromShell(int incidentId, int examId);

private:
    QScrollArea *wrapPage(QWidget *page, bool guarded);
    // The page at this stack index, built into its scroll area, guarded and wired at the first call.
    QWidget *builtPage(int index);
    // The incident in the workspace, then `operation` unless the shell went meanwhile.
    void openIncidentThen(int incidentId, const std::function<void()> &operation);
    void runPersonDirectory();
    // The administration page's questions before the office closes; true when it may close.
    bool confirmAdministrationClose();
    // The incident workspace's question about unsaved changes; true when it may be left.
    bool confirmLeaveIncident();
    void refreshSection(int section);
    // Ends the pages' office reads, then the session; an audit row not written is said.
    void stopPageReads();
    void signOutRecorded();

    WorkflowService *m_service;
    MainWindow *m_classicWindow;
    LiveExamWindow *m_liveExams;
    AskUser *m_ask;
    WorkflowNavigationRail *m_rail = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_pageTitle = nullptr;
    QLabel *m_signedIn = nullptr;
    QPushButton *m_contextHelpButton = nullptr;
    QPushButton *m_signOutButton = nullptr;
    QAction *m_onlineHelpAction = nullptr;
    QAction *m_contextHelpAction = nullptr;
    DashboardPage *m_dashboard = nullptr;
    IncidentsPage *m_incidents = nullptr;
    ExamsPage *m_exams = nullptr;
    FindingsPage *m_findings = nullptr;
    ReportsPage *m_reports = nullptr;
    GovernanceDashboardPage *m_reviewQueue = nullptr;
    AdminPage *m_admin = nullptr;
    IncidentWorkspacePage *m_incidentWorkspace = nullptr;
    QScrollArea *m_incidentWorkspaceArea = nullptr;
    int m_currentSection = 0;
    ManagementCenterPage *m_managementCenter = nullptr;
    bool m_signedOut = false;
};
